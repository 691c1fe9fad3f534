/*
 * Reads three kinds of finalize answer from JSON, each through its own fromJson. All follow one
 * pattern: demand the exact key set, read the fields in a fixed order, keep the few that the
 * record stores and check the others without storing them. The first failing check throws, so no
 * partly filled record reaches the caller.
 */
#include "app/api/heartbeat/zelvane_z7_heartbeat_finalize_records.h"

#include "app/api/client/zelvane_api_fields.h"
#include "app/api/heartbeat/zelvane_key_protocol_heartbeat_rules.h"
#include "app/core/errors.h"

namespace zelvane {

namespace rules = key_protocol_heartbeat;

ZelvaneZ7HeartbeatCommit ZelvaneZ7HeartbeatCommit::fromJson(const Json& json) {
  api::requireExactJsonKeys(
      json, {"operation_id", "state", "confirmed_at", "next_check_in_at", "heartbeat_frequency_days", "trigger_state",
             "owner_release_generation", "replayed"});
  ZelvaneZ7HeartbeatCommit commit;
  commit.operationId = rules::uuidField(json, "operation_id", "operationId");
  // Any text that requiredString accepts is kept; unlike the safety hold, the state is not
  // compared with a constant here. A caller that needs a certain state has to compare it.
  commit.state = api::requiredString(json, "state");
  api::requiredDateTime(json, "confirmed_at");
  api::requiredDateTime(json, "next_check_in_at");
  api::requiredInt(json, "heartbeat_frequency_days");
  api::requiredString(json, "trigger_state");
  commit.ownerReleaseGeneration = api::requiredInt(json, "owner_release_generation");
  api::requiredBool(json, "replayed");
  return commit;
}

ZelvaneZ7DeathShareCommit ZelvaneZ7DeathShareCommit::fromJson(const Json& json) {
  api::requireExactJsonKeys(json, {"parent_operation_id", "child_operation_id", "material_id", "receipt_digest",
                                   "committed_at", "receipt_replayed", "heartbeat_state", "heartbeat_replayed"});
  // The three ids are read before their UUID form is checked, so a missing "material_id" is
  // reported ahead of a malformed parent id.
  const std::string parent = api::requiredString(json, "parent_operation_id");
  const std::string child = api::requiredString(json, "child_operation_id");
  const std::string material = api::requiredString(json, "material_id");
  rules::requireUuid(parent, "parentOperationId");
  ZelvaneZ7DeathShareCommit commit;
  commit.childOperationId = rules::requireUuid(child, "childOperationId");
  commit.materialId = rules::requireUuid(material, "materialId");
  rules::digestField(json, "receipt_digest", "receiptDigest");
  api::requiredDateTime(json, "committed_at");
  api::requiredBool(json, "receipt_replayed");
  api::requiredString(json, "heartbeat_state");
  api::requiredBool(json, "heartbeat_replayed");
  return commit;
}

ZelvaneZ7HeartbeatSafetyHold ZelvaneZ7HeartbeatSafetyHold::fromJson(const Json& json) {
  api::requireExactJsonKeys(json, {"operation_id", "state", "owner_release_generation", "replayed"});
  ZelvaneZ7HeartbeatSafetyHold hold;
  hold.operationId = rules::uuidField(json, "operation_id", "operationId");
  hold.state = api::requiredString(json, "state");
  const std::int64_t generation = api::requiredInt(json, "owner_release_generation");
  // The generation is needed only for this check and is not stored: 0 passes, -1 throws. A wrong
  // state is reported before the replay flag is read.
  if (hold.state != kZelvaneZ7SafetyHoldState || generation < 0) {
    throw FormatException("Z7 heartbeat SAFETY_HOLD is invalid.");
  }
  api::requiredBool(json, "replayed");
  return hold;
}

}  // namespace zelvane
