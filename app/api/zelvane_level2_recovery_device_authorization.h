// The answer of the level-2 device stage: the new device is authorized for
// the candidate generation, and the server hands out the hosted-auth recovery
// token hash (redeemed for the recovery session) and the auth capability.
// Both are secrets: the text form shows "<redacted>".
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

struct Z7Level2DeviceAuthorization {
  std::string authorizationId;
  std::string userId;
  std::string targetDeviceId;
  std::int64_t candidateGeneration = 0;
  std::string supabaseRecoveryTokenHash;
  std::string authCapability;
  UtcInstant authCapabilityExpiresAt;

  // Exactly the seven keys; ids canonical, generation positive, texts non-empty.
  static Z7Level2DeviceAuthorization fromJson(const Json& object);
  std::string text() const;
};

std::ostream& operator<<(std::ostream& out, const Z7Level2DeviceAuthorization& authorization);

}  // namespace zelvane
