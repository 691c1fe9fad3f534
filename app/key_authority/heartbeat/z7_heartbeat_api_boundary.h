// The app server's side of a check-in and of a release-head adoption, as the
// Key Authority callbacks drive them: the heartbeat prepare behind its
// device-signed challenge and e-mail step-up, with the classification of a
// failed prepare into "certainly not started" and "outcome open"; and the
// forwarding calls of the finalize, safety hold, readback and adoption steps.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "app/api/client/zelvane_email_otp_retry.h"
#include "app/api/heartbeat/zelvane_z7_heartbeat_final_readback.h"
#include "app/api/heartbeat/zelvane_z7_heartbeat_finalize_records.h"
#include "app/api/heartbeat/zelvane_z7_prepare_heartbeat_request.h"
#include "app/api/heartbeat/zelvane_z7_prepared_heartbeat.h"
#include "app/api/packages/zelvane_release_state_endpoints.h"
#include "app/core/async/scheduler.h"
#include "app/core/clock.h"
#include "app/key_authority/client/key_authority_records.h"
#include "app/key_authority/heartbeat/z7_heartbeat_run_credentials.h"
#include "app/key_authority/z7_key_authority_app_server.h"
#include "app/key_authority/z7_lifecycle_api_boundary.h"

namespace zelvane {

using namespace std::chrono_literals;

inline constexpr Duration kZ7HeartbeatPrepareSendTimeout = 90s;
inline constexpr int kZ7HeartbeatPrepareMaxSends = 3;

// Called before every prepare send: resolves fresh credentials (none keeps
// the tokens passed in) after the caller's before-send work.
using Z7HeartbeatCredentialRefresher = std::function<QCoro::Task<std::optional<Z7HeartbeatRunCredentials>>()>;

struct Z7HeartbeatPrepareRequest {
  std::optional<ZelvaneAccessChainMode> accessChainMode;
  Z7HeartbeatCredentialRefresher credentialRefresher;
  std::vector<ZelvaneZ7PrepareHeartbeatDeathShareItem> deathShareItems;
  ZelvaneEmailOtpResolver emailOtpResolver;
  std::int64_t expectedReleaseGeneration = 0;
  std::int64_t heartbeatFrequencyDays = 0;
  std::string idempotencyKey;
  std::string operationId;
  std::string sessionToken;
  std::string stepUpAccessToken;
  std::string userId;
};

class Z7HeartbeatApiBoundary {
 public:
  // The server, clock and scheduler must outlive every call.
  Z7HeartbeatApiBoundary(std::shared_ptr<Z7KeyAuthorityAppServer> server, const Clock& clock, Scheduler& scheduler)
      : server_(std::move(server)), lifecycle_(server_, clock), clock_(&clock), scheduler_(&scheduler) {}

  // Opens the heartbeat challenge, signs it, passes the e-mail step-up and
  // posts the check-in plan: at most three sends per attempt, 90 s each, 1 s
  // and 3 s apart, each after the credential refresher. Fails with
  // Z7HeartbeatNotStartedException (phase preSend or definitiveRejection)
  // only when the prepare certainly never took effect, else with the
  // failure itself.
  QCoro::Task<ZelvaneZ7PreparedHeartbeat> prepareHeartbeat(Z7HeartbeatPrepareRequest request) const;

  QCoro::Task<ZelvaneZ7HeartbeatCommit> finalizeHeartbeat(KeyAuthorityLifecycleReceipt receipt,
                                                          std::string sessionToken, std::string userId) const;
  QCoro::Task<ZelvaneZ7DeathShareCommit> finalizeDeathShareB(std::string materialId,
                                                             KeyAuthorityLifecycleReceipt receipt,
                                                             std::string sessionToken, std::string userId) const;
  QCoro::Task<ZelvaneZ7HeartbeatSafetyHold> putHeartbeatOnSafetyHold(std::string evidenceSha256,
                                                                     std::string idempotencyKey,
                                                                     std::string operationId, std::string sessionToken,
                                                                     std::string stepUpAccessToken,
                                                                     std::string userId) const;
  QCoro::Task<ZelvaneZ7HeartbeatFinalReadback> readFinalHeartbeat(std::string operationId, std::string sessionToken,
                                                                  std::string userId) const;

  // The release-head adoption authorization behind a device-signed
  // "release-head-adoption" challenge and the e-mail step-up.
  QCoro::Task<ZelvaneZ7ReleaseHeadAdoptionAuthorization> authorizeReleaseHeadAdoption(
      std::optional<ZelvaneAccessChainMode> mode, ZelvaneEmailOtpResolver resolver, std::string idempotencyKey,
      std::string operationId, Z7RequireCurrentSession requireCurrentSession, std::string sessionToken,
      std::string stepUpAccessToken, std::string userId) const;
  QCoro::Task<ZelvaneZ7ReleaseHeadAdoption> finalizeReleaseHeadAdoption(std::string challengeId, Json receipt,
                                                                        std::string sessionToken,
                                                                        std::string stepUpAccessToken,
                                                                        std::string userId) const;

  const ZelvaneZ7LifecycleApiBoundary& lifecycle() const { return lifecycle_; }

 private:
  std::shared_ptr<Z7KeyAuthorityAppServer> server_;
  ZelvaneZ7LifecycleApiBoundary lifecycle_;
  const Clock* clock_;
  Scheduler* scheduler_;
};

}  // namespace zelvane
