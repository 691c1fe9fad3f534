/*
 * Settles a refused session by trying to continue its family with a fresh step-up token, and maps
 * the result to one of four outcomes. settle() hands its callers a shared task for the current
 * authentication generation; settling() finds the session, gets the token, asks the runtime to
 * continue and sorts the failure. The root or the attempt may be gone after a suspension, so the
 * alive token and the generation are checked again after the refresh and after the continuation.
 */
#include "app/root/session/root_refused_session.h"

#include <exception>
#include <string>
#include <utility>

#include "app/api/client/zelvane_api_exception.h"
#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/platform/http_client.h"
#include "app/root/session/root_hosted_auth_session.h"
#include "app/root/session/root_step_up.h"
#include "app/root/session/sign_out/root_sign_out.h"

namespace zelvane {

RootRefusedSession::RootRefusedSession(RootContext& context, RootHostedAuthSession& hostedAuthSession,
                                       RootStepUp& stepUp, RootSignOut& signOut)
    : context_(context), hostedAuthSession_(hostedAuthSession), stepUp_(stepUp), signOut_(signOut) {}

QCoro::Task<ZelvaneRefusedSessionOutcome> RootRefusedSession::settle() {
  const std::int64_t generation = context_.authenticationGeneration;
  // A finished settlement is not reused, so a later refusal is settled anew. A running one is
  // shared only within its generation: started at 4, it is replaced by a call made at 5.
  if (!running_ || running_->isDone() || runningGeneration_ != generation) {
    runningGeneration_ = generation;
    running_.emplace(settling(this, context_.alive));
  }
  // A local copy is awaited, since a call under another generation may replace `running_` while
  // this one is suspended.
  const SharedTask<ZelvaneRefusedSessionOutcome> running = *running_;
  co_return co_await running.get();
}

QCoro::Task<ZelvaneRefusedSessionOutcome> RootRefusedSession::settling(RootRefusedSession* self,
                                                                       std::shared_ptr<RootAliveToken> alive) {
  using Outcome = ZelvaneRefusedSessionOutcome;
  // `alive` is asked first: once it says no, `self` must not be dereferenced.
  if (!alive->isAlive() || self->context_.disposed || self->context_.signOutInProgress) co_return Outcome::refused;
  const std::int64_t generation = self->context_.authenticationGeneration;
  ZelvaneDeviceBoundSessionRuntime* runtime = self->context_.services.sessionRuntime;
  const std::optional<ZelvaneRuntimeSession> session =
      runtime != nullptr ? runtime->currentSession() : std::optional<ZelvaneRuntimeSession>();
  const RootHostedAuthSession::Session hosted = self->hostedAuthSession_.supabaseAuthSession();
  if (!session || !hosted || hosted->user().id != session->userId()) co_return Outcome::refused;
  const std::string userId = session->userId();

  std::optional<Z7HeartbeatStepUpToken> token;
  try {
    const std::shared_ptr<Z7HeartbeatStepUpRefresher> refresher = self->stepUp_.z7HeartbeatStepUpRefresher();
    QCoro::Task<std::optional<Z7HeartbeatStepUpToken>> refreshing = refresher->fresh(stepUpValidity, userId);
    token = co_await std::move(refreshing);
  } catch (...) {
    // A changed authentication attempt: nothing of this one is settled.
  }
  if (!alive->isAlive() || self->context_.authenticationGeneration != generation) co_return Outcome::refused;
  if (!token) co_return Outcome::refused;

  std::exception_ptr failure;
  try {
    QCoro::Task<ZelvaneRuntimeSession> continuing = runtime->continueHeldSessionFamily(token->accessToken, userId);
    co_await std::move(continuing);
  } catch (...) {
    // co_await is not allowed in a catch handler, so the exception is kept and sorted below, where
    // the sign-out can be awaited.
    failure = std::current_exception();
  }
  if (!alive->isAlive() || self->context_.authenticationGeneration != generation) co_return Outcome::refused;
  if (!failure) co_return Outcome::resumed;
  if (isZelvaneDeviceRemovedError(failure)) {
    QCoro::Task<void> ending = self->signOut_.endRevokedDeviceSession();
    co_await std::move(ending);
    co_return Outcome::ended;
  }
  if (isServerUnreachable(failure)) co_return Outcome::unreachable;
  co_return Outcome::refused;
}

}  // namespace zelvane
