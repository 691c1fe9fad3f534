/*
 * Converts the check-in interval from and to server JSON, with validHeartbeatFrequency applied in
 * both directions.
 */
#include "app/api/account/zelvane_user_preferences.h"

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/heartbeat/zelvane_heartbeat_frequency.h"

namespace zelvane {

ZelvaneUserPreferences ZelvaneUserPreferences::fromJson(const Json& json) {
  api::requiredString(json, "user_id");
  ZelvaneUserPreferences preferences;
  // Comes after "user_id", so a missing user id is reported before an out-of-range interval.
  preferences.heartbeatFrequencyDays = validHeartbeatFrequency(api::requiredInt(json, "heartbeat_frequency_days"));
  api::optionalString(json, "owner_phone_e164");
  return preferences;
}

Json ZelvaneUserPreferencesUpdateRequest::toJson() const {
  Json json = Json::object();
  // The field is public and can hold any number, so the range is checked here.
  json["heartbeat_frequency_days"] = validHeartbeatFrequency(heartbeatFrequencyDays);
  json["owner_change_code"] = ownerChangeCode.toJson();
  return json;
}

}  // namespace zelvane
