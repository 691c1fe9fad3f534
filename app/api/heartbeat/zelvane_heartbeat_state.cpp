/*
 * Turns the server's heartbeat JSON into a ZelvaneHeartbeatState field by field, so the first
 * field that cannot be read decides which exception the caller sees.
 */
#include "app/api/heartbeat/zelvane_heartbeat_state.h"

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/heartbeat/zelvane_heartbeat_frequency.h"

namespace zelvane {

ZelvaneHeartbeatState ZelvaneHeartbeatState::fromJson(const Json& json) {
  const std::optional<Json> keyAuthority = api::optionalObject(json, "key_authority_heartbeat");
  ZelvaneHeartbeatState state;
  // The result is dropped. The call is there so that an answer without a usable user_id is
  // refused; last_device_id and updated_at below are read for the same reason.
  api::requiredString(json, "user_id");
  state.lastCheckInAt = api::optionalDateTime(json, "last_check_in_at");
  state.nextCheckInAt = api::optionalDateTime(json, "next_check_in_at");
  api::optionalString(json, "last_device_id");
  state.heartbeatFrequencyDays = validHeartbeatFrequency(api::requiredInt(json, "heartbeat_frequency_days"));
  state.ownerReleaseGeneration = api::requiredPositiveGeneration(json, "owner_release_generation");
  api::optionalDateTime(json, "updated_at");
  if (keyAuthority) state.keyAuthorityHeartbeat = ZelvaneKeyAuthorityHeartbeatStatus::fromJson(*keyAuthority);
  state.level2CheckInRecommended = api::optionalBool(json, "level2_check_in_recommended").value_or(false);
  return state;
}

}  // namespace zelvane
