// The root's check-in wiring: the credentials a check-in and the mounted Key
// Authority callbacks run under, each bound to the authentication generation
// and the session family it started with.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/auth/session/zelvane_runtime_session.h"
#include "app/heartbeat/z7_heartbeat_run_credentials.h"
#include "app/root/session/root_context.h"

namespace zelvane {

class RootLeaseRenewal;
class RootStepUp;

class RootCheckIn {
 public:
  RootCheckIn(RootContext& context, RootStepUp& stepUp, RootLeaseRenewal& leaseRenewal);
  RootCheckIn(const RootCheckIn&) = delete;
  RootCheckIn& operator=(const RootCheckIn&) = delete;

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
};

}  // namespace zelvane
