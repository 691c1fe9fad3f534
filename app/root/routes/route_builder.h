// The root's route factory: every route the navigator asks for becomes a
// screen here. The route name is classified (an unknown name shows home),
// the root's state decides the screen (route_decision.h), and the screen is
// built with the root's services and callbacks; it is the only place where
// screens receive services. Each route's content is a ZelvaneRouteController
// whose view (ZelvaneRouteView.qml) shows the controller's current screen:
// the home route decides again at every change of the root, the view model
// and the app lock, and swaps its screen when the decision's key changes.
// UI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN
#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/signin/zelvane_auth_screen_controller.h"
#endif
#include "app/root/routes/launch_routes.h"
#include "app/root/routes/route_decision.h"
#include "app/screen_kit/root_navigator.h"

namespace zelvane {

class CurrentRecoveryCoordinator;
class KycIntentIdempotencyStore;
enum class PairedVaultRestoreResult;
class ZelvaneAppLockController;
class ZelvaneAppRootState;
class ZelvaneInitializationSessionContinuation;
class ZelvaneKycOnboardingGateway;
class Z7Level2RecoveryCoordinator;

// The argument a screen hands over with the route it replaces itself with: the
// failure that sent it there (the current-recovery page shows a fresh
// identity-verification refusal from the auth callback). Carried in the
// route's settings.
struct ZelvaneRouteFailureArgument {
  std::exception_ptr failure;
};

// What the screens need beyond the root's services. Every pointer outlives
// the builder; each may be null where the screen that uses it is not shown.
struct ZelvaneRouteBuilderServices {
  // Opens an address in the external browser; true when it opened. Unset:
  // nothing opens.
  std::function<bool(const QUrl&)> launchUrl;
  // The identity-verification intent keys of the onboarding screen.
  KycIntentIdempotencyStore* kycIntentStore = nullptr;
  // The onboarding screen's session seam; null: one over the root's runtime
  // and API client.
  std::shared_ptr<ZelvaneKycOnboardingGateway> kycGateway;
  // The level-2 recovery's password reset for a client type and a new
  // password; unset: the reset fails.
  std::function<QCoro::Task<void>(std::string clientType, std::string newPassword)> resumeLevel2AndResetAuthentication;
  // Whether the current recovery pinned on this installation waits for the
  // result of its identity verification (the identity-verification return
  // screen asks it); unset: no recovery waits.
  std::function<QCoro::Task<bool>()> hasProvenKycRecoveryNotice;
  // The current recovery of this installation: the "/recovery" page and the
  // start of a claim link. Null only where those routes are never opened
  // (building one then is a setup error).
  CurrentRecoveryCoordinator* currentRecovery = nullptr;
  // The level-2 recovery that keeps a claim link's session; null as above.
  Z7Level2RecoveryCoordinator* level2Recovery = nullptr;
  // Times of day on the 24-hour clock.
  bool use24HourTime = true;
};

class ZelvaneRouteBuilder;

// One route's content: the screen it shows now. The view frames the screen
// in a page scaffold inside a safe area unless the screen is bare.
class ZelvaneRouteController final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* screen READ screen NOTIFY screenChanged)
  Q_PROPERTY(QUrl screenView READ screenView NOTIFY screenChanged)
  Q_PROPERTY(QString screenName READ screenName NOTIFY screenChanged)
  Q_PROPERTY(QString screenKey READ screenKey NOTIFY screenChanged)
  Q_PROPERTY(bool framed READ framed NOTIFY screenChanged)
  Q_PROPERTY(QString routeName READ routeName CONSTANT)

 public:
  ~ZelvaneRouteController() override;

  QObject* screen() const { return screen_; }
  QUrl screenView() const { return screenView_; }
  QString screenName() const { return QString::fromUtf8(zelvaneRouteScreenName(decision_.screen)); }
  QString screenKey() const { return QString::fromStdString(decision_.key); }
  bool framed() const;
  QString routeName() const { return routeName_ ? QString::fromStdString(*routeName_) : QString(); }
  ZelvanePublicRoute route() const { return route_; }
  const ZelvaneRouteDecision& decision() const { return decision_; }
  // How many screens this route has built so far.
  int buildCount() const { return buildCount_; }
  // The navigator's route of this content, for the screens' dialogs; the
  // screen is handed its inputs again.
  void setNavigatorRoute(std::weak_ptr<NavigatorRoute> route);
  std::shared_ptr<NavigatorRoute> navigatorRoute() const { return navigatorRoute_.lock(); }

  // Decides again and shows the decision's screen (a new one when its key changed).
  void redecide();

 signals:
  void screenChanged();

 private:
  friend class ZelvaneRouteBuilder;
  ZelvaneRouteController(ZelvaneRouteBuilder& builder, ZelvanePublicRoute route, std::optional<std::string> routeName,
                         std::exception_ptr routeFailure = nullptr);
  void follow();
  void show(const ZelvaneRouteDecision& decision);
  void refreshScreen();
  void dropScreen();

  // Stops following the root: its builder is going away.
  void detach();

  QPointer<ZelvaneRouteBuilder> builder_;
  ZelvanePublicRoute route_;
  std::optional<std::string> routeName_;
  // The failure the route was opened with, if any (ZelvaneRouteFailureArgument).
  std::exception_ptr routeFailure_;
  ZelvaneRouteDecision decision_;
  bool decided_ = false;
  int buildCount_ = 0;
  QPointer<QObject> screen_;
  QUrl screenView_;
  // The sign-in screen lives in a shared pointer of its own.
  std::shared_ptr<ZelvaneAuthScreenController> authScreen_;
  std::function<void()> refresh_;
  // Lets the screen go of what it holds of the root (a session continuation)
  // while the root still lives: run when the screen is dropped and when the
  // builder goes away, before the screen's deferred deletion.
  std::function<void()> release_;
  std::weak_ptr<NavigatorRoute> navigatorRoute_;
  ZelvaneAppLockController* appLock_ = nullptr;
  int appLockListener_ = -1;
  QMetaObject::Connection rootConnection_;
  QMetaObject::Connection modelConnection_;
};

class ZelvaneRouteBuilder final : public QObject, public RouteFactory, private RouteObserver {
  Q_OBJECT

 public:
  // The root and the services outlive the builder. Sets the pre-auth
  // decision's hosted-auth gate of the root to this builder's rule.
  ZelvaneRouteBuilder(ZelvaneAppRootState& root, ZelvaneRouteBuilderServices services, QObject* parent = nullptr);
  ~ZelvaneRouteBuilder() override;

  // The navigator's route generation: captures the referral code of the name
  // ("/" when absent), classifies it (none: home) and answers the route's
  // controller and its view.
  RouteContent buildRoute(const RouteSettings& settings) override;
  // The content of a route the navigator could not name: home.
  RouteContent onUnknownRoute(const RouteSettings& settings);

  // The gate tests over the root now.
  ZelvaneRouteDecisionState decisionState() const;
  bool shouldShowSupabaseAuth() const;
  bool requiresSupabaseAuthGate() const;
  bool shouldShowAuthRoute(ZelvanePublicRoute route) const;
  bool windowsRetainsSharedNavigator() const;

  // Links each route pushed on the navigator to its content, so that the
  // screens' dialogs open over their own route. The builder follows the
  // root's navigator by itself from the first route it builds on it.
  void observe(RootNavigator& navigator);

  ZelvaneAppRootState& root() { return root_; }
  const ZelvaneRouteBuilderServices& services() const { return services_; }

  // ---- The root callbacks the screens are handed
  // Recorder A: the hosted-auth session for authentication with the current generation.
  QCoro::Task<void> rememberHostedSessionForCurrentGeneration(ZelvaneSupabaseAuthSession session);
  // Recorder B: the same with the caller's generation.
  QCoro::Task<void> rememberHostedSession(ZelvaneSupabaseAuthSession session, std::int64_t generation);
  // The sign-in screen's step-up recorder: remembers with the current
  // generation, requires the attempt still current, and moves a held pairing
  // candidate of the session's user to that generation.
  QCoro::Task<void> recordStepUpSession(ZelvaneSupabaseAuthSession session);
  // The level-2 password reset ("desktop"); on success the home shell shows
  // its check-in prompt. Failures pass to the caller.
  QCoro::Task<void> resetLevel2Password(std::string newPassword);
  // The home shell's prompt-handled callback.
  void level2PromptHandled();
  // The pairing screen's completion: the paired session of a generation
  // restores the vault (the root's new-device pairing).
  QCoro::Task<PairedVaultRestoreResult> devicePairingCompleted(ZelvaneRuntimeSession session, std::int64_t generation);
  // The pairing screen's candidate discarder: nothing when the generation
  // moved since `builtGeneration`, nothing when a payload is given that is not
  // the held candidate's request; else the candidate is discarded.
  void discardPairingCandidate(std::int64_t builtGeneration, std::optional<std::string> compactPayload);
  // The sign-in screen's first vault set-up and its sign-in rehydration.
  QCoro::Task<void> initializeVaultReleaseForFirstSetUp(ZelvaneVaultReleaseStepRequest request);
  QCoro::Task<void> rehydrateVaultReleaseForSignIn(ZelvaneVaultReleaseStepRequest request);
  // The continuation the last first set-up opened (closed once it ended),
  // for diagnostics and tests.
  std::shared_ptr<const ZelvaneInitializationSessionContinuation> lastSetUpContinuation() const {
    return lastSetUpContinuation_;
  }

 private:
  friend class ZelvaneRouteController;
  RouteContent contentFor(ZelvanePublicRoute route, std::optional<std::string> name,
                          std::exception_ptr routeFailure = nullptr);
  // StateError when a service the screen needs is not set yet (the start
  // sequence sets them before any such route is built).
  void requireServicesFor(ZelvaneRouteScreen screen) const;
  // Builds the screen of a decision into the controller.
  void build(ZelvaneRouteController& route, const ZelvaneRouteDecision& decision);

  ZelvaneAppRootState& root_;
  ZelvaneRouteBuilderServices services_;
  std::shared_ptr<ZelvaneKycOnboardingGateway> defaultKycGateway_;
  std::shared_ptr<const ZelvaneInitializationSessionContinuation> lastSetUpContinuation_;
  void didPush(const NavigatorRoute& route, const NavigatorRoute* previous) override;
  void didPop(const NavigatorRoute&, const NavigatorRoute*) override {}
  void didRemove(const NavigatorRoute&, const NavigatorRoute*) override {}

  QPointer<RootNavigator> observed_;
  // The routes built so far (each owned by its navigator route).
  std::vector<QPointer<ZelvaneRouteController>> routes_;
};

}  // namespace zelvane

Q_DECLARE_METATYPE(zelvane::ZelvaneRouteFailureArgument)
