// Saves a decrypted vault export where the owner chooses, and proves the
// write. The archive is written into a temporary file beside the chosen path,
// ".<file name>.<16 random hex digits>.part" (created exclusive, mode 0600,
// not following links, in the chosen folder held open throughout), synced and
// read back through the same descriptor, then renamed over the path and the
// folder synced. On any failure before the rename (a failed or thrown write,
// a read-back that differs, a file-system error) the temporary file is
// removed and a file already at the path is left as it was. Syncing and
// reading back run off the caller's thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/core/file_system_exception.h"
#include "app/core/secure_random.h"
#include "app/platform/dialogs/file_save_dialog.h"

namespace zelvane {

struct VaultExportSaveOutcome {
  std::string path;  // the saved file's full path
  bool operator==(const VaultExportSaveOutcome&) const = default;
};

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
};

// Opens the save dialog with `suggestedName`; none when the owner cancels
// (nothing is written). Otherwise writeVerifiedVaultExport to the chosen path.
QCoro::Task<std::optional<VaultExportSaveOutcome>> saveVaultExport(FileSaveDialog& dialog, std::string suggestedName,
                                                                   VaultExportFileWrite write);

// Writes, checks and renames into `path` as described above. Failures: the
// write's own and the verify's, as they are thrown; FileSystemException with
// `path` for the file system's (the folder missing or unreadable, the
// temporary file not made, a sync or the rename failing; the message names
// the step and the system's error text). Only a failed sync of the folder
// comes after the rename: the new file is then at the path, but its entry may
// not survive a crash. ArgumentError ("path") when `path` names no file
// (empty, or ending in "/", "." or "..").
QCoro::Task<VaultExportSaveOutcome> writeVerifiedVaultExport(std::string path, VaultExportFileWrite write);

// The same, with the source of the temporary file's random name (read only
// before the first suspension); a name already taken is drawn again, up to
// eight times.
QCoro::Task<VaultExportSaveOutcome> writeVerifiedVaultExport(std::string path, VaultExportFileWrite write,
                                                             SecureRandom& random);

}  // namespace zelvane
