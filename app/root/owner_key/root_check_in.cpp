#include "app/root/owner_key/root_check_in.h"

#include <memory>
#include <utility>

#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/clock.h"
#include "app/key_authority/z7_heartbeat_errors.h"
#include "app/root/session/root_lease_renewal.h"
#include "app/root/session/root_step_up.h"

namespace zelvane {

namespace {

std::optional<ZelvaneRuntimeSession> runtimeSessionOf(const RootContext& context) {
  if (!context.services.sessionRuntime) return std::nullopt;
  return context.services.sessionRuntime->currentSession();
}

}  // namespace

RootCheckIn::RootCheckIn(RootContext& context, RootStepUp& stepUp, RootLeaseRenewal& leaseRenewal)
    : context_(context), stepUp_(stepUp), leaseRenewal_(leaseRenewal) {}

std::function<void()> RootCheckIn::heartbeatMountedSessionFence(ZelvaneRuntimeSession session,
                                                                std::int64_t generation) const {
  RootContext* context = &context_;
  std::shared_ptr<RootAliveToken> alive = context_.alive;
  return [context, alive, session = std::move(session), generation] {
    if (!alive->isAlive() || !context->isCurrentGeneration(generation)) {
      throw ZelvaneVaultSessionSupersededException();
    }
    const std::optional<ZelvaneRuntimeSession> current = runtimeSessionOf(*context);
    if (!current || !current->sameSessionFamily(session)) throw ZelvaneVaultSessionSupersededException();
  };
}

ZelvaneRuntimeSession RootCheckIn::currentSuccessorOf(const ZelvaneRuntimeSession& session) const {
  std::optional<ZelvaneRuntimeSession> current = runtimeSessionOf(context_);
  if (current && current->sameSessionFamily(session)) return *current;
  return session;
}

QCoro::Task<Z7HeartbeatRunCredentials> RootCheckIn::resolveZ7HeartbeatRunCredentials(
    Duration minimumSessionValidity, std::optional<Duration> minimumStepUpValidity,
    std::function<void()> requireCurrent, std::string userId) {
  RootContext* context = &context_;
  std::shared_ptr<RootAliveToken> alive = context_.alive;
  RootLeaseRenewal* leaseRenewal = &leaseRenewal_;
  // The refresher is made now, while the root is certainly there.
  std::shared_ptr<Z7HeartbeatStepUpRefresher> refresher = stepUp_.z7HeartbeatStepUpRefresher();
  const Clock* clock = context_.services.clock;

  Z7HeartbeatRunCredentialsSources sources;
  sources.currentSession = [context, alive]() -> std::optional<ZelvaneRuntimeSession> {
    if (!alive->isAlive()) return std::nullopt;
    return runtimeSessionOf(*context);
  };
  sources.freshStepUp = [refresher](Duration minimum, std::string user) {
    return refresher->fresh(minimum, std::move(user));
  };
  sources.now = [clock] { return clock->now(); };
  sources.waitForQueuedLeaseRenewal = [leaseRenewal, alive]() -> QCoro::Task<void> {
    if (!alive->isAlive()) throw ZelvaneVaultSessionSupersededException();
    co_await leaseRenewal->awaitQueuedHumanActivityLeaseRenewal();
  };
  sources.requireCurrent = std::move(requireCurrent);
  return zelvane::resolveZ7HeartbeatRunCredentials(std::move(sources), minimumSessionValidity, minimumStepUpValidity,
                                                   std::move(userId));
}

QCoro::Task<Z7HeartbeatInitialCredentials> RootCheckIn::initialZ7HeartbeatCredentials(
    std::string userId, std::string sessionToken, std::optional<std::string> stepUpAccessToken) {
  const std::optional<ZelvaneRuntimeSession> session = runtimeSessionOf(context_);
  std::function<void()> fence;
  if (session) fence = heartbeatMountedSessionFence(*session, context_.authenticationGeneration);
  // The resolver reaches the root only through its alive token.
  RootCheckIn* self = this;
  std::shared_ptr<RootAliveToken> alive = context_.alive;
  auto resolve = [self, alive, fence, userId](std::string, std::string) -> QCoro::Task<Z7HeartbeatRunCredentials> {
    if (!alive->isAlive()) throw ZelvaneVaultSessionSupersededException();
    return self->resolveZ7HeartbeatRunCredentials(kZ7HeartbeatInitialSessionValidity, kZ7HeartbeatInitialStepUpValidity,
                                                  fence, userId);
  };
  return resolveInitialZ7HeartbeatCredentials(session, fence, std::move(resolve), std::move(sessionToken),
                                              std::move(stepUpAccessToken), std::move(userId));
}

}  // namespace zelvane
