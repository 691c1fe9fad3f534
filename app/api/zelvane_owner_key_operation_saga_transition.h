// The app server's answer to a saga transition of an owner-key operation.
#pragma once

#include <string>

#include "app/core/json.h"

namespace zelvane {

struct ZelvaneZ7SagaTransition {
  std::string operationId;

  // Exactly "operation_id", "state", "revision", "replayed": a canonical
  // operation id, a revision >= 0 ("Z7 saga revision is invalid."), an
  // operation state and a boolean. Only the id is kept.
  static ZelvaneZ7SagaTransition fromJson(const Json& json);

  bool operator==(const ZelvaneZ7SagaTransition&) const = default;
};

}  // namespace zelvane
