// The new device's pairing screen over B's real root in the two-installation
// rig: B's screen prepares the candidate and copies it; A's root authorizes
// it; the authorization is pasted back on B with line breaks, the code field
// appears, and "Complete pairing" registers B, records it in B's view model
// and restores B's vault with the password. The server's code refusal shows
// its text before any classification.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/sharing/clipboard_fake.h"
#include "app/root/pairing/root_device_key_authority_completion.h"
#include "app/root/pairing/root_device_pairing_authorization.h"
#include "app/root/pairing/root_new_device_pairing.h"
#include "app/root/pairing/root_paired_vault_unlock.h"
#include "app/root/pairing/root_pairing_admission.h"
#include "app/root/session/root_locale.h"
#include "app/root/zelvane_app_root_state.h"
#include "app/root/zelvane_app_state.h"
#include "app/settings/pairing/device_pairing_consume_screen.h"
#include "tests/support/app_server/fake_pair_device_routes.h"
#include "tests/support/rigs/two_installation_rig.h"

namespace zelvane {
namespace {

using test::TwoInstallationDevice;
using test::TwoInstallationRig;

QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// The screen's inputs over one installation's root, as the route builder
// hands them down.
DevicePairingConsumeInputs inputsOver(TwoInstallationDevice& device, std::shared_ptr<FakeClipboard> clipboard,
                                      std::vector<std::string>* cleanUps) {
  ZelvaneAppRootState* root = &device.root();
  DevicePairingConsumeInputs inputs;
  inputs.locale = ZelvaneLocale(QStringLiteral("en"));
  inputs.authenticationGeneration = root->authenticationGeneration();
  inputs.currentAuthenticationGeneration = [root] { return root->authenticationGeneration(); };
  inputs.clearInvalidatedAuthenticationAttempt = [cleanUps](std::optional<std::string> userId) -> QCoro::Task<void> {
    cleanUps->push_back(userId.value_or("<none>"));
    co_return;
  };
  inputs.onPaired = [root](ZelvaneRuntimeSession session, std::int64_t generation) -> QCoro::Task<void> {
    QCoro::Task<PairedVaultRestoreResult> restore =
        root->newDevicePairing().handleDevicePairingCompleted(std::move(session), generation);
    co_await std::move(restore);
  };
  inputs.prepareCandidate = [root](std::int64_t generation) {
    return root->newDevicePairing().prepareDevicePairingCandidateRequest(generation);
  };
  // The route builder's discard: the held candidate, when the payload is its.
  const std::int64_t built = inputs.authenticationGeneration;
  inputs.discardRequest = [root, built](std::optional<std::string> payload) {
    if (!root->context().isCurrentGeneration(built)) return;
    RootPairingAdmission& admission = root->pairingAdmission();
    const auto& held = admission.windowsCandidate();
    if (payload && (!held || held->request.encodedPayload() != *payload)) return;
    admission.discardWindowsCandidate();
  };
  inputs.prepareCompletion = [root](std::int64_t generation) {
    return root->deviceKeyAuthorityCompletion().prepareDeviceKeyAuthorityCompletionRequest(generation);
  };
  inputs.completePairing = [root](DevicePairingCandidateRequest candidate, DevicePairingAuthorizationPackage package,
                                  std::optional<std::string> code, ZelvaneZ2EmailOtpResolverPtr resolver,
                                  std::int64_t generation) {
    return root->newDevicePairing().completeDevicePairingAuthorization(
        std::move(candidate), std::move(package), generation, std::move(code), std::move(resolver));
  };
  inputs.completeAccess = [root](DeviceKeyAuthorityCompletionRequest request, DeviceEnrollmentTicket ticket,
                                 std::int64_t generation) {
    return root->deviceKeyAuthorityCompletion().completeDeviceKeyAuthorityAccess(std::move(request), std::move(ticket),
                                                                                 generation);
  };
  ZelvaneAppState* model = device.appState.get();
  inputs.addAuthorizedDevice = [model](const AuthorizedDevice& paired) { model->addAuthorizedDevice(paired); };
  inputs.observationRoot = root->pairingAdmission().pairingObservationRoot();
  inputs.observationOwnerChanged = [root](ZelvanePairingObservationOwner& owner, bool open) {
    root->pairingAdmission().handlePairingObservationOwnerChanged(owner, open);
  };
  inputs.clipboard = std::move(clipboard);
  inputs.clock = device.context().services.clock;
  return inputs;
}

// B's unlock dialog: answers the password.
void answerPassword(TwoInstallationDevice& device) {
  device.root().pairedVaultUnlock().setDialogHostAvailable([] { return true; });
  device.root().pairedVaultUnlock().setRequestPassword(
      [](std::optional<std::string>) -> QCoro::Task<std::optional<std::string>> {
        co_return std::optional<std::string>(test::kTwoInstallationPassword);
      });
}

// A CURRENT account with A signed in and B signed in to the hosted-auth
// service only; B's screen open, its request prepared.
struct ScreenWorld {
  ScreenWorld() {
    rig.serveOwnerKey();
    sessionA = rig.signInA(ZelvaneZ7AccountState::current, 1);
    rig.b->readback = rig.readbackOf(ZelvaneZ7AccountState::current, 1);
    rig.signInB();
    rig.b->root().locale().setLocale(ZelvaneLocale(QStringLiteral("en")));
    screen = std::make_unique<DevicePairingConsumeScreen>(inputsOver(*rig.b, clipboard, &cleanUps));
    EXPECT_TRUE(rig.runUntil([this] { return !screen->preparing(); }));
  }
  // A authorizes the request the owner copied on B, through the authorizer
  // A's signed-in shell is handed, with A's fresh step-up token.
  DevicePairingAuthorizationPackage authorizeOnA() {
    const DevicePairingCandidateRequest copied = DevicePairingCandidateRequest::decode(clipboard->text());
    auto authorize = rig.a->root().devicePairingAuthorization().pairingAuthorizerForGeneration(rig.a->generation());
    return rig.run(authorize(copied, *sessionA, TwoInstallationRig::hostedAccessToken(*rig.a)));
  }
  void press() {
    screen->complete();
    EXPECT_TRUE(rig.runUntil([this] { return !screen->completing(); }));
  }

  TwoInstallationRig rig;
  std::optional<ZelvaneRuntimeSession> sessionA;
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  std::vector<std::string> cleanUps;
  std::unique_ptr<DevicePairingConsumeScreen> screen;
};

QString brokenIntoLines(const std::string& payload) {
  QString broken;
  for (std::size_t at = 0; at < payload.size(); at += 64) {
    broken += QString::fromStdString(payload.substr(at, 64)) + QStringLiteral("\n");
  }
  return broken;
}

TEST(DevicePairingConsumeScreenEndToEnd, BPairsThroughItsScreenWithTheAuthorizationAPastedBack) {
  ScreenWorld world;
  TwoInstallationRig& rig = world.rig;
  DevicePairingConsumeScreen& screen = *world.screen;
  const DevicePairingConsumeCopy& copy = screen.copy();
  // B holds no device-bound key: no completion request, a candidate of B's own installation.
  ASSERT_TRUE(screen.candidate().has_value());
  EXPECT_FALSE(screen.completionRequest().has_value());
  EXPECT_EQ(screen.errorText(), QString());
  EXPECT_EQ(screen.requestPayload().toStdString(), screen.candidate()->encodedPayload());
  EXPECT_TRUE(screen.showsRequest());
  screen.copyRequest();
  ASSERT_EQ(world.clipboard->copies().size(), 1u);

  const DevicePairingAuthorizationPackage package = world.authorizeOnA();
  // The authorizing screen's check: A's own device signed it.
  EXPECT_EQ(package.authorizingDeviceId(), world.sessionA->deviceId());
  ASSERT_TRUE(package.otpRequired());

  screen.setAuthorizationText(brokenIntoLines(package.encodedPayload()));
  EXPECT_TRUE(screen.codeRequired());
  EXPECT_FALSE(screen.codeHelp().isEmpty());
  // The server's refusal of a wrong code is the code's text, and empties the field.
  screen.setCodeText(QStringLiteral("000000"));
  world.press();
  EXPECT_EQ(rig.pairing.refusals(), std::vector<std::string>{"403 email_confirmation_rejected"});
  EXPECT_EQ(screen.errorText(), text(copy.codeRejected));
  EXPECT_EQ(screen.codeText(), QString());
  EXPECT_EQ(rig.pairing.registrations(), 0);

  answerPassword(*rig.b);
  screen.setCodeText(QString::fromStdString(rig.pairing.emailCode));
  world.press();
  EXPECT_EQ(screen.errorText(), QString());
  EXPECT_EQ(screen.statusText(), text(copy.pairedStatus));
  EXPECT_EQ(rig.pairing.registrations(), 1);
  // B's view model lists B as its current, paired device.
  const std::vector<AuthorizedDevice> devices = rig.b->appState->authorizedDevices();
  const auto recorded = std::find_if(devices.begin(), devices.end(),
                                     [&](const AuthorizedDevice& d) { return d.id == package.deviceId(); });
  ASSERT_NE(recorded, devices.end());
  // (The hydration after the restore already replaced the screen's record
  // with the server's list, in which B is the current session's device.)
  EXPECT_TRUE(recorded->isCurrent);
  // The on-paired step restored B's vault on B's own session.
  ASSERT_TRUE(rig.b->runtime->currentSession().has_value());
  EXPECT_EQ(rig.b->runtime->currentSession()->deviceId(), package.deviceId());
  EXPECT_EQ(rig.restorePasswords, std::vector<std::string>{test::kTwoInstallationPassword});
  EXPECT_EQ(world.cleanUps, std::vector<std::string>{});

  // A second press does nothing.
  world.press();
  EXPECT_EQ(rig.pairing.registrations(), 1);
  EXPECT_EQ(screen.statusText(), text(copy.pairedStatus));
}

TEST(DevicePairingConsumeScreenEndToEnd, AnAuthorizationForAnEarlierRequestIsRefusedOnB) {
  ScreenWorld world;
  TwoInstallationRig& rig = world.rig;
  DevicePairingConsumeScreen& screen = *world.screen;
  screen.copyRequest();
  const DevicePairingAuthorizationPackage package = world.authorizeOnA();
  // The owner asks B for a new request; the root forgets the shown one.
  screen.regenerate();
  ASSERT_TRUE(rig.runUntil([&] { return !screen.preparing(); }));
  ASSERT_TRUE(screen.candidate().has_value());
  EXPECT_NE(screen.candidate()->requestId(), package.requestId());
  screen.setAuthorizationText(QString::fromStdString(package.encodedPayload()));
  EXPECT_FALSE(screen.codeRequired());
  screen.setCodeText(QString::fromStdString(rig.pairing.emailCode));
  world.press();
  EXPECT_EQ(screen.errorText(), text(screen.copy().mismatchedAuthorization));
  EXPECT_EQ(rig.pairing.registrations(), 0);
}

}  // namespace
}  // namespace zelvane
