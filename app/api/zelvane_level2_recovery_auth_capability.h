// The fresh auth capability the level-2 auth-begin stage hands out. A bearer
// secret: the text form shows "<redacted>".
#pragma once

#include <iosfwd>
#include <string>

#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

struct Z7Level2AuthCapability {
  std::string authCapability;
  UtcInstant authCapabilityExpiresAt;

  // Exactly "auth_capability" (non-empty) and "auth_capability_expires_at".
  static Z7Level2AuthCapability fromJson(const Json& object);
  std::string text() const;
};

std::ostream& operator<<(std::ostream& out, const Z7Level2AuthCapability& capability);

}  // namespace zelvane
