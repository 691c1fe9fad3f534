/*
 * Runs the state machine behind the session lifecycle: activation and human activity set
 * deadlines, timers and clock checks enforce them, and lock, closure, logout or session end retire
 * them. The public class forwards to a shared Impl. Its coroutines hold a strong pointer to that
 * Impl across suspension, while timers and the signal subscription hold weak ones. Work that waits
 * on a callback captures the generation first and checks it again before it changes session state.
 * One lease renewal runs at a time with at most one newer activity queued behind it, and
 * concurrent logout calls share one task.
 */
#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/launch_detached.h"
#include "app/core/async/shared_task.h"
#include "app/core/errors.h"
#include "app/core/hex.h"
#include "app/core/secure_random.h"
#include "app/platform/http_client.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"

namespace zelvane {

namespace {

constexpr char kUnlockedSessionRequired[] = "Current unlocked session is required.";
constexpr char kHumanActivitySuperseded[] = "Human activity was superseded.";

}  // namespace

// The state lives here, shared with the pending coroutines and timers, so a
// step that resumes after the controller was destroyed finds it disposed
// instead of freed.
class ZelvaneCurrentAppSessionLifecycleController::Impl : public std::enable_shared_from_this<Impl> {
 public:
  using Self = std::shared_ptr<Impl>;

  Impl(std::shared_ptr<ZelvaneCurrentAppLogoutOrchestrator> orchestrator, ZelvaneSessionLifecycleCallbacks callbacks,
       ZelvaneNativeAuthenticationLifecycle& nativeAuthentication, const Clock& clock, Scheduler& scheduler,
       std::string instanceId, std::shared_ptr<ZelvaneSessionLifecycleSignalTransport> transport)
      : orchestrator(std::move(orchestrator)),
        callbacks(std::move(callbacks)),
        nativeAuthentication(nativeAuthentication),
        clock(clock),
        scheduler(scheduler),
        instanceId(std::move(instanceId)),
        transport(std::move(transport)) {}

  void subscribe() {
    std::weak_ptr<Impl> weak = weak_from_this();
    // The transport gets a weak pointer, so its stored handler does not keep the Impl alive.
    subscription = transport->subscribe([weak](const ZelvaneSessionLifecycleSignal& signal) {
      if (auto self = weak.lock()) handleRemoteSignal(self, signal);
    });
  }

  // ---- Shared conditions

  UtcInstant now() const { return clock.now(); }
  bool logoutInFlight() const { return logoutId != 0; }
  bool renewalInFlight() const { return renewalId != 0; }
  bool activeAndUnlocked() const { return hasActiveSession && !isLocked; }
  // The test for a step that has just resumed. A renewal that captured generation 4 and resumes
  // after a lock finds 5 and gives up, even if a new activation has made the session active and
  // unlocked again.
  bool currentFor(std::int64_t captured) const {
    return !isDisposed && activeAndUnlocked() && !logoutInFlight() && generation == captured;
  }
  void notify() const { listeners.notify(); }

  // ---- 1. Activation

  void sessionBecameActive(UtcInstant leaseExpiry) {
    if (isDisposed) return;
    // Raised before anything else changes, so work still suspended from an earlier session cannot
    // pass currentFor() and write into this one.
    generation += 1;
    hasActiveSession = true;
    isLocallyClosed = false;
    isLocked = false;
    idleWarningVisible = false;
    const UtcInstant at = now();
    // The earliest limit wins. With now at 1000 s, a lease to 5000 gives 1900 and a lease to 1500
    // gives 1500. A lease that is already over gives 1000, so the idle timer is armed with no
    // delay. A pre-authentication deadline still ahead, say 1300, also caps the result, so signing
    // in does not lengthen that window.
    UtcInstant deadline = at + ZelvaneCurrentAppSessionLifecycleController::idleTimeout;
    if (leaseExpiry > at && leaseExpiry < deadline) deadline = leaseExpiry;
    if (!(leaseExpiry > at)) deadline = at;
    if (preAuthDeadline && *preAuthDeadline > at && *preAuthDeadline < deadline) deadline = *preAuthDeadline;
    idleDeadline = deadline;
    // Must follow the deadline calculation, which still reads preAuthDeadline.
    disarmPreAuth();
    scheduleIdleWindow();
    notify();
  }

  // ---- 2. Human activity

  void recordHumanActivity() {
    if (isDisposed || logoutInFlight()) return;
    if (hasActiveSession) {
      if (isLocked) return;
      // Activity at or after the deadline does not revive the session. The timer may not have run
      // yet, so the clock decides here and the session is closed instead of extended.
      if (expireIfIdleDeadlinePassed()) return;
      const UtcInstant at = now();
      lastHumanActivityAt = at;
      idleWarningVisible = false;
      // The full 900 s are granted before the server has answered; acceptHumanActivityLease() can
      // bring the deadline down to the lease once it is reported.
      idleDeadline = at + ZelvaneCurrentAppSessionLifecycleController::idleTimeout;
      scheduleIdleWindow();
      notify();
      queueLeaseRenewal(ZelvaneHumanActivityEvent{at});
      return;
    }
    // After a local closure, activity opens no pre-authentication window; an activation, a logout
    // or sessionEnded() clears the flag.
    if (isLocallyClosed) return;
    // A window that has run out is reported through onPreAuthExpired before this activity opens a
    // fresh one. The result is not needed, as the activity counts either way.
    expirePreAuthIfDeadlinePassed(now());
    const UtcInstant at = now();
    lastHumanActivityAt = at;
    preAuthDeadline = at + ZelvaneCurrentAppSessionLifecycleController::preAuthTimeout;
    schedulePreAuthTimer();
    notify();
  }

  // ---- 3. Lease renewal queue

  void queueLeaseRenewal(ZelvaneHumanActivityEvent event) {
    // Bursts of activity collapse here: while one renewal runs, the others compete for a single
    // queue slot, so ten activities during a slow renewal lead to one follow-up and not ten.
    if (renewalInFlight()) {
      // The newest activity wins; an equal time replaces.
      if (!queuedActivity || !(queuedActivity->at > event.at)) queuedActivity = event;
      return;
    }
    const std::uint64_t id = ++lastRenewalId;
    // Set before the coroutine is created, because a QCoro task runs at once up to its first
    // suspension. A renewal that finishes in that stretch must find its own number here in order
    // to clear it.
    renewalId = id;
    SharedTask<void> started(runRenewal(shared_from_this(), event, id));
    // A renewal that settled at once has cleared itself (and may have started the next).
    if (renewalId == id) renewal = started;
  }

  // Static with Self by value: the coroutine frame owns a reference, so the state outlives a
  // controller destroyed while the renewal is suspended. Failures are swallowed, so those waiting
  // on the task read the outcome from the flags.
  static QCoro::Task<void> runRenewal(Self self, ZelvaneHumanActivityEvent event, std::uint64_t id) {
    try {
      co_await renewFromHumanActivity(self, event);
    } catch (...) {
      // The renewal reports its failures through the state; nothing else to tell.
    }
    // Cleared before the queue is drained. Otherwise queueLeaseRenewal() would still see a renewal
    // in flight and put the activity back in the slot with nothing left to pick it up.
    if (self->renewalId == id) {
      self->renewalId = 0;
      self->renewal = SharedTask<void>();
    }
    const auto queued = self->queuedActivity;
    self->queuedActivity.reset();
    if (queued && !self->isDisposed && self->activeAndUnlocked() && !self->logoutInFlight()) {
      self->renewDeferredHumanActivity(*queued);
    }
  }

  void renewDeferredHumanActivity(ZelvaneHumanActivityEvent event) {
    if (isDisposed || !activeAndUnlocked() || logoutInFlight()) return;
    if (expireIfIdleDeadlinePassed()) return;
    const UtcInstant at = now();
    // An event later than the current clock, as after the clock was set back, is dropped.
    if (event.at > at) return;
    // The event must be inside its own idle window and still the newest. An event at 100 s is
    // renewed at 130 if the last activity is also 100. It is dropped if the last activity is 120,
    // since that one queued its own renewal, and from 1000 s on because its window is over.
    if (event.at + ZelvaneCurrentAppSessionLifecycleController::idleTimeout > at && lastHumanActivityAt &&
        !(event.at < *lastHumanActivityAt)) {
      queueLeaseRenewal(event);
    }
  }

  // `afterResume`: the renewal runs again on the token the root has just
  // had the refused session continued with; a second refusal is not settled
  // again.
  static QCoro::Task<void> renewFromHumanActivity(Self self, ZelvaneHumanActivityEvent event,
                                                  bool afterResume = false) {
    const std::int64_t captured = self->generation;
    // The error is carried out of the handler because C++ does not allow co_await inside a catch
    // block, and settling the refusal has to wait.
    std::exception_ptr error;
    try {
      auto renewing = self->callbacks.renewLease(event);
      co_await std::move(renewing);
    } catch (...) {
      error = std::current_exception();
    }
    // Success and failure are both ignored once the session was locked, closed, replaced or logged
    // out during the wait.
    if (!self->currentFor(captured)) co_return;
    if (!error) {
      // The deadline can pass while the server answers. The session is then closed locally, and
      // peers are not told of activity.
      if (self->expireIfIdleDeadlinePassed()) co_return;
      self->leaseRenewalFailed = false;
      self->renewalAwaitsServer = false;
      // Tells the other surfaces to pick up the renewed lease. It is awaited, so the renewal
      // counts as in flight until the signal has gone out or failed.
      co_await publish(self, ZelvaneSessionLifecycleSignalAction::humanActivity);
      self->notify();
      co_return;
    }
    // Tested before leaseRenewalFailed is set: an unreachable server is no refusal, and setting
    // the flag would make awaitHumanActivity() throw.
    if (isServerUnreachable(error)) {
      self->awaitServerForRenewal(event);
      co_return;
    }
    self->leaseRenewalFailed = true;
    const std::optional<UtcInstant> lease = self->callbacks.readLeaseExpiry();
    if (!afterResume && self->callbacks.settleRefusedSession && lease &&
        isZelvaneSessionRefusedWhileLive(error, *lease, self->now())) {
      // Starts as refused, so a settling callback that throws takes the same path as one that
      // settled nothing.
      ZelvaneRefusedSessionOutcome outcome = ZelvaneRefusedSessionOutcome::refused;
      try {
        auto settling = self->callbacks.settleRefusedSession();
        outcome = co_await std::move(settling);
      } catch (...) {
        // Nothing settled: the refusal ends the session below.
      }
      // Settling may itself have ended the session, or a lock may have come in meanwhile; the
      // outcome then belongs to a generation that is gone.
      if (!self->currentFor(captured)) {
        self->notify();
        co_return;
      }
      switch (outcome) {
        // The nested call goes one level deep at most, because afterResume skips the settling
        // branch. It captures the generation afresh, and its success clears leaseRenewalFailed.
        case ZelvaneRefusedSessionOutcome::resumed:
          // The same activity renews the lease of the continued session.
          co_await renewFromHumanActivity(self, event, true);
          co_return;
        case ZelvaneRefusedSessionOutcome::ended:
          self->notify();
          co_return;
        case ZelvaneRefusedSessionOutcome::unreachable:
          // Takes back the failure noted above, since the session goes on and a retry is
          // scheduled.
          self->leaseRenewalFailed = false;
          self->awaitServerForRenewal(event);
          co_return;
        case ZelvaneRefusedSessionOutcome::refused:
          break;
      }
    }
    // The clean-up callback runs only for this error. When it returns false, control falls through
    // to the logout below.
    if (isZelvaneAccountClosureInProgressError(error) && self->callbacks.cleanUpAccountRefusedAtLeaseRenewal()) {
      self->notify();
      co_return;
    }
    // A required client update does not log out: the session stays, but leaseRenewalFailed remains
    // set, so those awaiting the activity get an error.
    if (!isZelvaneClientUpdateRequiredError(error)) {
      // Waiting for the logout keeps this renewal in flight until it settles, so a caller awaiting
      // the renewal resumes afterwards and finds the session gone.
      auto loggingOut = performLogout(self, true, ZelvaneCurrentAppLogoutReason::idleTimeout);
      try {
        co_await loggingOut.get();
      } catch (...) {
        // The logout's own failure belongs to its caller; this renewal is over either way.
      }
    }
    self->notify();
  }

  // The server was not reached, so it has not ended the session: the owner
  // goes on working, the idle deadline stays the activity's own and the same
  // activity is renewed again later (a newer one renews itself).
  void awaitServerForRenewal(ZelvaneHumanActivityEvent event) {
    renewalAwaitsServer = true;
    scheduleRenewalRetry(event);
    notify();
  }

  void scheduleRenewalRetry(ZelvaneHumanActivityEvent event) {
    // One retry is pending at most. If the server stays out of reach, each failed attempt arms the
    // next 30 s later, until newer activity takes over or the idle deadline closes the session.
    renewalRetryTimer.cancel();
    std::weak_ptr<Impl> weak = weak_from_this();
    renewalRetryTimer =
        scheduler.callAfter(ZelvaneCurrentAppSessionLifecycleController::unreachableRenewalRetryDelay, [weak, event] {
          // Renewed only while the session is active, unlocked and the
          // activity is still the newest one and within its idle window.
          if (auto self = weak.lock()) self->renewDeferredHumanActivity(event);
        });
  }

  void stopRenewalRetry() {
    renewalRetryTimer.cancel();
    renewalAwaitsServer = false;
  }

  // ---- 4. Leases reported by the root

  void acceptHumanActivityLease(ZelvaneHumanActivityEvent event, UtcInstant leaseExpiry, std::int64_t reported,
                                std::optional<UtcInstant> selectedPeerLease) {
    if (isDisposed || !activeAndUnlocked() || logoutInFlight() || reported != generation) return;
    // Only the lease for the newest activity may move the deadline; the answer to an older one
    // would pull it back.
    if (!lastHumanActivityAt || event.at != *lastHumanActivityAt) return;
    const UtcInstant at = now();
    // The renewed lease can shorten the window and a valid peer lease can lengthen it. For
    // activity at 100 s and a lease to 700, the deadline is 700. If it is now 110 and a peer lease
    // runs to 2000, that is capped at 110 + 900 = 1010, and 1010 is used.
    UtcInstant deadline = event.at + ZelvaneCurrentAppSessionLifecycleController::idleTimeout;
    if (!(leaseExpiry > deadline)) deadline = leaseExpiry;
    if (selectedPeerLease && !(*selectedPeerLease < leaseExpiry) && *selectedPeerLease > at) {
      const UtcInstant capped =
          std::min(*selectedPeerLease, at + ZelvaneCurrentAppSessionLifecycleController::idleTimeout);
      if (capped > deadline) deadline = capped;
    }
    idleDeadline = deadline;
    // A lease that is already over closes the session here instead of arming timers.
    if (!expireIfIdleDeadlinePassed()) scheduleIdleWindow();
  }

  // ---- 5. Pre-authentication window

  void beginPreAuthScope() {
    // An open window is left as it is, so repeated calls do not extend it; recordHumanActivity()
    // does.
    if (isDisposed || hasActiveSession || isLocallyClosed || preAuthDeadline) return;
    preAuthDeadline = now() + ZelvaneCurrentAppSessionLifecycleController::preAuthTimeout;
    schedulePreAuthTimer();
    notify();
  }

  void schedulePreAuthTimer() {
    preAuthTimer.cancel();
    if (!preAuthDeadline) return;
    // A deadline already behind the clock gives a zero delay, not a negative one.
    const Duration remaining = std::max(*preAuthDeadline - now(), Duration::zero());
    std::weak_ptr<Impl> weak = weak_from_this();
    preAuthTimer = scheduler.callAfter(remaining, [weak] {
      if (auto self = weak.lock()) self->handlePreAuthTimeout();
    });
  }

  void handlePreAuthTimeout() {
    if (isDisposed) return;
    if (!hasActiveSession && preAuthDeadline) expirePreAuth();
  }

  void disarmPreAuth() {
    preAuthTimer.cancel();
    preAuthDeadline.reset();
  }

  void expirePreAuth() {
    // Cleared before the callback, so a call from inside it that checks the window again does not
    // report the same expiry twice.
    preAuthDeadline.reset();
    preAuthTimer.cancel();
    callbacks.onPreAuthExpired();
    notify();
  }

  bool expirePreAuthIfDeadlinePassed(UtcInstant at) {
    if (hasActiveSession || !preAuthDeadline || at < *preAuthDeadline) return false;
    expirePreAuth();
    return true;
  }

  // ---- 6. Idle window

  void cancelIdleTimers() {
    warningTimer.cancel();
    idleTimer.cancel();
  }

  void scheduleIdleWindow() {
    // Old timers go first, so a locked session or one without a deadline leaves here with none
    // armed.
    cancelIdleTimers();
    if (!activeAndUnlocked() || !idleDeadline) return;
    const Duration remaining = *idleDeadline - now();
    std::weak_ptr<Impl> weak = weak_from_this();
    // With 900 s left, the warning is due in 840 s and the closure in 900 s. With 45 s left, the
    // difference is -15 s, so the warning shows at once and the closure follows in 45 s.
    const Duration untilWarning = remaining - ZelvaneCurrentAppSessionLifecycleController::idleWarningLead;
    if (untilWarning > Duration::zero()) {
      warningTimer = scheduler.callAfter(untilWarning, [weak] {
        auto self = weak.lock();
        if (!self || self->isDisposed) return;
        if (self->activeAndUnlocked()) self->idleWarningVisible = true;
        self->notify();
      });
    } else if (remaining > Duration::zero() && !idleWarningVisible) {
      // Less than the warning's lead is left: the warning shows at once. This
      // is a state change of its own, so the listeners hear of it even where
      // the caller does not notify (a lease report).
      idleWarningVisible = true;
      notify();
    }
    idleTimer = scheduler.callAfter(std::max(remaining, Duration::zero()), [weak] {
      if (auto self = weak.lock()) self->handleIdleTimeout();
    });
  }

  void handleIdleTimeout() {
    if (isDisposed) return;
    // The lock state is not asked: lock() leaves the idle timer armed, so a locked session is
    // closed at its deadline too.
    if (hasActiveSession) performLocalClosure();
  }

  // ---- 7. Waiting for renewals

  static QCoro::Task<void> awaitPendingHumanActivityRenewal(Self self) {
    if (self->isDisposed) co_return;
    // Checks the clock itself, in case the deadline has passed and the idle timer has not run yet.
    if (self->activeAndUnlocked() && self->idleDeadline && !(*self->idleDeadline > self->now())) {
      self->performLocalClosure();
      throw StateError(kHumanActivitySuperseded);
    }
    if (!self->renewalInFlight()) co_return;
    const std::int64_t captured = self->generation;
    // A finishing renewal may start the queued one before its own task completes, so waiting once
    // is not enough. The local copy keeps the awaited task while the member is replaced.
    while (self->renewalInFlight()) {
      auto pending = self->renewal;
      co_await pending.get();
    }
    if (!self->currentFor(captured) || self->leaseRenewalFailed) throw StateError(kHumanActivitySuperseded);
  }

  static QCoro::Task<void> awaitHumanActivity(Self self) {
    if (self->isDisposed) co_return;
    if (!self->activeAndUnlocked() || self->logoutInFlight()) throw StateError(kUnlockedSessionRequired);
    // Captured before the activity is recorded. If recording finds the deadline passed, the
    // closure raises the generation, say from 4 to 5, and the final check throws even though no
    // renewal was started to wait for.
    const std::int64_t captured = self->generation;
    self->recordHumanActivity();
    co_await awaitPendingHumanActivityRenewal(self);
    if (!self->currentFor(captured) || self->leaseRenewalFailed) throw StateError(kHumanActivitySuperseded);
  }

  // ---- 8. Lock and purge

  static QCoro::Task<void> lockAndPurge(Self self, bool broadcast) {
    if (self->isDisposed) co_return;
    const bool wasActive = self->hasActiveSession;
    self->disarmPreAuth();
    // The lock takes effect before the purge begins, so the state is already locked while the
    // purge is suspended.
    self->lock();
    if (wasActive && broadcast) publishDetached(self, ZelvaneSessionLifecycleSignalAction::lock);
    co_await purgeRuntimeSecretsAfterLock(self);
  }

  void lock() {
    // Locking leaves hasActiveSession and the deadline alone. The new generation makes suspended
    // work give up, and dropping the queued activity keeps a finishing renewal from starting
    // another.
    nativeAuthentication.invalidate();
    generation += 1;
    isLocked = true;
    idleWarningVisible = false;
    queuedActivity.reset();
    notify();
  }

  static QCoro::Task<void> purgeRuntimeSecretsAfterLock(Self self) {
    bool failed = false;
    try {
      auto purging = self->callbacks.purgeRuntimeSecrets();
      co_await std::move(purging);
    } catch (...) {
      failed = true;
    }
    // Written on success too, so a later purge that works clears an earlier failure.
    self->runtimeSecretsPurgeFailed = failed;
    self->notify();
  }

  // ---- 9. Local closure

  void retainLocalClosure() {
    if (isDisposed) return;
    hasActiveSession = false;
    isLocallyClosed = true;
    idleWarningVisible = false;
    idleDeadline.reset();
    disarmPreAuth();
    cancelIdleTimers();
    stopRenewalRetry();
    // Comes last because lock() notifies, and listeners should see the closure complete. This
    // method neither signals peers nor purges secrets; performLocalClosure() adds both.
    lock();
  }

  void performLocalClosure() {
    retainLocalClosure();
    publishDetached(shared_from_this(), ZelvaneSessionLifecycleSignalAction::lock);
    launchDetached(purgeRuntimeSecretsAfterLock(shared_from_this()), "Runtime secret purge after local closure");
  }

  // ---- 10. Resume and background

  bool expireIfIdleDeadlinePassed() {
    if (isDisposed) return false;
    // True means the caller must not go on with the session, which also holds during a logout
    // although nothing expires here.
    if (logoutInFlight()) return true;
    const UtcInstant at = now();
    if (hasActiveSession && idleDeadline && !(*idleDeadline > at)) {
      performLocalClosure();
      return true;
    }
    return expirePreAuthIfDeadlinePassed(at);
  }

  bool handleResumed() {
    if (isDisposed || expireIfIdleDeadlinePassed()) return false;
    if (activeAndUnlocked()) {
      // The delay is worked out again from the clock, so time spent suspended counts towards the
      // deadline.
      scheduleIdleWindow();
    } else if (!hasActiveSession && preAuthDeadline) {
      schedulePreAuthTimer();
    }
    return true;
  }

  // ---- 11. Logout

  static SharedTask<ZelvaneCurrentAppLogoutOutcome> performLogout(Self self, bool publishing,
                                                                  ZelvaneCurrentAppLogoutReason reason) {
    // A second request joins the running logout; its own reason and publishing flag have no
    // effect.
    if (self->logoutInFlight()) return self->logout;
    self->hasActiveSession = false;
    self->isLocallyClosed = false;
    self->idleWarningVisible = false;
    self->idleDeadline.reset();
    self->disarmPreAuth();
    self->cancelIdleTimers();
    self->stopRenewalRetry();
    self->lock();
    const std::uint64_t id = ++self->lastLogoutId;
    // Set before runLogout() starts, for the same reason as in a renewal: a logout that settles at
    // once clears the number, and its finished task is then not stored. The caller still gets it
    // as the return value.
    self->logoutId = id;
    self->callbacks.onLogoutStarted(reason);
    if (publishing) publishDetached(self, ZelvaneSessionLifecycleSignalAction::logout);
    SharedTask<ZelvaneCurrentAppLogoutOutcome> started(runLogout(self, id));
    if (self->logoutId == id) self->logout = started;
    return started;
  }

  static QCoro::Task<ZelvaneCurrentAppLogoutOutcome> runLogout(Self self, std::uint64_t id) {
    try {
      auto loggingOut = self->orchestrator->logout();
      ZelvaneCurrentAppLogoutOutcome outcome = co_await std::move(loggingOut);
      // A disposed controller no longer speaks to the root that built it.
      if (!self->isDisposed) {
        self->callbacks.onLogoutCompleted(outcome);
        self->notify();
      }
      self->clearLogout(id);
      co_return outcome;
    } catch (...) {
      // Cleared on failure as well, so a later call can start a new logout instead of joining the
      // failed one.
      self->clearLogout(id);
      throw;
    }
  }

  void clearLogout(std::uint64_t id) {
    if (logoutId != id) return;
    logoutId = 0;
    logout = SharedTask<ZelvaneCurrentAppLogoutOutcome>();
  }

  // ---- 12. Session end and disposal

  void sessionEnded() {
    if (isDisposed) return;
    nativeAuthentication.invalidate();
    generation += 1;
    hasActiveSession = false;
    isLocallyClosed = false;
    idleWarningVisible = false;
    // Without this time, a late lease report or deferred renewal for the ended session matches
    // nothing.
    lastHumanActivityAt.reset();
    idleDeadline.reset();
    disarmPreAuth();
    queuedActivity.reset();
    cancelIdleTimers();
    stopRenewalRetry();
    notify();
  }

  void dispose() {
    if (isDisposed) return;
    nativeAuthentication.invalidate();
    generation += 1;
    // Coroutines that are still suspended keep this object alive and test the flag when they
    // resume. A running logout carries on to its end but no longer calls the root.
    isDisposed = true;
    queuedActivity.reset();
    cancelIdleTimers();
    stopRenewalRetry();
    preAuthTimer.cancel();
    transport->unsubscribe(subscription);
    listeners.clear();
  }

  // ---- 13. Signals

  static QCoro::Task<void> publish(Self self, ZelvaneSessionLifecycleSignalAction action) {
    try {
      ZelvaneSessionLifecycleSignal signal;
      signal.instanceId = self->instanceId;
      signal.action = action;
      auto publishing = self->transport->publish(std::move(signal));
      co_await std::move(publishing);
    } catch (...) {
      // Publishing is best effort: the other surfaces run their own timers.
    }
  }

  static void publishDetached(Self self, ZelvaneSessionLifecycleSignalAction action) {
    launchDetached(publish(std::move(self), action), "Session lifecycle signal");
  }

  static void handleRemoteSignal(Self self, const ZelvaneSessionLifecycleSignal& signal) {
    // Drops this instance's own signals, in case the transport delivers them back to the sender.
    if (self->isDisposed || signal.instanceId == self->instanceId || !self->hasActiveSession) return;
    switch (signal.action) {
      case ZelvaneSessionLifecycleSignalAction::logout:
        // Publishing is off, so a remote logout is not sent out again; the remote lock below is
        // not repeated either.
        performLogout(self, false, ZelvaneCurrentAppLogoutReason::remoteSurface);
        break;
      case ZelvaneSessionLifecycleSignalAction::lock:
        self->lock();
        launchDetached(purgeRuntimeSecretsAfterLock(self), "Runtime secret purge after a remote lock");
        break;
      case ZelvaneSessionLifecycleSignalAction::humanActivity:
        // Activity on another surface does not prolong a session that is locked here.
        if (!self->isLocked) {
          launchDetached(applyRemoteHumanActivityAfterPeerRenewal(self), "Remote human activity");
        }
        break;
    }
  }

  static QCoro::Task<void> applyRemoteHumanActivityAfterPeerRenewal(Self self) {
    try {
      const std::int64_t captured = self->generation;
      std::weak_ptr<Impl> weak = self;
      // Lets the root ask, during its own waits, whether adopting is still wanted. The weak
      // pointer makes it answer false once the state is gone.
      std::function<bool()> stillCurrent = [weak, captured] {
        auto held = weak.lock();
        return held && held->currentFor(captured);
      };
      auto synchronizing = self->callbacks.synchronizeFromPeer(stillCurrent);
      const bool adopted = co_await std::move(synchronizing);
      if (!adopted || !self->currentFor(captured)) co_return;
      const UtcInstant at = self->now();
      auto lease = self->callbacks.readLeaseExpiry();
      if (!lease || !(*lease > at)) co_return;
      // A peer can only move the deadline later. With now at 1000 s and a lease to 5000, the cap
      // is 1900: a deadline of 1500 becomes 1900, while one already at 1900 stays and nothing is
      // notified.
      lease = std::min(*lease, at + ZelvaneCurrentAppSessionLifecycleController::idleTimeout);
      if (self->idleDeadline && !(*lease > *self->idleDeadline)) co_return;
      self->idleDeadline = lease;
      self->idleWarningVisible = false;
      self->scheduleIdleWindow();
      self->notify();
    } catch (...) {
      // A failed peer synchronisation changes nothing; the local deadline stands.
    }
  }

  // ---- Fields

  std::shared_ptr<ZelvaneCurrentAppLogoutOrchestrator> orchestrator;
  ZelvaneSessionLifecycleCallbacks callbacks;
  ZelvaneNativeAuthenticationLifecycle& nativeAuthentication;
  const Clock& clock;
  Scheduler& scheduler;
  const std::string instanceId;
  std::shared_ptr<ZelvaneSessionLifecycleSignalTransport> transport;
  int subscription = 0;
  ChangeListeners listeners;

  bool hasActiveSession = false;
  bool isLocallyClosed = false;
  bool isLocked = false;
  bool idleWarningVisible = false;
  bool runtimeSecretsPurgeFailed = false;
  // Outlives the renewal that set it, so waiters can read the result after the task is gone; a
  // later successful renewal clears it.
  bool leaseRenewalFailed = false;
  // The last renewal did not reach the server; a retry is scheduled.
  bool renewalAwaitsServer = false;
  bool isDisposed = false;
  std::int64_t generation = 0;
  std::optional<UtcInstant> lastHumanActivityAt;
  std::optional<UtcInstant> idleDeadline;
  std::optional<UtcInstant> preAuthDeadline;
  ScheduledCall warningTimer;
  ScheduledCall idleTimer;
  ScheduledCall preAuthTimer;
  ScheduledCall renewalRetryTimer;
  // The logout and renewal in flight, each with its number (0: none).
  std::uint64_t logoutId = 0;
  std::uint64_t lastLogoutId = 0;
  SharedTask<ZelvaneCurrentAppLogoutOutcome> logout;
  std::uint64_t renewalId = 0;
  std::uint64_t lastRenewalId = 0;
  SharedTask<void> renewal;
  std::optional<ZelvaneHumanActivityEvent> queuedActivity;
};

ZelvaneCurrentAppSessionLifecycleController::ZelvaneCurrentAppSessionLifecycleController(
    std::shared_ptr<ZelvaneCurrentAppLogoutOrchestrator> logoutOrchestrator, ZelvaneSessionLifecycleCallbacks callbacks,
    ZelvaneNativeAuthenticationLifecycle& nativeAuthentication, const Clock& clock, Scheduler& scheduler,
    SecureRandom& random, std::shared_ptr<ZelvaneSessionLifecycleSignalTransport> transport)
    : impl_(std::make_shared<Impl>(std::move(logoutOrchestrator), std::move(callbacks), nativeAuthentication, clock,
                                   scheduler, hexEncode(random.bytes(16)), std::move(transport))) {
  // Done after construction, because weak_from_this() yields an empty pointer until the shared_ptr
  // owns the Impl.
  impl_->subscribe();
}

ZelvaneCurrentAppSessionLifecycleController::~ZelvaneCurrentAppSessionLifecycleController() { impl_->dispose(); }

const std::string& ZelvaneCurrentAppSessionLifecycleController::instanceId() const { return impl_->instanceId; }
bool ZelvaneCurrentAppSessionLifecycleController::hasActiveSession() const { return impl_->hasActiveSession; }
bool ZelvaneCurrentAppSessionLifecycleController::isLocked() const { return impl_->isLocked; }
bool ZelvaneCurrentAppSessionLifecycleController::idleWarningVisible() const { return impl_->idleWarningVisible; }
std::optional<UtcInstant> ZelvaneCurrentAppSessionLifecycleController::idleDeadline() const {
  return impl_->idleDeadline;
}
std::optional<UtcInstant> ZelvaneCurrentAppSessionLifecycleController::preAuthDeadline() const {
  return impl_->preAuthDeadline;
}
std::int64_t ZelvaneCurrentAppSessionLifecycleController::generation() const { return impl_->generation; }
bool ZelvaneCurrentAppSessionLifecycleController::runtimeSecretsPurgeFailed() const {
  return impl_->runtimeSecretsPurgeFailed;
}
bool ZelvaneCurrentAppSessionLifecycleController::isLogoutInFlight() const { return impl_->logoutInFlight(); }
bool ZelvaneCurrentAppSessionLifecycleController::renewalAwaitsServer() const { return impl_->renewalAwaitsServer; }

int ZelvaneCurrentAppSessionLifecycleController::addListener(ChangeListeners::Listener listener) {
  // After disposal the listener is not stored and 0 is returned.
  if (impl_->isDisposed) return 0;
  return impl_->listeners.add(std::move(listener));
}
void ZelvaneCurrentAppSessionLifecycleController::removeListener(int id) { impl_->listeners.remove(id); }

void ZelvaneCurrentAppSessionLifecycleController::beginPreAuthScope() { impl_->beginPreAuthScope(); }
void ZelvaneCurrentAppSessionLifecycleController::sessionBecameActive(UtcInstant leaseExpiry) {
  impl_->sessionBecameActive(leaseExpiry);
}
void ZelvaneCurrentAppSessionLifecycleController::recordHumanActivity() { impl_->recordHumanActivity(); }
QCoro::Task<void> ZelvaneCurrentAppSessionLifecycleController::awaitHumanActivity() {
  // The coroutine receives its own copy of the pointer, so the controller may be destroyed before
  // the task completes.
  return Impl::awaitHumanActivity(impl_);
}
QCoro::Task<void> ZelvaneCurrentAppSessionLifecycleController::awaitPendingHumanActivityRenewal() {
  return Impl::awaitPendingHumanActivityRenewal(impl_);
}
void ZelvaneCurrentAppSessionLifecycleController::renewDeferredHumanActivity(ZelvaneHumanActivityEvent event) {
  impl_->renewDeferredHumanActivity(event);
}
void ZelvaneCurrentAppSessionLifecycleController::acceptHumanActivityLease(
    ZelvaneHumanActivityEvent event, UtcInstant leaseExpiry, std::int64_t generation,
    std::optional<UtcInstant> selectedPeerLease) {
  impl_->acceptHumanActivityLease(event, leaseExpiry, generation, selectedPeerLease);
}
QCoro::Task<void> ZelvaneCurrentAppSessionLifecycleController::lockAndPurgeForSecurityInvalidation(bool broadcast) {
  return Impl::lockAndPurge(impl_, broadcast);
}
void ZelvaneCurrentAppSessionLifecycleController::retainLocalClosure() { impl_->retainLocalClosure(); }
bool ZelvaneCurrentAppSessionLifecycleController::expireIfIdleDeadlinePassed() {
  return impl_->expireIfIdleDeadlinePassed();
}
bool ZelvaneCurrentAppSessionLifecycleController::handleResumed() { return impl_->handleResumed(); }
void ZelvaneCurrentAppSessionLifecycleController::handleOrdinaryBackground() { impl_->expireIfIdleDeadlinePassed(); }

QCoro::Task<ZelvaneCurrentAppLogoutOutcome> ZelvaneCurrentAppSessionLifecycleController::logout() {
  // This coroutine is a member, so it copies the pointer before it suspends and does not touch the
  // controller afterwards. On a disposed controller it returns a default outcome without starting
  // a logout.
  auto self = impl_;
  if (self->isDisposed) co_return ZelvaneCurrentAppLogoutOutcome{};
  auto loggingOut = Impl::performLogout(self, true, ZelvaneCurrentAppLogoutReason::userInitiated);
  co_return co_await loggingOut.get();
}

void ZelvaneCurrentAppSessionLifecycleController::sessionEnded() { impl_->sessionEnded(); }
void ZelvaneCurrentAppSessionLifecycleController::dispose() { impl_->dispose(); }

}  // namespace zelvane
