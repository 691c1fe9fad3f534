// For tests of killed exports: an export of the real archive writer through
// the real saver's steps in a child process that dies (SIGKILL) at a chosen
// point, over a fixture whose secret text and attachment bytes can be
// searched for on the disk afterwards; and the file helpers those tests use.
#pragma once

#include <sys/types.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/private_temporary_file.h"
#include "app/core/utc_instant.h"
#include "app/vault/export/vault_export_archive.h"
#include "app/vault/export/vault_export_saver.h"

namespace zelvane {

inline constexpr UtcInstant kExportTime = UtcInstant::fromMilliseconds(1798439415123);
inline constexpr std::string_view kSecret = "orchard-violet-1187 tide lantern";
inline constexpr std::size_t kAttachmentBytes = 64 * 1024;

std::string readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& content, mode_t mode = 0644);
// The names in `folder`, sorted.
std::vector<std::string> entriesOf(const std::filesystem::path& folder);

// A test with a fresh folder of its own, removed afterwards.
class ExportFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  std::filesystem::path folder_;

 private:
  QTemporaryDir dir_;
};

// A file held open and locked, as a save still running holds its
// temporary file.
class LockedFile {
 public:
  explicit LockedFile(const std::filesystem::path& file);
  LockedFile(LockedFile&& other) noexcept;
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  ~LockedFile();

 private:
  int fd_;
};

std::string attachmentBytes();
// Two assets: the first with the secret and the attachment.
void addFixtureAssets(VaultExportArchiveWriter& writer);
// The names in `folder` whose content holds the secret or a piece of the
// attachment (every file is read whole), sorted.
std::vector<std::string> filesHoldingTheAsset(const std::filesystem::path& folder);

// Where the child of an export is killed (SIGKILL): by a byte count (a file
// size limit whose signal the child turns into SIGKILL) or at a step.
enum class KillPoint { duringSpooling, afterSpoolBeforeArchive, duringArchiveWrite, afterVerifyBeforeName };

// Forks a child that exports the fixture to `path` (its temporary file
// noting its folder in `folders`) and dies at `point`; its wait status. The
// child exits 0 when the export ran through, 3 on a failure.
int statusOfExportChild(const std::string& path, KillPoint point, TemporaryFileNaming naming,
                        const VaultExportFolderRecord& folders = {});

bool killedBySigkill(int status);

}  // namespace zelvane
