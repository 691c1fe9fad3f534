/*
 * Builds the navigator and the layers around it from a started app, then lends the navigator and
 * the message host to the app's root state for as long as the view lives. Construction runs in
 * dependency order: texts, messages, screen services, route builder, navigator, gates, and last
 * the signal links and the first route. After that the view is driven by signals: a root rebuild
 * refreshes the gates and, on a language change, their texts, while gate and route changes update
 * which screen counts as shown. Two trackers run side by side, one reporting the decided screen by
 * name, the other dropping a page's messages once that page is left.
 */
#include "app/root/zelvane_root_view.h"

#include <QQmlContext>

#include "app/api/client/zelvane_build_settings.h"
#include "app/api/client/zelvane_client_http_client.h"
#include "app/auth/intents/kyc_intent_idempotency_store.h"
#include "app/auth/lifecycle/zelvane_app_lock_controller.h"
#include "app/auth/lifecycle/zelvane_human_activity_boundary.h"
#include "app/design/components/zds_snack_bar.h"
#include "app/home/client_update/zelvane_client_update.h"
#include "app/home/client_update/zelvane_client_update_controller.h"
#include "app/l10n/zelvane_localization_scope.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/platform/url_launcher.h"
#include "app/recovery/current/current_recovery_coordinator.h"
#include "app/recovery/level2/z7_level2_recovery_coordinator.h"
#include "app/root/app_lock_gate.h"
#include "app/root/session/root_local_unlock.h"
#include "app/root/session_admission_gate.h"
#include "app/root/session_idle_warning.h"
#include "app/root/zelvane_app.h"
#include "app/root/zelvane_app_root_state.h"
#include "app/screen_kit/readable_messages.h"
#include "app/screen_kit/root_navigator.h"

namespace zelvane {
namespace {

// The level-2 completion screen's password step: the drive of the active
// trigger's recovery with the new password.
QCoro::Task<void> resumeLevel2Recovery(Z7Level2RecoveryCoordinator* level2, std::string clientType,
                                       std::string newPassword) {
  // Both strings are taken by value, so they live in the coroutine's own frame while it is
  // suspended and do not depend on the caller's variables.
  co_await level2->resumeActiveAndResetAuthentication(std::move(clientType), std::move(newPassword));
}

// The restore that runs after the device authentication, noting why it left
// the app locked.
QCoro::Task<bool> restoreNotingFailure(RootLocalUnlock* unlock, std::shared_ptr<LocalUnlockFailure> failure) {
  const LocalUnlockOutcome outcome = co_await unlock->restoreAfterLocalUnlock(true);
  *failure = outcome.failure;
  co_return outcome.unlocked;
}

// The quick attempt: the device authentication, then the restore; a refused
// device authentication is told with the general text.
QCoro::Task<LocalUnlockFailure> quickUnlock(ZelvaneAppLockController* lock, RootLocalUnlock* unlock,
                                            std::string reason) {
  // The note starts as `other` and changes only if the restore runs. When the device
  // authentication is refused and the callback is not called, `other` is what comes back; when the
  // restore runs, its own outcome replaces it.
  auto failure = std::make_shared<LocalUnlockFailure>(LocalUnlockFailure::other);
  // The lambda is not a coroutine itself: it hands its captures on as parameters, which the
  // restore's frame copies. The restore therefore shares ownership of the note and does not rely
  // on the lambda object staying alive.
  co_await lock->unlock(std::move(reason), [unlock, failure] { return restoreNotingFailure(unlock, failure); });
  co_return *failure;
}

}  // namespace

ZelvaneRootView::ZelvaneRootView(ZelvaneApp& app, ZelvaneRouteBuilderServices screens, QObject* parent)
    : QObject(parent), app_(app) {
  ZelvaneAppRootState& root = app.rootState();
  const ZelvaneLocalizations texts = ZelvaneLocalizations::lookup(app.activeLocale());
  localization_ = std::make_unique<ZelvaneLocalizationScope>();
  localization_->setLocalizations(texts);

  messenger_ = std::make_unique<ZdsSnackBarMessenger>();
  // The root state gets a plain pointer while the view keeps ownership, so the destructor has to
  // take it back.
  root.setMessenger(messenger_.get());
  ZelvaneLocalizationScope* scope = localization_.get();
  // The lookup goes through the scope at each call instead of copying `texts`, so after a language
  // change the same function answers in the new language.
  root.setLocalizedText([scope](const QString& key) { return scope->localizations().text(key); });

  // A service the caller supplied is kept; only unset ones are filled in here and below. With no
  // launcher in the app either, `launchUrl` stays unset.
  if (!screens.launchUrl && app.urlLauncher() != nullptr) {
    UrlLauncher* launcher = app.urlLauncher();
    screens.launchUrl = [launcher](const QUrl& url) { return launcher->openExternally(url); };
  }
  // The default store belongs to the view, since `screens` carries only a plain pointer to it.
  // `kycIntents_` stays null when the caller brought a store.
  if (screens.kycIntentStore == nullptr) {
    kycIntents_ = std::make_unique<SharedPreferencesKycIntentIdempotencyStore>(app.preferences());
    screens.kycIntentStore = kycIntents_.get();
  }
  if (!screens.hasProvenKycRecoveryNotice) {
    ZelvaneApp* owner = &app;
    // The coordinator is asked at each call, so the answer reflects its state at that time and not
    // at construction.
    screens.hasProvenKycRecoveryNotice = [owner] {
      return owner->currentRecoveryCoordinator().hasProvenKycRecoveryNotice();
    };
  }
  if (!screens.resumeLevel2AndResetAuthentication) {
    Z7Level2RecoveryCoordinator* level2 = &app.z7Level2RecoveryCoordinator();
    screens.resumeLevel2AndResetAuthentication = [level2](std::string clientType, std::string newPassword) {
      return resumeLevel2Recovery(level2, std::move(clientType), std::move(newPassword));
    };
  }
  if (screens.currentRecovery == nullptr) screens.currentRecovery = &app.currentRecoveryCoordinator();
  if (screens.level2Recovery == nullptr) screens.level2Recovery = &app.z7Level2RecoveryCoordinator();
  // `screens` is moved away here, so every default must be filled in before this line.
  routeBuilder_ = std::make_unique<ZelvaneRouteBuilder>(root, std::move(screens));
  // The navigator works on the builder by reference, so the builder has to be created first and
  // released last.
  navigator_ = std::make_unique<RootNavigator>(*routeBuilder_, *app.frames());
  root.setNavigator(navigator_.get());
  PwaUpdateRouteObserver* routes = &app.routeObserver();
  connect(navigator_.get(), &RootNavigator::routesChanged, routes, [routes] { routes->routeChanged(); });

  admissionGate_ = std::make_unique<SessionAdmissionGateState>(root.appLifecycle(), &app.sessionLifecycleController());

  RootLocalUnlock* unlock = &root.localUnlock();
  ZelvaneAppLockController* lock = &app.appLockController();
  AppLockGateState::UsePassword usePassword = [unlock](std::string password) {
    return unlock->handleAppLockUsePassword(std::move(password));
  };
  AppLockGateState::BeginPasswordFallback beginFallback = [unlock] { return unlock->beginAppLockPasswordFallback(); };
  // The prompt's reason is looked up at each attempt, so it is in the language active at that
  // moment.
  AppLockGateState::Unlock attemptQuick = [lock, unlock, scope] {
    return quickUnlock(lock, unlock, scope->localizations().text(QStringLiteral("appLockUnlockReason")).toStdString());
  };
  appLockGate_ = std::make_unique<AppLockGateState>(lock, std::move(usePassword), std::move(beginFallback),
                                                    std::move(attemptQuick), texts);
  // Set once here because `rootRebuilt()`, which keeps it up to date, runs only on a later
  // rebuild.
  appLockGate_->setRetainsApp(routeBuilder_->windowsRetainsSharedNavigator());

  idleWarning_ = std::make_unique<SessionIdleWarningState>(&app.sessionLifecycleController(), texts);

  ZelvaneClientUpdateInputs update;
  update.gate = &ZelvaneClientUpdateGate::instance();
  update.routeObserver = routes;
  update.suppressed = app.startedOnBeneficiaryClaim();
  // The length is passed along with the data, so the conversion does not depend on a terminating
  // null character.
  update.publicAppUrl = QString::fromUtf8(zelvanePublicAppUrlSetting().data(),
                                          static_cast<qsizetype>(zelvanePublicAppUrlSetting().size()));
  if (app.urlLauncher() != nullptr) {
    update.operations =
        ZelvaneClientUpdateAction::defaultOperations(&app.hostChannel(kStoreUpdateChannelName), *app.urlLauncher());
  }
  update.texts = texts;
  clientUpdate_ = std::make_unique<ZelvaneClientUpdateController>(std::move(update));

  rootConnection_ = connect(&root, &ZelvaneAppRootState::rootChanged, this, &ZelvaneRootView::rootRebuilt);

  // These links are made before the first push, so route changes caused by that push already reach
  // both trackers.
  connect(admissionGate_.get(), &SessionAdmissionGateState::changed, this, &ZelvaneRootView::checkScreenShown);
  connect(navigator_.get(), &RootNavigator::routesChanged, this, &ZelvaneRootView::checkScreenShown);
  connect(navigator_.get(), &RootNavigator::routesChanged, this, &ZelvaneRootView::followShownPage);

  const std::optional<std::string>& initial = app.settings().initialRoute;
  // The fallback applies only to an unset route: no value opens "/", while a value that is set is
  // pushed exactly as given.
  navigator_->push(RouteSettings{QString::fromStdString(initial.value_or("/"))});
  // A direct check that does not wait for a signal. Repeating it costs nothing, because a screen
  // name already recorded in `shownScreen_` is not announced again.
  checkScreenShown();
}

ZelvaneRootView::~ZelvaneRootView() {
  // These links are cut first: QObject would drop them only after the members are gone, and the
  // slots they call use those members.
  disconnect(rootConnection_);
  disconnect(topScreenConnection_);
  disconnect(pageScreenConnection_);
  if (watchedWindow_ && humanActivity_) watchedWindow_->removeEventFilter(humanActivity_.get());
  // The root state is touched only while the app is running; once the app is disposed there is
  // nothing to hand back.
  if (app_.started() && !app_.disposed()) {
    ZelvaneAppRootState& root = app_.rootState();
    root.setNavigator(nullptr);
    root.setMessenger(nullptr);
  }
  // The routes' screens go before the builder that made them.
  navigator_.reset();
  routeBuilder_.reset();
}

void ZelvaneRootView::installInto(QQmlContext& context) { installZelvaneLocalizationScope(context, *localization_); }

void ZelvaneRootView::watchHumanActivity(QObject& window) {
  // The filter moves from the former window to the new one, so only one window reports input at a
  // time. `watchedWindow_` turns null by itself if its window is destroyed, which skips the
  // removal.
  if (watchedWindow_ && humanActivity_) watchedWindow_->removeEventFilter(humanActivity_.get());
  // Created on first use and then reused for later windows.
  if (!humanActivity_)
    humanActivity_ = std::make_unique<ZelvaneHumanActivityBoundary>(app_.sessionLifecycleController());
  watchedWindow_ = &window;
  window.installEventFilter(humanActivity_.get());
}

void ZelvaneRootView::rootRebuilt() {
  // The gate refresh and the retain flag follow every rebuild; the rest of this method is for a
  // changed language only.
  admissionGate_->refresh();
  appLockGate_->setRetainsApp(routeBuilder_->windowsRetainsSharedNavigator());
  const ZelvaneLocalizations texts = ZelvaneLocalizations::lookup(app_.activeLocale());
  // Without this return, each rebuild in the same language would clear the bars on screen and make
  // QML read the title and layout direction again.
  if (texts.locale() == localization_->localizations().locale()) return;
  // The scope changes before `localeChanged` is emitted, because `title()` and `rightToLeft()`
  // read from it when QML reacts to that signal.
  localization_->setLocalizations(texts);
  // The bars shown and queued speak the former language: they go.
  clearSessionNotices(*messenger_);
  appLockGate_->setLocalizations(texts);
  idleWarning_->setLocalizations(texts);
  emit localeChanged();
}

QString ZelvaneRootView::decidedScreen() const {
  // While the gate covers the app, the route beneath does not count as shown, even if it has
  // already decided its screen.
  if (admissionGate_->showsOnlyLoading() || admissionGate_->blocksApp()) return {};
  const std::shared_ptr<NavigatorRoute> top = navigator_->top();
  auto* route = top ? qobject_cast<ZelvaneRouteController*>(top->controller()) : nullptr;
  // An empty name means "not decided yet". It also covers an empty navigator and a top route whose
  // controller is of another type.
  if (route == nullptr || route->decision().screen == ZelvaneRouteScreen::preAuthSpinner) return {};
  return route->screenName();
}

void ZelvaneRootView::checkScreenShown() {
  // The former link goes before a new one is made; otherwise repeated checks would pile up links
  // and a single change would run this several times.
  disconnect(topScreenConnection_);
  const QString screen = decidedScreen();
  // An empty result leaves `shownScreen_` as it was. Going from screen A to the loading view and
  // back to A announces nothing new, while A, loading, then B announces B.
  if (!screen.isEmpty() && screen != shownScreen_) {
    shownScreen_ = screen;
    if (!firstScreenDecided_) {
      firstScreenDecided_ = true;
      emit firstScreenDecided(screen);
    }
    emit screenShown(screen);
  }
  // The top route's screen swaps in place: follow it.
  const std::shared_ptr<NavigatorRoute> top = navigator_->top();
  // Following goes on after the first decided screen too, since `screenShown` reports each later
  // change.
  if (auto* route = top ? qobject_cast<ZelvaneRouteController*>(top->controller()) : nullptr) {
    topScreenConnection_ =
        connect(route, &ZelvaneRouteController::screenChanged, this, &ZelvaneRootView::checkScreenShown);
  }
}

void ZelvaneRootView::followShownPage() {
  // Dropped on each call for the same reason as in `checkScreenShown()`: the page to follow may
  // have changed.
  disconnect(pageScreenConnection_);
  QObject* page = navigator_->currentPageObject();
  auto* pageRoute = qobject_cast<NavigatorRoute*>(page);
  // A page that is not a route, or a route with another kind of controller, is tracked by its
  // object alone, with an empty screen name.
  auto* route = pageRoute ? qobject_cast<ZelvaneRouteController*>(pageRoute->controller()) : nullptr;
  const QString screen = route ? route->screenName() : QString();
  // Either difference counts as leaving: another page with the same screen name, or the same page
  // with a new screen. `shownPage_` turns null when its page is destroyed, so a new page at the
  // same address is still seen as different.
  if (page != shownPage_.data() || screen != shownPageScreen_) {
    shownPage_ = page;
    shownPageScreen_ = screen;
    // Runs only on a real change, so a route signal that leaves the same page and screen in place
    // keeps its messages.
    messenger_->leave(ZdsSnackBarReach::route);
  }
  // The page's route swaps its screen in place: another page, too.
  if (route != nullptr) {
    pageScreenConnection_ =
        connect(route, &ZelvaneRouteController::screenChanged, this, &ZelvaneRootView::followShownPage);
  }
}

QString ZelvaneRootView::title() const { return localization_->localizations().text(QStringLiteral("appTitle")); }
bool ZelvaneRootView::rightToLeft() const { return localization_->layoutDirection() == Qt::RightToLeft; }

// These accessors back CONSTANT properties: the objects are created in the constructor and not
// replaced while the view lives, so QML may keep what it read.
QObject* ZelvaneRootView::navigatorObject() const { return navigator_.get(); }
QObject* ZelvaneRootView::messengerObject() const { return messenger_.get(); }
QObject* ZelvaneRootView::admissionGateObject() const { return admissionGate_.get(); }
QObject* ZelvaneRootView::appLockGateObject() const { return appLockGate_.get(); }
QObject* ZelvaneRootView::idleWarningObject() const { return idleWarning_.get(); }
QObject* ZelvaneRootView::clientUpdateObject() const { return clientUpdate_.get(); }

}  // namespace zelvane
