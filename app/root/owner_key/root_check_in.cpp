/*
 * Builds the callbacks a check-in runs through and ties them to the root's life, one
 * authentication generation and one session family. A request from a screen first has its tokens
 * replaced by initial credentials, then goes through the router and the refresh service, whose
 * executor repacks it for the mounted run. The lambdas that reach the root hold a shared alive
 * token and ask it before they use a raw pointer. Session state is read from the runtime at the
 * time of the call, so a renewed token of the same family is picked up, while a changed family or
 * generation stops the work at the next fence.
 */
#include "app/root/owner_key/root_check_in.h"

#include <map>
#include <memory>
#include <utility>

#include "app/api/zelvane_api_client.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/auth/zelvane_z2_email_otp_completion.h"
#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/root/owner_key/root_key_authority_mount.h"
#include "app/root/session/authentication_attempts.h"
#include "app/root/session/root_lease_renewal.h"
#include "app/root/session/root_step_up.h"
#include "app/vault_crypto/release/vault_release_protocol_router.h"
#include "app/vault_crypto/release/vault_release_services.h"

namespace zelvane {

namespace {

// Reads the runtime afresh at each call and keeps nothing, so two calls around a suspension may
// differ. A root without a session runtime counts as one without a session.
std::optional<ZelvaneRuntimeSession> runtimeSessionOf(const RootContext& context) {
  if (!context.services.sessionRuntime) return std::nullopt;
  return context.services.sessionRuntime->currentSession();
}

// What one generation's entry holds: the refresh service and the router over
// it live as long as the entry.
struct GenerationEntry {
  // The router's heartbeat callback holds a raw pointer to this service. Members are destroyed in
  // reverse order, so declaring it first keeps it alive until the router is gone.
  std::unique_ptr<VaultReleaseRefreshService> refresh;
  std::unique_ptr<VaultReleaseProtocolRouter> router;
};

}  // namespace

RootCheckIn::RootCheckIn(RootContext& context, RootStepUp& stepUp, RootLeaseRenewal& leaseRenewal,
                         RootKeyAuthorityMount& keyAuthorityMount, RootRuntimeSession& runtimeSession)
    : context_(context),
      stepUp_(stepUp),
      leaseRenewal_(leaseRenewal),
      keyAuthorityMount_(keyAuthorityMount),
      runtimeSession_(runtimeSession) {
  RootCheckIn* self = this;
  std::shared_ptr<RootAliveToken> alive = context_.alive;
  // The token is captured by its own shared pointer, so a late call can test it without touching
  // `self`. The lambda is no coroutine: for a dead root it throws at the call itself, before there
  // is a task to await.
  runMountedZ7Heartbeat_ = [self,
                            alive](RootMountedHeartbeatRequest request) -> QCoro::Task<Z7HeartbeatExecutionResult> {
    if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
    return self->runMountedCheckIn(std::move(request));
  };
}

std::function<void()> RootCheckIn::heartbeatMountedSessionFence(ZelvaneRuntimeSession session,
                                                                std::int64_t generation) const {
  RootContext* context = &context_;
  std::shared_ptr<RootAliveToken> alive = context_.alive;
  return [context, alive, session = std::move(session), generation] {
    // The order matters: `context` is a plain pointer and may be followed only after the token has
    // answered that the root is alive.
    if (!alive->isAlive() || !context->isCurrentGeneration(generation)) {
      throw ZelvaneVaultSessionSupersededException();
    }
    const std::optional<ZelvaneRuntimeSession> current = runtimeSessionOf(*context);
    // Compares the family, not the token. A renewal within the family passes with its new token;
    // no session at all, or one of another family, fails.
    if (!current || !current->sameSessionFamily(session)) throw ZelvaneVaultSessionSupersededException();
  };
}

// The lenient counterpart of the fence: a session of another family, or none, yields the session
// passed in instead of an exception. A caller that must stop on such a change has to run the fence
// as well.
ZelvaneRuntimeSession RootCheckIn::currentSuccessorOf(const ZelvaneRuntimeSession& session) const {
  std::optional<ZelvaneRuntimeSession> current = runtimeSessionOf(context_);
  if (current && current->sameSessionFamily(session)) return *current;
  return session;
}

// Gathers what the free resolver needs as callbacks. They capture the locals below, not `this`,
// because they can be called after a suspension during which the root went away.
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
  // A root that is gone answers as if nobody were signed in; the callback does not throw by
  // itself.
  sources.currentSession = [context, alive]() -> std::optional<ZelvaneRuntimeSession> {
    if (!alive->isAlive()) return std::nullopt;
    return runtimeSessionOf(*context);
  };
  sources.freshStepUp = [refresher](Duration minimum, std::string user) {
    return refresher->fresh(minimum, std::move(user));
  };
  sources.now = [clock] { return clock->now(); };
  // This one is a coroutine, so its exception is kept in the task and comes out where the task is
  // awaited, unlike the plain lambdas here that throw at the call.
  sources.waitForQueuedLeaseRenewal = [leaseRenewal, alive]() -> QCoro::Task<void> {
    if (!alive->isAlive()) throw ZelvaneVaultSessionSupersededException();
    co_await leaseRenewal->awaitQueuedHumanActivityLeaseRenewal();
  };
  sources.requireCurrent = std::move(requireCurrent);
  // The namespace qualifier is needed: inside the class the bare name finds the member function of
  // the same name and hides the free one.
  return zelvane::resolveZ7HeartbeatRunCredentials(std::move(sources), minimumSessionValidity, minimumStepUpValidity,
                                                   std::move(userId));
}

RootHeartbeatRunCredentialsResolve RootCheckIn::heartbeatRunCredentials() {
  RootCheckIn* self = this;
  std::shared_ptr<RootAliveToken> alive = context_.alive;
  return [self, alive](Duration minimumSession, std::optional<Duration> minimumStepUp,
                       std::function<void()> requireCurrent,
                       std::string userId) -> QCoro::Task<Z7HeartbeatRunCredentials> {
    if (!alive->isAlive()) throw ZelvaneVaultSessionSupersededException();
    return self->resolveZ7HeartbeatRunCredentials(minimumSession, minimumStepUp, std::move(requireCurrent),
                                                  std::move(userId));
  };
}

// Assembles the entry from the inside out: the executor for the mounted run, the refresh service
// that owns it, then the router that calls the service. The service pointers are read here, once,
// so an entry keeps the ones that were set when it was made.
Z7HeartbeatEntry RootCheckIn::vaultReleaseHeartbeatForGeneration(std::int64_t generation) {
  const RootServices& services = context_.services;
  RootCheckIn* self = this;
  std::shared_ptr<RootAliveToken> alive = context_.alive;
  Z7HeartbeatExecutor executor =
      [self, alive, generation](Z7HeartbeatExecutorRequest request) -> QCoro::Task<Z7HeartbeatExecutionResult> {
    if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
    // Looked up at each call, not when the entry is made, so a run set later also serves entries
    // already handed out. Calling an empty function would throw std::bad_function_call instead of
    // this message.
    if (!self->runMountedZ7Heartbeat_) throw StateError(kZ7MountedHeartbeatUnavailable);
    RootMountedHeartbeatRequest run;
    // Takes the generation the entry was made for, not the one current now. An entry made under
    // generation 4 still asks for 4 after the root has moved on to 5, which lets the mounted run
    // tell that its attempt is over.
    run.authenticationGeneration = generation;
    run.userId = std::move(request.userId);
    run.sessionToken = std::move(request.sessionToken);
    run.stepUpAccessToken = std::move(request.stepUpAccessToken);
    run.bearerToken = std::move(request.bearerToken);
    run.operationId = std::move(request.operationId);
    run.idempotencyKey = std::move(request.idempotencyKey);
    run.expectedGeneration = request.expectedGeneration;
    run.frequencyDays = request.frequencyDays;
    // A blank password cannot restore anything: it counts as none.
    if (request.password && !trimZelvaneText(*request.password).empty()) run.password = std::move(request.password);
    run.emailOtpResolver = zelvaneChallengeEmailOtpResolver(std::move(request.emailOtpResolver));
    return self->runMountedZ7Heartbeat_(std::move(run));
  };
  VaultReleaseContext release;
  if (services.apiClient) release.server = VaultReleaseServer::of(*services.apiClient);
  release.vaultKeys = services.vaultKeys;
  release.timeLock = services.z7OwnerRecoveryTimeLockProvider;
  release.random = services.random;
  release.clock = services.clock;
  auto entry = std::make_shared<GenerationEntry>();
  entry->refresh = std::make_unique<VaultReleaseRefreshService>(std::move(release), std::move(executor));
  VaultReleaseProtocolRouterParts parts;
  parts.readRuntime = services.readZ7RuntimeReadback;
  // Taken as a plain pointer because a shared pointer to the entry, kept inside the entry's own
  // router, would form a cycle and never be freed.
  VaultReleaseRefreshService* refresh = entry->refresh.get();
  parts.heartbeat = [refresh](VaultReleaseHeartbeatRequest request) {
    return refresh->executeHeartbeat(std::move(request));
  };
  entry->router = std::make_unique<VaultReleaseProtocolRouter>(std::move(parts));
  // Copies of the returned callback share one entry; the router and the refresh service are
  // destroyed with the last copy.
  return [entry](VaultReleaseHeartbeatRequest request) { return entry->router->executeHeartbeat(std::move(request)); };
}

// Wraps the release heartbeat of the same generation, so a check-in from a screen and a direct one
// end in the same mounted run. They differ in the credentials and the e-mail code resolver put in
// front.
Z7HeartbeatEntry RootCheckIn::checkInForGeneration(std::int64_t generation,
                                                   ZelvaneZ2EmailOtpResolverPtr checkInResolver) {
  RootCheckIn* self = this;
  std::shared_ptr<RootAliveToken> alive = context_.alive;
  Z7HeartbeatInitialCredentialsResolver initial =
      [self, alive](std::string userId, std::string sessionToken,
                    std::optional<std::string> stepUpAccessToken) -> QCoro::Task<Z7HeartbeatInitialCredentials> {
    if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
    return self->initialZ7HeartbeatCredentials(std::move(userId), std::move(sessionToken),
                                               std::move(stepUpAccessToken));
  };
  return z7HeartbeatWithOwnerConfirmation(vaultReleaseHeartbeatForGeneration(generation), std::move(checkInResolver),
                                          std::move(initial));
}

QCoro::Task<Z7HeartbeatInitialCredentials> RootCheckIn::initialZ7HeartbeatCredentials(
    std::string userId, std::string sessionToken, std::optional<std::string> stepUpAccessToken) {
  // Read once, so that the fence and the resolver below work from the same session. With no
  // session the fence stays an empty function, which must not be called unchecked.
  const std::optional<ZelvaneRuntimeSession> session = runtimeSessionOf(context_);
  std::function<void()> fence;
  if (session) fence = heartbeatMountedSessionFence(*session, context_.authenticationGeneration);
  // The resolver reaches the root only through its alive token.
  RootCheckIn* self = this;
  std::shared_ptr<RootAliveToken> alive = context_.alive;
  // Both string arguments are ignored: the run credentials come from the runtime and the step-up
  // refresher. `userId` is copied into the lambda here, before the call below moves it away.
  auto resolve = [self, alive, fence, userId](std::string, std::string) -> QCoro::Task<Z7HeartbeatRunCredentials> {
    if (!alive->isAlive()) throw ZelvaneVaultSessionSupersededException();
    return self->resolveZ7HeartbeatRunCredentials(kZ7HeartbeatInitialSessionValidity, kZ7HeartbeatInitialStepUpValidity,
                                                  fence, userId);
  };
  return resolveInitialZ7HeartbeatCredentials(session, fence, std::move(resolve), std::move(sessionToken),
                                              std::move(stepUpAccessToken), std::move(userId));
}

}  // namespace zelvane
