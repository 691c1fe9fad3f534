/*
 * Binds one step-up refresher to the root state through callbacks and uses it to get the account
 * deletion's access token. resolveAccountDeletionStepUp takes the user from the runtime's current
 * session, awaits a token from the refresher and turns a thrown failure into none. The refresher
 * reads the generation and the remembered session through its callbacks and hands a renewed
 * session back through `publish`. The callbacks that reach into the root state test the shared
 * `alive` flag first.
 */
#include "app/root/session/root_step_up.h"

#include <limits>
#include <utility>

#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/launch_detached.h"
#include "app/core/clock.h"
#include "app/root/session/root_hosted_auth_session.h"

namespace zelvane {

namespace {

// No attempt is ever numbered so: once the root state is gone, no attempt
// a refresh started under is current any more.
constexpr std::int64_t kNoAttempt = std::numeric_limits<std::int64_t>::min();

}  // namespace

RootStepUp::RootStepUp(RootContext& context, RootHostedAuthSession& hostedAuthSession)
    : context_(context), hostedAuthSession_(hostedAuthSession) {}

const std::shared_ptr<Z7HeartbeatStepUpRefresher>& RootStepUp::z7HeartbeatStepUpRefresher() {
  if (z7HeartbeatStepUpRefresher_) return z7HeartbeatStepUpRefresher_;
  auto alive = context_.alive;
  RootContext* context = &context_;
  RootHostedAuthSession* hosted = &hostedAuthSession_;
  const Clock* clock = context_.services.clock;
  std::shared_ptr<ZelvaneSupabaseAuthClient> client = context_.services.supabaseAuth;
  Z7HeartbeatStepUpRefresher::Callbacks callbacks;
  // `alive` is tested before `context` is dereferenced, because the raw pointer may dangle once
  // the root state is gone.
  callbacks.currentAttempt = [alive, context] {
    return alive->isAlive() && !context->disposed ? context->authenticationGeneration : kNoAttempt;
  };
  callbacks.currentHostedSession = [alive, hosted]() -> std::optional<ZelvaneSupabaseAuthSession> {
    if (!alive->isAlive() || !hosted->supabaseAuthSession()) return std::nullopt;
    return *hosted->supabaseAuthSession();
  };
  callbacks.now = [clock] { return clock->now(); };
  // Holds the client by shared pointer, so a refresh can start without going through the context.
  // A null client surfaces as a StateError, which resolveAccountDeletionStepUp answers with none.
  callbacks.refresh = [client](std::string refreshToken) -> QCoro::Task<ZelvaneSupabaseAuthSession> {
    if (!client) throw StateError("The hosted-auth client is unavailable.");
    return client->refreshSession(std::move(refreshToken));
  };
  // Detached, so the refresher does not wait for the session to be remembered. `attempt` travels
  // along so that the remembering can be tied to the generation the refresh began under.
  callbacks.publish = [alive, hosted](ZelvaneSupabaseAuthSession session, std::int64_t attempt) {
    if (!alive->isAlive()) return;
    launchDetached(hosted->rememberSupabaseAuthSessionForAuthentication(std::move(session), attempt),
                   "Remember the refreshed step-up session");
  };
  z7HeartbeatStepUpRefresher_ = Z7HeartbeatStepUpRefresher::create(std::move(callbacks));
  return z7HeartbeatStepUpRefresher_;
}

QCoro::Task<std::optional<std::string>> RootStepUp::resolveAccountDeletionStepUp() {
  const ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  const std::optional<ZelvaneRuntimeSession> session =
      runtime ? runtime->currentSession() : std::optional<ZelvaneRuntimeSession>();
  if (!session) co_return std::nullopt;
  // A copy, not a reference to the member: it keeps the refresher alive across the await even if
  // this object is destroyed meanwhile.
  const std::shared_ptr<Z7HeartbeatStepUpRefresher> refresher = z7HeartbeatStepUpRefresher();
  try {
    const std::optional<Z7HeartbeatStepUpToken> token =
        co_await refresher->fresh(accountDeletionStepUpValidity, session->userId());
    if (!token) co_return std::nullopt;
    co_return std::optional<std::string>(token->accessToken);
  } catch (...) {
    co_return std::nullopt;
  }
}

}  // namespace zelvane
