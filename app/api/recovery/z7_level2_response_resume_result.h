// What the level-2 response resume reissues: the capability (and challenge or
// recovery token hash) that a lost answer carried, or the readback of a
// completed auth stage. Which values are present depends on the status; the
// reader enforces that shape. The capability, the recovery token hash and the
// session seal key are secrets: the text form shows "<redacted>".
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "app/api/client/zelvane_device_authorization_challenge.h"
#include "app/api/recovery/zelvane_z7_level2_capability_phase.h"
#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

struct Z7Level2ResponseResumeResult {
  std::string authorizationId;
  std::string userId;
  std::string triggerId;
  ZelvaneZ7Level2CapabilityPhase sourcePhase = ZelvaneZ7Level2CapabilityPhase::resume;
  Z7Level2ResponseResumeStatus status = Z7Level2ResponseResumeStatus::deviceCapabilityReissued;
  std::optional<std::string> capability;
  std::optional<UtcInstant> capabilityExpiresAt;
  std::optional<ZelvaneDeviceAuthorizationChallenge> challenge;
  std::optional<std::string> supabaseRecoveryTokenHash;
  std::optional<std::string> childAuthorizationId;
  std::optional<std::string> authSessionId;
  std::optional<std::string> sessionSealKey;
  std::optional<std::string> completionContract;

  // FormatException "API response fields do not match contract.", "Z7 Level 2
  // response-resume result shape is invalid." or the readers' messages.
  static Z7Level2ResponseResumeResult fromJson(const Json& object);
  std::string text() const;
};

std::ostream& operator<<(std::ostream& out, const Z7Level2ResponseResumeResult& result);

}  // namespace zelvane
