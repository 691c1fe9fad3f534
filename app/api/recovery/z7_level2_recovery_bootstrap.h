// The answer of the level-2 recovery's first stage: the reserved level-2
// authorization with its ids and generations, and the device capability with
// the device authorization challenge the new installation must sign. The
// capability is a bearer secret: the text form shows "<redacted>".
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "app/api/client/zelvane_device_authorization_challenge.h"
#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

struct Z7Level2RecoveryBootstrap {
  std::string authorizationId;
  std::string userId;
  std::string triggerId;
  std::string targetDeviceId;
  std::int64_t currentAuthorityGeneration = 0;
  std::int64_t candidateGeneration = 0;
  std::string childAuthorizationId;
  std::string capability;
  UtcInstant capabilityExpiresAt;
  ZelvaneDeviceAuthorizationChallenge challenge;
  std::optional<std::string> completionContract;

  // Ten keys required, "completion_contract" optional. FormatException with
  // the readers' messages or "Z7 Level 2 bootstrap generations are invalid.".
  static Z7Level2RecoveryBootstrap fromJson(const Json& object);

  // Ids only; the capability as "<redacted>".
  std::string text() const;
};

std::ostream& operator<<(std::ostream& out, const Z7Level2RecoveryBootstrap& bootstrap);

}  // namespace zelvane
