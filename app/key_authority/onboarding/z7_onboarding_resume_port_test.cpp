// The app-server port's onboarding resume calls: a port made for other work
// refuses each, the port over the API client sends each to its route and
// hands back what the server answered.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/zelvane_api_client.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/base64.h"
#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/core/secure_random.h"
#include "app/key_authority/z7_key_authority_app_server.h"
#include "app/key_authority/z7_key_authority_callbacks.h"
#include "tests/support/app_server/fake_recovery_routes.h"
#include "tests/support/key_authority/key_authority_harness.h"
#include "tests/support/onboarding/z7_saga_test_server.h"

namespace zelvane {
namespace {

constexpr char kOperation[] = "94a5b6c7-d8e9-4f3a-94b1-5c6d7e8f90a1";
constexpr char kChallenge[] = "8394a5b6-c7d8-4e29-83a0-4b5c6d7e8f90";

// The client belongs to the harness, so the pointer is made with an empty owner and deletes
// nothing. In return it keeps nothing alive either: the harness has to outlive the port and any
// task started from it.
std::shared_ptr<Z7KeyAuthorityAppServer> portOver(RecoveryHarness& h) {
  return createZ7KeyAuthorityAppServer(std::shared_ptr<const ZelvaneApiClient>(std::shared_ptr<void>(), &h.client));
}

std::string keyAuthorityPath(const std::string& tail) {
  return "/v1/users/" + std::string(RecoveryHarness::kUser) + "/key-authority/" + tail;
}

TEST(OnboardingResumePort, APortOutsideOnboardingResumeRefusesEachCall) {
  test::UnusedZ7AppServer unused;
  // StateError puts "Bad state: " in front of the text it was thrown with, which is why the
  // expected messages in these tests carry that prefix.
  const std::string message = "Bad state: Z7 onboarding resume call is unavailable.";
  // Takes any task type, since the calls return different results. The task is created by the
  // caller, outside this try, so the refusal has to arrive through the task: an exception thrown
  // directly by the call would escape the test.
  const auto expectRefused = [&](auto task) {
    try {
      runToCompletion(std::move(task));
      ADD_FAILURE() << "the call was not refused";
    } catch (const StateError& e) {
      EXPECT_EQ(e.text(), message);
    }
  };
  expectRefused(unused.rebindZ7OnboardingOperationSession(3, kOperation, "session", std::nullopt, "u"));
  expectRefused(
      unused.authorizeExpiredOnboarding("sig", kChallenge, std::nullopt, 3, kOperation, "session", std::nullopt, "u"));
  expectRefused(unused.finalizeExpiredOnboarding(kChallenge, Json::object(), "session", std::nullopt, "u"));
}

TEST(OnboardingResumePort, ThePortOverTheApiClientForwardsTheRebind) {
  RecoveryHarness h;
  const std::string path = keyAuthorityPath(std::string("operations/") + kOperation + "/session-rebind");
  // The answer says revision 5 while the call below sends 4, so a port that merely echoed its
  // argument would be noticed.
  h.answerSigned("POST", path, 200,
                 Json{{"version", "z7-onboarding-session-rebind-v1"},
                      {"operation_id", kOperation},
                      {"state", "KA_CANDIDATE_PREPARED"},
                      {"revision", 5},
                      {"replayed", false}});
  const ZelvaneZ7OnboardingSessionRebind rebind = runToCompletion(portOver(h)->rebindZ7OnboardingOperationSession(
      4, kOperation, h.token, std::string("step-up"), RecoveryHarness::kUser));
  EXPECT_EQ(h.lastRequest().path(), path);
  EXPECT_TRUE(h.server.records().back().proofVerified);
  // The whole body is compared: the expected revision is its only member, and the operation id
  // travels in the path.
  EXPECT_EQ(h.lastBody(), (Json{{"expected_revision", 4}}));
  EXPECT_EQ(h.lastRequest().header("x-zelvane-supabase-step-up-authorization"), "Bearer step-up");
  EXPECT_EQ(rebind.operationId, kOperation);
  EXPECT_EQ(rebind.state, ZelvaneZ7OwnerKeyOperationState::keyAuthorityCandidatePrepared);
  EXPECT_EQ(rebind.revision, 5);
}

TEST(OnboardingResumePort, ThePortOverTheApiClientForwardsTheExpiredCompletionCalls) {
  RecoveryHarness h;
  // These answers have made-up members on purpose. The port hands the JSON back as it came,
  // without parsing it, so checking its content is left to the caller.
  const Json authorization{{"authorization_challenge_id", kChallenge}, {"binding", {{"a", 1}}}};
  const Json finalized{{"state", "COMMITTED"}, {"receipt", {{"b", 2}}}};
  h.answerSigned("POST", keyAuthorityPath("expired-onboarding/authorizations"), 200, authorization);
  h.answerSigned("POST", keyAuthorityPath("expired-onboarding/finalize"), 200, finalized);
  const auto port = portOver(h);

  // Several arguments are plain strings that the compiler would let change places. Each has its
  // own value here, so a swapped pair would show up in the wrong body member.
  const Json authorized = runToCompletion(port->authorizeExpiredOnboarding(
      "sig", kChallenge, std::string("123456"), 7, kOperation, h.token, std::nullopt, RecoveryHarness::kUser));
  EXPECT_EQ(h.lastRequest().path(), keyAuthorityPath("expired-onboarding/authorizations"));
  EXPECT_TRUE(h.server.records().back().proofVerified);
  EXPECT_EQ(h.lastBody().at("operation_id"), kOperation);
  EXPECT_EQ(h.lastBody().at("expected_revision"), 7);
  EXPECT_EQ(h.lastBody().at("challenge_id"), kChallenge);
  EXPECT_EQ(h.lastBody().at("authorization_signature"), "sig");
  EXPECT_EQ(h.lastBody().at("email_otp"), "123456");
  EXPECT_EQ(authorized, authorization);

  const Json receipt{{"receipt_payload", {{"c", 3}}}};
  const Json answer = runToCompletion(
      port->finalizeExpiredOnboarding(kChallenge, receipt, h.token, std::string("up"), RecoveryHarness::kUser));
  EXPECT_EQ(h.lastRequest().path(), keyAuthorityPath("expired-onboarding/finalize"));
  // Unlike the authorization above, which is checked member by member, this body is compared
  // whole: the challenge and the receipt, nested unchanged, and nothing else.
  EXPECT_EQ(h.lastBody(), (Json{{"authorization_challenge_id", kChallenge}, {"receipt", receipt}}));
  EXPECT_EQ(h.lastRequest().header("x-zelvane-supabase-step-up-authorization"), "Bearer up");
  EXPECT_EQ(answer, finalized);
}

// Records each rebind with the session checks made so far, and answers the
// operation it was asked for at the next revision.
class RebindServer final : public test::UnusedZ7AppServer {
 public:
  QCoro::Task<ZelvaneZ7OnboardingSessionRebind> rebindZ7OnboardingOperationSession(
      std::int64_t expectedRevision, std::string operationId, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId) override {
    // Recorded before the failure is thrown, so a refused call is counted too. An absent step-up
    // token is written as "-", and the check count at the end shows how many session checks came
    // before the server was reached.
    calls.push_back(std::to_string(expectedRevision) + " " + operationId + " " + sessionToken + " " +
                    stepUpAccessToken.value_or("-") + " " + userId + " after " + std::to_string(*checks) + " checks");
    if (failure) throw StateError(*failure);
    ZelvaneZ7OnboardingSessionRebind rebind;
    rebind.operationId = operationId;
    // Moves the revision on by one, 4 to 5, so the test can tell the server's answer from the
    // argument.
    rebind.revision = expectedRevision + 1;
    co_return rebind;
  }
  // Shared with the checks that RebindFixture hands out, so both count in the same place.
  std::shared_ptr<int> checks = std::make_shared<int>(0);
  std::optional<std::string> failure;
  std::vector<std::string> calls;
};

// The callbacks are made from the server, the scheduler and the random source, so those members
// have to stay declared before them. The Key Authority client is null because the rebind goes to
// the app server alone.
struct RebindFixture {
  VirtualScheduler scheduler{SystemClock().now()};
  SystemSecureRandom random;
  std::shared_ptr<RebindServer> server = std::make_shared<RebindServer>();
  std::shared_ptr<Z7KeyAuthorityCallbacks> callbacks =
      Z7KeyAuthorityCallbacks::create(server, nullptr, scheduler.clock(), scheduler, random);
  // Fails from the check numbered `failAt` on (0: never).
  Z7RequireCurrentSession check(int failAt = 0) {
    // The closure holds its own reference to the counter and does not touch the fixture. It counts
    // before it decides, so with failAt 2 the first check passes and the second throws with the
    // counter already at 2.
    auto checks = server->checks;
    return [checks, failAt] {
      ++*checks;
      if (failAt != 0 && *checks >= failAt) throw StateError("session replaced");
    };
  }
};

TEST(OnboardingResumeCallbacks, TheRebindChecksTheSessionAroundTheServersRebind) {
  RebindFixture f;
  const ZelvaneZ7OnboardingSessionRebind rebind = f.scheduler.runTaskUntilIdle(
      f.callbacks->rebindOnboardingSession(4, kOperation, f.check(), "session", std::string("up"), "user"));
  // One check is counted when the server is called and two at the end, which places one check
  // before the rebind and one after it.
  EXPECT_EQ(f.server->calls,
            (std::vector<std::string>{std::string("4 ") + kOperation + " session up user after 1 checks"}));
  EXPECT_EQ(*f.server->checks, 2);
  EXPECT_EQ(rebind.operationId, kOperation);
  EXPECT_EQ(rebind.revision, 5);
}

TEST(OnboardingResumeCallbacks, TheRebindFailsOnALostSessionOrARefusal) {
  struct Row {
    const char* name;
    int failAt;
    std::optional<std::string> serverFailure;
    std::size_t serverCalls;
    std::string message;
  };
  // The number of server calls tells the cases apart: a session lost before the rebind keeps the
  // server from being called at all, while one lost after it discards an answer the server has
  // already given.
  const std::vector<Row> rows{
      {"lost before", 1, std::nullopt, 0, "Bad state: session replaced"},
      {"lost after", 2, std::nullopt, 1, "Bad state: session replaced"},
      {"server refuses", 0, std::string("refused"), 1, "Bad state: refused"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RebindFixture f;
    f.server->failure = row.serverFailure;
    try {
      f.scheduler.runTaskUntilIdle(
          f.callbacks->rebindOnboardingSession(4, kOperation, f.check(row.failAt), "session", std::nullopt, "user"));
      ADD_FAILURE() << "the rebind did not fail";
    } catch (const StateError& e) {
      EXPECT_EQ(e.text(), row.message);
    }
    EXPECT_EQ(f.server->calls.size(), row.serverCalls);
  }
}

// The hold intent of a RESERVED onboarding: a fresh "prefer" context for the
// hold action, then the intent registered with the evidence and a UUID v4
// transition request id, the session checked around each step.
TEST(OnboardingResumeCallbacks, TheReservedHoldRegistersItsIntentUnderAFreshContext) {
  test::KeyAuthorityHarness h;
  SystemSecureRandom random;
  auto server = std::make_shared<test::ScriptedZ7CandidateServer>(h.fake);
  server->operation["state"] = "RESERVED";
  // The client is lent without ownership, as the harness holds it and outlives the callbacks.
  auto callbacks = Z7KeyAuthorityCallbacks::create(
      server, std::shared_ptr<KeyAuthorityClient>(std::shared_ptr<void>(), h.client.get()), h.scheduler.clock(),
      h.scheduler, random);
  int checks = 0;
  // 32 bytes, the length of a SHA-256 digest, which gives 43 characters of unpadded base64url.
  const std::string evidence = base64UrlEncodeUnpadded(Bytes(32, 0x44));
  h.run(callbacks->putReservedOnboardingOnSafetyHold(
      {}, evidence, server->operation["operation_id"].get<std::string>(), [&] { ++checks; }, "session", std::nullopt,
      test::kKaOwnerId));
  // Two steps, the context request and the intent, with a check before, between and after them
  // make three.
  EXPECT_EQ(checks, 3);
  // Fatal on purpose, since the next line indexes the first element and would read past the end of
  // an empty vector.
  ASSERT_EQ(server->contextRequests.size(), 1u);
  EXPECT_EQ(server->contextRequests[0].at("action"), "put_candidate_on_safety_hold");
  ASSERT_EQ(server->intents.size(), 1u);
  const Json& intent = server->intents[0];
  EXPECT_EQ(intent.at("evidence_sha256"), evidence);
  const std::string transitionRequestId = intent.at("transition_request_id").get<std::string>();
  // The id is made afresh in each run, so only its form can be checked and not its value.
  EXPECT_NO_THROW(requireZ7UuidV4(transitionRequestId, "transitionRequestId"));
}

}  // namespace
}  // namespace zelvane
