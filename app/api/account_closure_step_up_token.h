// The closure step-up token the server grants for a verified closure code.
// It authorizes closing the account, so its text form never shows it.
#pragma once

#include <string>

#include "app/core/json.h"

namespace zelvane {

struct AccountClosureStepUpToken {
  std::string stepUpToken;

  // "step_up_token" (non-empty text).
  static AccountClosureStepUpToken fromJson(const Json& json);

  // "AccountClosureStepUpToken(<redacted>)"
  std::string text() const;

  bool operator==(const AccountClosureStepUpToken&) const = default;
};

}  // namespace zelvane
