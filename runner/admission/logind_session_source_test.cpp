/*
 * Tests the source first where logind cannot be reached, checking the refusals and the reported
 * line, and then against a scripted logind on the session bus. There each case gets a new
 * ScriptedLogind and a new source, say turns the text of a step into signals, and a
 * PrepareForSleep sent afterwards shows when the deliveries of that step are complete. Tests that
 * need a session bus skip themselves when there is none. The moc output is included at the end
 * because Q_OBJECT classes are defined in this .cpp.
 */
#include "runner/admission/logind_session_source.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QTest>
#include <QThread>

#include <atomic>
#include <string>
#include <vector>

#include "runner/admission/admission_test_support.h"

namespace zelvane {
namespace {

constexpr char kLogind[] = "org.freedesktop.login1";
// These two texts enclose the reason in the reported line. They repeat the wording of
// reportUnavailable, so a change there has to be made here as well.
constexpr char kUnavailable[] = "Zelvane: the session admission is unavailable: ";
constexpr char kStaysLoading[] =
    "; the window stays on its loading view, as this build admits a session only once logind (systemd's session "
    "manager) reports it present and unlocked";

TEST(LogindSessionSource, WithoutLogindNothingIsRegisteredAndCoverageIsLost) {
  // A connection that was never opened stands for a machine without logind.
  std::vector<std::string> reported;
  LogindSessionSource source{QDBusConnection(QStringLiteral("zelvane-no-system-bus")), QString::fromLatin1(kLogind),
                             [&reported](const std::string& line) { reported.push_back(line); }};
  // The connection is not open, so this call and the two registrations return at their first check
  // without sending a message.
  EXPECT_EQ(source.SessionOfProcess(), std::nullopt);
  EXPECT_FALSE(source.RegisterSuspendResume([](const AdmissionInput&) {}));
  EXPECT_FALSE(source.RegisterSessionChanges(1, [](const AdmissionInput&) {}));

  // The scripted window answers yes to each question by default, so it gives no reason of its own
  // for the loss of coverage checked below.
  ScriptedAdmissionWindow window;
  AdmissionTrace trace(SilentAdmissionTraceHost());
  std::vector<std::string> kinds;
  AdmissionCore core("00000000000000000000000000000000", window, source, trace,
                     [&](ChannelMap event) { kinds.push_back(*event.at("kind").get<std::string>()); });
  core.Start();
  EXPECT_FALSE(core.coverage());
  EXPECT_FALSE(core.notificationsComplete());
  EXPECT_EQ(core.queued(), 2u);
  // The direct read above used up the single report, so a further read during Start cannot add a
  // second line.
  EXPECT_EQ(reported.size(), 1u);
}

// The window would wait on its loading view with no word: the first failed
// read of the session says why, in one line; later ones say nothing more.
TEST(LogindSessionSource, WithoutLogindTheFirstReadSaysInOneLineWhyTheAdmissionIsUnavailable) {
  std::vector<std::string> reported;
  LogindSessionSource source{QDBusConnection(QStringLiteral("zelvane-no-system-bus")), QString::fromLatin1(kLogind),
                             [&reported](const std::string& line) { reported.push_back(line); }};
  EXPECT_EQ(source.SessionOfProcess(), std::nullopt);
  EXPECT_EQ(source.SessionOfProcess(), std::nullopt);
  // One entry for two reads. The text in parentheses is the error name and message that Qt gives
  // for an unopened connection, in the form errorInParentheses builds.
  const std::vector<std::string> expected = {
      std::string(kUnavailable) +
      "there is no system bus to ask logind (org.freedesktop.DBus.Error.Disconnected: Not connected to D-Bus server)" +
      std::string(kStaysLoading)};
  EXPECT_EQ(reported, expected);
}

// A bus without logind on it (the session bus stands for one).
TEST(LogindSessionSource, ABusWithoutLogindIsNamedAsSuch) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) GTEST_SKIP() << "no D-Bus session bus to stand for a system bus without logind";
  std::vector<std::string> reported;
  LogindSessionSource source{bus, QString::fromLatin1(kLogind),
                             [&reported](const std::string& line) { reported.push_back(line); }};
  EXPECT_EQ(source.SessionOfProcess(), std::nullopt);
  // Here the connection is open, so the failure comes from the check of the manager interface. The
  // error text in parentheses is the bus daemon's own wording and not the source's.
  const std::vector<std::string> expected = {
      std::string(kUnavailable) +
      "logind (org.freedesktop.login1) does not answer on the system bus (org.freedesktop.DBus.Error.ServiceUnknown: "
      "The name org.freedesktop.login1 was not provided by any .service files)" +
      std::string(kStaysLoading)};
  EXPECT_EQ(reported, expected);
}

TEST(LogindSessionSource, SessionIdsBecomeNumbers) {
  EXPECT_EQ(LogindSessionNumber(QStringLiteral("2")), 2u);
  EXPECT_EQ(LogindSessionNumber(QStringLiteral("417")), 417u);
  // FNV-1a 32 of "c1".
  EXPECT_EQ(LogindSessionNumber(QStringLiteral("c1")), 0x8829dfd9u);
}

// logind on the session bus, scripted: the manager answers the process's
// session, the session object answers its Id and (unless it plays a logind
// from before the hint) its LockedHint, and the test sends the signals logind
// sends. The fake lives on a thread of its own, because the source's reads
// block the thread they are made on.
constexpr char kManagerPath[] = "/org/freedesktop/login1";
// systemd escapes a leading digit in an object path as an underscore and its hex code, so _32 is
// the id 2 that the fake session answers.
constexpr char kSessionPath[] = "/org/freedesktop/login1/session/_32";
// No object is registered at this path; it only serves as the origin of a signal that the source
// has not subscribed to.
constexpr char kOtherSessionPath[] = "/org/freedesktop/login1/session/_33";
constexpr char kManagerInterface[] = "org.freedesktop.login1.Manager";
constexpr char kSessionInterface[] = "org.freedesktop.login1.Session";
constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";

// The slot is exported under its own name as the D-Bus method, and the class info sets the
// interface name, which Qt would otherwise derive from the class name. The answer is the same for
// any pid, so the test process counts as part of the scripted session.
class FakeLogindManager final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public slots:
  QDBusObjectPath GetSessionByPID(uint) { return QDBusObjectPath(QString::fromLatin1(kSessionPath)); }
};

class FakeLogindSession final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
  Q_PROPERTY(QString Id READ id)
  Q_PROPERTY(bool LockedHint READ lockedHint)

 public:
  // Atomic because the test's thread writes it while the fake's thread reads it to answer a Get.
  // The test sets it directly; that alone sends no signal.
  std::atomic<bool> hint{false};
  QString id() const { return QStringLiteral("2"); }
  bool lockedHint() const { return hint; }
};

// A logind older than the hint: the session has no LockedHint.
class FakeLogindSessionWithoutHint final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
  Q_PROPERTY(QString Id READ id)

 public:
  QString id() const { return QStringLiteral("2"); }
};

// Plays logind under a service name of its own, through a bus connection separate from the one the
// source uses. The test has to check registered before it relies on the fake, since the
// constructor does not report a failure in any other way.
class ScriptedLogind {
 public:
  ScriptedLogind(bool hasHint, bool hintAtStart) {
    // Each fake has names of its own: a released name reaches the bus late.
    static int instance = 0;
    ++instance;
    connectionName_ = QStringLiteral("zelvane-fake-logind-%1").arg(instance);
    service = QStringLiteral("org.zelvane.test.Logind%1.N%2").arg(QCoreApplication::applicationPid()).arg(instance);
    session_.hint = hintAtStart;
    // QtDBus calls an exported object in the thread the object lives in. Left on the test's
    // thread, the fakes could not answer while SessionOfProcess blocks that thread waiting for
    // them.
    manager_.moveToThread(&thread_);
    session_.moveToThread(&thread_);
    oldSession_.moveToThread(&thread_);
    thread_.start();
    bus_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_);
    // The chain stops at the first refusal. Without the hint, the other object takes the same
    // path, so a Get for LockedHint is answered with an error and readLockedHint returns nothing.
    registered = bus_.isConnected() && bus_.registerService(service) &&
                 bus_.registerObject(QString::fromLatin1(kManagerPath), &manager_, QDBusConnection::ExportAllSlots) &&
                 bus_.registerObject(QString::fromLatin1(kSessionPath),
                                     hasHint ? static_cast<QObject*>(&session_) : &oldSession_,
                                     QDBusConnection::ExportAllProperties);
  }
  ~ScriptedLogind() {
    bus_.unregisterObject(QString::fromLatin1(kSessionPath));
    bus_.unregisterObject(QString::fromLatin1(kManagerPath));
    bus_.unregisterService(service);
    QDBusConnection::disconnectFromBus(connectionName_);
    // Stopped after the objects are off the bus. The wait is needed because destroying a QThread
    // that still runs ends the program, and because the fakes are destroyed from the test's
    // thread.
    thread_.quit();
    thread_.wait();
  }

  void send(const char* path, const char* interfaceName, const char* name, const QVariantList& arguments = {}) {
    QDBusMessage message = QDBusMessage::createSignal(QString::fromLatin1(path), QString::fromLatin1(interfaceName),
                                                      QString::fromLatin1(name));
    // The types of the arguments form the signature of the signal, and a slot connected for
    // another signature would not be called.
    message.setArguments(arguments);
    bus_.send(message);
  }
  void propertiesChanged(const char* interfaceName, const QVariantMap& changed, const QStringList& invalidated = {}) {
    // These go out as a string, a map of variants and a string list, which is what the source's
    // onPropertiesChanged slot accepts.
    send(kSessionPath, kPropertiesInterface, "PropertiesChanged",
         {QString::fromLatin1(interfaceName), changed, invalidated});
  }

  QString service;
  bool registered = false;
  FakeLogindSession session_;

 private:
  QThread thread_;
  QString connectionName_;
  // Only a placeholder, as QDBusConnection has no default constructor; the constructor assigns the
  // real connection once its name is built.
  QDBusConnection bus_{QString()};
  FakeLogindManager manager_;
  FakeLogindSessionWithoutHint oldSession_;
};

const char* nameOf(AdmissionInputKind kind) {
  switch (kind) {
    case AdmissionInputKind::sessionLock:
      return "lock";
    case AdmissionInputKind::sessionUnlock:
      return "unlock";
    case AdmissionInputKind::sessionDisconnect:
      return "disconnect";
    case AdmissionInputKind::sessionConnect:
      return "connect";
    case AdmissionInputKind::sessionLogoff:
      return "logoff";
    default:
      // No case expects this name, so a power input that wrongly reached the session callback
      // would fail the comparison.
      return "other";
  }
}

// One thing logind says, and what the source delivers for it.
struct Step {
  std::string says;
  std::vector<std::string> delivered;
};

// The text is matched literally against the steps of the case table. An unknown text is a failure,
// since otherwise a misspelt step that expects no delivery would pass without testing anything.
void say(ScriptedLogind& logind, const std::string& says) {
  const QVariantMap hintOn{{QStringLiteral("LockedHint"), true}};
  const QVariantMap hintOff{{QStringLiteral("LockedHint"), false}};
  if (says == "Lock") {
    logind.send(kSessionPath, kSessionInterface, "Lock");
  } else if (says == "Unlock") {
    logind.send(kSessionPath, kSessionInterface, "Unlock");
  } else if (says == "Lock of another session") {
    logind.send(kOtherSessionPath, kSessionInterface, "Lock");
  } else if (says == "hint true" || says == "hint false") {
    logind.session_.hint = says == "hint true";
    logind.propertiesChanged(kSessionInterface, logind.session_.hint ? hintOn : hintOff);
  } else if (says == "hint true, invalidated" || says == "hint false, invalidated") {
    // The fake's value changes before the signal goes out, and the signal carries only the
    // property's name. The source can learn the new value only through its own Get, which then
    // finds it in place.
    logind.session_.hint = says == "hint true, invalidated";
    logind.propertiesChanged(kSessionInterface, {}, {QStringLiteral("LockedHint")});
  } else if (says == "hint true of another interface") {
    // The same property name and value under a different interface, so only the interface check in
    // onPropertiesChanged keeps it from counting as a lock.
    logind.propertiesChanged("org.freedesktop.login1.User", hintOn);
  } else if (says == "hint as text") {
    // A string where a bool belongs. Converted with toBool it would count as true, so this step
    // depends on the type check ahead of setLockedHint.
    logind.propertiesChanged(kSessionInterface, {{QStringLiteral("LockedHint"), QStringLiteral("yes")}});
  } else if (says == "inactive, hint true") {
    logind.session_.hint = true;
    logind.propertiesChanged(kSessionInterface,
                             {{QStringLiteral("Active"), false}, {QStringLiteral("LockedHint"), true}});
  } else if (says == "active, hint false") {
    logind.session_.hint = false;
    logind.propertiesChanged(kSessionInterface,
                             {{QStringLiteral("Active"), true}, {QStringLiteral("LockedHint"), false}});
  } else {
    ADD_FAILURE() << "unknown step " << says;
  }
}

TEST(LogindSessionSource, LockedWhileTheLockSignalOrTheLockedHintSaysSo) {
  if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no D-Bus session bus";
  struct Case {
    const char* name;
    bool hasHint;
    bool hintAtStart;
    std::vector<std::string> deliveredAtStart;
    std::vector<Step> steps;
  };
  // An empty list is a check too: the step must deliver nothing. In the case of a Lock while the
  // hint says locked, hint true delivers lock; Lock sets the second flag but the combined state
  // stays locked; Unlock clears that flag while the hint still holds; hint false then clears the
  // last one and delivers unlock.
  const std::vector<Case> cases{
      {"the Lock and Unlock signals", true, false, {}, {{"Lock", {"lock"}}, {"Unlock", {"unlock"}}}},
      {"the hint alone: a desktop's own locker",
       true,
       false,
       {},
       {{"hint true", {"lock"}}, {"hint false", {"unlock"}}}},
      {"locked by the hint at registration", true, true, {"lock"}, {{"Unlock", {}}, {"hint false", {"unlock"}}}},
      {"an Unlock signal while the hint says locked",
       true,
       false,
       {},
       {{"hint true", {"lock"}}, {"Unlock", {}}, {"hint false", {"unlock"}}}},
      {"a hint that stays false does not end a Lock",
       true,
       false,
       {},
       {{"Lock", {"lock"}}, {"hint false", {}}, {"Unlock", {"unlock"}}}},
      {"the locker that answered Lock unlocks through the hint",
       true,
       false,
       {},
       {{"Lock", {"lock"}}, {"hint true", {}}, {"hint false", {"unlock"}}}},
      {"a Lock while the hint says locked, then Unlock",
       true,
       false,
       {},
       {{"hint true", {"lock"}}, {"Lock", {}}, {"Unlock", {}}, {"hint false", {"unlock"}}}},
      {"a second Lock and a second hint change nothing",
       true,
       false,
       {},
       {{"Lock", {"lock"}}, {"Lock", {}}, {"hint true", {}}, {"hint true", {}}, {"hint false", {"unlock"}}}},
      {"an Unlock or a false hint while unlocked", true, false, {}, {{"Unlock", {}}, {"hint false", {}}}},
      {"an invalidated hint is read again",
       true,
       false,
       {},
       {{"hint true, invalidated", {"lock"}}, {"hint false, invalidated", {"unlock"}}}},
      {"activity and the hint in one change",
       true,
       false,
       {},
       {{"inactive, hint true", {"disconnect", "lock"}}, {"active, hint false", {"connect", "unlock"}}}},
      {"a hint of another interface or type, a Lock of another session",
       true,
       false,
       {},
       {{"hint true of another interface", {}}, {"hint as text", {}}, {"Lock of another session", {}}}},
      {"a logind without the hint", false, false, {}, {{"Lock", {"lock"}}, {"Unlock", {"unlock"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLogind logind(c.hasHint, c.hintAtStart);
    ASSERT_TRUE(logind.registered);
    // Declared after the fake, so it is destroyed first and ends its subscriptions while the fake
    // still exists. A new source for each case also means that no lock flags carry over.
    LogindSessionSource source(QDBusConnection::sessionBus(), logind.service);
    // Has to come before RegisterSessionChanges, which refuses until a session path is stored and
    // then accepts only this same number.
    ASSERT_EQ(source.SessionOfProcess(), std::optional<std::uint32_t>(2));
    std::vector<std::string> delivered;
    int resumes = 0;
    ASSERT_TRUE(source.RegisterSuspendResume([&](const AdmissionInput& input) {
      if (input.kind == AdmissionInputKind::powerResume) ++resumes;
    }));
    ASSERT_TRUE(source.RegisterSessionChanges(2, [&](const AdmissionInput& input) {
      EXPECT_EQ(input.session, 2u);
      delivered.emplace_back(nameOf(input.kind));
    }));
    // The event loop has not run yet. A lock expected here comes from the hint that
    // RegisterSessionChanges reads with a blocking call and delivers before it returns.
    EXPECT_EQ(delivered, c.deliveredAtStart);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.says);
      delivered.clear();
      say(logind, step.says);
      // A resume sent after the step arrives after what the step caused.
      const int before = resumes;
      logind.send(kManagerPath, kManagerInterface, "PrepareForSleep", {false});
      // D-Bus keeps the order of messages from one sender to one receiver, so this resume also
      // proves that a step delivered nothing, without a fixed delay. The wait runs the event loop
      // in which the source's slots are called; the 5000 ms are reached only on failure.
      ASSERT_TRUE(QTest::qWaitFor([&] { return resumes > before; }, 5000));
      EXPECT_EQ(delivered, step.delivered);
    }
    // Both callbacks hold references to locals of this loop pass, so they are dropped here before
    // those locals go out of scope.
    EXPECT_TRUE(source.UnregisterSessionChanges());
    EXPECT_TRUE(source.UnregisterSuspendResume());
  }
}

}  // namespace
}  // namespace zelvane

#include "logind_session_source_test.moc"
