// The level-2 recovery record and its claim reservation checkpoint: the
// stored texts byte for byte, the round trips through them, the construction
// checks in their order, copies that never clear, and every refusal of the
// strict readers with its exact message.
#include "app/recovery/level2/z7_level2_recovery_record.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/core/errors.h"
#include "app/core/json.h"

namespace zelvane {
namespace {

// These ids are shared by the tests below. They are lower-case UUIDs that differ from one another,
// so a writer or reader that swapped two fields would change the stored text or the compared
// record. Keep them distinct, and equal to the copies spelled out by hand in the JSON texts below,
// which are not built from these constants.
constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
constexpr char kTrigger[] = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
constexpr char kDevice[] = "2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e";
constexpr char kInstall[] = "3c4d5e6f-7a8b-4c9d-8e0f-2a3b4c5d6e7f";
constexpr char kAuthorization[] = "4d5e6f7a-8b9c-4d0e-9f1a-3b4c5d6e7f80";
constexpr char kOperation[] = "5e6f7a8b-9c0d-4e1f-8a2b-4c5d6e7f8091";
constexpr char kIdempotency[] = "6f7a8b9c-0d1e-4f2a-9b3c-5d6e7f8091a2";
constexpr char kCandidateKey[] = "7a8b9c0d-1e2f-4a3b-8c4d-6e7f8091a2b3";
constexpr char kChild[] = "8b9c0d1e-2f3a-4b4c-9d5e-7f8091a2b3c4";
constexpr char kAuthSession[] = "9c0d1e2f-3a4b-4c5d-8e6f-8091a2b3c4d5";
// SHA-256 digests of short labels, unpadded base64url (32 bytes each).
constexpr char kBinding[] = "gPcK_u88qldkb9IK-5W-nD8sA9OOCRkG3jGDiBPcwi4";
constexpr char kSigning[] = "iMnq5o6zALKXGivsnlom_0F5_WYda32GHkxlV7mq7hQ";
constexpr char kSealing[] = "QaCTEAu7tZ4x3MkaWBSVhxrEheB97aV7-Hg1PMWq5ts";
// 2026-12-28T15:00:00Z and 2026-12-28T14:30:00.250Z.
constexpr std::int64_t kExpiresSeconds = 1798470000;
// Half an hour before the expiry, with a 250 ms part that the stored text has to show as .250Z.
// The expiry is a whole second and is stored with .000Z.
constexpr std::int64_t kStartedMilliseconds = 1798468200250;

// Every one of the 19 keys, written out by hand in the stored order.
constexpr char kFullText[] = R"({"user_id":"6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f",)"
                             R"("trigger_id":"1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d",)"
                             R"("target_device_id":"2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e",)"
                             R"("target_client_install_id":"3c4d5e6f-7a8b-4c9d-8e0f-2a3b4c5d6e7f",)"
                             R"("current_authority_generation":4,"candidate_generation":5,"stage":"AUTH_PREPARED",)"
                             R"("authorization_id":"4d5e6f7a-8b9c-4d0e-9f1a-3b4c5d6e7f80",)"
                             R"("operation_id":"5e6f7a8b-9c0d-4e1f-8a2b-4c5d6e7f8091",)"
                             R"("idempotency_key":"6f7a8b9c-0d1e-4f2a-9b3c-5d6e7f8091a2",)"
                             R"("candidate_authority_owner_key_id":"7a8b9c0d-1e2f-4a3b-8c4d-6e7f8091a2b3",)"
                             R"("authority_binding_sha256":"gPcK_u88qldkb9IK-5W-nD8sA9OOCRkG3jGDiBPcwi4",)"
                             R"("child_authorization_id":"8b9c0d1e-2f3a-4b4c-9d5e-7f8091a2b3c4",)"
                             R"("auth_session_id":"9c0d1e2f-3a4b-4c5d-8e6f-8091a2b3c4d5",)"
                             R"("signing_key_sha256":"iMnq5o6zALKXGivsnlom_0F5_WYda32GHkxlV7mq7hQ",)"
                             R"("sealing_key_sha256":"QaCTEAu7tZ4x3MkaWBSVhxrEheB97aV7-Hg1PMWq5ts",)"
                             R"("capability_expires_at":"2026-12-28T15:00:00.000Z",)"
                             R"("completion_contract":"z7l2-completion-v2",)"
                             R"("in_flight_started_at":"2026-12-28T14:30:00.250Z"})";

// The required keys alone, ending in the closing brace. The helpers below edit this text one key
// at a time, and the single-option test cuts off its last character to append a member, so nothing
// may follow that brace.
constexpr char kMinimalText[] =
    R"({"user_id":"6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f",)"
    R"("trigger_id":"1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d",)"
    R"("target_device_id":"2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e",)"
    R"("target_client_install_id":"3c4d5e6f-7a8b-4c9d-8e0f-2a3b4c5d6e7f",)"
    R"("current_authority_generation":4,"candidate_generation":5,"stage":"TARGET_PREPARED"})";

// A record nested as an object between the version and the resume token. It carries the seven
// required keys plus the five claim values, and its stage is CLAIM_RESERVED; the completeness test
// below shows that another stage or a missing claim value is refused.
constexpr char kCheckpointText[] =
    R"({"version":"z7-level2-claim-reservation-checkpoint-v1",)"
    R"("record":{"user_id":"6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f",)"
    R"("trigger_id":"1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d",)"
    R"("target_device_id":"2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e",)"
    R"("target_client_install_id":"3c4d5e6f-7a8b-4c9d-8e0f-2a3b4c5d6e7f",)"
    R"("current_authority_generation":4,"candidate_generation":5,"stage":"CLAIM_RESERVED",)"
    R"("authorization_id":"4d5e6f7a-8b9c-4d0e-9f1a-3b4c5d6e7f80",)"
    R"("operation_id":"5e6f7a8b-9c0d-4e1f-8a2b-4c5d6e7f8091",)"
    R"("idempotency_key":"6f7a8b9c-0d1e-4f2a-9b3c-5d6e7f8091a2",)"
    R"("candidate_authority_owner_key_id":"7a8b9c0d-1e2f-4a3b-8c4d-6e7f8091a2b3",)"
    R"("authority_binding_sha256":"gPcK_u88qldkb9IK-5W-nD8sA9OOCRkG3jGDiBPcwi4"},)"
    R"("resume_token":"z7l2.resume.token-1"})";

// The smallest set of values that passes construction: the optional fields stay unset, and
// generations 4 and 5 satisfy the rule that the candidate is the current one plus one. Tests start
// here when a single change should be the sole cause of a refusal.
Z7Level2RecoveryRecord::Fields minimalFields() {
  Z7Level2RecoveryRecord::Fields f;
  f.userId = kUser;
  f.triggerId = kTrigger;
  f.targetDeviceId = kDevice;
  f.targetClientInstallId = kInstall;
  f.currentAuthorityGeneration = 4;
  f.candidateGeneration = 5;
  f.stage = Z7Level2RecoveryStage::targetPrepared;
  return f;
}

// Extends the minimal set with a value for each optional field, matching the full stored text
// above. The identifier and ordering tests damage this set, so it must itself be valid.
Z7Level2RecoveryRecord::Fields fullFields() {
  Z7Level2RecoveryRecord::Fields f = minimalFields();
  f.stage = Z7Level2RecoveryStage::authPrepared;
  f.authorizationId = kAuthorization;
  f.operationId = kOperation;
  f.idempotencyKey = kIdempotency;
  f.candidateAuthorityOwnerKeyId = kCandidateKey;
  f.authorityBindingSha256 = kBinding;
  f.childAuthorizationId = kChild;
  f.authSessionId = kAuthSession;
  f.signingKeySha256 = kSigning;
  f.sealingKeySha256 = kSealing;
  f.capabilityExpiresAt = UtcInstant::fromSeconds(kExpiresSeconds);
  f.completionContract = "z7l2-completion-v2";
  f.inFlightStartedAt = UtcInstant::fromMilliseconds(kStartedMilliseconds);
  return f;
}

// A reserved claim with exactly the five values a checkpoint demands and no later ones. It must
// stay in step with the record inside the checkpoint text, because the two are compared in both
// directions.
Z7Level2RecoveryRecord::Fields reservedFields() {
  Z7Level2RecoveryRecord::Fields f = minimalFields();
  f.stage = Z7Level2RecoveryStage::claimReserved;
  f.authorizationId = kAuthorization;
  f.operationId = kOperation;
  f.idempotencyKey = kIdempotency;
  f.candidateAuthorityOwnerKeyId = kCandidateKey;
  f.authorityBindingSha256 = kBinding;
  return f;
}

// The text form of the failure ("FormatException: ..."), or "no failure".
std::string failureOf(const std::function<void()>& step) {
  // Only the project's own exception is turned into text. Another exception type passes through
  // and fails the test instead of being compared as a message.
  try {
    step();
  } catch (const ZelvaneException& error) {
    return error.text();
  }
  // A plain string for success lets the accepting cases use the same equality check as the
  // refusing ones, and a step that wrongly succeeds shows up as a readable mismatch.
  return "no failure";
}

// Adds the prefix that the exception text carries, so each comparison pins the kind of failure as
// well as its wording.
std::string format(const std::string& message) { return "FormatException: " + message; }

std::string readFailure(const std::string& text) {
  // Parsing happens inside the guarded step too, so it is the exact message that tells a refusal
  // by the record reader from a failure to parse the text.
  return failureOf([&] { Z7Level2RecoveryRecord::fromJson(parseJson(text, "test text")); });
}

// The minimal stored text with one key replaced (or added) by raw JSON.
std::string minimalWith(const std::string& key, const std::string& rawValue) {
  Json object = parseJson(kMinimalText, "test text");
  // The value is parsed, not stored as a string, so its JSON type survives: 4 is an integer, 4.0 a
  // fraction, and a text needs its own quotes inside the argument.
  object[key] = parseJson(rawValue, "test value");
  return writeJson(object);
}

std::string minimalWithout(const std::string& key) {
  Json object = parseJson(kMinimalText, "test text");
  object.erase(key);
  return writeJson(object);
}

// ---- Stages

TEST(Z7Level2RecoveryStage, WireValuesInDriveOrder) {
  // The position in this list is the expected index: TARGET_PREPARED must give 0 and
  // OWNER_KEY_COMMITTED 6. A stage inserted in the middle shifts the later indexes and has to be
  // inserted here at the same place.
  const std::vector<std::pair<Z7Level2RecoveryStage, std::string>> stages = {
      {Z7Level2RecoveryStage::targetPrepared, "TARGET_PREPARED"},
      {Z7Level2RecoveryStage::claimReserved, "CLAIM_RESERVED"},
      {Z7Level2RecoveryStage::deviceAuthorized, "DEVICE_AUTHORIZED"},
      {Z7Level2RecoveryStage::authPrepared, "AUTH_PREPARED"},
      {Z7Level2RecoveryStage::passwordResetVerified, "PASSWORD_RESET_VERIFIED"},
      {Z7Level2RecoveryStage::authResetVerified, "AUTH_RESET_VERIFIED"},
      {Z7Level2RecoveryStage::ownerKeyCommitted, "OWNER_KEY_COMMITTED"},
  };
  for (std::size_t i = 0; i < stages.size(); ++i) {
    const auto& [stage, wire] = stages[i];
    EXPECT_EQ(stageIndex(stage), static_cast<int>(i)) << wire;
    // Both directions are checked against the literal, since a round trip alone would still pass
    // if a wire value were changed in the writer and the reader together.
    EXPECT_EQ(wireValue(stage), wire);
    EXPECT_EQ(z7Level2RecoveryStageFromWireValue(wire), stage);
  }
}

TEST(Z7Level2RecoveryStage, RefusesEveryOtherText) {
  // The match is exact: no trimming, no case folding and no default. The list includes a spelling
  // that lacks one T and a plausible word that is not a stage.
  for (const std::string text : {"", "target_prepared", "TARGET_PREPARED ", " CLAIM_RESERVED", "Claim_Reserved",
                                 "OWNER_KEY_COMMITED", "COMPLETED"}) {
    EXPECT_EQ(failureOf([&] { z7Level2RecoveryStageFromWireValue(text); }),
              format("Unsupported Z7 Level 2 recovery journal stage."))
        << text;
  }
}

// ---- Stored form

TEST(Z7Level2RecoveryRecordStoredForm, AllNineteenKeysByteForByte) {
  const Z7Level2RecoveryRecord record(fullFields());
  // Comparing with the handwritten text pins key names, key order and time format. Reading back
  // afterwards shows that the reader loses nothing the writer put there, and the second write
  // confirms it as text.
  EXPECT_EQ(writeJson(record.toJson()), kFullText);
  const Z7Level2RecoveryRecord read = Z7Level2RecoveryRecord::fromJson(parseJson(kFullText, "test text"));
  EXPECT_EQ(read, record);
  EXPECT_EQ(writeJson(read.toJson()), kFullText);
}

TEST(Z7Level2RecoveryRecordStoredForm, MinimalRecordHasTheSevenRequiredKeysOnly) {
  const Z7Level2RecoveryRecord record(minimalFields());
  // Unset optional fields are left out of the stored text, not written as null. The reader accepts
  // null as well, but the writer does not produce it here.
  EXPECT_EQ(writeJson(record.toJson()), kMinimalText);
  EXPECT_EQ(Z7Level2RecoveryRecord::fromJson(parseJson(kMinimalText, "test text")), record);
}

// The cases also pin details of the values. A key digest is stored as given, whatever its form. A
// time with a microsecond part gets six decimals (.000001Z) while others get three. The epoch
// itself, second 0, counts as a present time and is written.
TEST(Z7Level2RecoveryRecordStoredForm, EachOptionalKeyAloneIsWrittenAfterTheRequiredOnes) {
  // One optional field at a time: the text is the minimal one with exactly
  // that key appended.
  const std::vector<std::pair<std::function<void(Z7Level2RecoveryRecord::Fields&)>, std::string>> cases = {
      {[](auto& f) { f.authorizationId = kAuthorization; },
       R"("authorization_id":"4d5e6f7a-8b9c-4d0e-9f1a-3b4c5d6e7f80")"},
      {[](auto& f) { f.signingKeySha256 = "not checked here"; }, R"("signing_key_sha256":"not checked here")"},
      {[](auto& f) { f.capabilityExpiresAt = UtcInstant::fromMicroseconds(1798470000000001); },
       R"("capability_expires_at":"2026-12-28T15:00:00.000001Z")"},
      {[](auto& f) { f.inFlightStartedAt = UtcInstant::fromSeconds(0); },
       R"("in_flight_started_at":"1970-01-01T00:00:00.000Z")"},
  };
  const std::string minimal = kMinimalText;
  for (const auto& [set, member] : cases) {
    Z7Level2RecoveryRecord::Fields f = minimalFields();
    set(f);
    const Z7Level2RecoveryRecord record(f);
    // Drops the closing brace of the minimal text, then adds a comma, the member and a new brace.
    // This works because the optional keys come after the required ones in the stored order.
    const std::string expected = minimal.substr(0, minimal.size() - 1) + "," + member + "}";
    EXPECT_EQ(writeJson(record.toJson()), expected);
    EXPECT_EQ(Z7Level2RecoveryRecord::fromJson(parseJson(expected, "test text")), record);
  }
}

// ---- Construction checks

TEST(Z7Level2RecoveryRecordChecks, EachIdentifierMustBeLowerCase) {
  // The names are those of the C++ fields, because the construction checks report them in that
  // form; the reader's own refusals name the stored key instead, such as user_id.
  const std::vector<std::pair<std::string, std::function<void(Z7Level2RecoveryRecord::Fields&, std::string)>>> fields =
      {
          {"userId", [](auto& f, std::string v) { f.userId = v; }},
          {"triggerId", [](auto& f, std::string v) { f.triggerId = v; }},
          {"targetDeviceId", [](auto& f, std::string v) { f.targetDeviceId = v; }},
          {"targetClientInstallId", [](auto& f, std::string v) { f.targetClientInstallId = v; }},
          {"authorizationId", [](auto& f, std::string v) { f.authorizationId = v; }},
          {"operationId", [](auto& f, std::string v) { f.operationId = v; }},
          {"idempotencyKey", [](auto& f, std::string v) { f.idempotencyKey = v; }},
          {"candidateAuthorityOwnerKeyId", [](auto& f, std::string v) { f.candidateAuthorityOwnerKeyId = v; }},
          {"childAuthorizationId", [](auto& f, std::string v) { f.childAuthorizationId = v; }},
          {"authSessionId", [](auto& f, std::string v) { f.authSessionId = v; }},
      };
  for (const auto& [name, set] : fields) {
    // Three ways to miss the form: upper-case digits, a last group with 11 digits instead of 12,
    // and an empty text. For an optional id, empty is a present value and is refused; only an
    // unset one skips the check.
    for (const std::string bad : {"6F1C2A34-8B7D-4E21-9C3F-0A1B2C3D4E5F", "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5", ""}) {
      // Starting again from the full valid set for each case leaves one bad field, so the message
      // must name that field.
      Z7Level2RecoveryRecord::Fields f = fullFields();
      set(f, bad);
      EXPECT_EQ(failureOf([&] { Z7Level2RecoveryRecord{f}; }), format(name + " must be a canonical lowercase UUID."))
          << name << " " << bad;
    }
  }
}

TEST(Z7Level2RecoveryRecordChecks, TheFirstFailingCheckWins) {
  // Contract before identifiers, identifiers in field order, identifiers
  // before the binding digest, the digest before the generations.
  Z7Level2RecoveryRecord::Fields f = fullFields();
  // Five faults are planted at once. Each step below repairs the one just reported, and the next
  // message shows which check comes after it. A new construction check needs a fault and a repair
  // at its place in this sequence.
  f.currentAuthorityGeneration = 0;
  f.authorityBindingSha256 = "short";
  f.authSessionId = "X";
  f.targetDeviceId = "Y";
  f.completionContract = "z7l2-completion-v1";
  EXPECT_EQ(failureOf([&] { Z7Level2RecoveryRecord{f}; }),
            format("Z7 Level 2 journal completion contract is unsupported."));
  // Clearing the contract is enough to pass its check, as the field is optional; the remaining
  // faults then come to light.
  f.completionContract.reset();
  EXPECT_EQ(failureOf([&] { Z7Level2RecoveryRecord{f}; }),
            format("targetDeviceId must be a canonical lowercase UUID."));
  f.targetDeviceId = kDevice;
  EXPECT_EQ(failureOf([&] { Z7Level2RecoveryRecord{f}; }), format("authSessionId must be a canonical lowercase UUID."));
  f.authSessionId = kAuthSession;
  EXPECT_EQ(failureOf([&] { Z7Level2RecoveryRecord{f}; }),
            format("authorityBindingSha256 must encode exactly 32 bytes."));
  f.authorityBindingSha256 = kBinding;
  EXPECT_EQ(failureOf([&] { Z7Level2RecoveryRecord{f}; }), format("Z7 Level 2 journal generations are invalid."));
  // With the candidate still at 5, a current generation of 4 restores the step of one and the last
  // fault is gone.
  f.currentAuthorityGeneration = 4;
  EXPECT_EQ(failureOf([&] { Z7Level2RecoveryRecord{f}; }), "no failure");
}

TEST(Z7Level2RecoveryRecordChecks, CompletionContractMustBeTheKnownOne) {
  // The comparison is exact, so an older version, another case and a trailing space are refused.
  // An empty text is not taken as an absent contract. The fields are at the first stage, which
  // shows that the check does not wait for a later one.
  for (const std::string contract : {"", "z7l2-completion-v1", "Z7L2-COMPLETION-V2", "z7l2-completion-v2 "}) {
    Z7Level2RecoveryRecord::Fields f = minimalFields();
    f.completionContract = contract;
    EXPECT_EQ(failureOf([&] { Z7Level2RecoveryRecord{f}; }),
              format("Z7 Level 2 journal completion contract is unsupported."))
        << contract;
  }
}

TEST(Z7Level2RecoveryRecordChecks, GenerationsMustBeCurrentAboveZeroAndCandidateOneMore) {
  // The pairs separate the two halves of the rule. {0, 1} and {-1, 0} have the right step but a
  // current generation that is not above zero; {1, 1} and {4, 4} do not move, {1, 3} skips one and
  // {4, 3} goes back.
  const std::vector<std::pair<std::int64_t, std::int64_t>> bad = {{0, 1}, {-1, 0}, {1, 1}, {1, 3}, {4, 3}, {4, 4}};
  for (const auto& [current, candidate] : bad) {
    Z7Level2RecoveryRecord::Fields f = minimalFields();
    f.currentAuthorityGeneration = current;
    f.candidateGeneration = candidate;
    EXPECT_EQ(failureOf([&] { Z7Level2RecoveryRecord{f}; }), format("Z7 Level 2 journal generations are invalid."))
        << current << " " << candidate;
  }
  // The lowest pair allowed is 1 and 2, which fixes the lower bound from the accepting side.
  Z7Level2RecoveryRecord::Fields f = minimalFields();
  f.currentAuthorityGeneration = 1;
  f.candidateGeneration = 2;
  EXPECT_EQ(failureOf([&] { Z7Level2RecoveryRecord{f}; }), "no failure");
}

TEST(Z7Level2RecoveryRecordChecks, BindingDigestMustBeCanonicalBase64UrlOf32Bytes) {
  // The two messages mark two steps. Padding, the characters / and + and an empty text fail as
  // base64url. The rest use the right alphabet but miss the size: AAAA is 3 bytes and 42
  // characters hold 31. The text ending in 5 has the right length, 43 characters, yet its last
  // character sets one of the two spare bits (5 is 111001, 4 is 111000), and it gets the size
  // message too.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"gPcK_u88qldkb9IK-5W-nD8sA9OOCRkG3jGDiBPcwi4=", "must be canonical base64url without padding."},
      {"gPcK/u88qldkb9IK+5W+nD8sA9OOCRkG3jGDiBPcwi4", "must be canonical base64url without padding."},
      {"", "must be canonical base64url without padding."},
      {"gPcK_u88qldkb9IK-5W-nD8sA9OOCRkG3jGDiBPcwi", "must encode exactly 32 bytes."},
      {"gPcK_u88qldkb9IK-5W-nD8sA9OOCRkG3jGDiBPcwi5", "must encode exactly 32 bytes."},
      {"AAAA", "must encode exactly 32 bytes."},
  };
  for (const auto& [digest, message] : cases) {
    Z7Level2RecoveryRecord::Fields f = minimalFields();
    f.authorityBindingSha256 = digest;
    EXPECT_EQ(failureOf([&] { Z7Level2RecoveryRecord{f}; }), format("authorityBindingSha256 " + message)) << digest;
  }
}

TEST(Z7Level2RecoveryRecordChecks, KeyDigestsAreNotCheckedAtConstruction) {
  Z7Level2RecoveryRecord::Fields f = minimalFields();
  // Unlike the binding digest, these two are taken as they come, even when empty. The reader asks
  // for more: it refuses an empty or untrimmed text under these keys, so a caller that builds a
  // record must supply usable digests for the stored text to be readable again.
  f.signingKeySha256 = "any text";
  f.sealingKeySha256 = "";
  EXPECT_EQ(failureOf([&] { Z7Level2RecoveryRecord{f}; }), "no failure");
}

// ---- copyWith

TEST(Z7Level2RecoveryRecordCopy, SetsTheGivenValuesAndKeepsTheRest) {
  const Z7Level2RecoveryRecord reserved(reservedFields());
  // A change holds only the values to set. The ids of the claim and the generations are left out
  // here and have to come from the original record.
  Z7Level2RecoveryRecordChange change;
  change.stage = Z7Level2RecoveryStage::authPrepared;
  change.childAuthorizationId = kChild;
  change.authSessionId = kAuthSession;
  change.capabilityExpiresAt = UtcInstant::fromSeconds(kExpiresSeconds);
  change.completionContract = "z7l2-completion-v2";
  change.inFlightStartedAt = UtcInstant::fromMilliseconds(kStartedMilliseconds);
  const Z7Level2RecoveryRecord copy = reserved.copyWith(change);

  Z7Level2RecoveryRecord::Fields expected = fullFields();
  // Neither the reserved record nor the change has the two key digests, so the expected result is
  // the full set without them. An unset field on both sides stays unset.
  expected.signingKeySha256.reset();
  expected.sealingKeySha256.reset();
  EXPECT_EQ(copy.fields(), expected);
  // The original is untouched.
  EXPECT_EQ(reserved.fields(), reservedFields());
}

TEST(Z7Level2RecoveryRecordCopy, AnEmptyChangeNeverClears) {
  const Z7Level2RecoveryRecord full(fullFields());
  // Unset in a change means keep, not remove. A caller therefore cannot take a value out of a
  // record through a copy; it has to build new fields, as the tests above do with reset().
  EXPECT_EQ(full.copyWith({}), full);
}

TEST(Z7Level2RecoveryRecordCopy, EveryCopyIsCheckedAgain) {
  const Z7Level2RecoveryRecord record(minimalFields());
  using Set = std::function<void(Z7Level2RecoveryRecordChange&)>;
  // The copy goes through the same checks as a new record and gives the same messages, so a change
  // cannot bring in a value that construction would refuse. The base record is valid, which leaves
  // the changed field as the cause.
  const std::vector<std::pair<Set, std::string>> cases = {
      {[](auto& c) { c.authorizationId = "A"; }, "authorizationId must be a canonical lowercase UUID."},
      {[](auto& c) { c.operationId = kUser + std::string(" "); }, "operationId must be a canonical lowercase UUID."},
      {[](auto& c) { c.idempotencyKey = "4D5E6F7A-8B9C-4D0E-9F1A-3B4C5D6E7F80"; },
       "idempotencyKey must be a canonical lowercase UUID."},
      {[](auto& c) { c.authorityBindingSha256 = "AAAA"; }, "authorityBindingSha256 must encode exactly 32 bytes."},
      {[](auto& c) { c.childAuthorizationId = ""; }, "childAuthorizationId must be a canonical lowercase UUID."},
      {[](auto& c) { c.authSessionId = "x"; }, "authSessionId must be a canonical lowercase UUID."},
      {[](auto& c) { c.completionContract = "v3"; }, "Z7 Level 2 journal completion contract is unsupported."},
  };
  for (const auto& [set, message] : cases) {
    Z7Level2RecoveryRecordChange change;
    set(change);
    EXPECT_EQ(failureOf([&] { record.copyWith(change); }), format(message)) << message;
  }
}

// ---- Strict reader

TEST(Z7Level2RecoveryRecordReader, RefusesUnknownKeysBeforeAnythingElse) {
  EXPECT_EQ(readFailure(minimalWith("extra", "1")), format("Z7 Level 2 journal contains unknown fields."));
  // Keys are matched by exact case. The proper user_id is still present here, so it is the
  // additional spelling that is refused, not a missing field.
  EXPECT_EQ(readFailure(minimalWith("User_Id", R"("x")")), format("Z7 Level 2 journal contains unknown fields."));
  // An unknown key wins over an invalid one.
  Json object = parseJson(minimalWith("stage", "7"), "test text");
  // This object has both an invalid stage, the number 7, and an unknown key. The name version
  // belongs to the checkpoint around a record and is not a key of the record itself.
  object["version"] = 1;
  EXPECT_EQ(readFailure(writeJson(object)), format("Z7 Level 2 journal contains unknown fields."));
}

TEST(Z7Level2RecoveryRecordReader, RefusesEachInvalidFieldWithItsKey) {
  struct Case {
    std::string key;
    std::string raw;  // the raw JSON value, or "" for a missing key
  };
  const std::vector<Case> cases = {
      // required texts: missing, null, empty, untrimmed, wrong type
      {"user_id", ""},
      {"user_id", "null"},
      {"user_id", R"("")"},
      {"user_id", R"(" 6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f")"},
      {"trigger_id", R"("1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d\n")"},
      {"trigger_id", "7"},
      {"target_device_id", ""},
      {"target_device_id", R"(["2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e"])"},
      {"target_client_install_id", R"("\u00a03c4d5e6f-7a8b-4c9d-8e0f-2a3b4c5d6e7f")"},
      {"target_client_install_id", "true"},
      {"stage", ""},
      {"stage", R"("")"},
      {"stage", R"("TARGET_PREPARED ")"},
      {"stage", "0"},
      // required integers: missing, text, fraction, null
      {"current_authority_generation", ""},
      {"current_authority_generation", R"("4")"},
      {"current_authority_generation", "4.0"},
      {"candidate_generation", "null"},
      {"candidate_generation", "5.5"},
      {"candidate_generation", "18446744073709551615"},
      // optional texts: empty, untrimmed, wrong type
      {"authorization_id", R"("")"},
      {"operation_id", R"(" 5e6f7a8b-9c0d-4e1f-8a2b-4c5d6e7f8091")"},
      {"idempotency_key", "12"},
      {"candidate_authority_owner_key_id", "{}"},
      {"authority_binding_sha256", R"("gPcK_u88qldkb9IK-5W-nD8sA9OOCRkG3jGDiBPcwi4 ")"},
      {"child_authorization_id", "false"},
      {"auth_session_id", R"("\t")"},
      {"signing_key_sha256", R"("")"},
      {"sealing_key_sha256", R"(" x")"},
      {"completion_contract", R"("z7l2-completion-v2\r")"},
      // optional times: no UTC designator, not a time, wrong type, empty
      {"capability_expires_at", R"("2026-12-28T15:00:00")"},
      {"capability_expires_at", R"("2026-12-28T15:00:00.000")"},
      {"capability_expires_at", R"("tomorrow")"},
      {"capability_expires_at", "1798470000"},
      {"in_flight_started_at", R"("")"},
      {"in_flight_started_at", R"("2026-12-28")"},
      {"in_flight_started_at", R"("2026-13-28T14:30:00Z")"},
  };
  for (const Case& c : cases) {
    const std::string text = c.raw.empty() ? minimalWithout(c.key) : minimalWith(c.key, c.raw);
    EXPECT_EQ(readFailure(text), format("Z7 Level 2 journal field \"" + c.key + "\" is invalid.")) << text;
  }
}

TEST(Z7Level2RecoveryRecordReader, AWellFormedUnknownStageFailsAsTheStageReader) {
  // A trimmed, non-empty text passes the field check, so the refusal comes from the stage lookup
  // with its own message. In contrast, "TARGET_PREPARED " with its trailing space is stopped
  // earlier as an invalid field.
  EXPECT_EQ(readFailure(minimalWith("stage", R"("COMPLETED")")),
            format("Unsupported Z7 Level 2 recovery journal stage."));
}

TEST(Z7Level2RecoveryRecordReader, NullReadsAsAbsentForEveryOptionalKey) {
  const Z7Level2RecoveryRecord minimal(minimalFields());
  Json object = parseJson(kMinimalText, "test text");
  // These are the twelve optional keys. The same null under a required key, such as user_id or
  // candidate_generation, is refused in the cases above. An optional key added to the record
  // belongs in this list as well.
  for (const char* key :
       {"authorization_id", "operation_id", "idempotency_key", "candidate_authority_owner_key_id",
        "authority_binding_sha256", "child_authorization_id", "auth_session_id", "signing_key_sha256",
        "sealing_key_sha256", "capability_expires_at", "completion_contract", "in_flight_started_at"}) {
    object[key] = nullptr;
  }
  EXPECT_EQ(Z7Level2RecoveryRecord::fromJson(object), minimal);
}

TEST(Z7Level2RecoveryRecordReader, TimesWithAZoneAreReadAsTheirUtcInstant) {
  // Three spellings of one instant. 16:00 at +01:00 is 15:00 UTC, hence the same 1798470000
  // seconds, and the number of decimals makes no difference. The offset itself is not kept: the
  // comparison is on the instant.
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"2026-12-28T15:00:00Z", kExpiresSeconds},
      {"2026-12-28T16:00:00+01:00", kExpiresSeconds},
      {"2026-12-28T15:00:00.000000Z", kExpiresSeconds},
  };
  for (const auto& [text, seconds] : cases) {
    const Z7Level2RecoveryRecord record =
        Z7Level2RecoveryRecord::fromJson(parseJson(minimalWith("capability_expires_at", "\"" + text + "\""), "t"));
    EXPECT_EQ(record.capabilityExpiresAt(), UtcInstant::fromSeconds(seconds)) << text;
  }
}

TEST(Z7Level2RecoveryRecordReader, TheConstructionChecksApplyAfterReading) {
  // Here the JSON types and trimming are fine, so the reader lets the values through and
  // construction refuses them. The messages change accordingly, from the stored key trigger_id to
  // the field name triggerId. The second case pairs candidate 6 with the current 4, a step of two.
  EXPECT_EQ(readFailure(minimalWith("current_authority_generation", "0")),
            format("Z7 Level 2 journal generations are invalid."));
  EXPECT_EQ(readFailure(minimalWith("candidate_generation", "6")),
            format("Z7 Level 2 journal generations are invalid."));
  EXPECT_EQ(readFailure(minimalWith("trigger_id", R"("1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5D")")),
            format("triggerId must be a canonical lowercase UUID."));
  EXPECT_EQ(readFailure(minimalWith("auth_session_id", R"("session")")),
            format("authSessionId must be a canonical lowercase UUID."));
  EXPECT_EQ(readFailure(minimalWith("authority_binding_sha256", R"("AAAA")")),
            format("authorityBindingSha256 must encode exactly 32 bytes."));
  EXPECT_EQ(readFailure(minimalWith("completion_contract", R"("z7l2-completion-v1")")),
            format("Z7 Level 2 journal completion contract is unsupported."));
}

TEST(Z7Level2RecoveryRecordReader, RefusesAValueThatIsNotAnObject) {
  // The type is checked before the keys; an empty array would otherwise have no unknown key to
  // report and would fail on a missing field.
  EXPECT_EQ(readFailure("[]"), format("Z7 Level 2 journal must be an object."));
  EXPECT_EQ(readFailure(R"("text")"), format("Z7 Level 2 journal must be an object."));
}

// ---- Canonical secrets

TEST(Z7Level2CanonicalSecret, AcceptsOnlyNonEmptyTrimmedTexts) {
  for (const std::string good : {"a", "token with inner spaces", "z7l2.resume.token-1"}) {
    // The text comes back unchanged. Spaces inside it are allowed, so only its two ends matter.
    EXPECT_EQ(requireZ7Level2CanonicalSecret(good), good);
  }
  // Trimming covers more than ASCII: the last two cases are a leading no-break space (U+00A0) and
  // a trailing line separator (U+2028), written as their UTF-8 bytes. A check for spaces, tabs and
  // newlines alone would let both through.
  for (const std::string bad : {"", " ", " a", "a ", "a\n", "\ta", "\xC2\xA0token", "token\xE2\x80\xA8"}) {
    EXPECT_EQ(failureOf([&] { requireZ7Level2CanonicalSecret(bad); }),
              format("Z7 Level 2 journal secret must be canonical."))
        << bad;
  }
}

// ---- Claim reservation checkpoint

TEST(Z7Level2ClaimReservationCheckpoint, StoredTextByteForByte) {
  // The resume token is kept beside the record and not among its fields, so the stored text of a
  // plain record does not contain it.
  const Z7Level2ClaimReservationCheckpoint checkpoint{Z7Level2RecoveryRecord(reservedFields()), "z7l2.resume.token-1"};
  EXPECT_EQ(writeJson(checkpoint.toJson()), kCheckpointText);
  EXPECT_EQ(Z7Level2ClaimReservationCheckpoint::fromJson(parseJson(kCheckpointText, "test text")), checkpoint);
}

TEST(Z7Level2ClaimReservationCheckpoint, RefusesEveryOtherShape) {
  const Json valid = parseJson(kCheckpointText, "test text");
  // Both helpers edit a fresh copy of the valid object, so a case differs from it in one key and
  // the cases do not affect one another.
  const auto with = [&](const std::string& key, const Json& value) {
    Json object = valid;
    object[key] = value;
    return object;
  };
  const auto without = [&](const std::string& key) {
    Json object = valid;
    object.erase(key);
    return object;
  };
  const std::string invalid = format("Z7 Level 2 claim reservation checkpoint is invalid.");
  // The messages show the order of the work. A value that is not an object has its own message. A
  // wrong set of keys, version or type gives the general one, and so does a record stored as JSON
  // text instead of as an object. Only a token that is a text reaches the secret check, so 7 is an
  // invalid checkpoint while "" is a secret that is not canonical.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::array(), format("Z7 Level 2 claim reservation checkpoint must be an object.")},
      {Json("text"), format("Z7 Level 2 claim reservation checkpoint must be an object.")},
      {with("extra", 1), invalid},
      {without("version"), invalid},
      {without("record"), invalid},
      {without("resume_token"), invalid},
      {with("version", "z7-level2-claim-reservation-checkpoint-v2"), invalid},
      {with("version", 1), invalid},
      {with("record", writeJson(valid["record"])), invalid},
      {with("record", nullptr), invalid},
      {with("resume_token", 7), invalid},
      {with("resume_token", nullptr), invalid},
      {with("resume_token", " z7l2.resume.token-1"), format("Z7 Level 2 journal secret must be canonical.")},
      {with("resume_token", ""), format("Z7 Level 2 journal secret must be canonical.")},
  };
  for (const auto& [object, message] : cases) {
    EXPECT_EQ(failureOf([&] { Z7Level2ClaimReservationCheckpoint::fromJson(object); }), message) << writeJson(object);
  }
}

TEST(Z7Level2ClaimReservationCheckpoint, TheRecordMustBeACompleteReservedClaim) {
  const std::string incomplete = format("Z7 Level 2 claim reservation checkpoint is incomplete.");
  // The stage must be the reserved one itself: the stage before it and the one after it are both
  // refused, even with the five claim values present. The other cases take away one of those
  // values at a time.
  const std::vector<std::function<void(Z7Level2RecoveryRecord::Fields&)>> cases = {
      [](auto& f) { f.stage = Z7Level2RecoveryStage::targetPrepared; },
      [](auto& f) { f.stage = Z7Level2RecoveryStage::deviceAuthorized; },
      [](auto& f) { f.authorizationId.reset(); },
      [](auto& f) { f.operationId.reset(); },
      [](auto& f) { f.idempotencyKey.reset(); },
      [](auto& f) { f.candidateAuthorityOwnerKeyId.reset(); },
      [](auto& f) { f.authorityBindingSha256.reset(); },
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Z7Level2RecoveryRecord::Fields f = reservedFields();
    cases[i](f);
    // Building the record succeeds in each case. Completeness is a separate demand, made by the
    // checkpoint, and a plain record may lack these values.
    const Z7Level2RecoveryRecord record(f);
    EXPECT_EQ(failureOf([&] { requireCompleteClaimReservation(record); }), incomplete) << i;
    // The same record is then placed inside a stored checkpoint, to show that reading one applies
    // the requirement too and a caller need not repeat it.
    Json object = parseJson(kCheckpointText, "test text");
    object["record"] = record.toJson();
    EXPECT_EQ(failureOf([&] { Z7Level2ClaimReservationCheckpoint::fromJson(object); }), incomplete) << i;
  }
  // The accepting case guards against a check that refuses everything, which the loop above could
  // not detect.
  EXPECT_EQ(failureOf([&] { requireCompleteClaimReservation(Z7Level2RecoveryRecord(reservedFields())); }),
            "no failure");
}

TEST(Z7Level2ClaimReservationCheckpoint, TheRecordIsReadStrictly) {
  Json object = parseJson(kCheckpointText, "test text");
  // The stray key is inside the record, not beside it, so the message is that of the record
  // reader. The checkpoint reader passes it on and does not replace it with its own general
  // message.
  object["record"]["extra"] = true;
  EXPECT_EQ(failureOf([&] { Z7Level2ClaimReservationCheckpoint::fromJson(object); }),
            format("Z7 Level 2 journal contains unknown fields."));
}

// Salt of 16 bytes 0x01, verifier of 32 bytes 0x02.
constexpr char kIntentText[] = R"({"version":"z7-level2-password-change-intent-v1","salt":"AQEBAQEBAQEBAQEBAQEBAQ",)"
                               R"("verifier":"AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI"})";

TEST(Z7Level2PasswordChangeIntent, StoredTextByteForByte) {
  const Z7Level2PasswordChangeIntent intent = Z7Level2PasswordChangeIntent::fromJson(parseJson(kIntentText, "test"));
  // The sizes are part of the format: 16 bytes take 22 characters without padding and 32 bytes
  // take 43. Checking the decoded bytes as well as the text rules out a reader that keeps the
  // encoded form.
  EXPECT_EQ(intent.salt, Bytes(16, 0x01));
  EXPECT_EQ(intent.verifier, Bytes(32, 0x02));
  EXPECT_EQ(writeJson(intent.toJson()), kIntentText);
}

TEST(Z7Level2PasswordChangeIntent, RefusesEveryOtherShape) {
  const Json valid = parseJson(kIntentText, "test text");
  const auto with = [&](const std::string& key, const Json& value) {
    Json object = valid;
    object[key] = value;
    return object;
  };
  Json without = valid;
  without.erase("verifier");
  // Unlike the checkpoint, this reader has one message for each of these refusals, whether the
  // value is not an object, a key is missing or extra, or an encoding or a length is wrong. The
  // lengths on both sides of the right ones show that neither a shorter nor a longer value is
  // accepted or cut to size.
  const std::vector<Json> cases = {
      Json::array(),
      with("extra", 1),
      without,
      with("version", "z7-level2-password-change-intent-v2"),
      with("version", 1),
      // 15 and 17 bytes of salt, 31 and 33 of verifier.
      with("salt", "AQEBAQEBAQEBAQEBAQEB"),
      with("salt", "AQEBAQEBAQEBAQEBAQEBAQE"),
      with("verifier", "AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAg"),
      with("verifier", "AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgIC"),
      // Padded, standard alphabet, not a text.
      with("salt", "AQEBAQEBAQEBAQEBAQEBAQ=="),
      with("verifier", "AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAg+"),
      with("salt", nullptr),
  };
  for (const Json& object : cases) {
    EXPECT_EQ(failureOf([&] { Z7Level2PasswordChangeIntent::fromJson(object); }),
              format("Z7 Level 2 password change intent is invalid."))
        << writeJson(object);
  }
}

TEST(Z7Level2PasswordChangeIntent, AssociatedDataNamesTheVersionTheUserAndTheTrigger) {
  // The order and the separators are fixed: version, user, trigger, each followed by a newline,
  // the last one included. A change to any of them yields other associated data, and authenticated
  // encryption does not open data sealed under a different one.
  EXPECT_EQ(z7Level2PasswordChangeAssociatedData("6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f",
                                                 "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d"),
            "z7-level2-password-change-intent-v1\n6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f\n"
            "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d\n");
}

}  // namespace
}  // namespace zelvane
