/*
 * Decides whether the introduction pages show, times the stay on them and leaves them for sign-in
 * or sign-up. The seen flag has to be loaded before shouldShowPreAuthRoute can answer true.
 * startPreAuthDwell then fills the start and entry route that recordPreAuthDwell consumes, and
 * completePreAuth chains that record, the seen flag and the navigation. The coroutines hold a copy
 * of the alive token wherever they touch members after a wait, because the root may go away
 * meanwhile.
 */
#include "app/root/pre_auth_dwell.h"

#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/launch_detached.h"
#include "app/core/clock.h"
#include "app/root/pairing/root_pairing_admission.h"
#include "app/root/session/root_lease_renewal.h"
#include "app/screen_kit/root_navigator.h"

namespace zelvane {

RootPreAuthDwell::RootPreAuthDwell(RootContext& context, RootPairingAdmission& admission,
                                   RootLeaseRenewal& leaseRenewal)
    : context_(context), admission_(admission), leaseRenewal_(leaseRenewal) {}

QCoro::Task<void> RootPreAuthDwell::loadSeenPreAuthPrequel() {
  const auto alive = context_.alive;
  std::optional<bool> seen;
  if (store_ != nullptr) {
    try {
      seen = co_await store_->readSeenPrequel();
    } catch (...) {
      // Shown as not seen.
    }
  }
  // The token copy is asked first, since shown() reads members that may no longer exist after the
  // wait.
  if (!alive->isAlive() || !shown()) co_return;
  // A missing store or failed read leaves the flag as it was, yet the load still counts as
  // finished.
  if (seen) seenPreAuthPrequel_ = *seen;
  seenPreAuthPrequelLoaded_ = true;
  context_.rebuildView();
}

bool RootPreAuthDwell::needsPreAuthDecision(ZelvanePublicRoute route) const {
  if (const ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime) {
    if (runtime->heldSession() || runtime->vaultLocked()) return false;
  }
  if (!hostedAuthGate_ || !hostedAuthGate_()) return false;
  return route == ZelvanePublicRoute::home || route == ZelvanePublicRoute::registerAccount ||
         route == ZelvanePublicRoute::registerTrust;
}

bool RootPreAuthDwell::shouldShowPreAuthRoute(ZelvanePublicRoute route) const {
  // Before the load ends this is false while needsPreAuthDecision can be true, so a caller can
  // tell waiting from a decision.
  return needsPreAuthDecision(route) && seenPreAuthPrequelLoaded_ && !seenPreAuthPrequel_;
}

void RootPreAuthDwell::startPreAuthDwell(const std::string& routeName) {
  if (!preAuthDwellStartedAt_) preAuthDwellStartedAt_ = context_.services.clock->now();
  // "/" gives way once: "/", "/register/trust", "/register" keeps "/register/trust".
  if (!preAuthDwellEntryRoute_ || (*preAuthDwellEntryRoute_ == "/" && routeName != "/")) {
    preAuthDwellEntryRoute_ = routeName;
  }
}

void RootPreAuthDwell::openRegisterTrust() {
  if (context_.navigator != nullptr) context_.navigator->push(RouteSettings{QStringLiteral("/register/trust")});
}

QCoro::Task<void> RootPreAuthDwell::completePreAuthToLogin() {
  return completePreAuth(std::string(kOutcomeLogin), QStringLiteral("/login"));
}

QCoro::Task<void> RootPreAuthDwell::completePreAuthToRegister() {
  return completePreAuth(std::string(kOutcomeRegister), QStringLiteral("/register"));
}

QCoro::Task<void> RootPreAuthDwell::completePreAuth(std::string outcome, QString route) {
  const auto alive = context_.alive;
  co_await recordPreAuthDwell(std::move(outcome));
  if (!alive->isAlive()) co_return;
  co_await persistSeenPreAuthPrequel();
  // Navigation comes after both store calls have ended, failed or not.
  if (!alive->isAlive() || !shown() || context_.navigator == nullptr) co_return;
  context_.navigator->replaceAll(RouteSettings{route});
}

QCoro::Task<void> RootPreAuthDwell::recordPreAuthDwell(std::string outcome) {
  // Taken before the store call, so a slow write does not lengthen the dwell.
  const UtcInstant end = context_.services.clock->now();
  ZelvanePreAuthDwellEvent dwell{preAuthDwellStartedAt_.value_or(end), end,
                                 preAuthDwellEntryRoute_.value_or("/register"), std::move(outcome)};
  // Cleared before the wait, so a page built during the write starts a new dwell.
  preAuthDwellStartedAt_.reset();
  preAuthDwellEntryRoute_.reset();
  if (store_ == nullptr) co_return;
  try {
    co_await store_->appendDwellEvent(std::move(dwell));
  } catch (...) {
    // A lost dwell event is not retried.
  }
}

QCoro::Task<void> RootPreAuthDwell::persistSeenPreAuthPrequel() {
  // While the root is not shown the memory flag stays as it is, but the store is still written.
  if (!seenPreAuthPrequel_ && shown()) {
    seenPreAuthPrequel_ = true;
    seenPreAuthPrequelLoaded_ = true;
    context_.rebuildView();
  }
  if (store_ == nullptr) co_return;
  try {
    // No member is touched after this wait, so no alive check follows.
    co_await store_->saveSeenPrequel();
  } catch (...) {
    // The pages show again at the next start.
  }
}

void RootPreAuthDwell::handlePreAuthInactivityExpired() {
  ZelvaneCurrentAppSessionLifecycleController* lifecycle = context_.services.sessionLifecycle;
  // A missing lifecycle controller counts as no active session: pairing and held activity are
  // still dropped, only the lock is skipped.
  if (!shown() || (lifecycle != nullptr && lifecycle->hasActiveSession())) return;
  admission_.cancelWindowsPairing(false, false);
  leaseRenewal_.discardSuppressedHumanActivity(leaseRenewal_.suppressedHumanActivity());
  if (lifecycle != nullptr) {
    launchDetached(lifecycle->lockAndPurgeForSecurityInvalidation(false), "Pre-authentication expiry lock");
  }
}

}  // namespace zelvane
