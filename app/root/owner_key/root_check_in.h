// The root's check-in wiring: the check-in entry of one authentication
// generation (the release-protocol router over a refresh service whose Z7
// check-in runs inside a mounted Key Authority session), the check-in
// callback the screens get, and the credentials a check-in and the mounted
// Key Authority callbacks run under, each bound to the authentication
// generation and the session family it started with.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/api/client/zelvane_email_otp_retry.h"
#include "app/api/heartbeat/z7_heartbeat_execution_result.h"
#include "app/api/owner_key/zelvane_key_authority_challenge_endpoints.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/heartbeat/z7_heartbeat_owner_confirmation.h"
#include "app/key_authority/heartbeat/z7_heartbeat_run_credentials.h"
#include "app/root/owner_key/root_key_authority_mount.h"
#include "app/root/session/root_context.h"

namespace zelvane {

class RootLeaseRenewal;
class RootRuntimeSession;
class RootStepUp;

inline constexpr char kZ7MountedHeartbeatUnavailable[] = "Z7 mounted heartbeat is not configured.";
inline constexpr char kZ7CheckInServicesUnavailable[] = "Z7 check-in services are unavailable.";

// One Z7 check-in run inside a mounted Key Authority session.
struct RootMountedHeartbeatRequest {
  std::int64_t authenticationGeneration = 0;
  std::string userId;
  std::string sessionToken;
  std::string stepUpAccessToken;
  std::string bearerToken;
  std::string operationId;
  std::string idempotencyKey;
  std::int64_t expectedGeneration = 0;
  std::int64_t frequencyDays = 0;
  // None: no password restore path runs.
  std::optional<std::string> password;
  ZelvaneEmailOtpResolver emailOtpResolver;
  std::optional<ZelvaneAccessChainMode> accessChainMode;
};
using RootMountedHeartbeatRun = std::function<QCoro::Task<Z7HeartbeatExecutionResult>(RootMountedHeartbeatRequest)>;

class RootCheckIn {
 public:
  // Sets the mounted run below as the one Z7 check-in run.
  RootCheckIn(RootContext& context, RootStepUp& stepUp, RootLeaseRenewal& leaseRenewal,
              RootKeyAuthorityMount& keyAuthorityMount, RootRuntimeSession& runtimeSession);
  RootCheckIn(const RootCheckIn&) = delete;
  RootCheckIn& operator=(const RootCheckIn&) = delete;

  // The one Z7 check-in run, set once at start-up; until set, a Z7 check-in
  // fails with StateError "Z7 mounted heartbeat is not configured.".
  void setRunMountedZ7Heartbeat(RootMountedHeartbeatRun run) { runMountedZ7Heartbeat_ = std::move(run); }
  const RootMountedHeartbeatRun& runMountedZ7Heartbeat() const { return runMountedZ7Heartbeat_; }

  // One Z7 check-in inside a Key Authority session mounted for the exact
  // current session: the attempt of the request's generation must be
  // current; the owner-key service, plan factory, port and executor are
  // built for this run only; the package keys are restored first (see
  // runZ7HeartbeatWithPackageKeyRecovery); password steps are bound to the
  // current successor of the start session with activity rotation deferred.
  // Whether it answered or failed, the pending offline count is refreshed
  // before the outcome passes on. ZelvaneApiConfigurationException "Z7
  // requires the current exact Z2 session." when the session given is not
  // the runtime's exact current one; StateError "Z7 check-in services are
  // unavailable." without the check-in's stores.
  QCoro::Task<Z7HeartbeatExecutionResult> runMountedCheckIn(RootMountedHeartbeatRequest request);

  // Refreshes the pending offline count after a check-in; unset: nothing.
  void setRefreshPendingOfflineSyncCount(std::function<QCoro::Task<void>()> refresh) {
    refreshPendingOfflineSyncCount_ = std::move(refresh);
  }

  // The release-protocol heartbeat bound to `generation`: a router over the
  // runtime readback and a refresh service (legacy protocol: the refresh
  // payload over the vault keys and the time lock; Z7: the mounted run with
  // that generation). The root must outlive the entry's calls; after the
  // root went away a Z7 check-in fails with
  // ZelvaneAuthenticationAttemptInvalidatedException.
  Z7HeartbeatEntry vaultReleaseHeartbeatForGeneration(std::int64_t generation);

  // The check-in callback of the home shell and the alive-check screen: the
  // entry of `generation`, with the screen's tokens replaced by the initial
  // credentials and `checkInResolver` for a request without an e-mail code
  // callback.
  Z7HeartbeatEntry checkInForGeneration(std::int64_t generation, ZelvaneZ2EmailOtpResolverPtr checkInResolver);

  // A check that passes while the authentication generation is still
  // `generation` and the runtime's current session is in the family of
  // `session` (same user, family, device and device generation); otherwise
  // ZelvaneVaultSessionSupersededException. It holds the root's alive token
  // only: after the root went away it fails.
  std::function<void()> heartbeatMountedSessionFence(ZelvaneRuntimeSession session, std::int64_t generation) const;

  // The runtime's current session when it is in the family of `session`,
  // else `session` itself.
  ZelvaneRuntimeSession currentSuccessorOf(const ZelvaneRuntimeSession& session) const;

  // Both tokens of the runtime's current session with the given remaining
  // validities: the step-up from the account's refresher, the wait for
  // queued lease renewals and rotations first, and `requireCurrent` at the
  // resolver's own check points. Without a step-up minimum no step-up token
  // is asked for.
  QCoro::Task<Z7HeartbeatRunCredentials> resolveZ7HeartbeatRunCredentials(Duration minimumSessionValidity,
                                                                          std::optional<Duration> minimumStepUpValidity,
                                                                          std::function<void()> requireCurrent,
                                                                          std::string userId);

  // resolveZ7HeartbeatRunCredentials as the credentials resolver of the Key
  // Authority mounts (RootKeyAuthorityMount::setHeartbeatRunCredentials);
  // after the root went away a request fails with
  // ZelvaneVaultSessionSupersededException.
  RootHeartbeatRunCredentialsResolve heartbeatRunCredentials();

  // The tokens a check-in from a screen starts with: the runtime's session
  // token and a step-up, each valid for at least 120 s, fenced to the
  // runtime's current session and generation; when they cannot be resolved
  // (other than for a changed attempt), the runtime's session token (or the
  // given one) with the given step-up token.
  QCoro::Task<Z7HeartbeatInitialCredentials> initialZ7HeartbeatCredentials(
      std::string userId, std::string sessionToken, std::optional<std::string> stepUpAccessToken);

 private:
  RootContext& context_;
  RootStepUp& stepUp_;
  RootLeaseRenewal& leaseRenewal_;
  RootKeyAuthorityMount& keyAuthorityMount_;
  RootRuntimeSession& runtimeSession_;
  RootMountedHeartbeatRun runMountedZ7Heartbeat_;
  std::function<QCoro::Task<void>()> refreshPendingOfflineSyncCount_;
};

}  // namespace zelvane
