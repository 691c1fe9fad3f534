// The strict level-2 preflight of a recovery claim: whose account the link
// recovers and which owner-key authority generation the claim will replace.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "app/core/json.h"

namespace zelvane {

struct Z7Level2RecoveryPreflight {
  std::string userId;
  std::string triggerId;
  std::int64_t currentAuthorityGeneration = 0;
  std::int64_t candidateGeneration = 0;

  // Exactly "user_id", "trigger_id", "current_authority_generation",
  // "candidate_generation"; ids canonical ("userId", "triggerId");
  // "Z7 Level 2 authority generations are invalid." unless current > 0 and
  // candidate = current + 1.
  static Z7Level2RecoveryPreflight fromJson(const Json& object);

  bool operator==(const Z7Level2RecoveryPreflight&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Z7Level2RecoveryPreflight& preflight);

}  // namespace zelvane
