/*
 * Turns the JSON answer of the bootstrap stage into a value and gives it a printable form.
 * fromJson checks the key set first, then the generations, the ids, the capability and the
 * challenge, and builds the struct only after that, so a caller gets either a complete bootstrap
 * or an exception. Printing goes through text(), which keeps the capability out.
 */
#include "app/api/recovery/z7_level2_recovery_bootstrap.h"

#include <ostream>

#include "app/api/client/zelvane_api_fields.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {

Z7Level2RecoveryBootstrap Z7Level2RecoveryBootstrap::fromJson(const Json& object) {
  api::requireJsonKeysWithOptional(
      object,
      {"authorization_id", "user_id", "trigger_id", "target_device_id", "current_authority_generation",
       "candidate_generation", "child_authorization_id", "capability", "capability_expires_at", "challenge"},
      {"completion_contract"});
  const std::int64_t current = api::requiredInt(object, "current_authority_generation");
  const std::int64_t candidate = api::requiredInt(object, "candidate_generation");
  // The candidate must directly follow the current generation: 3 and 4 pass, while 3 and 5, or 0
  // and 1, do not.
  if (current <= 0 || candidate != current + 1) throw FormatException("Z7 Level 2 bootstrap generations are invalid.");
  std::string authorizationId =
      requireCanonicalZelvaneUuid(api::requiredString(object, "authorization_id"), "authorizationId");
  std::string userId = requireCanonicalZelvaneUuid(api::requiredString(object, "user_id"), "userId");
  std::string triggerId = requireCanonicalZelvaneUuid(api::requiredString(object, "trigger_id"), "triggerId");
  std::string targetDeviceId =
      requireCanonicalZelvaneUuid(api::requiredString(object, "target_device_id"), "targetDeviceId");
  std::string childAuthorizationId =
      requireCanonicalZelvaneUuid(api::requiredString(object, "child_authorization_id"), "childAuthorizationId");
  std::string capability = api::requiredString(object, "capability");
  const UtcInstant expiresAt = api::requiredDateTime(object, "capability_expires_at");
  ZelvaneDeviceAuthorizationChallenge challenge =
      ZelvaneDeviceAuthorizationChallenge::fromJson(api::requiredObject(object, "challenge"));
  // Stays unset when the server sends no contract, which is not an error.
  std::optional<std::string> completionContract = api::optionalString(object, "completion_contract");
  // Values are matched to fields by position, so this list must follow the declaration order of
  // the struct. The five ids are all plain strings, and two swapped ones would still compile.
  return Z7Level2RecoveryBootstrap{std::move(authorizationId),
                                   std::move(userId),
                                   std::move(triggerId),
                                   std::move(targetDeviceId),
                                   current,
                                   candidate,
                                   std::move(childAuthorizationId),
                                   std::move(capability),
                                   expiresAt,
                                   std::move(challenge),
                                   std::move(completionContract)};
}

// Never reads the capability, so output built from this text cannot hold it. The target device,
// the generations, the expiry and the challenge are left out as well.
std::string Z7Level2RecoveryBootstrap::text() const {
  return "Z7Level2RecoveryBootstrap(authorizationId: " + authorizationId + ", userId: " + userId +
         ", triggerId: " + triggerId + ", childAuthorizationId: " + childAuthorizationId + ", capability: <redacted>)";
}

std::ostream& operator<<(std::ostream& out, const Z7Level2RecoveryBootstrap& bootstrap) {
  return out << bootstrap.text();
}

}  // namespace zelvane
