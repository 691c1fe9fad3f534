// Saves a decrypted vault export where the owner chooses, and proves the
// write. The archive is written into a temporary file beside the chosen path
// (created exclusive, mode 0600, not following links), synced, read back and
// checked, then renamed over the path and the folder synced. On any failure
// (or a cancelled write) the temporary file is removed and a file already at
// the path is left as it was.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/core/file_system_exception.h"
#include "app/platform/file_save_dialog.h"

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
  // when it is not what was written.
  std::function<void(int fd, const std::string& path)> verify;
};

// Opens the save dialog with `suggestedName`; none when the owner cancels
// (nothing is written). Otherwise writeVerifiedVaultExport to the chosen path.
QCoro::Task<std::optional<VaultExportSaveOutcome>> saveVaultExport(FileSaveDialog& dialog, std::string suggestedName,
                                                                   VaultExportFileWrite write);

// Writes, checks and renames into `path` as described above. Failures: the
// write's own, FileSystemException for the file system's (with the path),
// and the verify's.
QCoro::Task<VaultExportSaveOutcome> writeVerifiedVaultExport(std::string path, VaultExportFileWrite write);

}  // namespace zelvane
