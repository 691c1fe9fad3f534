// The root view over a started `ZelvaneApp`: the navigator with the route
// builder as its route factory, the window's message host, and the states of
// the layers around the navigator (the client-update notice and overlay, the
// session admission gate, the app lock gate, the idle warning), in the active
// language. ZelvaneRootView.qml lays them out, outermost first.
//
// It opens the navigator on the app's initial route ("/" when none) and keeps
// the layers' texts in the root's active language as the root rebuilds.
#pragma once

#include <memory>

#include <QObject>
#include <QPointer>

#include "app/root/routes/route_builder.h"

class QQmlContext;

namespace zelvane {

class AppLockGateState;
class KycIntentIdempotencyStore;
class RootNavigator;
class SessionAdmissionGateState;
class SessionIdleWarningState;
class ZelvaneHumanActivityBoundary;
class ZdsSnackBarMessenger;
class ZelvaneApp;
class ZelvaneClientUpdateController;
class ZelvaneLocalizationScope;

class ZelvaneRootView final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* navigator READ navigatorObject CONSTANT)
  Q_PROPERTY(QObject* messenger READ messengerObject CONSTANT)
  Q_PROPERTY(QObject* admissionGate READ admissionGateObject CONSTANT)
  Q_PROPERTY(QObject* appLockGate READ appLockGateObject CONSTANT)
  Q_PROPERTY(QObject* idleWarning READ idleWarningObject CONSTANT)
  Q_PROPERTY(QObject* clientUpdate READ clientUpdateObject CONSTANT)
  Q_PROPERTY(QString title READ title NOTIFY localeChanged)
  Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY localeChanged)

 public:
  // `app` is started and outlives the view. The screens' extra services come
  // in through `screens` (the view fills in the URL launcher and the
  // identity-verification intent keys when they are unset).
  explicit ZelvaneRootView(ZelvaneApp& app, ZelvaneRouteBuilderServices screens = {}, QObject* parent = nullptr);
  ~ZelvaneRootView() override;

  // Makes the localization scope visible to the views of `context`.
  void installInto(QQmlContext& context);
  // Reports a person's input on `window` to the session lifecycle (the
  // human-activity boundary around the navigator); the window outlives the view.
  void watchHumanActivity(QObject& window);

  RootNavigator& navigator() { return *navigator_; }
  ZelvaneRouteBuilder& routeBuilder() { return *routeBuilder_; }
  ZdsSnackBarMessenger& messenger() { return *messenger_; }
  SessionAdmissionGateState& admissionGate() { return *admissionGate_; }
  AppLockGateState& appLockGate() { return *appLockGate_; }
  ZelvaneClientUpdateController& clientUpdate() { return *clientUpdate_; }
  QString title() const;
  bool rightToLeft() const;

  QObject* navigatorObject() const;
  QObject* messengerObject() const;
  QObject* admissionGateObject() const;
  QObject* appLockGateObject() const;
  QObject* idleWarningObject() const;
  QObject* clientUpdateObject() const;

  // The screen the window shows once the admission gate lets the app show
  // (no loading view over it) and the navigator's top route shows more than
  // the pre-auth spinner: its screen name; empty before that.
  QString decidedScreen() const;

 signals:
  void localeChanged();
  // Once, the first time `decidedScreen()` is not empty (the cold start's
  // decided screen, for the start-up diagnostics).
  void firstScreenDecided(const QString& screen);
  // Each time the decided screen changes to another one (the first included):
  // the development diagnostics follow the window through its screens.
  void screenShown(const QString& screen);

 private:
  // The root rebuilt: the layers follow its language and shared-pairing hold.
  void rootRebuilt();

  ZelvaneApp& app_;
  std::unique_ptr<KycIntentIdempotencyStore> kycIntents_;
  std::unique_ptr<ZelvaneLocalizationScope> localization_;
  std::unique_ptr<ZdsSnackBarMessenger> messenger_;
  std::unique_ptr<ZelvaneRouteBuilder> routeBuilder_;
  std::unique_ptr<RootNavigator> navigator_;
  std::unique_ptr<SessionAdmissionGateState> admissionGate_;
  std::unique_ptr<AppLockGateState> appLockGate_;
  std::unique_ptr<SessionIdleWarningState> idleWarning_;
  std::unique_ptr<ZelvaneClientUpdateController> clientUpdate_;
  std::unique_ptr<ZelvaneHumanActivityBoundary> humanActivity_;
  QPointer<QObject> watchedWindow_;
  QMetaObject::Connection rootConnection_;

  // Follows the gate, the navigator and its top route's screen until the
  // first decided screen.
  void checkScreenShown();
  bool firstScreenDecided_ = false;
  QString shownScreen_;
  QMetaObject::Connection topScreenConnection_;

  // Follows the page the navigator shows (its route and that route's screen):
  // leaving it drops the messages it asked for.
  void followShownPage();
  QPointer<QObject> shownPage_;
  QString shownPageScreen_;
  QMetaObject::Connection pageScreenConnection_;
};

}  // namespace zelvane
