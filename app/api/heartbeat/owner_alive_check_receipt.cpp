/*
 * Checks the whole answer to an alive confirmation but keeps just its two times.
 */
#include "app/api/heartbeat/owner_alive_check_receipt.h"

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/heartbeat/zelvane_heartbeat_frequency.h"

namespace zelvane {

OwnerAliveCheckReceipt OwnerAliveCheckReceipt::fromJson(const Json& json) {
  // Called for the check alone: a missing or empty id throws before any time is read, and the
  // returned text is dropped.
  api::requiredString(json, "trigger_id");
  api::requiredString(json, "user_id");
  OwnerAliveCheckReceipt receipt;
  receipt.confirmedAt = api::requiredDateTime(json, "confirmed_at");
  receipt.nextCheckInAt = api::requiredDateTime(json, "next_check_in_at");
  validHeartbeatFrequency(api::requiredInt(json, "heartbeat_frequency_days"));
  api::requiredString(json, "state");
  api::requiredPositiveGeneration(json, "owner_release_generation");
  return receipt;
}

}  // namespace zelvane
