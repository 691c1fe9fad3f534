// The program under a virtual X display: each test starts its own Xvfb on a
// free display and its own programs in a private sandbox (runtime, data and
// home folders), and stops every process it started. Without Xvfb the tests
// are skipped.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <filesystem>
#include <memory>
#include <optional>

#include "runner/channels/kyc_hand_off.h"
#include "runner/host_process_test_support.h"
#include "runner/startup/linux_startup.h"

namespace zelvane {
namespace {

// Both paths are set by the build. They are two different executables, which the hand-off tests
// rely on.
const QString programFile = QStringLiteral(ZELVANE_PROGRAM_FILE);
const QString probeFile = QStringLiteral(ZELVANE_HOST_PROBE_FILE);

// Gives each test its own display, sandbox and list of started programs. A test changes
// environment_ before it calls start(), as a program gets the environment as it is at that moment.
class HostProgramUnderXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (XvfbDisplay::program().isEmpty()) {
      // A skip here keeps the test body from running, but TearDown still runs and finds nothing to
      // stop.
      GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the window tests need it.";
    }
    ASSERT_TRUE(sandbox_.isValid());
    xvfb_ = std::make_unique<XvfbDisplay>();
    ASSERT_FALSE(xvfb_->display().isEmpty()) << "Xvfb gave no display number";
    environment_ = SandboxEnvironment(sandbox_.path(), xvfb_->display());
    // The mask covers the group and other bits of QFile's permissions: the runtime folder, which
    // holds the hand-off sockets, must be open to its owner alone.
    ASSERT_EQ(QFile::permissions(sandbox_.filePath("runtime")) & 0x0077, QFile::Permissions());
  }

  // The programs go before their display.
  void TearDown() override {
    runs_.clear();
    xvfb_.reset();
  }

  // The hand-off socket of a running probe.
  std::filesystem::path probeSocketOf(const ProgramRun& probe) const {
    // The same place the probe derives from its XDG_RUNTIME_DIR. The folder depends on the
    // executable and the file on the process: process 4242 listens on "4242.sock".
    const std::filesystem::path runtime = std::filesystem::path(sandbox_.filePath("runtime").toStdString()) / "zelvane";
    return KycHandOffFolder(runtime, probeFile.toStdString()) / (std::to_string(probe.pid()) + ".sock");
  }

  ProgramRun& start(const QString& program, const QStringList& arguments = {}) {
    // Held by pointer so that the returned reference stays valid when a later start makes the
    // vector grow.
    runs_.push_back(std::make_unique<ProgramRun>(program, arguments, environment_));
    return *runs_.back();
  }

  // Members are destroyed from the last to the first, so even without TearDown the programs would
  // go before the display, and the sandbox folder last.
  QTemporaryDir sandbox_;
  std::unique_ptr<XvfbDisplay> xvfb_;
  QProcessEnvironment environment_;
  std::vector<std::unique_ptr<ProgramRun>> runs_;
};

TEST_F(HostProgramUnderXvfb, TwoSimultaneousStartsSerialise) {
  ProgramRun& first = start(programFile);
  // Started before anything is waited for, so that the two start-ups overlap and compete for the
  // lock.
  ProgramRun& second = start(programFile);
  ProgramRun* runs[] = {&first, &second};
  long long taken[2], released[2];
  for (int i = 0; i < 2; ++i) {
    const auto lock = runs[i]->waitForLine("start-up lock taken");
    const auto release = runs[i]->waitForLine("start-up lock released");
    ASSERT_TRUE(lock && release) << runs[i]->lines().join('\n').toStdString();
    ASSERT_TRUE(runs[i]->waitForLine("first frame shown")) << runs[i]->lines().join('\n').toStdString();
    taken[i] = timeOf(*lock);
    released[i] = timeOf(*release);
    // A line without a time stamp gives -1, which would make the comparisons below meaningless.
    ASSERT_GE(taken[i], 0);
  }
  // One start holds the lock from its start until its window exists; the
  // other takes it only after that.
  const int early = taken[0] <= taken[1] ? 0 : 1;
  const int late = 1 - early;
  // With the lock taken at 100 and released at 180 by the early start, the late one may take it at
  // 180 but not at 150. This compares stamps of two processes, so both have to come from the same
  // clock.
  EXPECT_GE(taken[late], released[early]) << "the second start did not wait for the first one's window";
  EXPECT_GE(released[late], taken[late]);
}

TEST_F(HostProgramUnderXvfb, AReturnStartHandsOffToTheRunningInstanceAndExits) {
  ProgramRun& running = start(probeFile);
  // The returning program starts only once the first one is up and its app has connected; earlier
  // it might find no target.
  const auto ready = running.waitForLine("app ready answered");
  ASSERT_TRUE(ready) << running.lines().join('\n').toStdString();
  ProgramRun& returning = start(probeFile, {"zelvane://kyc/callback"});
  // Waiting for the exit first means the whole output has been read, so the checks with a time of
  // 0 need no further wait and can also prove that a line is absent.
  EXPECT_EQ(returning.waitForExit(), std::optional<int>(0)) << returning.lines().join('\n').toStdString();
  EXPECT_TRUE(returning.waitForLine("return handed off", 0));
  EXPECT_FALSE(returning.waitForLine("window created", 0)) << "the returning start made a window";
  const auto received = running.waitForLine("app received return");
  ASSERT_TRUE(received) << running.lines().join('\n').toStdString();
  EXPECT_GE(timeOf(*received), timeOf(*ready));
  // One return start must reach the app as one call, not several.
  EXPECT_EQ(running.lines().filter("app received").size(), 1);
}

TEST_F(HostProgramUnderXvfb, AReturnIsNeverHandedToAnotherExecutable) {
  ProgramRun& running = start(probeFile);
  ASSERT_TRUE(running.waitForLine("app ready answered")) << running.lines().join('\n').toStdString();
  // The program at another path finds no target of its own and starts a window.
  ProgramRun& other = start(programFile, {"zelvane://kyc/callback"});
  // By its first frame the other program is past the point where it could have handed off, so the
  // check for the missing line can follow at once.
  EXPECT_TRUE(other.waitForLine("first frame shown")) << other.lines().join('\n').toStdString();
  EXPECT_FALSE(other.waitForLine("return handed off", 0));
  // The running probe gets half a second in which a wrongly delivered return would show.
  EXPECT_FALSE(running.waitForLine("app received", 500));
}

TEST_F(HostProgramUnderXvfb, AReturnStartWithoutARunningInstanceOpensItsWindow) {
  ProgramRun& alone = start(probeFile, {"zelvane://kyc/callback"});
  EXPECT_TRUE(alone.waitForLine("first frame shown")) << alone.lines().join('\n').toStdString();
  EXPECT_FALSE(alone.waitForLine("return handed off", 0));
}

TEST_F(HostProgramUnderXvfb, TheWindowHasItsTitleAndSizeAndIsNeverShownBlank) {
  const QString frameFile = sandbox_.filePath("frame.png");
  // Set before the start, as the probe inherits its environment then; the variable makes it save
  // its first frame.
  environment_.insert("ZELVANE_PROBE_FRAME_FILE", frameFile);
  ProgramRun& probe = start(probeFile);
  const auto frame = probe.waitForLine("first frame title=");
  ASSERT_TRUE(frame) << probe.lines().join('\n').toStdString();
  // Only the end is compared, because the line begins with a time stamp that differs from run to
  // run.
  EXPECT_TRUE(frame->endsWith("first frame title=Zelvane AI size=1280x720 visible=1 opacity=1"))
      << frame->toStdString();
  ASSERT_TRUE(probe.waitForLine("frame saved=1")) << probe.lines().join('\n').toStdString();
  // The window was revealed by its first frame, not before.
  const auto created = probe.waitForLine("window created", 0);
  const auto shown = probe.waitForLine("first frame shown", 0);
  ASSERT_TRUE(created && shown);
  // Equal stamps are allowed, since both events can fall within the same millisecond.
  EXPECT_LE(timeOf(*created), timeOf(*shown));

  QImage image(frameFile);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(1280, 720));
  QSet<QRgb> colours;
  qsizetype canvas = 0;
  // Every second pixel in both directions is enough: 640 by 360 gives 230400 samples, and more
  // than 207360 of them, nine tenths, have to be the canvas colour.
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) {
      // Alpha is forced to opaque so that equal colours compare equal whatever alpha the saved
      // image has.
      const QRgb pixel = image.pixel(x, y) | 0xff000000u;
      colours.insert(pixel);
      if (pixel == 0xfff5f4f0u) ++canvas;
    }
  }
  EXPECT_GT(colours.size(), 1) << "the first frame is a single colour";
  // Mostly the canvas colour, with the brand's name drawn on it.
  EXPECT_GT(canvas, (image.width() / 2) * (image.height() / 2) * 9 / 10);
  // Either sign of drawn text will do: the exact dark colour among the samples, or more than eight
  // different colours, as smoothed glyph edges produce.
  EXPECT_TRUE(colours.contains(0xff0e0d0bu) || colours.size() > 8);
}

TEST_F(HostProgramUnderXvfb, AHandOffFromAnotherProgramIsRefused) {
  ProgramRun& running = start(probeFile);
  ASSERT_TRUE(running.waitForLine("app ready answered")) << running.lines().join('\n').toStdString();
  const std::filesystem::path socket = probeSocketOf(running);
  ASSERT_TRUE(std::filesystem::exists(socket)) << socket;
  // This test program is not the probe: its message gets no answer.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds; the address was zeroed, so the path stays
  // terminated.
  std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // The array ends in a zero byte that is not part of the message, hence the `- 1` in the send.
  const char line[] = "Zelvane.KycReturn.Refresh.v1\n";
  (void)!::send(fd, line, sizeof(line) - 1, MSG_NOSIGNAL);
  char answer = 0;
  // Bounds the read below to five seconds, so a peer that neither answers nor closes cannot hang
  // the test.
  timeval wait{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  // Zero means the probe closed the connection and -1 that the read failed or timed out; both
  // count as no answer. Only a received byte fails the check.
  EXPECT_LE(::recv(fd, &answer, 1, 0), 0);
  ::close(fd);
  EXPECT_TRUE(
      running.waitForLine("Refused an identity-verification hand-off from a process of another user or program"))
      << running.lines().join('\n').toStdString();
  EXPECT_FALSE(running.waitForLine("app received", 300));
}

TEST_F(HostProgramUnderXvfb, TerminationTearsTheWindowDownAndExitsZero) {
  ProgramRun& running = start(probeFile);
  ASSERT_TRUE(running.waitForLine("app ready answered")) << running.lines().join('\n').toStdString();
  const std::filesystem::path socket = probeSocketOf(running);
  ASSERT_TRUE(std::filesystem::exists(socket));
  ::kill(static_cast<pid_t>(running.pid()), SIGTERM);
  // Exit code 0 shows that the signal led to an orderly end: a process killed by SIGTERM itself
  // would give std::nullopt here.
  EXPECT_EQ(running.waitForExit(), std::optional<int>(0)) << running.lines().join('\n').toStdString();
  EXPECT_TRUE(running.waitForLine("event loop ended", 0));
  // The window is no hand-off target any more.
  EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST_F(HostProgramUnderXvfb, RegistersTheSchemeInTheUsersDataFolder) {
  ProgramRun& program = start(programFile);
  // The entry is read only after this line, so the program has to have written it by the time its
  // window exists.
  ASSERT_TRUE(program.waitForLine("window created")) << program.lines().join('\n').toStdString();
  QFile entry(sandbox_.filePath("data/applications/zelvane.desktop"));
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
  // The whole text is compared, and the path in canonical form, so the entry has to name the real
  // executable and not a link to it.
  EXPECT_EQ(entry.readAll().toStdString(),
            DesktopEntryText("zelvane", "URL:Zelvane", std::filesystem::canonical(programFile.toStdString())));
}

// The admission trace goes to the program's own standard output.
TEST_F(HostProgramUnderXvfb, TheAdmissionTraceWritesItsStartLineOnStandardOutput) {
  ProgramRun& program = start(programFile);
  const auto line = program.waitForLine("ZELVANE_WIN_ADMISSION_TRACE_V1 ");
  ASSERT_TRUE(line) << program.lines().join('\n').toStdString();
  const QString prefix = QStringLiteral("ZELVANE_WIN_ADMISSION_TRACE_V1 {\"v\":1,\"r\":0,\"kind\":0,\"ms\":");
  EXPECT_TRUE(line->startsWith(prefix)) << line->toStdString();
  // The process id ties the line to the program started here.
  EXPECT_TRUE(line->contains(QStringLiteral(",\"pid\":%1,").arg(program.pid()))) << line->toStdString();
  // The first bridge of the process got controller 1.
  EXPECT_TRUE(line->contains(QStringLiteral(",\"n\":[1,"))) << line->toStdString();
  EXPECT_TRUE(line->endsWith(QStringLiteral(",\"cb\":[0,0,0,0]}"))) << line->toStdString();
}

// Without logind the program cannot tell that its session is present and
// unlocked and waits on its loading view; it says why, once, on its standard
// error at start.
TEST_F(HostProgramUnderXvfb, WithoutLogindItSaysOnceAtStartThatTheSessionAdmissionIsUnavailable) {
  QDBusConnection bus = QDBusConnection::systemBus();
  // The message is expected only where logind is absent, so on a machine where it answers the test
  // is skipped.
  if (bus.isConnected() && bus.interface() != nullptr &&
      bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1"))) {
    GTEST_SKIP() << "logind answers on this machine's system bus";
  }
  ProgramRun& program = start(programFile);
  const auto line = program.waitForLine("Zelvane: the session admission is unavailable: ");
  ASSERT_TRUE(line) << program.lines().join('\n').toStdString();
  EXPECT_TRUE(line->startsWith(QStringLiteral("Zelvane: the session admission is unavailable: ")))
      << line->toStdString();
  EXPECT_TRUE(
      line->endsWith(QStringLiteral("; the window stays on its loading view, as this build admits a session "
                                    "only once logind (systemd's session manager) reports it present and "
                                    "unlocked")))
      << line->toStdString();
  // This text never comes; the call serves to go on reading output for two seconds, so that a
  // repeated message would be counted below.
  program.waitForLine("no such line", 2000);
  EXPECT_EQ(program.lines().filter(QStringLiteral("the session admission is unavailable")).size(), 1)
      << program.lines().join('\n').toStdString();
}

// The app's side sees an activation change of the host window as
// "inactive" and then "foreground".
TEST_F(HostProgramUnderXvfb, AnActivationChangeReachesTheAppAsInactiveThenForeground) {
  // Makes the probe open and activate a second window after its admission connect, and ask for the
  // host window again a second later.
  environment_.insert("ZELVANE_PROBE_SWITCH_WINDOW", "1");
  ProgramRun& probe = start(probeFile);
  const auto connected = probe.waitForLine("app admission connected");
  ASSERT_TRUE(connected) << probe.lines().join('\n').toStdString();
  EXPECT_TRUE(connected->contains("kind=snapshot")) << connected->toStdString();
  // The probe brings a scripted session source, so there is coverage even on a machine without
  // logind.
  EXPECT_TRUE(connected->contains("coverage=1")) << connected->toStdString();
  ASSERT_TRUE(probe.waitForLine("app activated the host window")) << probe.lines().join('\n').toStdString();
  // Collects events for another half second, as the one for the host window can come after the
  // line that reports its activation.
  probe.waitForLine("no such line", 500);

  QStringList kinds;
  for (const QString& line : probe.lines()) {
    const qsizetype at = line.indexOf(QStringLiteral("app admission event kind="));
    // The searched text is 25 characters long, so the rest starts at the kind: "kind=inactive
    // sequence=3" gives "inactive".
    if (at >= 0) kinds.push_back(line.mid(at + 25).section(' ', 0, 0));
  }
  ASSERT_FALSE(kinds.isEmpty());
  EXPECT_EQ(kinds.front(), QStringLiteral("initial"));
  // After the connect: the other window's activation, then the host window's.
  const qsizetype switched = kinds.indexOf(QStringLiteral("inactive"));
  ASSERT_GE(switched, 0) << kinds.join(' ').toStdString();
  // Searched from the "inactive" onwards, so a "foreground" from before the switch does not count.
  const qsizetype back = kinds.indexOf(QStringLiteral("foreground"), switched);
  EXPECT_GT(back, switched) << kinds.join(' ').toStdString();
  // Keeps the events and the probe's own activation lines in one list, so that their positions
  // give the order in which they were written.
  const QStringList order = probe.lines().filter(QRegularExpression("app (admission event|activated)"));
  // indexOf with an expression has to match the whole line, hence the leading ".*" for the time
  // stamp.
  const qsizetype activatedOther = order.indexOf(QRegularExpression(".*app activated another window"));
  const qsizetype firstInactive = order.indexOf(QRegularExpression(".*kind=inactive.*"));
  // An "inactive" reported before the second window was activated would have another cause and
  // fails the test.
  EXPECT_GT(firstInactive, activatedOther) << order.join('\n').toStdString();
}

}  // namespace
}  // namespace zelvane
