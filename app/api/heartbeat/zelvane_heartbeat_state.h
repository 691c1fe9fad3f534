// The owner's heartbeat as the server reports it, and the receipt of a
// legacy remote heartbeat.
#pragma once

#include <cstdint>
#include <optional>

#include "app/api/heartbeat/zelvane_key_authority_heartbeat_status.h"
#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

struct ZelvaneHeartbeatState {
  std::optional<UtcInstant> lastCheckInAt;
  std::optional<UtcInstant> nextCheckInAt;   // when the next check-in is due
  std::int64_t heartbeatFrequencyDays = 30;  // 15, 30, 60 or 90
  std::int64_t ownerReleaseGeneration = 1;   // >= 1
  std::optional<ZelvaneKeyAuthorityHeartbeatStatus> keyAuthorityHeartbeat;
  bool level2CheckInRecommended = false;

  // Reads "key_authority_heartbeat" (an object or absent), "user_id",
  // "last_check_in_at", "next_check_in_at", "last_device_id",
  // "heartbeat_frequency_days", "owner_release_generation", "updated_at",
  // the Key Authority status and "level2_check_in_recommended" (false when
  // absent), in that order. A frequency outside the allowed four raises the
  // frequency ArgumentError, not a FormatException.
  static ZelvaneHeartbeatState fromJson(const Json& json);

  bool operator==(const ZelvaneHeartbeatState&) const = default;
};

}  // namespace zelvane
