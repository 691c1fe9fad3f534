// The answer to the "create" action: a new conversation and its time limit.
#pragma once

#include <optional>
#include <string>

#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

struct AccountConversationCreated {
  std::string id;                       // conversation id (coordinate)
  std::optional<UtcInstant> expiresAt;  // none: unlimited
  UtcInstant serverNow;
  bool voiceAvailable = false;

  // Exact keys {"conversationId", lifetime keys, "serverNow", "maxTurns",
  // "voiceAvailable"}; "maxTurns" must be null ("Account has no turn quota").
  static AccountConversationCreated fromJson(const Json& object);

  bool operator==(const AccountConversationCreated&) const = default;
};

}  // namespace zelvane
