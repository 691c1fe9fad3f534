// Whether the signed-in session of the app's one window is still in use.
//
// The controller keeps an idle deadline 900 s after the last human activity
// (capped by the device-bound session's lease), shows a warning 60 s before it,
// closes the session locally when it passes, renews the server lease after
// human activity, keeps a 900 s pre-authentication window between hosted
// sign-in and the device-bound session, locks and purges runtime secrets on
// request and runs the logout through the logout orchestrator. It never talks
// to the server itself: renewal, purging and clean-up are the root's callbacks.
//
// Only the server ends a session at renewal: a renewal that does not reach
// it (no connection, no answer in time) keeps the session as it is and is
// tried again every `unreachableRenewalRetryDelay` while its activity is the
// newest one and within its idle window.
//
// Every state change notifies the listeners. `generation` rises at every
// activation, lock, session end and disposal; work that suspends compares it
// afterwards and gives up when it changed. Timers run on the injected
// scheduler and times come from the injected clock, so everything runs on
// virtual time in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/auth/lifecycle/change_listeners.h"
#include "app/auth/lifecycle/zelvane_current_app_logout_orchestrator.h"
#include "app/auth/lifecycle/zelvane_session_lifecycle_signal.h"
#include "app/core/async/scheduler.h"
#include "app/core/clock.h"
#include "app/core/utc_instant.h"

namespace zelvane {

class SecureRandom;
class ZelvaneNativeAuthenticationLifecycle;

struct ZelvaneHumanActivityEvent {
  UtcInstant at;
  bool operator==(const ZelvaneHumanActivityEvent&) const = default;
};

enum class ZelvaneCurrentAppLogoutReason { userInitiated, idleTimeout, remoteSurface };

// How the root settled a live session the server no longer admits.
enum class ZelvaneRefusedSessionOutcome {
  resumed,      // the session's family goes on under a new token: the owner works on
  ended,        // the server no longer knows the device: the root ended the session
  unreachable,  // the server could not be reached to settle it: try again later
  refused,      // nothing could be settled: the refusal ends the session as any other
};

// The root's side of the lifecycle; every function is required.
struct ZelvaneSessionLifecycleCallbacks {
  // The lease expiry of the current device-bound session, or nothing without one.
  std::function<std::optional<UtcInstant>()> readLeaseExpiry;
  // Renews the current session's lease for one activity; fails with the server's error.
  std::function<QCoro::Task<void>(ZelvaneHumanActivityEvent)> renewLease;
  // Adopts a newer persisted session of the same family while the predicate
  // holds; true when it did.
  std::function<QCoro::Task<bool>(std::function<bool()> stillCurrent)> synchronizeFromPeer;
  // Purges the runtime secrets after a lock.
  std::function<QCoro::Task<void>()> purgeRuntimeSecrets;
  // Starts the local clean-up of an account whose closure is in progress; false
  // when no account can be named.
  std::function<bool()> cleanUpAccountRefusedAtLeaseRenewal;
  // Settles a renewal refused although the session's lease is still valid
  // (isZelvaneSessionRefusedWhileLive): a renewal whose answer was lost has
  // rotated the token on the server, and a revoked device's sessions are
  // ended there, and only the device's own session challenge tells the two
  // apart. Unset: such a refusal logs out like the others.
  std::function<QCoro::Task<ZelvaneRefusedSessionOutcome>()> settleRefusedSession;
  // Told synchronously when a logout begins.
  std::function<void(ZelvaneCurrentAppLogoutReason)> onLogoutStarted;
  // Told when the orchestrator has finished.
  std::function<void(const ZelvaneCurrentAppLogoutOutcome&)> onLogoutCompleted;
  // Told when the pre-authentication window ran out.
  std::function<void()> onPreAuthExpired;
};

class ZelvaneCurrentAppSessionLifecycleController {
 public:
  static constexpr Duration idleTimeout = std::chrono::seconds(900);
  static constexpr Duration idleWarningLead = std::chrono::seconds(60);
  static constexpr Duration preAuthTimeout = std::chrono::seconds(900);
  static constexpr Duration unreachableRenewalRetryDelay = std::chrono::seconds(30);

  // The clock, scheduler, random source and native lifecycle are services that
  // outlive the controller. Draws the instance id and subscribes to the
  // transport's incoming signals.
  ZelvaneCurrentAppSessionLifecycleController(std::shared_ptr<ZelvaneCurrentAppLogoutOrchestrator> logoutOrchestrator,
                                              ZelvaneSessionLifecycleCallbacks callbacks,
                                              ZelvaneNativeAuthenticationLifecycle& nativeAuthentication,
                                              const Clock& clock, Scheduler& scheduler, SecureRandom& random,
                                              std::shared_ptr<ZelvaneSessionLifecycleSignalTransport> transport =
                                                  std::make_shared<NoopZelvaneSessionLifecycleSignalTransport>());
  // Disposes: pending work that resumes later finds the controller disposed.
  ~ZelvaneCurrentAppSessionLifecycleController();
  ZelvaneCurrentAppSessionLifecycleController(const ZelvaneCurrentAppSessionLifecycleController&) = delete;
  ZelvaneCurrentAppSessionLifecycleController& operator=(const ZelvaneCurrentAppSessionLifecycleController&) = delete;

  // The read-only view.
  const std::string& instanceId() const;
  bool hasActiveSession() const;
  bool isLocked() const;
  bool idleWarningVisible() const;
  std::optional<UtcInstant> idleDeadline() const;
  std::optional<UtcInstant> preAuthDeadline() const;
  std::int64_t generation() const;
  bool runtimeSecretsPurgeFailed() const;
  bool isLogoutInFlight() const;
  // The last lease renewal did not reach the server and waits to be tried again.
  bool renewalAwaitsServer() const;

  int addListener(ChangeListeners::Listener listener);
  void removeListener(int id);

  void beginPreAuthScope();
  void sessionBecameActive(UtcInstant leaseExpiry);
  // One human activity; called by the human-activity boundary.
  void recordHumanActivity();
  // Records an activity and waits for its lease renewal (before a voice action).
  QCoro::Task<void> awaitHumanActivity();
  QCoro::Task<void> awaitPendingHumanActivityRenewal();
  void renewDeferredHumanActivity(ZelvaneHumanActivityEvent event);
  void acceptHumanActivityLease(ZelvaneHumanActivityEvent event, UtcInstant leaseExpiry, std::int64_t generation,
                                std::optional<UtcInstant> selectedPeerLease);
  // Never fails; a failed purge sets `runtimeSecretsPurgeFailed`.
  QCoro::Task<void> lockAndPurgeForSecurityInvalidation(bool broadcast = true);
  void retainLocalClosure();
  bool expireIfIdleDeadlinePassed();
  bool handleResumed();
  void handleOrdinaryBackground();
  QCoro::Task<ZelvaneCurrentAppLogoutOutcome> logout();
  void sessionEnded();
  void dispose();

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace zelvane
