/*
 * Runs a check-in with no prompt, as a chain of asynchronous preconditions that ends in none at
 * the first one missing. executeSilentReleaseSeal tests the request against the live root in one
 * synchronous gate, then packs what it needs into closures, and runZ7SilentReleaseSeal calls those
 * in a fixed order. The chain itself knows nothing of the root, so it can be driven with scripted
 * steps. Currentness is tested again after each awaited precondition, because lock, lifecycle,
 * generation and session can change while a step is suspended. The closures reach the root through
 * raw pointers, so the alive token has to be tested before those are followed.
 */
#include "app/root/owner_key/root_silent_release_seal.h"

#include <utility>

#include "app/api/zelvane_api_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/auth/lifecycle/zelvane_app_lock_controller.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/errors.h"
#include "app/root/owner_key/root_check_in.h"
#include "app/root/session/root_hosted_auth_session.h"
#include "app/root/session/root_platform_status.h"
#include "app/root/session/root_step_up.h"
#include "app/vault_crypto/owner_key/store/with_verified_stored_z7_current_owner_key.h"
#include "app/vault_crypto/release/key_authority_bridge_exception.h"

namespace zelvane {

namespace {

// The check is taken by reference, which works because runZ7SilentReleaseSeal keeps the steps in
// its own frame and awaits the result at once. An empty std::function also ends as false, since
// calling it throws inside the try.
QCoro::Task<bool> holds(const std::function<QCoro::Task<bool>()>& check) {
  try {
    co_return co_await check();
  } catch (...) {
    // A check that cannot be made does not hold.
  }
  co_return false;
}

// The counterpart of holds for a step that yields a value: a throwing refresh and a refresh that
// answers none look the same to the chain.
QCoro::Task<std::optional<Z7SilentSealStepUp>> stepUpOf(const Z7SilentReleaseSealSteps& steps) {
  try {
    co_return co_await steps.stepUp();
  } catch (...) {
    // Without a step-up the seal waits for the owner.
  }
  co_return std::nullopt;
}

}  // namespace

bool z7OwnerPresent(const Z7OwnerPresenceInputs& inputs) {
  if (!inputs.mounted) return false;
  if (!inputs.appLockInitialized || inputs.appLockLocked) return false;
  // The snapshot counts only while native security is active, so a root without it passes whatever
  // nativeSecurityAllows says.
  if (inputs.nativeSecurityActive && !inputs.nativeSecurityAllows) return false;
  // A platform that has not reported a state counts as present; otherwise no seal could run before
  // the first lifecycle event.
  if (!inputs.lifecycleState) return true;
  switch (*inputs.lifecycleState) {
    case AppLifecycleState::resumed:
    case AppLifecycleState::inactive:
      return true;
    case AppLifecycleState::hidden:
    case AppLifecycleState::paused:
    case AppLifecycleState::detached:
      return false;
  }
  // Reached only by a value outside the enumerators, which counts as absent.
  return false;
}

// Takes the steps by value so that the closures, and the captures their coroutines read, live in
// this frame until the last await is over.
QCoro::Task<std::optional<Z7HeartbeatExecutionResult>> runZ7SilentReleaseSeal(Z7SilentReleaseSealSteps steps) {
  if (!steps.isCurrent()) co_return std::nullopt;
  const bool runtimeReady = co_await holds(steps.runtimeReady);
  if (!runtimeReady) co_return std::nullopt;
  // The await above may have let the app lock, the session change or the root go away, so the next
  // step must not start on the earlier answer.
  if (!steps.isCurrent()) co_return std::nullopt;
  const bool ownerKeyVerified = co_await holds(steps.storedOwnerKeyVerified);
  if (!ownerKeyVerified) co_return std::nullopt;
  if (!steps.isCurrent()) co_return std::nullopt;
  std::optional<Z7SilentSealStepUp> stepUp = co_await stepUpOf(steps);
  if (!stepUp || stepUp->accessToken.empty()) co_return std::nullopt;
  if (!steps.isCurrent()) co_return std::nullopt;
  // The mode makes up for a weaker sign-in: at aal2 the run gets no mode, while an aal1 token goes
  // out with `require`, and a server that cannot give the chain then ends the seal with none.
  const std::optional<ZelvaneAccessChainMode> mode =
      stepUp->aal2 ? std::nullopt : std::optional<ZelvaneAccessChainMode>(ZelvaneAccessChainMode::require);
  // Only these two exceptions mean a missing precondition. Anything else, such as a StateError
  // from the run, reaches the caller as a real failure.
  try {
    co_return co_await steps.run(std::move(stepUp->accessToken), mode);
  } catch (const Z7StoredOwnerKeyUnavailableException&) {
  } catch (const ZelvaneAccessChainUnavailableException&) {
  }
  co_return std::nullopt;
}

RootSilentReleaseSeal::RootSilentReleaseSeal(RootContext& context, RootCheckIn& checkIn, RootStepUp& stepUp,
                                             RootHostedAuthSession& hostedAuthSession,
                                             RootPlatformStatus& platformStatus)
    : context_(context),
      checkIn_(checkIn),
      stepUp_(stepUp),
      hostedAuthSession_(hostedAuthSession),
      platformStatus_(platformStatus) {}

bool RootSilentReleaseSeal::ownerPresentForEscrowSeal() const {
  Z7OwnerPresenceInputs inputs;
  inputs.mounted = context_.mounted && !context_.disposed && context_.alive->isAlive();
  const ZelvaneAppLockController* lock = context_.services.appLock;
  // A root without an app lock reads as initialised and not locked, so it passes this condition
  // instead of blocking the seal for good.
  inputs.appLockInitialized = lock == nullptr || lock->isInitialized();
  inputs.appLockLocked = lock != nullptr && lock->isLocked();
  inputs.nativeSecurityActive = context_.services.nativeSessionSecurity != nullptr;
  inputs.nativeSecurityAllows = platformStatus_.nativeSecurityAllowsSession();
  inputs.lifecycleState = context_.appLifecycleState;
  return z7OwnerPresent(inputs);
}

QCoro::Task<std::optional<Z7VaultReleaseHeartbeatExecution>> RootSilentReleaseSeal::executeSilentReleaseSeal(
    Z7SilentReleaseSealRequest request) {
  ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  const std::optional<ZelvaneRuntimeSession> attempt =
      runtime ? runtime->currentSession() : std::optional<ZelvaneRuntimeSession>();
  // This gate runs before the first await, so a refused request causes no traffic. The token must
  // match exactly here, while isCurrent later asks only for the same session family. An expected
  // generation of 0 or less is refused.
  if (!ownerPresentForEscrowSeal() || !attempt || attempt->userId() != request.userId ||
      attempt->sessionToken() != request.sessionToken || request.expectedGeneration <= 0) {
    co_return std::nullopt;
  }
  RootContext* context = &context_;
  const std::shared_ptr<RootAliveToken> alive = context_.alive;
  RootSilentReleaseSeal* self = this;
  RootCheckIn* checkIn = &checkIn_;
  const ZelvaneRuntimeSession session = *attempt;
  const std::string userId = request.userId;
  // What the steps read of the root is reached through the alive token.
  auto successorToken = [checkIn, session] { return checkIn->currentSuccessorOf(session).sessionToken(); };

  Z7SilentReleaseSealSteps steps;
  // The alive token is tested first because self and context may be followed only while the root
  // lives. Comparing session families lets the attempt survive a change of token but not a
  // different session.
  steps.isCurrent = [self, context, alive, session, generation = request.authenticationGeneration] {
    if (!alive->isAlive() || !self->ownerPresentForEscrowSeal() || !context->isCurrentGeneration(generation)) {
      return false;
    }
    const ZelvaneDeviceBoundSessionRuntime* r = context->services.sessionRuntime;
    const std::optional<ZelvaneRuntimeSession> current = r ? r->currentSession() : std::nullopt;
    return current && current->sameSessionFamily(session);
  };
  const auto read = context_.services.readZ7RuntimeReadback;
  steps.runtimeReady = [read, successorToken, userId]() -> QCoro::Task<bool> {
    if (!read) co_return false;
    const ZelvaneZ7RuntimeReadback readback = co_await read(successorToken(), userId);
    // All three must agree: a ready runtime with a protocol that is not ready, or an account that
    // is not current, still stops the chain.
    co_return readback.protocolReady&& readback.runtimeState == ZelvaneZ7RuntimeState::ready&& readback.accountState ==
        ZelvaneZ7AccountState::current;
  };
  const ZelvaneApiClient* api = context_.services.apiClient;
  const std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> ownerKeys = context_.services.z7AuthorizedOwnerKeyStore;
  steps.storedOwnerKeyVerified = [api, ownerKeys, successorToken, userId]() -> QCoro::Task<bool> {
    if (!api || !ownerKeys) co_return false;
    // The callback leaves the key it is lent untouched. The answer wanted is only that
    // verification got as far as calling it.
    auto verified = [](SensitiveBytes&, std::string, Z7OwnerKeyLeaseWriteScheduler) -> QCoro::Task<bool> {
      co_return true;
    };
    co_return co_await withVerifiedStoredZ7CurrentOwnerKey(verified, z7CurrentOwnerKeyMaterialReaderOf(*api),
                                                           *ownerKeys, successorToken(), userId);
  };
  const std::shared_ptr<Z7HeartbeatStepUpRefresher> refresher = stepUp_.z7HeartbeatStepUpRefresher();
  RootHostedAuthSession* hosted = &hostedAuthSession_;
  steps.stepUp = [refresher, hosted, alive, userId]() -> QCoro::Task<std::optional<Z7SilentSealStepUp>> {
    const std::optional<Z7HeartbeatStepUpToken> token = co_await refresher->fresh(kZ7SilentSealStepUpValidity, userId);
    // The refresh may have suspended for long, so the root is tested again before the hosted
    // session is read through its raw pointer.
    if (!token || !alive->isAlive()) co_return std::nullopt;
    // The assurance level below is read from the remembered session but the token comes from the
    // refresher. Requiring the same user and the same token text keeps the level from being
    // credited to a token it does not describe.
    const auto& remembered = hosted->supabaseAuthSession();
    if (!remembered || remembered->user().id != userId ||
        trimZelvaneText(remembered->accessToken()) != token->accessToken) {
      co_return std::nullopt;
    }
    co_return Z7SilentSealStepUp{
        remembered->authenticatorAssuranceLevel() == ZelvaneSupabaseAuthenticatorAssuranceLevel::aal2,
        token->accessToken};
  };
  steps.run = [checkIn, alive, successorToken, request](
                  std::string accessToken,
                  std::optional<ZelvaneAccessChainMode> mode) -> QCoro::Task<Z7HeartbeatExecutionResult> {
    // This StateError is not among the exceptions the chain turns into none, so a missing
    // heartbeat runner surfaces to the caller as an error.
    if (!alive->isAlive() || !checkIn->runMountedZ7Heartbeat()) throw StateError(kZ7MountedHeartbeatUnavailable);
    RootMountedHeartbeatRequest run;
    run.authenticationGeneration = request.authenticationGeneration;
    run.userId = request.userId;
    // Resolved again at this point, since the session may have a newer successor than when the
    // runtime and key steps ran.
    run.sessionToken = successorToken();
    run.stepUpAccessToken = accessToken;
    run.bearerToken = accessToken;
    run.operationId = request.operationId;
    run.idempotencyKey = request.idempotencyKey;
    run.expectedGeneration = request.expectedGeneration;
    run.frequencyDays = request.frequencyDays;
    // No password, and no person to type an e-mail code.
    run.emailOtpResolver = [](ZelvaneDeviceAuthorizationChallenge) -> QCoro::Task<std::optional<std::string>> {
      co_return std::nullopt;
    };
    run.accessChainMode = mode;
    co_return co_await checkIn->runMountedZ7Heartbeat()(std::move(run));
  };
  // The steps are moved before any of their coroutines has started, so no running coroutine refers
  // to a closure that has changed place.
  std::optional<Z7HeartbeatExecutionResult> result = co_await runZ7SilentReleaseSeal(std::move(steps));
  if (!result) co_return std::nullopt;
  co_return Z7VaultReleaseHeartbeatExecution{std::move(*result)};
}

}  // namespace zelvane
