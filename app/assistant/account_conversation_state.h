// The server's view of a conversation: its revision, mode and whether it is
// still running (with the reason it ended when it is not).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

// Why a conversation ended.
inline constexpr std::array<std::string_view, 6> kAccountEndReasons = {"duration", "stopped",     "connection",
                                                                       "provider", "unavailable", "authentication"};

struct AccountConversationState {
  std::int64_t revision = 0;
  std::int64_t generationId = 0;
  std::optional<std::int64_t> startedTurns;  // contract version 1 only
  std::string mode;                          // "text" or "voice"
  bool active = false;
  bool controlApplied = false;
  std::optional<UtcInstant> expiresAt;
  UtcInstant serverNow;
  std::optional<std::string> endReason;  // none while active

  // Exact keys {"revision", "generationId", "inputMode", "active", lifetime
  // keys, "controlApplied", "serverNow", "endReason"} plus, in version 1,
  // "startedTurns" and "idleExpiresAt" (which must be null). An ended
  // conversation may carry an expiry that has already passed.
  static AccountConversationState fromJson(const Json& object);

  bool operator==(const AccountConversationState&) const = default;
};

}  // namespace zelvane
