/*
 * Reads a release preparation and ties it to the authorization the caller is working on. The
 * fields are parsed into locals first and compared with the expected id, and only then moved into
 * the result.
 */
#include "app/api/zelvane_level2_recovery_release_preparation.h"

#include <ostream>

#include "app/api/zelvane_api_fields.h"
#include "app/auth/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {

ZelvaneZ7Level2ReleasePreparation ZelvaneZ7Level2ReleasePreparation::fromJson(
    const Json& object, const std::string& expectedAuthorizationId) {
  api::requireExactJsonKeys(object, {"authorization_id", "operation_id", "idempotency_key", "key_authority_request",
                                     "replayed"});
  std::string authorizationId =
      requireCanonicalZelvaneUuid(api::requiredString(object, "authorization_id"), "authorizationId");
  std::string operationId = requireCanonicalZelvaneUuid(api::requiredString(object, "operation_id"), "operationId");
  std::string idempotencyKey =
      requireCanonicalZelvaneUuid(api::requiredString(object, "idempotency_key"), "idempotencyKey");
  ZelvaneZ7KeyAuthorityCanonicalRequest request =
      ZelvaneZ7KeyAuthorityCanonicalRequest::fromJson(api::requiredObject(object, "key_authority_request"));
  const bool replayed = api::requiredBool(object, "replayed");
  // A plain text comparison. Only the received id has been through the canonical check, so the
  // caller must pass the expected one in canonical form or it will not match.
  if (authorizationId != expectedAuthorizationId) {
    throw FormatException("Z7 Level 2 release preparation does not match its authorization.");
  }
  // Aggregate initialization follows the order of the struct's members, so reordering the three
  // strings there would mix them up without a compile error.
  return ZelvaneZ7Level2ReleasePreparation{std::move(authorizationId), std::move(operationId),
                                           std::move(idempotencyKey), std::move(request), replayed};
}

// The idempotency key and the request are not printed. replayed appears as 1 or 0 unless the
// stream has boolalpha set.
std::ostream& operator<<(std::ostream& out, const ZelvaneZ7Level2ReleasePreparation& preparation) {
  return out << "ZelvaneZ7Level2ReleasePreparation(authorizationId: " << preparation.authorizationId
             << ", operationId: " << preparation.operationId << ", replayed: " << preparation.replayed << ")";
}

}  // namespace zelvane
