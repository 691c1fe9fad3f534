// The owner on the home shell while the services cannot be reached, against
// zelvane-local-services as a child process: a newcomer signs up to the home
// shell, then every service's port first refuses connections and later takes
// them and answers nothing (a lost network, where the app waits for its own
// time limit). In both the owner's input renews the session's lease, the
// renewal fails, and the home shell stays as it was: no lock screen, no
// sign-in page. When the network is back the next renewal rotates the
// session's token and the session goes on.
//
// And a renewal whose answer is lost after the server rotated the token: the
// app learns of it when the old token is refused, asks the server for a new
// session of this device and the owner works on.
//
// And the lock screen while the services cannot be reached: a password then
// tells that the server is not reached and the owner stays on the lock
// screen; back online a wrong password is told as such.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QQuickItem>

#include <string>
#include <thread>

#include "app/auth/lifecycle/zelvane_app_lock_controller.h"
#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/launch_detached.h"
#include "app/l10n/zelvane_locale.h"
#include "app/root/app_lock_gate.h"
#include "app/root/session/root_locale.h"
#include "app/root/zelvane_app_root_state.h"
#include "tools/local_services/local_services_app_run.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kFirstPort = 28440;
constexpr std::uint16_t kLockScreenFirstPort = 28448;
constexpr std::uint16_t kLostAnswerFirstPort = 29480;
constexpr char kEmail[] = "offline-owner@example.com";
constexpr char kPassword[] = "Correct-Horse-Battery-9";

// A scroll of the wheel over the shown app: the owner's input.
void scrollWheel(test::LocalServicesAppRun& run) {
  ASSERT_NE(run.shownItem("appLockChild"), nullptr);
  run.scrollWheel();
}

std::string currentToken(test::LocalServicesAppRun& run) {
  const std::optional<ZelvaneRuntimeSession> session = run.app().sessionRuntime().currentSession();
  return session ? session->sessionToken() : std::string();
}

// The home shell as the owner left it: its page on top, no lock screen, no logout.
::testing::AssertionResult homeStillUsable(test::LocalServicesAppRun& run) {
  if (run.screenName() != "homeShell") {
    return ::testing::AssertionFailure() << "shown: " << run.routeNames();
  }
  if (run.view().appLockGate().locked() || run.shownItem("appLockScreen") != nullptr) {
    return ::testing::AssertionFailure() << "the lock screen shows";
  }
  const ZelvaneCurrentAppSessionLifecycleController& lifecycle = run.app().sessionLifecycleController();
  if (!lifecycle.hasActiveSession() || lifecycle.isLocked() || lifecycle.isLogoutInFlight()) {
    return ::testing::AssertionFailure() << "the session was closed";
  }
  if (run.shownItem("appLockChild") == nullptr) return ::testing::AssertionFailure() << "the app is hidden";
  return ::testing::AssertionSuccess();
}

// Turns the loop for `period` and checks the home shell at every turn.
::testing::AssertionResult staysUsableFor(test::LocalServicesAppRun& run, std::chrono::milliseconds period) {
  ::testing::AssertionResult usable = ::testing::AssertionSuccess();
  run.until(
      [&] {
        usable = homeStillUsable(run);
        return !usable;
      },
      period);
  return usable;
}

// The network comes back: the owner's next input renews the lease and the
// runtime holds the rotated token.
void renewsOnceTheNetworkIsBack(test::LocalServicesAppRun& run) {
  ASSERT_TRUE(run.services().command("network open")) << run.printed();
  const std::string before = currentToken(run);
  scrollWheel(run);
  EXPECT_TRUE(run.until([&] { return !currentToken(run).empty() && currentToken(run) != before; }, 20s))
      << run.printed();
  EXPECT_TRUE(run.until([&] { return !run.app().sessionLifecycleController().renewalAwaitsServer(); }, 5s));
  EXPECT_TRUE(homeStillUsable(run));
}

TEST(LocalServicesOfflineLockTest, TheHomeShellStaysUsableWhileTheServicesCannotBeReached) {
  test::LocalServicesAppRun run(kFirstPort);
  ASSERT_TRUE(run.open());
  const std::string userId = run.signUpToHome(kEmail, kPassword);
  ASSERT_FALSE(userId.empty());
  ASSERT_TRUE(homeStillUsable(run));
  const ZelvaneCurrentAppSessionLifecycleController& lifecycle = run.app().sessionLifecycleController();

  {
    SCOPED_TRACE("connections refused");
    ASSERT_TRUE(run.services().command("network refused")) << run.printed();
    scrollWheel(run);
    EXPECT_TRUE(run.until([&] { return lifecycle.renewalAwaitsServer(); }, 10s));
    EXPECT_TRUE(staysUsableFor(run, 8s));
    run.grab("offline_lock_refused_home.png");
    renewsOnceTheNetworkIsBack(run);
  }
  {
    SCOPED_TRACE("no answers");
    ASSERT_TRUE(run.services().command("network silent")) << run.printed();
    scrollWheel(run);
    // The renewal's request waits for its 60 s limit; the owner meanwhile
    // goes on and the shell stays.
    EXPECT_TRUE(staysUsableFor(run, 30s));
    scrollWheel(run);
    EXPECT_TRUE(run.until([&] { return lifecycle.renewalAwaitsServer(); }, 45s)) << run.printed();
    EXPECT_TRUE(staysUsableFor(run, 8s));
    run.grab("offline_lock_silent_home.png");
    renewsOnceTheNetworkIsBack(run);
  }
  run.grab("offline_lock_back_online_home.png");
}

// The renewal reaches the server, which rotates the session's token, and the
// connection breaks before its answer comes back: the app still holds the old
// token, which the server no longer admits although its lease is valid, the
// answer a revoked device's session gets as well. The next try is refused;
// the device's own session challenge finds the device active, so a new
// session is issued for it: no sign-in page, no "device removed", nothing of
// the device forgotten, and the owner's next input renews the new session.
TEST(LocalServicesOfflineLockTest, ARenewalWhoseAnswerWasLostKeepsTheSessionAndTheDevice) {
  test::LocalServicesAppRun run(kLostAnswerFirstPort);
  ASSERT_TRUE(run.open());
  const std::string userId = run.signUpToHome(kEmail, kPassword);
  ASSERT_FALSE(userId.empty());
  ASSERT_TRUE(homeStillUsable(run));
  const ZelvaneCurrentAppSessionLifecycleController& lifecycle = run.app().sessionLifecycleController();
  const ZelvaneDeviceBoundSessionRuntime& runtime = run.app().sessionRuntime();
  ASSERT_TRUE(runtime.currentSession());
  const ZelvaneRuntimeSession before = *runtime.currentSession();

  // The server stamps a token to the second: a second later it issues another.
  std::this_thread::sleep_for(1100ms);
  ASSERT_TRUE(run.services().command("network answers-lost")) << run.printed();
  scrollWheel(run);
  ASSERT_TRUE(run.until([&] { return lifecycle.renewalAwaitsServer(); }, 20s)) << run.printed();
  EXPECT_EQ(currentToken(run), before.sessionToken());
  ASSERT_TRUE(run.services().command("network open")) << run.printed();

  // The try 30 s later meets the refusal and ends with a new session.
  ASSERT_TRUE(run.until(
      [&] {
        const std::string token = currentToken(run);
        return !token.empty() && token != before.sessionToken() && !lifecycle.renewalAwaitsServer();
      },
      60s))
      << run.routeNames() << "\n"
      << "awaits server: " << lifecycle.renewalAwaitsServer() << ", active: " << lifecycle.hasActiveSession()
      << ", same token: " << (currentToken(run) == before.sessionToken()) << "\n"
      << run.printed();
  EXPECT_TRUE(staysUsableFor(run, 3s));
  run.grab("offline_lock_lost_answer_home.png");
  ASSERT_TRUE(runtime.currentSession());
  EXPECT_EQ(runtime.currentSession()->userId(), userId);
  EXPECT_EQ(runtime.currentSession()->deviceId(), before.deviceId());
  EXPECT_TRUE(runtime.hasDeviceIdentity());
  renewsOnceTheNetworkIsBack(run);
}

// Types `password` into the lock screen's field and submits it; answers the
// failure text shown once the attempt is over (empty when none shows).
std::string submitOnTheLockScreen(test::LocalServicesAppRun& run, const char* password) {
  AppLockGateState& gate = run.view().appLockGate();
  gate.setPassword(QString::fromUtf8(password));
  gate.attemptPassword();
  run.until([&] { return !gate.busy(); }, 90s);
  run.turn(std::chrono::milliseconds(100));
  QQuickItem* failure = run.shownItem("authVaultUnlockError");
  return failure != nullptr ? failure->property("text").toString().toStdString() : std::string();
}

TEST(LocalServicesOfflineLockTest, TheLockScreenTellsWhyAPasswordDidNotOpenTheApp) {
  test::LocalServicesAppRun run(kLockScreenFirstPort);
  ASSERT_TRUE(run.open());
  const std::string userId = run.signUpToHome(kEmail, kPassword);
  ASSERT_FALSE(userId.empty());
  AppLockGateState& gate = run.view().appLockGate();
  // The owner picks English.
  run.app().rootState().locale().setLocale(ZelvaneLocale("en"));

  launchDetached(run.app().sessionLifecycleController().lockAndPurgeForSecurityInvalidation(), "test lock");
  ASSERT_TRUE(run.until([&] { return gate.locked() && run.shownItem("appLockScreen") != nullptr; }, 20s))
      << run.routeNames();
  gate.beginPassword();
  ASSERT_TRUE(run.until([&] { return gate.showPassword() && !gate.busy(); }, 20s)) << run.routeNames();

  {
    SCOPED_TRACE("connections refused");
    ASSERT_TRUE(run.services().command("network refused")) << run.printed();
    QElapsedTimer answered;
    answered.start();
    EXPECT_EQ(submitOnTheLockScreen(run, "Wrong-Horse-Battery-1"),
              "The Zelvane server cannot be reached. Try again when you are online.");
    EXPECT_LT(answered.elapsed(), 20'000);
    run.grab("offline_lock_screen_unreachable.png");
    EXPECT_EQ(submitOnTheLockScreen(run, kPassword),
              "The Zelvane server cannot be reached. Try again when you are online.");
    EXPECT_TRUE(gate.locked());
    EXPECT_NE(run.shownItem("appLockScreen"), nullptr);
    EXPECT_TRUE(gate.showPassword());
  }
  {
    SCOPED_TRACE("back online");
    ASSERT_TRUE(run.services().command("network open")) << run.printed();
    EXPECT_EQ(submitOnTheLockScreen(run, "Wrong-Horse-Battery-1"), "The password is wrong. Try again.");
    EXPECT_TRUE(gate.locked());
    run.grab("offline_lock_screen_wrong_password.png");
    EXPECT_NE(run.shownItem("appLockScreen"), nullptr);
  }
}

}  // namespace
}  // namespace zelvane
