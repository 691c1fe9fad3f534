/*
 * Runs the field checks in order and returns an empty record, so a normal return means that all of
 * them passed.
 */
#include "app/api/heartbeat/recovery_continue_receipt.h"

#include "app/api/client/zelvane_api_fields.h"

namespace zelvane {

RecoveryContinueReceipt RecoveryContinueReceipt::fromJson(const Json& json) {
  api::requiredString(json, "trigger_id");
  api::requiredString(json, "user_id");
  api::requiredDateTime(json, "accepted_at");
  api::requiredDateTime(json, "next_check_in_at");
  api::requiredString(json, "state");
  return RecoveryContinueReceipt{};
}

}  // namespace zelvane
