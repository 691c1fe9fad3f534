// The server's answer to the owner confirming being alive for a trigger.
#pragma once

#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

struct OwnerAliveCheckReceipt {
  UtcInstant confirmedAt;
  UtcInstant nextCheckInAt;  // the next check-in due time

  // In order: "trigger_id", "user_id" (non-empty texts), "confirmed_at",
  // "next_check_in_at" (date-times), "heartbeat_frequency_days" (15, 30, 60
  // or 90), "state" (non-empty text), "owner_release_generation" (positive).
  static OwnerAliveCheckReceipt fromJson(const Json& json);

  bool operator==(const OwnerAliveCheckReceipt&) const = default;
};

}  // namespace zelvane
