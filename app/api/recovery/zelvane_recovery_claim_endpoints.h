// The server calls of a recovery claim: preflight the link, then start the
// claim, either as a public call with the link credential (level-2 claim) or
// as a signed current-recovery action that continues this installation's
// intake (pinned claim). Both starts open the same claim session.
//
// The trigger id comes from the link, that is from outside: the preflights
// and the pinned start take only a canonical UUID ("triggerId"); the public
// start percent-encodes it as one path segment.
#pragma once

#include <optional>
#include <string>

#include <QCoroTask>

#include "app/api/client/zelvane_api_requests.h"
#include "app/api/recovery/z7_level2_recovery_target.h"
#include "app/api/recovery/zelvane_recovery_claim_records.h"
#include "app/core/bytes.h"
#include "app/core/json.h"

namespace zelvane {

class ZelvaneRecoveryClaimEndpoints {
 public:
  // Public POST /v1/recovery-requests/{trigger}/claim/preflight with the link
  // credential; 200. The answer's object as received (the coordinator reads it).
  QCoro::Task<Json> currentRecoveryClaimPreflight(std::optional<std::string> linkHandle,
                                                  std::optional<std::string> linkToken, std::string triggerId) const;
  // The same call, read strictly as the level-2 preflight.
  QCoro::Task<Z7Level2RecoveryPreflight> preflightLevel2RecoveryClaim(std::optional<std::string> linkHandle,
                                                                      std::optional<std::string> linkToken,
                                                                      std::string triggerId) const;
  // Public POST /v1/recovery-requests/{trigger}/claim/start with the link
  // credential followed by "level2"; 200 or 201.
  QCoro::Task<RecoveryClaimSession> startRecoveryClaimSessionWithToken(std::optional<std::string> linkHandle,
                                                                       Z7Level2RecoveryTarget level2Target,
                                                                       std::optional<std::string> linkToken,
                                                                       std::string triggerId) const;
  // Signed recovery POST of the coordinator's claim body to
  // /v1/recovery-requests/{trigger}/claim/start with the nonce-id header; 200 or 201.
  QCoro::Task<RecoveryClaimSession> startPinnedCurrentRecoveryClaim(Bytes body, std::string nonceId,
                                                                    std::string signature, std::string triggerId) const;

 protected:
  virtual const ZelvaneApiRequests& apiRequests() const = 0;
  ~ZelvaneRecoveryClaimEndpoints() = default;
};

}  // namespace zelvane
