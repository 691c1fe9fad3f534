#include "app/vault/attachment/document_attachment_picker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <exception>
#include <memory>

#include "app/core/bytes.h"
#include "app/core/crypto/secure_memory.h"
#include "app/vault/vault_document_attachment_error.h"

namespace zelvane {
namespace {

// Closes the descriptor on every path of the worker.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void failUpload() { throw VaultDocumentAttachmentException(kAttachmentUploadFailedCode); }

// Reads into `out` until it is full or the file ends; the bytes read. Retries
// an interrupted read; any other read error is an upload failure.
std::size_t readFully(int fd, std::span<std::uint8_t> out, DocumentAttachmentReadProbe* probe) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::read(fd, out.data() + done, out.size() - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      failUpload();
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
    if (probe) probe->contentBytesRead.fetch_add(got);
  }
  return done;
}

struct ReadJob {
  std::string path;
  DocumentAttachmentReadProbe* probe = nullptr;
  std::int64_t size = 0;
  std::shared_ptr<SensitiveBytes> bytes;
  std::exception_ptr failure;
};

void readOnWorker(std::shared_ptr<ReadJob> job) {
  try {
    // Non-blocking open: opening a FIFO without a writer would otherwise
    // wait for one. Regular files ignore the flag.
    FileDescriptor fd(::open(job->path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) failUpload();
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) failUpload();
    if (!S_ISREG(status.st_mode)) failUpload();
    const std::int64_t size = status.st_size;
    if (size > kVaultDocumentAttachmentMaxBytes) {
      throw VaultDocumentAttachmentException(kAttachmentTooLargeCode);
    }
    if (size <= 0) failUpload();
    Bytes buffer(static_cast<std::size_t>(size));
    if (job->probe && job->probe->sizeTaken) job->probe->sizeTaken();
    std::exception_ptr failure;
    try {
      const std::size_t got = readFully(fd.get(), buffer, job->probe);
      if (got != buffer.size()) failUpload();  // the file shrank
      // One byte past the size tells a file that grew while it was read.
      std::uint8_t extra[1];
      if (readFully(fd.get(), extra, job->probe) != 0) {
        wipeBytes(extra);
        failUpload();
      }
      job->bytes = std::make_shared<SensitiveBytes>(ByteView(buffer));
      job->size = size;
    } catch (...) {
      failure = std::current_exception();
    }
    wipeBytes(buffer);
    if (failure) std::rethrow_exception(failure);
  } catch (const VaultDocumentAttachmentException&) {
    job->failure = std::current_exception();
  } catch (...) {
    // Allocation and any other failure of the read: the owner picks again.
    job->failure = std::make_exception_ptr(VaultDocumentAttachmentException(kAttachmentUploadFailedCode));
  }
}

}  // namespace

QCoro::Task<VaultDocumentAttachmentDraft> readDocumentAttachmentFile(std::string path, std::string name,
                                                                     DocumentAttachmentReadProbe* probe) {
  auto job = std::make_shared<ReadJob>();
  job->path = std::move(path);
  job->probe = probe;
  QFuture<void> done = QtConcurrent::run(&readOnWorker, job);
  co_await done;
  if (job->failure) std::rethrow_exception(job->failure);
  VaultDocumentAttachmentDraft draft;
  draft.name = std::move(name);
  draft.sizeBytes = job->size;
  draft.byteCount = job->size;
  draft.bytes = std::move(job->bytes);
  co_return draft;
}

QCoro::Task<std::optional<VaultDocumentAttachmentDraft>> pickDocumentAttachment(FileOpenDialog& dialog,
                                                                                DocumentAttachmentReadProbe* probe) {
  const std::optional<PickedLocalFile> picked = co_await dialog.pickOneFile();
  if (!picked) co_return std::nullopt;
  VaultDocumentAttachmentDraft draft = co_await readDocumentAttachmentFile(picked->path, picked->name, probe);
  co_return std::optional<VaultDocumentAttachmentDraft>(std::move(draft));
}

}  // namespace zelvane
