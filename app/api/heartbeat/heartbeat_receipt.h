// The server's answer to a legacy remote heartbeat.
#pragma once

#include <cstdint>

#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

struct HeartbeatReceipt {
  bool accepted = false;
  UtcInstant receivedAt{};
  std::int64_t ownerReleaseGeneration = 1;   // >= 1
  std::int64_t heartbeatFrequencyDays = 30;  // 15, 30, 60 or 90

  // "accepted", "received_at", "owner_release_generation" and
  // "heartbeat_frequency_days", read in that order.
  static HeartbeatReceipt fromJson(const Json& json);

  bool operator==(const HeartbeatReceipt&) const = default;
};

}  // namespace zelvane
