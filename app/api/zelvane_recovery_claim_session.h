// The identity-verification session a recovery claim opens, with the level-2
// authorization it reserved and the resume token that the level-2 bootstrap
// spends. The resume token is a bearer capability and the verification URL
// may carry the provider's session: the text form shows "<redacted>".
#pragma once

#include <iosfwd>
#include <string>

#include "app/api/zelvane_recovery_claim_authorization.h"
#include "app/core/json.h"

namespace zelvane {

struct RecoveryClaimSession {
  std::string triggerId;
  std::string verificationUrl;
  Z7Level2RecoveryAuthorization level2Recovery;
  std::string level2ResumeToken;

  // Other keys are tolerated. The claim, provider, status, attempt and lock
  // fields are read for type only.
  static RecoveryClaimSession fromJson(const Json& object);
  std::string text() const;
};

std::ostream& operator<<(std::ostream& out, const RecoveryClaimSession& session);

}  // namespace zelvane
