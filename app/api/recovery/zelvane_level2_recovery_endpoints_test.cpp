// The level-2 recovery: the capability POST, the response-resume proof text
// (golden), the shape rules of every answer and every call against the fake
// app server.
#include "app/api/recovery/zelvane_level2_recovery_endpoints.h"

#include <functional>

#include <gtest/gtest.h>

#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/errors.h"
#include "tests/support/app_server/fake_recovery_routes.h"

namespace zelvane {
namespace {

using namespace recovery_fixtures;

// The golden text below spells out this id, and the release test builds its request paths from it,
// so a change here must be made in the proof text too.
constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";

// The expected text is written out by hand, not built by code, so that a mistake in the builder
// cannot also slip into the expectation. Order, labels and the newline after the last line all
// count. The digests are 32 equal bytes each: 32 times 0x01 gives the 43 characters starting with
// AQEB, without padding. The two times are Unix seconds: 2030-01-01T00:00:00Z is 1893456000, and
// 120 seconds later is 1893456120.
constexpr char kGoldenProof[] =
    "zelvane:z7:level2-response-resume-pop:v1\n"
    "challenge:8394a5b6-c7d8-4e29-83a0-4b5c6d7e8f90\n"
    "parent:61728394-a5b6-4c07-a1e8-293a4b5c6d7e\n"
    "user:6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f\n"
    "trigger:1c2d3e4f-5061-4b72-9c83-d4e5f6071829\n"
    "source-phase:RESUME\n"
    "source-capability-sha256:AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE\n"
    "successor-phase:DEVICE_REGISTRATION\n"
    "successor-capability-sha256:AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI\n"
    "target-device:2d3e4f50-6172-4c83-ad94-e5f60718293a\n"
    "target-client-install:3e4f5061-7283-4d94-beb5-f60718293a4b\n"
    "target-device-generation:1\n"
    "target-signing-key-sha256:AwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwM\n"
    "target-sealing-key-sha256:BAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQ\n"
    "operation:94a5b6c7-d8e9-4f3a-94b1-5c6d7e8f90a1\n"
    "operation-idempotency:4f506172-8394-4ea5-8fc6-0718293a4b5c\n"
    "nonce:50617283-94a5-4fb6-90d7-18293a4b5c6d\n"
    "issued-at:1893456000\n"
    "expires-at:1893456120\n";

// Starting record for the challenge tests, in which the fields and the encoded text agree. The
// text is fixed, so a test that changes a field and still wants the record accepted must pass it
// through resigned() afterwards. The fixture ids must equal those spelled out in the golden text.
Json resumeChallengeJson() {
  return Json{{"challenge_id", kChallenge},
              {"authorization_id", kAuthorization},
              {"user_id", kUser},
              {"trigger_id", kTrigger},
              {"source_phase", "RESUME"},
              {"source_capability_sha256", b64(32, 1)},
              {"successor_phase", "DEVICE_REGISTRATION"},
              {"successor_capability_sha256", b64(32, 2)},
              {"target_device_id", kTargetDevice},
              {"target_client_install_id", kTargetInstall},
              {"target_device_generation", 1},
              {"target_signing_key_sha256", b64(32, 3)},
              {"target_sealing_key_sha256", b64(32, 4)},
              {"operation_id", kOperation},
              {"operation_idempotency_key", kRequestId},
              {"nonce", kNonceId},
              {"signing_input_base64url", base64UrlEncodeUnpadded(bytesOf(kGoldenProof))},
              {"issued_at", "2030-01-01T00:00:00Z"},
              {"expires_at", "2030-01-01T00:02:00Z"}};
}

// Re-signs the challenge's text after a field change, as an honest server would.
Json resigned(Json challenge) {
  // No key is involved: only the text is built again from the current fields and stored in
  // base64url form. The challenge is taken by value, so the caller's object stays as it was and
  // the result must be used.
  std::string text;
  auto add = [&text](const std::string& label, const std::string& value) { text += label + value + "\n"; };
  // A value that is not a string, such as a null successor digest, becomes "-", so the line stays
  // in the text instead of vanishing. The lambda reads the parameter by reference and sees its
  // current fields.
  auto id = [&challenge](const char* key) {
    const Json& value = challenge[key];
    return value.is_string() ? value.get<std::string>() : std::string("-");
  };
  // The lines must follow the order of the golden text, because the parser compares the whole text
  // and not single fields.
  add("zelvane:z7:level2-response-resume-pop:v1", "");
  add("challenge:", id("challenge_id"));
  add("parent:", id("authorization_id"));
  add("user:", id("user_id"));
  add("trigger:", id("trigger_id"));
  add("source-phase:", id("source_phase"));
  add("source-capability-sha256:", id("source_capability_sha256"));
  add("successor-phase:", id("successor_phase"));
  add("successor-capability-sha256:", id("successor_capability_sha256"));
  add("target-device:", id("target_device_id"));
  add("target-client-install:", id("target_client_install_id"));
  // The generation is a JSON number, so it is dumped as digits. Going through id() would turn it
  // into "-".
  add("target-device-generation:", challenge["target_device_generation"].dump());
  add("target-signing-key-sha256:", id("target_signing_key_sha256"));
  add("target-sealing-key-sha256:", id("target_sealing_key_sha256"));
  add("operation:", id("operation_id"));
  add("operation-idempotency:", id("operation_idempotency_key"));
  add("nonce:", id("nonce"));
  // Both times are constants and do not follow issued_at and expires_at. The helper therefore fits
  // only challenges that keep the times of resumeChallengeJson().
  add("issued-at:", "1893456000");
  add("expires-at:", "1893456120");
  challenge["signing_input_base64url"] = base64UrlEncodeUnpadded(bytesOf(text));
  return challenge;
}

TEST(Level2RecoveryRecordsTest, ResponseResumeChallengeRebuildsTheGoldenProofText) {
  const Z7Level2ResponseResumeChallenge challenge = Z7Level2ResponseResumeChallenge::fromJson(resumeChallengeJson());
  // The text that came with the challenge and the text rebuilt from its fields must both equal the
  // golden bytes.
  EXPECT_EQ(textOf(challenge.signingInput()), kGoldenProof);
  EXPECT_EQ(textOf(challenge.canonicalSigningInput()), kGoldenProof);
  EXPECT_EQ(challenge.sourcePhase(), ZelvaneZ7Level2CapabilityPhase::resume);

  // After the last capability there is no successor digest: "-" in the text.
  Json last = resumeChallengeJson();
  // These three values belong together: AUTH_COMPLETE must be followed by STATUS_READBACK, and
  // then the digest must be null. Changing the phases alone is refused, as a row of the table
  // below shows.
  last["source_phase"] = "AUTH_COMPLETE";
  last["successor_phase"] = "STATUS_READBACK";
  last["successor_capability_sha256"] = nullptr;
  const Z7Level2ResponseResumeChallenge readback = Z7Level2ResponseResumeChallenge::fromJson(resigned(last));
  // The search includes the newlines on both sides, so it matches only if the whole value is "-".
  // An empty value or a longer one starting with a dash would not be found.
  EXPECT_NE(textOf(readback.signingInput()).find("\nsuccessor-capability-sha256:-\n"), std::string::npos);
  EXPECT_FALSE(readback.successorCapabilitySha256());

  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string message;
  };
  // The rows change the record without calling resigned(), so most of them also leave the text out
  // of step with the fields. They still expect the message of their own check, which means that
  // the checks on phase, digest, lifetime, generation and ids must come before the text
  // comparison. The row that swaps operation_id uses another well-formed UUID, so only the
  // comparison can catch it.
  const std::vector<Case> cases = {
      {"one byte of the text",
       [](Json& j) {
         // The last byte is the closing newline, so size() - 2 is the final digit of expires-at:
         // 1893456120 becomes 1893456121 in the text, while the expires_at field stays as it was.
         std::string text = kGoldenProof;
         text[text.size() - 2] = '1';
         j["signing_input_base64url"] = base64UrlEncodeUnpadded(bytesOf(text));
       },
       "Z7 Level 2 response-resume signing input does not match canonical fields."},
      {"field not in the text", [](Json& j) { j["operation_id"] = kChallenge; },
       "Z7 Level 2 response-resume signing input does not match canonical fields."},
      {"unknown phase", [](Json& j) { j["source_phase"] = "BOOT"; }, "Z7 Level 2 capability phase is invalid."},
      {"wrong successor", [](Json& j) { j["successor_phase"] = "AUTH_BEGIN"; },
       "Z7 Level 2 response-resume successor phase is invalid."},
      {"missing successor digest", [](Json& j) { j["successor_capability_sha256"] = ""; },
       "Z7 Level 2 response-resume successor digest is invalid."},
      {"digest after the last phase",
       [](Json& j) {
         // The phases are a valid pair here, but the digest of the starting record is still set.
         // After AUTH_COMPLETE there is no next capability, so a digest is as wrong as a missing
         // one is for RESUME.
         j["source_phase"] = "AUTH_COMPLETE";
         j["successor_phase"] = "STATUS_READBACK";
       },
       "Z7 Level 2 response-resume successor digest is invalid."},
      {"successor digest length", [](Json& j) { j["successor_capability_sha256"] = b64(31, 2); },
       "successorCapabilitySha256 must encode exactly 32 bytes."},
      {"lifetime 121", [](Json& j) { j["expires_at"] = "2030-01-01T00:02:01Z"; },
       "Z7 Level 2 response-resume lifetime is invalid."},
      {"expires before issue", [](Json& j) { j["expires_at"] = "2029-12-31T23:59:59Z"; },
       "Z7 Level 2 response-resume lifetime is invalid."},
      {"generation", [](Json& j) { j["target_device_generation"] = 0; },
       "API response field \"target_device_generation\" must be positive"},
      {"nonce", [](Json& j) { j["nonce"] = "NONCE"; }, "nonce must be a canonical lowercase UUID."},
      {"trigger", [](Json& j) { j["trigger_id"] = "../x"; }, "triggerId must be a canonical lowercase UUID."},
      {"extra key", [](Json& j) { j["note"] = 1; }, "API response fields do not match contract."},
  };
  // Each row gets a fresh record, so no change leaks into the next one. The trace adds the row's
  // name to a failure, since all rows fail at the same place in the code.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json object = resumeChallengeJson();
    c.change(object);
    expectFailure([&] { Z7Level2ResponseResumeChallenge::fromJson(object); }, c.message);
  }
}

// Starting record for the result tests. Keys that must be present are set to null here, because
// null and absent are not the same: erasing "challenge" is refused further down. The keys
// completion_contract, session_seal_key and session_reissue_grant_expires_at may be absent and are
// added only by the rows that need them.
Json resultJson(const char* status, const char* phase) {
  return Json{{"authorization_id", kAuthorization},
              {"user_id", kUser},
              {"trigger_id", kTrigger},
              {"source_phase", phase},
              {"status", status},
              {"capability", nullptr},
              {"capability_expires_at", nullptr},
              {"challenge", nullptr},
              {"supabase_recovery_token_hash", nullptr},
              {"child_authorization_id", kChild},
              {"auth_session_id", nullptr},
              {"recovery_state", "RECOVERY_RELEASED"}};
}

// Which fields may be set depends on the status, and each status belongs to one source phase. A
// refused row differs from an accepted one in a single respect, because all shape errors share one
// message and the message cannot tell which rule was hit.
TEST(Level2RecoveryRecordsTest, ResponseResumeResultShapeByStatus) {
  struct Case {
    const char* name;
    const char* status;
    const char* phase;
    std::function<void(Json&)> fill;
    bool valid;
  };
  // A capability and its expiry go together; the row "capability without expiry" shows that one
  // without the other is refused.
  auto capability = [](Json& j) {
    j["capability"] = "cap-next";
    j["capability_expires_at"] = "2030-01-01T00:10:00Z";
  };
  // The rows pin these rules. A reissued device capability needs a challenge and may carry the
  // contract. A reissued begin needs the token hash and refuses contract and seal key. A reissued
  // complete needs either the token hash or the seal key, not both. A readback carries no
  // capability but does need the child authorization.
  const std::vector<Case> cases = {
      {"device reissued", "DEVICE_CAPABILITY_REISSUED", "RESUME",
       [&](Json& j) {
         capability(j);
         j["challenge"] = deviceChallengeJson();
       },
       true},
      {"device reissued with contract", "DEVICE_CAPABILITY_REISSUED", "RESUME",
       [&](Json& j) {
         capability(j);
         j["challenge"] = deviceChallengeJson();
         j["completion_contract"] = "v2";
       },
       true},
      {"device reissued without challenge", "DEVICE_CAPABILITY_REISSUED", "RESUME", capability, false},
      {"device reissued from another phase", "DEVICE_CAPABILITY_REISSUED", "AUTH_BEGIN",
       [&](Json& j) {
         // The fields are those of the accepted device row. Only the source phase differs, so the
         // refusal comes from the pairing of status and phase.
         capability(j);
         j["challenge"] = deviceChallengeJson();
       },
       false},
      {"capability without expiry", "DEVICE_CAPABILITY_REISSUED", "RESUME",
       [&](Json& j) {
         j["capability"] = "c";
         j["challenge"] = deviceChallengeJson();
       },
       false},
      {"begin reissued", "AUTH_BEGIN_REISSUED", "DEVICE_REGISTRATION",
       [&](Json& j) {
         capability(j);
         j["supabase_recovery_token_hash"] = "hash";
       },
       true},
      {"begin reissued with contract", "AUTH_BEGIN_REISSUED", "DEVICE_REGISTRATION",
       [&](Json& j) {
         // The same contract value is accepted with a reissued device capability, so its presence
         // has to be judged by status and not by the value.
         capability(j);
         j["supabase_recovery_token_hash"] = "hash";
         j["completion_contract"] = "v2";
       },
       false},
      {"begin reissued with seal key", "AUTH_BEGIN_REISSUED", "DEVICE_REGISTRATION",
       [&](Json& j) {
         capability(j);
         j["supabase_recovery_token_hash"] = "hash";
         j["session_seal_key"] = "k";
       },
       false},
      {"complete reissued with hash", "AUTH_COMPLETE_REISSUED", "AUTH_BEGIN",
       [&](Json& j) {
         // This row and the next one are the two accepted forms of a reissued complete: one
         // carries the token hash, the other the seal key.
         capability(j);
         j["supabase_recovery_token_hash"] = "hash";
         j["auth_session_id"] = kOperation;
       },
       true},
      {"complete reissued with seal key", "AUTH_COMPLETE_REISSUED", "AUTH_BEGIN",
       [&](Json& j) {
         capability(j);
         j["session_seal_key"] = "seal";
         j["auth_session_id"] = kOperation;
       },
       true},
      {"complete reissued with both", "AUTH_COMPLETE_REISSUED", "AUTH_BEGIN",
       [&](Json& j) {
         capability(j);
         j["supabase_recovery_token_hash"] = "hash";
         j["session_seal_key"] = "seal";
         j["auth_session_id"] = kOperation;
       },
       false},
      {"complete reissued with neither", "AUTH_COMPLETE_REISSUED", "AUTH_BEGIN",
       [&](Json& j) {
         capability(j);
         // A seal key of blanks counts as no seal key. The row thus has neither of the two
         // alternatives and is refused, although the key is present and its string is not empty.
         j["session_seal_key"] = "  ";
         j["auth_session_id"] = kOperation;
       },
       false},
      {"readback", "AUTH_COMPLETE_READBACK", "AUTH_COMPLETE",
       [](Json& j) {
         // A readback follows the last capability, so there is no next one to hand out. The grant
         // expiry set here is accepted for this status.
         j["auth_session_id"] = kOperation;
         j["session_reissue_grant_expires_at"] = "2030-01-02T00:00:00Z";
       },
       true},
      {"readback with seal key", "AUTH_COMPLETE_READBACK", "AUTH_COMPLETE",
       [](Json& j) {
         j["auth_session_id"] = kOperation;
         j["session_seal_key"] = "seal";
       },
       true},
      {"readback with capability", "AUTH_COMPLETE_READBACK", "AUTH_COMPLETE",
       [&](Json& j) {
         // The row adds the capability pair to a readback that is otherwise well formed. A new
         // capability after the last phase would contradict the status.
         capability(j);
         j["auth_session_id"] = kOperation;
       },
       false},
      {"readback without child", "AUTH_COMPLETE_READBACK", "AUTH_COMPLETE",
       [](Json& j) {
         // A null child id gets past the id check, which is for set values, and is then refused by
         // the shape rule. A malformed id such as "child" fails earlier with its own message, as
         // the refusals below show.
         j["auth_session_id"] = kOperation;
         j["child_authorization_id"] = nullptr;
       },
       false},
      {"grant expiry outside readback", "AUTH_BEGIN_REISSUED", "DEVICE_REGISTRATION",
       [&](Json& j) {
         // This is the accepted begin row plus a grant expiry, which proves that the field is
         // refused for a status other than the readback.
         capability(j);
         j["supabase_recovery_token_hash"] = "hash";
         j["session_reissue_grant_expires_at"] = "2030-01-02T00:00:00Z";
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json object = resultJson(c.status, c.phase);
    c.fill(object);
    // Accepted rows matter as much as refused ones here: a reader that refused everything would
    // otherwise pass all the refused rows.
    if (c.valid) {
      EXPECT_NO_THROW(Z7Level2ResponseResumeResult::fromJson(object));
    } else {
      expectFailure([&] { Z7Level2ResponseResumeResult::fromJson(object); },
                    "Z7 Level 2 response-resume result shape is invalid.");
    }
  }

  struct Refusal {
    const char* name;
    std::function<void(Json&)> change;
    std::string message;
  };
  // These rows fail on the key set or on a single field, before the fields are weighed against
  // each other. Each therefore expects its own message and not the common shape message.
  const std::vector<Refusal> refusals = {
      {"missing required key", [](Json& j) { j.erase("challenge"); }, "API response fields do not match contract."},
      {"unknown key", [](Json& j) { j["note"] = 1; }, "API response fields do not match contract."},
      {"status", [](Json& j) { j["status"] = "DONE"; }, "Z7 Level 2 response-resume status is invalid."},
      {"child id", [](Json& j) { j["child_authorization_id"] = "child"; },
       "childAuthorizationId must be a canonical lowercase UUID."},
      {"recovery state", [](Json& j) { j["recovery_state"] = nullptr; },
       "API response field \"recovery_state\" must be a non-empty string"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    Json object = resultJson("AUTH_COMPLETE_READBACK", "AUTH_COMPLETE");
    // Gives the record the session id that the readback rows above carry, so that the row's change
    // is what gets it refused.
    object["auth_session_id"] = kOperation;
    r.change(object);
    expectFailure([&] { Z7Level2ResponseResumeResult::fromJson(object); }, r.message);
  }
}

// The candidate generation lies one above the current one, here 3 after 2. The optional
// completion_contract is left out on purpose; the end of the records test reads this object to
// show that its absence is accepted.
Json bootstrapJson() {
  return Json{{"authorization_id", kAuthorization},
              {"user_id", kUser},
              {"trigger_id", kTrigger},
              {"target_device_id", kTargetDevice},
              {"current_authority_generation", 2},
              {"candidate_generation", 3},
              {"child_authorization_id", kChild},
              {"capability", "device-cap"},
              {"capability_expires_at", "2030-01-01T00:10:00Z"},
              {"challenge", deviceChallengeJson()}};
}

// This answer names its capability auth_capability, unlike the bootstrap and the resume result,
// which use plain capability. The key set is checked, so the names are not interchangeable.
Json deviceAuthorizationJson() {
  return Json{{"authorization_id", kAuthorization},
              {"user_id", kUser},
              {"target_device_id", kTargetDevice},
              {"candidate_generation", 3},
              {"supabase_recovery_token_hash", "token-hash"},
              {"auth_capability", "auth-cap"},
              {"auth_capability_expires_at", "2030-01-01T00:10:00Z"}};
}

// The state is part of the contract: the table below swaps it for another word and expects a
// refusal, even though all ids are still valid.
Json completionJson() {
  return Json{{"authorization_id", kAuthorization},
              {"user_id", kUser},
              {"child_authorization_id", kChild},
              {"auth_session_id", kOperation},
              {"state", "AUTH_RESET_VERIFIED"}};
}

// The digest is computed from the same 40 bytes that are encoded, so the record agrees with
// itself. A test that replaces either of the two breaks the match.
Json shareAJson() {
  const Bytes ciphertext(40, 0x5a);
  return Json{{"material_format", "tlock-age-v1"},
              {"drand_network", "drand-quicknet"},
              {"time_lock_round", 657413},
              {"not_before", "2030-02-01T00:00:00Z"},
              {"ciphertext_base64url", base64UrlEncodeUnpadded(ciphertext)},
              {"ciphertext_sha256", zelvaneBodySha256Base64Url(ciphertext)},
              {"share_a_commitment_sha256", b64(32, 8)}};
}

// The whole share A record is nested here, so reading a release also runs the checks of that
// share. The sealed share B has to be a JSON object; its contents are sample values.
Json releaseJson() {
  return Json{{"authorization_id", kAuthorization},
              {"state", "OWNER_KEY_RELEASED"},
              {"sealed_share_b", {{"version", "sealed-v1"}, {"ciphertext", "abc"}}},
              {"share_b_reference", kOperation},
              {"share_b_commitment_sha256", b64(32, 9)},
              {"share_a", shareAJson()},
              {"receipt_payload_sha256", b64(32, 10)},
              {"replayed", false}};
}

// The body travels as base64url of its exact bytes, and the digest is taken over those bytes, not
// over the encoded text. Parsing and writing the JSON again could change the bytes and break the
// digest.
Json canonicalRequestJson() {
  const Bytes body = bytesOf("{\"version\":\"z7-key-authority-v1\"}");
  return Json{{"body_base64url", base64UrlEncodeUnpadded(body)}, {"body_sha256", zelvaneBodySha256Base64Url(body)}};
}

// The value replayed is true here and false in releaseJson(), so the tests see both values of the
// flag accepted.
Json preparationJson() {
  return Json{{"authorization_id", kAuthorization},
              {"operation_id", kOperation},
              {"idempotency_key", kRequestId},
              {"key_authority_request", canonicalRequestJson()},
              {"replayed", true}};
}

// One table serves seven record types. Each row names a builder for a valid record, a reader and
// one change, so a new rule needs only a new row.
TEST(Level2RecoveryRecordsTest, StageAnswersRefuseBrokenRecords) {
  struct Case {
    const char* name;
    std::function<Json()> base;
    std::function<void(const Json&)> read;
    std::function<void(Json&)> change;
    std::string message;
  };
  auto bootstrap = [](const Json& j) { Z7Level2RecoveryBootstrap::fromJson(j); };
  auto device = [](const Json& j) { Z7Level2DeviceAuthorization::fromJson(j); };
  auto capability = [](const Json& j) { Z7Level2AuthCapability::fromJson(j); };
  auto completion = [](const Json& j) { Z7Level2AuthCompletion::fromJson(j); };
  // This reader and the release reader also take the authorization the caller asked about. A
  // record that is well formed but belongs to another authorization, such as kChild, must be
  // refused.
  auto preparation = [](const Json& j) { ZelvaneZ7Level2ReleasePreparation::fromJson(j, kAuthorization); };
  auto release = [](const Json& j) { ZelvaneZ7Level2OwnerKeyRelease::fromJson(j, kAuthorization); };
  auto shareA = [](const Json& j) { ZelvaneZ7Level2ReleasedShareA::fromJson(j); };
  const Json capabilityJson = {{"auth_capability", "next"}, {"auth_capability_expires_at", "2030-01-01T00:10:00Z"}};
  // Some changes would break a later check as well, so the expected message also fixes the order.
  // The padded share A text and the one of 65537 bytes no longer match the digest either, yet
  // encoding and size are to be reported first. The size row is one byte above the limit of 65536.
  const std::vector<Case> cases = {
      {"bootstrap extra key", bootstrapJson, bootstrap, [](Json& j) { j["note"] = 1; },
       "API response fields do not match contract."},
      {"bootstrap generations", bootstrapJson, bootstrap, [](Json& j) { j["candidate_generation"] = 2; },
       "Z7 Level 2 bootstrap generations are invalid."},
      {"bootstrap current zero", bootstrapJson, bootstrap,
       [](Json& j) {
         // The step from 0 to 1 is still one, so the distance between the generations is fine. The
         // row is refused because the current generation must be at least 1.
         j["current_authority_generation"] = 0;
         j["candidate_generation"] = 1;
       },
       "Z7 Level 2 bootstrap generations are invalid."},
      {"bootstrap child id", bootstrapJson, bootstrap, [](Json& j) { j["child_authorization_id"] = "x"; },
       "childAuthorizationId must be a canonical lowercase UUID."},
      {"bootstrap capability", bootstrapJson, bootstrap, [](Json& j) { j["capability"] = ""; },
       "API response field \"capability\" must be a non-empty string"},
      {"bootstrap challenge", bootstrapJson, bootstrap, [](Json& j) { j["challenge"]["audience"] = "other"; },
       "Session challenge audience must be zelvane-api."},
      {"device generation", deviceAuthorizationJson, device, [](Json& j) { j["candidate_generation"] = 0; },
       "API response field \"candidate_generation\" must be positive"},
      {"device token hash", deviceAuthorizationJson, device, [](Json& j) { j["supabase_recovery_token_hash"] = ""; },
       "API response field \"supabase_recovery_token_hash\" must be a non-empty string"},
      {"device target id", deviceAuthorizationJson, device, [](Json& j) { j["target_device_id"] = "x"; },
       "targetDeviceId must be a canonical lowercase UUID."},
      {"capability extra key", [=] { return capabilityJson; }, capability, [](Json& j) { j["x"] = 1; },
       "API response fields do not match contract."},
      {"completion state", completionJson, completion, [](Json& j) { j["state"] = "AUTH_STARTED"; },
       "Z7 Level 2 auth completion state is invalid."},
      {"completion session id", completionJson, completion, [](Json& j) { j["auth_session_id"] = "s"; },
       "authSessionId must be a canonical lowercase UUID."},
      {"preparation authorization", preparationJson, preparation, [](Json& j) { j["authorization_id"] = kChild; },
       "Z7 Level 2 release preparation does not match its authorization."},
      {"preparation replayed", preparationJson, preparation, [](Json& j) { j["replayed"] = "yes"; },
       "API response field \"replayed\" must be a boolean"},
      {"preparation request digest", preparationJson, preparation,
       [](Json& j) { j["key_authority_request"]["body_sha256"] = b64(32, 1); },
       "Canonical Key Authority request digest does not match its body."},
      {"release state", releaseJson, release, [](Json& j) { j["state"] = "PENDING"; },
       "Z7 Level 2 owner-key release state is invalid."},
      {"release authorization", releaseJson, release, [](Json& j) { j["authorization_id"] = kChild; },
       "Z7 Level 2 release does not match its authorization."},
      {"release share B reference", releaseJson, release, [](Json& j) { j["share_b_reference"] = "ref"; },
       "shareBReference must be a canonical lowercase UUID."},
      {"release receipt digest", releaseJson, release, [](Json& j) { j["receipt_payload_sha256"] = b64(31, 1); },
       "receipt_payload_sha256 must encode exactly 32 bytes."},
      {"release sealed share", releaseJson, release, [](Json& j) { j["sealed_share_b"] = "x"; },
       "API response field \"sealed_share_b\" must be an object"},
      {"share A round", shareAJson, shareA, [](Json& j) { j["time_lock_round"] = 0; },
       "Z7 Level 2 Share-A round must be positive."},
      {"share A digest", shareAJson, shareA, [](Json& j) { j["ciphertext_sha256"] = b64(32, 1); },
       "Z7 Level 2 Share-A ciphertext digest does not match."},
      {"share A padding", shareAJson, shareA, [](Json& j) { j["ciphertext_base64url"] = "WlpaWg=="; },
       "ciphertext_base64url must be canonical base64url without padding."},
      {"share A too large", shareAJson, shareA,
       [](Json& j) { j["ciphertext_base64url"] = base64UrlEncodeUnpadded(Bytes(65537, 1)); },
       "ciphertext_base64url must be canonical base64url encoding between 1 and 65536 bytes."},
      {"share A network", shareAJson, shareA, [](Json& j) { j["drand_network"] = ""; },
       "API response field \"drand_network\" must be a non-empty string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json object = c.base();
    // Reading the untouched record first proves that it is valid, so the failure after the change
    // can only come from the change. Without this, a broken builder could make a row pass for the
    // wrong reason.
    EXPECT_NO_THROW(c.read(object));
    c.change(object);
    expectFailure([&] { c.read(object); }, c.message);
  }
  // A bootstrap without the optional contract is accepted.
  EXPECT_FALSE(Z7Level2RecoveryBootstrap::fromJson(bootstrapJson()).completionContract);
  // The text form carries the type name and the enumerator. It is not the word sent to the server,
  // which for this phase is DEVICE_REGISTRATION, so the two must not be swapped.
  EXPECT_EQ(toString(ZelvaneZ7Level2CapabilityPhase::deviceRegistration),
            "ZelvaneZ7Level2CapabilityPhase.deviceRegistration");
  EXPECT_EQ(toString(Z7Level2ResponseResumeStatus::authCompleteReadback),
            "Z7Level2ResponseResumeStatus.authCompleteReadback");
}

// ---------------------------------------------------------------------------
// Calls against the fake app server

TEST(Level2RecoveryEndpointsTest, CapabilityStagesSendTheLevel2Authorization) {
  RecoveryHarness h;
  h.answer("POST", "/v1/level2-recovery/bootstrap", 200, bootstrapJson());
  // The capability is passed with blanks around it, and the header below must hold it without
  // them: " resume-cap " becomes "Z7Level2 resume-cap".
  const Z7Level2RecoveryBootstrap bootstrap = runToCompletion(h.client.bootstrapLevel2Recovery(" resume-cap "));
  EXPECT_EQ(bootstrap.challenge.challengeId(), kChallenge);
  // The call has nothing to say in its body but still sends an empty JSON object, not an empty
  // body.
  EXPECT_EQ(textOf(h.lastRequest().body), "{}");
  // The full list of names is compared, so an additional header would fail the test as well as a
  // missing one.
  EXPECT_EQ(h.lastHeaderNames(), (std::vector<std::string>{"accept", "content-type", "authorization"}));
  EXPECT_EQ(h.lastRequest().header("authorization"), "Z7Level2 resume-cap");
  EXPECT_EQ(h.lastRequest().header("accept"), "application/json; zelvane-level2-completion=v2");

  h.answer("POST", "/v1/level2-recovery/device", 200, deviceAuthorizationJson());
  const std::string signature = b64(64, 0x77);
  // The client type also arrives with blanks around it. The body must carry "windows", next to the
  // fixed label that the caller does not supply.
  runToCompletion(h.client.authorizeLevel2RecoveryDevice("device-cap", kChallenge, " windows ", signature));
  EXPECT_EQ(writeJson(h.lastBody()), writeJson(Json{{"challenge_id", kChallenge},
                                                    {"candidate_signature", signature},
                                                    {"label", "Recovery device"},
                                                    {"client_type", "windows"}}));
  // The bootstrap above asked for the v2 completion in its accept header. This stage must go back
  // to plain JSON, so the special value must not become a default for the level-2 calls.
  EXPECT_EQ(h.lastRequest().header("accept"), "application/json");

  h.answer("POST", "/v1/level2-recovery/auth/begin", 200,
           Json{{"auth_capability", "next"}, {"auth_capability_expires_at", "2030-01-01T00:10:00Z"}});
  EXPECT_EQ(runToCompletion(h.client.beginLevel2RecoveryAuth("auth-cap", "hosted-token")).authCapability, "next");
  // Two credentials travel side by side here. The capability keeps the authorization header, so
  // the hosted token needs a header of its own, with the usual Bearer prefix.
  EXPECT_EQ(h.lastHeaderNames(),
            (std::vector<std::string>{"accept", "content-type", "authorization", "x-supabase-authorization"}));
  EXPECT_EQ(h.lastRequest().header("x-supabase-authorization"), "Bearer hosted-token");

  h.answer("POST", "/v1/level2-recovery/auth/complete", 200, completionJson());
  // The capability "next" is the one handed out by the begin call just above, which shows the
  // chain: each answer supplies the credential of the following stage.
  EXPECT_EQ(runToCompletion(h.client.completeLevel2RecoveryAuth("next", "hosted-token")).authSessionId, kOperation);
  EXPECT_EQ(h.lastRequest().header("authorization"), "Z7Level2 next");

  // 409 fresh identity verification; other refusals as plain API errors.
  h.answer("POST", "/v1/level2-recovery/auth/complete", 409,
           Json{{"error", "level2_fresh_kyc_required"}, {"matures_at", "2030-03-01T00:00:00Z"}});
  // The exception is caught by hand because the test reads a value from it, not just its message.
  // ADD_FAILURE covers the case that nothing is thrown, which would otherwise pass unnoticed.
  try {
    runToCompletion(h.client.completeLevel2RecoveryAuth("next", "hosted-token"));
    ADD_FAILURE();
  } catch (const ZelvaneLevel2FreshKycRequiredApiException& error) {
    EXPECT_TRUE(error.maturesAt());
  }
  // The body is a valid completion and only the status differs. A 201 is refused because this call
  // accepts 200 alone, so a good body must not hide an unexpected status.
  h.answer("POST", "/v1/level2-recovery/auth/complete", 201, completionJson());
  try {
    runToCompletion(h.client.completeLevel2RecoveryAuth("next", "hosted-token"));
    ADD_FAILURE();
  } catch (const ZelvaneApiException& error) {
    EXPECT_EQ(error.statusCode(), 201);
    EXPECT_EQ(error.path(), "/v1/level2-recovery/auth/complete");
  }

  // Local checks: nothing is sent.
  const std::size_t sent = h.requestCount();
  // Blanks around a capability are trimmed, but one inside it is refused, since the value goes
  // into a header where a blank separates scheme and credential.
  expectFailure<ZelvaneApiConfigurationException>([&] { runToCompletion(h.client.bootstrapLevel2Recovery("a b")); },
                                                  "Z7 Level 2 capability is required and must not be a placeholder");
  expectFailure<ZelvaneApiConfigurationException>(
      [&] { runToCompletion(h.client.bootstrapLevel2Recovery("change-me-before-deploy")); },
      "Z7 Level 2 capability is required and must not be a placeholder");
  // Three blanks are empty after trimming, so the emptiness check has to look at the trimmed
  // value.
  expectFailure<ArgumentError>(
      [&] { runToCompletion(h.client.authorizeLevel2RecoveryDevice("cap", kChallenge, "   ", signature)); },
      "clientType must not be empty");
  expectFailure([&] { runToCompletion(h.client.authorizeLevel2RecoveryDevice("cap", "c", "windows", signature)); },
                "challengeId must be a canonical lowercase UUID.");
  // The encoding is fine but holds 32 bytes, the length of a digest or key. The check is on the
  // decoded length, which must be 64.
  expectFailure(
      [&] { runToCompletion(h.client.authorizeLevel2RecoveryDevice("cap", kChallenge, "windows", b64(32, 1))); },
      "signature must encode exactly 64 bytes.");
  // The capability is valid here, so the missing hosted token is reported under its own name and
  // the caller can tell which of the two credentials is wrong.
  expectFailure<ZelvaneApiConfigurationException>(
      [&] { runToCompletion(h.client.beginLevel2RecoveryAuth("cap", "")); },
      "Supabase recovery authorization is required and must not be a placeholder");
  // The counter was read before the refused calls. If it is unchanged, they all failed before a
  // request left, and no capability was spent on a call that could not succeed.
  EXPECT_EQ(h.requestCount(), sent);
}

TEST(Level2RecoveryEndpointsTest, ResponseResumeIsBoundToTheConsumedCapability) {
  RecoveryHarness h;
  const std::string consumed = "consumed-capability";
  // The digest is taken over the capability without blanks, while the call below passes it with
  // blanks on both sides. The two agree only if the client trims before it hashes.
  const std::string digest = zelvaneBodySha256Base64Url(bytesOf(consumed));
  Json challenge = resumeChallengeJson();
  challenge["source_capability_sha256"] = digest;
  // The new digest is part of the proof text. Without this step the answer would be refused for
  // its text, and the test would never reach the comparison with the request.
  challenge = resigned(challenge);
  h.answer("POST", "/v1/level2-recovery/status/challenge", 200, challenge);
  const Z7Level2ResponseResumeChallenge read = runToCompletion(h.client.startLevel2ResponseResumeChallenge(
      kAuthorization, std::string("step-up"), " " + consumed + " ", ZelvaneZ7Level2CapabilityPhase::resume, kUser));
  EXPECT_EQ(read.sourceCapabilitySha256(), digest);
  // Only the digest of the used capability goes to the server, never the capability itself. The
  // phase is sent as its wire word.
  EXPECT_EQ(writeJson(h.lastBody()), writeJson(Json{{"authorization_id", kAuthorization},
                                                    {"user_id", kUser},
                                                    {"source_phase", "RESUME"},
                                                    {"source_capability_sha256", digest}}));
  // There is no authorization header, since this call stands outside the capability chain. The
  // step-up header appears because a bearer was passed.
  EXPECT_EQ(h.lastHeaderNames(),
            (std::vector<std::string>{"accept", "content-type", "x-zelvane-supabase-step-up-authorization"}));
  EXPECT_EQ(h.lastRequest().header("x-zelvane-supabase-step-up-authorization"), "Bearer step-up");
  EXPECT_EQ(h.lastRequest().header("accept"), "application/json; zelvane-level2-completion=v2");

  struct Case {
    const char* name;
    std::string authorization;
    std::string user;
    std::string capability;
    ZelvaneZ7Level2CapabilityPhase phase;
  };
  // The server keeps giving the same valid answer, and each row changes one argument of the caller
  // instead. The other ids are well formed, so the local checks pass and the request is sent; the
  // refusal has to come from comparing the answer with what was asked.
  const std::vector<Case> cases = {
      {"authorization", kChild, kUser, consumed, ZelvaneZ7Level2CapabilityPhase::resume},
      {"user", kAuthorization, kTrigger, consumed, ZelvaneZ7Level2CapabilityPhase::resume},
      {"capability", kAuthorization, kUser, "another", ZelvaneZ7Level2CapabilityPhase::resume},
      {"phase", kAuthorization, kUser, consumed, ZelvaneZ7Level2CapabilityPhase::authBegin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectFailure(
        [&] {
          runToCompletion(h.client.startLevel2ResponseResumeChallenge(c.authorization, std::nullopt, c.capability,
                                                                      c.phase, c.user));
        },
        "Z7 Level 2 response-resume challenge changed its source binding.");
  }

  // Fills the starting record to the accepted shape of a reissued device capability: capability,
  // expiry and challenge, with RESUME as the source phase.
  Json result = resultJson("DEVICE_CAPABILITY_REISSUED", "RESUME");
  result["capability"] = "device-cap-2";
  result["capability_expires_at"] = "2030-01-01T00:10:00Z";
  result["challenge"] = deviceChallengeJson();
  h.answer("POST", "/v1/level2-recovery/status", 200, result);
  const std::string signature = b64(64, 0x66);
  const Z7Level2ResponseResumeResult reissued =
      runToCompletion(h.client.completeLevel2ResponseResume(kChallenge, std::nullopt, signature));
  EXPECT_EQ(reissued.capability, "device-cap-2");
  EXPECT_EQ(writeJson(h.lastBody()), writeJson(Json{{"challenge_id", kChallenge}, {"signature", signature}}));
  // Without a step-up bearer the header is left out altogether, not sent with an empty value.
  EXPECT_EQ(h.lastHeaderNames(), (std::vector<std::string>{"accept", "content-type"}));

  const std::size_t sent = h.requestCount();
  expectFailure([&] { runToCompletion(h.client.completeLevel2ResponseResume("x", std::nullopt, signature)); },
                "challengeId must be a canonical lowercase UUID.");
  expectFailure<ZelvaneApiConfigurationException>(
      [&] {
        // A blank capability is refused before it is hashed. Otherwise the digest of an empty text
        // would be sent as if a capability had been used. The message names the response-resume
        // capability, unlike the one of the stage calls.
        runToCompletion(h.client.startLevel2ResponseResumeChallenge(kAuthorization, std::nullopt, " ",
                                                                    ZelvaneZ7Level2CapabilityPhase::resume, kUser));
      },
      "Z7 Level 2 response-resume capability is required and must not be a placeholder");
  EXPECT_EQ(h.requestCount(), sent);
}

TEST(Level2RecoveryEndpointsTest, OwnerKeyReleaseIsSignedAndBoundToItsAuthorization) {
  RecoveryHarness h;
  const std::string base = "/v1/users/" + std::string(kUser) + "/key-authority/level2/release";
  // These calls run in a signed-in session, so the route is set up with answerSigned, and the test
  // checks afterwards that the request's proof was verified. The status is 201 because prepare
  // accepts 200 and 201.
  h.answerSigned("POST", base + "/prepare", 201, preparationJson());
  Json jwk = sealingJwk();
  const std::string signature = b64(64, 0x11);
  const ZelvaneZ7Level2ReleasePreparation preparation = runToCompletion(h.client.prepareZ7Level2OwnerKeyRelease(
      kAuthorization, signature, kChallenge, h.token, std::string("step-up"), jwk, b64(32, 0x33), kUser));
  EXPECT_TRUE(preparation.replayed);
  EXPECT_EQ(preparation.keyAuthorityRequest.bodySha256(), canonicalRequestJson()["body_sha256"]);
  EXPECT_TRUE(h.server.records().back().proofVerified);
  // The body is compared as text and not as parsed JSON, so the order of the keys counts as well.
  // The key email_otp must be present with null; leaving it out would change the bytes and fail
  // here.
  EXPECT_EQ(textOf(h.lastRequest().body),
            "{\"authorization_id\":\"" + std::string(kAuthorization) + "\",\"challenge_id\":\"" + kChallenge +
                "\",\"authorization_signature\":\"" + signature +
                "\",\"email_otp\":null,"
                "\"target_signing_public_key\":\"" +
                b64(32, 0x33) + "\",\"target_sealing_public_jwk\":" + writeJson(jwk) + "}");
  EXPECT_EQ(h.lastRequest().header("x-zelvane-supabase-step-up-authorization"), "Bearer step-up");

  h.answerSigned("POST", base + "/finalize", 200, releaseJson());
  // The receipt holds sample values that do not form a real one. The call still goes through, and
  // the body check below expects the object unchanged, so judging the receipt is not the client's
  // task here.
  const Json response = {{"receipt", {{"payload", {{"a", 1}}}, {"payloadSha256", "x"}, {"signature", "y"}}}};
  const ZelvaneZ7Level2OwnerKeyRelease release =
      runToCompletion(h.client.finalizeZ7Level2OwnerKeyRelease(kAuthorization, response, h.token, std::nullopt, kUser));
  // Reads a value from the nested record, which shows that share A was parsed as part of the
  // release and not just passed along.
  EXPECT_EQ(release.shareA().timeLockRound, 657413);
  EXPECT_EQ(writeJson(h.lastBody()),
            writeJson(Json{{"authorization_id", kAuthorization}, {"key_authority_response", response}}));
  EXPECT_TRUE(h.server.records().back().proofVerified);
  // The prepare call before it sent a step-up header. Its absence here shows that the token
  // belongs to a single call and is not carried over.
  EXPECT_FALSE(h.lastRequest().header("x-zelvane-supabase-step-up-authorization"));

  // Local checks, in order, before anything is sent.
  const std::size_t sent = h.requestCount();
  struct Case {
    const char* name;
    std::string user;
    std::string authorization;
    std::string challenge;
    std::string signature;
    std::string signingKey;
    Json jwk;
    std::string message;
  };
  // Only the key type of a valid key is changed, so the refusal is due to that member and not to a
  // missing coordinate.
  Json badJwk = jwk;
  badJwk["kty"] = "RSA";
  // Each row spoils one argument and leaves the others valid. The user id becomes part of the
  // request path, so a value like "../admin" must be stopped before the path is built. The
  // signature of 63 bytes and the key of 33 bytes miss their lengths of 64 and 32 by one.
  const std::vector<Case> cases = {
      {"user", "../admin", kAuthorization, kChallenge, signature, b64(32, 3), jwk,
       "userId must be a canonical lowercase UUID."},
      {"authorization", kUser, "a", kChallenge, signature, b64(32, 3), jwk,
       "authorizationId must be a canonical lowercase UUID."},
      {"challenge", kUser, kAuthorization, "c", signature, b64(32, 3), jwk,
       "challengeId must be a canonical lowercase UUID."},
      {"signature", kUser, kAuthorization, kChallenge, b64(63, 1), b64(32, 3), jwk,
       "authorizationSignature must encode exactly 64 bytes."},
      {"signing key", kUser, kAuthorization, kChallenge, signature, b64(33, 3), jwk,
       "targetSigningPublicKey must encode exactly 32 bytes."},
      {"jwk", kUser, kAuthorization, kChallenge, signature, b64(32, 3), badJwk,
       "Z7 candidate sealing key must be a public P-256 JWK."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectFailure(
        [&] {
          // The call takes the signature before the challenge, while the struct lists them the
          // other way round. Both are strings, so swapping them would compile and only show up as
          // a wrong message.
          runToCompletion(h.client.prepareZ7Level2OwnerKeyRelease(c.authorization, c.signature, c.challenge, h.token,
                                                                  std::nullopt, c.jwk, c.signingKey, c.user));
        },
        c.message);
  }
  // Finalize has to check the authorization id itself, since nothing ties it to an earlier prepare
  // call on the client.
  expectFailure(
      [&] { runToCompletion(h.client.finalizeZ7Level2OwnerKeyRelease("x", response, h.token, std::nullopt, kUser)); },
      "authorizationId must be a canonical lowercase UUID.");
  // Covers the prepare rows and the finalize call together: all were refused locally, and the
  // server saw no further request.
  EXPECT_EQ(h.requestCount(), sent);
}

}  // namespace
}  // namespace zelvane
