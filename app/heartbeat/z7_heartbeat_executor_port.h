// The check-in executor's one window onto the outside: every remote step of a
// check-in, as the mounted Key Authority session and the app-API client offer
// them. The executor and the interrupted-check-in resolution are built and
// exercised against this interface; the mounted port forwards each operation.
#pragma once

#include <optional>
#include <string>

#include <QCoroTask>

#include "app/api/client/zelvane_email_otp_retry.h"
#include "app/api/heartbeat/zelvane_key_authority_heartbeat_status.h"
#include "app/api/heartbeat/zelvane_z7_heartbeat_final_readback.h"
#include "app/api/packages/zelvane_release_state_endpoints.h"
#include "app/core/utc_instant.h"
#include "app/heartbeat/z7_heartbeat_execution_result.h"
#include "app/heartbeat/z7_heartbeat_run_credentials.h"
#include "app/key_authority/z7_heartbeat_run.h"

namespace zelvane {

class Z7HeartbeatAuthorityPort {
 public:
  virtual ~Z7HeartbeatAuthorityPort() = default;

  // The whole remote run of one check-in: prepare, Key Authority commit,
  // server commit, Share B deliveries, final readback.
  virtual QCoro::Task<Z7HeartbeatExecutionResult> runHeartbeat(Z7HeartbeatRunRequest request) = 0;
  // The credentials with at least the given validities; unchanged when no
  // resolver is installed.
  virtual QCoro::Task<Z7HeartbeatRunCredentials> resolveRunCredentials(Z7HeartbeatRunCredentials current,
                                                                       Duration minimumSessionValidity,
                                                                       Duration minimumStepUpValidity,
                                                                       std::string userId) = 0;
  // The Key Authority part of the user's heartbeat state, or none.
  virtual QCoro::Task<std::optional<ZelvaneKeyAuthorityHeartbeatStatus>> readKeyAuthorityHeartbeatStatus(
      std::string sessionToken, std::string userId) = 0;
  // A read of the user's heartbeat; fails as the read fails.
  virtual QCoro::Task<void> confirmSessionIsCurrent(std::string sessionToken, std::string userId) = 0;
  virtual QCoro::Task<ZelvaneZ7HeartbeatFinalReadback> readFinalHeartbeat(std::string operationId,
                                                                          std::string sessionToken,
                                                                          std::string userId) = 0;
  // True when the Key Authority and the server accepted the replayed commit;
  // false when the Key Authority has no receipt for it.
  virtual QCoro::Task<bool> recoverKeyAuthorityHeartbeatCommit(std::string stepUpAccessToken,
                                                               std::string commitBodyBase64Url,
                                                               std::string commitBodySha256, std::string sessionToken,
                                                               std::string ownerId) = 0;
  virtual QCoro::Task<ZelvaneZ7ReleaseHeadAdoption> adoptKeyAuthorityReleaseHead(
      ZelvaneEmailOtpResolver emailOtpResolver, std::string idempotencyKey, std::string operationId,
      std::string sessionToken, std::string stepUpAccessToken, std::string userId) = 0;
};

}  // namespace zelvane
