/*
 * Carries the admission from the creation of its controller to disposal. Starting it stores one
 * shared connection, which both the bootstrap start and awaitWindowsSessionSecurity() wait for.
 * The bootstrap can be reached from that first wait or from a later change callback, and
 * sessionBootstrapStarted_ keeps it to a single run. Code that resumes after the connection looks
 * at its own copy of the alive token before it touches a member, because the root may be gone by
 * then.
 */
#include "app/root/session/root_pairing_admission.h"

#include <utility>

#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"
#include "app/core/async/launch_detached.h"
#include "app/root/session/authentication_attempts.h"

namespace zelvane {

namespace {

QCoro::Task<void> nothingToDo() { co_return; }

}  // namespace

RootPairingAdmission::RootPairingAdmission(RootContext& context) : context_(context) {}

RootPairingAdmission::~RootPairingAdmission() { dispose(); }

void RootPairingAdmission::startWindowsPairingAdmission(MethodChannel& channel, WindowsPairingProgressRecorder recorder,
                                                        std::optional<std::uint32_t> controllerNumber) {
  // dispose() keeps the controller pointer, so a second start does nothing, whether the first
  // admission is running or disposed.
  if (windowsPairingAdmission_ || context_.disposed) return;
  // The callbacks hold the token by value and ask it before they use `self`, which may dangle once
  // the root is destroyed.
  auto alive = context_.alive;
  RootPairingAdmission* self = this;
  windowsPairingAdmission_ = std::make_unique<WindowsPairingAdmissionController>(
      [self, alive] {
        if (alive->isAlive()) self->windowsPairingChanged();
      },
      [self, alive](WindowsPairingLoss loss) -> QCoro::Task<void> {
        // This lambda is not a coroutine; it passes on the task of the handler, so it needs a
        // finished task to return when the root is gone.
        if (!alive->isAlive()) return nothingToDo();
        return self->handleWindowsPairingLoss(loss);
      },
      channel, *context_.services.scheduler, std::move(recorder), controllerNumber);
  WindowsPairingAdmissionController* admission = windowsPairingAdmission_.get();
  context_.admissionPresentable = [self, alive] {
    return alive->isAlive() && self->windowsPairingAdmission_ && self->windowsPairingAdmission_->isPresentable();
  };
  // Must be stored before the next line: startAfterWindowsSecuritySnapshot() ends at once when it
  // finds no connection.
  windowsPairingAdmissionConnection_.emplace(admission->connect());
  launchDetached(startAfterWindowsSecuritySnapshot(), "Start after the window's security snapshot");
}

QCoro::Task<void> RootPairingAdmission::awaitWindowsSessionSecurity(std::int64_t generation) {
  auto alive = context_.alive;
  if (!windowsPairingAdmissionConnection_ || !windowsPairingAdmission_) throw WindowsPairingInvalidated();
  // The coroutine's own copy, so that the wait does not depend on a member that may be destroyed
  // meanwhile.
  const SharedTask<void> connection = *windowsPairingAdmissionConnection_;
  co_await connection.get();
  if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
  // A sign-out or a newer attempt can move the generation during a wait, so the check is repeated
  // after each of the two.
  requireCurrentAuthenticationAttempt(context_, generation);
  if (!windowsPairingAdmission_) throw WindowsPairingInvalidated();
  co_await windowsPairingAdmission_->awaitCurrentSecurity();
  if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
  requireCurrentAuthenticationAttempt(context_, generation);
}

void RootPairingAdmission::startSessionBootstrap() {
  if (sessionBootstrapStarted_) return;
  // Set before the launch, so a call made from within the bootstrap finds it. It is also set when
  // there is no bootstrap, and one given later is then not started from here.
  sessionBootstrapStarted_ = true;
  if (unlockedSessionBootstrap_) launchDetached(unlockedSessionBootstrap_(), "Session bootstrap");
}

QCoro::Task<void> RootPairingAdmission::handleWindowsPairingLoss(WindowsPairingLoss loss) {
  if (loss == WindowsPairingLoss::ordinaryActivation) {
    if (context_.services.sessionLifecycle) context_.services.sessionLifecycle->handleOrdinaryBackground();
    co_return;
  }
  co_await purgeForWindowsSecurityFailure();
}

void RootPairingAdmission::windowsPairingChanged() {
  if (!context_.mounted || context_.disposed) return;
  if (!sessionBootstrapStarted_ && windowsPairingAdmission_ && windowsPairingAdmission_->isPresentable()) {
    launchDetached(startAfterWindowsSecuritySnapshot(), "Start after the window's security snapshot");
  }
  context_.rebuildView();
}

QCoro::Task<void> RootPairingAdmission::startAfterWindowsSecuritySnapshot() {
  auto alive = context_.alive;
  if (!windowsPairingAdmissionConnection_) co_return;
  const SharedTask<void> connection = *windowsPairingAdmissionConnection_;
  co_await connection.get();
  if (!alive->isAlive()) co_return;
  // Several runs of this coroutine can be waiting at once, as each change callback may launch one;
  // the first to get here starts the bootstrap and the others stop.
  if (!context_.mounted || context_.disposed || sessionBootstrapStarted_) co_return;
  // Not presentable yet: a later windowsPairingChanged() launches this again.
  if (!windowsPairingAdmission_ || !windowsPairingAdmission_->isPresentable()) co_return;
  startSessionBootstrap();
  context_.rebuildView();
}

QCoro::Task<void> RootPairingAdmission::purgeForWindowsSecurityFailure() {
  ZelvaneCurrentAppSessionLifecycleController* lifecycle = context_.services.sessionLifecycle;
  // Without a lifecycle controller there is nothing that could lock and purge:
  // the purge counts as failed.
  if (!lifecycle) throw WindowsPairingInvalidated();
  co_await lifecycle->lockAndPurgeForSecurityInvalidation(true);
  // The end of the purge does not tell whether it worked; the controller's flag does, and it
  // becomes the exception.
  if (lifecycle->runtimeSecretsPurgeFailed()) throw WindowsPairingInvalidated();
}

void RootPairingAdmission::clearWindowsSharedPairing() {
  context_.sharedPairingIntentDeadline.reset();
  context_.sharedPairingGeneration = -1;
}

bool RootPairingAdmission::windowsPairingHoldsSessionToken() const {
  return context_.sharedPairingIntentDeadline.has_value();
}

void RootPairingAdmission::cancelWindowsPairing(bool hardInvalidation, bool preservePublicRequest) {
  // No candidate request is held by this root state yet, so there is none to
  // discard unless `preservePublicRequest`.
  static_cast<void>(preservePublicRequest);
  // Has to be read before the clearing below, which resets the deadline this answer comes from;
  // afterwards no hard invalidation would purge.
  const bool tokenHeld = windowsPairingHoldsSessionToken();
  clearWindowsSharedPairing();
  if (windowsPairingAdmission_) windowsPairingAdmission_->cancel();
  if (hardInvalidation && tokenHeld && context_.mounted && !context_.disposed) {
    launchDetached(purgeForWindowsSecurityFailure(), "Purge for a window security failure");
  }
}

// Runs again from the destructor after an explicit call, so each step here has to stand being
// repeated.
void RootPairingAdmission::dispose() {
  clearWindowsSharedPairing();
  if (windowsPairingAdmission_) windowsPairingAdmission_->dispose();
}

}  // namespace zelvane
