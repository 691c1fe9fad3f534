/*
 * Parses the authorization reserved for a level-2 recovery and prints a short form of it. Parsing
 * runs in numbered stages, and their order decides which error is reported when several values are
 * wrong.
 */
#include "app/api/zelvane_recovery_claim_authorization.h"

#include <ostream>

#include "app/api/zelvane_api_fields.h"
#include "app/auth/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {

Z7Level2RecoveryAuthorization Z7Level2RecoveryAuthorization::fromJson(const Json& object) {
  // 1. The key set.
  api::requireExactJsonKeys(object, {"authorization_id", "material_class", "state", "target_device_id",
                                     "target_client_install_id", "candidate_generation", "operation_id",
                                     "idempotency_key", "authority_binding_sha256", "expires_at"});
  // 2. Ids: all present first, then canonical.
  std::string authorizationId = api::requiredString(object, "authorization_id");
  // The ids are first collected as plain strings, so a missing idempotency_key is reported before
  // a malformed authorization_id. Merging these reads with the canonical checks below would change
  // which error surfaces.
  std::string targetDeviceId = api::requiredString(object, "target_device_id");
  std::string targetClientInstallId = api::requiredString(object, "target_client_install_id");
  std::string operationId = api::requiredString(object, "operation_id");
  std::string idempotencyKey = api::requiredString(object, "idempotency_key");
  Z7Level2RecoveryAuthorization out;
  // The name passed here is the field's camelCase name, not the JSON key that the string reader
  // used.
  out.authorizationId = requireCanonicalZelvaneUuid(authorizationId, "authorizationId");
  out.targetDeviceId = requireCanonicalZelvaneUuid(targetDeviceId, "targetDeviceId");
  out.targetClientInstallId = requireCanonicalZelvaneUuid(targetClientInstallId, "targetClientInstallId");
  out.operationId = requireCanonicalZelvaneUuid(operationId, "operationId");
  out.idempotencyKey = requireCanonicalZelvaneUuid(idempotencyKey, "idempotencyKey");
  // 3. A rotation of an existing authority.
  out.candidateGeneration = api::requiredInt(object, "candidate_generation");
  // Generation 1 has no predecessor to replace, so 2 is the lowest rotation. This agrees with the
  // preflight, whose smallest valid pair is current 1 and candidate 2.
  if (out.candidateGeneration < 2) {
    throw FormatException("Z7 Level 2 candidate generation must rotate the current authority.");
  }
  // 4. The only material class this client can recover.
  const Json& materialClass = object.at("material_class");
  // The type test must come first: get_ref on a value that is not a string would throw the JSON
  // library's own exception instead of this FormatException.
  if (!materialClass.is_string() || materialClass.get_ref<const std::string&>() != "Z7_FACTOR_SPLIT") {
    throw FormatException("Z7 Level 2 material class is invalid.");
  }
  // 5-6. Binding digest; state and expiry are read, not kept.
  out.authorityBindingSha256 = requireCanonicalZelvaneBase64Url(api::requiredString(object, "authority_binding_sha256"),
                                                                32, "authorityBindingSha256");
  // Neither value reaches the struct, and the expiry is not compared with a clock here, so a
  // successful parse does not tell the caller that the authorization is still current.
  api::requiredString(object, "state");
  api::requiredDateTime(object, "expires_at");
  return out;
}

// Prints three fields only; the idempotency key, the binding digest and the remaining ids do not
// appear in the output.
std::ostream& operator<<(std::ostream& out, const Z7Level2RecoveryAuthorization& authorization) {
  return out << "Z7Level2RecoveryAuthorization(authorizationId: " << authorization.authorizationId
             << ", targetDeviceId: " << authorization.targetDeviceId
             << ", candidateGeneration: " << authorization.candidateGeneration << ")";
}

}  // namespace zelvane
