/*
 * Runs whole saves into a scratch folder and checks what is left there: the entries, the saved
 * bytes and the mode. Tests of the save's own steps build their write and verify callbacks with
 * fileWrite, which notes what each step saw in a shared Calls, and a Failure value makes one of
 * the two steps go wrong. Scripted random bytes fix the temporary names, so that collisions and
 * exact names can be checked. The later tests put the real archive writer behind the same two
 * callbacks, and some of them kill a child process in mid-save to see what stays on the disk.
 */
#include "app/vault/export/vault_export_saver.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "app/core/secure_random_fake.h"
#include "app/platform/dialogs/file_save_dialog_fake.h"
#include "app/vault/export/vault_export_archive.h"
#include "app/vault/export/vault_export_kill_rig_fake.h"

namespace zelvane {
namespace {

namespace fs = std::filesystem;

// lstat reports a link itself and not its target, so a link left at the path would not pass for
// the saved file. The mask drops the file type bits and keeps the permission, set-id and sticky
// bits.
mode_t modeOf(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
  return info.st_mode & 07777;
}

// Chosen per save and handed to both steps: writeThrows acts in writeContent after half of the
// content, verifyFindsFewerBytes in verifyContent before the read-back.
enum class Failure { none, writeThrows, verifyFindsFewerBytes };

// What the saver did with the test's write and verify steps.
struct Calls {
  int writes = 0;
  int verifies = 0;
  // -1 is no valid descriptor, so a step that did not run cannot be mistaken for one that got a
  // file.
  int writeFd = -1;
  int verifyFd = -1;
  std::string writeFolder;
  std::string verifyPath;
  std::vector<std::string> entriesDuringWrite;
  mode_t temporaryMode = 0;
};

// write may take fewer bytes than asked, so the loop goes on from what was taken. A result of 0
// throws as well, or the loop might not end. Empty content makes no call at all.
void writeAll(int fd, const std::string& content) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) throw std::runtime_error("test write failed");
    done += static_cast<std::size_t>(n);
  }
}

// The parameters are taken by value because a coroutine's frame keeps copies of them, while a
// reference could outlive the caller's object.
QCoro::Task<void> writeContent(int fd, std::string folder, std::string content, Failure failure,
                               std::shared_ptr<Calls> calls) {
  ++calls->writes;
  calls->writeFd = fd;
  calls->writeFolder = folder;
  // Taken before the first byte is written: the temporary file exists by now, so it is listed here
  // if it has a name.
  calls->entriesDuringWrite = entriesOf(folder);
  struct stat info {};
  // Asked through the descriptor because an unnamed file has no path to stat.
  if (::fstat(fd, &info) == 0) calls->temporaryMode = info.st_mode & 07777;
  if (failure == Failure::writeThrows) {
    // Leaves a partly written file behind: of the 17 bytes of "PK the new export" the first 8 are
    // written before the throw.
    writeAll(fd, content.substr(0, content.size() / 2));
    throw std::runtime_error("the archive could not be written");
  }
  writeAll(fd, content);
  // Besides ending the write, this makes the function a coroutine, so a throw above reaches the
  // saver when it awaits the task.
  co_return;
}

// Reads the whole file back from offset 0 and compares it with `content`;
// the truncating seam first cuts the last byte off, as a file system that
// loses the end of a write would.
void verifyContent(int fd, const std::string& path, const std::string& content, Failure failure,
                   const std::shared_ptr<Calls>& calls) {
  // Counted before the checks, so a read-back that fails counts too.
  ++calls->verifies;
  calls->verifyFd = fd;
  calls->verifyPath = path;
  if (failure == Failure::verifyFindsFewerBytes) {
    ASSERT_GT(content.size(), 0u);
    // Cuts the file through the saver's own descriptor, so the read below meets real missing
    // bytes: 17 written, 16 read back.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(content.size() - 1)), 0);
  }
  std::string read;
  char buffer[4096];
  off_t offset = 0;
  while (true) {
    // pread takes its own offset. The write left the descriptor's position at the end of the file,
    // where a plain read would find nothing.
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0) throw std::runtime_error("test read failed");
    // End of the file; an empty file gets here on the first turn, with `read` still empty.
    if (n == 0) break;
    read.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
  if (read != content) throw FileSystemException("Saved export does not match the export", path);
}

// Both callbacks own a copy of the content and share `calls`, so the test can look at it after the
// save is over. `folders` stays empty: these saves record no folder.
VaultExportFileWrite fileWrite(std::string content, std::shared_ptr<Calls> calls, Failure failure = Failure::none) {
  VaultExportFileWrite write;
  write.write = [content, calls, failure](int fd, std::string folder) {
    return writeContent(fd, std::move(folder), content, failure, calls);
  };
  write.verify = [content, calls, failure](int fd, const std::string& path) {
    verifyContent(fd, path, content, failure, calls);
  };
  return write;
}

// Adds nothing to the fixture; it gives the tests below their suite name.
class VaultExportSaver : public ExportFolderTest {};

TEST_F(VaultExportSaver, ReplacesAnExistingFileWithTheWrittenAndCheckedOneOfMode0600) {
  const fs::path path = folder_ / "export.zip";
  // The old content is longer and the mode differs on purpose: writing over the file in place
  // would leave a tail of the old bytes or the mode 0644.
  writeFile(path, "the previous export, longer than the new one", 0644);
  auto calls = std::make_shared<Calls>();

  const VaultExportSaveOutcome outcome = runToCompletion(writeVerifiedVaultExport(path, fileWrite("PK new", calls)));

  EXPECT_EQ(outcome, VaultExportSaveOutcome{path.string()});
  EXPECT_EQ(readFile(path), "PK new");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(entriesOf(folder_), std::vector<std::string>{"export.zip"});
  EXPECT_EQ(calls->writes, 1);
  EXPECT_EQ(calls->verifies, 1);
  EXPECT_EQ(calls->writeFolder, folder_.string());
  // The bytes checked are those of the very file that was written, not of one opened again by its
  // name.
  EXPECT_EQ(calls->verifyFd, calls->writeFd);
  EXPECT_EQ(calls->verifyPath, path.string());
  // While the write ran, the temporary file had no name beside the old one.
  EXPECT_EQ(calls->entriesDuringWrite, std::vector<std::string>{"export.zip"});
  // The file is private from the start of the write, not only once it has its final name.
  EXPECT_EQ(calls->temporaryMode, 0600u);
}

// With no content, the write step writes nothing and the read-back compares two empty strings, so
// the save must still go through the sync and the naming.
TEST_F(VaultExportSaver, SavesAnEmptyFileThatVerifies) {
  const fs::path path = folder_ / "empty.zip";
  auto calls = std::make_shared<Calls>();

  runToCompletion(writeVerifiedVaultExport(path, fileWrite("", calls)));

  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(calls->verifies, 1);
  EXPECT_EQ(entriesOf(folder_), std::vector<std::string>{"empty.zip"});
}

TEST_F(VaultExportSaver, WithoutUnnamedFilesNamesTheTemporaryFileAfterTheTargetAndTheRandomWithMode0600) {
  const fs::path path = folder_ / "export.zip";
  auto calls = std::make_shared<Calls>();
  ScriptedSecureRandom random;
  // Eight bytes of 0xab are one draw and give the 16 hex digits "abababababababab" in the name.
  random.pushRepeated(0xab, 8);
  // This mask would take the owner's write bit from a file created with 0600, leaving 0400, so the
  // test passes only if the mode does not depend on the umask. The mask belongs to the whole
  // process and is put back right after the save.
  const mode_t previousUmask = ::umask(0277);

  runToCompletion(writeVerifiedVaultExport(path, fileWrite("PK", calls), random, TemporaryFileNaming::namedOnly));
  ::umask(previousUmask);

  EXPECT_EQ(calls->entriesDuringWrite, std::vector<std::string>{".export.zip.abababababababab.part"});
  EXPECT_EQ(calls->temporaryMode, 0600u);
  EXPECT_EQ(modeOf(path), 0600u);
  // One name was drawn and no more random bytes than the eight it needs.
  EXPECT_EQ(random.remaining(), 0u);
}

TEST_F(VaultExportSaver, ShortensALongNameInTheTemporaryNameAtACharacterBoundary) {
  std::string name = "a";
  // One byte for "a" and 127 characters of two bytes, so lead bytes stand at odd indexes and
  // continuation bytes at even ones. The temporary name adds 1 + 1 + 16 + 5 = 23 bytes, which
  // leaves 255 - 23 = 232 for the stem. Index 232 is even, hence the cut moves back to 231, and
  // the whole temporary name has 254 bytes.
  for (int i = 0; i < 127; ++i) name += "\xc3\xa9";  // 255 bytes in all
  ASSERT_EQ(name.size(), 255u);
  const fs::path path = folder_ / name;
  auto calls = std::make_shared<Calls>();
  ScriptedSecureRandom random;
  random.pushRepeated(0x01, 8);

  runToCompletion(writeVerifiedVaultExport(path, fileWrite("PK", calls), random, TemporaryFileNaming::namedOnly));

  // 232 bytes of room; the byte there continues a character, so 231 stay.
  EXPECT_EQ(calls->entriesDuringWrite, std::vector<std::string>{"." + name.substr(0, 231) + ".0101010101010101.part"});
  EXPECT_EQ(readFile(path), "PK");
}

// A failed write or read-back removes the temporary file and leaves the path
// as it was: the previous file whole, or no file.
TEST_F(VaultExportSaver, AFailedWriteOrReadBackLeavesNoTemporaryFileAndThePreviousFileAsItWas) {
  struct Case {
    const char* name;
    Failure failure;
    bool previousFile;
    std::string expectedText;
  };
  // Only the beginning of the text: the path differs from case to case, so the loop adds it with
  // the closing quote.
  const std::string mismatch = "FileSystemException: Saved export does not match the export, path = '";
  const std::vector<Case> cases = {
      {"write throws over a file", Failure::writeThrows, true, "the archive could not be written"},
      {"write throws, no file", Failure::writeThrows, false, "the archive could not be written"},
      {"read-back short over a file", Failure::verifyFindsFewerBytes, true, mismatch},
      {"read-back short, no file", Failure::verifyFindsFewerBytes, false, mismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The two cases of one failure share a folder. The second finds the first one's "kept.zip"
    // still there, which is why the entries are compared with a list taken before each save and
    // not with a fixed one.
    const fs::path folder = folder_ / (c.failure == Failure::writeThrows ? "w" : "v");
    fs::create_directories(folder);
    const fs::path path = folder / (c.previousFile ? "kept.zip" : "new.zip");
    if (c.previousFile) writeFile(path, "the previous export", 0644);
    const std::vector<std::string> before = entriesOf(folder);
    auto calls = std::make_shared<Calls>();

    std::string text;
    try {
      runToCompletion(writeVerifiedVaultExport(path, fileWrite("PK the new export", calls, c.failure)));
      // Marks the failure without leaving the function, so the cases after this one still run.
      ADD_FAILURE() << "saved";
    } catch (const FileSystemException& e) {
      text = e.text();
      // The error carries the path the owner chose, not a temporary name.
      EXPECT_EQ(e.path(), path.string());
    } catch (const std::runtime_error& e) {
      text = e.what();
    }

    const std::string expected =
        c.expectedText == mismatch ? mismatch + path.string() + "'" : std::string(c.expectedText);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(entriesOf(folder), before);
    if (c.previousFile) {
      EXPECT_EQ(readFile(path), "the previous export");
      // The old mode shows that the file was not replaced by a new one with the same bytes.
      EXPECT_EQ(modeOf(path), 0644u);
    }
    // A throw from the write ends the save before the step that syncs and reads back.
    EXPECT_EQ(calls->verifies, c.failure == Failure::writeThrows ? 0 : 1);
  }
}

TEST_F(VaultExportSaver, AFailedRenameLeavesNoTemporaryFileAndWhatStandsAtThePath) {
  const fs::path path = folder_ / "taken";
  // A folder at the path passes every step up to the naming. An unnamed file gets EEXIST when
  // linked there, is linked under its temporary name instead, and then the rename over a folder
  // fails.
  fs::create_directories(path / "inside");
  auto calls = std::make_shared<Calls>();

  try {
    runToCompletion(writeVerifiedVaultExport(path, fileWrite("PK", calls)));
    FAIL() << "saved over a folder";
  } catch (const FileSystemException& e) {
    EXPECT_EQ(e.text(), "FileSystemException: Cannot replace the file: Is a directory, path = '" + path.string() + "'");
  }
  EXPECT_EQ(calls->verifies, 1);
  // The temporary name given just before the failed rename is gone too; the destructor unlinks it.
  EXPECT_EQ(entriesOf(folder_), std::vector<std::string>{"taken"});
  EXPECT_EQ(entriesOf(path), std::vector<std::string>{"inside"});
}

// The folder is opened while the temporary file is being made, ahead of the call to the write
// step, so the missing folder shows up with no write counted.
TEST_F(VaultExportSaver, AMissingFolderFailsBeforeAnythingIsWritten) {
  const fs::path path = folder_ / "gone" / "export.zip";
  auto calls = std::make_shared<Calls>();

  try {
    runToCompletion(writeVerifiedVaultExport(path, fileWrite("PK", calls)));
    FAIL() << "saved";
  } catch (const FileSystemException& e) {
    EXPECT_EQ(e.text(), "FileSystemException: Cannot open the export's folder: No such file or directory, path = '" +
                            path.string() + "'");
    EXPECT_EQ(e.path(), path.string());
  }
  EXPECT_EQ(calls->writes, 0);
  EXPECT_TRUE(entriesOf(folder_).empty());
}

TEST_F(VaultExportSaver, ALinkPlantedAtTheTemporaryNameIsNotFollowedAndAnotherNameIsDrawn) {
  const fs::path victim = folder_ / "victim.txt";
  writeFile(victim, "not the export's", 0644);
  const fs::path saves = folder_ / "saves";
  // The save gets a folder of its own, so the victim file does not appear among the entries
  // compared below.
  fs::create_directories(saves);
  const fs::path planted = saves / ".export.zip.1111111111111111.part";
  // Stands exactly where the first draw of 0x11 leads. Exclusive creation finds the name taken,
  // and the saver draws again and gets 0x22. The cleanup passes over the link because it is not a
  // regular file.
  fs::create_symlink(victim, planted);
  const fs::path path = saves / "export.zip";
  auto calls = std::make_shared<Calls>();
  ScriptedSecureRandom random;
  random.pushRepeated(0x11, 8);
  random.pushRepeated(0x22, 8);

  runToCompletion(writeVerifiedVaultExport(path, fileWrite("PK", calls), random, TemporaryFileNaming::namedOnly));

  EXPECT_EQ(readFile(victim), "not the export's");
  EXPECT_EQ(readFile(path), "PK");
  EXPECT_TRUE(fs::is_symlink(planted));  // not ours: left alone
  EXPECT_EQ(entriesOf(saves), (std::vector<std::string>{".export.zip.1111111111111111.part", "export.zip"}));
  EXPECT_EQ(calls->entriesDuringWrite,
            (std::vector<std::string>{".export.zip.1111111111111111.part", ".export.zip.2222222222222222.part"}));
}

// The names are taken by saves still running (their files locked), which
// the cleanup of abandoned names leaves alone.
TEST_F(VaultExportSaver, GivesUpAfterEightTakenTemporaryNames) {
  ScriptedSecureRandom random;
  std::vector<LockedFile> running;
  // As many names as the saver has attempts, each matching one scripted draw.
  for (int i = 0; i < 8; ++i) {
    random.pushRepeated(static_cast<std::uint8_t>(i), 8);
    std::string hex;
    // Spells the draw as the saver does: for i = 3, eight bytes of 0x03 become "0303030303030303".
    for (int j = 0; j < 8; ++j) hex += std::string("0") + "01234567"[i];
    writeFile(folder_ / (".export.zip." + hex + ".part"), "taken", 0600);
    // The vector holds the locks until the test ends. Without them the cleanup at the start of the
    // save would remove these files, and the first draw would succeed.
    running.emplace_back(folder_ / (".export.zip." + hex + ".part"));
  }
  const fs::path path = folder_ / "export.zip";
  auto calls = std::make_shared<Calls>();

  try {
    runToCompletion(writeVerifiedVaultExport(path, fileWrite("PK", calls), random, TemporaryFileNaming::namedOnly));
    FAIL() << "saved";
  } catch (const FileSystemException& e) {
    // The text comes from the error of the last attempt, EEXIST.
    EXPECT_EQ(e.text(), "FileSystemException: Cannot create the export's temporary file: File exists, path = '" +
                            path.string() + "'");
  }
  EXPECT_EQ(calls->writes, 0);
  EXPECT_EQ(entriesOf(folder_).size(), 8u);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(VaultExportSaver, RefusesAPathThatNamesNoFile) {
  // An empty path and one ending in "/" have an empty file name; the other two have "." and "..".
  // All four are refused before the folder is opened.
  for (const std::string& path :
       {std::string(), folder_.string() + "/", folder_.string() + "/.", folder_.string() + "/.."}) {
    SCOPED_TRACE(path);
    auto calls = std::make_shared<Calls>();
    try {
      runToCompletion(writeVerifiedVaultExport(path, fileWrite("PK", calls)));
      ADD_FAILURE() << "saved";
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.text(), "Invalid argument(s) (path): The export path must name a file.");
    }
    EXPECT_EQ(calls->writes, 0);
  }
  EXPECT_TRUE(entriesOf(folder_).empty());
}

TEST_F(VaultExportSaver, ACancelledDialogWritesNothing) {
  // No answer is queued, which the fake dialog reports as a cancelled choice.
  FakeFileSaveDialog dialog;
  auto calls = std::make_shared<Calls>();

  const std::optional<VaultExportSaveOutcome> outcome =
      runToCompletion(saveVaultExport(dialog, "zelvane-vault-20261228-062300.zip", fileWrite("PK", calls)));

  EXPECT_EQ(outcome, std::nullopt);
  EXPECT_EQ(dialog.suggestedNames, std::vector<std::string>{"zelvane-vault-20261228-062300.zip"});
  EXPECT_EQ(calls->writes, 0);
  EXPECT_TRUE(entriesOf(folder_).empty());
}

TEST_F(VaultExportSaver, SavesWhereTheDialogPointsWithTheSuggestedNameOffered) {
  FakeFileSaveDialog dialog;
  const fs::path path = folder_ / "chosen by the owner.zip";
  // Differs from the suggested name, so the checks below show that the dialog's answer decides the
  // path and the suggestion is only offered.
  dialog.answers.push_back(path.string());
  auto calls = std::make_shared<Calls>();

  const std::optional<VaultExportSaveOutcome> outcome =
      runToCompletion(saveVaultExport(dialog, "zelvane-vault-20261228-062300.zip", fileWrite("PK saved", calls)));

  EXPECT_EQ(outcome, VaultExportSaveOutcome{path.string()});
  EXPECT_EQ(dialog.suggestedNames, std::vector<std::string>{"zelvane-vault-20261228-062300.zip"});
  EXPECT_EQ(readFile(path), "PK saved");
  EXPECT_EQ(entriesOf(folder_), std::vector<std::string>{"chosen by the owner.zip"});
}

// The saver's write and read-back over the real archive writer.
QCoro::Task<void> writeFixtureArchive(int fd, std::string folder, TemporaryFileNaming naming,
                                      std::shared_ptr<std::optional<StoredZipSummary>> summary) {
  // `naming` governs the writer's own spool file; the saver's temporary file gets its naming
  // separately, from writeVerifiedVaultExport.
  VaultExportArchiveWriter writer(fd, std::move(folder), kExportTime, StoredZipLimits{}, naming);
  addFixtureAssets(writer);
  *summary = writer.finish();
  co_return;
}

VaultExportFileWrite archiveWrite(TemporaryFileNaming naming) {
  // Carries the summary from the write to the read-back. It is empty until the writer finishes,
  // and the saver starts the verify only after the write was awaited, so the two steps do not
  // touch it at the same time.
  auto summary = std::make_shared<std::optional<StoredZipSummary>>();
  VaultExportFileWrite write;
  write.write = [naming, summary](int fd, std::string folder) {
    return writeFixtureArchive(fd, std::move(folder), naming, summary);
  };
  // value() throws if no summary was stored, so a read-back without a finished write fails the
  // save.
  write.verify = [summary](int fd, const std::string& path) { verifyStoredZipFile(fd, summary->value(), path); };
  return write;
}

// The fixture's archive written straight into a file elsewhere: the bytes a
// save must give.
std::string referenceArchive() {
  // The folder and the archive in it are deleted when this function returns; the bytes are read
  // into the result before that.
  QTemporaryDir dir;
  const std::string path = dir.path().toStdString() + "/reference.zip";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  {
    // The inner scope destroys the writer before its descriptor is closed. The time and the assets
    // are those of writeFixtureArchive, so the bytes can be compared one to one.
    VaultExportArchiveWriter writer(fd, dir.path().toStdString(), kExportTime);
    addFixtureAssets(writer);
    writer.finish();
  }
  ::close(fd);
  return readFile(path);
}

// The folder must be on a file system that supports O_TMPFILE, since with named files a killed
// export does leave entries.
TEST_F(VaultExportSaver, AnExportKilledAtAnyPointLeavesNoFileAndNoByteOfTheAssetInTheFolder) {
  const std::vector<std::pair<const char*, KillPoint>> points = {
      {"during spooling", KillPoint::duringSpooling},
      {"after the spool, before the archive", KillPoint::afterSpoolBeforeArchive},
      {"during the archive's write", KillPoint::duringArchiveWrite},
      {"after the read-back, before the name", KillPoint::afterVerifyBeforeName},
  };
  for (const auto& [name, point] : points) {
    SCOPED_TRACE(name);
    // A folder for each point, so that something left by one kill is not blamed on another.
    const fs::path folder = folder_ / std::to_string(static_cast<int>(point));
    fs::create_directories(folder);

    // The export runs in a child process because SIGKILL lets no destructor run: what disappears
    // does so because the kernel drops an unnamed file once its last descriptor is closed.
    const int status =
        statusOfExportChild((folder / "export.zip").string(), point, TemporaryFileNaming::unnamedWhereSupported);

    EXPECT_TRUE(killedBySigkill(status)) << "wait status " << status;
    EXPECT_EQ(entriesOf(folder), std::vector<std::string>{});
    EXPECT_EQ(filesHoldingTheAsset(folder), std::vector<std::string>{});
  }
}

// Where the file system refuses unnamed files, a killed export leaves its
// named spool and temporary file (private); the next export into the folder
// removes them, and only them: names of other forms and the files of an
// export still running stay.
TEST_F(VaultExportSaver, WithoutUnnamedFilesTheNextExportRemovesWhatAKilledOneLeft) {
  // Each name misses the expected form in one respect. "..0123456789abcdef.part" has 2 + 16 + 5 =
  // 23 bytes, just the length of the fixed parts, so nothing is left for a stem.
  const std::vector<std::string> others = {
      ".zelvane-export-0123456789abcdef01234567.spool.bak",  // not of our form
      ".zelvane-export-0123456789ABCDEF01234567.spool",      // upper case
      ".zelvane-export-0123456789abcdef0123456.spool",       // 23 digits
      "export.zip.0123456789abcdef.part",                    // no leading dot
      ".export.zip.0123456789abcdeg.part",                   // not hexadecimal
      "..0123456789abcdef.part",                             // no stem
      "notes.txt",
  };
  // These files are not locked, so it is only their names that keep them from being removed.
  for (const std::string& other : others) writeFile(folder_ / other, "not an export's", 0600);
  const std::string running = ".export.zip.fedcba9876543210.part";
  writeFile(folder_ / running, "an export still running", 0600);
  // This name does have the right form, and the lock alone keeps the file. It is held to the end
  // of the test, through both exports.
  const LockedFile runningLock(folder_ / running);
  const std::string path = (folder_ / "export.zip").string();

  EXPECT_TRUE(
      killedBySigkill(statusOfExportChild(path, KillPoint::duringArchiveWrite, TemporaryFileNaming::namedOnly)));

  std::vector<std::string> left;
  for (const std::string& entry : entriesOf(folder_)) {
    // Sets aside the files the test made itself; the rest came from the killed child.
    if (std::find(others.begin(), others.end(), entry) == others.end() && entry != running) left.push_back(entry);
  }
  // The spool and the temporary file, both holding the asset.
  ASSERT_EQ(left.size(), 2u);
  // The entries come in sorted order, so ".export" stands before ".zelvane".
  EXPECT_TRUE(left[0].starts_with(".export.zip.") && left[0].ends_with(".part")) << left[0];
  EXPECT_TRUE(left[1].starts_with(".zelvane-export-") && left[1].ends_with(".spool")) << left[1];
  for (const std::string& entry : left) EXPECT_EQ(modeOf(folder_ / entry), 0600u) << entry;
  EXPECT_EQ(filesHoldingTheAsset(folder_), left);

  ScriptedSecureRandom random;
  random.pushRepeated(0x5a, 8);
  // The removal happens while the new temporary file is being set up, before its name is drawn, so
  // one scripted draw is enough.
  runToCompletion(writeVerifiedVaultExport(path, archiveWrite(TemporaryFileNaming::namedOnly), random,
                                           TemporaryFileNaming::namedOnly));

  std::vector<std::string> expected = others;
  expected.push_back(running);
  expected.push_back("export.zip");
  // entriesOf gives sorted names, and the list above was put together in another order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entriesOf(folder_), expected);
  EXPECT_EQ(filesHoldingTheAsset(folder_), std::vector<std::string>{"export.zip"});
  EXPECT_EQ(readFile(folder_ / running), "an export still running");
}

// A save gives the exact archive, mode 0600, and nothing beside it: over no
// file and over an earlier one, with unnamed or named temporary files.
TEST_F(VaultExportSaver, ASavedExportIsTheExactArchiveOfMode0600WithNothingLeftBeside) {
  const std::string reference = referenceArchive();
  // Makes sure the reference holds more than the attachment's bytes; a failed reference that came
  // out empty could otherwise match an equally empty save.
  ASSERT_GT(reference.size(), kAttachmentBytes);
  for (const TemporaryFileNaming naming :
       {TemporaryFileNaming::unnamedWhereSupported, TemporaryFileNaming::namedOnly}) {
    // Together the four cases take each way to the final name: an unnamed file linked straight to
    // a free path, one linked under a temporary name and renamed over the earlier file, and a
    // named file renamed with or without a file there.
    for (const bool earlier : {false, true}) {
      SCOPED_TRACE(std::string(naming == TemporaryFileNaming::namedOnly ? "named" : "unnamed") +
                   (earlier ? ", over an earlier file" : ", new"));
      const fs::path folder = folder_ / (std::to_string(static_cast<int>(naming)) + (earlier ? "-over" : "-new"));
      fs::create_directories(folder);
      const fs::path path = folder / "zelvane-vault-20261228-063015.zip";
      if (earlier) writeFile(path, "the earlier export", 0644);
      SystemSecureRandom random;

      runToCompletion(writeVerifiedVaultExport(path.string(), archiveWrite(naming), random, naming));

      // One reference serves all four cases, so the way the temporary files are named must not
      // change a byte of the archive.
      EXPECT_EQ(readFile(path), reference);
      EXPECT_EQ(modeOf(path), 0600u);
      EXPECT_EQ(entriesOf(folder), std::vector<std::string>{path.filename().string()});
    }
  }
}

}  // namespace
}  // namespace zelvane
