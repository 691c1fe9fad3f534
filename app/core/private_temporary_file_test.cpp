/*
 * Runs the temporary-file functions against a real folder and judges the results with separate
 * lstat, flock and directory calls. The fixture gives each test its own QTemporaryDir and one open
 * descriptor for it: the functions work through the descriptor, the checks through the path, so
 * both must mean the same folder. The cases cover the unnamed route, its link step without a
 * capability, the named route and the cleanup.
 */
#include "app/core/private_temporary_file.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zelvane {
namespace {

namespace fs = std::filesystem;

// Sorted because directory_iterator gives no fixed order; an expected list must therefore be
// written in byte order too.
std::vector<std::string> entriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

mode_t modeOf(const fs::path& file) {
  // lstat measures a link itself rather than its target. The mask drops the file type and keeps
  // the permission, set-id and sticky bits, so a stray special bit would also fail a comparison
  // with 0600.
  struct stat info {};
  EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
  return info.st_mode & 07777;
}

bool lockedElsewhere(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // An flock lock belongs to the open file description, not the process, so this second open
  // conflicts with a lock the test itself holds. If the probe does get the lock, the close gives
  // it back.
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return locked;
}

class PrivateTemporaryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    folder_ = fs::path(dir_.path().toStdString());
    folderFd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd_, 0);
  }
  void TearDown() override { ::close(folderFd_); }
  fs::path folder_;
  int folderFd_ = -1;

 private:
  // Destroyed after TearDown has closed the descriptor, and takes the folder and its contents with
  // it.
  QTemporaryDir dir_;
};

TEST_F(PrivateTemporaryFile, AnUnnamedFileIsPrivateLockedAndNamelessUntilLinked) {
  // This umask would cut a requested 0600 down to 0400 (0600 & ~0277), so the mode check below
  // passes only if the mode is set regardless of the umask. The umask is process-wide, hence the
  // restore straight after the call.
  const mode_t previousUmask = ::umask(0277);
  const int fd = openUnnamedTemporaryFile(folderFd_);
  ::umask(previousUmask);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "secret", 6), 6);
  EXPECT_TRUE(entriesOf(folder_).empty());

  EXPECT_EQ(linkUnnamedTemporaryFile(fd, folderFd_, "export.zip"), 0);
  // The first link took the name, so a second one must report that instead of replacing the file.
  EXPECT_EQ(linkUnnamedTemporaryFile(fd, folderFd_, "export.zip"), EEXIST);
  ::close(fd);

  EXPECT_EQ(entriesOf(folder_), std::vector<std::string>{"export.zip"});
  EXPECT_EQ(readFile(folder_ / "export.zip"), "secret");
  EXPECT_EQ(modeOf(folder_ / "export.zip"), 0600u);
}

// Kernels before 6.10 refuse linkat's empty path without
// CAP_DAC_READ_SEARCH; the link then goes through /proc/self/fd. The child
// drops the capability and exits 0 only when the link was made.
TEST_F(PrivateTemporaryFile, LinksWithoutTheCapabilityToLinkAnEmptyPath) {
  // Capabilities cannot be regained once given up here, so a child drops them and the test process
  // keeps its own. The child leaves through _exit, which skips the fixture's destructors: they
  // would delete the folder the parent still inspects. Status 2 means a preparing step failed, 5
  // the link itself.
  const pid_t child = ::fork();
  if (child == 0) {
    // Version 3 of the interface passes 64 capability bits as two 32-bit elements, hence the
    // array; pid 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) ::_exit(2);
    // Clearing the effective bit is enough, as the kernel checks that set, and lowering it needs
    // no privilege.
    data[0].effective &= ~(1u << CAP_DAC_READ_SEARCH);
    if (::syscall(SYS_capset, &header, data) != 0) ::_exit(2);
    const int fd = openUnnamedTemporaryFile(folderFd_);
    if (fd < 0 || ::write(fd, "linked", 6) != 6) ::_exit(2);
    ::_exit(linkUnnamedTemporaryFile(fd, folderFd_, "export.zip") == 0 ? 0 : 5);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(entriesOf(folder_), std::vector<std::string>{"export.zip"});
  EXPECT_EQ(readFile(folder_ / "export.zip"), "linked");
}

TEST_F(PrivateTemporaryFile, ANamedFileIsExclusivePrivateAndLockedAndNeverFollowsALink) {
  const mode_t previousUmask = ::umask(0277);
  const int fd = createNamedTemporaryFile(folderFd_, ".a.part");
  ::umask(previousUmask);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(modeOf(folder_ / ".a.part"), 0600u);
  EXPECT_TRUE(lockedElsewhere(folder_ / ".a.part"));
  EXPECT_EQ(createNamedTemporaryFile(folderFd_, ".a.part"), -1);
  EXPECT_EQ(errno, EEXIST);
  ::close(fd);

  // The link dangles on purpose: an open that followed it would create "victim", whose absence is
  // checked below.
  fs::create_symlink(folder_ / "victim", folder_ / ".b.part");
  EXPECT_EQ(createNamedTemporaryFile(folderFd_, ".b.part"), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_FALSE(fs::exists(folder_ / "victim"));
}

// Of the names the caller calls its own, only the regular files of this
// user that no open file holds locked are removed.
TEST_F(PrivateTemporaryFile, RemovesOnlyAbandonedRegularFilesOfOurFormAndOfThisUser) {
  auto ours = [](std::string_view name) { return name.ends_with(".ours"); };
  auto make = [this](const std::string& name) { std::ofstream(folder_ / name) << "left"; };
  make("abandoned.ours");
  make("also-abandoned.ours");
  make("in-use.ours");
  // Stands in for a running process: the lock sits on its own open file description, so the
  // cleanup's attempt fails even within one process.
  const int inUse = ::open((folder_ / "in-use.ours").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(inUse, LOCK_EX | LOCK_NB), 0);
  // Only root can give a file to another user.
  std::vector<std::string> kept = {"fifo.ours", "folder.ours", "in-use.ours", "link.ours", "not-ours.part", "target"};
  if (::geteuid() == 0) {
    make("other-user.ours");
    ASSERT_EQ(::chown((folder_ / "other-user.ours").c_str(), 4242, ::getegid()), 0);
    // Index 5 is just before "target", which keeps the list in the sorted order entriesOf returns.
    kept.insert(kept.begin() + 5, "other-user.ours");
  }
  make("target");
  fs::create_symlink(folder_ / "target", folder_ / "link.ours");
  fs::create_directory(folder_ / "folder.ours");
  ASSERT_EQ(::mkfifo((folder_ / "fifo.ours").c_str(), 0600), 0);
  make("not-ours.part");

  EXPECT_EQ(removeAbandonedTemporaryFiles(folderFd_, ours), 2);

  EXPECT_EQ(entriesOf(folder_), kept);
  ::close(inUse);
  // Closing the descriptor released the lock, so the same file now counts as abandoned and is the
  // one removal left.
  EXPECT_EQ(removeAbandonedTemporaryFiles(folderFd_, ours), 1);
  EXPECT_FALSE(fs::exists(folder_ / "in-use.ours"));
}

}  // namespace
}  // namespace zelvane
