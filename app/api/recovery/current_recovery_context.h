// What the server tells a recovering installation once the owner's e-mail is
// verified: whose account it is, which recovery trigger was reserved for this
// intake and which owner-key authority generation the recovery will replace.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

struct CurrentRecoveryContext {
  std::string userId;
  std::string reservedTriggerId;
  std::int64_t currentAuthorityGeneration = 0;
  // Always currentAuthorityGeneration + 1.
  std::int64_t candidateGeneration = 0;
  UtcInstant preparationExpiresAt;

  // Exactly "user_id", "reserved_trigger_id", "current_authority_generation",
  // "candidate_generation", "preparation_expires_at". FormatException with the
  // reader's message, or "Recovery generations are invalid." when the current
  // generation is not above 0 or the candidate is not the next one.
  static CurrentRecoveryContext fromJson(const Json& object);
  // The same keys in that order, the expiry as ISO-8601 UTC text.
  Json toJson() const;
  // Same user, trigger and both generations (the expiry is not compared).
  bool matches(const CurrentRecoveryContext& other) const;

  bool operator==(const CurrentRecoveryContext&) const = default;
};

std::ostream& operator<<(std::ostream& out, const CurrentRecoveryContext& context);

}  // namespace zelvane
