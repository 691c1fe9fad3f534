#include "app/platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

namespace zelvane {

namespace {

std::atomic<std::uint64_t> syncCount{0};

int countedSync(int fd) {
  syncCount.fetch_add(1, std::memory_order_relaxed);
  return ::fsync(fd);
}

[[noreturn]] void throwErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the error close() gives (a late write failure).
  int closeChecked() {
    int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

// Creates the missing folders of `folder`, each with mode 0700.
void createFolders(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  std::filesystem::path current;
  for (const auto& part : folder) {
    current /= part;
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
      throwErrno(errno, "cannot create folder " + current.string());
    }
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) throwErrno(errno, "cannot reach folder " + folder.string());
  if (!S_ISDIR(info.st_mode)) throwErrno(ENOTDIR, "not a folder: " + folder.string());
}

void writeAll(int fd, ByteView content, const std::string& name) {
  std::size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno(errno, "cannot write " + name);
    }
    written += static_cast<std::size_t>(n);
  }
}

void syncFolder(const std::filesystem::path& folder) {
  std::filesystem::path target = folder.empty() ? std::filesystem::path(".") : folder;
  FileDescriptor fd(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) throwErrno(errno, "cannot open folder " + target.string());
  if (countedSync(fd.get()) != 0 && errno != EINVAL) throwErrno(errno, "cannot flush folder " + target.string());
}

}  // namespace

void replaceFileAtomically(const std::filesystem::path& file, ByteView content,
                           const BeforeReplaceHook& beforeReplace) {
  const std::filesystem::path folder = file.parent_path();
  createFolders(folder);
  std::filesystem::path temp = file;
  temp += ".tmp";
  // Whatever an interrupted write (or anyone else) left at the temporary name
  // goes first; the new file is then created afresh, so a planted symbolic
  // link is never followed and the mode is always 0600.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) throwErrno(errno, "cannot remove " + temp.string());
  FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) throwErrno(errno, "cannot create " + temp.string());
  try {
    writeAll(fd.get(), content, temp.string());
    if (countedSync(fd.get()) != 0) throwErrno(errno, "cannot flush " + temp.string());
    if (int error = fd.closeChecked(); error != 0) throwErrno(error, "cannot close " + temp.string());
    if (beforeReplace) beforeReplace(temp);
    if (::rename(temp.c_str(), file.c_str()) != 0) throwErrno(errno, "cannot replace " + file.string());
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  syncFolder(folder);
}

std::uint64_t atomicFileSyncCount() { return syncCount.load(std::memory_order_relaxed); }

std::optional<Bytes> readFileIfExists(const std::filesystem::path& file) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    throwErrno(errno, "cannot open " + file.string());
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throwErrno(errno, "cannot inspect " + file.string());
  if (!S_ISREG(info.st_mode)) throwErrno(EINVAL, "not a regular file: " + file.string());
  Bytes content(static_cast<std::size_t>(info.st_size));
  std::size_t filled = 0;
  while (true) {
    if (filled == content.size()) content.resize(content.size() + 4096);
    ssize_t n = ::read(fd.get(), content.data() + filled, content.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno(errno, "cannot read " + file.string());
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  content.resize(filled);
  return content;
}

}  // namespace zelvane
