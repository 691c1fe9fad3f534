// The check-in interval the owner may choose.
#pragma once

#include <cstdint>

namespace zelvane {

// The value when it is 15, 30, 60 or 90 days; else ArgumentError("frequencyDays",
// "Heartbeat frequency must be one of 15, 30, 60, or 90 days."). Applies to
// values the app sends and values read from the server alike.
std::int64_t validHeartbeatFrequency(std::int64_t frequencyDays);

}  // namespace zelvane
