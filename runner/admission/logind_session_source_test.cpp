#include "runner/admission/logind_session_source.h"

#include <gtest/gtest.h>

#include "runner/admission/admission_test_support.h"

namespace zelvane {
namespace {

TEST(LogindSessionSource, WithoutLogindNothingIsRegisteredAndCoverageIsLost) {
  // A connection that was never opened stands for a machine without logind.
  LogindSessionSource source{QDBusConnection(QStringLiteral("zelvane-no-system-bus"))};
  EXPECT_EQ(source.SessionOfProcess(), std::nullopt);
  EXPECT_FALSE(source.RegisterSuspendResume([](const AdmissionInput&) {}));
  EXPECT_FALSE(source.RegisterSessionChanges(1, [](const AdmissionInput&) {}));

  ScriptedAdmissionWindow window;
  AdmissionTrace trace(SilentAdmissionTraceHost());
  std::vector<std::string> kinds;
  AdmissionCore core("00000000000000000000000000000000", window, source, trace,
                     [&](ChannelMap event) { kinds.push_back(*event.at("kind").get<std::string>()); });
  core.Start();
  EXPECT_FALSE(core.coverage());
  EXPECT_FALSE(core.notificationsComplete());
  EXPECT_EQ(core.queued(), 2u);
}

TEST(LogindSessionSource, SessionIdsBecomeNumbers) {
  EXPECT_EQ(LogindSessionNumber(QStringLiteral("2")), 2u);
  EXPECT_EQ(LogindSessionNumber(QStringLiteral("417")), 417u);
  // FNV-1a 32 of "c1".
  EXPECT_EQ(LogindSessionNumber(QStringLiteral("c1")), 0x8829dfd9u);
}

}  // namespace
}  // namespace zelvane
