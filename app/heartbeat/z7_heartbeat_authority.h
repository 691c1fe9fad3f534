// The check-in executor's only window onto the outside: the mounted Key
// Authority callbacks and the app server. The executor is built against the
// abstract port, so that tests can run it over a scripted one; the mounted
// port forwards every operation and adds no handling of its own.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/api/client/zelvane_email_otp_retry.h"
#include "app/api/heartbeat/z7_heartbeat_execution_result.h"
#include "app/api/heartbeat/zelvane_key_authority_heartbeat_status.h"
#include "app/api/heartbeat/zelvane_z7_heartbeat_final_readback.h"
#include "app/api/packages/zelvane_release_state_endpoints.h"
#include "app/key_authority/heartbeat/z7_heartbeat_run.h"
#include "app/key_authority/heartbeat/z7_heartbeat_run_credentials.h"

namespace zelvane {

class Z7KeyAuthorityAppServer;
class Z7KeyAuthorityCallbacks;
class ZelvaneApiClient;

class Z7HeartbeatAuthorityPort {
 public:
  virtual ~Z7HeartbeatAuthorityPort() = default;

  // The Key Authority's part of one check-in (Z7KeyAuthorityCallbacks::runHeartbeat).
  virtual QCoro::Task<Z7HeartbeatExecutionResult> runHeartbeat(Z7HeartbeatRunRequest request) = 0;
  // The given credentials unchanged when no resolver is installed.
  virtual QCoro::Task<Z7HeartbeatRunCredentials> resolveRunCredentials(Z7HeartbeatRunCredentials current,
                                                                       Duration minimumSessionValidity,
                                                                       Duration minimumStepUpValidity,
                                                                       std::string userId) = 0;
  // The "key_authority_heartbeat" part of the heartbeat state, or none.
  virtual QCoro::Task<std::optional<ZelvaneKeyAuthorityHeartbeatStatus>> readKeyAuthorityHeartbeatStatus(
      std::string sessionToken, std::string userId) = 0;
  // Completes when the heartbeat state can be read with the session.
  virtual QCoro::Task<void> confirmSessionIsCurrent(std::string sessionToken, std::string userId) = 0;
  virtual QCoro::Task<ZelvaneZ7HeartbeatFinalReadback> readFinalHeartbeat(std::string operationId,
                                                                          std::string sessionToken,
                                                                          std::string userId) = 0;
  // True when the Key Authority and the server took the replayed commit;
  // false when there is nothing to replay.
  virtual QCoro::Task<bool> recoverKeyAuthorityHeartbeatCommit(std::string stepUpAccessToken,
                                                               std::string keyAuthorityCommitBodyBase64Url,
                                                               std::string keyAuthorityCommitBodySha256,
                                                               std::string sessionToken, std::string ownerId) = 0;
  virtual QCoro::Task<ZelvaneZ7ReleaseHeadAdoption> adoptKeyAuthorityReleaseHead(
      ZelvaneEmailOtpResolver emailOtpResolver, std::string idempotencyKey, std::string operationId,
      std::string sessionToken, std::string stepUpAccessToken, std::string userId) = 0;
};

// The port over the signed-in installation's Key Authority callbacks and the
// app server (the API client's port). Stateless; one per check-in.
class MountedZ7HeartbeatAuthority final : public Z7HeartbeatAuthorityPort {
 public:
  MountedZ7HeartbeatAuthority(std::shared_ptr<Z7KeyAuthorityAppServer> appServer,
                              std::shared_ptr<const Z7KeyAuthorityCallbacks> callbacks);
  // Over the API client's port.
  static std::shared_ptr<MountedZ7HeartbeatAuthority> create(std::shared_ptr<const ZelvaneApiClient> client,
                                                             std::shared_ptr<const Z7KeyAuthorityCallbacks> callbacks);

  QCoro::Task<Z7HeartbeatExecutionResult> runHeartbeat(Z7HeartbeatRunRequest request) override;
  QCoro::Task<Z7HeartbeatRunCredentials> resolveRunCredentials(Z7HeartbeatRunCredentials current,
                                                               Duration minimumSessionValidity,
                                                               Duration minimumStepUpValidity,
                                                               std::string userId) override;
  QCoro::Task<std::optional<ZelvaneKeyAuthorityHeartbeatStatus>> readKeyAuthorityHeartbeatStatus(
      std::string sessionToken, std::string userId) override;
  QCoro::Task<void> confirmSessionIsCurrent(std::string sessionToken, std::string userId) override;
  QCoro::Task<ZelvaneZ7HeartbeatFinalReadback> readFinalHeartbeat(std::string operationId, std::string sessionToken,
                                                                  std::string userId) override;
  QCoro::Task<bool> recoverKeyAuthorityHeartbeatCommit(std::string stepUpAccessToken,
                                                       std::string keyAuthorityCommitBodyBase64Url,
                                                       std::string keyAuthorityCommitBodySha256,
                                                       std::string sessionToken, std::string ownerId) override;
  QCoro::Task<ZelvaneZ7ReleaseHeadAdoption> adoptKeyAuthorityReleaseHead(
      ZelvaneEmailOtpResolver emailOtpResolver, std::string idempotencyKey, std::string operationId,
      std::string sessionToken, std::string stepUpAccessToken, std::string userId) override;

 private:
  std::shared_ptr<Z7KeyAuthorityAppServer> appServer_;
  std::shared_ptr<const Z7KeyAuthorityCallbacks> callbacks_;
};

}  // namespace zelvane
