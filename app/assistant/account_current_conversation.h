// The answer to the "current" action: the conversation the account still has
// open on the server, if any.
#pragma once

#include <optional>
#include <string>

#include "app/assistant/account_conversation_state.h"
#include "app/core/json.h"

namespace zelvane {

struct AccountCurrentConversation {
  std::string conversationId;  // coordinate
  std::string locale;          // the language tag the conversation was created with
  AccountConversationState state;

  // Exact keys {"conversation"} (plus "contractVersion" in version 2); a null
  // "conversation" gives none; otherwise an object with exactly
  // "conversationId", "locale" and "state" ("Invalid current Account record",
  // "Invalid Account state").
  static std::optional<AccountCurrentConversation> parse(const Json& object);

  bool operator==(const AccountCurrentConversation&) const = default;
};

}  // namespace zelvane
