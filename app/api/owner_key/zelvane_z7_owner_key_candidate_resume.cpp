/*
 * Turns the candidate part of a resume answer into a value that exists only once its checks have
 * passed. fromJson reads the ids and digests first, then validates the wrapper against them, then
 * compares the receipt payload with the operation, the owner and the values just read. The payload
 * check returns its key version, which must match the signing key version next to the payload. The
 * operation passed in has to be parsed beforehand, because its ids, generations, purpose and
 * step-up policy are the expected values. The first failed check throws, so no partly filled
 * candidate reaches a caller.
 */
#include "app/api/owner_key/zelvane_z7_owner_key_candidate_resume.h"

#include <functional>

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/owner_key/zelvane_owner_key_operation_fields.h"
#include "app/api/owner_key/zelvane_z7_current_owner_key_material.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

using Purpose = ZelvaneZ7OwnerKeyOperationPurpose;

// The candidate material the receipt payload must name.
struct CandidateBinding {
  // These references point into the candidate being built, so a binding must not outlive it and
  // must be made only after its digests are assigned.
  const std::string& candidateGenerationId;
  const std::string& factorReference;
  const std::string& factorCommitmentSha256;
  const std::string& wrapperSha256;
  const std::string& passwordKdfSha256;
  const std::string& rekeyVerifierSha256;
  const std::string& packageRootSha256;
  const std::string& deathMaterialRootSha256;
  const std::string& authIntentSha256;
};

// The server sends no authorization class with the operation, so the expected text is derived from
// the purpose. Three purposes share one class: a passwordRekey operation needs "C033_CURRENT_KEY"
// in the receipt, while onboarding needs "ONBOARDING_Z2".
std::string_view authorizationClassOf(Purpose purpose) {
  switch (purpose) {
    case Purpose::onboarding:
      return "ONBOARDING_Z2";
    case Purpose::level2Recovery:
      return "LEVEL2_Z5_TIMELOCK";
    case Purpose::legacyCutover:
    case Purpose::passwordRekey:
    case Purpose::level1Rekey:
      return "C033_CURRENT_KEY";
  }
  // Reached only for a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new purpose is not handled.
  return "C033_CURRENT_KEY";
}

// A value that is not a string counts as a mismatch instead of raising a JSON type error. The key
// must exist, which the exact key check at the start of the payload validation ensures.
bool textEquals(const Json& payload, const char* key, std::string_view expected) {
  const Json& value = payload.at(key);
  return value.is_string() && value.get_ref<const std::string&>() == expected;
}

// Compares without letting a large unsigned number wrap. With 18446744073709551615 in the payload
// and -1 expected, a plain signed conversion would make them equal; here the negative expected
// value fails the unsigned branch at once.
bool integerEquals(const Json& payload, const char* key, std::int64_t expected) {
  const Json& value = payload.at(key);
  if (!isJsonInteger(value)) return false;
  if (value.is_number_unsigned()) {
    return expected >= 0 && value.get<std::uint64_t>() == static_cast<std::uint64_t>(expected);
  }
  return value.get<std::int64_t>() == expected;
}

// Checks the CANDIDATE_PREPARED receipt payload against the operation, the
// owner and the candidate. Returns the payload's key version.
std::int64_t validateZ7CandidateReceiptPayload(const Json& payload, const CandidateBinding& candidate,
                                               std::string_view userId, const ZelvaneZ7OwnerKeyOperation& operation) {
  // Has to come first: the lookups below use at() and rely on each key being present.
  api::requireExactJsonKeys(payload, kZ7CandidateReceiptPayloadMembers);

  const std::string version = api::requiredString(payload, "version");
  const std::string kind = api::requiredString(payload, "kind");
  if (version != "z7-key-authority-receipt-v1" || kind != "CANDIDATE_PREPARED") {
    throw FormatException("Z7 candidate receipt kind is invalid.");
  }

  // These checks cover form only. Equality with the operation and candidate follows in the binding
  // table, except for receipt_id, which has no counterpart there.
  for (const char* key : {"receipt_id", "operation_id", "idempotency_key", "owner_id", "device_id", "client_install_id",
                          "candidate_generation_id", "factor_reference"}) {
    requireCanonicalZelvaneUuid(api::requiredString(payload, key), key);
  }
  // Seven of these digests are compared with the candidate below. The last four, from
  // z7_intent_sha256 on, are checked for form here and stay readable through the stored payload.
  for (const char* key :
       {"factor_commitment_sha256", "wrapper_sha256", "password_kdf_sha256", "candidate_verifier_sha256",
        "package_root_sha256", "death_material_root_sha256", "auth_intent_sha256", "z7_intent_sha256",
        "authority_binding_sha256", "complete_body_sha256", "transcript_sha256"}) {
    api::requiredZ7Digest(payload, key);
  }
  // Both digests may be null, but their keys must still be present. The separate type test gives a
  // message that mentions null as an allowed value.
  for (const char* key : {"current_owner_key_sha256", "legacy_rekey_verifier_sha256"}) {
    const Json& value = payload.at(key);
    if (value.is_null()) continue;
    if (!value.is_string()) {
      throw FormatException("Z7 candidate receipt field \"" + std::string(key) + "\" must be a digest or null.");
    }
    api::requiredZ7Digest(payload, key);
  }
  // Null means no legacy key; an empty string is refused so that there is only one way to say so.
  const Json& legacyKeyId = payload.at("legacy_key_id");
  if (!legacyKeyId.is_null() && (!legacyKeyId.is_string() || legacyKeyId.get_ref<const std::string&>().empty())) {
    throw FormatException("Z7 candidate receipt legacy key identifier is invalid.");
  }
  // The time is parsed so that the comparison below is between instants and not between spellings.
  // Null leaves the optional empty, which equals the operation's value only when that is empty
  // too, as it is for "MFA_AAL2".
  const Json& emailValue = payload.at("email_confirmed_at");
  std::optional<UtcInstant> emailConfirmedAt;
  if (emailValue.is_string()) {
    emailConfirmedAt = api::parseApiDateTime(emailValue.get_ref<const std::string&>());
  } else if (!emailValue.is_null()) {
    throw FormatException("Z7 candidate receipt email confirmation is invalid.");
  }
  // Called for the type check alone, so that a wrong type is reported for the field itself and not
  // as a general mismatch.
  api::requiredString(payload, "purpose");
  api::requiredString(payload, "step_up_policy");

  // Each entry is evaluated only when the loop reaches it, in this order. The generations must
  // agree as a set: for an operation going from generation 4 to 5, expected_generation is 4 while
  // proposed_generation and generation are both 5. The receipt's candidate_verifier_sha256 is
  // matched with the candidate's rekey verifier digest, since the two sides name it differently.
  const std::function<bool()> binding[] = {
      [&] { return textEquals(payload, "operation_id", operation.operationId); },
      [&] { return textEquals(payload, "idempotency_key", operation.idempotencyKey); },
      [&] { return textEquals(payload, "owner_id", userId); },
      [&] { return textEquals(payload, "device_id", operation.deviceId); },
      [&] { return integerEquals(payload, "device_generation", operation.deviceGeneration); },
      [&] { return textEquals(payload, "client_install_id", operation.clientInstallId); },
      [&] { return textEquals(payload, "purpose", wireValue(operation.purpose)); },
      [&] { return textEquals(payload, "authorization_class", authorizationClassOf(operation.purpose)); },
      [&] { return textEquals(payload, "step_up_policy", api::z7KeyAuthorityLowerKebab(operation.stepUpPolicy)); },
      [&] { return emailConfirmedAt == operation.emailConfirmedAt; },
      [&] { return integerEquals(payload, "expected_generation", operation.currentGeneration); },
      [&] { return integerEquals(payload, "proposed_generation", operation.candidateGeneration); },
      [&] { return integerEquals(payload, "generation", operation.candidateGeneration); },
      [&] { return textEquals(payload, "candidate_generation_id", candidate.candidateGenerationId); },
      [&] { return textEquals(payload, "factor_reference", candidate.factorReference); },
      [&] { return textEquals(payload, "factor_commitment_sha256", candidate.factorCommitmentSha256); },
      [&] { return textEquals(payload, "wrapper_sha256", candidate.wrapperSha256); },
      [&] { return textEquals(payload, "password_kdf_sha256", candidate.passwordKdfSha256); },
      [&] { return textEquals(payload, "package_root_sha256", candidate.packageRootSha256); },
      [&] { return textEquals(payload, "death_material_root_sha256", candidate.deathMaterialRootSha256); },
      [&] { return textEquals(payload, "auth_intent_sha256", candidate.authIntentSha256); },
      [&] { return textEquals(payload, "candidate_verifier_sha256", candidate.rekeyVerifierSha256); },
      [&] { return api::requiredInt(payload, "key_version") > 0; },
  };
  // Stops at the first failed entry, and the message does not tell which one it was.
  for (const std::function<bool()>& holds : binding) {
    if (!holds()) throw FormatException("Z7 candidate receipt does not match resume material.");
  }
  api::requiredDateTime(payload, "committed_at");
  // The last table entry has already accepted this member as a positive integer, so the direct
  // conversion is valid here.
  return payload.at("key_version").get<std::int64_t>();
}

}  // namespace

ZelvaneZ7OwnerKeyCandidateResume ZelvaneZ7OwnerKeyCandidateResume::fromJson(
    const Json& json, std::string_view userId, const ZelvaneZ7OwnerKeyOperation& operation) {
  api::requireExactJsonKeys(
      json, {"candidate_generation_id", "factor_reference", "wrapper_format", "wrapper_ciphertext_base64url",
             "wrapper_sha256", "factor_commitment_sha256", "password_kdf_sha256", "rekey_verifier_sha256",
             "package_root_sha256", "death_material_root_sha256", "auth_intent_sha256", "receipt_payload",
             "receipt_payload_sha256", "receipt_signature", "receipt_signing_key_version"});
  // Filled step by step from here on; the later checks read the fields already stored in it, so
  // the order of assignments matters.
  ZelvaneZ7OwnerKeyCandidateResume candidate;
  const std::string candidateGenerationId = api::requiredString(json, "candidate_generation_id");
  const std::string factorReference = api::requiredString(json, "factor_reference");
  candidate.candidateGenerationId_ = requireCanonicalZelvaneUuid(candidateGenerationId, "candidateGenerationId");
  candidate.factorReference_ = requireCanonicalZelvaneUuid(factorReference, "factorReference");
  // Only one format is accepted, so it is checked and not stored.
  if (api::requiredString(json, "wrapper_format") != "z7.kowner.v1") {
    throw FormatException("Z7 owner-key wrapper format is invalid.");
  }
  candidate.wrapperSha256_ = api::requiredZ7Digest(json, "wrapper_sha256");
  candidate.factorCommitmentSha256_ = api::requiredZ7Digest(json, "factor_commitment_sha256");
  candidate.passwordKdfSha256_ = api::requiredZ7Digest(json, "password_kdf_sha256");
  candidate.rekeyVerifierSha256_ = api::requiredZ7Digest(json, "rekey_verifier_sha256");
  candidate.packageRootSha256_ = api::requiredZ7Digest(json, "package_root_sha256");
  candidate.deathMaterialRootSha256_ = api::requiredZ7Digest(json, "death_material_root_sha256");
  candidate.authIntentSha256_ = api::requiredZ7Digest(json, "auth_intent_sha256");

  // Needs the factor reference and three of the digests assigned above. The generation passed is
  // the operation's candidate generation, not its current one, because the wrapper holds the new
  // key.
  candidate.wrapper_ = api::decodeAndValidateZ7OwnerKeyWrapper(
      api::requiredString(json, "wrapper_ciphertext_base64url"), candidate.factorCommitmentSha256_,
      candidate.factorReference_, operation.candidateGeneration, userId, candidate.passwordKdfSha256_,
      candidate.wrapperSha256_);

  const Json& payload = json.at("receipt_payload");
  if (!payload.is_object()) throw FormatException(api::fieldMessage("receipt_payload", "must be an object"));
  const CandidateBinding binding{
      candidate.candidateGenerationId_, candidate.factorReference_,         candidate.factorCommitmentSha256_,
      candidate.wrapperSha256_,         candidate.passwordKdfSha256_,       candidate.rekeyVerifierSha256_,
      candidate.packageRootSha256_,     candidate.deathMaterialRootSha256_, candidate.authIntentSha256_};
  // The version is kept aside because the member it must equal lies outside the payload and is
  // read further down.
  const std::int64_t payloadKeyVersion = validateZ7CandidateReceiptPayload(payload, binding, userId, operation);
  // Stored whole and only after validation, so members without a field of their own, such as
  // committed_at, remain available.
  candidate.receiptPayload_ = payload;

  candidate.receiptPayloadSha256_ = api::requiredZ7Digest(json, "receipt_payload_sha256");
  // Checks that the text is canonical base64url of 64 bytes; the result does not carry the
  // signature.
  requireCanonicalZelvaneBase64Url(api::requiredString(json, "receipt_signature"), 64, "receiptSignature");
  const std::int64_t signingKeyVersion = api::requiredInt(json, "receipt_signing_key_version");
  // A payload with key_version 3 needs receipt_signing_key_version 3; a 2 throws, as does zero or
  // a negative number.
  if (signingKeyVersion <= 0 || signingKeyVersion != payloadKeyVersion) {
    throw FormatException("Z7 candidate receipt signing version is invalid.");
  }
  return candidate;
}

// The wrapper's digest is enough to identify it in a log, so the envelope text itself is left out.
std::string ZelvaneZ7OwnerKeyCandidateResume::text() const {
  return "ZelvaneZ7OwnerKeyCandidateResume(candidateGenerationId: " + candidateGenerationId_ +
         ", factorReference: " + factorReference_ + ", wrapperSha256: " + wrapperSha256_ + ", wrapper: <redacted>)";
}

}  // namespace zelvane
