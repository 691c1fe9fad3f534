/*
 * Turns the journal record into its stored JSON and back, and checks it on the way. Reading
 * happens in two stages: fromJson checks the exact member set and the JSON types, then the
 * constructor checks the values and how they relate. Copies with a new checkpoint go through the
 * same constructor, so no record can exist with fields that fail its checks. The checkpoint has
 * two text forms, one for storage and one for display.
 */
#include "app/vault_crypto/owner_key/store/z7_owner_key_operation_journal_record.h"

#include <algorithm>

#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/vault_crypto/owner_key/owner_key_fields.h"
#include "app/vault_crypto/owner_key/store/z7_owner_key_store_records.h"

namespace zelvane {
namespace {

constexpr char kInvalid[] = "Z7 owner-key journal is invalid.";

// A SHA-256 digest has 256 bits; at six bits a character, unpadded base64url needs 43 characters.
// Padding and the + and / of plain base64 are refused.
bool isDigestText(std::string_view text) {
  return text.size() == 43 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
         });
}

// An empty text counts as blank too, since all_of holds for an empty range.
bool isBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
}

// The returned reference points into the object, which must stay alive while it is used. The key
// must be present; fromJson checks the member set before it calls this.
const std::string& nonEmptyString(const Json& object, const char* key) {
  const Json& value = object.at(key);
  if (!value.is_string() || value.get_ref<const std::string&>().empty()) throw FormatException(kInvalid);
  return value.get_ref<const std::string&>();
}

// JSON null becomes nullopt. With nonEmpty false an empty string is returned as a present value,
// so null and "" stay distinct.
std::optional<std::string> nullableString(const Json& object, const char* key, bool nonEmpty) {
  const Json& value = object.at(key);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string() || (nonEmpty && value.get_ref<const std::string&>().empty())) throw FormatException(kInvalid);
  return value.get<std::string>();
}

std::int64_t integer(const Json& object, const char* key) {
  const Json& value = object.at(key);
  if (!isJsonInteger(value)) throw FormatException(kInvalid);
  return requireIntegerValue(value, kInvalid);
}

// Keeps the instant, not the text: 01:10+01:00 is stored as 00:10Z, so a record written again can
// differ from the text it was read from. A time without a zone is refused.
UtcInstant utcTime(const Json& object, const char* key) {
  const Json& value = object.at(key);
  if (!value.is_string()) throw FormatException(kInvalid);
  const std::optional<UtcInstant> instant = parseIso8601(value.get_ref<const std::string&>());
  if (!instant) throw FormatException(kInvalid);
  return *instant;
}

// Writes an absent value as null and keeps the member, because fromJson demands all 28 of them.
Json nullable(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

// These texts are in stored journals; changing one would make existing entries unreadable.
std::string_view wireValue(Z7OwnerKeyOperationCheckpoint checkpoint) {
  switch (checkpoint) {
    case Z7OwnerKeyOperationCheckpoint::prepared:
      return "PREPARED";
    case Z7OwnerKeyOperationCheckpoint::providerCommitAttempted:
      return "PROVIDER_COMMIT_ATTEMPTED";
    case Z7OwnerKeyOperationCheckpoint::providerCommitted:
      return "PROVIDER_COMMITTED";
  }
  return "PREPARED";
}

// Searches through wireValue, so both directions share the same texts. A new checkpoint must also
// join this list, or it could be written but not read back. The match is exact, including case.
Z7OwnerKeyOperationCheckpoint z7OwnerKeyOperationCheckpointFromWireValue(std::string_view text) {
  for (const auto member :
       {Z7OwnerKeyOperationCheckpoint::prepared, Z7OwnerKeyOperationCheckpoint::providerCommitAttempted,
        Z7OwnerKeyOperationCheckpoint::providerCommitted}) {
    if (wireValue(member) == text) return member;
  }
  throw FormatException("Z7 owner-key journal checkpoint is invalid.");
}

// Not a storage form: z7OwnerKeyOperationCheckpointFromWireValue refuses these texts.
std::string textForm(Z7OwnerKeyOperationCheckpoint checkpoint) {
  switch (checkpoint) {
    case Z7OwnerKeyOperationCheckpoint::prepared:
      return "Z7OwnerKeyOperationCheckpoint.prepared";
    case Z7OwnerKeyOperationCheckpoint::providerCommitAttempted:
      return "Z7OwnerKeyOperationCheckpoint.providerCommitAttempted";
    case Z7OwnerKeyOperationCheckpoint::providerCommitted:
      return "Z7OwnerKeyOperationCheckpoint.providerCommitted";
  }
  return "";
}

// Throws when a check fails, so the caller gets no half-valid record. The times are not compared
// with each other or with a clock, so a record stays readable after its factor has expired.
Z7OwnerKeyOperationJournalRecord::Z7OwnerKeyOperationJournalRecord(Fields fields) : fields_(std::move(fields)) {
  const Fields& f = fields_;
  // The UUID checks come first and name the argument at fault; the checks further down share one
  // general message.
  requireZ7OwnerKeyCanonicalUuid(f.ownerId, "ownerId");
  requireZ7OwnerKeyCanonicalUuid(f.operationId, "operationId");
  requireZ7OwnerKeyCanonicalUuid(f.idempotencyKey, "idempotencyKey");
  requireZ7OwnerKeyCanonicalUuid(f.factorReference, "factorReference");
  requireZ7OwnerKeyCanonicalUuid(f.challengeId, "challengeId");
  if (f.candidateAuthorityOwnerKeyId)
    requireZ7OwnerKeyCanonicalUuid(*f.candidateAuthorityOwnerKeyId, "candidateAuthorityOwnerKeyId");
  const bool purposeOk = f.purpose == "onboarding" || f.purpose == "password-rekey" || f.purpose == "level1-rekey";
  // The candidate must be the direct successor: with current 3 only 4 passes, and with current 0
  // only 1. The proof signature and its transcript digest must be both present or both absent. The
  // registration must have at least one member, but its contents are not looked at.
  bool ok = purposeOk && f.currentGeneration >= 0 && f.candidateGeneration == f.currentGeneration + 1 &&
            isOwnerKeyIdText(f.derivedOwnerKeyId) && !isBlank(f.encodedOwnerKeyWrapper) &&
            f.currentKeyProofSignature.has_value() == f.currentKeyProofTranscriptSha256.has_value() &&
            (!f.currentKeyProofTranscriptSha256 || isDigestText(*f.currentKeyProofTranscriptSha256)) &&
            !f.challengeNonce.empty() &&
            std::all_of(f.challengeNonce.begin(), f.challengeNonce.end(),
                        [](char c) {
                          // The base64url alphabet without "=", so a padded nonce is refused; its
                          // length is not limited here beyond not being empty.
                          return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                 c == '_' || c == '-';
                        }) &&
            f.ownerRecoveryShareARegistration.is_object() && !f.ownerRecoveryShareARegistration.empty();
  // Pointers avoid copying the nine digest texts. A digest added to Fields must be listed here to
  // be checked.
  for (const std::string* digest : {&f.factorCommitmentSha256, &f.wrapperSha256, &f.passwordKdfSha256,
                                    &f.packageRootSha256, &f.deathMaterialRootSha256, &f.authIntentSha256,
                                    &f.z7IntentSha256, &f.authorityBindingSha256, &f.candidateVerifierSha256}) {
    ok = ok && isDigestText(*digest);
  }
  if (!ok) throw FormatException(kInvalid);
}

// Order decides which error a record with several faults reports: the member set and version
// first, then member types and the checkpoint, and last the constructor's UUID and value checks.
Z7OwnerKeyOperationJournalRecord Z7OwnerKeyOperationJournalRecord::fromJson(const Json& object) {
  static constexpr const char* kDigests[] = {
      "factor_commitment_sha256",   "wrapper_sha256",     "password_kdf_sha256", "package_root_sha256",
      "death_material_root_sha256", "auth_intent_sha256", "z7_intent_sha256",    "authority_binding_sha256",
      "candidate_verifier_sha256"};
  // The order of the conditions matters: the version is looked up only once the object is known to
  // have exactly these keys. A missing or an extra member is refused alike, so a change to the
  // member set needs a new version.
  if (!object.is_object() ||
      !hasExactKeys(object, {"version",
                             "owner_id",
                             "operation_id",
                             "idempotency_key",
                             "purpose",
                             "current_generation",
                             "candidate_generation",
                             "candidate_authority_owner_key_id",
                             "derived_owner_key_id",
                             "factor_reference",
                             "factor_commitment_sha256",
                             "factor_expires_at",
                             "challenge_id",
                             "challenge_nonce",
                             "challenge_issued_at",
                             "encoded_owner_key_wrapper",
                             "wrapper_sha256",
                             "password_kdf_sha256",
                             "package_root_sha256",
                             "death_material_root_sha256",
                             "auth_intent_sha256",
                             "z7_intent_sha256",
                             "authority_binding_sha256",
                             "candidate_verifier_sha256",
                             "current_key_proof_signature",
                             "current_key_proof_transcript_sha256",
                             "owner_recovery_share_a_registration",
                             "checkpoint"}) ||
      integer(object, "version") != 2) {
    throw FormatException(kInvalid);
  }
  // Checks only that the digests are non-empty strings; their length and alphabet are left to the
  // constructor.
  for (const char* key : kDigests) nonEmptyString(object, key);
  Fields f;
  f.currentKeyProofSignature = nullableString(object, "current_key_proof_signature", false);
  // An empty transcript passes here but then fails the constructor's digest check.
  f.currentKeyProofTranscriptSha256 = nullableString(object, "current_key_proof_transcript_sha256", false);
  f.ownerId = nonEmptyString(object, "owner_id");
  f.operationId = nonEmptyString(object, "operation_id");
  f.idempotencyKey = nonEmptyString(object, "idempotency_key");
  f.purpose = nonEmptyString(object, "purpose");
  f.derivedOwnerKeyId = nonEmptyString(object, "derived_owner_key_id");
  f.factorReference = nonEmptyString(object, "factor_reference");
  f.challengeId = nonEmptyString(object, "challenge_id");
  f.challengeNonce = nonEmptyString(object, "challenge_nonce");
  f.encodedOwnerKeyWrapper = nonEmptyString(object, "encoded_owner_key_wrapper");
  f.factorCommitmentSha256 = nonEmptyString(object, "factor_commitment_sha256");
  f.wrapperSha256 = nonEmptyString(object, "wrapper_sha256");
  f.passwordKdfSha256 = nonEmptyString(object, "password_kdf_sha256");
  f.packageRootSha256 = nonEmptyString(object, "package_root_sha256");
  f.deathMaterialRootSha256 = nonEmptyString(object, "death_material_root_sha256");
  f.authIntentSha256 = nonEmptyString(object, "auth_intent_sha256");
  f.z7IntentSha256 = nonEmptyString(object, "z7_intent_sha256");
  f.authorityBindingSha256 = nonEmptyString(object, "authority_binding_sha256");
  f.candidateVerifierSha256 = nonEmptyString(object, "candidate_verifier_sha256");
  f.currentGeneration = integer(object, "current_generation");
  f.candidateGeneration = integer(object, "candidate_generation");
  // An empty id is refused here, so null is the one way to say that there is none.
  f.candidateAuthorityOwnerKeyId = nullableString(object, "candidate_authority_owner_key_id", true);
  f.factorExpiresAt = utcTime(object, "factor_expires_at");
  f.challengeIssuedAt = utcTime(object, "challenge_issued_at");
  const Json& registration = object.at("owner_recovery_share_a_registration");
  if (!registration.is_object()) throw FormatException(kInvalid);
  // Copied whole, with its members in their stored order; an empty object is refused later by the
  // constructor.
  f.ownerRecoveryShareARegistration = registration;
  // An empty text gets the general message from nonEmptyString, an unknown one such as "DONE" the
  // checkpoint message.
  f.checkpoint = z7OwnerKeyOperationCheckpointFromWireValue(nonEmptyString(object, "checkpoint"));
  return Z7OwnerKeyOperationJournalRecord(std::move(f));
}

// The order of the assignments is the order of the stored text, so moving a line changes the bytes
// written. Members and names must match the list in fromJson.
Json Z7OwnerKeyOperationJournalRecord::toJson() const {
  const Fields& f = fields_;
  Json json = Json::object();
  // Must equal the version fromJson requires, or the journal could not read its own entries.
  json["version"] = 2;
  json["owner_id"] = f.ownerId;
  json["operation_id"] = f.operationId;
  json["idempotency_key"] = f.idempotencyKey;
  json["purpose"] = f.purpose;
  json["current_generation"] = f.currentGeneration;
  json["candidate_generation"] = f.candidateGeneration;
  json["candidate_authority_owner_key_id"] = nullable(f.candidateAuthorityOwnerKeyId);
  json["derived_owner_key_id"] = f.derivedOwnerKeyId;
  json["factor_reference"] = f.factorReference;
  json["factor_commitment_sha256"] = f.factorCommitmentSha256;
  json["factor_expires_at"] = formatIso8601Utc(f.factorExpiresAt);
  json["challenge_id"] = f.challengeId;
  json["challenge_nonce"] = f.challengeNonce;
  json["challenge_issued_at"] = formatIso8601Utc(f.challengeIssuedAt);
  json["encoded_owner_key_wrapper"] = f.encodedOwnerKeyWrapper;
  json["wrapper_sha256"] = f.wrapperSha256;
  json["password_kdf_sha256"] = f.passwordKdfSha256;
  json["package_root_sha256"] = f.packageRootSha256;
  json["death_material_root_sha256"] = f.deathMaterialRootSha256;
  json["auth_intent_sha256"] = f.authIntentSha256;
  json["z7_intent_sha256"] = f.z7IntentSha256;
  json["authority_binding_sha256"] = f.authorityBindingSha256;
  json["candidate_verifier_sha256"] = f.candidateVerifierSha256;
  json["current_key_proof_signature"] = nullable(f.currentKeyProofSignature);
  json["current_key_proof_transcript_sha256"] = nullable(f.currentKeyProofTranscriptSha256);
  json["owner_recovery_share_a_registration"] = f.ownerRecoveryShareARegistration;
  json["checkpoint"] = std::string(wireValue(f.checkpoint));
  return json;
}

// Leaves this record as it is and returns a changed copy. Whether the step from the old checkpoint
// to the new one is allowed is not checked here; the journal's mark methods refuse a skipped step.
Z7OwnerKeyOperationJournalRecord Z7OwnerKeyOperationJournalRecord::withCheckpoint(
    Z7OwnerKeyOperationCheckpoint checkpoint) const {
  Fields f = fields_;
  f.checkpoint = checkpoint;
  return Z7OwnerKeyOperationJournalRecord(std::move(f));
}

}  // namespace zelvane
