// The callbacks' candidate lifecycle transitions and the onboarding commit
// acknowledgement, against the fake Key Authority and a scripted app server:
// each transition prepares its own context, registers the intent before the
// Key Authority sees the request, reports the receipt where it should, and
// checks the session where it should; the acknowledgement binds the
// committed operation, retries within its window and zero-fills its body.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/core/secure_random.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "app/key_authority/z7_key_authority_callbacks.h"
#include "tests/support/key_authority/key_authority_harness.h"
#include "tests/support/onboarding/z7_saga_test_server.h"

namespace zelvane {
namespace {

using namespace test;
using State = KeyAuthorityCandidateState;
using Kind = std::string;

// Names the candidate generation in each transition. The tests pass it through and assert nothing
// about its value.
constexpr char kCandidateGeneration[] = "7a000000-0000-4000-8000-0000000000f2";
// An id that belongs to nothing in the fixture. Tests put it where the real operation, owner or
// idempotency key is expected, so that exactly one comparison fails.
constexpr char kOther[] = "7a000000-0000-4000-8000-0000000000ee";

// Joins the harness's fake Key Authority, the scripted app server and the callbacks under test.
// Lambdas built here capture `this`, so a Fixture has to stay where it was constructed and outlive
// the tasks it starts; each test case therefore builds its own as a local.
struct Fixture {
  Fixture() {
    Z7KeyAuthorityCallbacks::Options options;
    // The observer gets only a view, so the bytes are copied out for the test to inspect after the
    // call has ended. emplace replaces an earlier copy, and the optional stays empty if the
    // observer is never called, which is what the ASSERT_TRUE(f.wipedBody) checks rely on.
    options.acknowledgementBodyWipeObserver = [this](ByteView bytes) { wipedBody.emplace(bytes.begin(), bytes.end()); };
    // The aliasing constructor with an empty owner gives a shared_ptr that points at the harness's
    // client without owning it. A plain shared_ptr from the raw pointer would delete a client that
    // the harness still holds.
    callbacks = Z7KeyAuthorityCallbacks::create(
        server, std::shared_ptr<KeyAuthorityClient>(std::shared_ptr<void>(), h.client.get()), h.scheduler.clock(),
        h.scheduler, random, std::move(options));
  }

  // Overwrites the Key Authority's whole candidate, not just its state. The generations 0 and 1 go
  // with the expectedGeneration of 0 in transition(), and the operation id and factor reference
  // are the same constants there, so a transition differs from the stored candidate only where a
  // test makes it differ. The app server's state is not touched; tests that need it to match call
  // setState themselves.
  void candidateAt(const std::string& state) {
    FakeKeyAuthority::Candidate c;
    c.operationId = kKaOperationId;
    c.state = state;
    c.factorReference = ScriptedZ7CandidateServer::kFactorReference;
    c.expectedGeneration = 0;
    c.proposedGeneration = 1;
    h.fake.owner(kKaOwnerId).candidates[kKaOperationId] = c;
  }
  std::string kaState() { return h.fake.owner(kKaOwnerId).candidates[kKaOperationId].state; }

  // Builds a complete request for one step. Tests vary it through from and to, or by changing the
  // returned value before running it, as the commit case does with accessChainMode.
  Z7CandidateTransition transition(State from, State to) {
    Z7CandidateTransition t;
    t.accessChainMode = ZelvaneAccessChainMode::require;
    t.keyAuthorityAccessToken = kKaBearer;
    t.candidateGenerationId = kCandidateGeneration;
    t.evidenceSha256 = kaDigest("evidence");
    t.expectedGeneration = 0;
    t.expectedState = from;
    t.factorReference = ScriptedZ7CandidateServer::kFactorReference;
    t.nextState = to;
    t.operationId = kKaOperationId;
    // Counts the check first and compares afterwards, so failingCheck is 1-based: with 3, the
    // first two checks pass and the third throws. The default of 0 never matches, because the
    // counter is already 1 at the first check.
    t.requireCurrentSession = [this] {
      ++sessionChecks;
      if (sessionChecks == failingCheck) throw StateError("session ended");
    };
    t.sessionToken = "session";
    t.stepUpAccessToken = std::string("step-up");
    t.userId = kKaOwnerId;
    return t;
  }
  // Maps a table's kind to the callback it exercises. A kind other than the three tested names,
  // "commit" in the tables here, goes to advanceCandidateForAcknowledgedCommit.
  QCoro::Task<KeyAuthorityLifecycleReceipt> run(const Kind& kind, Z7CandidateTransition t) {
    if (kind == "advance") return callbacks->advanceCandidate(std::move(t));
    if (kind == "activate") return callbacks->activateCandidate(std::move(t));
    if (kind == "hold") return callbacks->putCandidateOnSafetyHold(std::move(t));
    return callbacks->advanceCandidateForAcknowledgedCommit(std::move(t));
  }
  // Uses the same session counter as transition(). A test that commits first and then counts the
  // acknowledgement's checks has to reset sessionChecks in between.
  QCoro::Task<Z7OnboardingCommitAcknowledgementResult> acknowledge() {
    return callbacks->acknowledgeOnboardingCommit(
        {}, kKaIdempotencyKey, kKaOperationId,
        [this] {
          ++sessionChecks;
          if (sessionChecks == failingCheck) throw StateError("session ended");
        },
        "session", "ka-session-token", kKaOwnerId);
  }
  // The onboarding's final advance, so that the Key Authority holds a committed receipt.
  KeyAuthorityLifecycleReceipt commitAtTheKeyAuthority() {
    // Both sides start at HETZNER_ACTIVATED. After the run the Key Authority is at COMMITTED while
    // the app server stays behind, which is the gap the acknowledgement closes. The run also
    // leaves traces that later assertions count on: one Key Authority post, one access chain and
    // four session checks.
    candidateAt("HETZNER_ACTIVATED");
    server->setState("HETZNER_ACTIVATED");
    return h.run(run("commit", transition(State::hetznerActivated, State::committed)));
  }
  // Runs a task and reduces its end to one string, so that a table can compare success and
  // failures alike: "ok", the exception's message, or "Key Authority status 503" for a transport
  // failure. A transport failure without a status reads as status 0. The result of a successful
  // task is dropped. The std::exception handler has to come last, or it would take the exceptions
  // that the handlers above it name, if they derive from it.
  template <typename T>
  std::string outcome(QCoro::Task<T> task) {
    try {
      h.run(std::move(task));
      return "ok";
    } catch (const FormatException& e) {
      return e.message();
    } catch (const StateError& e) {
      return e.message();
    } catch (const KeyAuthorityTransportException& e) {
      return "Key Authority status " + std::to_string(e.statusCode().value_or(0));
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  // The harness is declared first because the server is built from h.fake and the constructor body
  // uses its client, clock and scheduler. Members are destroyed in reverse order, so the callbacks
  // and the server go before the harness they refer to.
  KeyAuthorityHarness h;
  SystemSecureRandom random;
  std::shared_ptr<ScriptedZ7CandidateServer> server = std::make_shared<ScriptedZ7CandidateServer>(h.fake);
  std::shared_ptr<Z7KeyAuthorityCallbacks> callbacks;
  // Counts the session checks of transition() and acknowledge() together. Set failingCheck before
  // the run to make the check with that number throw.
  int sessionChecks = 0;
  int failingCheck = 0;
  std::optional<Bytes> wipedBody;
};

// Runs the four callbacks through one table. The hold and the commit guard themselves with session
// checks (5 and 4), while the plain advance and the activation are expected to make none. The
// commit is also the one that stops after the intent, without a finalize.
TEST(Z7OwnerKeyCandidateTransitions, EachTransitionRegistersItsIntentBeforeTheKeyAuthorityAndReportsWhereItShould) {
  struct Case {
    Kind kind;
    const char* kaFrom;
    State from;
    State to;
    const char* action;
    const char* kaTo;
    std::vector<std::string> routes;
    ZelvaneAccessChainMode mode;
    int sessionChecks;
  };
  const std::vector<std::string> withFinalize = {"challenge", "context", "intent", "finalize"};
  const std::vector<std::string> withoutFinalize = {"challenge", "context", "intent"};
  const Case cases[] = {
      {"advance", "KA_CANDIDATE_PREPARED", State::keyAuthorityCandidatePrepared, State::hetznerCandidateVerified,
       "advance_candidate", "HETZNER_CANDIDATE_VERIFIED", withFinalize, ZelvaneAccessChainMode::require, 0},
      {"activate", "AUTH_COMMITTED", State::authCommitted, State::keyAuthorityActivated, "activate_candidate",
       "KA_ACTIVATED", withFinalize, ZelvaneAccessChainMode::require, 0},
      {"hold", "AUTH_COMMIT_REQUIRED", State::authCommitRequired, State::safetyHold, "put_candidate_on_safety_hold",
       "SAFETY_HOLD", withFinalize, ZelvaneAccessChainMode::require, 5},
      {"commit", "HETZNER_ACTIVATED", State::hetznerActivated, State::committed, "advance_candidate", "COMMITTED",
       withoutFinalize, ZelvaneAccessChainMode::prefer, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Fixture f;
    f.candidateAt(c.kaFrom);
    f.server->setState(c.kaFrom);
    Z7CandidateTransition t = f.transition(c.from, c.to);
    // With the mode left unset the recorded chain is expected to carry prefer, so this case covers
    // the default; the other three pass require and expect it back.
    if (c.kind == "commit") t.accessChainMode.reset();
    const auto receipt = f.h.run(f.run(c.kind, t));
    EXPECT_EQ(receipt.state, c.kaTo);
    EXPECT_EQ(f.kaState(), c.kaTo);
    EXPECT_EQ(f.server->routes(), c.routes);
    // ASSERT stops here if the post is missing, since posts()[0] is read next. The fake's last
    // refusal is printed to show why a request was turned away.
    ASSERT_EQ(f.h.fake.posts().size(), 1u) << f.h.fake.lastRefusal();
    // Taken as it was on arrival, since the sender may change its buffer afterwards. The digest
    // below is computed over this exact text; writing the parsed JSON out again could give other
    // bytes and so another digest.
    const std::string posted = textOf(f.h.fake.posts()[0].bodyAtArrival);
    const Json body = parseJson(posted, "lifecycle body");
    // Index 2 is the intent in both route lists: challenge, context, intent. Each recorded call
    // holds the number of Key Authority posts at that moment, so 0 shows that the intent came
    // first.
    EXPECT_EQ(body.at("action"), c.action);
    // The intent arrived before the post and names its exact body.
    EXPECT_EQ(f.server->calls[2].keyAuthorityPosts, 0u);
    ASSERT_EQ(f.server->intents.size(), 1u);
    EXPECT_EQ(f.server->intents[0].at("body_sha256"), base64UrlEncodeUnpadded(sha256(bytesOf(posted))));
    EXPECT_EQ(f.server->intents[0].at("challenge_id"), kApiChallenge);
    ASSERT_EQ(f.server->contextRequests.size(), 1u);
    EXPECT_EQ(f.server->contextRequests[0].at("action"), c.action);
    ASSERT_EQ(f.server->chains.size(), 1u);
    EXPECT_EQ(f.server->chains[0], (ZelvaneKeyAuthorityAccessChain{c.mode, ZelvaneKeyAuthorityChainScope::lifecycle}));
    EXPECT_EQ(f.sessionChecks, c.sessionChecks);
    // The commit's body asks the Key Authority for an acknowledgement, and the app server's own
    // operation must still be in its old state. For the others the finalize has to carry the
    // digest of the very receipt the callback returned, and it moves the server's operation to the
    // same state as the Key Authority's candidate.
    if (c.kind == "commit") {
      EXPECT_EQ(body.at("onboarding_commit_acknowledgement"), "required");
      EXPECT_EQ(body.at("expected_generation"), 0);
      EXPECT_EQ(f.server->operation.at("state"), "HETZNER_ACTIVATED") << "the server learns of it later";
    } else {
      ASSERT_EQ(f.server->finalizes.size(), 1u);
      EXPECT_EQ(f.server->finalizes[0].at("receipt_payload_sha256"), receipt.receiptPayloadSha256);
      EXPECT_EQ(f.server->operation.at("state"), c.kaTo);
    }
  }
}

// The id has to be a valid version 4 UUID and the same in both requests, since a second id in the
// finalize would no longer name the registered intent. The plain advance in the second half is the
// counterpart: its field is present but null.
TEST(Z7OwnerKeyCandidateTransitions, TheSafetyHoldSendsOneNewTransitionRequestIdWithTheIntentAndTheFinalize) {
  Fixture f;
  f.candidateAt("KA_CANDIDATE_PREPARED");
  f.h.run(f.callbacks->putCandidateOnSafetyHold(f.transition(State::keyAuthorityCandidatePrepared, State::safetyHold)));
  ASSERT_EQ(f.server->intents.size(), 1u);
  ASSERT_EQ(f.server->finalizes.size(), 1u);
  const std::string id = f.server->intents[0].at("transition_request_id").get<std::string>();
  EXPECT_NO_THROW(requireZ7UuidV4(id, "transitionRequestId"));
  EXPECT_EQ(f.server->finalizes[0].at("transition_request_id"), id);
  EXPECT_EQ(f.server->intents[0].at("evidence_sha256"), kaDigest("evidence"));

  Fixture advance;
  advance.candidateAt("KA_CANDIDATE_PREPARED");
  advance.h.run(advance.callbacks->advanceCandidate(
      advance.transition(State::keyAuthorityCandidatePrepared, State::hetznerCandidateVerified)));
  ASSERT_EQ(advance.server->intents.size(), 1u);
  EXPECT_TRUE(advance.server->intents[0].at("transition_request_id").is_null());
}

// Fails one numbered check per case and reads from the routes and posts how far the call got. For
// the hold, check 3 leaves the intent registered but nothing posted, check 4 comes after the post
// and prevents the finalize, and check 5 still ends the call with an error although the finalize
// has gone out.
TEST(Z7OwnerKeyCandidateTransitions, AnEndedSessionStopsTheGuardedTransitionsAtEachCheck) {
  // The hold checks before and after the context, after the intent, after the
  // post and after the finalize; the acknowledged commit all but the last.
  struct Case {
    Kind kind;
    const char* kaFrom;
    State from;
    State to;
    int failingCheck;
    std::vector<std::string> routes;
    std::size_t posts;
  };
  const Case cases[] = {
      {"hold", "AUTH_COMMITTED", State::authCommitted, State::safetyHold, 1, {}, 0},
      {"hold", "AUTH_COMMITTED", State::authCommitted, State::safetyHold, 2, {"challenge", "context"}, 0},
      {"hold", "AUTH_COMMITTED", State::authCommitted, State::safetyHold, 3, {"challenge", "context", "intent"}, 0},
      {"hold", "AUTH_COMMITTED", State::authCommitted, State::safetyHold, 4, {"challenge", "context", "intent"}, 1},
      {"hold",
       "AUTH_COMMITTED",
       State::authCommitted,
       State::safetyHold,
       5,
       {"challenge", "context", "intent", "finalize"},
       1},
      {"commit", "HETZNER_ACTIVATED", State::hetznerActivated, State::committed, 1, {}, 0},
      {"commit",
       "HETZNER_ACTIVATED",
       State::hetznerActivated,
       State::committed,
       3,
       {"challenge", "context", "intent"},
       0},
      {"commit",
       "HETZNER_ACTIVATED",
       State::hetznerActivated,
       State::committed,
       4,
       {"challenge", "context", "intent"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + " check " + std::to_string(c.failingCheck));
    Fixture f;
    f.candidateAt(c.kaFrom);
    f.failingCheck = c.failingCheck;
    EXPECT_EQ(f.outcome(f.run(c.kind, f.transition(c.from, c.to))), "session ended");
    EXPECT_EQ(f.server->routes(), c.routes);
    EXPECT_EQ(f.h.fake.posts().size(), c.posts);
  }
}

TEST(Z7OwnerKeyCandidateTransitions, TheAcknowledgementFinalizesTheVerifiedCommitAndZeroFillsItsBody) {
  Fixture f;
  const KeyAuthorityLifecycleReceipt advanced = f.commitAtTheKeyAuthority();
  // Drops the commit's calls and its four session checks so that the routes and the count of 6
  // below belong to the acknowledgement alone. The chains and the Key Authority's posts are not
  // cleared, which is why those are read at index 1 and their expected size is 2.
  f.server->calls.clear();
  f.sessionChecks = 0;
  const auto result = f.h.run(f.acknowledge());
  EXPECT_EQ(result.committedReceipt.state, "COMMITTED");
  EXPECT_EQ(result.committedReceipt.receiptPayloadSha256, advanced.receiptPayloadSha256);
  EXPECT_EQ(f.server->routes(), (std::vector<std::string>{"challenge", "ackAuthorize", "ackFinalize"}));
  ASSERT_EQ(f.server->chains.size(), 2u);
  EXPECT_EQ(f.server->chains[1],
            (ZelvaneKeyAuthorityAccessChain{ZelvaneAccessChainMode::prefer,
                                            ZelvaneKeyAuthorityChainScope::onboardingAcknowledgement}));
  ASSERT_EQ(f.h.fake.posts().size(), 2u) << f.h.fake.lastRefusal();
  const Bytes posted = f.h.fake.posts()[1].bodyAtArrival;
  const Json sent = parseJson(textOf(posted), "acknowledgement body");
  EXPECT_EQ(sent.at("action"), "acknowledge_onboarding_commit");
  ASSERT_GE(f.h.fake.posts()[1].request.headers.size(), 2u);
  EXPECT_EQ(f.h.fake.posts()[1].request.headers[1].second, "Bearer ka-session-token") << "the step-up token";

  // The finalize carries two receipts: the one from the commit, whose four fields must arrive
  // unchanged, and the Key Authority's receipt for the acknowledgement. Comparing the written JSON
  // also catches an additional field. The second receipt points back to the first through its
  // payload digest and names the challenge of this authorization.
  ASSERT_EQ(f.server->acknowledgementFinalizes.size(), 1u);
  const auto& [committed, receipt] = f.server->acknowledgementFinalizes[0];
  Json expectedCommitted = Json::object();
  expectedCommitted["receipt_payload"] = advanced.receiptPayload;
  expectedCommitted["receipt_payload_sha256"] = advanced.receiptPayloadSha256;
  expectedCommitted["receipt_signature"] = advanced.receiptSignature;
  expectedCommitted["receipt_signing_key_version"] = advanced.receiptSigningKeyVersion;
  EXPECT_EQ(writeJson(committed), writeJson(expectedCommitted));
  EXPECT_EQ(receipt.at("payload").at("committed_receipt_payload_sha256"), advanced.receiptPayloadSha256);
  EXPECT_EQ(receipt.at("payload").at("authorization_challenge_id"), ScriptedZ7CandidateServer::kAckChallenge);

  ASSERT_TRUE(f.wipedBody);
  EXPECT_EQ(f.wipedBody->size(), posted.size());
  // The parentheses matter: Bytes(n, 0) is n zero bytes, whereas braces would list two elements.
  // The expected length comes from the body the Key Authority received, so a buffer that was
  // emptied instead of overwritten would fail.
  EXPECT_EQ(*f.wipedBody, Bytes(posted.size(), 0)) << "the body copy is zero-filled";
  // Before and after the authorization (twice inside it), after the post
  // and after the finalize.
  EXPECT_EQ(f.sessionChecks, 6);
}

// Each case alters one field of the authorization's binding, so a comparison that was dropped from
// the callback would show up as its own failing case. The single post is the one made by
// commitAtTheKeyAuthority().
TEST(Z7OwnerKeyCandidateTransitions, AnAuthorizationOfAnotherCommitIsRefusedBeforeTheBodyIsSent) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
  };
  const Case cases[] = {
      {"operation", [](Json& b) { b["operation_id"] = kOther; }},
      {"idempotency key", [](Json& b) { b["idempotency_key"] = kOther; }},
      {"owner", [](Json& b) { b["owner_id"] = kOther; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.commitAtTheKeyAuthority();
    f.server->tamperAcknowledgementBinding = c.change;
    EXPECT_EQ(f.outcome(f.acknowledge()),
              "Onboarding commit acknowledgement authorization differs from the committed operation.");
    EXPECT_EQ(f.h.fake.posts().size(), 1u) << "only the advance";
    EXPECT_TRUE(f.server->acknowledgementFinalizes.empty());
  }
}

TEST(Z7OwnerKeyCandidateTransitions, AnAcknowledgementRefusedWith503ThreeTimesPassesTheLastFailureOnWithItsBodyZeroed) {
  Fixture f;
  f.commitAtTheKeyAuthority();
  // Scripted after the commit, whose own post would otherwise take the first 503. One scripted and
  // two queued answers make three refusals, one for each attempt.
  f.h.fake.scriptStatus(503, std::nullopt);
  f.h.fake.queueStatus(503, std::nullopt);
  f.h.fake.queueStatus(503, std::nullopt);
  // Time is read from the harness's scheduler clock, the same one the callbacks were given, so the
  // waits can be compared exactly: 1 s + 3 s = 4 s, with no further wait after the third refusal.
  const UtcInstant started = f.h.scheduler.clock().now();
  EXPECT_EQ(f.outcome(f.acknowledge()), "Key Authority status 503");
  EXPECT_EQ(f.h.fake.posts().size(), 4u) << "the advance and three attempts";
  EXPECT_EQ(f.h.scheduler.clock().now() - started, std::chrono::seconds(4)) << "waits of 1 s and 3 s";
  ASSERT_TRUE(f.wipedBody);
  // Without this check an empty copy would pass the comparison below, since it equals zero bytes
  // of length zero.
  EXPECT_FALSE(f.wipedBody->empty());
  EXPECT_EQ(*f.wipedBody, Bytes(f.wipedBody->size(), 0));
  EXPECT_TRUE(f.server->acknowledgementFinalizes.empty());
}

// Here the authorization is genuine and the app server's answer names another operation. The
// callback must compare that answer too and not take a successful response as proof.
TEST(Z7OwnerKeyCandidateTransitions, AServerAcknowledgementOfAnotherOperationIsRefused) {
  Fixture f;
  f.commitAtTheKeyAuthority();
  f.server->acknowledgedOperationId = kOther;
  EXPECT_EQ(f.outcome(f.acknowledge()), "Zelvane committed a different onboarding acknowledgement than authorized.");
}

TEST(Z7OwnerKeyCandidateTransitions, TheAcknowledgementFinalizeIsRetriedAfterA503) {
  Fixture f;
  f.commitAtTheKeyAuthority();
  // Makes the next ackFinalize throw once. The failed attempt still counts as a route, hence two
  // ackFinalize entries, but only the one that succeeded is stored in acknowledgementFinalizes.
  f.server->failNext("ackFinalize",
                     std::make_exception_ptr(ZelvaneApiException(503, "unavailable", "/v1/onboarding/acknowledge")));
  const auto result = f.h.run(f.acknowledge());
  EXPECT_EQ(result.committedReceipt.state, "COMMITTED");
  EXPECT_EQ(f.server->acknowledgementFinalizes.size(), 1u);
  const auto routes = f.server->routes();
  EXPECT_EQ(std::count(routes.begin(), routes.end(), "ackFinalize"), 2);
}

// Tests two checks with different messages: the digest in the binding, then the content. Malformed
// bodies are bound to their own digest, so they get past the first check and fail on the second;
// the digest case uses the good body, so that only the binding can be at fault.
TEST(Z7CanonicalOnboardingBody, TheBodyMustMatchItsBindingAndBeTheNamedRequest) {
  const auto body = [](const std::string& text) { return bytesOf(text); };
  const auto bindingFor = [](const Bytes& bytes) {
    return Json{{"acknowledgement_body_sha256", base64UrlEncodeUnpadded(sha256(bytes))}};
  };
  const std::string good = R"({"version":"z7-key-authority-v1","action":"acknowledge_onboarding_commit"})";
  // A null message means the body is accepted; it is compared with the "none" that failure keeps
  // when nothing is thrown.
  struct Case {
    const char* name;
    std::string text;
    bool bindOther;
    const char* message;
  };
  const Case cases[] = {
      {"the request", good, false, nullptr},
      {"digest of another body", good, true, "Label body digest does not match its binding."},
      {"not JSON", "{\"version\":", false, "Label body is not the acknowledge_onboarding_commit request."},
      {"an array", "[]", false, "Label body is not the acknowledge_onboarding_commit request."},
      {"another version", R"({"version":"z7-key-authority-v2","action":"acknowledge_onboarding_commit"})", false,
       "Label body is not the acknowledge_onboarding_commit request."},
      {"another action", R"({"version":"z7-key-authority-v1","action":"abandon_onboarding_candidate"})", false,
       "Label body is not the acknowledge_onboarding_commit request."},
      {"no action", R"({"version":"z7-key-authority-v1"})", false,
       "Label body is not the acknowledge_onboarding_commit request."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = body(c.text);
    const Json binding = c.bindOther ? bindingFor(body("other")) : bindingFor(bytes);
    std::string failure = "none";
    try {
      // "Label" is the caller's name for the body and comes back as the first word of the
      // messages. The field name selects which digest in the binding is compared.
      requireZ7CanonicalOnboardingBody("acknowledge_onboarding_commit", binding, bytes, "acknowledgement_body_sha256",
                                       "Label");
    } catch (const FormatException& e) {
      failure = e.message();
    }
    EXPECT_EQ(failure, c.message ? c.message : "none");
  }
}

}  // namespace
}  // namespace zelvane
