/*
 * Reads the device stage's answer and prints it without its two secrets. fromJson checks the key
 * set, then each field in turn, and the first failure throws, so a half-filled value never reaches
 * the caller. The stream operator relies on text() for the redaction.
 */
#include "app/api/zelvane_level2_recovery_device_authorization.h"

#include <ostream>

#include "app/api/zelvane_api_fields.h"
#include "app/auth/canonical_encoding.h"

namespace zelvane {

Z7Level2DeviceAuthorization Z7Level2DeviceAuthorization::fromJson(const Json& object) {
  api::requireExactJsonKeys(object, {"authorization_id", "user_id", "target_device_id", "candidate_generation",
                                     "supabase_recovery_token_hash", "auth_capability", "auth_capability_expires_at"});
  Z7Level2DeviceAuthorization out;
  out.authorizationId = requireCanonicalZelvaneUuid(api::requiredString(object, "authorization_id"), "authorizationId");
  out.userId = requireCanonicalZelvaneUuid(api::requiredString(object, "user_id"), "userId");
  out.targetDeviceId = requireCanonicalZelvaneUuid(api::requiredString(object, "target_device_id"), "targetDeviceId");
  // Replaces the member's default of 0, which is not a valid generation and so cannot come out of
  // this reader.
  out.candidateGeneration = api::requiredPositiveGeneration(object, "candidate_generation");
  out.supabaseRecoveryTokenHash = api::requiredString(object, "supabase_recovery_token_hash");
  out.authCapability = api::requiredString(object, "auth_capability");
  out.authCapabilityExpiresAt = api::requiredDateTime(object, "auth_capability_expires_at");
  return out;
}

// A field added to the struct does not show up here by itself; a new secret must be written as a
// placeholder too. The capability's expiry is left out of the text.
std::string Z7Level2DeviceAuthorization::text() const {
  return "Z7Level2DeviceAuthorization(authorizationId: " + authorizationId + ", userId: " + userId +
         ", targetDeviceId: " + targetDeviceId + ", candidateGeneration: " + std::to_string(candidateGeneration) +
         ", supabaseRecoveryTokenHash: <redacted>, authCapability: <redacted>)";
}

std::ostream& operator<<(std::ostream& out, const Z7Level2DeviceAuthorization& authorization) {
  return out << authorization.text();
}

}  // namespace zelvane
