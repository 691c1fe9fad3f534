// The level-2 recovery record: its stage names, the construction checks that
// every copy passes again, the stored JSON form with its strict reader, and
// the claim reservation checkpoint that pins a reserved claim.
#include "app/recovery/level2/z7_level2_recovery_record.h"

#include <array>
#include <ostream>
#include <utility>

#include "app/api/client/zelvane_api_text.h"
#include "app/core/base64.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"

namespace zelvane {
namespace {

// The header quotes many of these texts word for word as part of its contracts, so a change of
// wording has to be made in both places.
constexpr char kUnsupportedStage[] = "Unsupported Z7 Level 2 recovery journal stage.";
constexpr char kUnsupportedContract[] = "Z7 Level 2 journal completion contract is unsupported.";
constexpr char kInvalidGenerations[] = "Z7 Level 2 journal generations are invalid.";
constexpr char kUnknownFields[] = "Z7 Level 2 journal contains unknown fields.";
constexpr char kNotAnObject[] = "Z7 Level 2 journal must be an object.";
constexpr char kSecretNotCanonical[] = "Z7 Level 2 journal secret must be canonical.";
constexpr char kCheckpointNotAnObject[] = "Z7 Level 2 claim reservation checkpoint must be an object.";
constexpr char kCheckpointInvalid[] = "Z7 Level 2 claim reservation checkpoint is invalid.";
constexpr char kCheckpointIncomplete[] = "Z7 Level 2 claim reservation checkpoint is incomplete.";
constexpr char kIntentInvalid[] = "Z7 Level 2 password change intent is invalid.";

// The view points at a string literal, so it stays valid for the whole run and wireValue can hand
// it out without a copy.
struct StageName {
  Z7Level2RecoveryStage stage;
  std::string_view wire;
};

// One table serves both directions, so writing and reading cannot drift apart. A new enumerator
// needs a row here and a larger array size; without the row wireValue throws, and with it toJson
// and the stream output.
constexpr std::array<StageName, 7> kStages = {{
    {Z7Level2RecoveryStage::targetPrepared, "TARGET_PREPARED"},
    {Z7Level2RecoveryStage::claimReserved, "CLAIM_RESERVED"},
    {Z7Level2RecoveryStage::deviceAuthorized, "DEVICE_AUTHORIZED"},
    {Z7Level2RecoveryStage::authPrepared, "AUTH_PREPARED"},
    {Z7Level2RecoveryStage::passwordResetVerified, "PASSWORD_RESET_VERIFIED"},
    {Z7Level2RecoveryStage::authResetVerified, "AUTH_RESET_VERIFIED"},
    {Z7Level2RecoveryStage::ownerKeyCommitted, "OWNER_KEY_COMMITTED"},
}};

// The keys of the stored form, in the order they are written: the seven
// required keys first, then the optional ones.
constexpr std::array<std::string_view, 19> kKeys = {
    "user_id",
    "trigger_id",
    "target_device_id",
    "target_client_install_id",
    "current_authority_generation",
    "candidate_generation",
    "stage",
    "authorization_id",
    "operation_id",
    "idempotency_key",
    "candidate_authority_owner_key_id",
    "authority_binding_sha256",
    "child_authorization_id",
    "auth_session_id",
    "signing_key_sha256",
    "sealing_key_sha256",
    "capability_expires_at",
    "completion_contract",
    "in_flight_started_at",
};

// Names the stored key, as in "user_id", while the id checks in checkFields name the member, as in
// "userId". The form of the name therefore tells whether reading or the construction checks
// refused the record.
std::string invalidField(std::string_view key) {
  return "Z7 Level 2 journal field \"" + std::string(key) + "\" is invalid.";
}

// The empty text needs its own test, because it equals itself when trimmed. " abc" trims to "abc",
// differs from the input and is refused.
bool isCanonicalText(std::string_view text) { return !text.empty() && trimZelvaneText(text) == text; }

// Only an unset value skips the check; a value that is set but empty still goes to the UUID check.
void requireUuidWhenSet(const std::optional<std::string>& value, std::string_view fieldName) {
  if (value) requireCanonicalZelvaneUuid(*value, fieldName);
}

// Runs for new records, for copies and for records read back. The stage plays no part here: which
// ids a reserved claim must carry is decided by requireCompleteClaimReservation.
void checkFields(const Z7Level2RecoveryRecord::Fields& f) {
  // An unset contract is accepted. The test comes first so that a record with another contract is
  // reported as unsupported before its ids are judged.
  if (f.completionContract && *f.completionContract != kZ7Level2CompletionContract) {
    throw FormatException(kUnsupportedContract);
  }
  requireCanonicalZelvaneUuid(f.userId, "userId");
  requireCanonicalZelvaneUuid(f.triggerId, "triggerId");
  requireCanonicalZelvaneUuid(f.targetDeviceId, "targetDeviceId");
  requireCanonicalZelvaneUuid(f.targetClientInstallId, "targetClientInstallId");
  requireUuidWhenSet(f.authorizationId, "authorizationId");
  requireUuidWhenSet(f.operationId, "operationId");
  requireUuidWhenSet(f.idempotencyKey, "idempotencyKey");
  requireUuidWhenSet(f.candidateAuthorityOwnerKeyId, "candidateAuthorityOwnerKeyId");
  requireUuidWhenSet(f.childAuthorizationId, "childAuthorizationId");
  requireUuidWhenSet(f.authSessionId, "authSessionId");
  // 32 bytes are 256 bits, at 6 bits a character, so the unpadded text is 43 characters long.
  if (f.authorityBindingSha256)
    requireCanonicalZelvaneBase64Url(*f.authorityBindingSha256, 32, "authorityBindingSha256");
  // Current 3 with candidate 4 passes, 3 with 5 does not. Both members start at 0, so Fields whose
  // generations were not filled in are refused here too.
  if (f.currentAuthorityGeneration <= 0 || f.candidateGeneration != f.currentAuthorityGeneration + 1) {
    throw FormatException(kInvalidGenerations);
  }
}

// A required text of the stored form: a non-empty string without
// surrounding white space.
std::string requiredText(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  // The test against end() has to come first, since the iterator may only be followed when the key
  // was found.
  if (found == object.end() || !found->is_string()) throw FormatException(invalidField(key));
  std::string text = found->get<std::string>();
  if (!isCanonicalText(text)) throw FormatException(invalidField(key));
  return text;
}

// Judges only the JSON type. Whether the number is positive and fits its partner is left to
// checkFields, so a stored 0 gets past this reader and is refused there with the generations text.
std::int64_t requiredInteger(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || !isJsonInteger(*found)) throw FormatException(invalidField(key));
  return found->get<std::int64_t>();
}

// Absent and null both read as unset.
std::optional<std::string> optionalText(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) throw FormatException(invalidField(key));
  std::string text = found->get<std::string>();
  // A key that is present has to hold a proper text: "" is refused here, not read as unset.
  if (!isCanonicalText(text)) throw FormatException(invalidField(key));
  return text;
}

// A date-time with an explicit zone ("Z" or a numeric offset), read as the
// UTC instant it names; a time without a zone is refused.
std::optional<UtcInstant> optionalTime(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) throw FormatException(invalidField(key));
  // Only the instant is kept, not the zone it was written in: 02:00 at offset +02:00 becomes 00:00
  // UTC, and toJson later writes it in UTC.
  const std::optional<UtcInstant> instant = parseIso8601(found->get_ref<const std::string&>());
  if (!instant) throw FormatException(invalidField(key));
  return instant;
}

// An unset value leaves its key out instead of writing null; optionalText turns the missing key
// back into an unset value.
void putWhenSet(Json& object, std::string_view key, const std::optional<std::string>& value) {
  if (value) object[std::string(key)] = *value;
}

void putWhenSet(Json& object, std::string_view key, const std::optional<UtcInstant>& value) {
  if (value) object[std::string(key)] = formatIso8601Utc(*value);
}

template <typename T>
void setWhenGiven(std::optional<T>& field, const std::optional<T>& value) {
  if (value) field = value;
}

}  // namespace

// Throws for a value without a row in kStages, for example an integer cast to the enum from
// outside its range.
std::string_view wireValue(Z7Level2RecoveryStage stage) {
  for (const auto& name : kStages) {
    if (name.stage == stage) return name.wire;
  }
  throw FormatException(kUnsupportedStage);
}

// The comparison is exact, including case: "claim_reserved" is not accepted for "CLAIM_RESERVED".
Z7Level2RecoveryStage z7Level2RecoveryStageFromWireValue(std::string_view text) {
  for (const auto& name : kStages) {
    if (name.wire == text) return name.stage;
  }
  throw FormatException(kUnsupportedStage);
}

// The checks read the member, because the parameter has already been moved from. When one of them
// throws, construction fails and the caller gets no record.
Z7Level2RecoveryRecord::Z7Level2RecoveryRecord(Fields fields) : fields_(std::move(fields)) { checkFields(fields_); }

// The change type has no member for the four required ids, the generations, the candidate owner
// key or the two key digests, so these carry over from this record. The stage is taken as given
// without comparing it to the old one; keeping the drive order is up to the caller.
Z7Level2RecoveryRecord Z7Level2RecoveryRecord::copyWith(const Z7Level2RecoveryRecordChange& change) const {
  Fields next = fields_;
  if (change.stage) next.stage = *change.stage;
  setWhenGiven(next.authorizationId, change.authorizationId);
  setWhenGiven(next.operationId, change.operationId);
  setWhenGiven(next.idempotencyKey, change.idempotencyKey);
  setWhenGiven(next.authorityBindingSha256, change.authorityBindingSha256);
  setWhenGiven(next.childAuthorizationId, change.childAuthorizationId);
  setWhenGiven(next.authSessionId, change.authSessionId);
  setWhenGiven(next.capabilityExpiresAt, change.capabilityExpiresAt);
  setWhenGiven(next.completionContract, change.completionContract);
  setWhenGiven(next.inFlightStartedAt, change.inFlightStartedAt);
  // Going through the constructor repeats the checks on the combined values. If they throw, this
  // record is untouched, since only the copy was changed.
  return Z7Level2RecoveryRecord(std::move(next));
}

// The keys are set in the order of kKeys. A new field needs its key there as well as a line here
// and in fromJson; a key written but not listed would make fromJson refuse the record.
Json Z7Level2RecoveryRecord::toJson() const {
  const Fields& f = fields_;
  Json object = Json::object();
  object["user_id"] = f.userId;
  object["trigger_id"] = f.triggerId;
  object["target_device_id"] = f.targetDeviceId;
  object["target_client_install_id"] = f.targetClientInstallId;
  object["current_authority_generation"] = f.currentAuthorityGeneration;
  object["candidate_generation"] = f.candidateGeneration;
  // The stage is stored as text, not as its index, so stored records do not depend on the
  // numbering of the enum.
  object["stage"] = std::string(wireValue(f.stage));
  putWhenSet(object, "authorization_id", f.authorizationId);
  putWhenSet(object, "operation_id", f.operationId);
  putWhenSet(object, "idempotency_key", f.idempotencyKey);
  putWhenSet(object, "candidate_authority_owner_key_id", f.candidateAuthorityOwnerKeyId);
  putWhenSet(object, "authority_binding_sha256", f.authorityBindingSha256);
  putWhenSet(object, "child_authorization_id", f.childAuthorizationId);
  putWhenSet(object, "auth_session_id", f.authSessionId);
  putWhenSet(object, "signing_key_sha256", f.signingKeySha256);
  putWhenSet(object, "sealing_key_sha256", f.sealingKeySha256);
  putWhenSet(object, "capability_expires_at", f.capabilityExpiresAt);
  putWhenSet(object, "completion_contract", f.completionContract);
  putWhenSet(object, "in_flight_started_at", f.inFlightStartedAt);
  return object;
}

Z7Level2RecoveryRecord Z7Level2RecoveryRecord::fromJson(const Json& object) {
  if (!object.is_object()) throw FormatException(kNotAnObject);
  // Unknown keys are refused before any field is read, so a misspelt key such as "userId" is
  // reported as unknown even though "user_id" is then missing too.
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (std::string_view name : kKeys) known = known || name == key;
    if (!known) throw FormatException(kUnknownFields);
  }
  Fields f;
  f.userId = requiredText(object, "user_id");
  f.triggerId = requiredText(object, "trigger_id");
  f.targetDeviceId = requiredText(object, "target_device_id");
  f.targetClientInstallId = requiredText(object, "target_client_install_id");
  f.currentAuthorityGeneration = requiredInteger(object, "current_authority_generation");
  f.candidateGeneration = requiredInteger(object, "candidate_generation");
  // A missing or non-string stage fails as an invalid field; a proper text that is not in kStages
  // fails with the unsupported stage text.
  f.stage = z7Level2RecoveryStageFromWireValue(requiredText(object, "stage"));
  f.authorizationId = optionalText(object, "authorization_id");
  f.operationId = optionalText(object, "operation_id");
  f.idempotencyKey = optionalText(object, "idempotency_key");
  f.candidateAuthorityOwnerKeyId = optionalText(object, "candidate_authority_owner_key_id");
  f.authorityBindingSha256 = optionalText(object, "authority_binding_sha256");
  f.childAuthorizationId = optionalText(object, "child_authorization_id");
  f.authSessionId = optionalText(object, "auth_session_id");
  f.signingKeySha256 = optionalText(object, "signing_key_sha256");
  f.sealingKeySha256 = optionalText(object, "sealing_key_sha256");
  f.capabilityExpiresAt = optionalTime(object, "capability_expires_at");
  f.completionContract = optionalText(object, "completion_contract");
  f.inFlightStartedAt = optionalTime(object, "in_flight_started_at");
  // The construction checks run only after every field has been read, so a malformed field is
  // reported ahead of an unsupported contract or a bad id.
  return Z7Level2RecoveryRecord(std::move(f));
}

// Identifiers only: the record holds no secret.
std::ostream& operator<<(std::ostream& out, const Z7Level2RecoveryRecord& record) {
  return out << "Z7Level2RecoveryRecord(trigger " << record.triggerId() << ", user " << record.userId() << ", "
             << wireValue(record.stage()) << ")";
}

// The exception carries a fixed text and not the value, so the secret does not travel into error
// output.
std::string requireZ7Level2CanonicalSecret(std::string_view text) {
  if (!isCanonicalText(text)) throw FormatException(kSecretNotCanonical);
  return std::string(text);
}

// Tests presence only, as the constructor has already checked the form of the five values. The
// stage must match exactly: a record at deviceAuthorized is refused even when it holds all five.
void requireCompleteClaimReservation(const Z7Level2RecoveryRecord& record) {
  if (record.stage() != Z7Level2RecoveryStage::claimReserved || !record.authorizationId() || !record.operationId() ||
      !record.idempotencyKey() || !record.candidateAuthorityOwnerKeyId() || !record.authorityBindingSha256()) {
    throw FormatException(kCheckpointIncomplete);
  }
}

Z7Level2ClaimReservationCheckpoint Z7Level2ClaimReservationCheckpoint::fromJson(const Json& object) {
  if (!object.is_object()) throw FormatException(kCheckpointNotAnObject);
  // With exactly these keys present, the at() calls below cannot fail on a missing one.
  if (!hasExactKeys(object, {"version", "record", "resume_token"})) throw FormatException(kCheckpointInvalid);
  const Json& version = object.at("version");
  const Json& record = object.at("record");
  const Json& resumeToken = object.at("resume_token");
  // Each type is tested before its value is used, because get_ref throws the JSON library's own
  // exception on a value that is not a string.
  if (!version.is_string() || version.get_ref<const std::string&>() != kZ7Level2ClaimReservationCheckpointVersion ||
      !record.is_object() || !resumeToken.is_string()) {
    throw FormatException(kCheckpointInvalid);
  }
  // Refusals from the nested record pass through with their journal texts; only a record that
  // reads well can be reported as incomplete.
  Z7Level2RecoveryRecord reserved = Z7Level2RecoveryRecord::fromJson(record);
  requireCompleteClaimReservation(reserved);
  return {std::move(reserved), requireZ7Level2CanonicalSecret(resumeToken.get_ref<const std::string&>())};
}

// Members are written without a check. fromJson takes the result back only if the record is a
// complete reservation and the token is canonical.
Json Z7Level2ClaimReservationCheckpoint::toJson() const {
  Json object = Json::object();
  object["version"] = kZ7Level2ClaimReservationCheckpointVersion;
  object["record"] = record.toJson();
  object["resume_token"] = resumeToken;
  return object;
}

// Unlike the checkpoint reader, this one gives the same text for each refusal, whichever key is at
// fault.
Z7Level2PasswordChangeIntent Z7Level2PasswordChangeIntent::fromJson(const Json& object) {
  if (!object.is_object() || !hasExactKeys(object, {"version", "salt", "verifier"})) {
    throw FormatException(kIntentInvalid);
  }
  const Json& version = object.at("version");
  if (!version.is_string() || version.get_ref<const std::string&>() != kZ7Level2PasswordChangeIntentVersion) {
    throw FormatException(kIntentInvalid);
  }
  // Decodes one value and insists on its exact length. The optional stays unset for a value that
  // is not a string, so the single test below covers wrong type and wrong size alike. 16 bytes
  // take 22 characters, 32 bytes take 43.
  auto bytesOf = [&object](const char* key, std::size_t length) {
    const Json& value = object.at(key);
    std::optional<Bytes> bytes;
    if (value.is_string()) bytes = base64UrlDecodeCanonical(value.get_ref<const std::string&>());
    if (!bytes || bytes->size() != length) throw FormatException(kIntentInvalid);
    return std::move(*bytes);
  };
  Z7Level2PasswordChangeIntent intent;
  intent.salt = bytesOf("salt", kZ7Level2PasswordChangeSaltBytes);
  intent.verifier = bytesOf("verifier", kZ7Level2PasswordChangeVerifierBytes);
  return intent;
}

// Unpadded base64url is the form fromJson expects back. The lengths are not checked here, only on
// reading.
Json Z7Level2PasswordChangeIntent::toJson() const {
  Json object = Json::object();
  object["version"] = kZ7Level2PasswordChangeIntentVersion;
  object["salt"] = base64UrlEncodeUnpadded(salt);
  object["verifier"] = base64UrlEncodeUnpadded(verifier);
  return object;
}

// These bytes go into the Argon2id computation, so any change to them, the version text included,
// gives a different verifier for the same password and salt. The line feeds keep the parts apart:
// "ab" and "c" give "ab\nc\n" after the version line, while "a" and "bc" give "a\nbc\n".
std::string z7Level2PasswordChangeAssociatedData(std::string_view userId, std::string_view triggerId) {
  std::string text(kZ7Level2PasswordChangeIntentVersion);
  text += '\n';
  text += userId;
  text += '\n';
  text += triggerId;
  text += '\n';
  return text;
}

}  // namespace zelvane
