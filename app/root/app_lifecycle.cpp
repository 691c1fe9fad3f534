/*
 * Turns Qt application state changes into the app's lifecycle states and acts on them: each state
 * is written as a diagnostic, stored in the root context and passed to the native authentication
 * guard before the choice between locking and resuming is made. A resume goes through an optional
 * security snapshot, closure reconciliation and the session lifecycle check before anything is
 * refreshed. The slow work runs as detached coroutines that can outlast the handler, so a shared
 * alive token guards what they touch after a suspension. Two gate queries derive from the pairing
 * admission whether the app may be seen.
 */
#include "app/root/app_lifecycle.h"

#include <QGuiApplication>

#include "app/auth/lifecycle/windows_pairing_admission_controller.h"
#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/launch_detached.h"
#include "app/core/clock.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/root/pairing/root_pairing_admission.h"
#include "app/root/session/hydration/root_authenticated_hydration.h"
#include "app/root/session/root_platform_status.h"
#include "app/root/session/sign_out/root_account_closures.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"

namespace zelvane {

namespace {

ZelvaneAuthFlowLifecycle diagnosticLifecycle(AppLifecycleState state) {
  switch (state) {
    case AppLifecycleState::resumed:
      return ZelvaneAuthFlowLifecycle::resumed;
    case AppLifecycleState::inactive:
      return ZelvaneAuthFlowLifecycle::inactive;
    case AppLifecycleState::hidden:
      return ZelvaneAuthFlowLifecycle::hidden;
    case AppLifecycleState::paused:
      return ZelvaneAuthFlowLifecycle::paused;
    case AppLifecycleState::detached:
      return ZelvaneAuthFlowLifecycle::detached;
  }
  // The switch has a case for each named state, so this is reached just by a value outside them,
  // which is reported as detached.
  return ZelvaneAuthFlowLifecycle::detached;
}

// A free coroutine whose arguments are taken by value: the callback, session and token are held by
// its own frame and stay valid even if the handler is destroyed during the wait.
QCoro::Task<void> runKycRefresh(std::shared_ptr<RootAliveToken> alive, bool* inFlight,
                                RootAppLifecycle::RefreshKycProfile refresh, ZelvaneRuntimeSession session,
                                std::int64_t generation) {
  try {
    co_await refresh(std::move(session), generation);
  } catch (...) {
    // Not shown: the next resume or return tries again.
  }
  // inFlight points into the handler, so it may be written only while the root is alive. Success
  // and failure both pass here, otherwise one failed refresh would block all later ones.
  if (alive->isAlive()) *inFlight = false;
}

}  // namespace

AppLifecycleState appLifecycleStateFromQt(Qt::ApplicationState state) {
  switch (state) {
    case Qt::ApplicationActive:
      return AppLifecycleState::resumed;
    case Qt::ApplicationInactive:
      return AppLifecycleState::inactive;
    case Qt::ApplicationHidden:
      return AppLifecycleState::hidden;
    case Qt::ApplicationSuspended:
      return AppLifecycleState::paused;
  }
  // A value Qt does not name counts as a focus loss, which can lock the app but can't start the
  // resume chain.
  return AppLifecycleState::inactive;
}

QtAppLifecycleSource::QtAppLifecycleSource(QGuiApplication& application,
                                           std::function<void(AppLifecycleState)> handler) {
  // The connection has no receiver object, so Qt does not end it when this source goes; the stored
  // handle is what the destructor uses for that. The lambda holds its own copy of the handler.
  stateChanged_ = QObject::connect(&application, &QGuiApplication::applicationStateChanged,
                                   [handler](Qt::ApplicationState state) { handler(appLifecycleStateFromQt(state)); });
  // Quitting is not a Qt::ApplicationState, so detached can come only from this signal.
  aboutToQuit_ = QObject::connect(&application, &QCoreApplication::aboutToQuit,
                                  [handler] { handler(AppLifecycleState::detached); });
}

QtAppLifecycleSource::~QtAppLifecycleSource() {
  QObject::disconnect(stateChanged_);
  QObject::disconnect(aboutToQuit_);
}

RootAppLifecycle::RootAppLifecycle(RootContext& context, RootPairingAdmission& admission,
                                   RootPlatformStatus& platformStatus, RootAccountClosures& closures,
                                   RootAuthenticatedHydration& hydration)
    : context_(context), admission_(admission), platformStatus_(platformStatus), closures_(closures) {
  // The lambda keeps the context, not the runtime, and so looks up the runtime on each call: one
  // that is set, replaced or cleared later is respected. The context and the hydration must
  // outlive both callbacks.
  RootContext* shared = &context_;
  currentSession_ = [shared]() -> std::optional<ZelvaneRuntimeSession> {
    if (shared->services.sessionRuntime == nullptr) return std::nullopt;
    return shared->services.sessionRuntime->currentSession();
  };
  RootAuthenticatedHydration* hydrating = &hydration;
  refreshKycProfile_ = [hydrating](ZelvaneRuntimeSession session, std::int64_t generation) {
    return hydrating->refreshBackendKycProfile(std::move(session), false, generation);
  };
}

bool RootAppLifecycle::admissionDecidesLocking() const {
  const WindowsPairingAdmissionController* admission = admission_.windowsPairingAdmission();
  return admission != nullptr && admission->isConnected() && !admission->isFailed() && !admission->isDisposed();
}

void RootAppLifecycle::handleAppLifecycleStateChanged(AppLifecycleState state) {
  ZelvaneAuthFlowDiagnosticDetails details;
  details.lifecycle = diagnosticLifecycle(state);
  emitZelvaneAuthFlowDiagnostic(currentZelvaneAuthFlowObservation(), ZelvaneAuthFlowOutcome::changed,
                                ZelvaneAuthFlowStage::lifecycle, details);
  // Stored, and passed to the guard, ahead of the early return below, so both learn of a state
  // even when the admission decides locking.
  context_.appLifecycleState = state;
  if (nativeAuthentication_ != nullptr) nativeAuthentication_->handleLifecycleState(state);
  // Resumed is exempt because the resume chain has to run with a connected admission too.
  if (state != AppLifecycleState::resumed && admissionDecidesLocking()) return;
  ZelvaneCurrentAppSessionLifecycleController* lifecycle = context_.services.sessionLifecycle;
  switch (state) {
    case AppLifecycleState::inactive:
    case AppLifecycleState::hidden:
    case AppLifecycleState::paused:
      if (lifecycle != nullptr) launchDetached(lifecycle->lockAndPurgeForSecurityInvalidation(true), "Lifecycle lock");
      return;
    case AppLifecycleState::detached:
      if (lifecycle != nullptr) launchDetached(lifecycle->lockAndPurgeForSecurityInvalidation(false), "Detach lock");
      return;
    case AppLifecycleState::resumed:
      if (nativeSessionSecuritySupported_) {
        launchDetached(resumeAfterNativeSecuritySnapshot(), "Resume after security snapshot");
      } else {
        handleResumedAfterSecuritySnapshot();
      }
      return;
  }
}

QCoro::Task<void> RootAppLifecycle::resumeAfterNativeSecuritySnapshot() {
  // Copied into the coroutine's frame before the wait, since this object may be gone afterwards.
  const auto alive = context_.alive;
  const bool allowed = co_await platformStatus_.refreshNativeSecuritySnapshot();
  // The token is tested before context_, because reading a member is valid only once the root is
  // known to be alive.
  if (!allowed || !alive->isAlive() || context_.disposed || !context_.mounted) co_return;
  admission_.startSessionBootstrap();
  handleResumedAfterSecuritySnapshot();
}

void RootAppLifecycle::handleResumedAfterSecuritySnapshot() {
  // Started ahead of the session check, so closures are reconciled even when the session turns out
  // to have expired.
  launchDetached(closures_.reconcileAccountClosures(), "Account closure reconciliation");
  ZelvaneCurrentAppSessionLifecycleController* lifecycle = context_.services.sessionLifecycle;
  // Without a lifecycle controller nothing tells whether the session is still in use.
  if (lifecycle == nullptr || !lifecycle->handleResumed()) return;
  refreshAfterResumedAdmission();
}

void RootAppLifecycle::refreshAfterResumedAdmission() {
  launchDetached(platformStatus_.refreshNetworkConnectivity(), "Connectivity refresh after resume");
  const UtcInstant now = context_.services.clock->now();
  // The first resume has no stamp and passes. With a stamp at 0 s, a resume at 59 s stops here and
  // one at 60 s goes on.
  if (lastKycRefreshAfterResume_ && now - *lastKycRefreshAfterResume_ < kycRefreshAfterResumeInterval) return;
  // Set before the outcome is known, so a refresh that fails or finds no session also uses up the
  // interval.
  lastKycRefreshAfterResume_ = now;
  launchDetached(refreshKycProfileAfterResume(), "Identity-verification refresh after resume");
}

QCoro::Task<void> RootAppLifecycle::refreshKycProfileAfterResume() {
  if (kycRefreshAfterResumeInFlight_ || context_.disposed) co_return;
  std::optional<ZelvaneRuntimeSession> session = currentSession_ ? currentSession_() : std::nullopt;
  if (!session) co_return;
  // Nothing suspends between the test of this flag and setting it, so a second call on the same
  // thread can't slip in between.
  kycRefreshAfterResumeInFlight_ = true;
  // The generation is read when the refresh starts, together with the session. No member is
  // touched after this wait.
  co_await runKycRefresh(context_.alive, &kycRefreshAfterResumeInFlight_, refreshKycProfile_, std::move(*session),
                         context_.authenticationGeneration);
}

bool RootAppLifecycle::gateShowsOnlyLoading() const { return !admission_.sessionBootstrapStarted(); }

bool RootAppLifecycle::gateBlocksApp() const {
  // The snapshot's verdict counts only where native security is supported; elsewhere the admission
  // alone decides.
  if (nativeSessionSecuritySupported_ && !platformStatus_.nativeSecurityAllowsSession()) return true;
  const WindowsPairingAdmissionController* admission = admission_.windowsPairingAdmission();
  // A missing admission blocks, and testing it first keeps the later calls off a null pointer.
  return admission == nullptr || !admission->isPresentable() || admission->securityPurgeRunning();
}

}  // namespace zelvane
