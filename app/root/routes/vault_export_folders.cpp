/*
 * Keeps the list of export folders in the preferences, oldest first, and cleans those folders at
 * start-up. Each change reads the stored list, edits a copy and writes it back, so no state is
 * held between calls. The store is asked for at every use, and a null answer turns the operation
 * into a no-op.
 */
#include "app/root/routes/vault_export_folders.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/core/async/on_worker.h"

namespace zelvane {
namespace {

const std::string kKey(kVaultExportFoldersKey);

std::vector<std::string> recordedFolders(const PreferencesStore& preferences) {
  return preferences.getStringList(kKey).value_or(std::vector<std::string>{});
}

void storeFolders(PreferencesStore& preferences, std::vector<std::string> folders) {
  // An empty list removes the key, which reads back as an empty list too.
  if (folders.empty()) {
    preferences.remove(kKey);
  } else {
    preferences.setStringList(kKey, std::move(folders));
  }
}

void rememberFolder(PreferencesStore& preferences, const std::string& folder) {
  std::vector<std::string> folders = recordedFolders(preferences);
  // Erasing first keeps the folder in the list once and moves a known one to the newest place.
  std::erase(folders, folder);
  folders.push_back(folder);
  if (folders.size() > kVaultExportFoldersKept) {
    // With 17 folders and 16 kept, this erases from the front up to 16 before the end, so one
    // goes.
    folders.erase(folders.begin(), folders.end() - static_cast<std::ptrdiff_t>(kVaultExportFoldersKept));
  }
  storeFolders(preferences, std::move(folders));
}

void forgetFolders(PreferencesStore& preferences, const std::vector<std::string>& forgotten) {
  std::vector<std::string> folders = recordedFolders(preferences);
  const std::size_t before = folders.size();
  std::erase_if(folders, [&forgotten](const std::string& folder) {
    return std::find(forgotten.begin(), forgotten.end(), folder) != forgotten.end();
  });
  // Nothing is written when no folder matched.
  if (folders.size() != before) storeFolders(preferences, std::move(folders));
}

}  // namespace

VaultExportFolderRecord vaultExportFolderRecordOver(VaultExportFoldersStore store) {
  VaultExportFolderRecord record;
  record.remember = [store](const std::string& folder) {
    if (PreferencesStore* preferences = store()) rememberFolder(*preferences, folder);
  };
  record.forget = [store](const std::string& folder) {
    if (PreferencesStore* preferences = store()) forgetFolders(*preferences, {folder});
  };
  return record;
}

QCoro::Task<void> removeAbandonedVaultExportFilesOfRecordedFolders(VaultExportFoldersStore store) {
  PreferencesStore* preferences = store();
  if (preferences == nullptr) co_return;
  const std::vector<std::string> folders = recordedFolders(*preferences);
  if (folders.empty()) co_return;
  // The worker gets its own copy of the list and does not touch the preferences.
  auto clean = [folders] {
    std::vector<std::string> cleaned;
    for (const std::string& folder : folders) {
      if (removeAbandonedVaultExportFiles(folder)) cleaned.push_back(folder);
    }
    return cleaned;
  };
  const std::vector<std::string> cleaned = co_await runOnWorker(std::move(clean));
  // The store may have gone meanwhile (the program closing).
  if (PreferencesStore* current = store()) forgetFolders(*current, cleaned);
}

}  // namespace zelvane
