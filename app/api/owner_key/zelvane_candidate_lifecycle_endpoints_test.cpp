// The lifecycle and expired-onboarding calls against the fake app server,
// and the records that refuse answers which do not belong to the request.
#include "app/api/owner_key/zelvane_candidate_lifecycle_endpoints.h"

#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/api/onboarding/zelvane_expired_onboarding_endpoints.h"
#include "app/api/onboarding/zelvane_z7_expired_onboarding_completion.h"
#include "app/api/zelvane_api_client.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "tests/support/api_test_harness.h"
#include "tests/support/app_server/fake_app_server.h"

namespace zelvane {
namespace {

// Each fixed id has its own value, so an id that lands in the wrong member makes a comparison
// fail. kOther doubles as the id that does not belong to the request and, in the valid records, as
// the idempotency key and the transition request id.
constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
constexpr char kOperation[] = "3a4b5c6d-7e8f-4a0b-9c1d-2e3f4a5b6c7d";
constexpr char kOther[] = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
constexpr char kChallenge[] = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
constexpr char kDevice[] = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b";

// Builds a well-formed base64url value of a chosen decoded length. bytesOf(64, 1) stands for a
// signature: 64 bytes become 86 characters without padding, which passes the 64-byte check
// although nothing was signed.
std::string bytesOf(std::size_t n, std::uint8_t fill) { return base64UrlEncodeUnpadded(Bytes(n, fill)); }
// SHA-256 gives 32 bytes, so the result is 43 characters and fits every 32-byte digest member.
// Different texts give different digests, which the unbound-evidence case below relies on.
std::string digestOf(const std::string& t) { return base64UrlEncodeUnpadded(sha256(Bytes(t.begin(), t.end()))); }

// The shared harness with every Key Authority call answered 200 and `answer`.
struct Harness : ApiTestHarness {
  // The handler captures this and reads answer when a request arrives, not when the route is set
  // up. A test can therefore assign a new answer between two calls on one harness. The harness
  // must stay at its address while the server can still call the handler.
  Harness() {
    for (const char* method : {"POST", "GET"}) {
      server.route(method, "/v1/users/[^/]+/key-authority/.*", FakeAppServer::Access::session,
                   [this](const FakeAppServerRequest&) { return FakeAppServer::json(200, answer); });
    }
  }
  const LoopbackHttpRequest& last() const { return lastRequest(); }

  // Set this before the call under test. It goes out whatever the path or the request body, so an
  // answer of the wrong kind is refused by the client's reader and not by the server.
  Json answer;
};

const std::string kBase = std::string("/v1/users/") + kUser + "/key-authority/";

// Turns a refusal into its text, so that accepted and refused input can share one table. Without a
// throw the result is "accepted". An exception of another type is not caught here and fails the
// test instead of passing for a refusal.
std::string messageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const FormatException& e) {
    return e.message();
  }
  return "accepted";
}

// A context that passes every check, with values at the lower edge where there is one:
// confirmation second 1, release generation 0. The policy is an e-mail policy, so the confirmation
// must be present. Cases below change one member and leave the rest valid, which ties the message
// to that member.
Json context() {
  return Json{{"operation_id", kOperation},
              {"idempotency_key", kOther},
              {"owner_id", kUser},
              {"device_id", kDevice},
              {"device_generation", 2},
              {"client_install_id", kChallenge},
              {"authority_generation", 1},
              {"release_generation", 0},
              {"z7_intent_sha256", digestOf("i")},
              {"authority_binding_sha256", digestOf("b")},
              {"step_up_policy", "device-email-recent"},
              {"email_confirmed_at", 1}};
}

// Wraps a context as the whole answer of the context call. The default argument is evaluated anew
// on each call, so edits to one result do not reach the next. The action is the one the context
// requests in these tests ask for.
Json prepared(Json ctx = context()) {
  return Json{{"action", "advance_candidate"},
              {"context", ctx},
              {"challenge_id", kChallenge},
              {"authorized_at", "2024-05-01T10:00:00Z"}};
}

// A valid safety hold, the one action that needs both a transition id and evidence. The evidence
// digest stands here twice, as a field and inside the public request, and the two must agree. The
// code starts with a space so that trimming shows in the body sent.
ZelvaneZ7LifecycleIntentRequest::Fields holdIntent() {
  return {.action = ZelvaneZ7LifecycleAction::putCandidateOnSafetyHold,
          .operationId = kOperation,
          .challengeId = std::string(kChallenge),
          .authorizationSignature = bytesOf(64, 1),
          .emailOtp = std::string(" 654321"),
          .transitionRequestId = std::string(kOther),
          .evidenceSha256 = digestOf("evidence"),
          .bodySha256 = digestOf("body"),
          .publicRequest = Json{{"action", "put_candidate_on_safety_hold"},
                                {"operation_id", kOperation},
                                {"evidence_sha256", digestOf("evidence")}}};
}

// The payload takes its action and operation from the same arguments as the envelope, so the
// binding check passes for any action given. The key version 1 is the lowest one accepted.
ZelvaneZ7LifecycleReceiptEnvelope envelope(ZelvaneZ7LifecycleAction action, std::optional<std::string> transition) {
  return ZelvaneZ7LifecycleReceiptEnvelope(action, kOperation, std::move(transition),
                                           Json{{"action", wireValue(action)}, {"operation_id", kOperation}},
                                           digestOf("payload"), bytesOf(64, 2), 1);
}

// A finalizer answer for kOperation. It serves both finalize calls of the first test and, with its
// operation id replaced, the mismatch case of the second.
const Json kTransition{{"operation_id", kOperation}, {"state", "SAFETY_HOLD"}, {"revision", 3}, {"replayed", false}};

TEST(ZelvaneCandidateLifecycleEndpointsTest, EveryCallAsTheServerReceivesIt) {
  Harness h;
  h.answer = prepared();
  // The code has a trailing space here and a leading one in holdIntent(), so trimming is covered
  // at both ends.
  const ZelvaneZ7LifecycleContextRequest contextRequest(ZelvaneZ7LifecycleAction::advanceCandidate, kOperation,
                                                        kChallenge, bytesOf(64, 1), std::string("123456 "));
  const auto ctx = runToCompletion(h.client.prepareZ7LifecycleContext(contextRequest, h.token, std::nullopt, kUser));
  EXPECT_TRUE(h.server.records().back().proofVerified);
  EXPECT_EQ(h.last().target, kBase + "intents/context");
  // Comparing the serialized text, not parsed values, also pins the order of the members and the
  // absence of extra ones. The expected code is "123456", without the space it was given with.
  EXPECT_EQ(textOf(h.last().body), writeJson(Json{{"action", "advance_candidate"},
                                                  {"operation_id", kOperation},
                                                  {"challenge_id", kChallenge},
                                                  {"authorization_signature", bytesOf(64, 1)},
                                                  {"email_otp", "123456"}}));
  // The number in the answer counts seconds, so 1 must be read as one second after the epoch.
  EXPECT_EQ(ctx.context.emailConfirmedAt, UtcInstant::fromSeconds(1));

  h.answer = Json{{"operation_id", kOperation},
                  {"action", "put_candidate_on_safety_hold"},
                  {"state", "ACTIVE"},
                  {"expires_at", "2024-05-01T10:05:00Z"},
                  {"replayed", false}};
  const ZelvaneZ7LifecycleIntentRequest intent(holdIntent());
  runToCompletion(h.client.registerZ7LifecycleIntent(intent, h.token, std::nullopt, kUser));
  EXPECT_EQ(h.last().target, kBase + "intents");
  // Compares the body with the record's own toJson(), so this line proves that the client sends
  // the record unchanged. The next line checks the trimmed code against a literal.
  EXPECT_EQ(textOf(h.last().body), writeJson(intent.toJson()));
  EXPECT_EQ(intent.toJson().at("email_otp"), "654321");

  // Plain finalize: transition id included (null when none), no retry key, no header.
  h.answer = kTransition;
  // The two empty optionals before the owner id are the step-up token and the retry challenge, in
  // that order. With both absent the call is a plain finalize.
  runToCompletion(h.client.finalizeZ7CandidateLifecycle(
      kOperation, envelope(ZelvaneZ7LifecycleAction::advanceCandidate, std::nullopt), h.token, std::nullopt,
      std::nullopt, kUser));
  EXPECT_EQ(h.last().target, kBase + "operations/" + kOperation + "/transitions");
  // rfind with position 0 can match at the very start only, so this is a starts-with test. It
  // shows that the transition id is written first, and as null rather than left out.
  EXPECT_EQ(textOf(h.last().body).rfind(R"({"transition_request_id":null,"receipt_payload":)", 0), 0u);
  EXPECT_EQ(textOf(h.last().body).find("terminal_retry"), std::string::npos);
  EXPECT_FALSE(h.last().header("x-zelvane-supabase-step-up-authorization"));
  // Terminal retry: retry challenge last, step-up header sent.
  runToCompletion(h.client.finalizeZ7CandidateLifecycle(
      kOperation, envelope(ZelvaneZ7LifecycleAction::putCandidateOnSafetyHold, std::string(kOther)), h.token,
      std::string("step"), std::string(kChallenge), kUser));
  // Parsed into a document that keeps member order, so begin() is the first member written and the
  // one before end() is the last. The token "step" is passed bare, and the client adds the "Bearer
  // " prefix.
  Json body = parseJsonObject(textOf(h.last().body), "body");
  EXPECT_EQ(body.items().begin().key(), "transition_request_id");
  EXPECT_EQ(std::prev(body.end()).key(), "terminal_retry_context_challenge_id");
  EXPECT_EQ(h.last().header("x-zelvane-supabase-step-up-authorization"), "Bearer step");
}

TEST(ZelvaneCandidateLifecycleEndpointsTest, AnswersAndInputsAreChecked) {
  // Names the call a case makes. The three finalize kinds differ in the envelope and in which of
  // the two retry values they pass; the switch below spells them out.
  enum class Call { context, intent, finalize, finalizeRetry, finalizeHalfRetry };
  struct Case {
    const char* name;
    Call call;
    Json answer;
    std::string message;
  };
  // Edits the inner context and wraps it again; the helper after it edits a top-level member. Both
  // work on copies, so shared values such as registration and kTransition stay as they are for
  // later cases.
  auto ctxWith = [](const std::function<void(Json&)>& e) {
    Json c = context();
    e(c);
    return prepared(c);
  };
  auto with = [](Json j, const std::function<void(Json&)>& e) {
    e(j);
    return j;
  };
  const Json registration{{"operation_id", kOperation},
                          {"action", "put_candidate_on_safety_hold"},
                          {"state", "ACTIVE"},
                          {"expires_at", "2024-05-01T10:05:00Z"},
                          {"replayed", true}};
  // Each answer departs from a valid one in a single member, so one check alone can produce the
  // message. The confirmation 8640000000001 is one second past the largest accepted value.
  // "mfa-aal2" fails merely because the base context carries a confirmation, which that policy
  // excludes.
  const Case cases[] = {
      {"confirmation as a date-time text", Call::context,
       ctxWith([](Json& c) { c["email_confirmed_at"] = "2024-05-01T10:00:00Z"; }),
       "Z7 lifecycle email confirmation timestamp is invalid."},
      {"confirmation 0", Call::context, ctxWith([](Json& c) { c["email_confirmed_at"] = 0; }),
       "Z7 lifecycle email confirmation timestamp is invalid."},
      {"confirmation beyond any date", Call::context,
       ctxWith([](Json& c) { c["email_confirmed_at"] = 8640000000001LL; }),
       "Z7 lifecycle email confirmation timestamp is invalid."},
      {"upper-case policy", Call::context, ctxWith([](Json& c) { c["step_up_policy"] = "MFA_AAL2"; }),
       "Z7 lifecycle step-up policy is invalid."},
      {"mfa with a confirmation", Call::context, ctxWith([](Json& c) { c["step_up_policy"] = "mfa-aal2"; }),
       "Z7 lifecycle step-up binding is invalid."},
      {"device generation 0", Call::context, ctxWith([](Json& c) { c["device_generation"] = 0; }),
       "Z7 lifecycle generation is invalid."},
      {"context for another owner", Call::context, ctxWith([](Json& c) { c["owner_id"] = kOther; }),
       "Z7 lifecycle context does not match the authorization request."},
      {"context for another operation", Call::context, ctxWith([](Json& c) { c["operation_id"] = kOther; }),
       "Z7 lifecycle context does not match the authorization request."},
      {"context of another action", Call::context,
       with(prepared(), [](Json& j) { j["action"] = "activate_candidate"; }),
       "Z7 lifecycle context does not match the authorization request."},
      {"context of an unknown action", Call::context, with(prepared(), [](Json& j) { j["action"] = "burn"; }),
       "Unsupported Z7 lifecycle action: burn."},
      {"context not an object", Call::context, with(prepared(), [](Json& j) { j["context"] = "x"; }),
       "Z7 lifecycle context must be an object."},
      {"intent not active", Call::intent, with(registration, [](Json& j) { j["state"] = "EXPIRED"; }),
       "Z7 lifecycle intent is not active."},
      {"intent of another action", Call::intent, with(registration, [](Json& j) { j["action"] = "advance_candidate"; }),
       "Z7 lifecycle intent does not match the request."},
      {"intent of another operation", Call::intent, with(registration, [](Json& j) { j["operation_id"] = kOther; }),
       "Z7 lifecycle intent does not match the request."},
      {"transition of another operation", Call::finalize,
       with(kTransition, [](Json& j) { j["operation_id"] = kOther; }),
       "Z7 lifecycle finalizer response does not match the operation."},
      {"retry for an envelope that is no safety hold", Call::finalizeRetry, kTransition,
       "Z7 terminal lifecycle retry authorization is invalid."},
      {"step-up token without retry challenge", Call::finalizeHalfRetry, kTransition,
       "Z7 terminal lifecycle retry authorization is invalid."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh harness for each case keeps answers and recorded requests of one case out of the
    // next.
    Harness h;
    h.answer = c.answer;
    // Taken before the call, so that requests already recorded during setup do not count towards
    // it.
    const std::size_t seen = h.server.records().size();
    const std::string message = messageOf([&] {
      switch (c.call) {
        case Call::context:
          runToCompletion(h.client.prepareZ7LifecycleContext(
              ZelvaneZ7LifecycleContextRequest(ZelvaneZ7LifecycleAction::advanceCandidate, kOperation, kChallenge,
                                               bytesOf(64, 1), std::nullopt),
              h.token, std::nullopt, kUser));
          break;
        case Call::intent:
          // The request built from holdIntent() is valid, so any message here comes from reading
          // the answer.
          runToCompletion(h.client.registerZ7LifecycleIntent(ZelvaneZ7LifecycleIntentRequest(holdIntent()), h.token,
                                                             std::nullopt, kUser));
          break;
        case Call::finalize:
          runToCompletion(h.client.finalizeZ7CandidateLifecycle(
              kOperation, envelope(ZelvaneZ7LifecycleAction::advanceCandidate, std::nullopt), h.token, std::nullopt,
              std::nullopt, kUser));
          break;
        case Call::finalizeRetry:
          // Both retry values are present and well formed. The envelope's action is what gets
          // refused, because it is not a safety hold.
          runToCompletion(h.client.finalizeZ7CandidateLifecycle(
              kOperation, envelope(ZelvaneZ7LifecycleAction::advanceCandidate, std::nullopt), h.token,
              std::string("step"), std::string(kChallenge), kUser));
          break;
        case Call::finalizeHalfRetry:
          // The reverse of the case above: the envelope is a safety hold, but the token comes
          // without its retry challenge.
          runToCompletion(h.client.finalizeZ7CandidateLifecycle(
              kOperation, envelope(ZelvaneZ7LifecycleAction::putCandidateOnSafetyHold, std::string(kOther)), h.token,
              std::string("step"), std::nullopt, kUser));
          break;
      }
    });
    EXPECT_EQ(message, c.message);
    // A wrong retry combination must be refused before anything is sent, so the record count stays
    // at seen. The other cases are refused on their answer, so exactly one request must have gone
    // out: with seen at 2, the count must be 3.
    const bool local = c.call == Call::finalizeRetry || c.call == Call::finalizeHalfRetry;
    EXPECT_EQ(h.server.records().size(), seen + (local ? 0 : 1));
  }
}

TEST(ZelvaneCandidateLifecycleRecordsTest, IntentRequestAndEnvelopeAreCheckedWhenBuilt) {
  using Fields = ZelvaneZ7LifecycleIntentRequest::Fields;
  struct Case {
    const char* name;
    std::function<void(Fields&)> edit;
    std::string message;
  };
  // The first row proves that the base fields are accepted, without which the refusals below it
  // would say little. The password row sets the value to null and is still refused, because the
  // check looks for the key and not for a value.
  const Case cases[] = {
      {"valid safety hold", [](Fields&) {}, "accepted"},
      {"challenge without signature", [](Fields& f) { f.authorizationSignature.reset(); },
       "Z7 lifecycle challenge and signature must be supplied together."},
      {"public request with a password", [](Fields& f) { f.publicRequest["password"] = nullptr; },
       "Z7 public lifecycle request is invalid."},
      {"public request of another operation", [](Fields& f) { f.publicRequest["operation_id"] = kOther; },
       "Z7 public lifecycle request is invalid."},
      {"safety hold without transition", [](Fields& f) { f.transitionRequestId.reset(); },
       "Z7 SAFETY_HOLD requires a local transition binding."},
      {"safety hold evidence unbound", [](Fields& f) { f.publicRequest["evidence_sha256"] = digestOf("x"); },
       "Z7 SAFETY_HOLD evidence is not bound to the public request."},
      {"advance with evidence",
       [](Fields& f) {
         // Changes the action in both places and drops the transition id, so that the earlier
         // checks pass. The evidence digest left over from the safety hold is then the one thing
         // that can be refused.
         f.action = ZelvaneZ7LifecycleAction::advanceCandidate;
         f.transitionRequestId.reset();
         f.publicRequest["action"] = "advance_candidate";
       },
       "Unexpected Z7 local transition binding."},
      {"five-digit code", [](Fields& f) { f.emailOtp = "12345"; }, "Z7 email OTP must contain six digits."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, since edit changes the fields in place.
    Fields fields = holdIntent();
    c.edit(fields);
    EXPECT_EQ(messageOf([&] { ZelvaneZ7LifecycleIntentRequest request(fields); }), c.message);
  }
  // Envelope and payload name two different valid actions, so this fails on their disagreement and
  // not on an unknown name.
  EXPECT_EQ(messageOf([] {
              ZelvaneZ7LifecycleReceiptEnvelope(ZelvaneZ7LifecycleAction::activateCandidate, kOperation, std::nullopt,
                                                Json{{"action", "advance_candidate"}, {"operation_id", kOperation}},
                                                digestOf("p"), bytesOf(64, 1), 1);
            }),
            "Z7 lifecycle receipt payload binding is invalid.");
  // The payload agrees with the envelope here, so the constructor gets as far as its last check,
  // the key version. Zero is the nearest value outside the range.
  EXPECT_EQ(messageOf([] {
              ZelvaneZ7LifecycleReceiptEnvelope(ZelvaneZ7LifecycleAction::advanceCandidate, kOperation, std::nullopt,
                                                Json{{"action", "advance_candidate"}, {"operation_id", kOperation}},
                                                digestOf("p"), bytesOf(64, 1), 0);
            }),
            "Z7 lifecycle receipt signing key version is invalid.");
  // Without the transition id the member is left out altogether, not written as null, so the
  // payload comes first.
  EXPECT_EQ(envelope(ZelvaneZ7LifecycleAction::advanceCandidate, std::nullopt).toJson(false).begin().key(),
            "receipt_payload");
}

// Records that hold an e-mail code never show it.
TEST(ZelvaneCandidateLifecycleRecordsTest, TextFormsRedactTheEmailCode) {
  const ZelvaneZ7LifecycleContextRequest context(ZelvaneZ7LifecycleAction::advanceCandidate, kOperation, kChallenge,
                                                 bytesOf(64, 1), std::string("123456"));
  const ZelvaneZ7LifecycleIntentRequest intent(holdIntent());
  // Goes through the stream operators, which covers them and text() together.
  std::ostringstream a, b;
  a << context;
  b << intent;
  for (const std::string& text : {a.str(), b.str()}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(text.find("123456"), std::string::npos);
    EXPECT_EQ(text.find("654321"), std::string::npos);
    // An absent code prints as "none", so finding the marker shows that the code reached the
    // record and was hidden. Both codes are searched for in both texts.
    EXPECT_NE(text.find("<redacted>"), std::string::npos);
  }
}

}  // namespace
}  // namespace zelvane
