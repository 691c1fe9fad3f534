/*
 * Builds the request body that describes a planned change, mapping the action to its wire text and
 * adding only the details that were given.
 */
#include "app/api/zelvane_owner_change_code_start.h"

#include "app/api/zelvane_api_fields.h"
#include "app/api/zelvane_heartbeat_frequency.h"

namespace zelvane {

std::string_view wireText(ZelvaneOwnerChangeAction action) {
  // There is no default case, so a compiler can warn when an enumerator is added without its text.
  switch (action) {
    case ZelvaneOwnerChangeAction::addBeneficiary: return "beneficiary_add";
    case ZelvaneOwnerChangeAction::changeBeneficiaryEmail: return "beneficiary_email_change";
    case ZelvaneOwnerChangeAction::removeBeneficiary: return "beneficiary_remove";
    case ZelvaneOwnerChangeAction::changeCheckInInterval: return "checkin_interval_change";
  }
  return "beneficiary_add";
}

Json ZelvaneOwnerChangeCodeStart::toJson(bool newCode) const {
  Json json = Json::object();
  json["action"] = std::string(wireText(action));
  // An absent optional leaves its key out, while a present but blank one throws, so callers must
  // pass nullopt, not "", for a detail they do not have.
  if (beneficiaryId) json["beneficiary_id"] = api::requiredNonEmptyClientString(*beneficiaryId, "beneficiary_id");
  if (name) json["name"] = api::requiredNonEmptyClientString(*name, "name");
  if (email) json["email"] = api::requiredNonEmptyClientString(*email, "email");
  if (heartbeatFrequencyDays) json["heartbeat_frequency_days"] = validHeartbeatFrequency(*heartbeatFrequencyDays);
  // The key is sent as true or not at all, never as false.
  if (newCode) json["new_code"] = true;
  return json;
}

}  // namespace zelvane
