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
#include "app/vault/export/vault_export_archive.h"

namespace zelvane {
namespace {

// Random bytes in the temporary file's name; a name already taken is drawn
// again this many times before the save gives up.
constexpr std::size_t kNameRandomBytes = 8;
constexpr int kNameAttempts = 8;
// ".<name>." + 16 hex digits + ".part" stays within NAME_MAX (255 bytes).
constexpr std::size_t kNameMax = 255;
constexpr std::string_view kTemporarySuffix = ".part";
constexpr std::size_t kTemporaryNameOverhead = 1 + 1 + 2 * kNameRandomBytes + kTemporarySuffix.size();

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

std::string temporaryName(const std::string& stem, SecureRandom& random) {
  return "." + stem + "." + hexEncode(random.bytes(kNameRandomBytes)) + std::string(kTemporarySuffix);
}

// Whether `name` has the form of a temporary name above (any stem): what a
// cleanup may remove.
bool isTemporaryExportName(std::string_view name) {
  if (name.size() <= kTemporaryNameOverhead || name.front() != '.' || !name.ends_with(kTemporarySuffix)) return false;
  const std::size_t dot = name.size() - kTemporarySuffix.size() - 2 * kNameRandomBytes - 1;
  return name[dot] == '.' && hexDecodeLowerCase(name.substr(dot + 1, 2 * kNameRandomBytes)).has_value();
}

struct ExportPath {
  std::string folder;
  std::string name;
};

// The abandoned files of both forms: the saver's and the archive writer's.
void removeAbandonedVaultExportFilesIn(int folderFd) {
  removeAbandonedTemporaryFiles(
      folderFd, [](std::string_view name) { return isTemporaryExportName(name) || isVaultExportSpoolName(name); });
}

std::string absoluteFolder(const std::string& folder) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
  return error ? folder : absolute.lexically_normal().string();
}

ExportPath exportPathOf(const std::string& path) {
  const std::filesystem::path target(path);
  std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..") throw ArgumentError("path", "The export path must name a file.");
  std::string folder = target.parent_path().empty() ? std::string(".") : target.parent_path().string();
  return {std::move(folder), std::move(name)};
}

}  // namespace

bool removeAbandonedVaultExportFiles(const std::string& folder) {
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return false;
  removeAbandonedVaultExportFilesIn(folderFd);
  ::close(folderFd);
  return true;
}

// The chosen folder, the temporary file made in it and the names the file
// has or may get there. Everything happens relative to the folder's
// descriptor, so a folder name on the way that is swapped meanwhile cannot
// send the naming elsewhere.
struct VaultExportTemporaryFile::State {
  std::string path;
  ExportPath target;
  int folderFd = -1;
  int fd = -1;
  // The temporary name: the file's own when `named`, else the one it is
  // linked under when a file stands at the path; `linked` once it is.
  std::string name;
  bool named = false;
  bool linked = false;
  bool renamed = false;
  // The folder's record while a named file is there (`recorded`).
  VaultExportFolderRecord folders;
  std::string recordedFolder;
  bool recorded = false;
};

VaultExportTemporaryFile::VaultExportTemporaryFile(const std::string& path, SecureRandom& random,
                                                   TemporaryFileNaming naming, VaultExportFolderRecord folders)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.path = path;
  s.folders = std::move(folders);
  s.target = exportPathOf(path);
  s.folderFd = ::open(s.target.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (s.folderFd < 0) failWithErrno("Cannot open the export's folder", errno, path);
  removeAbandonedVaultExportFilesIn(s.folderFd);
  const std::string stem = temporaryNameStem(s.target.name);
  if (naming == TemporaryFileNaming::unnamedWhereSupported) {
    s.fd = openUnnamedTemporaryFile(s.folderFd);
    if (s.fd >= 0) {
      s.name = temporaryName(stem, random);
      return;
    }
    if (!unnamedTemporaryFilesRefused(errno)) failWithErrno("Cannot create the export's temporary file", errno, path);
  }
  s.recordedFolder = absoluteFolder(s.target.folder);
  if (s.folders.remember) s.folders.remember(s.recordedFolder);
  s.recorded = true;
  int error = EEXIST;
  for (int attempt = 0; attempt < kNameAttempts && error == EEXIST; ++attempt) {
    const std::string name = temporaryName(stem, random);
    const int fd = createNamedTemporaryFile(s.folderFd, name);
    if (fd < 0) {
      error = errno;
      continue;
    }
    s.fd = fd;
    s.name = name;
    s.named = true;
    return;
  }
  // No file was made: the destructor does not run, so the record goes here.
  if (s.folders.forget) s.folders.forget(s.recordedFolder);
  failWithErrno("Cannot create the export's temporary file", error, path);
}

// A temporary name is removed while the file is still open and locked, so
// that no cleanup of another save takes it meanwhile; an unnamed file goes
// when it is closed. The folder's record goes once no named file of this save
// is left there.
VaultExportTemporaryFile::~VaultExportTemporaryFile() {
  State& s = *state_;
  bool namedFileLeft = false;
  if ((s.named || s.linked) && !s.renamed) {
    const bool removed = ::unlinkat(s.folderFd, s.name.c_str(), 0) == 0;
    namedFileLeft = s.named && !removed;
  }
  if (s.recorded && !namedFileLeft && s.folders.forget) s.folders.forget(s.recordedFolder);
  if (s.fd >= 0) ::close(s.fd);
  if (s.folderFd >= 0) ::close(s.folderFd);
}

int VaultExportTemporaryFile::fd() const { return state_->fd; }

const std::string& VaultExportTemporaryFile::folder() const { return state_->target.folder; }

void VaultExportTemporaryFile::syncVerifyAndName(const std::function<void(int fd, const std::string& path)>& verify) {
  State& s = *state_;
  // The file goes to the disk while it is read back (from the same open
  // file): the two take about as long as each other for a large export, and
  // the naming waits for both to succeed.
  const int fd = s.fd;
  int syncError = 0;
  std::thread syncing([fd, &syncError] {
    if (::fsync(fd) != 0) syncError = errno;
  });
  std::exception_ptr verifyFailure;
  try {
    verify(fd, s.path);
  } catch (...) {
    verifyFailure = std::current_exception();
  }
  syncing.join();
  if (syncError != 0) failWithErrno("Cannot flush the export file", syncError, s.path);
  if (verifyFailure) std::rethrow_exception(verifyFailure);
  if (!s.named) {
    // An unnamed file takes a free name at once; over a file standing there
    // it goes through its temporary name and the rename below.
    const int error = linkUnnamedTemporaryFile(fd, s.folderFd, s.target.name);
    if (error == 0) {
      s.renamed = true;
      return;
    }
    if (error != EEXIST) failWithErrno("Cannot replace the file", error, s.path);
    const int linkError = linkUnnamedTemporaryFile(fd, s.folderFd, s.name);
    if (linkError != 0) failWithErrno("Cannot replace the file", linkError, s.path);
    s.linked = true;
  }
  if (::renameat(s.folderFd, s.name.c_str(), s.folderFd, s.target.name.c_str()) != 0) {
    failWithErrno("Cannot replace the file", errno, s.path);
  }
  s.renamed = true;
}

// The new name is durable once the folder's entry is on the disk.
void VaultExportTemporaryFile::syncFolder() {
  if (::fsync(state_->folderFd) != 0 && errno != EINVAL) {
    failWithErrno("Cannot flush the export's folder", errno, state_->path);
  }
}

QCoro::Task<VaultExportSaveOutcome> writeVerifiedVaultExport(std::string path, VaultExportFileWrite write,
                                                             SecureRandom& random, TemporaryFileNaming naming) {
  exportPathOf(path);
  if (!write.write || !write.verify) throw ArgumentError("write", "The export needs a write and a verify step.");

  VaultExportTemporaryFile file(path, random, naming, write.folders);
  co_await write.write(file.fd(), file.folder());

  // Sync, read back and name in one step off this thread: the file may be
  // gigabytes. The temporary file stays owned by this frame, which waits for
  // the step, and goes, whatever the step throws, when the frame ends.
  VaultExportTemporaryFile* held = &file;
  auto syncCheckAndName = [held, verify = write.verify] { held->syncVerifyAndName(verify); };
  co_await runOnWorker(std::move(syncCheckAndName));
  auto syncFolder = [held] { held->syncFolder(); };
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
