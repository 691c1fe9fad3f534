// The user's preferences on the server: the check-in interval.
#pragma once

#include <cstdint>

#include "app/api/account/zelvane_owner_change_records.h"
#include "app/core/json.h"

namespace zelvane {

struct ZelvaneUserPreferences {
  std::int64_t heartbeatFrequencyDays = 30;

  // Requires "user_id" (read first, not kept), "heartbeat_frequency_days" (an
  // integer that validHeartbeatFrequency accepts: an out-of-range value is
  // its ArgumentError) and "owner_phone_e164" absent or text (read last).
  static ZelvaneUserPreferences fromJson(const Json& json);

  bool operator==(const ZelvaneUserPreferences&) const = default;
};

// The owner's change of the check-in interval, with the owner-change code
// that authorizes it.
struct ZelvaneUserPreferencesUpdateRequest {
  std::int64_t heartbeatFrequencyDays = 30;
  ZelvaneOwnerChangeCodeProof ownerChangeCode;

  // {"heartbeat_frequency_days": n, "owner_change_code": {...}}; an invalid
  // frequency raises the ArgumentError of validHeartbeatFrequency.
  Json toJson() const;
};

}  // namespace zelvane
