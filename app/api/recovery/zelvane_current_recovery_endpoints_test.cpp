// The current recovery: its records, the recovery signing input (golden
// texts), the request validation against the local intent, and every call
// against the fake app server.
#include "app/api/recovery/zelvane_current_recovery_endpoints.h"

#include <functional>

#include <gtest/gtest.h>

#include "app/api/recovery/current_recovery_signing_input.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"
#include "tests/support/app_server/fake_recovery_routes.h"

namespace zelvane {
namespace {

using namespace recovery_fixtures;

// The user id in the context, in the request body and in the golden signing texts. The golden
// texts spell it out, so a new value here has to be copied into them by hand.
constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
// A small body for tests that only hash or forward bytes. Its SHA-256 stands as a literal in both
// full golden texts and in the action challenge test, so changing even one character here means
// recomputing that digest.
constexpr char kShortBody[] = "{\"intake_id\":\"0b1c2d3e-4f50-4a61-8b72-c3d4e5f60718\"}";
// The zero point for the time tests. With the default lifetime of 120 seconds the challenge ends
// at 1700000120, the number written in the golden texts.
constexpr std::int64_t kIssuedAt = 1700000000;

// Thirty-two bytes of 0x44 as base64url. Other tests use 31 bytes to break the length rule, or
// 0x45 to get a well-formed capability that is not the bound one.
std::string capability() { return b64(32, 0x44); }

// The smallest context the reader accepts. The candidate generation, 3, is above the current one,
// 2; equal numbers are refused further down. It also has to agree with the generation in the
// fixtures' level-2 target.
Json contextJson() {
  return Json{{"user_id", kUser},
              {"reserved_trigger_id", kTrigger},
              {"current_authority_generation", 2},
              {"candidate_generation", 3},
              {"preparation_expires_at", "2030-01-01T00:00:00Z"}};
}

// The four members of a plain action challenge; a request challenge adds two more to them. The
// nonce is 32 bytes of 0x55. That bit pattern gives the six-bit group 010101 again and again,
// which is "V" in base64url, and the last four bits padded with zeros give the closing "U" seen in
// the golden texts.
Json actionChallengeJson(std::int64_t issuedAt = kIssuedAt, std::int64_t expiresAt = kIssuedAt + 120) {
  return Json{{"nonce_id", kNonceId}, {"nonce", b64(32, 0x55)}, {"issued_at", issuedAt}, {"expires_at", expiresAt}};
}

// These three helpers go through the real readers, so a fixture that breaks a reader's rule throws
// in every test that uses it, not only in the record tests.
CurrentRecoveryContext context() { return CurrentRecoveryContext::fromJson(contextJson()); }
CurrentRecoveryTarget target() { return CurrentRecoveryTarget::fromLevel2Json(level2TargetJson()); }
CurrentRecoveryChallenge actionChallenge() { return CurrentRecoveryChallenge::fromJson(actionChallengeJson()); }

// Fixes the challenge, context, intake, request id and target, so that a test varies just the
// path, the options and the body.
std::string signingText(const std::string& path, CurrentRecoverySigningOptions options, ByteView body) {
  return textOf(
      currentRecoverySigningInput(body, actionChallenge(), context(), kIntake, path, kRequestId, target(), options));
}

// The request body the server writes for the local intent.
Json requestBodyJson() {
  // These values must agree with context(), target() and the fixture ids, because validateRequest
  // compares them one by one. The refusal tests change a single member of this object at a time.
  return Json{{"intake_id", kIntake},
              {"user_id", kUser},
              {"reserved_trigger_id", kTrigger},
              {"current_authority_generation", 2},
              {"request_idempotency_key", kRequestId},
              {"nonce_id", kNonceId},
              {"level2", level2TargetJson()}};
}

// The text the server asks the device to sign for a recovery request of
// `body` under the fixtures' intake, context, target, capability and action
// challenge, written line by line as the server writes it.
std::string serverRequestSigningText(ByteView body) {
  // Written out as literals and not built with currentRecoverySigningInput, so a mistake in the
  // client's text cannot appear on both sides of the comparison. Only the body digest is computed.
  // A change to the fixture ids, generations, keys, capability or times has to be repeated here.
  return std::string(
             "zelvane.z7.current-recovery-intake.request.v1\n"
             "audience:zelvane-api\n"
             "method:POST\n"
             "path:/v1/recovery-intakes/0b1c2d3e-4f50-4a61-8b72-c3d4e5f60718/request\n"
             "query:\n"
             "intake:0b1c2d3e-4f50-4a61-8b72-c3d4e5f60718\n"
             "user:6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f\n"
             "trigger:1c2d3e4f-5061-4b72-9c83-d4e5f6071829\n"
             "current-authority-generation:2\n"
             "candidate-generation:3\n"
             "target-device:2d3e4f50-6172-4c83-ad94-e5f60718293a\n"
             "target-client-install:3e4f5061-7283-4d94-beb5-f60718293a4b\n"
             "target-device-generation:1\n"
             "target-signing-key-sha256:3rDjjO0eQd5vkucOgMQY0tNWr6qpnib1k528fT70dyo\n"
             "target-sealing-key-sha256:ugY8VyWJ3QiYuQ_hQAQP0JMQHAUNJOlEL8zKq2J7hGY\n"
             "intake-capability-sha256:iVF74MYgg43jpAT_8Yu-Uto0HPVA9TUFkAdgZ5rr3AA\n"
             "request-idempotency:4f506172-8394-4ea5-8fc6-0718293a4b5c\n"
             "body-sha256:") +
         base64UrlEncodeUnpadded(sha256(body)) +
         "\n"
         "nonce-id:50617283-94a5-4fb6-90d7-18293a4b5c6d\n"
         "nonce:VVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVU\n"
         "issued-at:1700000000\n"
         "expires-at:1700000120\n";
}

// A request challenge for `body` carrying the server's signing text (or the given one).
Json requestChallengeJson(const Json& body, std::optional<std::string> signingInput = std::nullopt) {
  // The body is written once, and the same bytes feed both the encoded member and the digest in
  // the signing text. Writing it twice would let the two drift apart.
  const Bytes bytes = bytesOf(writeJson(body));
  Json challenge = actionChallengeJson();
  challenge["request_body_base64url"] = base64UrlEncodeUnpadded(bytes);
  // A given text replaces the server's, which lets a challenge be made whose text does not belong
  // to its body.
  challenge["signing_input"] = signingInput.value_or(serverRequestSigningText(bytes));
  return challenge;
}

// Runs the action and expects an exception of the given type, FormatException unless stated. An
// exception of an unrelated type is not caught here and fails the test through the test framework.
// Since the handler takes a reference, derived types match as well.
template <typename Exception = FormatException, typename Action>
void expectFailure(Action action, const std::string& message) {
  try {
    action();
    ADD_FAILURE() << "expected failure: " << message;
  } catch (const Exception& error) {
    // A substring is enough, so a case may give just the telling part of a message, such as "must
    // be positive".
    EXPECT_EQ(error.text().find(message) != std::string::npos, true) << error.text() << " vs " << message;
  }
}

// ---------------------------------------------------------------------------
// Signing input

TEST(CurrentRecoverySigningInputTest, RequestAndActionTextsMatchGoldenBytes) {
  // The signing input treats the body as opaque bytes. This one lacks most members of a real
  // recovery request, and still only its digest enters the text.
  const Bytes body = bytesOf(kShortBody);
  CurrentRecoverySigningOptions request;
  request.capability = capability();
  EXPECT_EQ(signingText("/v1/recovery-intakes/0b1c2d3e-4f50-4a61-8b72-c3d4e5f60718/request", request, body),
            "zelvane.z7.current-recovery-intake.request.v1\n"
            "audience:zelvane-api\n"
            "method:POST\n"
            "path:/v1/recovery-intakes/0b1c2d3e-4f50-4a61-8b72-c3d4e5f60718/request\n"
            "query:\n"
            "intake:0b1c2d3e-4f50-4a61-8b72-c3d4e5f60718\n"
            "user:6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f\n"
            "trigger:1c2d3e4f-5061-4b72-9c83-d4e5f6071829\n"
            "current-authority-generation:2\n"
            "candidate-generation:3\n"
            "target-device:2d3e4f50-6172-4c83-ad94-e5f60718293a\n"
            "target-client-install:3e4f5061-7283-4d94-beb5-f60718293a4b\n"
            "target-device-generation:1\n"
            "target-signing-key-sha256:3rDjjO0eQd5vkucOgMQY0tNWr6qpnib1k528fT70dyo\n"
            "target-sealing-key-sha256:ugY8VyWJ3QiYuQ_hQAQP0JMQHAUNJOlEL8zKq2J7hGY\n"
            "intake-capability-sha256:iVF74MYgg43jpAT_8Yu-Uto0HPVA9TUFkAdgZ5rr3AA\n"
            "request-idempotency:4f506172-8394-4ea5-8fc6-0718293a4b5c\n"
            "body-sha256:YtqPK1BbNCeFrNYzZFAga2jpG_tS6nng1fPm8WQVHvQ\n"
            "nonce-id:50617283-94a5-4fb6-90d7-18293a4b5c6d\n"
            "nonce:VVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVU\n"
            "issued-at:1700000000\n"
            "expires-at:1700000120\n");

  // An action differs from a request in several lines: the first line names the action form, an
  // action line follows the audience, and the query line is filled by the restart view. No
  // capability is set, so its digest line holds "-" and is not dropped.
  CurrentRecoverySigningOptions progress;
  progress.action = "progress";
  progress.restartView = true;
  EXPECT_EQ(signingText("/v1/recovery-intakes/0b1c2d3e-4f50-4a61-8b72-c3d4e5f60718/progress", progress, body),
            "zelvane.z7.current-recovery-intake.action.v1\n"
            "audience:zelvane-api\n"
            "action:progress\n"
            "method:POST\n"
            "path:/v1/recovery-intakes/0b1c2d3e-4f50-4a61-8b72-c3d4e5f60718/progress\n"
            "query:view=level2_restart\n"
            "intake:0b1c2d3e-4f50-4a61-8b72-c3d4e5f60718\n"
            "user:6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f\n"
            "trigger:1c2d3e4f-5061-4b72-9c83-d4e5f6071829\n"
            "current-authority-generation:2\n"
            "candidate-generation:3\n"
            "target-device:2d3e4f50-6172-4c83-ad94-e5f60718293a\n"
            "target-client-install:3e4f5061-7283-4d94-beb5-f60718293a4b\n"
            "target-device-generation:1\n"
            "target-signing-key-sha256:3rDjjO0eQd5vkucOgMQY0tNWr6qpnib1k528fT70dyo\n"
            "target-sealing-key-sha256:ugY8VyWJ3QiYuQ_hQAQP0JMQHAUNJOlEL8zKq2J7hGY\n"
            "intake-capability-sha256:-\n"
            "request-idempotency:4f506172-8394-4ea5-8fc6-0718293a4b5c\n"
            "body-sha256:YtqPK1BbNCeFrNYzZFAga2jpG_tS6nng1fPm8WQVHvQ\n"
            "nonce-id:50617283-94a5-4fb6-90d7-18293a4b5c6d\n"
            "nonce:VVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVU\n"
            "issued-at:1700000000\n"
            "expires-at:1700000120\n");

  // The claim start is signed under the reserved trigger's path.
  CurrentRecoverySigningOptions claim;
  claim.action = "claim_start";
  // Only the start of the text is compared, since the lines after the query are covered by the
  // full texts above. The path carries the trigger id, where the other paths carry the intake id.
  const std::string text =
      signingText("/v1/recovery-requests/1c2d3e4f-5061-4b72-9c83-d4e5f6071829/claim/start", claim, body);
  EXPECT_TRUE(
      text.starts_with("zelvane.z7.current-recovery-intake.action.v1\naudience:zelvane-api\n"
                       "action:claim_start\nmethod:POST\n"
                       "path:/v1/recovery-requests/1c2d3e4f-5061-4b72-9c83-d4e5f6071829/claim/start\nquery:\n"));
}

// Each case departs from a valid call in one respect, and the expected message shows which rule
// stopped it. Nothing is signed or sent; the refusal has to come from building the text.
TEST(CurrentRecoverySigningInputTest, RefusesWhatTheServerCouldNotHaveAskedFor) {
  struct Case {
    const char* name;
    std::string intake;
    std::string requestId;
    std::int64_t targetGeneration;
    std::optional<std::string> action;
    std::string path;
    bool restartView;
    std::optional<std::string> capability;
    std::string message;
  };
  const std::string request = currentRecoveryIntakePath(kIntake, "/request");
  const std::string withdraw = currentRecoveryIntakePath(kIntake, "/withdraw");
  // The path cases use well-formed paths that belong to something else, such as the withdraw path
  // under "progress", so a check of form alone would let them through. "cancel" comes with the
  // request path and still fails on its action, which shows that the action is judged before the
  // path. The restart view is refused for both withdraw and request.
  const std::vector<Case> cases = {
      {"intake", "../x", kRequestId, 3, std::nullopt, request, false, std::nullopt,
       "intakeId must be a canonical lowercase UUID."},
      {"request id", kIntake, "ABC", 3, std::nullopt, request, false, std::nullopt,
       "requestId must be a canonical lowercase UUID."},
      {"generation", kIntake, kRequestId, 4, std::nullopt, request, false, std::nullopt,
       "Recovery target generation differs."},
      {"action", kIntake, kRequestId, 3, "cancel", request, false, std::nullopt, "Recovery proof action is invalid."},
      {"path of another action", kIntake, kRequestId, 3, "progress", withdraw, false, std::nullopt,
       "Recovery proof path or authority is invalid."},
      {"claim under another trigger", kIntake, kRequestId, 3, "claim_start",
       "/v1/recovery-requests/" + std::string(kIntake) + "/claim/start", false, std::nullopt,
       "Recovery proof path or authority is invalid."},
      {"restart on withdraw", kIntake, kRequestId, 3, "withdraw", withdraw, true, std::nullopt,
       "Recovery proof path or authority is invalid."},
      {"restart on request", kIntake, kRequestId, 3, std::nullopt, request, true, std::nullopt,
       "Recovery proof path or authority is invalid."},
      {"capability", kIntake, kRequestId, 3, std::nullopt, request, false, b64(31, 0x44),
       "capability must encode exactly 32 bytes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled by position in the order action, capability, restart view, which is not the order of
    // the Case members. Reordering the options struct means changing this line too.
    CurrentRecoverySigningOptions options{c.action, c.capability, c.restartView};
    // Built outside expectFailure on purpose: generation 4 is a valid target by itself, and the
    // refusal must come from comparing it with the context's candidate generation 3.
    const CurrentRecoveryTarget t = CurrentRecoveryTarget::fromLevel2Json(level2TargetJson(c.targetGeneration));
    expectFailure(
        [&] {
          currentRecoverySigningInput(bytesOf(kShortBody), actionChallenge(), context(), c.intake, c.path, c.requestId,
                                      t, options);
        },
        c.message);
  }
}

// ---------------------------------------------------------------------------
// Records

TEST(CurrentRecoveryRecordsTest, ContextReadsWritesAndRefuses) {
  const CurrentRecoveryContext ctx = context();
  EXPECT_EQ(ctx.userId, kUser);
  EXPECT_EQ(ctx.candidateGeneration, 3);
  // Comparing the written text pins the member order as well as the values. The expiry went in as
  // "00:00:00Z" and comes out with milliseconds, so reading and writing does not give back the
  // input text.
  EXPECT_EQ(writeJson(ctx.toJson()),
            "{\"user_id\":\"6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f\",\"reserved_trigger_id\":"
            "\"1c2d3e4f-5061-4b72-9c83-d4e5f6071829\",\"current_authority_generation\":2,\"candidate_generation\":3,"
            "\"preparation_expires_at\":\"2030-01-01T00:00:00.000Z\"}");
  // The preparation expiry is not part of a match: a context that ends one hour later is still the
  // same one. A different candidate generation is not.
  CurrentRecoveryContext later = ctx;
  later.preparationExpiresAt = later.preparationExpiresAt + std::chrono::hours(1);
  EXPECT_TRUE(ctx.matches(later));
  later.candidateGeneration = 4;
  EXPECT_FALSE(ctx.matches(later));

  struct Case {
    const char* key;
    Json value;
    std::string message;
  };
  // Covers a value of the wrong kind as well as a wrong value. 3.0 is refused although it equals
  // 3, because the reader wants a JSON integer. A candidate generation of 2 fails because it is
  // not above the current generation, also 2.
  const std::vector<Case> cases = {
      {"extra", 1, "API response fields do not match contract."},
      {"user_id", "", "API response field \"user_id\" must be a non-empty string"},
      {"reserved_trigger_id", "../x", "reserved_trigger_id must be a canonical lowercase UUID."},
      {"current_authority_generation", 0, "Recovery generations are invalid."},
      {"candidate_generation", 2, "Recovery generations are invalid."},
      {"candidate_generation", 3.0, "API response field \"candidate_generation\" must be an integer"},
      {"preparation_expires_at", "soon", "Invalid date format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + std::string(" ") + c.value.dump());
    Json object = contextJson();
    // Assignment replaces a member that exists and adds one that does not, so the "extra" case
    // tests the exact key set with the same line.
    object[c.key] = c.value;
    expectFailure([&] { CurrentRecoveryContext::fromJson(object); }, c.message);
  }
}

TEST(CurrentRecoveryRecordsTest, TargetChecksItsKeysAndReceiptBinding) {
  const CurrentRecoveryTarget t = target();
  EXPECT_EQ(t.signingKeySha256(), "3rDjjO0eQd5vkucOgMQY0tNWr6qpnib1k528fT70dyo");
  EXPECT_EQ(t.sealingKeySha256(), "ugY8VyWJ3QiYuQ_hQAQP0JMQHAUNJOlEL8zKq2J7hGY");
  // Reading and writing the level-2 form must give the same text. The receipt form holds
  // additional members, the device generation and the two key digests, yet must yield a target
  // that matches.
  EXPECT_EQ(writeJson(t.toJson()), writeJson(level2TargetJson()));
  EXPECT_TRUE(CurrentRecoveryTarget::fromReceiptJson(receiptTargetJson()).matches(t));

  struct Case {
    const char* name;
    bool receipt;
    std::function<void(Json&)> change;
    std::string message;
  };
  // The receipt flag picks both the starting object and the reader. The wrong digests are proper
  // 32-byte values, so they pass a length check and can only be caught by comparing them with the
  // keys in the same object. A device generation of 2 counts as a changed binding too.
  const std::vector<Case> cases = {
      {"device id", false, [](Json& j) { j["target_device_id"] = "A"; },
       "targetDeviceId must be a canonical lowercase UUID."},
      {"install id", false, [](Json& j) { j["target_client_install_id"] = "x/y"; },
       "targetClientInstallId must be a canonical lowercase UUID."},
      {"generation zero", false, [](Json& j) { j["candidate_generation"] = 0; }, "must be positive"},
      {"signing key length", false, [](Json& j) { j["target_signing_public_key"] = b64(31, 1); },
       "targetSigningPublicKey must decode to 32 bytes."},
      {"jwk curve", false, [](Json& j) { j["target_sealing_public_jwk"]["crv"] = "P-384"; },
       "Z7 candidate sealing key must be a public P-256 JWK."},
      {"jwk coordinate length", false, [](Json& j) { j["target_sealing_public_jwk"]["x"] = b64(31, 1); },
       "candidateSealingPublicJwk.x must encode exactly 32 bytes."},
      {"jwk coordinate type", false, [](Json& j) { j["target_sealing_public_jwk"]["y"] = 7; },
       "Z7 candidate sealing key coordinate is invalid."},
      {"jwk not object", false, [](Json& j) { j["target_sealing_public_jwk"] = "jwk"; },
       "API response field \"target_sealing_public_jwk\" must be an object"},
      {"extra key", false, [](Json& j) { j["target_device_generation"] = 1; },
       "API response fields do not match contract."},
      {"device generation 2", true, [](Json& j) { j["target_device_generation"] = 2; },
       "Recovery receipt changed its key binding."},
      {"signing digest", true, [](Json& j) { j["target_signing_key_sha256"] = b64(32, 9); },
       "Recovery receipt changed its key binding."},
      {"sealing digest", true, [](Json& j) { j["target_sealing_key_sha256"] = b64(32, 9); },
       "Recovery receipt changed its key binding."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json object = c.receipt ? receiptTargetJson() : level2TargetJson();
    c.change(object);
    if (c.receipt) {
      // Both branches accept ZelvaneException in place of the default FormatException, so these
      // cases fix the message but not the more specific exception type.
      expectFailure<ZelvaneException>([&] { CurrentRecoveryTarget::fromReceiptJson(object); }, c.message);
    } else {
      expectFailure<ZelvaneException>([&] { CurrentRecoveryTarget::fromLevel2Json(object); }, c.message);
    }
  }
}

TEST(CurrentRecoveryRecordsTest, ChallengeReaderAndFreshness) {
  // A plain action challenge has no request bytes. With the two additional members the decoded
  // bytes must equal the text that was encoded, since their digest is what gets signed.
  const CurrentRecoveryChallenge action = actionChallenge();
  EXPECT_FALSE(action.requestBody());
  const CurrentRecoveryChallenge request = CurrentRecoveryChallenge::fromJson(requestChallengeJson(requestBodyJson()));
  EXPECT_EQ(textOf(*request.requestBody()), writeJson(requestBodyJson()));

  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string message;
  };
  // The request body and the signing input come as a pair: either one alone breaks the key set.
  // The cases about the body's size and encoding therefore also set a dummy signing input, or they
  // would stop at the key check and never reach their own rule.
  const std::vector<Case> cases = {
      {"lifetime 301", [](Json& j) { j["expires_at"] = kIssuedAt + 301; }, "Recovery proof lifetime is invalid."},
      {"expires at issue", [](Json& j) { j["expires_at"] = kIssuedAt; }, "Recovery proof lifetime is invalid."},
      {"negative issue",
       [](Json& j) {
         j["issued_at"] = -1;
         // From -1 to 10 is a lifetime of 11 seconds, which is short enough. The refusal can thus
         // only come from the negative issue time.
         j["expires_at"] = 10;
       },
       "Recovery proof lifetime is invalid."},
      {"nonce length", [](Json& j) { j["nonce"] = b64(31, 0x55); }, "nonce must encode exactly 32 bytes."},
      {"nonce id", [](Json& j) { j["nonce_id"] = "../x"; }, "nonce_id must be a canonical lowercase UUID."},
      {"extra key", [](Json& j) { j["signing_input"] = "x"; }, "API response fields do not match contract."},
      {"body without signing input", [](Json& j) { j["request_body_base64url"] = b64(4, 1); },
       "API response fields do not match contract."},
      {"body too large",
       [](Json& j) {
         // 16385 bytes is one more than 16 KiB. The bytes need not be JSON, as the size is refused
         // while the challenge is being read.
         j["request_body_base64url"] = b64(16385, 0x7b);
         j["signing_input"] = "x";
       },
       "Recovery request size is invalid."},
      {"body padded",
       [](Json& j) {
         j["request_body_base64url"] = "e30=";
         j["signing_input"] = "x";
       },
       "API response field \"request_body_base64url\" must be canonical base64url."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json object = actionChallengeJson();
    c.change(object);
    expectFailure([&] { CurrentRecoveryChallenge::fromJson(object); }, c.message);
  }

  // Freshness: 30 seconds of clock skew before issue, none at expiry.
  struct Fresh {
    std::int64_t now;
    bool fresh;
  };
  // Both edges are tested from each side. An instant 30 seconds before issue passes and 31 fails;
  // 119 seconds after issue passes and 120, the expiry itself, fails.
  for (const Fresh& f : std::vector<Fresh>{{kIssuedAt - 30, true},
                                           {kIssuedAt - 31, false},
                                           {kIssuedAt - 20, true},
                                           {kIssuedAt + 119, true},
                                           {kIssuedAt + 120, false}}) {
    SCOPED_TRACE(f.now);
    if (f.fresh) {
      EXPECT_NO_THROW(action.requireFresh(UtcInstant::fromSeconds(f.now)));
    } else {
      expectFailure([&] { action.requireFresh(UtcInstant::fromSeconds(f.now)); }, "Recovery proof expired.");
    }
  }
}

TEST(CurrentRecoveryRecordsTest, RequestValidationComparesEveryBindingWithTheLocalIntent) {
  // Five seconds after issue lies inside the window, so in the cases that use this time freshness
  // cannot be what fails.
  const UtcInstant now = UtcInstant::fromSeconds(kIssuedAt + 5);
  const CurrentRecoveryChallenge good = CurrentRecoveryChallenge::fromJson(requestChallengeJson(requestBodyJson()));
  // A successful validation returns the bytes to sign, and they must be the server's own text. The
  // client has rebuilt that text from its local values, so equality means both sides describe the
  // same request.
  const Bytes signed_ = good.validateRequest(capability(), context(), kIntake, now, kRequestId, target());
  EXPECT_EQ(textOf(signed_), *good.signingInput());

  struct Case {
    const char* name;
    std::function<Json()> challenge;
    std::string message;
    UtcInstant at;
  };
  // The challenge is rebuilt around the changed body, so its signing text carries the right digest
  // for it. What remains wrong is the one member, and the refusal has to come from comparing the
  // body with the local intent.
  auto bodyWith = [](const char* key, Json value) {
    Json body = requestBodyJson();
    body[key] = std::move(value);
    return requestChallengeJson(body);
  };
  // The replaced ids are valid UUIDs taken from other fixtures, so they pass any check of form and
  // fail only on comparison. The generation "2" as text must not equal the number 2. The stale
  // case uses the exact expiry instant.
  const std::vector<Case> cases = {
      {"stale", [] { return requestChallengeJson(requestBodyJson()); }, "Recovery proof expired.",
       UtcInstant::fromSeconds(kIssuedAt + 120)},
      {"no request bytes", [] { return actionChallengeJson(); }, "Recovery request bytes are missing.", now},
      {"body not json",
       [] {
         // "[1,2]" is valid JSON but not an object, and the body must be one. The old signing text
         // stays in place, so the message also shows that the body is looked at before the texts
         // are compared.
         Json c = requestChallengeJson(requestBodyJson());
         c["request_body_base64url"] = base64UrlEncodeUnpadded(bytesOf("[1,2]"));
         return c;
       },
       "Recovery request body is invalid.", now},
      {"extra key", [&] { return bodyWith("note", "x"); }, "API response fields do not match contract.", now},
      {"intake", [&] { return bodyWith("intake_id", kTrigger); }, "Recovery request differs from local intent.", now},
      {"user", [&] { return bodyWith("user_id", kTrigger); }, "Recovery request differs from local intent.", now},
      {"trigger", [&] { return bodyWith("reserved_trigger_id", kIntake); },
       "Recovery request differs from local intent.", now},
      {"generation", [&] { return bodyWith("current_authority_generation", 3); },
       "Recovery request differs from local intent.", now},
      {"generation as text", [&] { return bodyWith("current_authority_generation", "2"); },
       "Recovery request differs from local intent.", now},
      {"idempotency key", [&] { return bodyWith("request_idempotency_key", kNonceId); },
       "Recovery request differs from local intent.", now},
      {"nonce id", [&] { return bodyWith("nonce_id", kRequestId); }, "Recovery request differs from local intent.",
       now},
      {"target device",
       [&] {
         // Swaps in the install id, which is a valid UUID, so the target itself can still be read
         // and only the comparison with the local target can refuse it.
         Json target = level2TargetJson();
         target["target_device_id"] = kTargetInstall;
         return bodyWith("level2", target);
       },
       "Recovery request differs from local intent.", now},
      {"signing input off by one byte",
       [] {
         Json c = requestChallengeJson(requestBodyJson());
         std::string text = c["signing_input"].get<std::string>();
         // Replaces the final newline with a space. The length stays the same, so a comparison
         // that ignored trailing whitespace or checked only the length would miss it.
         text.back() = ' ';
         c["signing_input"] = text;
         return c;
       },
       "Recovery signing input differs from local intent.", now},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read outside expectFailure: every challenge in the table has to be acceptable to the reader,
    // and the refusal must come from validateRequest.
    const CurrentRecoveryChallenge challenge = CurrentRecoveryChallenge::fromJson(c.challenge());
    expectFailure([&] { challenge.validateRequest(capability(), context(), kIntake, c.at, kRequestId, target()); },
                  c.message);
  }
  // Another capability than the one the server bound fails the signing-input comparison.
  expectFailure([&] { good.validateRequest(b64(32, 0x45), context(), kIntake, now, kRequestId, target()); },
                "Recovery signing input differs from local intent.");
}

// A plain receipt without the members that only a progress read may carry. The deadline lies seven
// days after the request; the reader wants it to be later, and an equal time is refused below.
Json receiptJson() {
  return Json{{"intake_id", kIntake},
              {"trigger_id", kTrigger},
              {"requested_at", "2030-01-01T00:00:00Z"},
              {"recovery_grace_deadline_at", "2030-01-08T00:00:00Z"},
              {"target", receiptTargetJson()},
              {"receipt_digest", b64(32, 0x66)},
              {"state", "RECOVERY_GRACE"}};
}

TEST(CurrentRecoveryRecordsTest, ReceiptReaderWithProgressExtras) {
  const CurrentRecoveryReceipt receipt = CurrentRecoveryReceipt::fromJson(receiptJson());
  EXPECT_FALSE(receipt.isTerminal());
  // The expected object repeats the input except for the two times, which are written with
  // milliseconds. The key order counts, because the written texts are compared.
  EXPECT_EQ(writeJson(receipt.toJson()), writeJson(Json{{"intake_id", kIntake},
                                                        {"trigger_id", kTrigger},
                                                        {"requested_at", "2030-01-01T00:00:00.000Z"},
                                                        {"recovery_grace_deadline_at", "2030-01-08T00:00:00.000Z"},
                                                        {"target", receiptTargetJson()},
                                                        {"receipt_digest", b64(32, 0x66)},
                                                        {"state", "RECOVERY_GRACE"}}));

  Json restart = receiptJson();
  restart["level2_restart"] = {
      {"matures_at", "2030-01-09T00:00:00Z"}, {"check_in_due_at", nullptr}, {"challenge", actionChallengeJson()}};
  // The first flag marks a progress read and the second the restart view. The restart object is
  // accepted here with both set; the cases below drop one or both and are refused. The null
  // check-in time is read as absent, not as an error.
  const CurrentRecoveryReceipt restarted = CurrentRecoveryReceipt::fromJson(restart, true, true);
  ASSERT_TRUE(restarted.restart());
  EXPECT_FALSE(restarted.restart()->checkInDueAt);
  EXPECT_EQ(restarted.restart()->challenge.nonceId(), kNonceId);

  Json outcome = receiptJson();
  outcome["level2_kyc_outcome"] = "not_admitted";
  EXPECT_EQ(CurrentRecoveryReceipt::fromJson(outcome, true).kycOutcome(), CurrentRecoveryKycOutcome::notAdmitted);
  // A text the client does not know gives an empty outcome and does not throw, so the rest of the
  // receipt remains readable. The state is stricter: an unknown one is refused.
  outcome["level2_kyc_outcome"] = "later";
  EXPECT_FALSE(CurrentRecoveryReceipt::fromJson(outcome, true).kycOutcome());

  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    bool progress;
    bool restartView;
    std::string message;
  };
  // Copied out of the accepted receipt, so the cases begin from a restart object known to be
  // readable and fail only because of where or with what it appears.
  const Json restartObject = restart["level2_restart"];
  const std::vector<Case> cases = {
      {"restart on a plain read", [&](Json& j) { j["level2_restart"] = restartObject; }, false, false,
       "API response fields do not match contract."},
      {"restart without restart view", [&](Json& j) { j["level2_restart"] = restartObject; }, true, false,
       "API response fields do not match contract."},
      {"outcome on a plain read", [](Json& j) { j["level2_kyc_outcome"] = "not_admitted"; }, false, false,
       "API response fields do not match contract."},
      {"restart while requested",
       [&](Json& j) {
         // The object is the valid one and both flags are set; only the state is at odds with it.
         // A restart goes with RECOVERY_GRACE, as accepted above, but not with RECOVERY_REQUESTED.
         j["level2_restart"] = restartObject;
         j["state"] = "RECOVERY_REQUESTED";
       },
       true, true, "Recovery restart state is invalid."},
      {"restart with an outcome",
       [&](Json& j) {
         // Each of the two members is accepted by itself in a progress read. Together they are
         // refused.
         j["level2_restart"] = restartObject;
         j["level2_kyc_outcome"] = "not_admitted";
       },
       true, true, "Recovery restart state is invalid."},
      {"restart extra key",
       [&](Json& j) {
         // The exact key rule holds inside the nested object as well, not just at the top level.
         j["level2_restart"] = restartObject;
         j["level2_restart"]["note"] = 1;
       },
       true, true, "API response fields do not match contract."},
      {"deadline not after request", [](Json& j) { j["recovery_grace_deadline_at"] = "2030-01-01T00:00:00Z"; }, false,
       false, "Recovery deadline is invalid."},
      {"unknown state", [](Json& j) { j["state"] = "PAUSED"; }, false, false, "Recovery state is invalid."},
      {"intake id", [](Json& j) { j["intake_id"] = "x"; }, false, false,
       "intake_id must be a canonical lowercase UUID."},
      {"target generation", [](Json& j) { j["target"]["target_device_generation"] = 2; }, false, false,
       "Recovery receipt changed its key binding."},
      {"digest", [](Json& j) { j["receipt_digest"] = b64(31, 1); }, false, false,
       "receipt_digest must encode exactly 32 bytes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new receipt, so a change made by one cannot leak into the next.
    Json object = receiptJson();
    c.change(object);
    expectFailure([&] { CurrentRecoveryReceipt::fromJson(object, c.progress, c.restartView); }, c.message);
  }
}

TEST(CurrentRecoveryRecordsTest, StatesAndOutcomeTexts) {
  struct Case {
    const char* state;
    bool known;
    bool terminal;
  };
  // Names are matched by case, so "completed" is unknown while "COMPLETED" is known and terminal.
  // The empty text is unknown too.
  const std::vector<Case> cases = {
      {"PENDING_EMAIL", true, false},
      {"EMAIL_VERIFIED", true, false},
      {"TARGET_PREPARED", true, false},
      {"RECOVERY_REQUESTED", true, false},
      {"RECOVERY_GRACE", true, false},
      {"RECOVERY_RELEASED", true, false},
      {"REKEY_GRACE", true, false},
      {"WITHDRAWN", true, true},
      {"EXPIRED", true, true},
      {"STALE", true, true},
      {"PURGED", true, true},
      {"RECOVERY_CANCELLED", true, true},
      {"RECOVERY_SUPERSEDED_BY_DEATH", true, true},
      {"COMPLETED", true, true},
      {"completed", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(isCurrentRecoveryState(c.state), c.known);
    // An unknown state is reported as not terminal. A false answer here therefore does not show
    // that the recovery is still running unless the state is also known.
    EXPECT_EQ(currentRecoveryStateIsTerminal(c.state), c.terminal);
  }
  EXPECT_EQ(toString(CurrentRecoveryKycOutcome::verifiedAfterDeadline),
            "CurrentRecoveryKycOutcome.verifiedAfterDeadline");
  EXPECT_EQ(toString(CurrentRecoveryKycOutcome::receivedAfterDeadline),
            "CurrentRecoveryKycOutcome.receivedAfterDeadline");
  EXPECT_EQ(toString(CurrentRecoveryKycOutcome::notAdmitted), "CurrentRecoveryKycOutcome.notAdmitted");
}

// ---------------------------------------------------------------------------
// Calls against the fake app server

TEST(CurrentRecoveryEndpointsTest, PublicIntakeCallsSendTheirBodiesInOrder) {
  // One harness serves the whole sequence. Each step registers the answer for a route, runs the
  // coroutine to its end and then inspects the last request the fake server received.
  RecoveryHarness h;
  const Json accepted = {{"accepted", true}, {"intake_id", kIntake}};
  h.answer("POST", "/v1/recovery-intakes/start", 202, accepted);
  EXPECT_EQ(runToCompletion(h.client.startCurrentRecoveryIntake(capability(), "owner@example.com", kRequestId)),
            kIntake);
  EXPECT_EQ(h.lastRequest().target, "/v1/recovery-intakes/start");
  // Compares the raw bytes sent, not a parsed copy, so the member order and the lack of whitespace
  // are fixed as well.
  EXPECT_EQ(textOf(h.lastRequest().body), "{\"email\":\"owner@example.com\",\"start_idempotency_key\":\"" +
                                              std::string(kRequestId) + "\",\"resume_handle\":\"" + capability() +
                                              "\"}");
  // The list is exact: a public call must carry neither a signature nor a capability header. The
  // resume handle is in the body only.
  EXPECT_EQ(h.lastHeaderNames(), (std::vector<std::string>{"accept", "content-type"}));
  EXPECT_EQ(h.lastRequest().header("accept"), "application/json");

  h.answer("POST", "/v1/recovery-intakes/email/reissue", 202, accepted);
  // Mind the argument order: the reissue key comes before the start key, while the body lists them
  // the other way round. Both are plain strings, so swapping them would compile; the two different
  // ids used here would reveal it.
  EXPECT_EQ(
      runToCompletion(h.client.reissueCurrentRecoveryEmail("owner@example.com", std::nullopt, kNonceId, kRequestId)),
      kIntake);
  EXPECT_EQ(writeJson(h.lastBody()), writeJson(Json{{"email", "owner@example.com"},
                                                    {"start_idempotency_key", kRequestId},
                                                    {"reissue_idempotency_key", kNonceId}}));
  // Runs against the answer registered above. With an intake id given, it is the last member of
  // the body, which is what back() reads.
  runToCompletion(h.client.reissueCurrentRecoveryEmail("owner@example.com", kIntake, kNonceId, kRequestId));
  EXPECT_EQ(h.lastBody().back(), kIntake);

  const std::string verify = currentRecoveryIntakePath(kIntake, "/email/verify");
  h.answer("POST", verify, 200, contextJson());
  const CurrentRecoveryContext ctx =
      runToCompletion(h.client.verifyCurrentRecoveryEmail(capability(), b64(32, 7), kIntake, kRequestId, kNonceId));
  // Compares by the identity the context stands for. As matches() ignores the preparation expiry,
  // this line says nothing about that time.
  EXPECT_TRUE(ctx.matches(context()));
  EXPECT_EQ(h.lastRequest().target, verify);
  EXPECT_EQ(writeJson(h.lastBody()), writeJson(Json{{"start_idempotency_key", kRequestId},
                                                    {"verification_idempotency_key", kNonceId},
                                                    {"email_proof", b64(32, 7)},
                                                    {"resume_handle", capability()}}));

  const std::string prepare = currentRecoveryIntakePath(kIntake, "/target/prepare");
  h.answer("POST", prepare, 200, requestChallengeJson(requestBodyJson()));
  // target() is the checked recovery record, and the second target() call takes from it the
  // level-2 value that the endpoint writes under "level2".
  const CurrentRecoveryChallenge challenge =
      runToCompletion(h.client.prepareCurrentRecoveryTarget(capability(), kIntake, kRequestId, target().target()));
  EXPECT_TRUE(challenge.requestBody());
  EXPECT_EQ(writeJson(h.lastBody()), writeJson(Json{{"resume_handle", capability()},
                                                    {"request_idempotency_key", kRequestId},
                                                    {"level2", level2TargetJson()}}));

  const std::string actionChallengePath = currentRecoveryIntakePath(kIntake, "/action/challenge");
  h.answer("POST", actionChallengePath, 200, actionChallengeJson());
  runToCompletion(h.client.currentRecoveryActionChallenge("progress", bytesOf(kShortBody), kIntake));
  // The body itself must not appear in the payload, only its digest. It is the same literal as in
  // the golden signing texts, so the challenge call and the signing input agree on how a body is
  // hashed.
  EXPECT_EQ(writeJson(h.lastBody()),
            writeJson(Json{{"action", "progress"}, {"body_sha256", "YtqPK1BbNCeFrNYzZFAga2jpG_tS6nng1fPm8WQVHvQ"}}));

  const std::string withdraw = currentRecoveryIntakePath(kIntake, "/withdraw");
  h.answer("POST", withdraw, 200, Json::object());
  // The empty object is enough as an answer, because this call looks at the status and returns
  // nothing.
  runToCompletion(h.client.withdrawUnpreparedCurrentRecovery(capability(), kIntake));
  EXPECT_EQ(writeJson(h.lastBody()), writeJson(Json{{"intake_id", kIntake}, {"resume_handle", capability()}}));
}

TEST(CurrentRecoveryEndpointsTest, SignedPostsCarryTheExactBytesAndRecoveryHeaders) {
  RecoveryHarness h;
  const std::string requestPath = currentRecoveryIntakePath(kIntake, "/request");
  // Uses 201, the second of the two statuses that the request call accepts.
  h.answer("POST", requestPath, 201, receiptJson());
  const Bytes body = bytesOf(writeJson(requestBodyJson()) + " ");  // not re-encoded: sent as given
  const std::string signature = b64(64, 0x77);
  const CurrentRecoveryReceipt receipt =
      runToCompletion(h.client.submitCurrentRecoveryRequest(body, capability(), kIntake, signature));
  EXPECT_EQ(receipt.intakeId(), kIntake);
  // The trailing space must survive. If the body were parsed and written again it would vanish,
  // and the digest that was signed would no longer fit.
  EXPECT_EQ(h.lastRequest().body, body);
  // The request proves itself with the capability and so has no nonce-id header. The progress call
  // below is the reverse: a nonce id and no capability.
  EXPECT_EQ(h.lastHeaderNames(), (std::vector<std::string>{"accept", "content-type", "x-zelvane-recovery-signature",
                                                           "x-zelvane-recovery-capability"}));
  EXPECT_EQ(h.lastRequest().header("x-zelvane-recovery-signature"), signature);
  EXPECT_EQ(h.lastRequest().header("x-zelvane-recovery-capability"), capability());
  EXPECT_EQ(h.lastRequest().header("content-type"), "application/json; charset=utf-8");

  const std::string progressPath = currentRecoveryIntakePath(kIntake, "/progress");
  // Deliberately not a receipt: the action call must hand back the object untouched and leave
  // reading it to its caller.
  const Json progressAnswer = {{"anything", "as sent"}};
  h.answer("POST", progressPath, 200, progressAnswer);
  const Json answer = runToCompletion(
      h.client.currentRecoveryAction("progress", bytesOf(kShortBody), kIntake, kNonceId, signature, true));
  EXPECT_EQ(answer, progressAnswer);
  // The query is joined to the path with "?", while the signing text keeps the path and the query
  // on separate lines.
  EXPECT_EQ(h.lastRequest().target, progressPath + "?view=level2_restart");
  EXPECT_EQ(h.lastRequest().header("accept"), "application/json; zelvane-level2-kyc-outcome=v1");
  EXPECT_EQ(h.lastRequest().header("x-zelvane-recovery-nonce-id"), kNonceId);
  EXPECT_EQ(h.lastHeaderNames(), (std::vector<std::string>{"accept", "content-type", "x-zelvane-recovery-signature",
                                                           "x-zelvane-recovery-nonce-id"}));

  const std::string withdrawPath = currentRecoveryIntakePath(kIntake, "/withdraw");
  h.answer("POST", withdrawPath, 200, Json::object());
  // The restart view is left at its default of false, so the target is the bare path with no
  // query, and the accept header is plain JSON.
  runToCompletion(h.client.currentRecoveryAction("withdraw", bytesOf(kShortBody), kIntake, kNonceId, signature));
  EXPECT_EQ(h.lastRequest().target, withdrawPath);
  EXPECT_EQ(h.lastRequest().header("accept"), "application/json");

  // A refusal of a signed post maps to a plain ZelvaneApiException, without fresh-KYC mapping.
  h.answer("POST", withdrawPath, 409, Json{{"error", "level2_fresh_kyc_required"}, {"code", "x"}});
  // The refusal names the fresh-KYC error, which a public call turns into its own exception type.
  // That type is caught first, so it is reported as a failure and not taken for the general one.
  try {
    runToCompletion(h.client.currentRecoveryAction("withdraw", bytesOf(kShortBody), kIntake, kNonceId, signature));
    ADD_FAILURE();
  } catch (const ZelvaneLevel2FreshKycRequiredApiException&) {
    ADD_FAILURE() << "signed posts do not map the fresh identity-verification error";
  } catch (const ZelvaneApiException& error) {
    EXPECT_EQ(error.statusCode(), 409);
    // The message is the text of the answer's "error" member. The "code" member, "x", is not
    // passed on: the exception has no code.
    EXPECT_EQ(error.message(), "level2_fresh_kyc_required");
    EXPECT_EQ(error.path(), withdrawPath);
    EXPECT_FALSE(error.code());
  }
}

TEST(CurrentRecoveryEndpointsTest, LocalChecksAndAnswerRulesFailBeforeOrAfterSending) {
  RecoveryHarness h;
  // "accepted" is the text "true" here, which must not count as the boolean, even though the
  // status is the expected 202.
  h.answer("POST", "/v1/recovery-intakes/start", 202, Json{{"accepted", "true"}, {"intake_id", kIntake}});
  expectFailure([&] { runToCompletion(h.client.startCurrentRecoveryIntake(capability(), "a@b.c", kRequestId)); },
                "Recovery start response is invalid.");
  // An id from the server gets the same check as a local one, because it is later put into paths.
  h.answer("POST", "/v1/recovery-intakes/email/reissue", 202, Json{{"accepted", true}, {"intake_id", "../x"}});
  expectFailure(
      [&] { runToCompletion(h.client.reissueCurrentRecoveryEmail("a@b.c", std::nullopt, kNonceId, kRequestId)); },
      "intake_id must be a canonical lowercase UUID.");
  // A fresh identity-verification refusal of a public call keeps its times.
  const std::string verify = currentRecoveryIntakePath(kIntake, "/email/verify");
  // One time can be read and the other cannot. The bad one is dropped and the good one kept, so a
  // malformed time does not hide the refusal itself.
  h.answer("POST", verify, 409,
           Json{{"error", "level2_fresh_kyc_required"},
                {"matures_at", "not a time"},
                {"check_in_due_at", "2030-01-02T00:00:00Z"}});
  try {
    runToCompletion(h.client.verifyCurrentRecoveryEmail(capability(), b64(32, 7), kIntake, kRequestId, kNonceId));
    ADD_FAILURE();
  } catch (const ZelvaneLevel2FreshKycRequiredApiException& error) {
    EXPECT_FALSE(error.maturesAt());
    EXPECT_TRUE(error.checkInDueAt());
  }
  // Taken after the calls above, which did reach the server. The cases below must leave this
  // number unchanged.
  const std::size_t sent = h.requestCount();

  struct Case {
    const char* name;
    std::function<void()> call;
    std::string message;
  };
  const std::string signature = b64(64, 0x77);
  // No answers are registered for these calls, since none of them should get as far as sending.
  // Each passes one bad value among good ones.
  const std::vector<Case> cases = {
      {"verify proof",
       [&] {
         runToCompletion(h.client.verifyCurrentRecoveryEmail(capability(), b64(31, 7), kIntake, kRequestId, kNonceId));
       },
       "emailProof must encode exactly 32 bytes."},
      {"verify intake",
       [&] {
         runToCompletion(
             h.client.verifyCurrentRecoveryEmail(capability(), b64(32, 7), "../../admin", kRequestId, kNonceId));
       },
       "intakeId must be a canonical lowercase UUID."},
      {"prepare intake",
       [&] {
         runToCompletion(h.client.prepareCurrentRecoveryTarget(capability(), "a/b", kRequestId, target().target()));
       },
       "intakeId must be a canonical lowercase UUID."},
      {"action path",
       [&] {
         // The intake id is valid, so only the action can stop this call. Unchecked, the text
         // would be joined to the path as it is.
         runToCompletion(h.client.currentRecoveryAction("../admin", bytesOf(kShortBody), kIntake, kNonceId, signature));
       },
       "Recovery proof action is invalid."},
      {"action nonce id",
       [&] {
         // The endpoint itself only passes the nonce id on, so this refusal comes from the signed
         // post it calls, still before anything is sent.
         runToCompletion(h.client.currentRecoveryAction("progress", bytesOf(kShortBody), kIntake, "n", signature));
       },
       "nonceId must be a canonical lowercase UUID."},
      {"request signature",
       [&] {
         // One byte short of the 64 that a signature must have.
         runToCompletion(h.client.submitCurrentRecoveryRequest(bytesOf(kShortBody), capability(), kIntake, b64(63, 1)));
       },
       "signature must encode exactly 64 bytes."},
      {"request capability",
       [&] {
         runToCompletion(h.client.submitCurrentRecoveryRequest(bytesOf(kShortBody), "short", kIntake, signature));
       },
       "capability must encode exactly 32 bytes."},
      {"withdraw intake", [&] { runToCompletion(h.client.withdrawUnpreparedCurrentRecovery(capability(), "..")); },
       "intakeId must be a canonical lowercase UUID."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectFailure(c.call, c.message);
  }
  // The messages alone would not show when a call failed. The unchanged count proves that every
  // case was refused locally, with no request sent.
  EXPECT_EQ(h.requestCount(), sent);
}

}  // namespace
}  // namespace zelvane
