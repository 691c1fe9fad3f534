// The server accepted the continuation of a recovery request from a public
// recovery link. The answer is validated; nothing of it is kept.
#pragma once

#include "app/core/json.h"

namespace zelvane {

struct RecoveryContinueReceipt {
  // In order: "trigger_id", "user_id" (non-empty texts), "accepted_at",
  // "next_check_in_at" (date-times), "state" (non-empty text).
  static RecoveryContinueReceipt fromJson(const Json& json);

  bool operator==(const RecoveryContinueReceipt&) const = default;
};

}  // namespace zelvane
