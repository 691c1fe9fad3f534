// The small records of one endpoint group, kept together.
#pragma once

#include <optional>
#include <string>

#include "app/core/json.h"

namespace zelvane {

// The server's answer to closing the account.
struct AccountClosureReceipt {
  bool purgePending = false;  // the server still has to purge the account's data

  // "closed_at" (date-time, not kept) and "purge_pending" (boolean).
  static AccountClosureReceipt fromJson(const Json& json);

  bool operator==(const AccountClosureReceipt&) const = default;
};

// The closure step-up challenge: whether the server e-mailed a code that the
// owner must verify before the account can be closed.
struct AccountClosureStepUpChallenge {
  bool emailRequired = false;
  std::optional<std::string> challengeId;  // only when an e-mail code is required

  // "email_required" (boolean) and, only when it is true, "challenge_id" (non-empty text).
  static AccountClosureStepUpChallenge fromJson(const Json& json);

  bool operator==(const AccountClosureStepUpChallenge&) const = default;
};

// The closure step-up token the server grants for a verified closure code.
// It authorizes closing the account, so its text form never shows it.
struct AccountClosureStepUpToken {
  std::string stepUpToken;

  // "step_up_token" (non-empty text).
  static AccountClosureStepUpToken fromJson(const Json& json);

  // "AccountClosureStepUpToken(<redacted>)"
  std::string text() const;

  bool operator==(const AccountClosureStepUpToken&) const = default;
};

}  // namespace zelvane
