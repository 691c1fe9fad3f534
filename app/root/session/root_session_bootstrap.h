// The start-up bootstrap of the device-bound session and the authenticated
// refresh after a sign-in, an unlock or a pairing. Both run as the one
// authenticated refresh of the root (never two at once), capture the
// authentication generation and end quietly at the first check that finds
// it moved on; both end in the hydration of the view model for the session.
//
// The hydration, the hold of a retained local unlock, the paired-vault
// unlock, the level-2 completion, the offline flush and the restore after a
// local unlock belong to other collaborators of the root: they are reached
// through `RootSessionBootstrapSteps`, and each step left unset answers as on
// a device where that feature never ran.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/auth/session/zelvane_runtime_session.h"
#include "app/core/async/shared_task.h"
#include "app/recovery/level2/z7_level2_completion_probe.h"
#include "app/root/session/root_context.h"

namespace zelvane {

class RootAccountClosures;
class RootAuthenticatedHydration;
class RootHostedAuthSession;
class RootLeaseRenewal;
class RootPairingAdmission;
class RootRuntimeSession;

// A level-2 recovery completion that a restart must resume.
using RootLevel2CompletionInFlight = Z7Level2CompletionInFlight;

struct RootSessionBootstrapSteps {
  using SessionStep = std::function<QCoro::Task<void>(ZelvaneRuntimeSession, std::int64_t generation)>;
  using SessionQuestion = std::function<QCoro::Task<bool>(ZelvaneRuntimeSession, std::int64_t generation)>;

  // The bootstrap's hydration of the view model for the session, run inside
  // its hydration continuation. Unset: nothing is hydrated.
  SessionStep bootstrapHydration;
  // The authenticated refresh's hydration, the same way.
  SessionStep authenticatedHydration;
  // Whether a retained local unlock holds the app (then the bootstrap only
  // reconciles account closures). Unset: never.
  std::function<QCoro::Task<bool>(std::int64_t generation)> holdRetainedLocalUnlockIfRequired;
  // Schedules a paired-vault unlock marked for the session's user; true
  // when the hydration waits for it. Unset: none is marked.
  SessionQuestion preparePendingPairedVaultUnlockBeforeHydration;
  // The level-2 recovery completion in flight, and its resume. Unset: none
  // in flight.
  std::function<QCoro::Task<std::optional<RootLevel2CompletionInFlight>>()> readLevel2CompletionInFlight;
  std::function<void(RootLevel2CompletionInFlight)> routeToLevel2CompletionResume;
  // Starts the flush of the offline queue. Unset: nothing is queued.
  std::function<void()> flushPendingOfflineSyncQueue;
  // Whether a session restore after a local unlock runs. Unset: never.
  std::function<bool()> restoringAfterLocalUnlock;
};

class RootSessionBootstrap {
 public:
  // Tells the account closures which refresh runs and becomes the body the
  // pairing admission starts once the window is admitted.
  RootSessionBootstrap(RootContext& context, RootRuntimeSession& runtimeSession, RootHostedAuthSession& hostedAuth,
                       RootAccountClosures& accountClosures, RootLeaseRenewal& leaseRenewal,
                       RootPairingAdmission& pairingAdmission);
  RootSessionBootstrap(const RootSessionBootstrap&) = delete;
  RootSessionBootstrap& operator=(const RootSessionBootstrap&) = delete;

  void setSteps(RootSessionBootstrapSteps steps) { steps_ = std::move(steps); }
  // Runs the hydration of `hydration` (which outlives this) after a
  // bootstrap and after an authenticated refresh.
  void setHydration(RootAuthenticatedHydration& hydration);
  RootSessionBootstrapSteps& steps() { return steps_; }
  // The app lock's initialisation the composition root started; without
  // one the bootstrap starts it (once) itself.
  void setAppLockInitialization(SharedTask<void> initialization) { appLockInitialization_ = std::move(initialization); }

  // The body the window's admission starts once: waits for the app lock,
  // then restores the hosted-auth session and bootstraps the device-bound
  // session beside the account-closure reconciliation.
  QCoro::Task<void> startUnlockedSessionBootstrap();
  // Single flight: the running refresh when there is one, else a new
  // bootstrap. Never fails.
  QCoro::Task<void> bootstrapDeviceBoundSession();
  // A device-bound session from the remembered aal2 hosted-auth session, or
  // none. An invalidated attempt throws.
  QCoro::Task<std::optional<ZelvaneRuntimeSession>> bootstrapDeviceBoundSessionFromSupabaseIfPossible(
      std::int64_t generation);
  // The authenticated refresh for `scheduledAuthenticationGeneration` (the
  // current generation when none); its failure reaches the caller.
  QCoro::Task<void> handleAuthenticated(std::optional<std::int64_t> scheduledAuthenticationGeneration = std::nullopt);
  // Once per signed-in session: the refresh after the next frame, or queued
  // behind the running one.
  void scheduleAuthenticatedRefreshIfNeeded();
  // One refresh for `generation` after the running one (at once without one).
  void queueAuthenticatedRefreshAfterCurrent(std::int64_t generation);
  // Adopts a peer's rotation of the held family; true only when exactly that
  // happened and nothing else moved meanwhile.
  QCoro::Task<bool> synchronizeRuntimeSessionFromPeer(std::function<bool()> stillCurrent);

  // The running bootstrap or authenticated refresh.
  std::optional<SharedTask<void>> authenticatedRefreshFuture() const;
  // From the start on, while the runtime had a stored session then and the
  // start's bootstrap has not yet settled whether it is back (restored,
  // bootstrapped again, or none): the routes show their spinner meanwhile.
  bool restoringStoredSessionAtStart() const { return restoringStoredSessionAtStart_; }
  bool authenticatedRefreshInFlight() const { return authenticatedRefreshInFlight_; }

 private:
  struct Flight {
    std::uint64_t id = 0;
    SharedTask<void> task;
  };

  SharedTask<void> startFlight(const std::function<QCoro::Task<void>()>& body);
  QCoro::Task<void> runFlight(QCoro::Task<void> body, std::uint64_t id, std::shared_ptr<RootAliveToken> alive);
  void endFlight(std::uint64_t id);
  QCoro::Task<void> bootstrapBody();
  QCoro::Task<void> bootstrapSteps(std::int64_t generation, std::shared_ptr<RootAliveToken> alive);
  QCoro::Task<void> authenticatedBody(std::int64_t generation, std::optional<ZelvaneRuntimeSession> initial);
  QCoro::Task<void> runQueuedRefresh(SharedTask<void> running, std::int64_t generation);
  QCoro::Task<void> awaitAppLockInitialization();
  QCoro::Task<bool> holdRetainedLocalUnlock(std::int64_t generation);
  QCoro::Task<bool> preparePendingPairedVaultUnlock(ZelvaneRuntimeSession session, std::int64_t generation);
  bool appLockHoldsAppLocked() const;
  bool stillCurrent(const std::shared_ptr<RootAliveToken>& alive, std::int64_t generation) const;

  RootContext& context_;
  RootRuntimeSession& runtimeSession_;
  RootHostedAuthSession& hostedAuth_;
  RootAccountClosures& accountClosures_;
  RootLeaseRenewal& leaseRenewal_;
  RootSessionBootstrapSteps steps_;
  std::optional<SharedTask<void>> appLockInitialization_;
  std::optional<Flight> authenticatedRefreshFuture_;
  std::uint64_t currentFlight_ = 0;
  std::uint64_t flightCounter_ = 0;
  bool authenticatedRefreshInFlight_ = false;
  bool restoringStoredSessionAtStart_ = false;
  // Ends the start's restore (once) and lets the routes decide again.
  void settleStoredSessionRestore();
};

}  // namespace zelvane
