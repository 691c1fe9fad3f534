// The root's answer to the application lifecycle: the platform's state
// changes (Qt's Active, Inactive, Hidden, Suspended and the quit are resumed,
// inactive, hidden, paused and detached), the lock and purge of every focus
// or visibility loss, the resume chain and the identity-verification refresh
// after resume, and the state of the gate that keeps the app covered until
// the window is admitted.
//
// While the window's pairing admission is connected (and has neither failed
// nor been disposed) its own events decide locking: the handler then ignores
// every state but resumed. Without it, any focus loss locks the app and purges
// its runtime secrets; the quit does so without telling other surfaces.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QCoroTask>
#include <QMetaObject>
#include <Qt>

#include "app/auth/session/zelvane_runtime_session.h"
#include "app/core/utc_instant.h"
#include "app/root/session/root_context.h"

class QGuiApplication;

namespace zelvane {

// Declared only: its header reaches platform headers moc cannot read.
enum class AppLifecycleState;
class ZelvaneNativeAuthenticationLifecycle;
class RootAccountClosures;
class RootAuthenticatedHydration;
class RootPairingAdmission;
class RootPlatformStatus;

// Active, Inactive, Hidden and Suspended as resumed, inactive, hidden and paused.
AppLifecycleState appLifecycleStateFromQt(Qt::ApplicationState state);

// Follows the application's state changes and its quit (as detached) while
// it lives.
class QtAppLifecycleSource {
 public:
  QtAppLifecycleSource(QGuiApplication& application, std::function<void(AppLifecycleState)> handler);
  ~QtAppLifecycleSource();
  QtAppLifecycleSource(const QtAppLifecycleSource&) = delete;
  QtAppLifecycleSource& operator=(const QtAppLifecycleSource&) = delete;

 private:
  QMetaObject::Connection stateChanged_;
  QMetaObject::Connection aboutToQuit_;
};

class RootAppLifecycle {
 public:
  // The least time between two identity-verification refreshes after resume.
  static constexpr Duration kycRefreshAfterResumeInterval = std::chrono::seconds(60);

  // The runtime's current session, or none.
  using CurrentSession = std::function<std::optional<ZelvaneRuntimeSession>()>;
  // The identity-verification profile refresh of a session and a generation.
  using RefreshKycProfile = std::function<QCoro::Task<void>(ZelvaneRuntimeSession, std::int64_t)>;

  // The current session comes from the services' session runtime and the
  // profile refresh is the hydration's, until set otherwise.
  RootAppLifecycle(RootContext& context, RootPairingAdmission& admission, RootPlatformStatus& platformStatus,
                   RootAccountClosures& closures, RootAuthenticatedHydration& hydration);
  RootAppLifecycle(const RootAppLifecycle&) = delete;
  RootAppLifecycle& operator=(const RootAppLifecycle&) = delete;

  // Told every state; may be null.
  void setNativeAuthentication(ZelvaneNativeAuthenticationLifecycle* native) { nativeAuthentication_ = native; }
  // Whether the platform has native session security (a resume then waits
  // for a fresh snapshot); this desktop build has none.
  void setNativeSessionSecuritySupported(bool supported) { nativeSessionSecuritySupported_ = supported; }
  void setCurrentSession(CurrentSession current) { currentSession_ = std::move(current); }
  void setRefreshKycProfile(RefreshKycProfile refresh) { refreshKycProfile_ = std::move(refresh); }

  // One state change of the platform; the work it starts runs on its own.
  void handleAppLifecycleStateChanged(AppLifecycleState state);
  // Whether the connected admission decides locking now.
  bool admissionDecidesLocking() const;

  // Refreshes the native security snapshot; when it allows the session and
  // the root is still shown, starts the bootstrap (once) and the resume chain.
  QCoro::Task<void> resumeAfterNativeSecuritySnapshot();
  // Reconciles account closures, then, unless the idle deadline passed,
  // refreshes connectivity and (at most once a minute) the profile.
  void handleResumedAfterSecuritySnapshot();
  void refreshAfterResumedAdmission();
  // Also the identity-verification return's callback: one at a time, only
  // while the runtime holds a session; a failure is not shown.
  QCoro::Task<void> refreshKycProfileAfterResume();

  bool kycRefreshAfterResumeInFlight() const { return kycRefreshAfterResumeInFlight_; }
  std::optional<UtcInstant> lastKycRefreshAfterResume() const { return lastKycRefreshAfterResume_; }

  // The gate around the app: only the loading view until the bootstrap has
  // started; afterwards the app, blocked (no input, the loading view over
  // it) while native security refuses the session, the admission is missing
  // or not presentable, or a security purge runs in it.
  bool gateShowsOnlyLoading() const;
  bool gateBlocksApp() const;

 private:
  RootContext& context_;
  RootPairingAdmission& admission_;
  RootPlatformStatus& platformStatus_;
  RootAccountClosures& closures_;
  ZelvaneNativeAuthenticationLifecycle* nativeAuthentication_ = nullptr;
  bool nativeSessionSecuritySupported_ = false;
  CurrentSession currentSession_;
  RefreshKycProfile refreshKycProfile_;
  std::optional<UtcInstant> lastKycRefreshAfterResume_;
  bool kycRefreshAfterResumeInFlight_ = false;
};

}  // namespace zelvane
