/*
 * Runs a vault export in a forked child that dies by SIGKILL at a chosen point, and gives the
 * parent the means to examine what is left in the folder. The child creates the temporary archive,
 * spools two fixture assets, finishes, verifies and names the file, and then syncs the folder; the
 * parent gets only its wait status. The folder search looks for the same secret and attachment
 * bytes that the fixture assets carry, so the two must change together. The remaining helpers
 * read, write, list and lock files around such a run.
 */
#include "app/vault/export/vault_export_kill_rig_fake.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>

#include "app/core/secure_random.h"

namespace zelvane {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, not as an error.
std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& file, const std::string& content, mode_t mode) {
  // The temporary stream is closed at the end of this statement, so the content is written before
  // the mode changes. The chmod sets the exact mode whatever the umask.
  std::ofstream(file, std::ios::binary) << content;
  ::chmod(file.c_str(), mode);
}

std::vector<std::string> entriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

void ExportFolderTest::SetUp() {
  ASSERT_TRUE(dir_.isValid());
  folder_ = fs::path(dir_.path().toStdString());
}

LockedFile::LockedFile(const fs::path& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
  EXPECT_GE(fd_, 0) << file;
  EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0) << file;
}

// The source is left with -1, so its destructor does not close the descriptor and drop the lock
// the new object now holds.
LockedFile::LockedFile(LockedFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LockedFile::~LockedFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string attachmentBytes() {
  std::string bytes;
  while (bytes.size() < kAttachmentBytes) bytes += "scan-of-the-deed-4471|";
  // The 22-byte text is repeated past the size and then cut to it exactly.
  bytes.resize(kAttachmentBytes);
  return bytes;
}

void addFixtureAssets(VaultExportArchiveWriter& writer) {
  VaultAsset manifest;
  manifest.title = "House deed";
  manifest.category = VaultAssetCategory::document;
  manifest.status = VaultAssetStatus::ready;
  writer.addAsset({"asset-1", "pkg-1",
                   std::make_shared<OpenedVaultOpaquePackage>("deed.pdf", manifest, bytesOf(std::string(kSecret)),
                                                              bytesOf("top drawer"), bytesOf(attachmentBytes()))});
  writer.addAsset({"asset-2", "pkg-2",
                   std::make_shared<OpenedVaultOpaquePackage>(std::nullopt, std::nullopt, bytesOf("pin 5512"),
                                                              bytesOf(""), bytesOf(""))});
}

std::vector<std::string> filesHoldingTheAsset(const fs::path& folder) {
  // Needs an attachment of at least 1064 bytes. The pattern repeats every 22 bytes and 1000 = 45 *
  // 22 + 10, so the piece already matches at offset 10: a file with just the attachment's first 74
  // bytes is found.
  const std::string piece = attachmentBytes().substr(1000, 64);
  std::vector<std::string> holding;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string content = readFile(entry.path());
    if (content.find(kSecret) != std::string::npos || content.find(piece) != std::string::npos) {
      holding.push_back(entry.path().filename().string());
    }
  }
  std::sort(holding.begin(), holding.end());
  return holding;
}

namespace {

// SIGKILL cannot be caught, so no destructor or cleanup runs. The int parameter lets this serve as
// the SIGXFSZ handler too.
void killSelf(int) { ::kill(::getpid(), SIGKILL); }

// A write that would start past the soft limit raises SIGXFSZ, which the child turns into its
// death. The limit applies to the calling process, so only the child may set it.
void limitFileSizes(rlim_t bytes) {
  const struct rlimit limit { bytes, RLIM_INFINITY };
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

// The child: the export up to `point`, where it dies. It exits 0 only when
// the export ran through, 3 on a failure; it never returns into the test.
[[noreturn]] void exportInChild(const std::string& path, KillPoint point, TemporaryFileNaming naming,
                                const VaultExportFolderRecord& folders) {
  ::signal(SIGXFSZ, killSelf);
  // Both ways out use _exit, which skips the exit handlers and the stream buffers copied from the
  // parent.
  try {
    SystemSecureRandom random;
    VaultExportTemporaryFile file(path, random, naming, folders);
    VaultExportArchiveWriter writer(file.fd(), file.folder(), kExportTime, StoredZipLimits{}, naming);
    // Past the first asset's secret, within its attachment.
    if (point == KillPoint::duringSpooling) limitFileSizes(kAttachmentBytes / 2);
    addFixtureAssets(writer);
    if (point == KillPoint::afterSpoolBeforeArchive) killSelf(0);
    // Past the manifest, within the copy of the spooled assets.
    if (point == KillPoint::duringArchiveWrite) limitFileSizes(kAttachmentBytes / 4);
    // The spool is already larger than the lowered limit, but from here on it is only read, and
    // the limit concerns writes.
    const StoredZipSummary summary = writer.finish();
    auto verify = [&summary, point](int fd, const std::string& verified) {
      verifyStoredZipFile(fd, summary, verified);
      // The archive is complete and verified here but does not have its final name yet.
      if (point == KillPoint::afterVerifyBeforeName) killSelf(0);
    };
    file.syncVerifyAndName(verify);
    file.syncFolder();
  } catch (...) {
    ::_exit(3);
  }
  ::_exit(0);
}

}  // namespace

int statusOfExportChild(const std::string& path, KillPoint point, TemporaryFileNaming naming,
                        const VaultExportFolderRecord& folders) {
  const pid_t child = ::fork();
  if (child == 0) exportInChild(path, point, naming, folders);
  int status = 0;
  EXPECT_GT(child, 0);
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  return status;
}

// WTERMSIG has a meaning only when WIFSIGNALED holds, hence the order. A child that exited with 0
// or 3 gives false.
bool killedBySigkill(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

}  // namespace zelvane
