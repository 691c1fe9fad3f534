// The closure step-up challenge: whether the server e-mailed a code that the
// owner must verify before the account can be closed.
#pragma once

#include <optional>
#include <string>

#include "app/core/json.h"

namespace zelvane {

struct AccountClosureStepUpChallenge {
  bool emailRequired = false;
  std::optional<std::string> challengeId;  // only when an e-mail code is required

  // "email_required" (boolean) and, only when it is true, "challenge_id" (non-empty text).
  static AccountClosureStepUpChallenge fromJson(const Json& json);

  bool operator==(const AccountClosureStepUpChallenge&) const = default;
};

}  // namespace zelvane
