// The owner's referral invite: their own invite code, the code that brought
// them in, and how many people they invited.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/core/json.h"

namespace zelvane {

// The invite code that brought this owner in.
struct ZelvaneReferralAttribution {
  std::optional<std::string> code;
  bool locked = false;  // the attribution can no longer be changed

  static ZelvaneReferralAttribution fromJson(const Json& json);

  bool operator==(const ZelvaneReferralAttribution&) const = default;
};

struct ZelvaneReferralState {
  bool retail = false;              // the owner may invite others (the own invite is offered)
  std::optional<std::string> code;  // the owner's own invite code
  std::int64_t invitedCount = 0;
  std::optional<ZelvaneReferralAttribution> attribution;

  // "retail" (boolean), "code" (optional text), "invited_count" (integer),
  // "attribution" (absent, null or an object).
  static ZelvaneReferralState fromJson(const Json& json);

  bool operator==(const ZelvaneReferralState&) const = default;
};

}  // namespace zelvane
