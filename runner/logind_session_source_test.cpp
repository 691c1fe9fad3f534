/*
 * Checks what LogindSessionSource does when logind cannot be reached: it gives no session, refuses
 * both registrations and reports the reason in a single line through the callback it was built
 * with. One test also starts an AdmissionCore on such a source, to see the loss reach its
 * coverage. The last test covers the conversion of session ids to numbers, which needs no bus.
 */
#include "runner/admission/logind_session_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/admission/admission_test_support.h"

namespace zelvane {
namespace {

constexpr char kUnavailable[] = "Zelvane: the session admission is unavailable: ";
// An expected line is the prefix above, the reason with the D-Bus error in brackets, and this
// ending.
constexpr char kStaysLoading[] =
    "; the window stays on its loading view, as this build admits a session only once logind (systemd's session "
    "manager) reports it present and unlocked";

TEST(LogindSessionSource, WithoutLogindNothingIsRegisteredAndCoverageIsLost) {
  // A connection that was never opened stands for a machine without logind.
  std::vector<std::string> reported;
  LogindSessionSource source{QDBusConnection(QStringLiteral("zelvane-no-system-bus")),
                             [&reported](const std::string& line) { reported.push_back(line); }};
  EXPECT_EQ(source.SessionOfProcess(), std::nullopt);
  // Refused registrations have to be visible to the caller, since their callbacks will never run.
  EXPECT_FALSE(source.RegisterSuspendResume([](const AdmissionInput&) {}));
  EXPECT_FALSE(source.RegisterSessionChanges(1, [](const AdmissionInput&) {}));

  ScriptedAdmissionWindow window;
  AdmissionTrace trace(SilentAdmissionTraceHost());
  std::vector<std::string> kinds;
  AdmissionCore core("00000000000000000000000000000000", window, source, trace,
                     [&](ChannelMap event) { kinds.push_back(*event.at("kind").get<std::string>()); });
  core.Start();
  // The core asks the same source on its own, finds that it can register nothing, and must not
  // claim to be notified of changes.
  EXPECT_FALSE(core.coverage());
  EXPECT_FALSE(core.notificationsComplete());
  EXPECT_EQ(core.queued(), 2u);
  // The direct read above has already reported the reason, so starting the core adds no second
  // line.
  EXPECT_EQ(reported.size(), 1u);
}

// The window would wait on its loading view with no word: the first failed
// read of the session says why, in one line; later ones say nothing more.
TEST(LogindSessionSource, WithoutLogindTheFirstReadSaysInOneLineWhyTheAdmissionIsUnavailable) {
  std::vector<std::string> reported;
  LogindSessionSource source{QDBusConnection(QStringLiteral("zelvane-no-system-bus")),
                             [&reported](const std::string& line) { reported.push_back(line); }};
  EXPECT_EQ(source.SessionOfProcess(), std::nullopt);
  // The repeated read gives the same answer but must leave the report at one line.
  EXPECT_EQ(source.SessionOfProcess(), std::nullopt);
  const std::vector<std::string> expected = {
      std::string(kUnavailable) +
      "there is no system bus to ask logind (org.freedesktop.DBus.Error.Disconnected: Not connected to D-Bus server)" +
      std::string(kStaysLoading)};
  EXPECT_EQ(reported, expected);
}

// A bus without logind on it (the session bus stands for one).
TEST(LogindSessionSource, ABusWithoutLogindIsNamedAsSuch) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Without a session bus the source would report the missing bus, which is another reason than
  // the one tested here.
  if (!bus.isConnected()) GTEST_SKIP() << "no D-Bus session bus to stand for a system bus without logind";
  std::vector<std::string> reported;
  LogindSessionSource source{bus, [&reported](const std::string& line) { reported.push_back(line); }};
  EXPECT_EQ(source.SessionOfProcess(), std::nullopt);
  const std::vector<std::string> expected = {
      std::string(kUnavailable) +
      "logind (org.freedesktop.login1) does not answer on the system bus (org.freedesktop.DBus.Error.ServiceUnknown: "
      "The name org.freedesktop.login1 was not provided by any .service files)" +
      std::string(kStaysLoading)};
  EXPECT_EQ(reported, expected);
}

// A decimal id keeps its value, so "417" becomes 417. Ids with letters, such as "c1", are hashed
// and still give a 32-bit number.
TEST(LogindSessionSource, SessionIdsBecomeNumbers) {
  EXPECT_EQ(LogindSessionNumber(QStringLiteral("2")), 2u);
  EXPECT_EQ(LogindSessionNumber(QStringLiteral("417")), 417u);
  // FNV-1a 32 of "c1".
  EXPECT_EQ(LogindSessionNumber(QStringLiteral("c1")), 0x8829dfd9u);
}

}  // namespace
}  // namespace zelvane
