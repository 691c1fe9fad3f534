// The commit of a prepared candidate against the fake Key Authority and a
// scripted app server that follows it: from every state the server reports
// the commit runs the remaining steps to COMMITTED, each with its transition
// evidence and readback; the first onboarding commits through the
// acknowledgement exchange and copes with a final advance whose outcome it
// cannot know; a prepared candidate is put on safety hold from any state.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/core/secure_random.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "app/key_authority/owner_key/z7_owner_key_orchestration_service.h"
#include "app/key_authority/owner_key/z7_owner_key_saga_digests.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/release/vault_release_protocol_router.h"
#include "tests/support/app_server/fake_owner_key_operation_routes.h"
#include "tests/support/drand/fake_time_lock_share_provider.h"
#include "tests/support/key_authority/key_authority_harness.h"
#include "tests/support/onboarding/z7_saga_test_server.h"

namespace zelvane {
namespace {

using namespace test;

// Passes every post to the fake Key Authority; the answer of the post after
// `failAfterActing` is armed is replaced by that status once the fake acted.
class ActingThenFailingTransport final : public KeyAuthorityTransport {
 public:
  // Keeps a reference, so the fake has to outlive the transport; Fixture declares its harness
  // first for that.
  explicit ActingThenFailingTransport(FakeKeyAuthority& fake) : fake_(fake) {}
  QCoro::Task<KeyAuthorityTransportResponse> post(KeyAuthorityTransportRequest request) override {
    // The fake handles the request before the answer is replaced, so its state has already changed
    // when the client sees the failure.
    KeyAuthorityTransportResponse response = co_await fake_.post(std::move(request));
    if (failAfterActing) {
      response.statusCode = *failAfterActing;
      response.headers = {{"content-type", "application/json"}};
      response.body = bytesOf(R"({"error":"unavailable"})");
      // Disarms after one answer, so the acknowledgement post that follows the failed advance gets
      // its real answer.
      failAfterActing.reset();
    }
    co_return response;
  }
  std::optional<int> failAfterActing;

 private:
  FakeKeyAuthority& fake_;
};

// With status 409, this is the refusal that acknowledgeCommit turns into an empty result instead
// of an exception.
constexpr char kNotCommitted[] = R"({"error":"onboarding_commit_not_committed"})";

// Joins a real service, client and callbacks to the fake Key Authority and the scripted app
// server, so the tests exercise the whole path of a commit and look at both sides afterwards.
struct Fixture {
  // The defaults give an onboarding from generation 0, the one combination that commits through
  // the acknowledgement. Tests of the plain final advance pass "password-rekey" and 1.
  explicit Fixture(const char* purpose = "onboarding", std::int64_t current = 0) {
    server->operation["purpose"] = purpose;
    server->operation["current_generation"] = current;
    // The candidate is one generation ahead of the current one: current 1 gives candidate 2, which
    // is what the re-key test expects in the server material.
    server->operation["candidate_generation"] = current + 1;
    server->setState("KA_CANDIDATE_PREPARED");
    // Server and candidate must name the same factor, because the transitions carry the
    // candidate's reference.
    server->factorReference = part.factorReference;
    h.fake.owner(kKaOwnerId).authorityGeneration = current;
    // This client posts through `transport`, which is what lets a test replace the answer of a
    // single post.
    client = std::make_unique<KeyAuthorityClient>(kFakeKeyAuthorityEndpoint, transport, *h.signer, h.receiptKey,
                                                  h.receiptKey, h.scheduler.clock());
    // The aliasing constructor with an empty owner yields a shared_ptr that does not own the
    // client. The unique_ptr member remains the owner and must outlive the callbacks, which the
    // declaration order provides.
    callbacks = Z7KeyAuthorityCallbacks::create(
        server, std::shared_ptr<KeyAuthorityClient>(std::shared_ptr<void>(), client.get()), h.scheduler.clock(),
        h.scheduler, random);
  }

  // Builds the candidate from the server's operation at the time of the call, so a test has to set
  // the state and generations first.
  Z7PreparedOwnerKeyCandidate prepared() const {
    const ZelvaneZ7OwnerKeyOperation operation = ZelvaneZ7OwnerKeyOperation::fromJson(server->operation);
    ZelvaneZ7OwnerRecoveryShareARegistration::Fields share;
    share.registrationId = "7a000000-0000-4000-8000-0000000000d1";
    // The share belongs to the generation being created, not to the current one.
    share.authorityGeneration = operation.candidateGeneration;
    share.currentVerifierSha256 = kaDigest("verifier");
    share.factorCommitmentSha256 = kaDigest("factor commitment");
    share.packageRootSha256 = kaDigest("package root");
    share.deathMaterialRootSha256 = kaDigest("death root");
    // The server's receipt has to carry the digest of this ciphertext; the refusal test scripts a
    // digest of another one to break the match.
    share.timeLockCiphertextBase64Url = base64UrlEncodeUnpadded(Bytes(96, 0x7c));
    share.timeLockRound = 1000;
    share.shareACommitmentSha256 = kaDigest("share a");
    share.registrationReceiptSha256 = kaDigest("receipt");
    share.registeredAt = UtcInstant::fromSeconds(kKaStart);
    return Z7PreparedOwnerKeyCandidate{
        operation,
        ZelvaneZ7OwnerKeyCandidateResume::fromJson(
            Z7OperationFixtures::candidateResumeFor(server->operation, kKaOwnerId, part), kKaOwnerId, operation),
        "7a000000-0000-4000-8000-0000000000d2",
        "z7.kowner.v1.derived",
        ZelvaneZ7OwnerRecoveryShareARegistration(share),
        ""};
  }
  // The candidate at the Key Authority and the operation at the server, both in `state`.
  void at(const std::string& state) {
    FakeKeyAuthority::Candidate c;
    c.operationId = kKaOperationId;
    c.state = state;
    c.factorReference = part.factorReference;
    // Both generations follow the server's operation, so the two sides agree: with current 1 the
    // candidate expects 1 and proposes 2.
    c.expectedGeneration = server->operation["current_generation"].get<std::int64_t>();
    c.proposedGeneration = c.expectedGeneration + 1;
    h.fake.owner(kKaOwnerId).candidates[kKaOperationId] = c;
    server->setState(state);
  }
  std::string kaState() { return h.fake.owner(kKaOwnerId).candidates[kKaOperationId].state; }
  // Bodies come back in posting order, which the tests use to pair them with the expected steps.
  std::vector<Json> kaBodies() const {
    std::vector<Json> bodies;
    for (const auto& post : h.fake.posts()) bodies.push_back(parseJson(textOf(post.bodyAtArrival), "body"));
    return bodies;
  }
  std::size_t count(const std::string& route) const {
    const auto routes = server->routes();
    return static_cast<std::size_t>(std::count(routes.begin(), routes.end(), route));
  }

  Z7OwnerKeyOrchestrationService service() {
    return Z7OwnerKeyOrchestrationService(server, callbacks, store, timeLock, random);
  }
  // Not a coroutine itself: it starts the service's task and hands it back, so the service passed
  // in has to live until that task has finished. commitOutcome does this by keeping it in a local.
  QCoro::Task<void> commit(Z7OwnerKeyOrchestrationService& s) {
    // Counts its calls, which shows whether a run passed AUTH_COMMIT_REQUIRED.
    Z7OwnerKeyOrchestrationService::CommitAuth auth = [this]() -> QCoro::Task<void> {
      ++commitAuthCalls;
      co_return;
    };
    return s.commitPreparedCandidate(kKaBearer, auth, prepared(), "session", "ka-session-token", kKaOwnerId, {},
                                     [this] { ++sessionChecks; });
  }
  // Turns the result of a task into one string, so a table of cases can compare successes and
  // failures alike. The specific exception types are caught before std::exception, which would
  // otherwise take them and blur the distinction.
  std::string outcome(QCoro::Task<void> task) {
    try {
      h.run(std::move(task));
      return "ok";
    } catch (const Z7InterruptedOnboardingRestartRequiredException& e) {
      return std::string("restart, another device: ") + (e.startedOnAnotherDevice() ? "yes" : "no");
    } catch (const KeyAuthorityTransportException& e) {
      // A failure without a status shows as status 0, so it cannot be mistaken for an HTTP answer.
      return "Key Authority status " + std::to_string(e.statusCode().value_or(0));
    } catch (const Z7OwnerKeyOrchestrationException& e) {
      return e.what();
    } catch (const std::exception& e) {
      return std::string("other: ") + e.what();
    }
  }
  std::string commitOutcome() {
    auto s = service();
    return outcome(commit(s));
  }

  // The harness comes first because the transport and the server hold on to its fake; members are
  // destroyed in reverse order, so the fake goes last. The same holds for `memory` and
  // `lifecycle`, which `storage` refers to.
  KeyAuthorityHarness h;
  ActingThenFailingTransport transport{h.fake};
  std::unique_ptr<KeyAuthorityClient> client;
  SystemSecureRandom random;
  Z7OperationFixtures::Candidate part;
  std::shared_ptr<ScriptedZ7CandidateServer> server = std::make_shared<ScriptedZ7CandidateServer>(h.fake);
  std::shared_ptr<Z7KeyAuthorityCallbacks> callbacks;
  InMemorySecureStore memory;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{memory, lifecycle};
  std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> store = createZ7AuthorizedOwnerKeyStore(storage);
  FakeTimeLockShareProvider timeLock;
  // Together with `sessionChecks`, filled by the lambdas in commit(), which capture this fixture.
  int commitAuthCalls = 0;
  int sessionChecks = 0;
};

// The text returned by what() carries the type name in front, while message(), used in the re-key
// test, does not.
std::string orchestrationMessage(const std::string& text) { return "Z7OwnerKeyOrchestrationException: " + text; }

// Starts once at each of the six states and expects exactly the steps from there on. Starting at
// AUTH_COMMITTED, index 3, gives 6 - 3 = 3 posts (one activation and two advances) and 4 reads.
TEST(Z7OwnerKeyCandidateCommit, FromEveryStateTheRemainingStepsRunWithTheirEvidenceToCommitted) {
  // A password re-key (plain final advance, no access chain). Seeds by step: receipt payload,
  // wrapper, auth intent, receipt payload, receipt payload, wrapper.
  struct Step {
    const char* from;
    const char* action;
    const char* to;
    const char* seed;
  };
  const Step steps[] = {
      {"KA_CANDIDATE_PREPARED", "advance_candidate", "HETZNER_CANDIDATE_VERIFIED", "receipt"},
      {"HETZNER_CANDIDATE_VERIFIED", "advance_candidate", "AUTH_COMMIT_REQUIRED", "wrapper"},
      {"AUTH_COMMIT_REQUIRED", "advance_candidate", "AUTH_COMMITTED", "auth"},
      {"AUTH_COMMITTED", "activate_candidate", "KA_ACTIVATED", "receipt"},
      {"KA_ACTIVATED", "advance_candidate", "HETZNER_ACTIVATED", "receipt"},
      {"HETZNER_ACTIVATED", "advance_candidate", "COMMITTED", "wrapper"},
  };
  for (std::size_t first = 0; first < std::size(steps); ++first) {
    SCOPED_TRACE(steps[first].from);
    Fixture f("password-rekey", 1);
    f.at(steps[first].from);
    const auto candidate = f.prepared();
    EXPECT_EQ(f.commitOutcome(), "ok");
    EXPECT_EQ(f.kaState(), "COMMITTED");
    EXPECT_EQ(f.server->operation.at("state"), "COMMITTED");
    // Indices 0 to 2 start at or before AUTH_COMMIT_REQUIRED and so pass it once; from index 3 on
    // the step is already behind.
    EXPECT_EQ(f.commitAuthCalls, first <= 2 ? 1 : 0) << "only when passing AUTH_COMMIT_REQUIRED";
    const std::vector<Json> bodies = f.kaBodies();
    // Asserted rather than expected, because the loop below indexes the steps and the reads by the
    // number of posts.
    ASSERT_EQ(bodies.size(), std::size(steps) - first) << f.h.fake.lastRefusal();
    // One read before the steps, one after each.
    ASSERT_EQ(f.server->reads.size(), bodies.size() + 1);
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      const Step& step = steps[first + i];
      SCOPED_TRACE(step.to);
      EXPECT_EQ(bodies[i].at("action"), step.action);
      if (std::string(step.action) == "advance_candidate") {
        EXPECT_EQ(bodies[i].at("expected_state"), step.from);
        EXPECT_EQ(bodies[i].at("next_state"), step.to);
        // The final advance of a re-key must not ask for an acknowledgement, since nothing in that
        // path would send one.
        EXPECT_FALSE(bodies[i].contains("onboarding_commit_acknowledgement"));
      }
      // The expected generation stays the one before the commit in all steps, even after the
      // activation.
      EXPECT_EQ(bodies[i].at("expected_generation"), 1);
      EXPECT_EQ(bodies[i].at("factor_reference"), f.part.factorReference);
      EXPECT_EQ(bodies[i].at("candidate_generation_id"), f.part.candidateGenerationId);
      const std::string seed = std::string(step.seed) == "receipt"   ? candidate.candidate.receiptPayloadSha256()
                               : std::string(step.seed) == "wrapper" ? candidate.candidate.wrapperSha256()
                                                                     : candidate.candidate.authIntentSha256();
      // Read i is the one that preceded post i. Recomputing the evidence from it shows that a step
      // hashes the state it started from and not an older copy held by the candidate.
      const auto readback = ZelvaneZ7OwnerKeyOperation::fromJson(f.server->reads[i]);
      EXPECT_EQ(bodies[i].at("evidence_sha256"), z7TransitionEvidenceSha256(readback, seed));
      EXPECT_EQ(f.server->reads[i].at("state"), step.from);
    }
    EXPECT_EQ(f.server->reads.back().at("state"), "COMMITTED");
    // All six starting points lie at or before HETZNER_ACTIVATED, so each run registers the share
    // exactly once.
    ASSERT_EQ(f.server->shareARegistrations.size(), 1u);
    EXPECT_EQ(f.server->shareARegistrations[0].at("registration_id"), "7a000000-0000-4000-8000-0000000000d1");
    // No access chain outside onboarding.
    ASSERT_FALSE(f.server->chains.empty());
    for (const auto& chain : f.server->chains) EXPECT_EQ(chain, std::nullopt);
    EXPECT_GT(f.sessionChecks, 0);
  }
}

// Pins both halves of the condition for the acknowledged path: the second case changes only the
// generation, the third only the purpose, and each falls back to the plain advance.
TEST(Z7OwnerKeyCandidateCommit, OnlyTheFirstOnboardingCommitsWithTheAcknowledgement) {
  struct Case {
    const char* purpose;
    std::int64_t current;
    bool acknowledged;
  };
  const Case cases[] = {{"onboarding", 0, true}, {"onboarding", 1, false}, {"level2-recovery", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.purpose) + " " + std::to_string(c.current));
    Fixture f(c.purpose, c.current);
    // Starting one step earlier makes the run reach HETZNER_ACTIVATED by itself, so it does not
    // ask the server about an earlier final advance.
    f.at("KA_ACTIVATED");
    EXPECT_EQ(f.commitOutcome(), "ok");
    EXPECT_EQ(f.kaState(), "COMMITTED");
    const std::vector<Json> bodies = f.kaBodies();
    // The plain path ends with the advance. The acknowledged path has one more post after it.
    EXPECT_EQ(bodies.back().at("action"), c.acknowledged ? "acknowledge_onboarding_commit" : "advance_candidate");
    EXPECT_EQ(f.count("ackFinalize"), c.acknowledged ? 1u : 0u);
    // Every step of an onboarding prefers the access chain; other purposes send none.
    const bool onboarding = std::string(c.purpose) == "onboarding";
    ASSERT_FALSE(f.server->chains.empty());
    for (const auto& chain : f.server->chains) {
      EXPECT_EQ(chain.has_value(), onboarding);
      if (chain) {
        EXPECT_EQ(chain->mode, ZelvaneAccessChainMode::prefer);
      }
    }
  }
}

// Covers what happens when the final advance fails: an unknown outcome is settled by the
// acknowledgement, a definite refusal is not. Where the acknowledgement finds no commit, the
// advance's own failure has to surface.
TEST(Z7OwnerKeyCandidateCommit, AFirstOnboardingAdvanceWithoutAnAnswerCountsWhenAcknowledged) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> script;
    const char* outcome;
    const char* kaState;
  };
  const Case cases[] = {
      {"answer lost after the commit, acknowledged", [](Fixture& f) { f.h.fake.commitThenLoseNextAnswer(); }, "ok",
       "COMMITTED"},
      {"503 after the commit, acknowledged", [](Fixture& f) { f.transport.failAfterActing = 503; }, "ok", "COMMITTED"},
      {"503 before the commit, not acknowledged",
       [](Fixture& f) {
         // The first scripted answer meets the advance, the queued one the acknowledgement. The
         // 409 yields an empty result, so the caller sees the 503 of the advance.
         f.h.fake.scriptStatus(503, std::nullopt);
         f.h.fake.queueStatus(409, kNotCommitted);
       },
       "Key Authority status 503", "HETZNER_ACTIVATED"},
      {"timed out, not acknowledged",
       [](Fixture& f) {
         // The advance gets no answer and runs into the timeout, which counts as unknown; the
         // queued refusal then answers the acknowledgement.
         f.h.fake.holdNextAnswer();
         f.h.fake.queueStatus(409, kNotCommitted);
       },
       "timeout", "HETZNER_ACTIVATED"},
      {"409 surfaces without an acknowledgement",
       [](Fixture& f) { f.h.fake.scriptStatus(409, R"({"error":"candidate_state"})"); }, "Key Authority status 409",
       "HETZNER_ACTIVATED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Resumed at the last step whose advance the server has not registered:
    // the advance is the first post.
    f.at("HETZNER_ACTIVATED");
    // The scripts run after at(), so their one-shot failures meet the first posts of the commit.
    c.script(f);
    const std::string result = f.commitOutcome();
    // The text of the timeout is not pinned. The checks rule out success and the two messages that
    // would show the acknowledgement's result had replaced the original failure.
    if (std::string(c.outcome) == "timeout") {
      // The advance's own failure, not the acknowledgement's refusal.
      EXPECT_NE(result, "ok");
      EXPECT_NE(result, "Key Authority status 409");
      EXPECT_EQ(result.find("not committed at the Key Authority"), std::string::npos) << result;
    } else {
      EXPECT_EQ(result, c.outcome);
    }
    EXPECT_EQ(f.kaState(), c.kaState);
    // Recognises the refused case by its name, so "409" must not appear in the name of another
    // case.
    const bool conflict = std::string(c.name).find("409") != std::string::npos;
    // An unknown outcome leads to one acknowledgement. The 409 is decisive and is rethrown before
    // one is requested.
    EXPECT_EQ(f.count("ackAuthorize"), conflict ? 0u : 1u);
    EXPECT_EQ(f.server->operation.at("state"), std::string(c.outcome) == "ok" ? "COMMITTED" : "HETZNER_ACTIVATED");
  }
}

// Simulates a run that stopped between the final advance and its acknowledgement. The resumed run
// must not advance again but fetch the receipt of the earlier commit.
TEST(Z7OwnerKeyCandidateCommit, AResumedFinalStepWithTheAdvanceRegisteredIsOnlyAcknowledged) {
  Fixture f;
  f.at("HETZNER_ACTIVATED");
  // The final advance reached the Key Authority before the interruption.
  KeyAuthorityAdvanceCandidateRequest earlier;
  earlier.bearerToken = kKaBearer;
  earlier.candidateGenerationId = f.part.candidateGenerationId;
  earlier.context = f.h.context();
  earlier.evidenceSha256 = kaDigest("evidence");
  earlier.expectedState = KeyAuthorityCandidateState::hetznerActivated;
  earlier.factorReference = f.part.factorReference;
  earlier.nextState = KeyAuthorityCandidateState::committed;
  // Makes the earlier advance of the acknowledged kind, as the interrupted run would have sent it.
  earlier.requireCommitAcknowledgement = true;
  f.h.run(f.h.client->advanceCandidate(earlier));
  // Set by hand, because the earlier advance was sent with the harness's client and not through
  // the service.
  f.server->finalAdvanceRegistered = true;

  EXPECT_EQ(f.commitOutcome(), "ok");
  const std::vector<Json> bodies = f.kaBodies();
  // The list includes the post made above by the test itself, so the resumed commit contributed
  // just one.
  ASSERT_EQ(bodies.size(), 2u) << "the earlier advance and the acknowledgement";
  EXPECT_EQ(bodies[1].at("action"), "acknowledge_onboarding_commit");
  EXPECT_EQ(f.count("resume"), 1u);
  EXPECT_EQ(f.count("intent"), 0u) << "no second advance";
  EXPECT_EQ(f.server->operation.at("state"), "COMMITTED");
}

// With the final advance registered, the acknowledgement is the first post and meets the scripted
// 409. This error code turns into the restart exception, not into "not committed", so no second
// advance follows.
TEST(Z7OwnerKeyCandidateCommit, ARotatedAcknowledgementReceiptKeyAsksForARestartOnThisDevice) {
  Fixture f;
  f.at("HETZNER_ACTIVATED");
  f.server->finalAdvanceRegistered = true;
  f.h.fake.scriptStatus(409, R"({"error":"onboarding_commit_receipt_key_rotated"})");
  EXPECT_EQ(f.commitOutcome(), "restart, another device: no");
}

// The server's answer to the resume query must still describe the same operation in the same
// state; otherwise the commit stops.
TEST(Z7OwnerKeyCandidateCommit, AResumedFinalStepThatIsNotThatOperationIsRefused) {
  Fixture f;
  f.at("HETZNER_ACTIVATED");
  // Moves the operation back when the resume route is called. The first read has seen
  // HETZNER_ACTIVATED by then, so the two answers disagree.
  f.server->onCall = [&f](const std::string& route) {
    if (route == "resume") f.server->setState("KA_ACTIVATED");
  };
  EXPECT_EQ(f.commitOutcome(), orchestrationMessage("Interrupted Z7 onboarding commit readback is inconsistent."));
  // The Share-A registration has gone to the app server by this point, but nothing has reached the
  // Key Authority.
  EXPECT_TRUE(f.h.fake.posts().empty());
}

// Checks how far a refused commit got as well as its message, by counting the posts to the Key
// Authority.
TEST(Z7OwnerKeyCandidateCommit, RefusalsStopTheCommitWithTheirMessage) {
  struct Case {
    const char* name;
    const char* state;
    std::function<void(Fixture&)> script;
    const char* message;
    std::size_t posts;
  };
  // The first two states match no step and end in the final state check. The third sends its
  // advance but the server does not follow, hence one post; the fourth stops before the final
  // advance, hence none.
  const Case cases[] = {
      {"found reserved", "RESERVED", {}, "Z7 owner-key saga is not committable from RESERVED.", 0},
      {"found on hold", "SAFETY_HOLD", {}, "Z7 owner-key saga is not committable from SAFETY_HOLD.", 0},
      {"readback stays behind", "KA_CANDIDATE_PREPARED", [](Fixture& f) { f.server->moveOnFinalize = false; },
       "Z7 transition readback is KA_CANDIDATE_PREPARED; expected HETZNER_CANDIDATE_VERIFIED.", 1},
      {"Share-A receipt of another ciphertext", "HETZNER_ACTIVATED",
       [](Fixture& f) { f.server->shareACiphertextSha256 = kaDigest("another ciphertext"); },
       "Z7 owner recovery Share-A registration readback is inconsistent.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f("password-rekey", 1);
    f.at(c.state);
    if (c.script) c.script(f);
    EXPECT_EQ(f.commitOutcome(), orchestrationMessage(c.message));
    EXPECT_EQ(f.h.fake.posts().size(), c.posts);
  }
}

// One read decides whether a hold is needed or possible at all. Only when a request is attempted
// does a second read follow, and that read determines the result.
TEST(Z7OwnerKeyCandidateCommit, ASafetyHoldReadsFirstAndEndsOnTheHoldReadback) {
  struct Case {
    const char* name;
    const char* state;
    bool holdFails;
    const char* outcome;
    std::size_t posts;
    std::size_t reads;
  };
  const Case cases[] = {
      {"already held", "SAFETY_HOLD", false, "ok", 0, 1},
      {"committed", "COMMITTED", false,
       "Z7OwnerKeyOrchestrationException: A committed Z7 owner-key candidate cannot enter safety hold.", 0, 1},
      {"prepared", "HETZNER_CANDIDATE_VERIFIED", false, "ok", 1, 2},
      {"hold request fails", "HETZNER_CANDIDATE_VERIFIED", true,
       "Z7OwnerKeyOrchestrationException: Z7 transition readback is HETZNER_CANDIDATE_VERIFIED; expected SAFETY_HOLD.",
       0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.at(c.state);
    // The failure hits before the hold reaches the Key Authority, so there are no posts. The
    // service swallows it, and the outcome names the unchanged state instead of "challenge
    // refused".
    if (c.holdFails) f.server->failNext("challenge", std::make_exception_ptr(StateError("challenge refused")));
    auto s = f.service();
    EXPECT_EQ(f.outcome(s.putPreparedCandidateOnSafetyHold(
                  kKaBearer, {}, f.prepared(), [] {}, "session", "ka-session-token", kKaOwnerId)),
              c.outcome);
    EXPECT_EQ(f.h.fake.posts().size(), c.posts);
    EXPECT_EQ(f.count("read"), c.reads);
    // Only the successful hold has a request body to look at; it must name the state found by the
    // first read.
    if (c.posts == 1) {
      const Json body = f.kaBodies()[0];
      EXPECT_EQ(body.at("action"), "put_candidate_on_safety_hold");
      EXPECT_EQ(body.at("expected_state"), c.state);
      EXPECT_EQ(f.server->chains.back()->mode, ZelvaneAccessChainMode::prefer) << "an onboarding";
    }
  }
}

// Counterpart to the onboarding case above: the access chain preference depends on the purpose,
// also for a hold.
TEST(Z7OwnerKeyCandidateCommit, TheSafetyHoldOfAnotherPurposeSendsNoAccessChain) {
  Fixture f("password-rekey", 1);
  f.at("AUTH_COMMIT_REQUIRED");
  auto s = f.service();
  EXPECT_EQ(f.outcome(s.putPreparedCandidateOnSafetyHold(
                kKaBearer, {}, f.prepared(), [] {}, "session", "ka-session-token", kKaOwnerId)),
            "ok");
  EXPECT_EQ(f.kaState(), "SAFETY_HOLD");
  ASSERT_EQ(f.server->chains.size(), 1u);
  EXPECT_EQ(f.server->chains[0], std::nullopt);
}

// Copies the bytes while use() still provides them, so a test can compare them after the lease has
// ended.
QCoro::Task<Bytes> copyOut(SensitiveBytes& key) {
  auto take = [](std::span<std::uint8_t> bytes) -> QCoro::Task<Bytes> { co_return Bytes(bytes.begin(), bytes.end()); };
  co_return co_await key.use(take);
}

// Commits a re-key and then looks at the local store. The key bytes may move to the new id and
// generation only if generation, wrapper and factor in the server's material all match the
// candidate.
TEST(Z7OwnerKeyCandidateCommit, APasswordRekeyPromotesTheStoredKeyOnceTheServerMaterialIsTheCandidates) {
  constexpr char kPrevious[] = "7a000000-0000-4000-8000-0000000000e1";
  constexpr char kCommitted[] = "7a000000-0000-4000-8000-0000000000e2";
  struct Case {
    const char* name;
    std::function<void(ZelvaneZ7CurrentOwnerKeyMaterial&)> change;
    bool promoted;
  };
  // Each failing case changes one field, so dropping one of the three comparisons makes exactly
  // one case fail.
  const Case cases[] = {
      {"the candidate's material", [](auto&) {}, true},
      {"another generation", [](auto& m) { m.generation = 3; }, false},
      {"another wrapper", [](auto& m) { m.wrapperSha256 = kaDigest("other wrapper"); }, false},
      {"another factor", [](auto& m) { m.factorReference = "7a000000-0000-4000-8000-0000000000e3"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f("password-rekey", 1);
    // Starts past AUTH_COMMIT_REQUIRED, which keeps the run short and leaves the auth callback
    // uncalled.
    f.at("AUTH_COMMITTED");
    const Bytes keyBytes(32, 0x6b);
    SensitiveBytes key{ByteView(keyBytes)};
    // Generation 1 is the current generation of the operation, which the promotion names as the
    // one it replaces.
    f.h.run(f.store->writeCurrent(kPrevious, 1, key, kKaOwnerId));
    // The lease callback receives the derived id from the store, and returning it is how the test
    // gets hold of it.
    auto derivedOf = [](SensitiveBytes&, std::string derived,
                        Z7OwnerKeyLeaseWriteScheduler) -> QCoro::Task<std::string> { co_return derived; };
    const auto derived = f.h.run(f.store->withCurrentLease(kKaOwnerId, kPrevious, 1, derivedOf));
    ASSERT_TRUE(derived);

    ZelvaneZ7CurrentOwnerKeyMaterial material;
    material.ownerKeyId = kCommitted;
    material.generation = 2;
    material.wrapperSha256 = f.prepared().candidate.wrapperSha256();
    material.factorReference = f.part.factorReference;
    // Applied after the fields are filled with matching values, so the change is the single
    // difference.
    c.change(material);
    f.server->currentMaterial = material;
    Z7PreparedOwnerKeyCandidate candidate = f.prepared();
    // prepared() sets a fixed id; the promotion is given this field, so it has to be the id the
    // store derived for the key written above.
    candidate.derivedOwnerKeyId = *derived;
    auto s = f.service();
    Z7OwnerKeyOrchestrationService::CommitAuth auth = []() -> QCoro::Task<void> { co_return; };
    std::string result = "ok";
    try {
      f.h.run(s.commitPasswordRekey(
          auth, {}, candidate, [] {}, "session", kKaBearer, kKaOwnerId));
    } catch (const Z7OwnerKeyOrchestrationException& e) {
      result = e.message();
    }
    EXPECT_EQ(result, c.promoted ? "ok" : "Password re-key readback does not match the committed candidate.");
    // Holds in the failing cases too: the material is compared after the commit, so a mismatch
    // stops the promotion but does not undo the commit.
    EXPECT_EQ(f.kaState(), "COMMITTED");
    // The CURRENT bytes under this authority and generation; nothing when CURRENT is another.
    const auto leased = [&f](const char* authority, std::int64_t generation) -> std::optional<Bytes> {
      auto bytesOf = [](SensitiveBytes& k, std::string, Z7OwnerKeyLeaseWriteScheduler) { return copyOut(k); };
      try {
        return f.h.run(f.store->withCurrentLease(kKaOwnerId, authority, generation, bytesOf));
      } catch (const StateError&) {
        return std::nullopt;
      }
    };
    const auto promoted = leased(kCommitted, 2);
    const auto previous = leased(kPrevious, 1);
    if (c.promoted) {
      ASSERT_TRUE(promoted);
      EXPECT_EQ(*promoted, keyBytes) << "the same key under the next generation";
      EXPECT_FALSE(previous);
    } else {
      // After a mismatch the old label must still work with the same bytes, which shows that the
      // refused promotion left the store untouched.
      EXPECT_FALSE(promoted);
      ASSERT_TRUE(previous);
      EXPECT_EQ(*previous, keyBytes);
    }
  }
}

}  // namespace
}  // namespace zelvane
