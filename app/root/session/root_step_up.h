// The root's step-up access tokens outside a sign-in: the account's step-up
// refresher (one per root state, made the first time it is needed), which
// refreshes the remembered hosted-auth session at most once at a time and
// publishes the renewed session as the remembered one, and the step-up the
// account deletion asks for.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/key_authority/heartbeat/z7_heartbeat_run_credentials.h"
#include "app/root/session/root_context.h"

namespace zelvane {

class RootHostedAuthSession;

class RootStepUp {
 public:
  // The step-up token the account deletion gets: valid for at least 900 s.
  static constexpr Duration accountDeletionStepUpValidity = std::chrono::seconds(900);

  RootStepUp(RootContext& context, RootHostedAuthSession& hostedAuthSession);
  RootStepUp(const RootStepUp&) = delete;
  RootStepUp& operator=(const RootStepUp&) = delete;

  // The refresher, made at the first call: bound to the authentication
  // generation, the remembered hosted-auth session, the clock, the hosted-auth
  // client's refresh, and the remembering of a renewed session.
  const std::shared_ptr<Z7HeartbeatStepUpRefresher>& z7HeartbeatStepUpRefresher();
  bool hasZ7HeartbeatStepUpRefresher() const { return z7HeartbeatStepUpRefresher_ != nullptr; }

  // The access token of a fresh step-up for the account of the runtime's
  // current session; none without a session and on any failure.
  QCoro::Task<std::optional<std::string>> resolveAccountDeletionStepUp();

 private:
  RootContext& context_;
  RootHostedAuthSession& hostedAuthSession_;
  std::shared_ptr<Z7HeartbeatStepUpRefresher> z7HeartbeatStepUpRefresher_;
};

}  // namespace zelvane
