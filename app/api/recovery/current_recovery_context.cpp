/*
 * Converts the recovery context between JSON and a plain struct, and compares two contexts. The
 * generation rule is enforced only in fromJson; the fields are public, so a context filled by hand
 * has not passed it.
 */
#include "app/api/recovery/current_recovery_context.h"

#include <ostream>

#include "app/api/client/zelvane_api_fields.h"
#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"

namespace zelvane {

CurrentRecoveryContext CurrentRecoveryContext::fromJson(const Json& object) {
  api::requireExactJsonKeys(object, {"user_id", "reserved_trigger_id", "current_authority_generation",
                                     "candidate_generation", "preparation_expires_at"});
  CurrentRecoveryContext context;
  context.userId = requireCanonicalZelvaneUuid(api::requiredString(object, "user_id"), "user_id");
  context.reservedTriggerId =
      requireCanonicalZelvaneUuid(api::requiredString(object, "reserved_trigger_id"), "reserved_trigger_id");
  context.currentAuthorityGeneration = api::requiredInt(object, "current_authority_generation");
  context.candidateGeneration = api::requiredInt(object, "candidate_generation");
  // A current generation of 4 needs a candidate of 5; 4 or 6 is refused, and so is a current
  // generation of 0. The first test also rules out negative numbers.
  if (context.currentAuthorityGeneration <= 0 ||
      context.candidateGeneration != context.currentAuthorityGeneration + 1) {
    throw FormatException("Recovery generations are invalid.");
  }
  context.preparationExpiresAt = api::requiredDateTime(object, "preparation_expires_at");
  return context;
}

Json CurrentRecoveryContext::toJson() const {
  Json out = Json::object();
  out["user_id"] = userId;
  out["reserved_trigger_id"] = reservedTriggerId;
  out["current_authority_generation"] = currentAuthorityGeneration;
  out["candidate_generation"] = candidateGeneration;
  out["preparation_expires_at"] = formatIso8601Utc(preparationExpiresAt);
  return out;
}

// Looser than operator==, which includes the expiry: two contexts that differ only in
// preparationExpiresAt match but are not equal.
bool CurrentRecoveryContext::matches(const CurrentRecoveryContext& other) const {
  return userId == other.userId && reservedTriggerId == other.reservedTriggerId &&
         currentAuthorityGeneration == other.currentAuthorityGeneration &&
         candidateGeneration == other.candidateGeneration;
}

// Prints the full JSON, including the user id.
std::ostream& operator<<(std::ostream& out, const CurrentRecoveryContext& context) {
  return out << writeJson(context.toJson());
}

}  // namespace zelvane
