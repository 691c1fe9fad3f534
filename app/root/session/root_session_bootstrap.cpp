#include "app/root/session/root_session_bootstrap.h"

#include <coroutine>
#include <exception>
#include <utility>

#include <QTimer>

#include "app/api/client/zelvane_api_exception.h"
#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/auth/lifecycle/zelvane_app_lock_controller.h"
#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/launch_detached.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/root/pairing/root_pairing_admission.h"
#include "app/root/session/authentication_attempts.h"
#include "app/root/session/hydration/root_authenticated_hydration.h"
#include "app/root/session/root_hosted_auth_session.h"
#include "app/root/session/root_lease_renewal.h"
#include "app/root/session/root_runtime_session.h"
#include "app/root/session/sign_out/root_account_closures.h"
#include "app/root/zelvane_app_state.h"
#include "app/screen_kit/frame_scheduler.h"
#include "app/storage/device_signing_key_store.h"

namespace zelvane {

namespace {

// Resumes the coroutine from the event loop: a refresh body gives its
// starter the chance to record it as the running refresh before any of its
// work (which may finish without ever suspending) has run.
struct NextEventLoopTurn {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) const {
    QTimer::singleShot(0, [handle] { handle.resume(); });
  }
  void await_resume() const noexcept {}
};

}  // namespace

RootSessionBootstrap::RootSessionBootstrap(RootContext& context, RootRuntimeSession& runtimeSession,
                                           RootHostedAuthSession& hostedAuth, RootAccountClosures& accountClosures,
                                           RootLeaseRenewal& leaseRenewal, RootPairingAdmission& pairingAdmission)
    : context_(context),
      runtimeSession_(runtimeSession),
      hostedAuth_(hostedAuth),
      accountClosures_(accountClosures),
      leaseRenewal_(leaseRenewal) {
  accountClosures_.setRunningRefresh([this] { return authenticatedRefreshFuture(); });
  pairingAdmission.setUnlockedSessionBootstrap([this] { return startUnlockedSessionBootstrap(); });
  // A start of an installation with a stored session: the routes hold their
  // spinner until the start's bootstrap settled whether it is back.
  if (ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime) {
    restoringStoredSessionAtStart_ = runtime->readPersistedActiveUserId().has_value();
  }
}

void RootSessionBootstrap::setHydration(RootAuthenticatedHydration& hydration) {
  RootAuthenticatedHydration* h = &hydration;
  steps_.bootstrapHydration = [h](ZelvaneRuntimeSession session, std::int64_t generation) {
    return h->hydrateAfterBootstrap(std::move(session), generation);
  };
  steps_.authenticatedHydration = [h](ZelvaneRuntimeSession session, std::int64_t generation) {
    return h->hydrateAfterAuthenticatedRefresh(std::move(session), generation);
  };
}

bool RootSessionBootstrap::stillCurrent(const std::shared_ptr<RootAliveToken>& alive, std::int64_t generation) const {
  return alive->isAlive() && context_.mounted && context_.isCurrentGeneration(generation);
}

std::optional<SharedTask<void>> RootSessionBootstrap::authenticatedRefreshFuture() const {
  if (!authenticatedRefreshFuture_) return std::nullopt;
  return authenticatedRefreshFuture_->task;
}

// ---- The one authenticated refresh

SharedTask<void> RootSessionBootstrap::startFlight(const std::function<QCoro::Task<void>()>& body) {
  const std::uint64_t id = ++flightCounter_;
  currentFlight_ = id;
  authenticatedRefreshInFlight_ = true;
  SharedTask<void> task(runFlight(body(), id, context_.alive));
  // A body that ended before its first wait has ended its flight already.
  if (currentFlight_ == id) authenticatedRefreshFuture_ = Flight{id, task};
  return task;
}

QCoro::Task<void> RootSessionBootstrap::runFlight(QCoro::Task<void> body, std::uint64_t id,
                                                  std::shared_ptr<RootAliveToken> alive) {
  std::exception_ptr failure;
  try {
    co_await std::move(body);
  } catch (...) {
    failure = std::current_exception();
  }
  if (alive->isAlive()) endFlight(id);
  if (failure) std::rethrow_exception(failure);
}

void RootSessionBootstrap::endFlight(std::uint64_t id) {
  if (currentFlight_ != id) return;
  currentFlight_ = 0;
  authenticatedRefreshFuture_.reset();
  authenticatedRefreshInFlight_ = false;
}

// ---- Collaborators' steps, answering as where the feature never ran

QCoro::Task<void> RootSessionBootstrap::awaitAppLockInitialization() {
  if (!appLockInitialization_) {
    ZelvaneAppLockController* appLock = context_.services.appLock;
    if (appLock == nullptr) co_return;
    appLockInitialization_.emplace(appLock->initialize());
  }
  const SharedTask<void> initialization = *appLockInitialization_;
  co_await initialization.get();
}

bool RootSessionBootstrap::appLockHoldsAppLocked() const {
  const ZelvaneAppLockController* appLock = context_.services.appLock;
  return appLock != nullptr && appLock->isLocked();
}

QCoro::Task<bool> RootSessionBootstrap::holdRetainedLocalUnlock(std::int64_t generation) {
  if (!steps_.holdRetainedLocalUnlockIfRequired) co_return false;
  const auto hold = steps_.holdRetainedLocalUnlockIfRequired;
  const bool held = co_await hold(generation);
  co_return held;
}

QCoro::Task<bool> RootSessionBootstrap::preparePendingPairedVaultUnlock(ZelvaneRuntimeSession session,
                                                                        std::int64_t generation) {
  if (!steps_.preparePendingPairedVaultUnlockBeforeHydration) co_return false;
  const auto prepare = steps_.preparePendingPairedVaultUnlockBeforeHydration;
  const bool deferred = co_await prepare(std::move(session), generation);
  co_return deferred;
}

// ---- Start-up

void RootSessionBootstrap::settleStoredSessionRestore() {
  if (!restoringStoredSessionAtStart_) return;
  restoringStoredSessionAtStart_ = false;
  if (context_.mounted) context_.rebuildView();
}

QCoro::Task<void> RootSessionBootstrap::startUnlockedSessionBootstrap() {
  auto alive = context_.alive;
  const std::int64_t generation = context_.authenticationGeneration;
  // However the start ends (a hold, a failure, the root gone), the restore
  // is settled with it.
  struct Settle {
    RootSessionBootstrap* bootstrap;
    std::shared_ptr<RootAliveToken> alive;
    ~Settle() {
      if (alive->isAlive()) bootstrap->settleStoredSessionRestore();
    }
  } settle{this, alive};
  co_await awaitAppLockInitialization();
  if (!alive->isAlive()) co_return;
  const bool held = co_await holdRetainedLocalUnlock(generation);
  if (!alive->isAlive()) co_return;
  if (held) {
    launchDetached(accountClosures_.reconcileAccountClosures(), "Account closure reconciliation");
    co_return;
  }
  hostedAuth_.startSupabaseAuthSessionRestore();
  QCoro::Task<void> bootstrap = bootstrapDeviceBoundSession();
  launchDetached(accountClosures_.reconcileAccountClosures(), "Account closure reconciliation");
  co_await std::move(bootstrap);
}

QCoro::Task<void> RootSessionBootstrap::bootstrapDeviceBoundSession() {
  SharedTask<void> running;
  if (authenticatedRefreshFuture_) {
    running = authenticatedRefreshFuture_->task;
  } else {
    running = startFlight([this] { return bootstrapBody(); });
  }
  try {
    co_await running.get();
  } catch (...) {
    // The bootstrap never reports a failure.
  }
}

QCoro::Task<void> RootSessionBootstrap::bootstrapBody() {
  auto alive = context_.alive;
  const std::int64_t generation = context_.authenticationGeneration;
  const NextEventLoopTurn turn;
  co_await turn;
  if (!alive->isAlive()) co_return;
  try {
    co_await bootstrapSteps(generation, alive);
  } catch (...) {
    // Any failure ends the bootstrap quietly.
  }
}

QCoro::Task<void> RootSessionBootstrap::bootstrapSteps(std::int64_t g, std::shared_ptr<RootAliveToken> alive) {
  ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  // A level-2 recovery completion in flight comes first; a failure to read
  // it is ignored.
  if (steps_.readLevel2CompletionInFlight) {
    bool routed = false;
    bool superseded = false;
    try {
      const auto read = steps_.readLevel2CompletionInFlight;
      const std::optional<RootLevel2CompletionInFlight> completion = co_await read();
      if (!alive->isAlive() || !context_.isCurrentGeneration(g)) {
        superseded = true;
      } else if (completion) {
        const std::optional<std::string> active =
            runtime != nullptr ? runtime->readPersistedActiveUserId() : std::nullopt;
        if (!context_.isCurrentGeneration(g)) {
          superseded = true;
        } else if (!active || *active == completion->userId) {
          if (steps_.routeToLevel2CompletionResume) steps_.routeToLevel2CompletionResume(*completion);
          routed = true;
        }
      }
    } catch (...) {
      // Ignored: the bootstrap goes on.
    }
    if (!alive->isAlive() || superseded || routed) co_return;
  }

  co_await awaitAppLockInitialization();
  if (!alive->isAlive()) co_return;
  // The app-lock gate takes over while the app is locked.
  if (appLockHoldsAppLocked()) co_return;
  if (runtime == nullptr) co_return;

  std::optional<ZelvaneRuntimeSession> session = co_await runtime->ensureBootstrapped();
  if (!alive->isAlive()) co_return;
  if (runtime->vaultLocked()) {
    const bool held = co_await holdRetainedLocalUnlock(g);
    if (!alive->isAlive() || held) co_return;
  }
  if (!session && !hostedAuth_.supabaseAuthSession() && hostedAuth_.supabaseAuthSessionRestore()) {
    const SharedTask<void> restore = *hostedAuth_.supabaseAuthSessionRestore();
    try {
      co_await restore.get();
    } catch (...) {
      // Without a restored session there is nothing to bootstrap from.
    }
    if (!alive->isAlive()) co_return;
  }
  if (!session) {
    session = co_await bootstrapDeviceBoundSessionFromSupabaseIfPossible(g);
    if (!alive->isAlive()) co_return;
  }
  if (!context_.isCurrentGeneration(g)) co_return;

  if (context_.mounted && !session && runtime->vaultLocked()) {
    context_.rebuildView();
    const std::optional<ZelvaneRuntimeSession> restored = co_await runtime->restorePersistedSessionForLifecycleAction();
    if (!alive->isAlive() || !context_.isCurrentGeneration(g)) co_return;
    if (restored && runtimeSession_.guardCurrentRuntimeSession(*restored, true)) {
      co_await preparePendingPairedVaultUnlock(*restored, g);
      if (!alive->isAlive()) co_return;
    }
  }
  if (!context_.mounted || !session) co_return;

  context_.authenticatedRefreshRequested = true;
  runtimeSession_.applyRuntimeProfile();
  // The session is back: the routes decide with its profile, and the
  // hydration below does not hold them.
  restoringStoredSessionAtStart_ = false;
  context_.rebuildView();
  if (!runtimeSession_.guardCurrentRuntimeSession(*session, true)) co_return;
  runtimeSession_.bindVaultStateToSession(*session);
  const bool deferred = co_await preparePendingPairedVaultUnlock(*session, g);
  if (!alive->isAlive() || deferred) co_return;

  if (!context_.isCurrentGeneration(g)) co_return;
  if (steps_.bootstrapHydration) {
    const auto hydrate = steps_.bootstrapHydration;
    co_await hydrate(*session, g);
    if (!alive->isAlive()) co_return;
  }
  const ZelvaneAppState* appState = context_.services.appState;
  if (context_.isCurrentGeneration(g) && (appState == nullptr || !appState->isOffline()) &&
      steps_.flushPendingOfflineSyncQueue) {
    steps_.flushPendingOfflineSyncQueue();
  }
}

QCoro::Task<std::optional<ZelvaneRuntimeSession>>
RootSessionBootstrap::bootstrapDeviceBoundSessionFromSupabaseIfPossible(std::int64_t g) {
  auto alive = context_.alive;
  requireCurrentAuthenticationAttempt(context_, g);
  ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  RootHostedAuthSession::Session hosted = hostedAuth_.supabaseAuthSession();
  if (runtime == nullptr || !hosted ||
      hosted->authenticatorAssuranceLevel() != ZelvaneSupabaseAuthenticatorAssuranceLevel::aal2 ||
      runtime->heldSession() || runtime->vaultLocked()) {
    co_return std::nullopt;
  }
  std::string token = hostedAuth_.currentPairingSupabaseAccessToken().value_or(std::string());
  if (token.empty() && hosted->refreshToken() && !hosted->refreshToken()->empty() && context_.services.supabaseAuth) {
    std::exception_ptr failure;
    try {
      ZelvaneSupabaseAuthSession refreshed = co_await awaitCurrentAuthenticationAttempt(
          &context_, alive, context_.services.supabaseAuth->refreshSession(*hosted->refreshToken()), g);
      co_await hostedAuth_.rememberSupabaseAuthSessionForAuthentication(refreshed, g);
      token = refreshed.accessToken();
      hosted = std::make_shared<const ZelvaneSupabaseAuthSession>(std::move(refreshed));
    } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
      failure = std::current_exception();
    } catch (...) {
      token.clear();
    }
    if (failure) std::rethrow_exception(failure);
    if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
  }
  if (token.empty() || hosted->authenticatorAssuranceLevel() != ZelvaneSupabaseAuthenticatorAssuranceLevel::aal2) {
    co_return std::nullopt;
  }
  requireCurrentAuthenticationAttempt(context_, g);
  const std::string userId = hosted->user().id;
  std::exception_ptr failure;
  std::optional<ZelvaneRuntimeSession> session;
  try {
    session = co_await awaitCurrentAuthenticationAttempt(
        &context_, alive, runtime->bootstrapWithSupabaseAccessToken(hosted->user().email, token, userId), g);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
      throw;
    } catch (...) {
    }
    if (isZelvaneAccountClosureInProgressError(failure)) {
      launchDetached(accountClosures_.cleanUpAccountBeingClosed(userId), "Clean-up of an account being closed");
    }
    co_return std::nullopt;
  }
  if (!runtimeSession_.guardCurrentRuntimeSession(*session, true)) co_return std::nullopt;
  co_return session;
}

// ---- Authenticated refresh

QCoro::Task<void> RootSessionBootstrap::handleAuthenticated(std::optional<std::int64_t> scheduled) {
  auto alive = context_.alive;
  const std::int64_t g = scheduled.value_or(context_.authenticationGeneration);
  const ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  std::optional<ZelvaneRuntimeSession> initial = runtime != nullptr ? runtime->currentSession() : std::nullopt;
  if (!initial) initial = context_.boundRuntimeSession;
  if (!stillCurrent(alive, g)) co_return;

  if (authenticatedRefreshFuture_) {
    const Flight running = *authenticatedRefreshFuture_;
    try {
      co_await running.task.get();
    } catch (...) {
      // Its failure belongs to its own caller.
    }
    if (!stillCurrent(alive, g) || context_.queuedAuthenticatedRefreshGeneration == g) co_return;
    if (authenticatedRefreshFuture_ && authenticatedRefreshFuture_->id != running.id) {
      const SharedTask<void> other = authenticatedRefreshFuture_->task;
      co_await other.get();
      co_return;
    }
  }
  const SharedTask<void> mine = startFlight([this, g, initial] { return authenticatedBody(g, initial); });
  co_await mine.get();
}

QCoro::Task<void> RootSessionBootstrap::authenticatedBody(std::int64_t g,
                                                          std::optional<ZelvaneRuntimeSession> initial) {
  auto alive = context_.alive;
  context_.authenticatedRefreshRequested = true;
  if (!stillCurrent(alive, g)) co_return;
  const NextEventLoopTurn turn;
  co_await turn;
  if (!stillCurrent(alive, g)) co_return;
  ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  if (runtime == nullptr) co_return;

  leaseRenewal_.flushSuppressedHumanActivity(g, initial);
  if (ZelvaneCurrentAppSessionLifecycleController* lifecycle = context_.services.sessionLifecycle) {
    co_await lifecycle->awaitPendingHumanActivityRenewal();
    if (!alive->isAlive()) co_return;
  }
  co_await runtime->awaitPendingHumanActivityRotation();
  if (!stillCurrent(alive, g)) co_return;

  runtimeSession_.applyRuntimeProfile();
  context_.rebuildView();
  const std::optional<ZelvaneRuntimeSession> session = runtime->currentSession();
  if (!session) co_return;

  const bool restoring = steps_.restoringAfterLocalUnlock && steps_.restoringAfterLocalUnlock();
  const std::shared_ptr<DeviceSigningKeyStore> keys = context_.services.deviceSigningKeyStore;
  if (!restoring && keys) {
    const std::optional<DeviceSigningKeyMetadata> metadata = co_await keys->readMetadata(session->userId());
    if (!stillCurrent(alive, g)) co_return;
    ZelvaneAppLockController* appLock = context_.services.appLock;
    if (metadata && appLock != nullptr && metadata->deviceId == session->deviceId() &&
        metadata->generation == session->deviceGeneration() && metadata->sessionId == session->sessionId()) {
      co_await appLock->bindAuthenticatedInstallation(session->userId(), metadata->clientInstallId);
      if (!stillCurrent(alive, g)) co_return;
    }
  }

  if (!runtimeSession_.guardCurrentRuntimeSession(*session)) co_return;
  runtimeSession_.bindVaultStateToSession(*session);
  const bool deferred = co_await preparePendingPairedVaultUnlock(*session, g);
  if (!alive->isAlive() || deferred) co_return;
  if (stillCurrent(alive, g) && steps_.authenticatedHydration) {
    const auto hydrate = steps_.authenticatedHydration;
    co_await hydrate(*session, g);
  }
}

void RootSessionBootstrap::scheduleAuthenticatedRefreshIfNeeded() {
  const ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  if (runtime == nullptr || !runtime->heldSession() || context_.authenticatedRefreshRequested) return;
  const std::int64_t g = context_.authenticationGeneration;
  context_.authenticatedRefreshRequested = true;
  if (authenticatedRefreshInFlight_ || authenticatedRefreshFuture_) {
    queueAuthenticatedRefreshAfterCurrent(g);
    return;
  }
  auto alive = context_.alive;
  auto run = [this, alive, g] {
    if (!alive->isAlive() || !context_.mounted || !context_.isCurrentGeneration(g)) return;
    launchDetached(handleAuthenticated(g), "Authenticated refresh");
  };
  if (context_.services.frames != nullptr) {
    context_.services.frames->addPostFrameCallback(run);
  } else {
    run();
  }
}

void RootSessionBootstrap::queueAuthenticatedRefreshAfterCurrent(std::int64_t g) {
  if (context_.queuedAuthenticatedRefreshGeneration == g) return;
  if (!authenticatedRefreshFuture_) {
    launchDetached(handleAuthenticated(g), "Authenticated refresh");
    return;
  }
  context_.queuedAuthenticatedRefreshGeneration = g;
  launchDetached(runQueuedRefresh(authenticatedRefreshFuture_->task, g), "Queued authenticated refresh");
}

QCoro::Task<void> RootSessionBootstrap::runQueuedRefresh(SharedTask<void> running, std::int64_t g) {
  auto alive = context_.alive;
  try {
    co_await running.get();
  } catch (...) {
    // The queued refresh runs whatever became of the running one.
  }
  if (!alive->isAlive()) co_return;
  if (context_.queuedAuthenticatedRefreshGeneration == g) context_.queuedAuthenticatedRefreshGeneration.reset();
  if (!context_.mounted || !context_.isCurrentGeneration(g)) co_return;
  co_await handleAuthenticated(g);
}

// ---- Peer rotation

QCoro::Task<bool> RootSessionBootstrap::synchronizeRuntimeSessionFromPeer(std::function<bool()> stillCurrentRequest) {
  auto alive = context_.alive;
  ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  const ZelvaneCurrentAppSessionLifecycleController* lifecycle = context_.services.sessionLifecycle;
  if (runtime == nullptr) co_return false;
  const std::int64_t counter = runtime->sessionRevision();
  const std::int64_t g = context_.authenticationGeneration;
  const std::optional<std::int64_t> revision =
      lifecycle != nullptr ? std::optional<std::int64_t>(lifecycle->generation()) : std::nullopt;
  const bool adopted = co_await runtime->synchronizeCurrentFamilyFromPersistedSession(stillCurrentRequest);
  if (!adopted || !stillCurrentRequest() || !alive->isAlive() || !context_.mounted ||
      !context_.isCurrentGeneration(g)) {
    co_return false;
  }
  if (lifecycle != nullptr && std::optional<std::int64_t>(lifecycle->generation()) != revision) co_return false;
  const std::optional<ZelvaneRuntimeSession> current = runtime->currentSession();
  if (!current || runtime->sessionRevision() != counter + 1) co_return false;
  runtimeSession_.bindVaultStateToSession(*current);
  context_.rebuildView();
  co_return true;
}

}  // namespace zelvane
