// The authorizing device's pairing page over the root's own operations: two
// installations of one account (tests/support/rigs/two_installation_rig.h),
// B prepares its request with its root, the owner pastes it on A's page, and
// A's root verifies the password, steps up, starts the server's challenge,
// signs it with A's key and (for a CURRENT account) has the Key Authority
// sign B's enrolment ticket. Only the password dialog is scripted: it answers
// the texts the test types and keeps the error text each try showed.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/devices/device_key_authority_completion_request.h"
#include "app/design/components/zds_qr_code.h"
#include "app/key_authority/z7_key_authority_step_up.h"
#include "app/l10n/zelvane_locale.h"
#include "app/platform/sharing/clipboard_fake.h"
#include "app/root/pairing/root_device_key_authority_completion.h"
#include "app/root/pairing/root_device_pairing_authorization.h"
#include "app/root/pairing/root_new_device_pairing.h"
#include "app/root/pairing/root_paired_vault_unlock.h"
#include "app/root/pairing/root_pairing_step_up.h"
#include "app/root/zelvane_app_root_state.h"
#include "app/settings/pairing/device_pairing_authorize_screen.h"
#include "app/signin/zelvane_email_code_dialog.h"
#include "tests/support/app_server/fake_pair_device_routes.h"
#include "tests/support/rigs/two_installation_rig.h"
#include "tests/support/scoped_time_zone.h"

namespace zelvane {
namespace {

using std::chrono::seconds;
using test::TwoInstallationRig;

// A's page with the services the root hands it, bound to A's root of the
// generation A signed in with.
class AuthorizeWorld {
 public:
  // A and B signed in, the account in `state` at `generation`.
  void signIn(ZelvaneZ7AccountState state = ZelvaneZ7AccountState::onboardingRequired, std::int64_t generation = 0) {
    sessionA = rig.signInA(state, generation);
    rig.b->readback = rig.readbackOf(state, generation);
    rig.signInB();
  }
  // B's candidate, prepared by B's root.
  DevicePairingCandidateRequest prepareB() {
    return rig.run(rig.b->root().newDevicePairing().prepareDevicePairingCandidateRequest(rig.b->generation()));
  }

  void open(const char* language = "en") {
    ZelvaneAppRootState& root = rig.a->root();
    const std::int64_t generation = rig.a->generation();
    DevicePairingScreenServices services;
    ZelvaneDeviceBoundSessionRuntime* runtime = rig.a->runtime.get();
    services.currentSession = [runtime] { return runtime->ensureBootstrapped(); };
    // A's vault restore is the one step scripted: it stands for the owner
    // key's unwrap with the account password ("expired" for an e-mail code
    // that ran out on the way).
    root.devicePairingAuthorization().steps().rehydratePairedDeviceVaultWithPassword =
        [this](std::int64_t, ZelvaneEmailCodeReason reason, std::string password, bool,
               ZelvaneRuntimeSession) -> QCoro::Task<PairedVaultRestoreResult> {
      reasons.push_back(reason);
      if (password == "expired") throw Z7EmailChallengeExpiredException();
      co_return password == test::kTwoInstallationPassword ? PairedVaultRestoreResult::restored
                                                           : PairedVaultRestoreResult::staleSession;
    };
    auto verifier = root.devicePairingAuthorization().pairingVerifierForGeneration(generation);
    services.verifyPassword = [verifier, this](ZelvaneRuntimeSession session, std::string password) {
      verified.push_back(password);
      return verifier(std::move(password), std::move(session));
    };
    services.stepUp = root.pairingStepUp().pairingStepUpForGeneration(generation);
    auto candidateAuthorizer = root.devicePairingAuthorization().pairingAuthorizerForGeneration(generation);
    services.authorizeCandidate = [candidateAuthorizer](ZelvaneRuntimeSession session,
                                                        DevicePairingCandidateRequest candidate, std::string token) {
      return candidateAuthorizer(std::move(candidate), std::move(session), std::move(token));
    };
    auto completionAuthorizer = root.deviceKeyAuthorityCompletion().completionAuthorizerForGeneration(generation);
    services.authorizeCompletion = [completionAuthorizer](ZelvaneRuntimeSession session,
                                                          DeviceKeyAuthorityCompletionRequest request,
                                                          std::string token) {
      return completionAuthorizer(std::move(request), std::move(session), std::move(token));
    };
    services.requestPassword = [this](std::optional<std::string> errorText) { return ask(this, std::move(errorText)); };
    services.clipboard = clipboard;
    services.clock = std::shared_ptr<const Clock>(std::shared_ptr<void>(), &rig.a->base.scheduler.clock());
    services.locale = ZelvaneLocale(QString::fromLatin1(language));
    screen = std::make_unique<DevicePairingAuthorizeScreen>(std::move(services));
  }

  static QCoro::Task<std::optional<std::string>> ask(AuthorizeWorld* self, std::optional<std::string> errorText) {
    self->shown.push_back(std::move(errorText));
    if (self->shown.size() > self->typed.size()) co_return std::nullopt;  // cancelled
    co_return std::optional<std::string>(self->typed[self->shown.size() - 1]);
  }

  // Pastes `text` and presses the button, to the end of the action.
  void authorize(const std::string& text) {
    screen->setRequestText(QString::fromStdString(text));
    rig.run(screen->authorizeRequest());
  }
  std::string error() const { return screen->errorText().toStdString(); }
  const DevicePairingCopy& copy() const { return screen->copy(); }

  TwoInstallationRig rig;
  std::optional<ZelvaneRuntimeSession> sessionA;
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  std::vector<std::string> typed;
  std::vector<std::optional<std::string>> shown;
  std::vector<std::string> verified;
  std::vector<ZelvaneEmailCodeReason> reasons;
  std::unique_ptr<DevicePairingAuthorizeScreen> screen;
};

// `time` on the clock of Rome, where the tests set the machine's zone.
std::string romeTime(UtcInstant time) {
  return QDateTime::fromSecsSinceEpoch(time.secondsSinceEpoch(), QTimeZone("Europe/Rome"))
      .toString(QStringLiteral("HH:mm"))
      .toStdString();
}

// The payload cut into lines of 60 with a blank, a tab and CR LF between them.
std::string withLineBreaks(const std::string& payload) {
  std::string out;
  for (std::size_t at = 0; at < payload.size(); at += 60) {
    if (at > 0) out += at % 120 == 0 ? "\r\n" : " \t\n";
    out += payload.substr(at, 60);
  }
  return "  " + out + "\n";
}

TEST(DevicePairingAuthorizeScreenEndToEnd, APastedCandidateIsAuthorizedAfterThePasswordLoop) {
  ScopedTimeZone zone("Europe/Rome");
  AuthorizeWorld world;
  world.signIn();
  const DevicePairingCandidateRequest candidate = world.prepareB();
  world.open();
  world.typed = {"", "not the password", "expired", test::kTwoInstallationPassword};
  world.authorize(withLineBreaks(candidate.encodedPayload()));

  // The empty answer never reached the verifier; the wrong one was refused.
  ASSERT_EQ(world.shown.size(), 4u);
  EXPECT_EQ(world.shown[0], std::nullopt);
  EXPECT_EQ(world.shown[1], std::string(world.copy().passwordEmpty));
  EXPECT_EQ(world.shown[2], std::string(world.copy().passwordInvalid));
  EXPECT_EQ(world.shown[3], std::string(world.copy().emailCodeExpired));
  EXPECT_EQ(world.verified, (std::vector<std::string>{"not the password", "expired", test::kTwoInstallationPassword}));
  EXPECT_EQ(world.reasons, std::vector<ZelvaneEmailCodeReason>(3, ZelvaneEmailCodeReason::authorizeDevice));

  // A started one challenge with its fresh step-up token and signed it.
  ASSERT_EQ(world.rig.pairing.starts().size(), 1u);
  EXPECT_EQ(world.rig.pairing.starts()[0].bearer, "Bearer " + TwoInstallationRig::hostedAccessToken(*world.rig.a));
  EXPECT_EQ(world.error(), "");
  EXPECT_EQ(world.screen->statusText().toStdString(), world.copy().authorizationCreated);
  ASSERT_TRUE(world.screen->package().has_value());
  const DevicePairingAuthorizationPackage& package = *world.screen->package();
  EXPECT_EQ(package.authorizingDeviceId(), test::kTwoInstallationDeviceA);
  EXPECT_EQ(world.screen->candidate(), candidate);
  EXPECT_FALSE(world.screen->busy());
  // The output is the package's payload; it decodes to the same package.
  EXPECT_EQ(world.screen->outputText().toStdString(), package.encodedPayload());
  EXPECT_EQ(DevicePairingAuthorizationPackage::decode(world.screen->outputText().toStdString()), package);
  EXPECT_TRUE(world.screen->hasOutput());
  EXPECT_EQ(world.screen->expiresAtText().toStdString(), "Expires at " + romeTime(package.completableUntil(candidate)));
}

TEST(DevicePairingAuthorizeScreenEndToEnd, ACurrentAccountsPackageCarriesTheTicketAndIsCopied) {
  ScopedTimeZone zone("Europe/Rome");
  AuthorizeWorld world;
  world.rig.serveOwnerKey();
  world.signIn(ZelvaneZ7AccountState::current, 1);
  const DevicePairingCandidateRequest candidate = world.prepareB();
  world.open();
  world.typed = {test::kTwoInstallationPassword};
  world.authorize(candidate.encodedPayload());
  ASSERT_EQ(world.error(), "");
  ASSERT_TRUE(world.screen->package().has_value());
  const DevicePairingAuthorizationPackage& package = *world.screen->package();
  ASSERT_TRUE(package.deviceEnrollmentTicket().has_value());
  EXPECT_TRUE(package.deviceEnrollmentTicket()->isSigned());
  // With its ticket the payload is a few kilobytes, still within a QR code's reach.
  EXPECT_GT(world.screen->outputText().size(), 2000);
  EXPECT_TRUE(encodeZdsQr(world.screen->outputText().toUtf8()).has_value());
  // The e-mail code goes to B, a Windows desktop; the server sent it when its
  // challenge started, the time its enrolment ticket was issued at.
  EXPECT_TRUE(package.otpRequired());
  EXPECT_EQ(world.screen->codeInstruction().toStdString(),
            "Email code for the new device (Windows computer): Zelvane sent it to your account at " +
                romeTime(UtcInstant::fromSeconds(package.deviceEnrollmentTicket()->issuedAt())) +
                ". Enter it on the new device, not on this one. " + "Valid until " +
                romeTime(package.completableUntil(candidate)) + ".");

  world.screen->copyAuthorization();
  EXPECT_EQ(world.clipboard->copies(), std::vector<std::string>{world.screen->outputText().toStdString()});

  // B completes with what A shows.
  const ZelvaneRuntimeSession sessionB =
      world.rig.run(world.rig.b->root().newDevicePairing().completeDevicePairingAuthorization(
          candidate, DevicePairingAuthorizationPackage::decode(world.clipboard->text()), world.rig.b->generation(),
          world.rig.pairing.emailCode, nullptr));
  EXPECT_EQ(sessionB.deviceId(), package.deviceId());
  EXPECT_EQ(world.rig.pairing.registrations(), 1);
}

TEST(DevicePairingAuthorizeScreenEndToEnd, RefusalsBeforeTheAuthorizationLeaveTheOutput) {
  ScopedTimeZone zone("Europe/Rome");
  AuthorizeWorld world;
  world.signIn();
  const DevicePairingCandidateRequest candidate = world.prepareB();
  world.open();
  world.typed = {test::kTwoInstallationPassword};
  world.authorize(candidate.encodedPayload());
  ASSERT_TRUE(world.screen->hasOutput());
  const QString output = world.screen->outputText();
  const std::size_t prompts = world.shown.size();

  struct Case {
    std::string name;
    std::string pasted;
    std::string_view expected;
    std::size_t prompts;  // password dialogs shown
  };
  const std::string other = candidate.encodedPayload();
  const std::vector<Case> cases = {
      {"only white space", " \n\t ", world.copy().invalidRequest, 0},
      {"a payload cut short", other.substr(0, other.size() - 7), world.copy().invalidRequest, 0},
      {"text that is no payload", "hello there", world.copy().invalidRequest, 0},
      // The dialog answers none: the owner cancelled it.
      {"the password dialog cancelled", other, world.copy().passwordRequired, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world.shown.clear();
    world.typed.clear();
    world.authorize(c.pasted);
    EXPECT_EQ(world.error(), c.expected);
    EXPECT_EQ(world.screen->statusText(), QString());
    EXPECT_EQ(world.shown.size(), c.prompts);
    EXPECT_EQ(world.screen->outputText(), output);
    EXPECT_TRUE(world.screen->hasOutput());
  }
  EXPECT_EQ(world.rig.pairing.starts().size(), 1u);
  (void)prompts;

  // Once B's request expired it is refused before the dialog.
  world.rig.jumpBy(candidate.expiresAt() - world.rig.a->now());
  world.shown.clear();
  world.authorize(candidate.encodedPayload());
  EXPECT_EQ(world.error(), world.copy().expiredRequest);
  EXPECT_TRUE(world.shown.empty());
}

TEST(DevicePairingAuthorizeScreenEndToEnd, WithoutASessionOnThisDeviceNothingIsAsked) {
  AuthorizeWorld world;
  world.rig.signInB();
  const DevicePairingCandidateRequest candidate = world.prepareB();
  world.open();
  world.typed = {test::kTwoInstallationPassword};
  world.authorize(candidate.encodedPayload());
  EXPECT_EQ(world.error(), world.copy().sessionRequired);
  EXPECT_TRUE(world.shown.empty());
  EXPECT_TRUE(world.rig.pairing.starts().empty());
}

TEST(DevicePairingAuthorizeScreenEndToEnd, ASecondPressWhileTheFirstRunsDoesNothing) {
  AuthorizeWorld world;
  world.signIn();
  const DevicePairingCandidateRequest candidate = world.prepareB();
  world.open();
  world.typed = {test::kTwoInstallationPassword, test::kTwoInstallationPassword};
  world.screen->setRequestText(QString::fromStdString(candidate.encodedPayload()));
  auto first = observe(world.screen->authorizeRequest());
  world.screen->authorize();
  world.screen->authorize();
  ASSERT_TRUE(world.rig.runUntil([&] { return first->done; }));
  world.rig.settle();
  EXPECT_EQ(world.shown.size(), 1u);
  EXPECT_EQ(world.rig.pairing.starts().size(), 1u);
  EXPECT_TRUE(world.screen->hasOutput());
}

// The rig's server has no Key Authority enrolment-prepare route: the
// completion request goes the root's completion path to the server, whose
// 404 is an unclassified refusal. The ticket that a server would let A sign
// has its own test beside the page (scripted authorizer).
TEST(DevicePairingAuthorizeScreenEndToEnd, ACompletionRequestTakesTheCompletionPathAndClearsTheOldOutput) {
  AuthorizeWorld world;
  TwoInstallationRig& rig = world.rig;
  // B paired while the account onboarded: registered, not enrolled.
  world.signIn();
  const DevicePairingCandidateRequest candidate = world.prepareB();
  world.open();
  world.typed = {test::kTwoInstallationPassword, test::kTwoInstallationPassword};
  world.authorize(candidate.encodedPayload());
  ASSERT_TRUE(world.screen->package().has_value());
  rig.run(rig.b->root().newDevicePairing().completeDevicePairingAuthorization(
      candidate, *world.screen->package(), rig.b->generation(), rig.pairing.emailCode, nullptr));
  // The account is CURRENT now; B asks for its Key Authority completion.
  rig.serveOwnerKey();
  rig.a->readback = rig.readbackOf(ZelvaneZ7AccountState::current, 1);
  rig.b->readback = rig.readbackOf(ZelvaneZ7AccountState::current, 1);
  const std::optional<DeviceKeyAuthorityCompletionRequest> request = rig.run(
      rig.b->root().deviceKeyAuthorityCompletion().prepareDeviceKeyAuthorityCompletionRequest(rig.b->generation()));
  ASSERT_TRUE(request.has_value());
  const std::size_t starts = rig.pairing.starts().size();

  world.authorize(withLineBreaks(request->encodedPayload()));
  EXPECT_EQ(world.error(), world.copy().authorizationFailed);
  EXPECT_EQ(world.screen->statusText(), QString());
  EXPECT_FALSE(world.screen->hasOutput());
  EXPECT_EQ(world.screen->outputText(), QString());
  EXPECT_FALSE(world.screen->busy());
  // No pairing challenge: the enrolment was prepared for the request.
  EXPECT_EQ(rig.pairing.starts().size(), starts);
  const std::string prepare = "POST /v1/users/" + rig.userId + "/key-authority/device-enrollments/prepare";
  const std::vector<std::string> requests = rig.serverRequests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), prepare), requests.end());
}

}  // namespace
}  // namespace zelvane
