// The owner-key candidate's lifecycle steps over real HTTP on 127.0.0.1:
// context, intent and finalize through every state after KA_CANDIDATE_PREPARED,
// each taken only as far as the fake Key Authority moved the candidate, and
// the fake server's refusals as the real API client surfaces them.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/zelvane_api_client.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/clock.h"
#include "tests/support/api_test_harness.h"
#include "tests/support/app_server/fake_owner_key_operation_routes.h"
#include "tests/support/key_authority/fake_key_authority.h"

namespace zelvane {
namespace {

using F = Z7OperationFixtures;
using Action = ZelvaneZ7LifecycleAction;

// Context and intent both send this challenge. The fake server expects an intent to follow a
// context that was prepared for it.
constexpr char kChallenge[] = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";

// One row of the walk from prepared to committed. The action is held twice, as the enum the client
// takes and as the text written into request and receipt payloads, and the two have to agree.
struct Step {
  const char* from;
  Action action;
  const char* wire;
  const char* to;
  const char* idempotencyKey;
};
// The rows form a chain: the target of each is the start of the next, so their order cannot be
// changed. Each step has its own idempotency key, which the server hands out with the context, and
// the last one uses the operation's own key.
const Step kSteps[] = {
    {"KA_CANDIDATE_PREPARED", Action::advanceCandidate, "advance_candidate", "HETZNER_CANDIDATE_VERIFIED",
     "7a000000-0000-4000-8000-0000000000b1"},
    {"HETZNER_CANDIDATE_VERIFIED", Action::advanceCandidate, "advance_candidate", "AUTH_COMMIT_REQUIRED",
     "7a000000-0000-4000-8000-0000000000b2"},
    {"AUTH_COMMIT_REQUIRED", Action::advanceCandidate, "advance_candidate", "AUTH_COMMITTED",
     "7a000000-0000-4000-8000-0000000000b3"},
    {"AUTH_COMMITTED", Action::activateCandidate, "activate_candidate", "KA_ACTIVATED",
     "7a000000-0000-4000-8000-0000000000b4"},
    {"KA_ACTIVATED", Action::advanceCandidate, "advance_candidate", "HETZNER_ACTIVATED",
     "7a000000-0000-4000-8000-0000000000b5"},
    {"HETZNER_ACTIVATED", Action::advanceCandidate, "advance_candidate", "COMMITTED", F::kIdempotencyKey},
};

// Holds a real API client, the fake server's routes and the fake Key Authority, with the operation
// and the candidate starting in the same state. Afterwards the two move separately:
// keyAuthorityMoves() changes the candidate, and a successful finalize() changes the server's
// operation.
struct Lifecycle {
  explicit Lifecycle(const std::string& state) {
    Json op = F::operation();
    op["state"] = state;
    routes.operations()[F::kOperation] = op;
    keyAuthority.owner(F::kUser).candidates[F::kOperation].state = state;
    // The routes' tamper hook could change an answer; here it only copies it, so that a test can
    // read fields such as revision and replayed that the client's return values are not asked for.
    // lastAnswer holds the latest answer the hook has seen.
    routes.tamper = [this](Json& body) { lastAnswer = body; };
  }
  // The Key Authority takes the step: its candidate is in `state` now.
  void keyAuthorityMoves(const std::string& state) {
    keyAuthority.owner(F::kUser).candidates[F::kOperation].state = state;
    routes.tamper = [this](Json& body) { lastAnswer = body; };
  }
  std::string state() { return routes.operations().at(F::kOperation).at("state").get<std::string>(); }

  ZelvaneZ7PreparedLifecycleContext context(Action action) {
    ZelvaneZ7LifecycleContextRequest request(action, F::kOperation, kChallenge, F::bytesOf(64, 0x07), std::nullopt);
    return runToCompletion(
        api.client.prepareZ7LifecycleContext(request, api.sessionToken(), std::nullopt, api.userId()));
  }
  // Only bodyLabel changes the body digest. The same label gives the same intent again, and
  // another label stands for a different body in the same step, which the server tells apart.
  ZelvaneZ7LifecycleIntentRegistration intent(Action action, const char* wire, const std::string& bodyLabel = "body") {
    ZelvaneZ7LifecycleIntentRequest::Fields fields;
    fields.action = action;
    fields.operationId = F::kOperation;
    fields.challengeId = kChallenge;
    fields.authorizationSignature = F::bytesOf(64, 0x07);
    fields.bodySha256 = F::digest(bodyLabel);
    fields.publicRequest = Json{{"action", wire}, {"operation_id", F::kOperation}};
    return runToCompletion(api.client.registerZ7LifecycleIntent(ZelvaneZ7LifecycleIntentRequest(fields),
                                                                api.sessionToken(), std::nullopt, api.userId()));
  }
  // Builds the receipt from the two state names, digest included. The same pair therefore produces
  // the same receipt, which is how the replay at the end of the full walk is made. The caller
  // chooses the states freely, so a receipt can also claim a step that was never taken.
  ZelvaneZ7SagaTransition finalize(Action action, const char* wire, const std::string& from, const std::string& to) {
    Json payload = Json::object();
    payload["action"] = wire;
    payload["operation_id"] = F::kOperation;
    payload["from_state"] = from;
    payload["to_state"] = to;
    ZelvaneZ7LifecycleReceiptEnvelope envelope(action, F::kOperation, std::nullopt, payload,
                                               F::digest("receipt " + from + " " + to), F::bytesOf(64, 0x5a), 2);
    return runToCompletion(api.client.finalizeZ7CandidateLifecycle(F::kOperation, envelope, api.sessionToken(),
                                                                   std::nullopt, std::nullopt, api.userId()));
  }
  // Gives the status and message as one string, for example "409 intent_required", or "ok" if the
  // call goes through. Other exceptions are not caught and fail the test.
  template <typename Call>
  static std::string refusal(Call call) {
    try {
      call();
      return "ok";
    } catch (const ZelvaneApiException& e) {
      return std::to_string(e.statusCode()) + " " + e.message();
    }
  }

  SystemClock clock;
  ApiTestHarness api;
  // Declared after the clock and the harness whose scheduler it uses, and before the routes, which
  // take both the server and this Key Authority. Reordering these members would hand out
  // references to objects not yet built.
  test::FakeKeyAuthority keyAuthority{clock, api.scheduler};
  FakeOwnerKeyOperationRoutes routes{api.server, keyAuthority};
  Json lastAnswer;
};

TEST(Z7OwnerKeyLifecycleHttp, EveryStepFromThePreparedCandidateToCommittedOverHttp) {
  Lifecycle l("KA_CANDIDATE_PREPARED");
  std::int64_t revision = 0;
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.from);
    const ZelvaneZ7PreparedLifecycleContext prepared = l.context(step.action);
    EXPECT_EQ(prepared.context.idempotencyKey, step.idempotencyKey);
    EXPECT_EQ(prepared.context.deviceId, kApiTestDeviceId);
    EXPECT_EQ(prepared.context.deviceGeneration, kApiTestDeviceGeneration);
    EXPECT_EQ(prepared.context.clientInstallId, F::kClientInstall);
    EXPECT_EQ(prepared.context.authorityGeneration, 0);
    EXPECT_EQ(prepared.challengeId, kChallenge);
    EXPECT_EQ(l.intent(step.action, step.wire).operationId, F::kOperation);
    // The move has to come between intent and finalize: the server looks at the candidate when it
    // finalizes and answers 409 key_authority_state if the step has not been taken there.
    l.keyAuthorityMoves(step.to);
    EXPECT_EQ(l.finalize(step.action, step.wire, step.from, step.to).operationId, F::kOperation);
    EXPECT_EQ(l.state(), step.to);
    // A finalize raises the revision by exactly one, so the six steps end at 6. The answer read
    // here is the finalize's, as that was the last request made.
    EXPECT_EQ(l.lastAnswer.at("revision"), ++revision);
    EXPECT_EQ(l.lastAnswer.at("replayed"), false);
  }
  EXPECT_EQ(l.routes.intents().size(), 6u);
  EXPECT_TRUE(l.api.lastProofVerified());
  // The last receipt again is answered as a replay and moves nothing.
  l.finalize(Action::advanceCandidate, "advance_candidate", "HETZNER_ACTIVATED", "COMMITTED");
  EXPECT_EQ(l.lastAnswer.at("replayed"), true);
  EXPECT_EQ(l.lastAnswer.at("revision"), revision);
  EXPECT_EQ(l.routes.operations().at(F::kOperation).at("revision"), revision);
  EXPECT_EQ(l.state(), "COMMITTED");
}

// Each case starts from a new Lifecycle at KA_CANDIDATE_PREPARED and breaks one rule while keeping
// the others, so that the message shows which check refused it.
TEST(Z7OwnerKeyLifecycleHttp, TheServerRefusesStepsOutOfTurnOrAheadOfTheKeyAuthority) {
  struct Case {
    const char* name;
    std::function<std::string(Lifecycle&)> run;
    const char* outcome;
  };
  // Static, so that the lambdas below can use both without capturing them.
  static constexpr Action advance = Action::advanceCandidate;
  static constexpr const char* wire = "advance_candidate";
  const Case cases[] = {
      {"a finalize without an intent",
       [](Lifecycle& l) {
         // The candidate is moved first, so the missing intent is the only reason left to refuse.
         l.keyAuthorityMoves("HETZNER_CANDIDATE_VERIFIED");
         return Lifecycle::refusal(
             [&] { l.finalize(advance, wire, "KA_CANDIDATE_PREPARED", "HETZNER_CANDIDATE_VERIFIED"); });
       },
       "409 intent_required"},
      {"a step the Key Authority has not taken",
       [](Lifecycle& l) {
         l.context(advance);
         l.intent(advance, wire);
         return Lifecycle::refusal(
             [&] { l.finalize(advance, wire, "KA_CANDIDATE_PREPARED", "HETZNER_CANDIDATE_VERIFIED"); });
       },
       "409 key_authority_state"},
      {"a skipped step",
       [](Lifecycle& l) {
         l.context(advance);
         l.intent(advance, wire);
         // The Key Authority already agrees with the target state, so the refusal comes from the
         // step itself: AUTH_COMMIT_REQUIRED does not directly follow KA_CANDIDATE_PREPARED.
         l.keyAuthorityMoves("AUTH_COMMIT_REQUIRED");
         return Lifecycle::refusal([&] { l.finalize(advance, wire, "KA_CANDIDATE_PREPARED", "AUTH_COMMIT_REQUIRED"); });
       },
       "409 invalid_transition"},
      {"a receipt from another state",
       [](Lifecycle& l) {
         l.context(advance);
         l.intent(advance, wire);
         // This receipt describes a valid step and its target matches the candidate, but it starts
         // at HETZNER_CANDIDATE_VERIFIED while the server's operation is still at
         // KA_CANDIDATE_PREPARED.
         l.keyAuthorityMoves("AUTH_COMMIT_REQUIRED");
         return Lifecycle::refusal(
             [&] { l.finalize(advance, wire, "HETZNER_CANDIDATE_VERIFIED", "AUTH_COMMIT_REQUIRED"); });
       },
       "409 invalid_transition"},
      {"an intent before its context",
       [](Lifecycle& l) { return Lifecycle::refusal([&] { l.intent(advance, wire); }); }, "409 context_required"},
      {"an action that does not fit the state",
       [](Lifecycle& l) { return Lifecycle::refusal([&] { l.context(Action::activateCandidate); }); },
       "409 invalid_lifecycle_action"},
      {"another intent body for the same step",
       [](Lifecycle& l) {
         l.context(advance);
         l.intent(advance, wire);
         return Lifecycle::refusal([&] { l.intent(advance, wire, "another body"); });
       },
       "409 intent_mismatch"},
      {"the same intent again",
       [](Lifecycle& l) {
         l.context(advance);
         l.intent(advance, wire);
         l.intent(advance, wire);
         // lastAnswer belongs to the second registration, which is accepted without an error and
         // marked as a replay.
         return l.lastAnswer.at("replayed") == true ? std::string("replayed") : std::string("new");
       },
       "replayed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lifecycle l("KA_CANDIDATE_PREPARED");
    EXPECT_EQ(c.run(l), c.outcome);
    EXPECT_EQ(l.state(), "KA_CANDIDATE_PREPARED") << "nothing moved";
  }
}

}  // namespace
}  // namespace zelvane
