// The home shell over the root's inputs: the owner checks in from the
// heartbeat screen through the shell's check-in and the root's check-in
// executor over the loopback fakes (the password typed into the dialog on the
// root navigator), and the release-seal coordinator gets no session while a
// paired-vault unlock is pending, which the next update of the shell makes up
// for with one refresh.
#include <gtest/gtest.h>

#include "app/home/heartbeat/heartbeat_screen_controller.h"
#include "app/home/heartbeat/owner_alive_check_password_dialog.h"
#include "app/home/home_shell_controller.h"
#include "app/root/pairing/root_paired_vault_unlock.h"
#include "app/root/zelvane_app_root_state.h"
#include "app/settings/devices/devices_screen.h"
#include "app/settings/pairing/device_pairing_authorize_screen.h"
#include "tests/support/rigs/home_shell_root_rig.h"

namespace zelvane {
namespace {

using test::HomeShellRootRig;
using test::RootCheckInRig;

using Route = test::FakeZ7HeartbeatRoutes::Route;

// Nothing of a check-in reached the server or the Key Authority.
void expectNoCheckIn(HomeShellRootRig& world) {
  EXPECT_EQ(world.rig.routes->hits(Route::prepare), 0);
  EXPECT_EQ(world.rig.routes->hits(Route::intent), 0);
  EXPECT_EQ(world.rig.routes->hits(Route::commit), 0);
  EXPECT_TRUE(world.rig.routes->checkIns().empty());
  EXPECT_EQ(world.rig.ka.owner(world.rig.userId()).releaseGeneration, RootCheckInRig::kReleaseGeneration);
  EXPECT_EQ(world.appState.ownerReleaseGeneration(), RootCheckInRig::kReleaseGeneration);
}

// The owner key of this account is a real one (committed by an onboarding
// under the flow's password), so the check-in's password check opens it.
RootCheckInRig::Options onboardedWithBeneficiaries(int beneficiaries) {
  RootCheckInRig::Options options;
  options.onboarded = true;
  options.beneficiaries = beneficiaries;
  return options;
}

TEST(HomeShellEndToEnd, TheOwnerChecksInFromTheHeartbeatScreenThroughTheShellAndTheRoot) {
  HomeShellRootRig world(onboardedWithBeneficiaries(3));
  ASSERT_TRUE(world.rig.initial.has_value());
  HomeShellController shell(world.inputs());
  HeartbeatScreenController* screen = shell.heartbeat();
  ASSERT_NE(screen, nullptr);

  screen->recordHeartbeat();
  bool answered = false;
  ASSERT_TRUE(world.runUntil([&] {
    if (!answered) answered = world.answerPassword(QString::fromUtf8(test::kZ7FlowPassword));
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

// A wrong password leaves the dialog open with its error and checks in
// nowhere; the right one, typed into the same dialog, checks in.
TEST(HomeShellEndToEnd, AWrongCheckInPasswordIsRefusedInTheDialogAndTheRightOneChecksIn) {
  HomeShellRootRig world(onboardedWithBeneficiaries(1));
  ASSERT_TRUE(world.rig.initial.has_value());
  HomeShellController shell(world.inputs());
  HeartbeatScreenController* screen = shell.heartbeat();
  ASSERT_NE(screen, nullptr);

  screen->recordHeartbeat();
  ASSERT_TRUE(world.runUntil([&] { return world.passwordDialog() != nullptr; }));
  world.passwordDialog()->confirm(QStringLiteral("correct horse battery stapler"));
  ASSERT_TRUE(world.runUntil([&] {
    OwnerAliveCheckPasswordDialogController* dialog = world.passwordDialog();
    return dialog != nullptr && !dialog->busy();
  }));
  OwnerAliveCheckPasswordDialogController* dialog = world.passwordDialog();
  ASSERT_NE(dialog, nullptr) << "the dialog stays open";
  // The root shows the Italian texts of a fresh installation.
  EXPECT_EQ(dialog->errorText().toStdString(),
            "Non è stato possibile confermare questa password. Controllala e riprova.");
  EXPECT_EQ(screen->feedbackState(), HeartbeatScreenController::Feedback::loading);
  expectNoCheckIn(world);

  dialog->confirm(QString::fromUtf8(test::kZ7FlowPassword));
  ASSERT_TRUE(world.runUntil([&] { return screen->feedbackState() != HeartbeatScreenController::Feedback::loading; }));
  ASSERT_EQ(screen->feedbackState(), HeartbeatScreenController::Feedback::success)
      << screen->feedbackText().toStdString() << " / " << world.rig.ka.lastRefusal();
  EXPECT_EQ(world.passwordDialog(), nullptr);
  EXPECT_EQ(world.rig.ka.owner(world.rig.userId()).releaseGeneration, RootCheckInRig::kReleaseGeneration + 1);
  ASSERT_EQ(world.rig.routes->checkIns().size(), 1u);
  EXPECT_EQ(world.appState.ownerReleaseGeneration(), RootCheckInRig::kReleaseGeneration + 1);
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

// The dashboard's device card opens the devices page on the root navigator
// (the account's devices listed from the server), and its Add opens the
// authorizing pairing page above it; closing each page ends it.
TEST(HomeShellEndToEnd, TheDeviceCardOpensTheDevicesPageAndItsAddOpensPairing) {
  HomeShellRootRig world(onboardedWithBeneficiaries(0));
  HomeShellController shell(world.inputs());
  ASSERT_NE(shell.dashboard(), nullptr);
  auto names = [&] {
    std::vector<QString> all;
    for (const auto& route : world.navigator->routes()) all.push_back(route->name());
    return all;
  };

  shell.dashboard()->manageDevices();
  ASSERT_TRUE(world.runUntil([&] { return names().back() == QString::fromLatin1(kDevicesScreenRoute); }));
  EXPECT_EQ(shell.selectedIndex(), 0);  // the shell stays where it was
  auto* devices = qobject_cast<DevicesScreen*>(world.navigator->routes().back()->controller());
  ASSERT_NE(devices, nullptr);
  devices->start();  // what its view does once shown
  ASSERT_TRUE(world.runUntil([&] { return devices->loadState() != DevicesLoadState::loading; }));
  EXPECT_EQ(devices->loadState(), DevicesLoadState::ready);

  devices->addDevice();
  ASSERT_TRUE(world.runUntil([&] { return names().back() == QString::fromLatin1(kDevicePairingScreenRoute); }));
  EXPECT_NE(qobject_cast<DevicePairingAuthorizeScreen*>(world.navigator->routes().back()->controller()), nullptr);
  world.navigator->routes().back()->finish();
  ASSERT_TRUE(world.runUntil([&] { return names().back() == QString::fromLatin1(kDevicesScreenRoute); }));
  world.navigator->routes().back()->finish();
  EXPECT_TRUE(world.runUntil([&] { return names().back() == QStringLiteral("/"); }));
}

}  // namespace
}  // namespace zelvane
