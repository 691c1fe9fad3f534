// The folders where vault exports keep named temporary files (on file
// systems without unnamed files), recorded in the preferences so that the
// next start of the program removes what a killed export left there, even
// when the owner never exports into that folder again.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include <QCoroTask>

#include "app/platform/preferences_store.h"
#include "app/vault/export/vault_export_saver.h"

namespace zelvane {

// The recorded folders: a list of absolute paths, oldest first.
inline constexpr std::string_view kVaultExportFoldersKey = "zelvane.vaultExport.temporaryFileFolders.v1";
// At most this many folders are kept; the oldest goes first.
inline constexpr std::size_t kVaultExportFoldersKept = 16;

// The store the record reads and writes, or null once it is gone (nothing is
// then recorded).
using VaultExportFoldersStore = std::function<PreferencesStore*()>;

// The export's record over the preferences: remember puts the folder last
// (once), dropping the oldest beyond kVaultExportFoldersKept; forget removes
// it. A write the store refuses leaves the list as it was.
VaultExportFolderRecord vaultExportFolderRecordOver(VaultExportFoldersStore store);

// The start-up cleanup: removes the abandoned export files of every recorded
// folder (off the caller's thread), then forgets the folders where it ran. A
// folder that cannot be opened (gone, or its medium not mounted) stays
// recorded for the next start.
QCoro::Task<void> removeAbandonedVaultExportFilesOfRecordedFolders(VaultExportFoldersStore store);

}  // namespace zelvane
