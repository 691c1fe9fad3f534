// Pairing end to end: installation A, signed in on its own device, turns the
// candidate request of a new installation B into an authorization package;
// B registers with it at the server, gets its own device-bound session and
// goes on to its paired vault unlock. Both are whole root states over their
// own stores and the real session stack, talking over loopback HTTP to one
// fake app server that checks what the real server checks.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/errors.h"
#include "app/l10n/zelvane_locale.h"
#include "app/platform/http_client.h"
#include "app/root/pairing/paired_vault_unlock_dialog.h"
#include "app/root/pairing/root_device_key_authority_completion.h"
#include "app/root/pairing/root_device_pairing_authorization.h"
#include "app/root/pairing/root_new_device_pairing.h"
#include "app/root/pairing/root_paired_vault_unlock.h"
#include "app/root/session/authentication_attempts.h"
#include "app/root/session/root_hosted_auth_session.h"
#include "app/root/session/root_locale.h"
#include "app/root/zelvane_app_root_state.h"
#include "tests/support/fake_pair_device_routes.h"
#include "tests/support/fake_z2_session_routes.h"
#include "tests/support/two_installation_rig.h"

namespace zelvane {
namespace {

using std::chrono::seconds;
using test::TwoInstallationDevice;
using test::TwoInstallationRig;

std::string messageOf(const std::exception_ptr& error) {
  if (!error) return "none";
  try {
    std::rethrow_exception(error);
  } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
    return "invalidated";
  } catch (const ZelvaneZ2EmailOtpResolutionException& e) {
    return "code " + std::string(memberName(e.failure()));
  } catch (const HttpTransportException&) {
    return "transport";
  } catch (const ZelvaneApiException& e) {
    return "http " + std::to_string(e.statusCode()) + " " + e.message();
  } catch (const ZelvaneApiConfigurationException& e) {
    return "configuration: " + e.message();
  } catch (const FormatException& e) {
    return "format: " + e.message();
  } catch (const StateError& e) {
    return "state: " + e.message();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
}

// The two installations with the steps of the pairing screens: B prepares
// its candidate, A authorizes it with its current step-up token, B completes.
class PairingWorld {
 public:
  RootNewDevicePairing& newDevice() { return rig.b->root().newDevicePairing(); }
  RootDevicePairingAuthorization& authorizer() { return rig.a->root().devicePairingAuthorization(); }

  // B's candidate, prepared by B's root.
  DevicePairingCandidateRequest prepare() {
    return rig.run(newDevice().prepareDevicePairingCandidateRequest(rig.b->generation()));
  }
  // A's package for the candidate, through the authorizer the shell is handed.
  DevicePairingAuthorizationPackage authorize(const DevicePairingCandidateRequest& candidate) {
    auto authorize = authorizer().pairingAuthorizerForGeneration(rig.a->generation());
    return rig.run(authorize(candidate, *sessionA, TwoInstallationRig::hostedAccessToken(*rig.a)));
  }
  QCoro::Task<ZelvaneRuntimeSession> complete(const DevicePairingCandidateRequest& candidate,
                                              const DevicePairingAuthorizationPackage& package,
                                              std::optional<std::string> code,
                                              ZelvaneZ2EmailOtpResolverPtr resolver = nullptr) {
    return newDevice().completeDevicePairingAuthorization(candidate, package, rig.b->generation(), std::move(code),
                                                          std::move(resolver));
  }
  // Both signed in (A's account in `state` at `generation`), B's candidate
  // prepared and authorized by A.
  void authorizeB(ZelvaneZ7AccountState state = ZelvaneZ7AccountState::onboardingRequired,
                  std::int64_t generation = 0) {
    rig.standInForKeyAuthority();
    sessionA = rig.signInA(state, generation);
    rig.b->readback = test::twoInstallationReadback(state, generation);
    rig.signInB();
    candidate.emplace(prepare());
    package.emplace(authorize(*candidate));
    challengesBefore = rig.sessions.count(FakeZ2SessionRoutes::Step::sessionChallenge);
    tokensBefore = rig.sessions.count(FakeZ2SessionRoutes::Step::sessionToken);
  }
  // B's session challenges and completions (A's sign-in left out).
  int sessionChallenges() const {
    return rig.sessions.count(FakeZ2SessionRoutes::Step::sessionChallenge) - challengesBefore;
  }
  int sessionTokens() const { return rig.sessions.count(FakeZ2SessionRoutes::Step::sessionToken) - tokensBefore; }
  int challengesBefore = 0;
  int tokensBefore = 0;

  TwoInstallationRig rig;
  std::optional<ZelvaneRuntimeSession> sessionA;
  std::optional<DevicePairingCandidateRequest> candidate;
  std::optional<DevicePairingAuthorizationPackage> package;
};

ZelvaneZ2EmailOtpResolverPtr answering(std::function<std::optional<std::string>()> answer, int* asked) {
  return std::make_shared<const ZelvaneZ2EmailOtpResolver>(
      [answer, asked](ZelvaneZ2EmailOtpRequest) -> QCoro::Task<std::optional<std::string>> {
        ++*asked;
        std::optional<std::string> typed = answer();
        co_return typed;
      });
}

TEST(PairingEndToEnd, AnOnboardingAccountPairsWithTheStepUpTokenAsBearerAndNoTicket) {
  PairingWorld world;
  TwoInstallationRig& rig = world.rig;
  world.authorizeB();
  EXPECT_EQ(world.candidate->clientType(), "desktop");
  const DevicePairingAuthorizationPackage& package = *world.package;
  ASSERT_EQ(rig.pairing.starts().size(), 1u);
  EXPECT_EQ(rig.pairing.starts()[0].bearerKind, "access-token");
  EXPECT_FALSE(rig.pairing.starts()[0].body.contains("candidate_request_id"));
  EXPECT_FALSE(rig.pairing.starts()[0].stepUpToken.has_value());
  EXPECT_FALSE(package.deviceEnrollmentTicket().has_value());
  EXPECT_TRUE(package.otpRequired());
  EXPECT_EQ(package.authorizingDeviceId(), test::kTwoInstallationDeviceA);

  const ZelvaneRuntimeSession sessionB = rig.run(world.complete(*world.candidate, package, rig.pairing.emailCode));
  EXPECT_EQ(rig.pairing.registrations(), 1);
  EXPECT_EQ(world.sessionChallenges(), 0);
  EXPECT_EQ(sessionB.deviceId(), package.deviceId());
  EXPECT_NE(sessionB.sessionId(), world.sessionA->sessionId());
  // B holds its own session, its vault still locked, and its key is bound to it.
  EXPECT_TRUE(rig.b->runtime->matchesRuntimeSession(sessionB, true));
  EXPECT_FALSE(rig.b->runtime->currentSession().has_value());
  const std::optional<DeviceSigningKeyMetadata> keyB = rig.run(rig.b->keyStore->readMetadata(rig.userId));
  ASSERT_TRUE(keyB.has_value());
  EXPECT_EQ(keyB->deviceId, package.deviceId());
  EXPECT_EQ(keyB->sessionId, sessionB.sessionId());
  const FakeAppSession* issued = rig.server.sessionById(sessionB.sessionId());
  ASSERT_NE(issued, nullptr);
  EXPECT_EQ(issued->deviceId, package.deviceId());
  // A's device is untouched by B's key.
  const std::optional<DeviceSigningKeyMetadata> keyA = rig.run(rig.a->keyStore->readMetadata(rig.userId));
  ASSERT_TRUE(keyA.has_value());
  EXPECT_EQ(keyA->deviceId, std::string(test::kTwoInstallationDeviceA));
  EXPECT_NE(keyA->publicKeyBase64Url, keyB->publicKeyBase64Url);
  // B's session record sits in its own file store, sealed.
  EXPECT_FALSE(rig.b->storedEntries().empty());
  std::ifstream file(rig.b->storeFile, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.find(sessionB.sessionToken()), std::string::npos);
}

// The password prompt of B's paired vault unlock: answers `typed` in order
// (none once they ran out) and keeps the error text each prompt showed.
struct PasswordPrompt {
  explicit PasswordPrompt(TwoInstallationDevice& device, std::vector<std::string> answers) : typed(std::move(answers)) {
    PasswordPrompt* self = this;
    device.root().pairedVaultUnlock().setRequestPassword(
        [self](std::optional<std::string> errorText) { return ask(self, std::move(errorText)); });
  }
  static QCoro::Task<std::optional<std::string>> ask(PasswordPrompt* self, std::optional<std::string> errorText) {
    self->shown.push_back(std::move(errorText));
    if (self->onPrompt) self->onPrompt();
    if (self->shown.size() > self->typed.size()) co_return std::nullopt;
    co_return std::optional<std::string>(self->typed[self->shown.size() - 1]);
  }
  std::vector<std::string> typed;
  std::vector<std::optional<std::string>> shown;
  std::function<void()> onPrompt;
};

TEST(PairingEndToEnd, ACurrentAccountPairsBWhichStagesItsTicketAndUnlocksWithThePassword) {
  PairingWorld world;
  TwoInstallationRig& rig = world.rig;
  rig.releaseMaterials = rig.releaseMaterialsJson();
  world.authorizeB(ZelvaneZ7AccountState::current, 1);

  // A started the challenge with its own session and its fresh step-up token.
  ASSERT_EQ(rig.pairing.starts().size(), 1u);
  const FakePairDeviceRoutes::Start& start = rig.pairing.starts()[0];
  EXPECT_EQ(start.bearerKind, "session");
  EXPECT_EQ(start.stepUpToken, "Bearer " + TwoInstallationRig::hostedAccessToken(*rig.a));
  EXPECT_EQ(start.body.value("candidate_request_id", ""), world.candidate->requestId());
  EXPECT_EQ(start.body.value("ka_enrollment_context", ""), "z7-device-enrollment-context-v1");
  EXPECT_EQ(rig.pairing.refusals(), std::vector<std::string>{});
  const DevicePairingAuthorizationPackage& package = *world.package;
  ASSERT_TRUE(package.deviceEnrollmentTicket().has_value());
  EXPECT_TRUE(package.deviceEnrollmentTicket()->isSigned());
  EXPECT_EQ(package.deviceEnrollmentTicket()->deviceId(), package.deviceId());

  const ZelvaneRuntimeSession sessionB = rig.run(world.complete(*world.candidate, package, rig.pairing.emailCode));
  EXPECT_EQ(rig.pairing.registrations(), 1);
  EXPECT_EQ(rig.pairing.refusals(), std::vector<std::string>{});
  // B staged the ticket A signed, for its own new session.
  ASSERT_EQ(rig.stagedTickets.size(), 1u);
  EXPECT_EQ(rig.stagedTickets[0].toJson(), package.deviceEnrollmentTicket()->toJson());
  EXPECT_EQ(rig.stagingRefusals, std::vector<std::string>{});
  EXPECT_FALSE(rig.b->runtime->currentSession().has_value());

  // The screen records the new device; the unlock asks for the password
  // (a wrong one first) and restores the vault.
  rig.b->root().locale().setLocale(ZelvaneLocale(QStringLiteral("en")));
  PasswordPrompt prompt(*rig.b, {"not the password", test::kTwoInstallationPassword});
  bool markedDuringPrompt = false;
  RootPairedVaultUnlock* unlock = &rig.b->root().pairedVaultUnlock();
  const std::string user = rig.userId;
  prompt.onPrompt = [&markedDuringPrompt, unlock, user] {
    markedDuringPrompt = unlock->hasPendingPairedVaultUnlock(user);
  };
  const PairedVaultRestoreResult result =
      rig.run(world.newDevice().handleDevicePairingCompleted(sessionB, rig.b->generation()));
  EXPECT_EQ(result, PairedVaultRestoreResult::restored);
  EXPECT_TRUE(markedDuringPrompt);
  ASSERT_EQ(prompt.shown.size(), 2u);
  EXPECT_EQ(prompt.shown[0], std::nullopt);
  EXPECT_EQ(prompt.shown[1], std::string(DevicePairingVaultUnlockCopy::fromLanguage("en").unlockFailed));
  EXPECT_EQ(rig.restorePasswords, (std::vector<std::string>{"not the password", test::kTwoInstallationPassword}));
  // The marker is gone, the vault of B's own session is open.
  EXPECT_FALSE(unlock->hasPendingPairedVaultUnlock(rig.userId));
  ASSERT_TRUE(rig.b->runtime->currentSession().has_value());
  EXPECT_EQ(rig.b->runtime->currentSession()->sessionId(), sessionB.sessionId());
  // The authenticated hydration ran on B's own session: its reads reached
  // the server with B's token and a proof that held.
  const std::string devicesPath = "/v1/users/" + rig.userId + "/devices";
  int hydrationReads = 0;
  for (const FakeAppServerRecord& record : rig.server.records()) {
    if (record.request.method != "GET" || record.request.path() != devicesPath) continue;
    EXPECT_TRUE(record.proofVerified);
    EXPECT_EQ(record.request.header("authorization"), "Bearer " + rig.b->runtime->currentSession()->sessionToken());
    ++hydrationReads;
  }
  EXPECT_GE(hydrationReads, 1);
}

// ---- Key Authority completion of the existing device

TEST(PairingEndToEnd, OneCompletionRequestPerGenerationAndHostedAuthIdentity) {
  PairingWorld world;
  TwoInstallationRig& rig = world.rig;
  world.sessionA = rig.signInA(ZelvaneZ7AccountState::current, 1);
  RootDeviceKeyAuthorityCompletion& completion = rig.a->root().deviceKeyAuthorityCompletion();
  const std::int64_t generation = rig.a->generation();

  const auto first = rig.run(completion.prepareDeviceKeyAuthorityCompletionRequest(generation));
  const auto second = rig.run(completion.prepareDeviceKeyAuthorityCompletionRequest(generation));
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(rig.pairing.keyAuthorityStarts().size(), 1u);
  EXPECT_EQ(second->candidateRequestId(), first->candidateRequestId());
  EXPECT_EQ(second->sourceChallenge().challengeId(), first->sourceChallenge().challengeId());
  ASSERT_EQ(rig.pairing.keyAuthorityStarts().size(), 1u);
  EXPECT_EQ(rig.pairing.keyAuthorityStarts()[0].value("scope", ""), "device-enrollment");
  EXPECT_EQ(rig.pairing.keyAuthorityStarts()[0].value("mode", ""), "prefer");

  // The owner signs in to the hosted-auth service again on A: another identity.
  rig.signInHosted(*rig.a);
  const auto third = rig.run(completion.prepareDeviceKeyAuthorityCompletionRequest(generation));
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(rig.pairing.keyAuthorityStarts().size(), 2u);
  EXPECT_NE(third->candidateRequestId(), first->candidateRequestId());
  EXPECT_NE(third->sourceChallenge().challengeId(), first->sourceChallenge().challengeId());
  EXPECT_EQ(rig.pairing.refusals(), std::vector<std::string>{});
}

// ---- Registration

TEST(PairingEndToEnd, ADroppedRegistrationAnswerIsReconciledWithTheStoredPairedIntent) {
  PairingWorld world;
  TwoInstallationRig& rig = world.rig;
  world.authorizeB();
  rig.pairing.nextAnswer = FakePairDeviceRoutes::Answer::dropped;
  const ZelvaneRuntimeSession sessionB =
      rig.run(world.complete(*world.candidate, *world.package, rig.pairing.emailCode));
  // The server registered B once; B then asked for the session of the
  // intent's device instead of registering again.
  EXPECT_EQ(rig.pairing.registrations(), 1);
  EXPECT_EQ(world.sessionChallenges(), 1);
  EXPECT_EQ(world.sessionTokens(), 1);
  EXPECT_EQ(sessionB.deviceId(), world.package->deviceId());
  EXPECT_TRUE(rig.b->runtime->matchesRuntimeSession(sessionB, true));
  const std::optional<DeviceSigningKeyMetadata> keyB = rig.run(rig.b->keyStore->readMetadata(rig.userId));
  ASSERT_TRUE(keyB.has_value());
  EXPECT_EQ(keyB->deviceId, world.package->deviceId());
  EXPECT_EQ(keyB->sessionId, sessionB.sessionId());
  EXPECT_FALSE(keyB->registrationIntent.has_value());
}

TEST(PairingEndToEnd, AnHttpErrorAnswerAfterTheRegistrationIsNotReconciled) {
  PairingWorld world;
  TwoInstallationRig& rig = world.rig;
  world.authorizeB();
  rig.pairing.nextAnswer = FakePairDeviceRoutes::Answer::refused;
  const std::exception_ptr failure =
      rig.failureOf(world.complete(*world.candidate, *world.package, rig.pairing.emailCode));
  EXPECT_EQ(messageOf(failure).rfind("http 503", 0), 0u) << messageOf(failure);
  EXPECT_EQ(rig.pairing.registrations(), 1);
  EXPECT_EQ(world.sessionChallenges(), 0);
  EXPECT_FALSE(rig.b->runtime->matchesRuntimeSession(*world.sessionA, true));
  EXPECT_FALSE(rig.b->runtime->currentSession().has_value());
}

TEST(PairingEndToEnd, TheSessionCodeTheReconciliationAsksFor) {
  struct Case {
    std::string name;
    std::function<std::string(const std::string&)> typed;
    Duration dialogOpen;
    std::string expected;
    int tokens;
  };
  const std::vector<Case> cases = {
      {"six digits with blanks, trimmed", [](const std::string& code) { return "  " + code + " "; }, seconds(1), "none",
       1},
      {"five digits", [](const std::string& code) { return code.substr(0, 5); }, seconds(1), "code invalid", 0},
      // The session challenge lives 60 s here, the package's 300 s.
      {"typed after the session challenge expired", [](const std::string& code) { return code; }, seconds(61),
       "code expired", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairingWorld world;
    TwoInstallationRig& rig = world.rig;
    world.authorizeB();
    rig.pairing.nextAnswer = FakePairDeviceRoutes::Answer::dropped;
    rig.sessions.sessionChallengeNeedsEmailCode = true;
    rig.sessions.challengeLifetimeSeconds = 60;
    int asked = 0;
    TwoInstallationRig* r = &rig;
    const Duration open = c.dialogOpen;
    const std::string code = c.typed(rig.sessions.emailCode);
    auto resolver = answering(
        [r, open, code]() -> std::optional<std::string> {
          r->jumpBy(open);
          return code;
        },
        &asked);
    const std::exception_ptr failure =
        rig.failureOf(world.complete(*world.candidate, *world.package, rig.pairing.emailCode, resolver));
    EXPECT_EQ(messageOf(failure), c.expected);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(world.sessionTokens(), c.tokens);
  }
}

}  // namespace
}  // namespace zelvane
