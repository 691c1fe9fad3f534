/*
 * Reads an owner's referral state from JSON, where a nested attribution goes through its own
 * reader.
 */
#include "app/api/account/zelvane_referral_state.h"

#include "app/api/client/zelvane_api_fields.h"

namespace zelvane {

ZelvaneReferralAttribution ZelvaneReferralAttribution::fromJson(const Json& json) {
  ZelvaneReferralAttribution attribution;
  attribution.code = api::optionalString(json, "code");
  attribution.locked = api::requiredBool(json, "locked");
  return attribution;
}

ZelvaneReferralState ZelvaneReferralState::fromJson(const Json& json) {
  ZelvaneReferralState state;
  state.retail = api::requiredBool(json, "retail");
  state.code = api::optionalString(json, "code");
  state.invitedCount = api::requiredInt(json, "invited_count");
  // An attribution that is present must be readable: without a boolean "locked" it fails the whole
  // state, not just this part.
  if (std::optional<Json> attribution = api::optionalObject(json, "attribution")) {
    state.attribution = ZelvaneReferralAttribution::fromJson(*attribution);
  }
  return state;
}

}  // namespace zelvane
