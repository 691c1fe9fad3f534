/*
 * Renews the device-bound session's lease for a human activity, or holds the activity back while
 * the token has to stay as it is. A renewal opens a continuation on the session, sends the
 * activity to the server, installs the rotated token in the runtime and reports the new lease to
 * the lifecycle controller. A held activity sits in suppressed_, one at a time, with its own open
 * continuation; whoever empties or replaces that slot closes the continuation. Renewals outlive
 * waits, so they copy the alive token and the generation first and check both before they act on a
 * result.
 */
#include "app/root/session/root_lease_renewal.h"

#include <utility>

#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/auth/session/zelvane_human_activity_rotation_receipt.h"
#include "app/auth/session/zelvane_initialization_session_continuation.h"
#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/root/pairing/root_pairing_admission.h"

namespace zelvane {

namespace {

// Takes null, so a result of beginInitializationContinuation can be passed on unchecked.
void closeContinuation(const std::shared_ptr<ZelvaneInitializationSessionContinuation>& continuation) {
  if (continuation) continuation->close();
}

}  // namespace

RootLeaseRenewal::RootLeaseRenewal(RootContext& context, RootPairingAdmission& pairingAdmission)
    : context_(context), pairingAdmission_(pairingAdmission) {}

// Expects a runtime that is not null; renewCurrentSessionLease checks it first. With no session,
// no continuation or an outdated generation the activity is dropped silently.
void RootLeaseRenewal::holdBack(ZelvaneHumanActivityEvent event, std::int64_t generation) {
  ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  std::optional<ZelvaneRuntimeSession> session = runtime->currentSession();
  if (!session && boundRuntimeSession_) session = boundRuntimeSession_();
  if (!session) return;
  auto continuation = runtime->beginInitializationContinuation(*session, true);
  if (!continuation) return;
  const bool current = context_.mounted && context_.isCurrentGeneration(generation);
  if (!current || !continuation->resolveCurrentSession(true)) {
    continuation->close();
    return;
  }
  // The new continuation is open before the old one closes, so the session is pinned without a
  // gap. Of presses at 5 and 10 seconds only the one at 10 stays.
  std::shared_ptr<SuppressedHumanActivity> replaced = std::move(suppressed_);
  suppressed_ = std::make_shared<SuppressedHumanActivity>(
      SuppressedHumanActivity{event, generation, *session, std::move(continuation)});
  if (replaced) closeContinuation(replaced->continuation);
}

QCoro::Task<void> RootLeaseRenewal::renewCurrentSessionLease(ZelvaneHumanActivityEvent event) {
  RootContext* context = &context_;
  std::shared_ptr<RootAliveToken> alive = context_.alive;
  ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  ZelvaneCurrentAppSessionLifecycleController* lifecycle = context_.services.sessionLifecycle;
  // Both counters are read before the first wait. The lock counter travels with each accepted
  // lease, so the lifecycle controller gets the count from the start of the renewal, not from the
  // time of the answer.
  const std::int64_t generation = context_.authenticationGeneration;
  const std::int64_t lockCounter = lifecycle ? lifecycle->generation() : 0;
  // The alive token goes first: once it ended the context may be gone.
  auto rootCurrent = [alive, context, generation] {
    return alive->isAlive() && context->mounted && context->isCurrentGeneration(generation);
  };
  if (!runtime) throw StateError(std::string(kLeaseUnavailableMessage));

  // Holding back returns normally, so the lifecycle controller sees no failed renewal.
  if (runtime->defersHumanActivityRotation() || pairingAdmission_.windowsPairingHoldsSessionToken()) {
    holdBack(event, generation);
    co_return;
  }

  std::exception_ptr failure;
  try {
    co_await runtime->awaitPendingHumanActivityRotation();
  } catch (...) {
    failure = std::current_exception();
  }
  // A failed earlier rotation matters only while this root and generation still stand; after a
  // logout it ends quietly.
  if (failure) {
    if (rootCurrent()) std::rethrow_exception(failure);
    co_return;
  }
  if (!rootCurrent()) co_return;

  std::optional<ZelvaneRuntimeSession> session = runtime->currentSession();
  // A locked vault hides the current session, so the persisted one is renewed in its place.
  if (!session && runtime->vaultLocked()) {
    session = co_await runtime->restorePersistedSessionForLifecycleAction();
  }
  if (!rootCurrent()) co_return;
  if (!session) throw StateError(std::string(kLeaseUnavailableMessage));

  std::shared_ptr<ZelvaneInitializationSessionContinuation> continuation =
      runtime->beginInitializationContinuation(*session, true);
  if (!continuation || !continuation->resolveCurrentSession(true)) {
    closeContinuation(continuation);
    co_return;
  }
  // From here on the continuation also has to resolve a session.
  auto stillCurrent = [&rootCurrent, &continuation] {
    return rootCurrent() && continuation->resolveCurrentSession(true).has_value();
  };

  try {
    // The rotation's turn: taken at once when no request is in flight, so
    // the requests of the press that made this activity go after it, with
    // the rotated token; held until that token is installed.
    std::shared_ptr<ZelvaneSessionRequestOrder::Turn> rotation = co_await runtime->enterSessionRotation();
    const ZelvaneSessionFamilyActionReceipt answer = co_await context_.services.recordSessionActivity(
        event.at, session->sessionToken(), session->userId(), rotation);
    if (!stillCurrent()) {
      continuation->close();
      co_return;
    }
    if (!answer.session) throw StateError(std::string(kActivityNotRotatedMessage));
    const ZelvaneUserSessionToken rotated = *answer.session;
    std::shared_ptr<ZelvaneHumanActivityRotationReceipt> receipt =
        co_await runtime->replaceCurrentSessionAfterHumanActivityWithReceipt(*session, rotated);
    // Gives up this coroutine's share of the turn. An early return or a throw does the same by
    // leaving the try block, which lets waiting requests go on after a failed rotation.
    rotation.reset();
    if (!stillCurrent()) {
      continuation->close();
      co_return;
    }
    const UtcInstant lease = rotated.leaseExpiresAt;
    if (!receipt->applied()) {
      const std::optional<ZelvaneRuntimeSession> held = runtime->currentSession();
      // Another token was installed first. That is fine when it belongs to the same family and
      // lasts at least as long: with 1800 held, answers of 1700 and 1800 pass, while 1900 throws
      // because the longer lease was not installed.
      if (!held || !held->sameSessionFamily(*session) || held->leaseExpiresAt() < lease) {
        throw StateError(std::string(kActivitySupersededMessage));
      }
      const ZelvaneRuntimeSession rotatedSession =
          ZelvaneRuntimeSession::fromZ2Token(rotated, context_.services.clock->now());
      std::optional<UtcInstant> peerLease;
      // Only a different token with a later lease counts as a peer: an answer of 1700 against a
      // held 1800 reports 1800, an answer of 1800 reports none.
      if (!held->sameTokenInstance(rotatedSession) && held->leaseExpiresAt() > lease) {
        peerLease = held->leaseExpiresAt();
      }
      if (lifecycle) lifecycle->acceptHumanActivityLease(event, lease, lockCounter, peerLease);
      continuation->close();
      co_return;
    }
    if (lifecycle) lifecycle->acceptHumanActivityLease(event, lease, lockCounter, receipt->selectedPeerLease());
    co_await runtime->awaitPendingHumanActivityRotation();
    if (stillCurrent()) {
      // Reported again with the peer lease read afresh from the receipt, now that the pending
      // rotation has finished.
      if (lifecycle) lifecycle->acceptHumanActivityLease(event, lease, lockCounter, receipt->selectedPeerLease());
      const std::optional<ZelvaneRuntimeSession> held = runtime->currentSession();
      if (held && bindVaultStateToSession_) bindVaultStateToSession_(*held);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  continuation->close();
  if (!failure) co_return;
  if (!rootCurrent()) co_return;
  const std::optional<ZelvaneRuntimeSession> held = runtime->currentSession();
  // The failure is passed on when no session is held or the held one is of the same family. If
  // another family took over meanwhile, the failure concerns a session nobody uses and is
  // swallowed.
  if (!held || held->sameSessionFamily(*session)) std::rethrow_exception(failure);
}

std::shared_ptr<ZelvaneInitializationSessionContinuation> RootLeaseRenewal::beginFixedPeriod(
    const ZelvaneRuntimeSession& session) {
  ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  if (!runtime) return nullptr;
  return runtime->beginInitializationContinuation(session, false);
}

// Closing comes first, because the flush replays nothing while the runtime still defers rotations.
// It touches no member, so it may run after the root has ended; the flush may not.
void RootLeaseRenewal::endFixedPeriod(const std::shared_ptr<RootAliveToken>& alive,
                                      const std::shared_ptr<ZelvaneInitializationSessionContinuation>& continuation,
                                      std::int64_t generation, const ZelvaneRuntimeSession& session) {
  closeContinuation(continuation);
  if (alive->isAlive()) flushSuppressedHumanActivity(generation, session);
}

void RootLeaseRenewal::flushSuppressedHumanActivity(std::int64_t generation,
                                                    std::optional<ZelvaneRuntimeSession> session) {
  if (!suppressed_ || !context_.mounted) return;
  std::shared_ptr<SuppressedHumanActivity> held = suppressed_;
  // Another generation or family leaves the activity in place for the end of its own fixed period.
  if (held->generation != generation || !session || !held->session.sameSessionFamily(*session)) return;
  // A session that expires exactly now already counts as expired.
  if (generation != context_.authenticationGeneration || held->session.expiresAt() <= context_.services.clock->now() ||
      !held->continuation->resolveCurrentSession(true)) {
    discardSuppressedHumanActivity(held);
    return;
  }
  ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  if (runtime && runtime->defersHumanActivityRotation()) return;
  // Resolved before the discard, which closes the continuation. The slot is emptied before the
  // replay, and the local pointer keeps the event alive for it.
  const std::optional<ZelvaneRuntimeSession> resolved = held->continuation->resolveCurrentSession(false);
  discardSuppressedHumanActivity(held);
  if (resolved && context_.services.sessionLifecycle) {
    context_.services.sessionLifecycle->renewDeferredHumanActivity(held->event);
  }
}

void RootLeaseRenewal::discardSuppressedHumanActivity(const std::shared_ptr<SuppressedHumanActivity>& activity) {
  if (!activity || activity != suppressed_) return;
  // The argument may be a reference to suppressed_ itself, as in dispose(), and is then null after
  // the move; from here on only the local is used.
  std::shared_ptr<SuppressedHumanActivity> dropped = std::move(suppressed_);
  suppressed_.reset();
  closeContinuation(dropped->continuation);
}

QCoro::Task<void> RootLeaseRenewal::awaitQueuedHumanActivityLeaseRenewal() {
  ZelvaneCurrentAppSessionLifecycleController* lifecycle = context_.services.sessionLifecycle;
  ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  if (lifecycle) co_await lifecycle->awaitPendingHumanActivityRenewal();
  if (runtime) co_await runtime->awaitPendingHumanActivityRotation();
}

}  // namespace zelvane
