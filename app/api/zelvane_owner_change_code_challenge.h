// The server's answer to an owner-change code start: whether a code is
// needed and, when it is, the challenge the owner's code answers.
#pragma once

#include <optional>
#include <string>

#include "app/api/zelvane_device_authorization_challenge.h"  // ZelvaneEmailCodeDelivery
#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

struct ZelvaneOwnerChangeCodeChallenge {
  bool codeRequired = false;
  std::optional<std::string> challengeId;  // canonical lowercase UUID
  ZelvaneEmailCodeDelivery delivery = ZelvaneEmailCodeDelivery::notRequired;
  std::optional<UtcInstant> expiresAt;
  std::optional<UtcInstant> newCodeAvailableAt;  // when a new code may be asked for

  // {"code_required": false} is complete. With a code: "challenge_id"
  // (canonical UUID), "delivery" ("sent", "resumed", anything else unknown),
  // "expires_at" and "new_code_available_at" (UTC instants ending in "Z").
  static ZelvaneOwnerChangeCodeChallenge fromJson(const Json& json);

  bool operator==(const ZelvaneOwnerChangeCodeChallenge&) const = default;
};

}  // namespace zelvane
