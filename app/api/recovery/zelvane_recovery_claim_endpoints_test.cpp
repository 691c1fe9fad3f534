// Recovery claims: the link credential, the preflight and claim-session
// records, both claim starts against the fake app server, and the text forms
// of every recovery record that holds a secret.
#include "app/api/recovery/zelvane_recovery_claim_endpoints.h"

#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "app/api/recovery/zelvane_recovery_claim_records.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/errors.h"
#include "tests/support/app_server/fake_recovery_routes.h"

namespace zelvane {
namespace {

using namespace recovery_fixtures;

constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";

// A valid level-2 authorization that the failure cases start from, changing only what they test.
// The first argument of `b64` is the byte count: 32 is what the binding digest needs, and a case
// below shows 31 being refused.
Json authorizationJson() {
  return Json{{"authorization_id", kAuthorization},
              {"material_class", "Z7_FACTOR_SPLIT"},
              {"state", "RESERVED"},
              {"target_device_id", kTargetDevice},
              {"target_client_install_id", kTargetInstall},
              {"candidate_generation", 3},
              {"operation_id", kOperation},
              {"idempotency_key", kRequestId},
              {"authority_binding_sha256", b64(32, 5)},
              {"expires_at", "2030-01-01T01:00:00Z"}};
}

// A valid claim session with the authorization nested inside. The two null members and
// `extra_member` are deliberate: the session reader accepts unknown keys, while the nested
// authorization reader refuses them.
Json sessionJson() {
  return Json{{"claim_id", "claim-1"},
              {"trigger_id", kTrigger},
              {"user_id", kUser},
              {"provider", "veriff"},
              {"provider_session_id", "ps-1"},
              {"status", "created"},
              {"verification_url", "https://verify.example/s/secret-session"},
              {"provider_client_token", nullptr},
              {"failed_attempts", 0},
              {"locked_until_at", nullptr},
              {"updated_at", "2030-01-01T00:00:00Z"},
              {"level2_recovery", authorizationJson()},
              {"level2_resume_token", "resume-token-secret"},
              {"extra_member", "tolerated"}};
}

// The candidate generation, 3, lies above the current one, 2; the generation cases below break
// that relation or the lower bound.
Json preflightJson() {
  return Json{
      {"user_id", kUser}, {"trigger_id", kTrigger}, {"current_authority_generation", 2}, {"candidate_generation", 3}};
}

// Surrounding whitespace is trimmed before the credentials are counted, so a blank one counts as
// absent. For example, "  " with "tok" leaves one credential and gives the token payload, while "
// " with a tab leaves none and is refused. Two non-blank credentials are refused as well, with the
// same message.
TEST(RecoveryClaimRecordsTest, LinkCredentialCarriesExactlyOneTrimmedCredential) {
  struct Case {
    std::optional<std::string> handle;
    std::optional<std::string> token;
    std::optional<std::string> payload;  // none: refused
  };
  const std::vector<Case> cases = {
      {std::nullopt, "  tok  ", R"({"token":"tok"})"},
      {" h ", std::nullopt, R"({"handle":"h"})"},
      {"  ", "tok", R"({"token":"tok"})"},
      {"h", "", R"({"handle":"h"})"},
      {"h", "tok", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {" ", "\t", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handle.value_or("<none>") + "|" + c.token.value_or("<none>"));
    if (c.payload) {
      // Comparing the written text rather than single members also proves that the unused
      // credential is absent from the payload, not present as null.
      EXPECT_EQ(writeJson(publicLinkCredentialPayload(c.handle, c.token)), *c.payload);
    } else {
      expectFailure<FormatException>([&] { publicLinkCredentialPayload(c.handle, c.token); },
                                     "Public link credential is required");
    }
  }
}

// Runs the three readers over valid objects first, then over altered ones. Without the valid
// reads, a baseline that was already broken could make the failure cases misleading.
TEST(RecoveryClaimRecordsTest, PreflightAuthorizationAndSessionRefuseBrokenAnswers) {
  EXPECT_EQ(Z7Level2RecoveryPreflight::fromJson(preflightJson()).candidateGeneration, 3);
  const RecoveryClaimSession session = RecoveryClaimSession::fromJson(sessionJson());
  EXPECT_EQ(session.level2Recovery.candidateGeneration, 3);
  EXPECT_EQ(session.level2ResumeToken, "resume-token-secret");

  // `base` builds a fresh object, `change` breaks it and `read` runs the parser under test, so one
  // loop can serve three record types.
  struct Case {
    const char* name;
    std::function<Json()> base;
    std::function<void(const Json&)> read;
    std::function<void(Json&)> change;
    std::string message;
  };
  // The parsed record is dropped on purpose; these cases only care about the exception.
  auto preflight = [](const Json& j) { Z7Level2RecoveryPreflight::fromJson(j); };
  auto authorization = [](const Json& j) { Z7Level2RecoveryAuthorization::fromJson(j); };
  auto claim = [](const Json& j) { RecoveryClaimSession::fromJson(j); };
  // The expected message shows which check fired, which matters where several could. Equal
  // generations (2 and 2) break the preflight rule, and a candidate of 1 breaks the rotation rule
  // of the authorization. The nested `material_class` case proves that the session reader passes
  // its inner object through the full authorization reader.
  const std::vector<Case> cases = {
      {"preflight same generation", preflightJson, preflight, [](Json& j) { j["candidate_generation"] = 2; },
       "Z7 Level 2 authority generations are invalid."},
      {"preflight current zero", preflightJson, preflight,
       [](Json& j) {
         // Both numbers move together so that the candidate stays one above the current
         // generation. Only the zero is then left to cause the refusal.
         j["current_authority_generation"] = 0;
         j["candidate_generation"] = 1;
       },
       "Z7 Level 2 authority generations are invalid."},
      {"preflight extra key", preflightJson, preflight, [](Json& j) { j["intake_id"] = kIntake; },
       "API response fields do not match contract."},
      {"preflight user", preflightJson, preflight, [](Json& j) { j["user_id"] = "u"; },
       "userId must be a canonical lowercase UUID."},
      {"material class", authorizationJson, authorization, [](Json& j) { j["material_class"] = "Z7_SINGLE"; },
       "Z7 Level 2 material class is invalid."},
      {"candidate generation 1", authorizationJson, authorization, [](Json& j) { j["candidate_generation"] = 1; },
       "Z7 Level 2 candidate generation must rotate the current authority."},
      {"missing id before canonical check", authorizationJson, authorization,
       [](Json& j) {
         // Two faults at once, to pin the order of checks. The message names the empty
         // `idempotency_key`, not the malformed `authorization_id`, so the strings are all
         // required to be present before the UUID form of the first is judged.
         j["authorization_id"] = "x";
         j["idempotency_key"] = "";
       },
       "API response field \"idempotency_key\" must be a non-empty string"},
      {"install id", authorizationJson, authorization, [](Json& j) { j["target_client_install_id"] = "i"; },
       "targetClientInstallId must be a canonical lowercase UUID."},
      {"binding digest", authorizationJson, authorization, [](Json& j) { j["authority_binding_sha256"] = b64(31, 5); },
       "authorityBindingSha256 must encode exactly 32 bytes."},
      {"authorization state", authorizationJson, authorization, [](Json& j) { j["state"] = ""; },
       "API response field \"state\" must be a non-empty string"},
      {"authorization extra key", authorizationJson, authorization, [](Json& j) { j["note"] = 1; },
       "API response fields do not match contract."},
      {"session resume token", sessionJson, claim, [](Json& j) { j.erase("level2_resume_token"); },
       "API response field \"level2_resume_token\" must be a non-empty string"},
      {"session attempts", sessionJson, claim, [](Json& j) { j["failed_attempts"] = "0"; },
       "API response field \"failed_attempts\" must be an integer"},
      {"session authorization", sessionJson, claim, [](Json& j) { j["level2_recovery"]["material_class"] = "x"; },
       "Z7 Level 2 material class is invalid."},
      {"session url", sessionJson, claim, [](Json& j) { j["verification_url"] = ""; },
       "API response field \"verification_url\" must be a non-empty string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own object, so a change made by one cannot reach the next.
    Json object = c.base();
    c.change(object);
    expectFailure([&] { c.read(object); }, c.message);
  }
}

// Walks both preflights and both starts through the fake server, checking what was sent as well as
// what was parsed. The steps share one harness, and each registers its answer before making its
// call, since `lastRequest()` refers to the latest request only.
TEST(RecoveryClaimEndpointsTest, PreflightsAndStartsAgainstTheServer) {
  RecoveryHarness h;
  const std::string base = "/v1/recovery-requests/" + std::string(kTrigger) + "/claim";
  // This shape lacks the generations and has an `intake_id`, which the strict level-2 reader
  // refuses. Getting it back unchanged proves that the current preflight does not parse the
  // answer.
  const Json pinnedAnswer = {{"intake_id", kIntake}, {"user_id", kUser}};
  h.answer("POST", base + "/preflight", 200, pinnedAnswer);
  EXPECT_EQ(runToCompletion(h.client.currentRecoveryClaimPreflight(std::nullopt, std::string(" tok "), kTrigger)),
            pinnedAnswer);
  EXPECT_EQ(textOf(h.lastRequest().body), R"({"token":"tok"})");
  // The full list of header names is compared, so a signature or other extra header on this public
  // call would fail the test.
  EXPECT_EQ(h.lastHeaderNames(), (std::vector<std::string>{"accept", "content-type"}));

  // Same path as before, now answered with the level-2 shape, because the two preflights differ
  // only in how they read the answer.
  h.answer("POST", base + "/preflight", 200, preflightJson());
  EXPECT_EQ(
      runToCompletion(h.client.preflightLevel2RecoveryClaim(std::string("handle-1"), std::nullopt, kTrigger)).userId,
      kUser);
  EXPECT_EQ(textOf(h.lastRequest().body), R"({"handle":"handle-1"})");
  EXPECT_EQ(h.lastRequest().target, base + "/preflight");

  // This start is answered with 201 and the pinned one below with 200, so the test covers both
  // accepted statuses.
  h.answer("POST", base + "/start", 201, sessionJson());
  const Z7Level2RecoveryTarget target = CurrentRecoveryTarget::fromLevel2Json(level2TargetJson()).target();
  const RecoveryClaimSession session =
      runToCompletion(h.client.startRecoveryClaimSessionWithToken(std::nullopt, target, std::string("tok"), kTrigger));
  EXPECT_EQ(session.triggerId, kTrigger);
  // The comparison is made on the written JSON: the body must hold the trimmed credential and the
  // target, and nothing else.
  EXPECT_EQ(writeJson(h.lastBody()), writeJson(Json{{"token", "tok"}, {"level2", level2TargetJson()}}));
  EXPECT_EQ(h.lastRequest().header("accept"), "application/json; zelvane-level2-completion=v2");

  // The pinned start takes finished bytes, so the test writes the JSON by hand instead of letting
  // the endpoint build it.
  const Bytes body = bytesOf("{\"token\":\"tok\",\"level2\":" + writeJson(level2TargetJson()) + "}");
  const std::string signature = b64(64, 0x12);
  h.answer("POST", base + "/start", 200, sessionJson());
  runToCompletion(h.client.startPinnedCurrentRecoveryClaim(body, kNonceId, signature, kTrigger));
  // Byte equality, not JSON equality: writing the body again with other spacing or key order would
  // no longer match what the caller signed.
  EXPECT_EQ(h.lastRequest().body, body);
  // The signature and the nonce id travel as headers next to the two that the public call sends.
  EXPECT_EQ(h.lastHeaderNames(), (std::vector<std::string>{"accept", "content-type", "x-zelvane-recovery-signature",
                                                           "x-zelvane-recovery-nonce-id"}));
  EXPECT_EQ(h.lastRequest().header("accept"), "application/json; zelvane-level2-completion=v2");
  EXPECT_EQ(h.lastRequest().header("x-zelvane-recovery-nonce-id"), kNonceId);

  // A refused public start maps like every public call.
  h.answer("POST", base + "/start", 403, Json{{"error", "claim_locked"}, {"code", "c"}});
  // The call must throw; `ADD_FAILURE` catches the case where it returns normally. A plain try
  // block is used because two properties of the exception are checked.
  try {
    runToCompletion(h.client.startRecoveryClaimSessionWithToken(std::nullopt, target, std::string("tok"), kTrigger));
    ADD_FAILURE();
  } catch (const ZelvaneApiException& error) {
    // The message comes from the `error` member of the answer. The answer's `code` of "c" does not
    // surface: `error.code()` stays empty.
    EXPECT_EQ(error.message(), "claim_locked");
    EXPECT_FALSE(error.code());
  }
}

// No route is answered until the refusals are done, and the request count at the end proves that
// the checks ran before any network traffic.
TEST(RecoveryClaimEndpointsTest, UnsafeTriggersAndCredentialsAreRefusedBeforeSending) {
  RecoveryHarness h;
  const Z7Level2RecoveryTarget target = CurrentRecoveryTarget::fromLevel2Json(level2TargetJson()).target();
  // A signature of the right length, so that the pinned start with trigger "x/y" can fail on its
  // trigger alone.
  const std::string signature = b64(64, 0x12);
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string message;
  };
  // The lambdas capture the harness, target and signature by reference and run only in the loop
  // below, so those locals must stay alive until then. Each case breaks one input and keeps the
  // others valid.
  const std::vector<Case> cases = {
      {"current preflight dots",
       [&] { runToCompletion(h.client.currentRecoveryClaimPreflight(std::nullopt, std::string("t"), "..")); },
       "triggerId must be a canonical lowercase UUID."},
      {"level-2 preflight slash",
       [&] { runToCompletion(h.client.preflightLevel2RecoveryClaim(std::nullopt, std::string("t"), "a/../b")); },
       "triggerId must be a canonical lowercase UUID."},
      {"pinned start",
       [&] { runToCompletion(h.client.startPinnedCurrentRecoveryClaim(bytesOf("{}"), kNonceId, signature, "x/y")); },
       "triggerId must be a canonical lowercase UUID."},
      {"public start dots",
       [&] {
         // The message differs from the other trigger cases because this start does not ask for a
         // UUID; the path encoder is what refuses "..".
         runToCompletion(h.client.startRecoveryClaimSessionWithToken(std::nullopt, target, std::string("t"), ".."));
       },
       "Path segment must not be empty or a dot segment."},
      {"both credentials",
       [&] { runToCompletion(h.client.preflightLevel2RecoveryClaim(std::string("h"), std::string("t"), kTrigger)); },
       "Public link credential is required"},
      {"no credential",
       [&] {
         runToCompletion(h.client.startRecoveryClaimSessionWithToken(std::nullopt, target, std::nullopt, kTrigger));
       },
       "Public link credential is required"},
      {"pinned signature",
       [&] {
         // The trigger is valid here and the signature is 32 bytes instead of 64, so the length
         // check has to be the one that refuses.
         runToCompletion(h.client.startPinnedCurrentRecoveryClaim(bytesOf("{}"), kNonceId, b64(32, 1), kTrigger));
       },
       "signature must encode exactly 64 bytes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectFailure(c.call, c.message);
  }
  // Checked once after all the cases and before the successful call below, which would raise the
  // count.
  EXPECT_EQ(h.requestCount(), 0u);

  // A trigger that is not a UUID is percent-encoded as one segment by the public start.
  h.server.route("POST", "/v1/recovery-requests/[^/]+/claim/start", FakeAppServer::Access::open,
                 [](const FakeAppServerRequest&) { return FakeAppServer::json(200, sessionJson()); });
  // The route pattern `[^/]+` matches a single segment, so a raw slash in the trigger would miss
  // it. The slash must arrive as %2F and the space as %20.
  runToCompletion(h.client.startRecoveryClaimSessionWithToken(std::nullopt, target, std::string("t"), "a/b c"));
  EXPECT_EQ(h.lastRequest().target, "/v1/recovery-requests/a%2Fb%20c/claim/start");
}

// Every recovery record that holds a secret shows "<redacted>" in its place.
TEST(RecoveryTextFormsTest, SecretsNeverAppearInTextForms) {
  // Goes through `operator<<`, the way a log line would print a record, and works for any record
  // type that has one.
  auto shown = [](const auto& record) {
    std::ostringstream out;
    out << record;
    return out.str();
  };
  // `secrets` lists the texts that must not occur anywhere in `text`.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> secrets;
  };
  // The planted secrets carry distinct numbers, so a failure shows which value leaked and from
  // which record.
  const Json bootstrap = {{"authorization_id", kAuthorization},
                          {"user_id", kUser},
                          {"trigger_id", kTrigger},
                          {"target_device_id", kTargetDevice},
                          {"current_authority_generation", 2},
                          {"candidate_generation", 3},
                          {"child_authorization_id", kChild},
                          {"capability", "cap-secret-1"},
                          {"capability_expires_at", "2030-01-01T00:10:00Z"},
                          {"challenge", deviceChallengeJson()}};
  const Json device = {{"authorization_id", kAuthorization},
                       {"user_id", kUser},
                       {"target_device_id", kTargetDevice},
                       {"candidate_generation", 3},
                       {"supabase_recovery_token_hash", "hash-secret-2"},
                       {"auth_capability", "cap-secret-3"},
                       {"auth_capability_expires_at", "2030-01-01T00:10:00Z"}};
  const Json capability = {{"auth_capability", "cap-secret-4"}, {"auth_capability_expires_at", "2030-01-01T00:10:00Z"}};
  // This record holds two secrets at once, the capability and the session seal key, and both must
  // be hidden. The challenge and the token hash are null, which the reader accepts for this
  // status.
  const Json result = {{"authorization_id", kAuthorization},
                       {"user_id", kUser},
                       {"trigger_id", kTrigger},
                       {"source_phase", "AUTH_BEGIN"},
                       {"status", "AUTH_COMPLETE_REISSUED"},
                       {"capability", "cap-secret-5"},
                       {"capability_expires_at", "2030-01-01T00:10:00Z"},
                       {"challenge", nullptr},
                       {"supabase_recovery_token_hash", nullptr},
                       {"child_authorization_id", kChild},
                       {"auth_session_id", kOperation},
                       {"recovery_state", "x"},
                       {"session_seal_key", "seal-secret-6"}};
  const Bytes ciphertext(40, 0x5a);
  // The digest has to be the real one for these 40 bytes: `fromJson` compares them and would throw
  // before there was any text to inspect. Round 1 is the lowest value it accepts.
  const Json shareA = {{"material_format", "f"},
                       {"drand_network", "drand-quicknet"},
                       {"time_lock_round", 1},
                       {"not_before", "2030-02-01T00:00:00Z"},
                       {"ciphertext_base64url", base64UrlEncodeUnpadded(ciphertext)},
                       {"ciphertext_sha256", zelvaneBodySha256Base64Url(ciphertext)},
                       {"share_a_commitment_sha256", b64(32, 8)}};
  // Nests the Share A object from above, so the outer text form is tested for leaking the inner
  // ciphertext as well as its own sealed share.
  const Json release = {{"authorization_id", kAuthorization},
                        {"state", "OWNER_KEY_RELEASED"},
                        {"sealed_share_b", {{"ciphertext", "shareb-secret-7"}}},
                        {"share_b_reference", kOperation},
                        {"share_b_commitment_sha256", b64(32, 9)},
                        {"share_a", shareA},
                        {"receipt_payload_sha256", b64(32, 10)},
                        {"replayed", false}};
  // The search uses the base64url text because that is the form the record stores and could print.
  const std::string cipherText = base64UrlEncodeUnpadded(ciphertext);
  // For the claim session, "secret-session" is the tail of the verification URL. Listing it means
  // that the URL must be hidden too, not just the resume token.
  const std::vector<Case> cases = {
      {"bootstrap", shown(Z7Level2RecoveryBootstrap::fromJson(bootstrap)), {"cap-secret-1"}},
      {"device authorization", shown(Z7Level2DeviceAuthorization::fromJson(device)), {"hash-secret-2", "cap-secret-3"}},
      {"auth capability", shown(Z7Level2AuthCapability::fromJson(capability)), {"cap-secret-4"}},
      {"response resume", shown(Z7Level2ResponseResumeResult::fromJson(result)), {"cap-secret-5", "seal-secret-6"}},
      {"share A", shown(ZelvaneZ7Level2ReleasedShareA::fromJson(shareA)), {cipherText}},
      {"owner-key release",
       shown(ZelvaneZ7Level2OwnerKeyRelease::fromJson(release, kAuthorization)),
       {"shareb-secret-7", cipherText}},
      {"claim session",
       shown(RecoveryClaimSession::fromJson(sessionJson())),
       {"resume-token-secret", "secret-session"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(": ") + c.text);
    // Requires the placeholder as well, since a text form that printed nothing would pass the
    // search for secrets below.
    EXPECT_NE(c.text.find("<redacted>"), std::string::npos);
    // Looks for each secret as a substring, so one buried inside a longer value is still found.
    for (const std::string& secret : c.secrets) EXPECT_EQ(c.text.find(secret), std::string::npos) << secret;
  }
  // The text() forms are the same as what the stream shows.
  EXPECT_EQ(Z7Level2AuthCapability::fromJson(capability).text(), shown(Z7Level2AuthCapability::fromJson(capability)));
}

}  // namespace
}  // namespace zelvane
