// The fake level-2 recovery routes driven through the app's own API client:
// the chain of single-use capabilities from the bootstrap to the completion
// and its readback, a lost answer recovered through the signed response
// resume, spent, replaced and stale capabilities and proofs refused, device
// signatures checked, and the scripted refusals read back by the client's
// own refusal readers.
#include "tests/support/app_server/fake_level2_recovery_routes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/zelvane_api_client.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/crypto/sha256.h"
#include "app/recovery/z7_level2_refusals.h"
#include "tests/support/api_test_harness.h"

namespace zelvane {
namespace {

using Route = FakeLevel2RecoveryRoutes::Route;
using Fault = FakeLevel2RecoveryRoutes::Fault;
using Phase = ZelvaneZ7Level2CapabilityPhase;

constexpr char kUser[] = "4d000000-0000-4000-8000-000000000001";
constexpr char kAuthorization[] = "4d000000-0000-4000-8000-000000000002";
constexpr char kTrigger[] = "4d000000-0000-4000-8000-000000000003";
constexpr char kTargetDevice[] = "4d000000-0000-4000-8000-000000000004";
constexpr char kTargetInstall[] = "4d000000-0000-4000-8000-000000000005";
constexpr char kOperation[] = "4d000000-0000-4000-8000-000000000006";
constexpr char kIdempotency[] = "4d000000-0000-4000-8000-000000000007";
constexpr char kRecoverySession[] = "4d000000-0000-4000-8000-0000000000a1";
constexpr char kPasswordSession[] = "4d000000-0000-4000-8000-0000000000a2";
constexpr char kResumeToken[] = "resume-token-of-the-claim";
constexpr char kRecoveryToken[] = "access-token-of-the-recovery-session";
constexpr char kPasswordToken[] = "access-token-of-the-new-password";

const Bytes kSeed(32, 0x5a);
const Bytes kOtherSeed(32, 0x6b);

std::string sign(const Bytes& seed, const Bytes& message) {
  return base64UrlEncodeUnpadded(ed25519Sign(seed, message));
}
std::string digestOf(const std::string& text) { return base64UrlEncodeUnpadded(sha256(bytesOf(text))); }

// "<status> <message>" of the API error a call throws; "" when it throws none.
std::string refusalOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ZelvaneApiException& error) {
    return std::to_string(error.statusCode()) + " " + error.message();
  }
  return "";
}

std::exception_ptr errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

struct Level2World {
  Level2World() {
    FakeLevel2RecoveryRoutes::Authorization a;
    a.authorizationId = kAuthorization;
    a.userId = kUser;
    a.triggerId = kTrigger;
    a.targetDeviceId = kTargetDevice;
    a.targetClientInstallId = kTargetInstall;
    a.currentAuthorityGeneration = 1;
    a.candidateGeneration = 2;
    a.operationId = kOperation;
    a.idempotencyKey = kIdempotency;
    a.signingPublicKey = base64UrlEncodeUnpadded(ed25519PublicKey(kSeed));
    a.sealingPublicJwk = Json{{"crv", "P-256"},
                              {"kty", "EC"},
                              {"x", base64UrlEncodeUnpadded(Bytes(32, 0x11))},
                              {"y", base64UrlEncodeUnpadded(Bytes(32, 0x22))}};
    a.resumeToken = kResumeToken;
    routes.addAuthorization(a);
    routes.addHostedAuthToken(kRecoveryToken, kUser, kRecoverySession);
    routes.addHostedAuthToken(kPasswordToken, kUser, kPasswordSession);
    routes.onRecoveryTokenHash = [this](const std::string& hash, const std::string& userId) {
      tokenHashes.push_back(userId + " " + hash);
    };
  }

  Z7Level2RecoveryBootstrap bootstrap() { return runToCompletion(h.client.bootstrapLevel2Recovery(kResumeToken)); }
  Z7Level2DeviceAuthorization device(const Z7Level2RecoveryBootstrap& b, const Bytes& seed = kSeed) {
    return runToCompletion(h.client.authorizeLevel2RecoveryDevice(b.capability, b.challenge.challengeId(), "windows",
                                                                  sign(seed, b.challenge.signingInput())));
  }
  Z7Level2AuthCapability begin(const std::string& capability) {
    return runToCompletion(h.client.beginLevel2RecoveryAuth(capability, kRecoveryToken));
  }
  Z7Level2ResponseResumeChallenge challenge(const std::string& capability, Phase phase,
                                            std::optional<std::string> proof = std::nullopt) {
    return runToCompletion(
        h.client.startLevel2ResponseResumeChallenge(kAuthorization, proof, capability, phase, kUser));
  }
  Z7Level2ResponseResumeResult resume(const std::string& capability, Phase phase,
                                      std::optional<std::string> proof = std::nullopt, const Bytes& seed = kSeed) {
    const Z7Level2ResponseResumeChallenge c = challenge(capability, phase, proof);
    return runToCompletion(h.client.completeLevel2ResponseResume(c.challengeId(), proof, sign(seed, c.signingInput())));
  }

  ApiTestHarness h{[] {
    ApiTestHarness::Options options;
    options.fakeClock = true;
    return options;
  }()};
  FakeLevel2RecoveryRoutes routes{h.server, *h.clock};
  std::vector<std::string> tokenHashes;  // "<user> <hash>" as handed to the hosted auth
};

TEST(FakeLevel2RecoveryRoutesTest, MainPathSpendsEachCapabilityOnceAndReadsTheCompletionBack) {
  Level2World w;
  const Z7Level2RecoveryBootstrap b = w.bootstrap();
  EXPECT_EQ(b.authorizationId, kAuthorization);
  EXPECT_EQ(b.triggerId, kTrigger);
  EXPECT_EQ(b.targetDeviceId, kTargetDevice);
  EXPECT_EQ(b.candidateGeneration, 2);
  EXPECT_EQ(b.completionContract, "z7l2-completion-v2");
  // The device challenge registers the target under the child authorization
  // with the digest of the target's own signing key.
  EXPECT_EQ(b.challenge.purpose(), ZelvaneDeviceChallengePurpose::registerRecovery);
  EXPECT_EQ(b.challenge.deviceId(), kTargetDevice);
  EXPECT_EQ(b.challenge.clientInstallId(), kTargetInstall);
  EXPECT_EQ(b.challenge.generation(), 1);
  EXPECT_EQ(b.challenge.recoveryAuthorizationId(), b.childAuthorizationId);
  EXPECT_EQ(b.challenge.candidatePublicKeySha256(), base64UrlEncodeUnpadded(sha256(ed25519PublicKey(kSeed))));
  EXPECT_EQ(w.routes.view(kAuthorization)->childAuthorizationId, b.childAuthorizationId);

  const Z7Level2DeviceAuthorization d = w.device(b);
  EXPECT_EQ(d.targetDeviceId, kTargetDevice);
  // The recovery token hash goes to the hosted auth for this user.
  EXPECT_EQ(w.tokenHashes, std::vector<std::string>{std::string(kUser) + " " + d.supabaseRecoveryTokenHash});
  EXPECT_EQ(w.routes.view(kAuthorization)->state, "DEVICE_AUTHORIZED");

  const Z7Level2AuthCapability first = w.begin(d.authCapability);
  EXPECT_EQ(w.routes.view(kAuthorization)->state, "AUTH_PREPARED");

  // With a fresh password proof the spent auth-begin capability reissues the
  // auth-complete capability with the seal key, and the one before is gone.
  const Z7Level2ResponseResumeChallenge c = w.challenge(d.authCapability, Phase::authBegin, kPasswordToken);
  const Z7Level2ResponseResumeResult sealed = runToCompletion(
      w.h.client.completeLevel2ResponseResume(c.challengeId(), kPasswordToken, sign(kSeed, c.signingInput())));
  EXPECT_EQ(sealed.status, Z7Level2ResponseResumeStatus::authCompleteReissued);
  ASSERT_TRUE(sealed.capability && sealed.sessionSealKey);
  EXPECT_EQ(digestOf(*sealed.capability), c.successorCapabilitySha256());
  EXPECT_FALSE(sealed.supabaseRecoveryTokenHash);
  EXPECT_EQ(sealed.authSessionId, kPasswordSession);
  EXPECT_EQ(
      refusalOf([&] { runToCompletion(w.h.client.completeLevel2RecoveryAuth(first.authCapability, kPasswordToken)); }),
      "403 capability_superseded");

  const Z7Level2AuthCompletion completion =
      runToCompletion(w.h.client.completeLevel2RecoveryAuth(*sealed.capability, kPasswordToken));
  EXPECT_EQ(completion, (Z7Level2AuthCompletion{kAuthorization, kUser, b.childAuthorizationId, kPasswordSession}));
  EXPECT_EQ(w.routes.view(kAuthorization)->state, "AUTH_RESET_VERIFIED");

  // The readback of the spent auth-complete capability repeats the
  // completion and, with a fresh proof, the same seal key.
  const Z7Level2ResponseResumeResult readback = w.resume(*sealed.capability, Phase::authComplete, kPasswordToken);
  EXPECT_EQ(readback.status, Z7Level2ResponseResumeStatus::authCompleteReadback);
  EXPECT_FALSE(readback.capability);
  EXPECT_EQ(readback.childAuthorizationId, b.childAuthorizationId);
  EXPECT_EQ(readback.authSessionId, kPasswordSession);
  EXPECT_EQ(readback.sessionSealKey, sealed.sessionSealKey);
  EXPECT_FALSE(w.resume(*sealed.capability, Phase::authComplete).sessionSealKey);

  EXPECT_EQ(w.routes.calls(),
            (std::vector<std::string>{"bootstrap", "device", "authBegin", "statusChallenge", "status", "authComplete",
                                      "authComplete", "statusChallenge", "status", "statusChallenge", "status"}));
  EXPECT_EQ(w.routes.refusals(), std::vector<std::string>{"authComplete 403 capability_superseded"});
}

TEST(FakeLevel2RecoveryRoutesTest, LostAnswersAreReissuedThroughTheSignedStatusResume) {
  Level2World w;
  // The bootstrap's answer is lost: the resume token is spent, and its
  // resume reissues a device capability with a new device challenge.
  w.routes.scriptNext(Route::bootstrap, Fault::lostAfterActing());
  EXPECT_ANY_THROW(w.bootstrap());
  EXPECT_EQ(refusalOf([&] { w.bootstrap(); }), "403 capability_consumed");
  const Z7Level2ResponseResumeResult device = w.resume(kResumeToken, Phase::resume);
  EXPECT_EQ(device.status, Z7Level2ResponseResumeStatus::deviceCapabilityReissued);
  ASSERT_TRUE(device.capability && device.challenge);
  EXPECT_EQ(device.completionContract, "z7l2-completion-v2");
  EXPECT_EQ(device.challenge->recoveryAuthorizationId(), device.childAuthorizationId);

  // The device step's answer is lost: the device-registration capability
  // is spent and its resume reissues auth-begin with a new token hash.
  w.routes.scriptNext(Route::device, Fault::lostAfterActing());
  EXPECT_ANY_THROW(runToCompletion(w.h.client.authorizeLevel2RecoveryDevice(
      *device.capability, device.challenge->challengeId(), "windows", sign(kSeed, device.challenge->signingInput()))));
  EXPECT_EQ(w.routes.view(kAuthorization)->state, "DEVICE_AUTHORIZED");
  const Z7Level2ResponseResumeResult begin = w.resume(*device.capability, Phase::deviceRegistration);
  EXPECT_EQ(begin.status, Z7Level2ResponseResumeStatus::authBeginReissued);
  ASSERT_TRUE(begin.capability && begin.supabaseRecoveryTokenHash);
  const std::vector<std::string> hashes = w.routes.view(kAuthorization)->recoveryTokenHashes;
  ASSERT_EQ(hashes.size(), 2u);
  EXPECT_EQ(*begin.supabaseRecoveryTokenHash, hashes[1]);
  EXPECT_NE(hashes[0], hashes[1]);

  // The reissued capability is the one that works; the resume token's chain
  // cannot be resumed again once its successor was spent.
  const Z7Level2AuthCapability complete = w.begin(*begin.capability);
  EXPECT_EQ(refusalOf([&] { w.challenge(kResumeToken, Phase::resume); }), "409 successor_consumed");
  // Without a fresh proof the auth-begin resume hands out a token hash, not the seal key.
  const Z7Level2ResponseResumeResult rotate = w.resume(*begin.capability, Phase::authBegin);
  EXPECT_EQ(rotate.status, Z7Level2ResponseResumeStatus::authCompleteReissued);
  EXPECT_TRUE(rotate.supabaseRecoveryTokenHash);
  EXPECT_FALSE(rotate.sessionSealKey);
  EXPECT_EQ(rotate.authSessionId, kRecoverySession);
  EXPECT_EQ(refusalOf([&] {
              runToCompletion(w.h.client.completeLevel2RecoveryAuth(complete.authCapability, kPasswordToken));
            }),
            "403 capability_superseded");
}

TEST(FakeLevel2RecoveryRoutesTest, SpentCapabilitiesChallengesAndStaleProofsAreRefused) {
  Level2World w;
  const Z7Level2RecoveryBootstrap lost = w.bootstrap();
  // A resume of the spent resume token replaces both the device capability
  // and the device challenge of the answer it stands for.
  const Z7Level2ResponseResumeResult reissue = w.resume(kResumeToken, Phase::resume);
  EXPECT_EQ(refusalOf([&] { w.device(lost); }), "403 capability_superseded");
  EXPECT_EQ(
      refusalOf([&] {
        runToCompletion(w.h.client.authorizeLevel2RecoveryDevice(
            *reissue.capability, lost.challenge.challengeId(), "windows", sign(kSeed, lost.challenge.signingInput())));
      }),
      "403 device_challenge_invalid");
  Z7Level2RecoveryBootstrap b = lost;
  b.capability = *reissue.capability;
  b.challenge = *reissue.challenge;
  // A capability not yet spent has no lost answer to resume.
  EXPECT_EQ(refusalOf([&] { w.challenge(b.capability, Phase::deviceRegistration); }), "409 capability_not_consumed");
  // A capability of another phase does not open a step.
  EXPECT_EQ(refusalOf([&] { w.begin(b.capability); }), "401 invalid_capability");
  const Z7Level2DeviceAuthorization d = w.device(b);
  EXPECT_EQ(refusalOf([&] { w.device(b); }), "403 capability_consumed");
  // The auth steps take only a hosted-auth session of the account.
  EXPECT_EQ(refusalOf([&] { runToCompletion(w.h.client.beginLevel2RecoveryAuth(d.authCapability, "unknown")); }),
            "401 invalid_supabase_authorization");
  w.begin(d.authCapability);
  EXPECT_EQ(refusalOf([&] { w.begin(d.authCapability); }), "403 capability_consumed");

  // A status challenge answers once.
  const Z7Level2ResponseResumeChallenge c = w.challenge(d.authCapability, Phase::authBegin);
  const std::string signature = sign(kSeed, c.signingInput());
  runToCompletion(w.h.client.completeLevel2ResponseResume(c.challengeId(), std::nullopt, signature));
  EXPECT_EQ(refusalOf([&] {
              runToCompletion(w.h.client.completeLevel2ResponseResume(c.challengeId(), std::nullopt, signature));
            }),
            "409 challenge_used");

  // A proof issued more than a minute ago is not fresh.
  w.h.clock->advance(std::chrono::seconds(61));
  EXPECT_EQ(refusalOf([&] { w.challenge(d.authCapability, Phase::authBegin, kPasswordToken); }),
            "403 fresh_password_proof_required");
  w.routes.addHostedAuthToken("a-fresh-sign-in", kUser, kPasswordSession);
  EXPECT_TRUE(w.resume(d.authCapability, Phase::authBegin, "a-fresh-sign-in").sessionSealKey);

  // A challenge lives 120 seconds.
  const Z7Level2ResponseResumeChallenge late = w.challenge(d.authCapability, Phase::authBegin);
  w.h.clock->advance(std::chrono::seconds(120));
  EXPECT_EQ(refusalOf([&] {
              runToCompletion(w.h.client.completeLevel2ResponseResume(late.challengeId(), std::nullopt,
                                                                      sign(kSeed, late.signingInput())));
            }),
            "403 challenge_expired");
  // So does any capability past its expiry.
  const Z7Level2ResponseResumeResult reissued = w.resume(d.authCapability, Phase::authBegin);
  w.h.clock->advance(std::chrono::seconds(w.routes.capabilityLifetimeSeconds));
  EXPECT_EQ(
      refusalOf([&] { runToCompletion(w.h.client.completeLevel2RecoveryAuth(*reissued.capability, kPasswordToken)); }),
      "403 capability_expired");
}

TEST(FakeLevel2RecoveryRoutesTest, SignaturesOfAnotherKeyAreRefusedWithoutSpendingAnything) {
  Level2World w;
  const Z7Level2RecoveryBootstrap b = w.bootstrap();
  EXPECT_EQ(refusalOf([&] { w.device(b, kOtherSeed); }), "403 device_signature_invalid");
  // Neither the capability nor the device challenge was spent by the refusal.
  const Z7Level2DeviceAuthorization d = w.device(b);
  EXPECT_EQ(refusalOf([&] { w.device(b); }), "403 capability_consumed");

  w.begin(d.authCapability);
  const Z7Level2ResponseResumeChallenge c = w.challenge(d.authCapability, Phase::authBegin);
  EXPECT_EQ(refusalOf([&] {
              runToCompletion(w.h.client.completeLevel2ResponseResume(c.challengeId(), std::nullopt,
                                                                      sign(kOtherSeed, c.signingInput())));
            }),
            "403 device_signature_invalid");
  EXPECT_NO_THROW(runToCompletion(
      w.h.client.completeLevel2ResponseResume(c.challengeId(), std::nullopt, sign(kSeed, c.signingInput()))));
}

TEST(FakeLevel2RecoveryRoutesTest, ScriptedAndTerminalRefusalsReadAsTheClientsLevel2Refusals) {
  Level2World w;
  const std::int64_t now = w.h.clock->now().secondsSinceEpoch();
  const auto refusedBootstrap = [&](Fault fault) {
    w.routes.scriptNext(Route::bootstrap, std::move(fault));
    return errorOf([&] { w.bootstrap(); });
  };

  const std::optional<Z7Level2NotYetAvailableException> notMature =
      z7Level2NotYetAvailableFromApiError(refusedBootstrap(Fault::notMature(now + 3600, now + 7200, now + 86400)));
  ASSERT_TRUE(notMature);
  EXPECT_EQ(notMature->maturesAt(), UtcInstant::fromSeconds(now + 3600));
  EXPECT_EQ(notMature->checkInDueAt(), UtcInstant::fromSeconds(now + 7200));
  EXPECT_EQ(notMature->resumeExpiresAt(), UtcInstant::fromSeconds(now + 86400));
  EXPECT_TRUE(z7Level2DeadlineConflictFromApiError(refusedBootstrap(Fault::deadlineConflict(now + 60))));
  EXPECT_TRUE(isZ7Level2RecoveryInProgressError(refusedBootstrap(Fault::inProgress())));
  EXPECT_TRUE(isZ7Level2ClientUpdateRequiredError(refusedBootstrap(Fault::clientUpdateRequired())));
  EXPECT_EQ(z7Level2TerminalStateFromApiError(refusedBootstrap(Fault::terminal("CONSUMED"))), "CONSUMED");
  const std::exception_ptr freshKyc = refusedBootstrap(Fault::freshKycRequired(now + 10, std::nullopt));
  try {
    std::rethrow_exception(freshKyc);
  } catch (const ZelvaneLevel2FreshKycRequiredApiException& error) {
    EXPECT_EQ(error.maturesAt(), UtcInstant::fromSeconds(now + 10));
    EXPECT_FALSE(error.checkInDueAt());
  } catch (...) {
    ADD_FAILURE() << "not the fresh identity-verification refusal";
  }
  EXPECT_TRUE(z7Level2KycTimingRefusal(refusedBootstrap(Fault::kycTimingPending())));
  // A scripted refusal does nothing: the resume token is still unspent.
  const Z7Level2RecoveryBootstrap b = w.bootstrap();

  // A terminal authorization refuses every route, resumes included.
  w.routes.setTerminal(kAuthorization, "EXPIRED");
  EXPECT_EQ(z7Level2TerminalStateFromApiError(errorOf([&] { w.device(b); })), "EXPIRED");
  EXPECT_EQ(z7Level2TerminalStateFromApiError(errorOf([&] { w.challenge(kResumeToken, Phase::resume); })), "EXPIRED");
}

TEST(FakeLevel2RecoveryRoutesTest, AClaimStartAnswerReservesItsAuthorization) {
  Level2World w;
  Json claim = Json::object();
  claim["user_id"] = kUser;
  claim["trigger_id"] = "4d000000-0000-4000-8000-0000000000c3";
  claim["level2_recovery"] = Json{{"authorization_id", "4d000000-0000-4000-8000-0000000000c2"},
                                  {"operation_id", kOperation},
                                  {"idempotency_key", kIdempotency}};
  claim["level2_resume_token"] = "resume-token-of-another-claim";
  Json target = Json::object();
  target["target_device_id"] = kTargetDevice;
  target["target_client_install_id"] = kTargetInstall;
  target["candidate_generation"] = 3;
  target["target_signing_public_key"] = base64UrlEncodeUnpadded(ed25519PublicKey(kOtherSeed));
  target["target_sealing_public_jwk"] = Json{{"crv", "P-256"}, {"kty", "EC"}, {"x", "eA"}, {"y", "eQ"}};
  w.routes.addClaim(claim, target);

  const Z7Level2RecoveryBootstrap b =
      runToCompletion(w.h.client.bootstrapLevel2Recovery("resume-token-of-another-claim"));
  EXPECT_EQ(b.authorizationId, "4d000000-0000-4000-8000-0000000000c2");
  EXPECT_EQ(b.triggerId, "4d000000-0000-4000-8000-0000000000c3");
  EXPECT_EQ(b.currentAuthorityGeneration, 2);
  // The target's own key signs its device step.
  EXPECT_EQ(refusalOf([&] { w.device(b); }), "403 device_signature_invalid");
  EXPECT_NO_THROW(w.device(b, kOtherSeed));
}

}  // namespace
}  // namespace zelvane
