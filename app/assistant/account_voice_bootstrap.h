// The server's answer to a live voice session request: the session id, the
// remote SDP answer and when the voice grant ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

inline constexpr std::size_t kAccountMaxAnswerSdpBytes = 131072;

struct AccountVoiceBootstrap {
  std::string id;                        // live voice session id (coordinate)
  std::string answerSdp;                 // at most 128 KiB of UTF-8
  std::optional<std::int64_t> expiryMs;  // end of the grant, ms since the epoch; none: no end

  // `conversationExpiresAt` is the expiry of the conversation the voice
  // belongs to. A version-1 grant must end no later than the conversation
  // ("Invalid issued Account media grant"); a version-2 grant ends at the
  // earlier of its "source" expiries.
  static AccountVoiceBootstrap fromJson(const Json& object, std::optional<UtcInstant> conversationExpiresAt);

  bool operator==(const AccountVoiceBootstrap&) const = default;
};

}  // namespace zelvane
