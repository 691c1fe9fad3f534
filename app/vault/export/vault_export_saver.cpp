#include "app/vault/export/vault_export_saver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "app/core/async/on_worker.h"
#include "app/core/errors.h"
#include "app/core/hex.h"

namespace zelvane {
namespace {

// Random bytes in the temporary file's name; a name already taken is drawn
// again this many times before the save gives up.
constexpr std::size_t kNameRandomBytes = 8;
constexpr int kNameAttempts = 8;
// ".<name>." + 16 hex digits + ".part" stays within NAME_MAX (255 bytes).
constexpr std::size_t kNameMax = 255;
constexpr std::size_t kTemporaryNameOverhead = 1 + 1 + 2 * kNameRandomBytes + 5;

[[noreturn]] void failWithErrno(const std::string& step, int error, const std::string& path) {
  throw FileSystemException(step + ": " + std::generic_category().message(error), path);
}

// The start of `name` that leaves room for the temporary name's additions,
// cut before a UTF-8 continuation byte so that the name stays readable.
std::string temporaryNameStem(const std::string& name) {
  const std::size_t room = kNameMax - kTemporaryNameOverhead;
  if (name.size() <= room) return name;
  std::size_t cut = room;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

// The chosen folder, the temporary file made in it and the file's name there.
// Everything happens relative to the folder's descriptor, so a folder name on
// the way that is swapped meanwhile cannot send the rename elsewhere. Unless
// it was renamed into place, the temporary file is removed when this goes,
// however the save ends.
struct TemporaryExportFile {
  int folderFd = -1;
  int fd = -1;
  std::string name;
  bool renamed = false;

  TemporaryExportFile() = default;
  TemporaryExportFile(const TemporaryExportFile&) = delete;
  TemporaryExportFile& operator=(const TemporaryExportFile&) = delete;
  ~TemporaryExportFile() {
    if (fd >= 0) ::close(fd);
    if (!name.empty() && !renamed) ::unlinkat(folderFd, name.c_str(), 0);
    if (folderFd >= 0) ::close(folderFd);
  }
};

// Opens the folder and creates the temporary file in it: exclusive (a name
// already there, a planted link included, is never opened), not following
// links, readable and writable, mode 0600 whatever the umask.
void createTemporaryFile(TemporaryExportFile& file, const std::string& folder, const std::string& targetName,
                         const std::string& path, SecureRandom& random) {
  file.folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (file.folderFd < 0) failWithErrno("Cannot open the export's folder", errno, path);
  const std::string stem = temporaryNameStem(targetName);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = "." + stem + "." + hexEncode(random.bytes(kNameRandomBytes)) + ".part";
    const int fd = ::openat(file.folderFd, name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_RDWR, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      failWithErrno("Cannot create the export's temporary file", errno, path);
    }
    file.fd = fd;
    file.name = name;
    if (::fchmod(fd, 0600) != 0) failWithErrno("Cannot create the export's temporary file", errno, path);
    return;
  }
  failWithErrno("Cannot create the export's temporary file", EEXIST, path);
}

}  // namespace

QCoro::Task<VaultExportSaveOutcome> writeVerifiedVaultExport(std::string path, VaultExportFileWrite write,
                                                             SecureRandom& random) {
  const std::filesystem::path target(path);
  const std::string targetName = target.filename().string();
  if (targetName.empty() || targetName == "." || targetName == "..") {
    throw ArgumentError("path", "The export path must name a file.");
  }
  if (!write.write || !write.verify) throw ArgumentError("write", "The export needs a write and a verify step.");
  const std::string folder = target.parent_path().empty() ? std::string(".") : target.parent_path().string();

  TemporaryExportFile file;
  createTemporaryFile(file, folder, targetName, path, random);

  co_await write.write(file.fd, folder);

  // Sync, read back and rename in one step off this thread: the file may be
  // gigabytes. The step reads only values it holds; the temporary file stays
  // owned here and goes, whatever the step throws, when this frame ends.
  const int fd = file.fd;
  const int folderFd = file.folderFd;
  const std::string temporaryName = file.name;
  auto syncCheckAndRename = [fd, folderFd, temporaryName, targetName, path, verify = write.verify] {
    // The file goes to the disk while it is read back (from the same open
    // file): the two take about as long as each other for a large export,
    // and the rename waits for both to succeed.
    int syncError = 0;
    std::thread syncing([fd, &syncError] {
      if (::fsync(fd) != 0) syncError = errno;
    });
    std::exception_ptr verifyFailure;
    try {
      verify(fd, path);
    } catch (...) {
      verifyFailure = std::current_exception();
    }
    syncing.join();
    if (syncError != 0) failWithErrno("Cannot flush the export file", syncError, path);
    if (verifyFailure) std::rethrow_exception(verifyFailure);
    if (::renameat(folderFd, temporaryName.c_str(), folderFd, targetName.c_str()) != 0) {
      failWithErrno("Cannot replace the file", errno, path);
    }
  };
  co_await runOnWorker(std::move(syncCheckAndRename));
  file.renamed = true;

  // The rename is durable once the folder's entry is on the disk.
  auto syncFolder = [folderFd, path] {
    if (::fsync(folderFd) != 0 && errno != EINVAL) failWithErrno("Cannot flush the export's folder", errno, path);
  };
  co_await runOnWorker(std::move(syncFolder));
  VaultExportSaveOutcome outcome{path};
  co_return outcome;
}

QCoro::Task<VaultExportSaveOutcome> writeVerifiedVaultExport(std::string path, VaultExportFileWrite write) {
  SystemSecureRandom random;
  QCoro::Task<VaultExportSaveOutcome> saved = writeVerifiedVaultExport(std::move(path), std::move(write), random);
  co_return co_await std::move(saved);
}

QCoro::Task<std::optional<VaultExportSaveOutcome>> saveVaultExport(FileSaveDialog& dialog, std::string suggestedName,
                                                                   VaultExportFileWrite write) {
  std::optional<std::string> chosen = co_await dialog.pickSavePath(std::move(suggestedName));
  if (!chosen) co_return std::nullopt;
  QCoro::Task<VaultExportSaveOutcome> saved = writeVerifiedVaultExport(std::move(*chosen), std::move(write));
  VaultExportSaveOutcome outcome = co_await std::move(saved);
  co_return outcome;
}

}  // namespace zelvane
