// The answer to a "turn" action: the assistant's reply to one question.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

struct AccountConversationTurn {
  std::int64_t generationId = 0;
  std::string answer;
  bool refused = false;  // the assistant's policy declined the question
  std::optional<UtcInstant> expiresAt;
  UtcInstant serverNow;

  // Exact keys {"requestId", "generationId", "locale", "answer", "safety",
  // lifetime keys, "serverNow"}; the answer must echo the request id that was
  // sent and the conversation's locale ("Mismatched Account turn"), and its
  // compact JSON may not exceed 1 MiB ("Oversize Account response").
  static AccountConversationTurn fromJson(const Json& object, const std::string& expectedLocale,
                                          const std::string& expectedRequestId);

  bool operator==(const AccountConversationTurn&) const = default;
};

}  // namespace zelvane
