/*
 * Parses the answer to a code start, which has two shapes: a bare "no code needed", or a full
 * challenge with id, delivery and two instants.
 */
#include "app/api/zelvane_owner_change_code_challenge.h"

#include "app/api/zelvane_api_fields.h"
#include "app/auth/canonical_encoding.h"

namespace zelvane {

ZelvaneOwnerChangeCodeChallenge ZelvaneOwnerChangeCodeChallenge::fromJson(const Json& json) {
  ZelvaneOwnerChangeCodeChallenge challenge;
  // The other keys are not read in this case; the default struct goes back with no id, no instants
  // and delivery notRequired.
  if (!api::requiredBool(json, "code_required")) return challenge;
  challenge.codeRequired = true;
  challenge.challengeId = requireCanonicalZelvaneUuid(api::requiredString(json, "challenge_id"), "challenge_id");
  // Delivery is read leniently, unlike the id and instants: a missing key or an unfamiliar value
  // becomes unknown, so new server wording does not fail the whole challenge.
  auto delivery = json.find("delivery");
  if (delivery != json.end() && *delivery == "sent") {
    challenge.delivery = ZelvaneEmailCodeDelivery::sent;
  } else if (delivery != json.end() && *delivery == "resumed") {
    challenge.delivery = ZelvaneEmailCodeDelivery::resumed;
  } else {
    challenge.delivery = ZelvaneEmailCodeDelivery::unknown;
  }
  challenge.expiresAt = api::requiredUtcSecondsInstant(json, "expires_at");
  challenge.newCodeAvailableAt = api::requiredUtcSecondsInstant(json, "new_code_available_at");
  return challenge;
}

}  // namespace zelvane
