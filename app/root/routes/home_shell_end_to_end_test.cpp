// The home shell over the root's inputs: the owner checks in from the
// heartbeat screen through the shell's check-in and the root's check-in
// executor over the loopback fakes (the password typed into the dialog on the
// root navigator), and the release-seal coordinator gets no session while a
// paired-vault unlock is pending, which the next update of the shell makes up
// for with one refresh.
#include <gtest/gtest.h>

#include "app/home/heartbeat/heartbeat_screen_controller.h"
#include "app/home/home_shell_controller.h"
#include "app/root/pairing/root_paired_vault_unlock.h"
#include "app/root/zelvane_app_root_state.h"
#include "tests/support/rigs/home_shell_root_rig.h"

namespace zelvane {
namespace {

using test::HomeShellRootRig;
using test::RootCheckInRig;

TEST(HomeShellEndToEnd, TheOwnerChecksInFromTheHeartbeatScreenThroughTheShellAndTheRoot) {
  RootCheckInRig::Options options;
  options.beneficiaries = 3;
  HomeShellRootRig world(options);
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
  HomeShellRootRig world(options);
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
