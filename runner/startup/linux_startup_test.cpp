/*
 * Tests the Linux start-up services on real files in temporary folders, with a forked process for
 * the case of a lock holder that dies. The registry tests send their values either through
 * RegisterKycUrlScheme or one by one, then look at the entry file itself. Building a new
 * DesktopEntrySchemeRegistry on the same folder plays the part of a later program start, since
 * only the file carries over.
 */
#include "runner/startup/linux_startup.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <filesystem>

#include "runner/channels/channel_test_support.h"

namespace zelvane {
namespace {

std::filesystem::path folderOf(const QTemporaryDir& dir) { return std::filesystem::path(dir.path().toStdString()); }

TEST(StartupLock, SerialisesHoldersOfOneNameOnly) {
  QTemporaryDir dir;
  const std::filesystem::path runtime = folderOf(dir);
  StartupLock first(runtime, "Zelvane.KycStartup.1");
  ASSERT_TRUE(first.owned());
  EXPECT_EQ(fileModeOf(runtime / "Zelvane.KycStartup.1.lock"), 0600u);
  {
    StartupLock waiting(runtime, "Zelvane.KycStartup.1", 150);
    // An flock belongs to the opened file and not to the process, so a second open in the same
    // process is refused just as another process would be.
    EXPECT_FALSE(waiting.owned());
    StartupLock other(runtime, "Zelvane.KycStartup.2", 150);
    EXPECT_TRUE(other.owned());
  }
  first.Release();
  EXPECT_FALSE(first.owned());
  // The first lock object still has the file open here, so it is the explicit release, not a
  // close, that lets this one in.
  StartupLock next(runtime, "Zelvane.KycStartup.1", 150);
  EXPECT_TRUE(next.owned());
}

TEST(StartupLock, IsReleasedWhenItsHolderDies) {
  QTemporaryDir dir;
  const std::filesystem::path runtime = folderOf(dir);
  // The pipe lets the child say that it holds the lock. Without it the parent could try first and
  // take the lock itself.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Stays in scope while the child pauses, so no destructor gives the lock back: only the kill
    // ends it.
    StartupLock held(runtime, "Zelvane.KycStartup.7", 0);
    const char answer = held.owned() ? '1' : '0';
    (void)!::write(ready[1], &answer, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(answer, '1');
  // The temporary lock object is gone at the end of the statement, so this failed attempt leaves
  // nothing open for the later one.
  EXPECT_FALSE(StartupLock(runtime, "Zelvane.KycStartup.7", 100).owned());
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child has been killed and waited for, so the kernel has closed its descriptor and dropped
  // the lock with it.
  EXPECT_TRUE(StartupLock(runtime, "Zelvane.KycStartup.7", 1000).owned());
}

TEST(StartupLock, IsNotOwnedWithoutARuntimeFolder) {
  EXPECT_FALSE(StartupLock(std::nullopt, "Zelvane.KycStartup.1").owned());
  // The lock creates its file but not the folder, so the open fails and the constructor returns
  // without waiting.
  EXPECT_FALSE(StartupLock(std::filesystem::path("/nonexistent/zelvane"), "Zelvane.KycStartup.1", 0).owned());
}

TEST(ApplicationsFolder, FollowsTheDataFolderRule) {
  EXPECT_EQ(ApplicationsFolder("/x/data", "/home/u"), std::filesystem::path("/x/data/applications"));
  // A relative data folder is passed over in favour of HOME and not resolved against the working
  // directory.
  EXPECT_EQ(ApplicationsFolder("relative", "/home/u"), std::filesystem::path("/home/u/.local/share/applications"));
  EXPECT_EQ(ApplicationsFolder(std::nullopt, "/home/u"), std::filesystem::path("/home/u/.local/share/applications"));
  EXPECT_EQ(ApplicationsFolder("", "relative"), std::nullopt);
  EXPECT_EQ(ApplicationsFolder(std::nullopt, std::nullopt), std::nullopt);
}

// The second case takes the path through both escaping passes: "$" ends up behind two backslashes,
// and the one backslash of the path becomes four. The C++ literals double each of them again.
TEST(DesktopEntry, NamesTheProgramAsHandlerOfTheScheme) {
  EXPECT_EQ(DesktopEntryText("zelvane", "URL:Zelvane", "/opt/zelvane/Zelvane"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=URL:Zelvane\n"
            "Exec=\"/opt/zelvane/Zelvane\" %u\n"
            "MimeType=x-scheme-handler/zelvane;\n"
            "NoDisplay=true\n"
            "Terminal=false\n");
  // Quoting: "`", "$" and "\" are escaped inside the quotes, "%" is doubled,
  // and every backslash is doubled once more for the entry's string value.
  EXPECT_EQ(DesktopEntryText("zelvane", "URL:Zelvane", "/opt/my $app/100%/a`b\\c"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=URL:Zelvane\n"
            "Exec=\"/opt/my \\\\$app/100%%/a\\\\`b\\\\\\\\c\" %u\n"
            "MimeType=x-scheme-handler/zelvane;\n"
            "NoDisplay=true\n"
            "Terminal=false\n");
}

TEST(DesktopEntrySchemeRegistry, WritesTheEntryOnlyWhenItsContentChanges) {
  QTemporaryDir dir;
  const std::filesystem::path applications = folderOf(dir) / "applications";
  const std::filesystem::path file = applications / "zelvane.desktop";
  {
    DesktopEntrySchemeRegistry registry(applications);
    ASSERT_TRUE(RegisterKycUrlScheme("/opt/zelvane/Zelvane", "zelvane", registry));
    EXPECT_TRUE(registry.wroteEntry());
  }
  const Bytes first = readFileBytes(file);
  EXPECT_EQ(std::string(first.begin(), first.end()),
            DesktopEntryText("zelvane", "URL:Zelvane", "/opt/zelvane/Zelvane"));
  // An unchanged entry is left alone: its time stays where the test put it.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
  // A day-old time makes a rewrite visible even when the content written would be the same.
  std::filesystem::last_write_time(file, old);
  {
    DesktopEntrySchemeRegistry registry(applications);
    ASSERT_TRUE(RegisterKycUrlScheme("/opt/zelvane/Zelvane", "zelvane", registry));
    EXPECT_FALSE(registry.wroteEntry());
  }
  EXPECT_EQ(std::filesystem::last_write_time(file), old);
  // Another executable takes the entry over.
  {
    DesktopEntrySchemeRegistry registry(applications);
    // The path is part of the entry's text, so a program started from another place no longer
    // matches the file and rewrites it.
    ASSERT_TRUE(RegisterKycUrlScheme("/usr/local/bin/Zelvane", "zelvane", registry));
    EXPECT_TRUE(registry.wroteEntry());
  }
  const Bytes second = readFileBytes(file);
  EXPECT_EQ(std::string(second.begin(), second.end()),
            DesktopEntryText("zelvane", "URL:Zelvane", "/usr/local/bin/Zelvane"));
}

TEST(DesktopEntrySchemeRegistry, FailsWritesItCannotExpress) {
  QTemporaryDir dir;
  const std::filesystem::path applications = folderOf(dir) / "applications";
  struct Case {
    const char* name;
    std::vector<SchemeRegistryValue> writes;
    std::vector<bool> expected;
  };
  const std::string key = "Software\\Classes\\zelvane";
  const std::string command = key + "\\shell\\open\\command";
  // Each row gives the writes in order and the answer expected for each of them. Where the last is
  // refused after accepted ones, the earlier values were recorded but do not complete an entry.
  const Case cases[] = {
      {"command before the key", {{command, std::nullopt, "\"/a\" \"%1\""}}, {false}},
      {"command before the protocol value",
       {{key, std::nullopt, "URL:Zelvane"}, {command, std::nullopt, "\"/a\" \"%1\""}},
       {true, false}},
      {"another key", {{"Software\\Other\\zelvane", std::nullopt, "URL:Zelvane"}}, {false}},
      {"a protocol value with data", {{key, std::nullopt, "URL:Zelvane"}, {key, "URL Protocol", "x"}}, {true, false}},
      {"a command of another form",
       {{key, std::nullopt, "URL:Zelvane"}, {key, "URL Protocol", ""}, {command, std::nullopt, "/a %1"}},
       {true, true, false}},
      {"a line feed in the name", {{key, std::nullopt, "URL:Zel\nvane"}}, {false}},
  };
  for (const Case& c : cases) {
    // A new registry for each row, so that values recorded by one cannot complete the sequence of
    // the next.
    DesktopEntrySchemeRegistry registry(applications);
    for (std::size_t i = 0; i < c.writes.size(); ++i) {
      EXPECT_EQ(registry.WriteRegistryString(c.writes[i]), c.expected[i]) << c.name << " " << i;
    }
  }
  // Checked once for all rows: no refused or incomplete sequence may have left a file behind.
  EXPECT_FALSE(std::filesystem::exists(applications / "zelvane.desktop"));
  DesktopEntrySchemeRegistry none(std::nullopt);
  EXPECT_FALSE(RegisterKycUrlScheme("/a", "zelvane", none));
}

TEST(RuntimeFolder, IsAPrivateFolderInTheUsersRuntimeFolder) {
  QTemporaryDir dir;
  const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  // Qt expects the runtime folder to be accessible to its owner alone, so the mode is set
  // explicitly before the variable points there.
  ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());
  const std::optional<std::filesystem::path> folder = RuntimeFolder();
  // Put back before the assertions, because a failing ASSERT returns from the test and would leave
  // the variable changed for later ones.
  qputenv("XDG_RUNTIME_DIR", saved);
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(*folder, folderOf(dir) / "zelvane");
  EXPECT_EQ(fileModeOf(*folder), 0700u);
}

TEST(ExecutablePath, IsTheRunningProgram) {
  const std::string path = ExecutablePath();
  ASSERT_FALSE(path.empty());
  // Compares the file name alone, as the build folder differs between machines.
  EXPECT_TRUE(path.ends_with("/runner_tests")) << path;
}

}  // namespace
}  // namespace zelvane
