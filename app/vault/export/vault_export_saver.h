// Saves a decrypted vault export where the owner chooses, and proves the
// write. The archive is written into a temporary file in the chosen folder
// (held open throughout), synced and read back through the same descriptor,
// then given the chosen name and the folder synced.
//
// The temporary file is unnamed where the file system allows (O_TMPFILE): a
// process killed before the name is given leaves nothing in the folder. Once
// verified, it is linked under the chosen name, or, when a file stands
// there, under a temporary name renamed over it. Where the file system
// refuses unnamed files, it is ".<file name>.<16 random hex digits>.part"
// from the start (created exclusive, not following links, locked while the
// save lives), renamed over the path; such names that a killed save left in
// the folder are removed by the next save there (only regular files of this
// user that no living process holds). Either way the file has mode 0600.
// Before the first named file is made, the folder is recorded (see
// VaultExportFolderRecord) so that a later start of the program removes
// them too; once the save's files there are gone, the record is dropped.
//
// On any failure before the name is given (a failed or thrown write, a
// read-back that differs, a file-system error) nothing of the temporary file
// stays and a file already at the path is left as it was. Syncing, reading
// back and naming run off the caller's thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/core/file_system_exception.h"
#include "app/core/private_temporary_file.h"
#include "app/core/secure_random.h"
#include "app/platform/dialogs/file_save_dialog.h"

namespace zelvane {

struct VaultExportSaveOutcome {
  std::string path;  // the saved file's full path
  bool operator==(const VaultExportSaveOutcome&) const = default;
};

// Where a save notes the folders in which it keeps named temporary files, so
// that the next start of the program removes what a killed save left there
// (the owner may never save into that folder again). Either may be empty:
// nothing is noted. A note that cannot be kept does not fail the save.
struct VaultExportFolderRecord {
  // The folder's absolute path, before the first named file is made there.
  std::function<void(const std::string& folder)> remember;
  // The same path, once the save's named files there are gone (renamed over
  // the path or removed).
  std::function<void(const std::string& folder)> forget;
};

// Removes from `folder` the temporary files and spools of exports that were
// killed: only names of the exact forms that the saver and the archive
// writer make, regular files of this user that no living process holds.
// False when the folder cannot be opened (gone, or not mounted).
bool removeAbandonedVaultExportFiles(const std::string& folder);

// How the export is written and checked.
struct VaultExportFileWrite {
  // Writes the whole file through `fd` (open for reading and writing, empty);
  // `folder` is the temporary file's folder, where the writer may keep a
  // spool file of its own. Its failure fails the save.
  std::function<QCoro::Task<void>(int fd, std::string folder)> write;
  // Reads the written file back through `fd` and throws
  // FileSystemException("Saved export does not match the export", path)
  // when it is not what was written. Runs on a worker thread (it must not
  // touch the caller's Qt objects).
  std::function<void(int fd, const std::string& path)> verify;
  // Notes the folder while named temporary files are there.
  VaultExportFolderRecord folders;
};

// Opens the save dialog with `suggestedName`; none when the owner cancels
// (nothing is written). Otherwise writeVerifiedVaultExport to the chosen path.
QCoro::Task<std::optional<VaultExportSaveOutcome>> saveVaultExport(FileSaveDialog& dialog, std::string suggestedName,
                                                                   VaultExportFileWrite write);

// Writes, checks and names `path` as described above. Failures: the
// write's own and the verify's, as they are thrown; FileSystemException with
// `path` for the file system's (the folder missing or unreadable, the
// temporary file not made, a sync or the naming ("Cannot replace the file")
// failing; the message names the step and the system's error text). Only a
// failed sync of the folder comes after the naming: the new file is then at
// the path, but its entry may not survive a crash. ArgumentError ("path") when `path` names no file
// (empty, or ending in "/", "." or "..").
QCoro::Task<VaultExportSaveOutcome> writeVerifiedVaultExport(std::string path, VaultExportFileWrite write);

// The same, with the source of the temporary file's random name (read only
// before the first suspension) and, for tests of file systems without
// unnamed files, named temporary files only. A named temporary file's name
// already taken is drawn again, up to eight times; an unnamed file draws one
// name, used only when a file stands at the path.
QCoro::Task<VaultExportSaveOutcome> writeVerifiedVaultExport(
    std::string path, VaultExportFileWrite write, SecureRandom& random,
    TemporaryFileNaming naming = TemporaryFileNaming::unnamedWhereSupported);

// The temporary file of one save and its steps, each synchronous:
// writeVerifiedVaultExport runs them, the last two off the caller's thread.
// Unless it was given its name, nothing of the file stays when this goes.
class VaultExportTemporaryFile {
 public:
  // Opens the folder of `path`, removes the temporary files that killed
  // saves left there and makes the file (failures as above); a named one
  // only after `folders` remembered the folder.
  VaultExportTemporaryFile(const std::string& path, SecureRandom& random, TemporaryFileNaming naming,
                           VaultExportFolderRecord folders = {});
  ~VaultExportTemporaryFile();
  VaultExportTemporaryFile(const VaultExportTemporaryFile&) = delete;
  VaultExportTemporaryFile& operator=(const VaultExportTemporaryFile&) = delete;

  int fd() const;
  // The folder of the path, where the writer may keep a spool of its own.
  const std::string& folder() const;
  // Syncs the file while `verify` reads it back, then gives it the path's
  // name.
  void syncVerifyAndName(const std::function<void(int fd, const std::string& path)>& verify);
  // Syncs the folder, so that the new name survives a crash.
  void syncFolder();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zelvane
