// The home shell over the root's inputs: the owner checks in from the
// heartbeat screen through the shell's check-in and the root's check-in
// executor over the loopback fakes (the password typed into the dialog on the
// root navigator), and the release-seal coordinator gets no session while a
// paired-vault unlock is pending, which the next update of the shell makes up
// for with one refresh.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "app/heartbeat/heartbeat_screen_controller.h"
#include "app/heartbeat/owner_alive_check_password_dialog.h"
#include "app/home/home_shell_controller.h"
#include "app/root/home_shell_root_inputs.h"
#include "app/root/pairing/root_paired_vault_unlock.h"
#include "app/root/root_navigator.h"
#include "app/root/zelvane_app_root_state.h"
#include "app/root/zelvane_app_state.h"
#include "tests/support/root_check_in_rig.h"
#include "tests/support/root_sign_out_rig.h"

namespace zelvane {
namespace {

using test::RootCheckInRig;

// The shell as the root's home route builds it: the view model in the root's
// services, a navigator with the home page, the shell on that page.
struct ShellOverRoot {
  explicit ShellOverRoot(RootCheckInRig::Options options) : rig(options) {
    rig.root().context().services.appState = &appState;
    rig.keyAuthorityHeartbeat = Json{{"status", "READY"},
                                     {"settle_until", nullptr},
                                     {"key_authority_ahead_suspected", false},
                                     {"release_coverage_gap", false}};
    appState.hydrateHeartbeat(30, std::nullopt, std::nullopt, RootCheckInRig::kReleaseGeneration);
    navigator = std::make_unique<RootNavigator>(routes, rig.base.frames);
    navigator->push(RouteSettings{QStringLiteral("/"), {}});
    page = navigator->routes().back();
    rig.root().setNavigator(navigator.get());
    rig.root().setMessenger(&rig.base.messenger);
  }

  HomeShellInputs inputs() {
    ZelvaneDialogContext dialogs{navigator.get(), page, ZelvaneLocale(QStringLiteral("en"))};
    return homeShellInputsOf(rig.root(), dialogs, nullptr);
  }

  // Types `password` into the check-in's password dialog once it is shown.
  bool answerPassword(const QString& password) {
    for (const auto& route : navigator->routes()) {
      if (route->name() != QLatin1String(kOwnerAliveCheckPasswordDialogRoute) || route->isCompleted()) continue;
      auto* dialog = qobject_cast<OwnerAliveCheckPasswordDialogController*>(route->controller());
      if (dialog == nullptr) return false;
      dialog->confirm(password);
      return true;
    }
    return false;
  }

  // Turns the event loop (virtual time standing) until `done` or the limit.
  template <typename Done>
  bool runUntil(Done done, int limitMs = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limitMs) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      rig.scheduler().advanceBy(Duration::zero());
    }
    return done();
  }

  RootCheckInRig rig;
  ZelvaneAppState appState{rig.scheduler().clock()};
  test::PathRouteFactory routes;
  std::unique_ptr<RootNavigator> navigator;
  std::shared_ptr<NavigatorRoute> page;
};

TEST(HomeShellEndToEnd, TheOwnerChecksInFromTheHeartbeatScreenThroughTheShellAndTheRoot) {
  RootCheckInRig::Options options;
  options.beneficiaries = 3;
  ShellOverRoot world(options);
  ASSERT_TRUE(world.rig.initial.has_value());
  HomeShellController shell(world.inputs());
  HeartbeatScreenController* screen = shell.heartbeat();
  ASSERT_NE(screen, nullptr);

  screen->recordHeartbeat();
  bool answered = false;
  ASSERT_TRUE(world.runUntil([&] {
    if (!answered) answered = world.answerPassword(QStringLiteral("correct horse"));
    return screen->feedbackState() != HeartbeatScreenController::Feedback::loading;
  }));
  EXPECT_TRUE(answered);
  ASSERT_EQ(screen->feedbackState(), HeartbeatScreenController::Feedback::success)
      << screen->feedbackText().toStdString() << " / " << world.rig.ka.lastRefusal();
  // The Key Authority and the server moved on one release generation, and the
  // view model holds the committed readback.
  EXPECT_EQ(world.rig.ka.owner(world.rig.userId()).releaseGeneration, RootCheckInRig::kReleaseGeneration + 1);
  ASSERT_EQ(world.rig.routes->checkIns().size(), 1u);
  EXPECT_EQ(world.rig.routes->checkIns().begin()->second.state, "COMMITTED");
  EXPECT_EQ(world.appState.ownerReleaseGeneration(), RootCheckInRig::kReleaseGeneration + 1);
  EXPECT_EQ(world.rig.committedMarks(), 3);
}

TEST(HomeShellEndToEnd, APendingPairedVaultUnlockWithholdsTheSealSessionUntilTheNextUpdate) {
  RootCheckInRig::Options options;
  options.beneficiaries = 1;
  ShellOverRoot world(options);
  ASSERT_TRUE(world.rig.initial.has_value());
  if (world.rig.root().context().services.preferences == nullptr) {
    world.rig.root().context().services.preferences = &world.rig.preferences;
  }
  world.rig.root().pairedVaultUnlock().markPendingPairedVaultUnlock(world.rig.userId());
  ASSERT_TRUE(world.rig.root().pairedVaultUnlock().hasPendingPairedVaultUnlock(world.rig.userId()));

  int sealReads = 0;
  world.rig.api->server.route("GET", "/v1/users/([^/]+)/key-authority/release-seal", FakeAppServer::Access::session,
                              [&sealReads](const FakeAppServerRequest&) {
                                ++sealReads;
                                return FakeAppServer::error(404, "not_found");
                              });
  HomeShellController shell(world.inputs());
  // The coordinator's startup refresh finds no session: the read is owed.
  world.rig.scheduler().advanceBy(std::chrono::seconds(1));
  world.runUntil([&] { return shell.shared()->releaseSealRefreshDeferred; }, 5000);
  EXPECT_TRUE(shell.shared()->releaseSealRefreshDeferred);
  EXPECT_EQ(sealReads, 0);

  // The unlock ends; the next update of the shell makes up for the read.
  world.rig.root().pairedVaultUnlock().clearPendingPairedVaultUnlock(world.rig.userId());
  ASSERT_FALSE(world.rig.root().pairedVaultUnlock().hasPendingPairedVaultUnlock(world.rig.userId()));
  shell.setInputs(world.inputs());
  EXPECT_FALSE(shell.shared()->releaseSealRefreshDeferred);
  world.rig.scheduler().advanceBy(Duration::zero());
  EXPECT_TRUE(world.runUntil([&] { return sealReads == 1; }, 10000));
}

}  // namespace
}  // namespace zelvane
