// The callbacks' owner-key candidate operations over a scripted app server:
// the access chain of the authorization, the e-mail code, the reservation's
// challenge check and e-mail step-up, and the CANDIDATE_PREPARED envelope.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/base64.h"
#include "app/core/clock.h"
#include "app/core/crypto/p256.h"
#include "app/core/crypto/sha256.h"
#include "app/core/secure_random.h"
#include "app/key_authority/owner_key/z7_owner_key_saga_digests.h"
#include "app/key_authority/z7_key_authority_callbacks.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"
#include "tests/support/app_server/fake_owner_key_operation_routes.h"
#include "tests/support/key_authority/fake_key_authority_bridge.h"
#include "tests/support/onboarding/z7_saga_test_server.h"

namespace zelvane {
namespace {

using namespace test;

constexpr char kOperation[] = "3a4b5c6d-7e8f-4a0b-9c1d-2e3f4a5b6c7d";
constexpr char kRecovery[] = "8f9a0b1c-2d3e-4f5a-8b6c-7d8e9f0a1b2c";

// Scripted server that records what the callbacks send and answers with fixtures. Tests set
// emailRequired and rejections before a call, then read the vectors to see which route was taken
// and with what values.
class CandidateServer final : public test::UnusedZ7AppServer {
 public:
  QCoro::Task<ZelvaneDeviceAuthorizationChallenge> startKeyAuthorityChallenge(
      std::optional<ZelvaneKeyAuthorityAccessChain> chain, std::string, std::optional<std::string>,
      std::string) override {
    // An empty chain is recorded too, so the size of starts counts the ordinary challenge starts
    // and each entry tells whether a chain was asked for.
    starts.push_back(chain);
    co_return challenge();
  }
  QCoro::Task<ZelvaneDeviceAuthorizationChallenge> startRecoveryAuthorizedKeyAuthorityChallenge(
      std::string, std::optional<std::string>, std::string, std::string recoveryAuthorizationId) override {
    recoveryStarts.push_back(recoveryAuthorizationId);
    co_return challenge();
  }
  QCoro::Task<std::string> signDeviceAuthorizationChallenge(ZelvaneDeviceAuthorizationChallenge, std::string) override {
    // A fixed signature of 64 equal bytes, so a test can compare the returned authorization with a
    // known text.
    co_return base64UrlEncodeUnpadded(Bytes(64, 0x51));
  }
  QCoro::Task<ZelvaneZ7OwnerKeyOperation> reserveZ7OwnerKeyOperation(ZelvaneZ7OwnerKeyOperationRequest request,
                                                                     std::string, std::optional<std::string>,
                                                                     std::string) override {
    // Recorded before the rejection test, so refused attempts are counted as well and the codes
    // appear in the order they were posted.
    reservedCodes.push_back(request.emailOtp());
    // Counts down one rejection per post. With rejections at 1, the first post throws the 403 and
    // the second gets the operation.
    if (rejections > 0) {
      --rejections;
      throw ZelvaneApiException(403, "email_confirmation_rejected", "/v1/x");
    }
    co_return ZelvaneZ7OwnerKeyOperation::fromJson(Z7OperationFixtures::operation());
  }
  QCoro::Task<ZelvaneZ7SagaTransition> finalizeZ7CandidatePrepared(ZelvaneZ7CandidatePreparedEnvelope envelope,
                                                                   std::string operationId, std::string,
                                                                   std::string) override {
    envelopes.push_back(envelope.toJson());
    finalizedOperations.push_back(operationId);
    // The envelope and operation id are already stored when this throws, so a test can inspect
    // them without a transition fixture. The exception text shows that the call got this far.
    throw StateError("finalized");
  }

  // Built anew on each call from the current emailRequired flag. The challenge id is left at the
  // fixture's default, so separate calls give challenges that match each other.
  ZelvaneDeviceAuthorizationChallenge challenge() const {
    DeviceChallengeFields fields;
    fields.purpose = "key_authority";
    fields.extended = true;
    fields.emailConfirmationRequired = emailRequired;
    return ZelvaneDeviceAuthorizationChallenge::fromJson(signedDeviceChallengeJson(fields));
  }

  bool emailRequired = false;
  int rejections = 0;
  std::vector<std::optional<ZelvaneKeyAuthorityAccessChain>> starts;
  std::vector<std::string> recoveryStarts;
  std::vector<std::optional<std::string>> reservedCodes;
  std::vector<Json> envelopes;
  std::vector<std::string> finalizedOperations;
};

// Holds the callbacks with their server and a virtual scheduler. The scheduler and random source
// are declared before the callbacks, so they are destroyed after the fixture's own reference to
// them.
struct Fixture {
  VirtualScheduler scheduler{SystemClock().now()};
  SystemSecureRandom random;
  std::shared_ptr<CandidateServer> server = std::make_shared<CandidateServer>();
  std::shared_ptr<Z7KeyAuthorityCallbacks> callbacks =
      Z7KeyAuthorityCallbacks::create(server, nullptr, scheduler.clock(), scheduler, random);

  // Reduces a call to "ok" or the text of its exception and drops the result value. Exceptions
  // outside the ZelvaneException family are not caught and fail the test.
  template <typename T>
  std::string outcome(QCoro::Task<T> task) {
    try {
      scheduler.runTaskUntilIdle(std::move(task));
      return "ok";
    } catch (const ZelvaneException& e) {
      return e.what();
    }
  }
  // Builds a complete reservation request whose fixed values keep it the same from run to run.
  // Only the email code varies between tests.
  ZelvaneZ7OwnerKeyOperationRequest request(std::optional<std::string> code = std::nullopt) const {
    ZelvaneZ7OwnerKeyOperationRequest::Fields f;
    f.operationId = kOperation;
    f.idempotencyKey = Z7OperationFixtures::kIdempotencyKey;
    // Taken from the scripted server, so the request passes the challenge check in
    // reserveOperation unless a test hands over a different challenge.
    f.challengeId = server->challenge().challengeId();
    f.authorizationSignature = base64UrlEncodeUnpadded(Bytes(64, 0x51));
    f.emailOtp = std::move(code);
    f.candidateOwnerKeyId = Z7OperationFixtures::kCandidateGeneration;
    f.candidateSigningPublicKey = base64UrlEncodeUnpadded(Bytes(32, 0x21));
    // The sealing key is derived from a fixed scalar, which gives a real public key in the
    // expected record form without any randomness.
    f.candidateSealingPublicJwk =
        test::FakeKeyAuthorityBridge::recordOf(P256PrivateKey::fromScalar(Bytes(32, 0x07)).publicKey())
            .targetSealingPublicJwk;
    f.candidateRekeyVerifierPublicKey = base64UrlEncodeUnpadded(Bytes(32, 0x22));
    f.z7IntentSha256 = z7DigestText("intent");
    f.authorityBindingSha256 = z7DigestText("binding");
    return ZelvaneZ7OwnerKeyOperationRequest(std::move(f));
  }
};

// Three calls cover the cases: a mode alone, no mode, and a recovery authorization together with a
// mode.
TEST(Z7OwnerKeyCandidateCallbacks, TheAuthorizationAsksForTheChainOnlyWithAModeAndNoRecoveryAuthorization) {
  Fixture f;
  const auto authorization = f.scheduler.runTaskUntilIdle(f.callbacks->authorizeOwnerKeyOperation(
      std::nullopt, "session", "step-up", Z7OperationFixtures::kUser, ZelvaneAccessChainMode::prefer, {}));
  EXPECT_EQ(authorization.authorizationSignature, base64UrlEncodeUnpadded(Bytes(64, 0x51)));
  EXPECT_FALSE(authorization.emailOtp);
  f.scheduler.runTaskUntilIdle(f.callbacks->authorizeOwnerKeyOperation(std::nullopt, "session", "step-up",
                                                                       Z7OperationFixtures::kUser, std::nullopt, {}));
  // The mode is require on purpose of the case: if it were still read beside a recovery
  // authorization, a third entry would appear in starts.
  f.scheduler.runTaskUntilIdle(f.callbacks->authorizeOwnerKeyOperation(
      std::string(kRecovery), "session", "step-up", Z7OperationFixtures::kUser, ZelvaneAccessChainMode::require, {}));
  // Two entries for three calls, because the recovery call goes to the other route and is counted
  // in recoveryStarts.
  ASSERT_EQ(f.server->starts.size(), 2u);
  EXPECT_EQ(f.server->starts[0], (ZelvaneKeyAuthorityAccessChain{ZelvaneAccessChainMode::prefer,
                                                                 ZelvaneKeyAuthorityChainScope::onboardingReserve}));
  EXPECT_FALSE(f.server->starts[1]) << "no mode, no chain";
  EXPECT_EQ(f.server->recoveryStarts, std::vector<std::string>{kRecovery}) << "a recovery authorization, no chain";
}

// Covers no resolver, a blank answer and a padded answer. The first two must fail with the same
// message, since both leave the call without a usable code.
TEST(Z7OwnerKeyCandidateCallbacks, AnEmailChallengeNeedsTheTrimmedCode) {
  Fixture f;
  f.server->emailRequired = true;
  EXPECT_EQ(f.outcome(f.callbacks->authorizeOwnerKeyOperation(std::nullopt, "s", "t", Z7OperationFixtures::kUser,
                                                              std::nullopt, {})),
            "ZelvaneApiConfigurationException: Z7 owner-key authorization requires the current email code.");
  // Three spaces are an answer, but trimming leaves nothing, so this reaches the empty-code test
  // and not the missing-answer one.
  ZelvaneEmailOtpResolver blank = [](ZelvaneDeviceAuthorizationChallenge) -> QCoro::Task<std::optional<std::string>> {
    co_return std::string("   ");
  };
  EXPECT_EQ(f.outcome(f.callbacks->authorizeOwnerKeyOperation(std::nullopt, "s", "t", Z7OperationFixtures::kUser,
                                                              std::nullopt, blank)),
            "ZelvaneApiConfigurationException: Z7 owner-key authorization requires the current email code.");
  ZelvaneEmailOtpResolver typed = [](ZelvaneDeviceAuthorizationChallenge) -> QCoro::Task<std::optional<std::string>> {
    co_return std::string(" 123456 ");
  };
  const auto authorization = f.scheduler.runTaskUntilIdle(
      f.callbacks->authorizeOwnerKeyOperation(std::nullopt, "s", "t", Z7OperationFixtures::kUser, std::nullopt, typed));
  // The padded " 123456 " must come back without its spaces, as this is the value a later
  // reservation would send.
  EXPECT_EQ(authorization.emailOtp, "123456");
}

TEST(Z7OwnerKeyCandidateCallbacks, TheReservationChecksTheChallengeAndPostsOnceWithoutStepUp) {
  Fixture f;
  // Has the same purpose and form as the server's challenge but its own id, so the refusal can
  // come only from the id comparison.
  const auto other = [&f] {
    DeviceChallengeFields fields;
    fields.purpose = "key_authority";
    fields.extended = true;
    fields.challengeId = "0e000000-0000-4000-8000-0000000000c1";
    return ZelvaneDeviceAuthorizationChallenge::fromJson(signedDeviceChallengeJson(fields));
  }();
  EXPECT_EQ(f.outcome(f.callbacks->reserveOperation(other, {}, f.request(), {}, "s", "t", Z7OperationFixtures::kUser)),
            "Invalid argument(s) (challenge): Z7 owner-key email challenge does not match the reservation request.");
  EXPECT_TRUE(f.server->reservedCodes.empty()) << "nothing is sent";
  // An e-mail challenge without a resolver: the request goes once, with its own code.
  f.server->emailRequired = true;
  // The challenge asks for email confirmation, yet an empty resolver selects the single-post path,
  // so the request's code "654321" goes out unchanged.
  EXPECT_EQ(f.outcome(f.callbacks->reserveOperation(f.server->challenge(), {}, f.request("654321"), {}, "s", "t",
                                                    Z7OperationFixtures::kUser)),
            "ok");
  ASSERT_EQ(f.server->reservedCodes.size(), 1u);
  EXPECT_EQ(f.server->reservedCodes[0], "654321");
}

// One scripted rejection forces the step-up path to run twice: first with the code in the request,
// then with the one from the resolver.
TEST(Z7OwnerKeyCandidateCallbacks, AnEmailReservationWithAResolverRetriesWithTheNewCode) {
  Fixture f;
  f.server->emailRequired = true;
  f.server->rejections = 1;
  ZelvaneEmailOtpResolver typed = [](ZelvaneDeviceAuthorizationChallenge) -> QCoro::Task<std::optional<std::string>> {
    co_return std::string("222222");
  };
  // The session check passed here does nothing, so the session stays current throughout and only
  // the rejected code affects the outcome.
  EXPECT_EQ(f.outcome(f.callbacks->reserveOperation(
                f.server->challenge(), typed, f.request("111111"), [] {}, "s", "t", Z7OperationFixtures::kUser)),
            "ok");
  ASSERT_EQ(f.server->reservedCodes.size(), 2u);
  EXPECT_EQ(f.server->reservedCodes[0], "111111");
  EXPECT_EQ(f.server->reservedCodes[1], "222222");
}

TEST(Z7OwnerKeyCandidateCallbacks, WithoutAResolverTheInstallationKeyIsUnavailable) {
  // The fixture passes no options to the callbacks, which leaves the installation-key resolver
  // empty.
  Fixture f;
  EXPECT_EQ(f.outcome(f.callbacks->resolveInstallationKey()),
            "ZelvaneApiConfigurationException: Z7 installation key is unavailable.");
}

// Follows the wrapper from its text to the envelope's JSON. The call is expected to end in the
// server's scripted exception, after the envelope has been recorded.
TEST(Z7OwnerKeyCandidateCallbacks, TheCandidatePreparedEnvelopeCarriesTheWrapperWithoutPadding) {
  Fixture f;
  // 14 bytes of text: base64 would need padding.
  const std::string wrapper = "z7.kowner.v1.e";
  KeyAuthorityOperationReceipt receipt;
  receipt.operationId = kOperation;
  receipt.payload.receiptId = Z7OperationFixtures::kReceipt;
  receipt.payload.operationId = kOperation;
  // The payload names the digest of the same wrapper text that is passed in, so the receipt and
  // the wrapper agree with each other.
  receipt.payload.wrapperSha256 = base64UrlEncodeUnpadded(sha256(bytesOf(wrapper)));
  receipt.payloadSha256 = z7DigestText("payload");
  receipt.signature = base64UrlEncodeUnpadded(Bytes(64, 0x33));
  receipt.signingKeyVersion = 2;
  EXPECT_EQ(f.outcome(f.callbacks->finalizeCandidatePrepared(wrapper, receipt, "s", Z7OperationFixtures::kUser)),
            "Bad state: finalized");
  ASSERT_EQ(f.server->envelopes.size(), 1u);
  const std::string sent = f.server->envelopes[0]["wrapper_ciphertext_base64url"];
  // The decoded content must be the whole wrapper text: 14 bytes become 19 characters, and the
  // search below confirms that no padding sign was added.
  EXPECT_EQ(sent, base64UrlEncodeUnpadded(bytesOf(wrapper)));
  EXPECT_EQ(sent.find('='), std::string::npos);
  EXPECT_EQ(f.server->envelopes[0]["wrapper_format"], "z7.kowner.v1");
  // The id comes from the receipt, since finalizeCandidatePrepared has no operation parameter of
  // its own.
  EXPECT_EQ(f.server->finalizedOperations, std::vector<std::string>{kOperation});
}

}  // namespace
}  // namespace zelvane
