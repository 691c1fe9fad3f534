/*
 * Reads a heartbeat receipt field by field, so the first field that breaks its rule throws and no
 * half-filled receipt gets out.
 */
#include "app/api/heartbeat/heartbeat_receipt.h"

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/heartbeat/zelvane_heartbeat_frequency.h"

namespace zelvane {

HeartbeatReceipt HeartbeatReceipt::fromJson(const Json& json) {
  HeartbeatReceipt receipt;
  receipt.accepted = api::requiredBool(json, "accepted");
  receipt.receivedAt = api::requiredDateTime(json, "received_at");
  receipt.ownerReleaseGeneration = api::requiredPositiveGeneration(json, "owner_release_generation");
  // The check returns the value it accepted; 45, for example, throws here.
  receipt.heartbeatFrequencyDays = validHeartbeatFrequency(api::requiredInt(json, "heartbeat_frequency_days"));
  return receipt;
}

}  // namespace zelvane
