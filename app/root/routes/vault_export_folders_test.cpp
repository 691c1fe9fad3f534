/*
 * Checks the folder record against real export writes in temporary folders: when a folder is
 * recorded and forgotten, what the start-up cleanup removes after a killed export, and how the
 * list is bounded. The first and last tests keep the preferences in memory, while the kill test
 * uses a JSON file, because there a child process does the recording.
 */
#include "app/root/routes/vault_export_folders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/secure_random.h"
#include "app/platform/preferences_store_fake.h"
#include "app/vault/export/vault_export_archive.h"
#include "app/vault/export/vault_export_kill_rig_fake.h"

namespace zelvane {
namespace {

namespace fs = std::filesystem;

const std::string kKey(kVaultExportFoldersKey);

std::vector<std::string> recorded(const PreferencesStore& preferences) {
  return preferences.getStringList(kKey).value_or(std::vector<std::string>{});
}

// The returned function refers to the caller's store, which has to outlive every record or cleanup
// made from it.
VaultExportFoldersStore storeOf(PreferencesStore& preferences) {
  return [&preferences] { return &preferences; };
}

// An archive of nothing with a named spool; what is recorded meanwhile goes
// to `recordedDuringWrite`.
QCoro::Task<void> writeEmptyArchive(int fd, std::string spoolFolder, PreferencesStore* preferences,
                                    std::vector<std::string>* recordedDuringWrite) {
  VaultExportArchiveWriter writer(fd, std::move(spoolFolder), kExportTime, StoredZipLimits{},
                                  TemporaryFileNaming::namedOnly);
  *recordedDuringWrite = recorded(*preferences);
  writer.finish();
  co_return;
}

class VaultExportFolders : public ExportFolderTest {};

// A save with named temporary files records its folder before the first of
// them exists, and drops it once they are gone: after a save and after a
// failed one.
TEST_F(VaultExportFolders, ANamedSaveRecordsItsFolderBeforeItsFirstFileAndForgetsItOnceItsFilesAreGone) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failed save" : "save");
    // A fresh store for each pass, so that the failed save does not start from what the successful
    // one left.
    InMemoryPreferencesStore preferences;
    const fs::path folder = folder_ / (fails ? "failed" : "saved");
    fs::create_directories(folder);
    VaultExportFileWrite write;
    write.folders = vaultExportFolderRecordOver(storeOf(preferences));
    std::vector<std::string> entriesWhenRecorded;
    // The original callback is kept before it is replaced, since the replacement has to call it
    // for the folder to be recorded at all.
    const auto remember = write.folders.remember;
    write.folders.remember = [&](const std::string& recordedFolder) {
      // The folder is listed before the record is made, so a temporary file created too early
      // would show up here.
      entriesWhenRecorded = entriesOf(folder);
      remember(recordedFolder);
    };
    std::vector<std::string> recordedDuringWrite;
    write.write = [&preferences, &recordedDuringWrite](int fd, std::string spoolFolder) {
      return writeEmptyArchive(fd, std::move(spoolFolder), &preferences, &recordedDuringWrite);
    };
    // The failure comes at verification, after the archive has been written, so there are already
    // files to clear away.
    write.verify = [fails](int, const std::string& path) {
      if (fails) throw FileSystemException("Saved export does not match the export", path);
    };
    SystemSecureRandom random;
    const std::string path = (folder / "export.zip").string();

    bool failed = false;
    try {
      runToCompletion(writeVerifiedVaultExport(path, write, random, TemporaryFileNaming::namedOnly));
    } catch (const FileSystemException&) {
      failed = true;
    }

    EXPECT_EQ(failed, fails);
    // An empty list alone would also fit a callback that never ran; the next check rules that out
    // by finding the folder recorded.
    EXPECT_EQ(entriesWhenRecorded, std::vector<std::string>{});
    EXPECT_EQ(recordedDuringWrite, std::vector<std::string>{folder.string()});
    EXPECT_EQ(recorded(preferences), std::vector<std::string>{});
    EXPECT_EQ(entriesOf(folder), fails ? std::vector<std::string>{} : std::vector<std::string>{"export.zip"});
  }
}

// A named save killed leaves its folder recorded and its files; the start-up
// cleanup removes exactly those, leaving other names and the file of a save
// still running, and forgets the folder. A recorded folder that is gone
// stays recorded.
TEST_F(VaultExportFolders, TheStartUpCleanupRemovesWhatAKilledNamedSaveLeftAndForgetsItsFolder) {
  const fs::path folder = folder_ / "stick";
  fs::create_directories(folder);
  const std::string missing = (folder_ / "unplugged").string();
  JsonFilePreferencesStore preferences(folder_ / "preferences.json");
  // The missing folder is recorded first, so it is expected ahead of the killed export's folder
  // below.
  ASSERT_TRUE(preferences.setStringList(kKey, {missing}));

  const std::string path = (folder / "export.zip").string();
  const VaultExportFolderRecord record = vaultExportFolderRecordOver(storeOf(preferences));

  ASSERT_TRUE(killedBySigkill(
      statusOfExportChild(path, KillPoint::duringArchiveWrite, TemporaryFileNaming::namedOnly, record)));

  // The child recorded its folder through its own copy of the store, so the parent has to read the
  // file again to see it.
  ASSERT_TRUE(preferences.reload());
  EXPECT_EQ(recorded(preferences), (std::vector<std::string>{missing, folder.string()}));
  const std::vector<std::string> left = entriesOf(folder);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_TRUE(left[0].starts_with(".export.zip.") && left[0].ends_with(".part")) << left[0];
  EXPECT_TRUE(left[1].starts_with(".zelvane-export-") && left[1].ends_with(".spool")) << left[1];
  // Both leftovers hold the asset's content, so the later check for an empty list shows that the
  // cleanup removed it.
  EXPECT_EQ(filesHoldingTheAsset(folder), left);
  // This differs from a spool name only by its last suffix, so a cleanup that matched the
  // beginning alone would delete it.
  const std::string lookAlike = ".zelvane-export-0123456789abcdef01234567.spool.bak";
  // This name does have the form of an export's temporary file; what protects it is the lock taken
  // below, which must be held until the cleanup has ended.
  const std::string running = ".export.zip.fedcba9876543210.part";
  writeFile(folder / lookAlike, "not an export's", 0600);
  writeFile(folder / running, "an export still running", 0600);
  std::optional<LockedFile> runningLock(folder / running);

  runToCompletion(removeAbandonedVaultExportFilesOfRecordedFolders(storeOf(preferences)));
  runningLock.reset();

  EXPECT_EQ(entriesOf(folder), (std::vector<std::string>{running, lookAlike}));
  EXPECT_EQ(filesHoldingTheAsset(folder), std::vector<std::string>{});
  EXPECT_EQ(recorded(preferences), std::vector<std::string>{missing});
  // Reading the file again shows that the shortened list was stored and not just changed in
  // memory.
  ASSERT_TRUE(preferences.reload());
  EXPECT_EQ(recorded(preferences), std::vector<std::string>{missing});
}

// At most kVaultExportFoldersKept folders are recorded, the oldest dropped;
// a folder recorded again counts as the newest.
TEST_F(VaultExportFolders, KeepsTheNewestSixteenFolders) {
  InMemoryPreferencesStore preferences;
  const VaultExportFolderRecord record = vaultExportFolderRecordOver(storeOf(preferences));
  std::vector<std::string> folders;
  // The bound is inclusive, so this makes 17 folders, stick-0 to stick-16, one more than are kept.
  for (std::size_t n = 0; n <= kVaultExportFoldersKept; ++n) folders.push_back("/media/stick-" + std::to_string(n));
  for (const std::string& folder : folders) record.remember(folder);
  // By now stick-0 has been dropped and stick-1 is the oldest. Recording it again moves it to the
  // end, which leaves stick-2 to stick-16 and then stick-1, 16 in all.
  record.remember(folders[1]);

  std::vector<std::string> expected(folders.begin() + 2, folders.end());
  expected.push_back(folders[1]);
  EXPECT_EQ(recorded(preferences), expected);
  EXPECT_EQ(kVaultExportFoldersKept, 16u);
}

}  // namespace
}  // namespace zelvane
