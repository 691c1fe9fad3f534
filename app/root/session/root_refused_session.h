// Settles a device-bound session the server refused while its lease is still
// valid. The refusal alone does not say why: a renewal that reached the server
// while its answer was lost (a network that held the request and answered
// late) has rotated the token there, and a revoked device's sessions are all
// ended. The device's own session challenge tells them apart: the session's
// family is continued for this device with the remembered hosted-auth
// session (the owner works on, nothing is forgotten), and only the server's
// "active device not found" on that challenge ends the session as a removed
// device's. A family the server ended (a sign-out) is not continued.
#pragma once

#include <cstdint>
#include <optional>

#include <QCoroTask>

#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"
#include "app/core/async/shared_task.h"
#include "app/root/session/root_context.h"

namespace zelvane {

class RootHostedAuthSession;
class RootSignOut;
class RootStepUp;

class RootRefusedSession {
 public:
  // The hosted-auth token the family is continued with lives at least this long.
  static constexpr Duration stepUpValidity = std::chrono::seconds(120);

  RootRefusedSession(RootContext& context, RootHostedAuthSession& hostedAuthSession, RootStepUp& stepUp,
                     RootSignOut& signOut);
  RootRefusedSession(const RootRefusedSession&) = delete;
  RootRefusedSession& operator=(const RootRefusedSession&) = delete;

  // One settlement at a time: a caller that finds one running shares its
  // outcome. `resumed`: the family goes on under a new token; `ended`: the
  // device was removed and its session ended (RootSignOut::endRevokedDeviceSession);
  // `unreachable`: the server could not be asked; `refused`: no session to
  // settle, no hosted-auth session to issue one with, another refusal, or the
  // authentication generation moved meanwhile.
  QCoro::Task<ZelvaneRefusedSessionOutcome> settle();

 private:
  static QCoro::Task<ZelvaneRefusedSessionOutcome> settling(RootRefusedSession* self,
                                                            std::shared_ptr<RootAliveToken> alive);

  RootContext& context_;
  RootHostedAuthSession& hostedAuthSession_;
  RootStepUp& stepUp_;
  RootSignOut& signOut_;
  std::optional<SharedTask<ZelvaneRefusedSessionOutcome>> running_;
  std::int64_t runningGeneration_ = 0;
};

}  // namespace zelvane
