/*
 * Holds the reservation body for an owner-key operation and writes it as JSON. The constructor is
 * the one place where fields are checked and normalized; withEmailOtp goes back through it, so a
 * changed copy meets the same rules as the first. toJson can therefore write the stored fields
 * without testing them again.
 */
#include "app/api/owner_key/zelvane_z7_owner_key_operation_request.h"

#include "app/api/client/zelvane_api_text.h"
#include "app/api/owner_key/zelvane_z7_public_jwk.h"
#include "app/core/ascii_text.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {

ZelvaneZ7OwnerKeyOperationRequest::ZelvaneZ7OwnerKeyOperationRequest(Fields fields) : fields_(std::move(fields)) {
  // The stored key is replaced by what the validator returns, so toJson sends that value and not
  // the caller's input.
  fields_.candidateSealingPublicJwk = api::validatedZ7SealingPublicJwk(fields_.candidateSealingPublicJwk);
  requireCanonicalZelvaneUuid(fields_.operationId, "operationId");
  requireCanonicalZelvaneUuid(fields_.idempotencyKey, "idempotencyKey");
  requireCanonicalZelvaneUuid(fields_.challengeId, "challengeId");
  requireCanonicalZelvaneUuid(fields_.candidateOwnerKeyId, "candidateOwnerKeyId");
  requireCanonicalZelvaneBase64Url(fields_.authorizationSignature, 64, "authorizationSignature");
  requireCanonicalZelvaneBase64Url(fields_.candidateSigningPublicKey, 32, "candidateSigningPublicKey");
  requireCanonicalZelvaneBase64Url(fields_.candidateRekeyVerifierPublicKey, 32, "candidateRekeyVerifierPublicKey");
  requireCanonicalZelvaneBase64Url(fields_.z7IntentSha256, 32, "z7IntentSha256");
  requireCanonicalZelvaneBase64Url(fields_.authorityBindingSha256, 32, "authorityBindingSha256");
  // No code at all is allowed, but an empty one is not. " 123456 " is stored as "123456", while
  // "12345" or an empty string throws. Storing the trimmed text makes the accessor, the comparison
  // and the JSON agree.
  if (fields_.emailOtp) {
    std::string trimmed = trimZelvaneText(*fields_.emailOtp);
    if (!ascii::isRunOf(trimmed, 6, 6, ascii::isDigit)) throw FormatException("Z7 email OTP must contain six digits.");
    fields_.emailOtp = std::move(trimmed);
  }
  if (fields_.recoveryAuthorizationId) {
    requireCanonicalZelvaneUuid(*fields_.recoveryAuthorizationId, "recoveryAuthorizationId");
  }
}

ZelvaneZ7OwnerKeyOperationRequest ZelvaneZ7OwnerKeyOperationRequest::withEmailOtp(
    std::optional<std::string> emailOtp) const {
  // Works on a copy, so this request stays as it was even when the new code is refused. Passing no
  // value removes the code.
  Fields copy = fields_;
  copy.emailOtp = std::move(emailOtp);
  return ZelvaneZ7OwnerKeyOperationRequest(std::move(copy));
}

Json ZelvaneZ7OwnerKeyOperationRequest::toJson() const {
  // An absent value is written as null and not left out, so the body has the same set of keys for
  // every request.
  auto orNull = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
  Json body = Json::object();
  body["operation_id"] = fields_.operationId;
  body["idempotency_key"] = fields_.idempotencyKey;
  body["purpose"] = std::string(wireValue(fields_.purpose));
  body["challenge_id"] = fields_.challengeId;
  body["authorization_signature"] = fields_.authorizationSignature;
  body["email_otp"] = orNull(fields_.emailOtp);
  body["candidate_owner_key_id"] = fields_.candidateOwnerKeyId;
  body["candidate_signing_public_key"] = fields_.candidateSigningPublicKey;
  // Inserted as a JSON value, not as text that would need parsing again.
  body["candidate_sealing_public_jwk"] = fields_.candidateSealingPublicJwk;
  body["candidate_rekey_verifier_public_key"] = fields_.candidateRekeyVerifierPublicKey;
  body["z7_intent_sha256"] = fields_.z7IntentSha256;
  body["authority_binding_sha256"] = fields_.authorityBindingSha256;
  // This class has no fields for the legacy members, so they are null for every purpose.
  body["legacy_owner_key_sha256"] = nullptr;
  body["legacy_rekey_verifier_public_key"] = nullptr;
  body["recovery_authorization_id"] = orNull(fields_.recoveryAuthorizationId);
  return body;
}

// The e-mail code shows as redacted even when there is none, so the text does not reveal whether
// one was set.
std::string ZelvaneZ7OwnerKeyOperationRequest::text() const {
  return "ZelvaneZ7OwnerKeyOperationRequest(operationId: " + fields_.operationId +
         ", idempotencyKey: " + fields_.idempotencyKey + ", purpose: " + std::string(wireValue(fields_.purpose)) +
         ", challengeId: " + fields_.challengeId + ", candidateOwnerKeyId: " + fields_.candidateOwnerKeyId +
         ", emailOtp: <redacted>)";
}

}  // namespace zelvane
