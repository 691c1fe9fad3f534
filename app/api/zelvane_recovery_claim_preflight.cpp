/*
 * Parses the preflight of a level-2 claim and enforces that the candidate is the direct successor
 * of the current authority generation. The stream form prints the same four values.
 */
#include "app/api/zelvane_recovery_claim_preflight.h"

#include <ostream>

#include "app/api/zelvane_api_fields.h"
#include "app/auth/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {

Z7Level2RecoveryPreflight Z7Level2RecoveryPreflight::fromJson(const Json& object) {
  api::requireExactJsonKeys(object, {"user_id", "trigger_id", "current_authority_generation", "candidate_generation"});
  Z7Level2RecoveryPreflight out;
  out.userId = requireCanonicalZelvaneUuid(api::requiredString(object, "user_id"), "userId");
  out.triggerId = requireCanonicalZelvaneUuid(api::requiredString(object, "trigger_id"), "triggerId");
  out.currentAuthorityGeneration = api::requiredInt(object, "current_authority_generation");
  out.candidateGeneration = api::requiredInt(object, "candidate_generation");
  // Current 4 is accepted with candidate 5 only; 4 with 4 or 6 throws. Current 0 with candidate 1
  // is consecutive but still refused, because there must be an existing authority to replace.
  if (out.currentAuthorityGeneration <= 0 || out.candidateGeneration != out.currentAuthorityGeneration + 1) {
    throw FormatException("Z7 Level 2 authority generations are invalid.");
  }
  return out;
}

// Writes both ids in full along with the generations, so a line that streams a preflight
// identifies the account.
std::ostream& operator<<(std::ostream& out, const Z7Level2RecoveryPreflight& preflight) {
  return out << "Z7Level2RecoveryPreflight(userId: " << preflight.userId << ", triggerId: " << preflight.triggerId
             << ", currentAuthorityGeneration: " << preflight.currentAuthorityGeneration
             << ", candidateGeneration: " << preflight.candidateGeneration << ")";
}

}  // namespace zelvane
