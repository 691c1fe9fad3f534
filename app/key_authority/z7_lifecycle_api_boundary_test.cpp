/*
 * Tests the boundary between key-authority lifecycle code and the app server by running it against
 * a recording fake. The free conversion functions are called directly; the asynchronous calls go
 * through BoundaryFixture, whose virtual scheduler runs each task until nothing is left to do. The
 * fake keeps each request it receives, so a test checks both the result and what was sent,
 * including that nothing was sent. Its switches (email required, rejections, policy) must be set
 * before the call under test, because they are read while the task runs.
 */
#include "app/key_authority/z7_lifecycle_api_boundary.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/async/scheduler_fake.h"
#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "tests/support/app_server/fake_device_challenge_routes.h"
#include "tests/support/key_authority/key_authority_test_helpers.h"
#include "tests/support/onboarding/z7_saga_test_server.h"

namespace zelvane {
namespace {

using test::failureTextOf;

// The server context carries the first two ids. kOther is the differing value that the mismatch
// cases swap in.
constexpr char kOperation[] = "3f000000-0000-4000-8000-000000000001";
constexpr char kIdempotency[] = "3f000000-0000-4000-8000-000000000002";
constexpr char kOther[] = "3f000000-0000-4000-8000-0000000000ff";

// SHA-256 gives 32 bytes, so the unpadded base64url text is 43 characters long. The input is only
// a label: equal labels give equal digests, which lets a test rebuild the expected value.
std::string digestOf(const std::string& text) { return base64UrlEncodeUnpadded(sha256(bytesOf(text))); }

// Builds the context that the fake server answers with, and also the expected values in the
// conversion test. Any policy text is accepted, known or not, so the refusal of an unknown one can
// be tested too.
ZelvaneZ7LifecycleContext serverContext(std::string policy = "mfa-aal2") {
  ZelvaneZ7LifecycleContext c;
  c.operationId = kOperation;
  c.idempotencyKey = kIdempotency;
  c.ownerId = test::kApiUser;
  c.deviceId = test::kApiDevice;
  c.deviceGeneration = test::kApiGeneration;
  c.clientInstallId = test::kApiInstall;
  c.authorityGeneration = 3;
  c.releaseGeneration = 2;
  c.z7IntentSha256 = digestOf("intent");
  c.authorityBindingSha256 = digestOf("binding");
  c.stepUpPolicy = std::move(policy);
  // Reads the field and not the parameter, which was moved from on the line before. "mfa-aal2"
  // leaves the confirmation time as constructed; any other text, such as "device-email-recent",
  // sets it.
  if (c.stepUpPolicy != "mfa-aal2") c.emailConfirmedAt = UtcInstant::fromSeconds(1772366000);
  return c;
}

// Answers the four calls from fixed data and the public switches below. Requests are stored as
// JSON, so the tests compare the names and values in their serialized form.
class RecordingServer final : public test::UnusedZ7AppServer {
 public:
  QCoro::Task<ZelvaneDeviceAuthorizationChallenge> startKeyAuthorityChallenge(
      std::optional<ZelvaneKeyAuthorityAccessChain> chain, std::string, std::optional<std::string>,
      std::string) override {
    // An absent chain is recorded as well, so the size of the list is the number of challenges
    // started.
    chains.push_back(chain);
    test::DeviceChallengeFields fields;
    fields.purpose = "key_authority";
    fields.extended = true;
    fields.emailConfirmationRequired = emailRequired;
    co_return ZelvaneDeviceAuthorizationChallenge::fromJson(test::signedDeviceChallengeJson(fields));
  }
  QCoro::Task<std::string> signDeviceAuthorizationChallenge(ZelvaneDeviceAuthorizationChallenge, std::string) override {
    // The proof does not depend on the challenge: it is the same text that the intent tests build
    // by hand for their authorizations.
    co_return base64UrlEncodeUnpadded(Bytes(64, 0x52));
  }
  QCoro::Task<ZelvaneZ7PreparedLifecycleContext> prepareZ7LifecycleContext(ZelvaneZ7LifecycleContextRequest request,
                                                                           std::string, std::optional<std::string>,
                                                                           std::string) override {
    // Recorded before the rejection check, so refused attempts are in the list too: one rejection
    // followed by a success leaves two entries.
    contextRequests.push_back(request.toJson());
    if (rejections > 0) {
      // Counts down per call. With rejections at 1 the first request fails with the 403 and the
      // second gets a context.
      --rejections;
      throw ZelvaneApiException(403, "email_confirmation_rejected", "/v1/x");
    }
    // Action and challenge id are echoed from the request, but the context is fixed and names
    // kOperation whatever operation was asked for.
    co_return ZelvaneZ7PreparedLifecycleContext{request.action(), serverContext(policy), request.challengeId()};
  }
  QCoro::Task<ZelvaneZ7LifecycleIntentRegistration> registerZ7LifecycleIntent(ZelvaneZ7LifecycleIntentRequest request,
                                                                              std::string, std::optional<std::string>,
                                                                              std::string) override {
    intents.push_back(request.toJson());
    co_return ZelvaneZ7LifecycleIntentRegistration{request.operationId(), request.action()};
  }

  bool emailRequired = false;
  int rejections = 0;
  std::string policy = "mfa-aal2";
  std::vector<std::optional<ZelvaneKeyAuthorityAccessChain>> chains;
  std::vector<Json> contextRequests;
  std::vector<Json> intents;
};

// Members are initialised in declaration order, so the scheduler and server must stay above the
// boundary, whose constructor takes both. The server is shared so that a test can set its switches
// and read its records.
struct BoundaryFixture {
  BoundaryFixture() : boundary(server, scheduler.clock()) {}
  VirtualScheduler scheduler{UtcInstant::fromMicroseconds(0)};
  std::shared_ptr<RecordingServer> server = std::make_shared<RecordingServer>();
  ZelvaneZ7LifecycleApiBoundary boundary;
};

TEST(Z7LifecycleApiBoundary, ConvertsTheServersContextAndRefusesAnUnknownPolicy) {
  const std::pair<const char*, KeyAuthorityStepUpPolicy> known[] = {
      {"mfa-aal2", KeyAuthorityStepUpPolicy::mfaAal2},
      {"device-email-recent", KeyAuthorityStepUpPolicy::deviceEmailRecent},
      {"device-email-chain", KeyAuthorityStepUpPolicy::deviceEmailChain},
  };
  for (const auto& [text, policy] : known) {
    const auto converted = z7KeyAuthorityLifecycleContext(serverContext(text));
    EXPECT_EQ(converted.stepUpPolicy, policy) << text;
    EXPECT_EQ(converted.operationId, kOperation);
    EXPECT_EQ(converted.idempotencyKey, kIdempotency);
    EXPECT_EQ(converted.authorityGeneration, 3);
    EXPECT_EQ(converted.releaseGeneration, 2);
    EXPECT_EQ(converted.z7IntentSha256, digestOf("intent"));
    // Compared with a freshly built context, so the row without a confirmation time and the two
    // rows with one are covered by the same line.
    EXPECT_EQ(converted.emailConfirmedAt, serverContext(text).emailConfirmedAt);
  }
  // The policy text is matched exactly: the upper-case form of a known policy is refused, not
  // normalised.
  EXPECT_EQ(failureTextOf([] { z7KeyAuthorityLifecycleContext(serverContext("MFA-AAL2")); }),
            "FormatException: Unsupported Z7 lifecycle step-up policy.");
}

// The two action enums are separate types, so they are compared through their wire strings. A new
// lifecycle action has to be added to this list by hand.
TEST(Z7LifecycleApiBoundary, MapsEveryLifecycleActionByItsWireValue) {
  for (const auto action :
       {KeyAuthorityLifecycleAction::advanceCandidate, KeyAuthorityLifecycleAction::activateCandidate,
        KeyAuthorityLifecycleAction::putCandidateOnSafetyHold,
        KeyAuthorityLifecycleAction::reconcileCandidateFromSafetyHold,
        KeyAuthorityLifecycleAction::commitHeartbeatGeneration, KeyAuthorityLifecycleAction::prepareDeathShareB}) {
    EXPECT_EQ(wireValue(z7ApiLifecycleAction(action)), wireValue(action));
  }
  // Without an access-chain mode there is no chain at all, even though a scope is given.
  EXPECT_EQ(z7AccessChain(std::nullopt, ZelvaneKeyAuthorityChainScope::lifecycle), std::nullopt);
}

// The first code is refused by the server and the second accepted, which shows the retry, the
// trimming of the code and the reuse of one challenge.
TEST(Z7LifecycleApiBoundary, PreparesTheContextWithTheAcceptedCode) {
  BoundaryFixture f;
  f.server->emailRequired = true;
  f.server->rejections = 1;
  f.server->policy = "device-email-recent";
  int prompts = 0;
  ZelvaneEmailOtpResolver resolver = [&prompts](ZelvaneDeviceAuthorizationChallenge) {
    ++prompts;
    // The inner coroutine takes the count as a parameter, which is copied into its frame; a
    // capture would be lost with the temporary lambda. The calls yield " 654321 " and then "
    // 654322 ", padded so that trimming shows.
    return [](int n) -> QCoro::Task<std::optional<std::string>> {
      co_return std::optional<std::string>(" 65432" + std::to_string(n) + " ");
    }(prompts);
  };
  // The challenge expires five minutes after the system clock's now.
  f.scheduler.clock().set(UtcInstant::fromSeconds(std::time(nullptr)));
  const auto authorized = f.scheduler.runTaskUntilIdle(
      f.boundary.prepareCandidateContext(ZelvaneAccessChainMode::require, ZelvaneZ7LifecycleAction::advanceCandidate,
                                         resolver, kOperation, "session", std::string("step-up"), test::kApiUser));
  EXPECT_EQ(prompts, 2);
  // The result holds the code the server accepted, without its spaces, not the first one entered.
  EXPECT_EQ(authorized.acceptedEmailOtp, std::optional<std::string>("654322"));
  EXPECT_EQ(authorized.challengeId, test::kApiChallenge);
  EXPECT_EQ(authorized.context.stepUpPolicy, KeyAuthorityStepUpPolicy::deviceEmailRecent);
  // Two context requests but a single challenge: a refused code leads to a new prompt, not to a
  // new challenge.
  ASSERT_EQ(f.server->chains.size(), 1u);
  EXPECT_EQ(f.server->chains.front(), (ZelvaneKeyAuthorityAccessChain{ZelvaneAccessChainMode::require,
                                                                      ZelvaneKeyAuthorityChainScope::lifecycle}));
  ASSERT_EQ(f.server->contextRequests.size(), 2u);
  EXPECT_EQ(f.server->contextRequests[0]["email_otp"], "654321");
  EXPECT_EQ(f.server->contextRequests[1]["email_otp"], "654322");
}

// Here authorize gets neither a chain mode nor a way to ask for a code, while the challenge
// demands one. It fails by itself, before any context is requested.
TEST(Z7LifecycleApiBoundary, AuthorizationWithoutACodeWhereOneIsRequiredFails) {
  BoundaryFixture f;
  f.server->emailRequired = true;
  EXPECT_EQ(
      failureTextOf([&] {
        f.scheduler.runTaskUntilIdle(f.boundary.authorize(std::nullopt, {}, "session", std::nullopt, test::kApiUser));
      }),
      "ZelvaneApiConfigurationException: Key Authority lifecycle requires the current email confirmation code.");
}

TEST(Z7LifecycleApiBoundary, AnIntentMustMatchItsFreshAuthorizationBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    // Changes a single field of the authorization's context; the pre-send keeps the original, so
    // each case differs in exactly that field.
    std::function<void(KeyAuthorityLifecycleContext&)> change;
  };
  const Case cases[] = {
      {"operation", [](auto& c) { c.operationId = kOther; }},
      {"idempotency key", [](auto& c) { c.idempotencyKey = kOther; }},
      {"owner", [](auto& c) { c.ownerId = kOther; }},
      {"device", [](auto& c) { c.deviceId = kOther; }},
      {"device generation", [](auto& c) { c.deviceGeneration += 1; }},
      {"installation", [](auto& c) { c.clientInstallId = kOther; }},
  };
  for (const auto& c : cases) {
    // A new fixture for each case keeps the intent list empty at the start, so the check at the
    // end speaks for this case alone.
    BoundaryFixture f;
    KeyAuthorityLifecyclePreSend preSend;
    preSend.action = KeyAuthorityLifecycleAction::advanceCandidate;
    preSend.context = z7KeyAuthorityLifecycleContext(serverContext());
    preSend.bodySha256 = digestOf("body");
    preSend.body = Json{{"action", "advance_candidate"}, {"operation_id", kOperation}};
    // Copied from the pre-send's context, so the two agree until the case makes its change.
    Z7AuthorizedLifecycleContext authorization{preSend.context, test::kApiChallenge,
                                               base64UrlEncodeUnpadded(Bytes(64, 0x52)), std::nullopt};
    c.change(authorization.context);
    EXPECT_EQ(failureTextOf([&] {
                f.scheduler.runTaskUntilIdle(f.boundary.registerIntent(preSend, "session", std::string("step-up"),
                                                                       test::kApiUser, authorization));
              }),
              "FormatException: Z7 lifecycle intent does not match its fresh authorization context.")
        << c.name;
    // The refusal must come before the server call; a check made afterwards would give the same
    // text but leave an intent here.
    EXPECT_TRUE(f.server->intents.empty()) << c.name;
  }
}

// The matching counterpart of the mismatch cases: the pre-send and the authorization share one
// context, so the intent goes out. Challenge id and email code come from the authorization, action
// and operation id from the pre-send.
TEST(Z7LifecycleApiBoundary, RegistersTheIntentWithTheAuthorizationsProof) {
  BoundaryFixture f;
  KeyAuthorityLifecyclePreSend preSend;
  preSend.action = KeyAuthorityLifecycleAction::advanceCandidate;
  preSend.context = z7KeyAuthorityLifecycleContext(serverContext());
  preSend.bodySha256 = digestOf("body");
  preSend.body = Json{{"action", "advance_candidate"}, {"operation_id", kOperation}};
  const Z7AuthorizedLifecycleContext authorization{preSend.context, test::kApiChallenge,
                                                   base64UrlEncodeUnpadded(Bytes(64, 0x52)), std::string("123456")};
  f.scheduler.runTaskUntilIdle(
      f.boundary.registerIntent(preSend, "session", std::string("step-up"), test::kApiUser, authorization));
  ASSERT_EQ(f.server->intents.size(), 1u);
  const Json& intent = f.server->intents.front();
  EXPECT_EQ(intent["action"], "advance_candidate");
  EXPECT_EQ(intent["challenge_id"], test::kApiChallenge);
  EXPECT_EQ(intent["email_otp"], "123456");
  EXPECT_EQ(intent["operation_id"], kOperation);
}

}  // namespace
}  // namespace zelvane
