/*
 * Reads the Key Authority's part of the heartbeat answer: the key set is checked first, then the
 * status word, then the remaining fields.
 */
#include "app/api/heartbeat/zelvane_key_authority_heartbeat_status.h"

#include "app/api/client/zelvane_api_fields.h"
#include "app/core/errors.h"

namespace zelvane {

ZelvaneKeyAuthorityHeartbeatStatus ZelvaneKeyAuthorityHeartbeatStatus::fromJson(const Json& json) {
  api::requireExactJsonKeys(json, {"status", "settle_until", "key_authority_ahead_suspected", "release_coverage_gap"});
  ZelvaneKeyAuthorityHeartbeatStatus status;
  status.status = api::requiredString(json, "status");
  // The comparison respects letter case, so "ready" is refused. needsSupport() depends on BLOCKED
  // having exactly this spelling.
  if (status.status != "READY" && status.status != "RECOVERABLE" && status.status != "SETTLING" &&
      status.status != "BLOCKED") {
    throw FormatException(api::fieldMessage("status", "is not a known heartbeat status"));
  }
  api::optionalDateTime(json, "settle_until");
  status.keyAuthorityAheadSuspected = api::requiredBool(json, "key_authority_ahead_suspected");
  api::requiredBool(json, "release_coverage_gap");
  return status;
}

}  // namespace zelvane
