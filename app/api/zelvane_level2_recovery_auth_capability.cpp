/*
 * Reads the capability and its expiry from JSON and prints them with the secret left out. The
 * stream operator goes through text(), so both ways of printing hide it.
 */
#include "app/api/zelvane_level2_recovery_auth_capability.h"

#include <ostream>

#include "app/api/zelvane_api_fields.h"
#include "app/core/iso8601.h"

namespace zelvane {

Z7Level2AuthCapability Z7Level2AuthCapability::fromJson(const Json& object) {
  // Runs first, so an unexpected or missing key fails before a value is read.
  api::requireExactJsonKeys(object, {"auth_capability", "auth_capability_expires_at"});
  Z7Level2AuthCapability out;
  out.authCapability = api::requiredString(object, "auth_capability");
  out.authCapabilityExpiresAt = api::requiredDateTime(object, "auth_capability_expires_at");
  return out;
}

std::string Z7Level2AuthCapability::text() const {
  return "Z7Level2AuthCapability(authCapability: <redacted>, expiresAt: " + formatIso8601Utc(authCapabilityExpiresAt) +
         ")";
}

std::ostream& operator<<(std::ostream& out, const Z7Level2AuthCapability& capability) {
  return out << capability.text();
}

}  // namespace zelvane
