/*
 * Checks the complete saga transition answer but returns only the operation id; the other values
 * have to be well formed for the parse to succeed.
 */
#include "app/api/zelvane_owner_key_operation_saga_transition.h"

#include "app/api/zelvane_api_fields.h"
#include "app/api/zelvane_z7_runtime_readback.h"
#include "app/auth/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {

ZelvaneZ7SagaTransition ZelvaneZ7SagaTransition::fromJson(const Json& json) {
  api::requireExactJsonKeys(json, {"operation_id", "state", "revision", "replayed"});
  std::string operationId = requireCanonicalZelvaneUuid(api::requiredString(json, "operation_id"), "operationId");
  if (api::requiredInt(json, "revision") < 0) throw FormatException("Z7 saga revision is invalid.");
  // Called for its check alone: unknown state text throws, and the resulting enum value is
  // dropped.
  zelvaneZ7OwnerKeyOperationStateFromWireValue(api::requiredString(json, "state"));
  api::requiredBool(json, "replayed");
  return ZelvaneZ7SagaTransition{.operationId = std::move(operationId)};
}

}  // namespace zelvane
