// The level-2 authorization a recovery claim reserves: the target it was
// reserved for, the owner-key operation it will run and the digest that binds
// the authority to it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "app/core/json.h"

namespace zelvane {

struct Z7Level2RecoveryAuthorization {
  std::string authorizationId;
  std::string targetDeviceId;
  std::string targetClientInstallId;
  std::int64_t candidateGeneration = 0;  // 2 or more
  std::string operationId;
  std::string idempotencyKey;
  std::string authorityBindingSha256;

  // Exactly the ten keys; FormatException "Z7 Level 2 candidate generation
  // must rotate the current authority.", "Z7 Level 2 material class is
  // invalid." or the readers' messages.
  static Z7Level2RecoveryAuthorization fromJson(const Json& object);

  bool operator==(const Z7Level2RecoveryAuthorization&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Z7Level2RecoveryAuthorization& authorization);

}  // namespace zelvane
