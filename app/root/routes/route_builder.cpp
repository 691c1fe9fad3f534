/*
 * Turns a route name into a page controller and keeps that controller's screen in step with the
 * root. The builder classifies the name and creates a route controller, which asks for a decision,
 * has the builder construct the matching screen and asks again whenever the root or the view model
 * changes. An unchanged decision key refreshes the present screen through its stored refresh
 * function; a new key drops the screen and builds another. Screens reach the root through guarded
 * pointers and the authentication generation, so callbacks that outlive a sign-in attempt fail or
 * do nothing. The coroutines at the end carry the sign-in and vault steps and check the attempt
 * again after they have waited.
 */
#include "app/root/routes/route_builder.h"

#include <type_traits>
#include <utility>

#include <QDebug>

#include "app/api/client/zelvane_api_config.h"
#include "app/api/client/zelvane_request_proof.h"
#include "app/api/zelvane_api_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_config.h"
#include "app/auth/lifecycle/zelvane_app_lock_controller.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/auth/session/zelvane_initialization_session_continuation.h"
#include "app/core/async/launch_detached.h"
#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/home/heartbeat/owner_alive_check_screen.h"
#include "app/home/heartbeat/owner_alive_check_services.h"
#include "app/home/home_shell_controller.h"
#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/key_authority/z7_key_authority_callbacks.h"
#include "app/platform/http_client.h"
#include "app/recovery/current/current_recovery_coordinator.h"
#include "app/recovery/current_recovery_screen.h"
#include "app/recovery/kyc_return/zelvane_kyc_callback_screen.h"
#include "app/recovery/level2/z7_level2_recovery_coordinator.h"
#include "app/recovery/public_claim/zelvane_public_claim_screen.h"
#include "app/recovery/recovery_public_link_screen.h"
#include "app/root/owner_key/root_check_in.h"
#include "app/root/owner_key/root_release_material_rehydration.h"
#include "app/root/pairing/root_device_enrollment_renewal.h"
#include "app/root/pairing/root_device_key_authority_completion.h"
#include "app/root/pairing/root_new_device_pairing.h"
#include "app/root/pairing/root_paired_vault_unlock.h"
#include "app/root/pairing/root_pairing_admission.h"
#include "app/root/routes/assistant_root_inputs.h"
#include "app/root/routes/beneficiaries_root_inputs.h"
#include "app/root/routes/home_shell_root_inputs.h"
#include "app/root/routes/route_dialog_host.h"
#include "app/root/routes/settings/channels_support_root_inputs.h"
#include "app/root/routes/settings/profile_root_inputs.h"
#include "app/root/routes/vault_screen_root_inputs.h"
#include "app/root/session/authentication_attempts.h"
#include "app/root/session/hydration/root_hydration_view.h"
#include "app/root/session/root_step_up_tokens.h"
#include "app/root/zelvane_app_root_state.h"
#include "app/root/zelvane_app_state.h"
#include "app/settings/pairing/device_pairing_consume_screen.h"
#include "app/settings/pairing/device_pairing_restore_progress.h"
#include "app/settings/referral/referral_onboarding_host.h"
#include "app/signin/callback/zelvane_auth_callback_screen.h"
#include "app/signin/kyc/zelvane_kyc_onboarding_gateway.h"
#include "app/signin/kyc/zelvane_kyc_onboarding_screen.h"
#include "app/signin/pre_auth/zelvane_pre_auth_pages.h"
#include "app/signin/zelvane_email_code_dialog.h"
#include "app/vault_crypto/recovery/vault_package_rehydration_service.h"
#include "app/vault_crypto/release/key_authority_bridge_exception.h"
#include "app/vault_crypto/release/vault_release_protocol_router.h"
#include "app/vault_crypto/sensitive_bytes.h"

namespace zelvane {

namespace {

// Paths are relative to the module's resource root, so "root/qml/X.qml" becomes
// "qrc:/qt/qml/Zelvane/root/qml/X.qml".
QUrl moduleView(const char* path) { return QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/") + QString::fromUtf8(path)); }

// The bare views the builder shows itself.
const QUrl& spinnerView() {
  // A function-local static is built on first use and lives until the process ends, so the
  // returned reference stays valid.
  static const QUrl view = moduleView("root/qml/ZelvaneRouteSpinnerPage.qml");
  return view;
}

// The onboarding screen's view of the root's view model.
class AppStateOnboardingModel final : public ZelvaneOnboardingModel {
 public:
  // The adapter keeps a guarded pointer and does not own the view model. Once the model is gone,
  // reads report a pending profile and an incomplete onboarding, and updates report false.
  explicit AppStateOnboardingModel(ZelvaneAppState& state) : state_(&state) {}
  // The connections below are made without a receiver object, so Qt would keep them until the view
  // model dies. Listeners that were not removed must therefore be cut here, or they would be
  // called after the onboarding screen that owns them has gone.
  ~AppStateOnboardingModel() override {
    for (const auto& [id, connection] : listeners_) QObject::disconnect(connection);
  }

  ZelvaneKycProfileState kycProfile() const override {
    return state_ ? state_->kycProfileState() : ZelvaneKycProfileState::pending();
  }
  bool updateKycProfile(const ZelvaneKycProfileState& profile) override {
    return state_ && state_->updateKycProfile(profile);
  }
  void completeOnboarding() override {
    if (state_) state_->completeOnboarding();
  }
  bool onboardingComplete() const override { return state_ && state_->onboardingComplete(); }
  std::uint64_t addChangeListener(std::function<void()> listener) override {
    // The id advances even when there is no model to connect to, so the caller still gets a
    // distinct id. Removing such an id later finds no entry and does nothing.
    const std::uint64_t id = ++lastListener_;
    if (state_) listeners_[id] = QObject::connect(state_, &ZelvaneAppState::changed, std::move(listener));
    return id;
  }
  void removeChangeListener(std::uint64_t id) override {
    // An unknown or already removed id is ignored, so removing a listener twice is harmless.
    const auto found = listeners_.find(id);
    if (found == listeners_.end()) return;
    QObject::disconnect(found->second);
    listeners_.erase(found);
  }

 private:
  QPointer<ZelvaneAppState> state_;
  std::uint64_t lastListener_ = 0;
  std::map<std::uint64_t, QMetaObject::Connection> listeners_;
};

// The titles of the pages that stand for screens not in this build.
// Whether a level-2 recovery can be resumed before sign-in; no probe: none can.
QCoro::Task<bool> level2PreAuthResumable(std::shared_ptr<Z7Level2CompletionProbe> probe) {
  // The probe is taken by value, so the coroutine frame shares its ownership while the answer is
  // awaited.
  if (!probe) co_return false;
  co_return co_await probe->hasResumablePreAuthRecovery();
}

// A root call made after the root went away.
template <typename T>
QCoro::Task<T> invalidatedAttempt() {
  // The co_return makes this function a coroutine, so the exception is stored in the task and
  // surfaces where the caller awaits it, not at the call itself. The empty optional gives that
  // statement an operand for types without a default constructor; the throw comes first, so it is
  // not dereferenced.
  std::optional<T> none;
  throw ZelvaneAuthenticationAttemptInvalidatedException();
  co_return std::move(*none);
}
// A void task has no value to return, so it needs its own form; the unreachable co_return has the
// same purpose as in the general one.
template <>
QCoro::Task<void> invalidatedAttempt<void>() {
  throw ZelvaneAuthenticationAttemptInvalidatedException();
  co_return;
}

// The paired vault's restore, awaited for the pairing screen (the root
// handles each of its results itself).
QCoro::Task<void> awaitRestore(QCoro::Task<PairedVaultRestoreResult> restore) { co_await std::move(restore); }

// The new device's pairing screen over the root of `builder`, for the
// root's generation now. Every callback fails as an invalidated attempt once
// the root or the builder is gone.
DevicePairingConsumeInputs devicePairingConsumeInputsOf(ZelvaneRouteBuilder& builder,
                                                        QPointer<ZelvaneRouteController> route) {
  // The inputs are a snapshot of the locale and generation, joined with callbacks that look the
  // root up when they run. The route controller calls this function again at each refresh, so the
  // snapshot does not go stale on a screen that stays.
  ZelvaneAppRootState& root = builder.root();
  QPointer<ZelvaneAppRootState> guarded(&root);
  QPointer<ZelvaneRouteBuilder> self(&builder);
  DevicePairingConsumeInputs inputs;
  inputs.locale = root.locale().activeLocale();
  inputs.authenticationGeneration = root.authenticationGeneration();
  // The screen can compare this with the generation it was built for; -1 stands in once the root
  // has gone.
  inputs.currentAuthenticationGeneration = [guarded] { return guarded ? guarded->authenticationGeneration() : -1; };
  inputs.clearInvalidatedAuthenticationAttempt = [guarded](std::optional<std::string> userId) -> QCoro::Task<void> {
    // Cleanup with no root left has nothing to do, so it completes quietly, unlike the pairing
    // steps below, which must report the lost attempt.
    if (!guarded) return []() -> QCoro::Task<void> { co_return; }();
    return guarded->invalidatedAttemptCleanup().clearInvalidatedAuthenticationAttempt(std::move(userId));
  };
  inputs.onPaired = [self](ZelvaneRuntimeSession session, std::int64_t generation) -> QCoro::Task<void> {
    if (!self) return invalidatedAttempt<void>();
    // The restore result is dropped by the wrapper because the screen's callback returns no value;
    // exceptions still pass through to the screen.
    return awaitRestore(self->devicePairingCompleted(std::move(session), generation));
  };
  inputs.prepareCandidate = [guarded](std::int64_t generation) {
    if (!guarded) return invalidatedAttempt<DevicePairingCandidateRequest>();
    return guarded->newDevicePairing().prepareDevicePairingCandidateRequest(generation);
  };
  // The generation is copied out so that a late discard names the attempt this screen was built
  // for. If a new attempt has begun by then, discardPairingCandidate sees the mismatch and leaves
  // the newer candidate alone.
  const std::int64_t built = inputs.authenticationGeneration;
  inputs.discardRequest = [self, built](std::optional<std::string> payload) {
    if (self) self->discardPairingCandidate(built, std::move(payload));
  };
  inputs.completePairing = [guarded](DevicePairingCandidateRequest candidate, DevicePairingAuthorizationPackage package,
                                     std::optional<std::string> code, ZelvaneZ2EmailOtpResolverPtr resolver,
                                     std::int64_t generation) {
    if (!guarded) return invalidatedAttempt<ZelvaneRuntimeSession>();
    return guarded->newDevicePairing().completeDevicePairingAuthorization(
        std::move(candidate), std::move(package), generation, std::move(code), std::move(resolver));
  };
  inputs.prepareCompletion = [guarded](std::int64_t generation) {
    if (!guarded) return invalidatedAttempt<std::optional<DeviceKeyAuthorityCompletionRequest>>();
    return guarded->deviceKeyAuthorityCompletion().prepareDeviceKeyAuthorityCompletionRequest(generation);
  };
  // The request and ticket are moved on, so one call consumes them; the generation goes along so
  // that the completion can be tied to the attempt that began it.
  inputs.completeAccess = [guarded](DeviceKeyAuthorityCompletionRequest request, DeviceEnrollmentTicket ticket,
                                    std::int64_t generation) {
    if (!guarded) return invalidatedAttempt<ZelvaneRuntimeSession>();
    return guarded->deviceKeyAuthorityCompletion().completeDeviceKeyAuthorityAccess(std::move(request),
                                                                                    std::move(ticket), generation);
  };
  inputs.addAuthorizedDevice = [guarded](const AuthorizedDevice& device) {
    if (guarded && guarded->context().services.appState)
      guarded->context().services.appState->addAuthorizedDevice(device);
  };
  inputs.observationRoot = root.pairingAdmission().pairingObservationRoot();
  inputs.observationOwnerChanged = [guarded](ZelvanePairingObservationOwner& owner, bool open) {
    if (guarded) guarded->pairingAdmission().handlePairingObservationOwnerChanged(owner, open);
  };
  // The code dialog opens over the route the screen is shown on, as known when it asks.
  inputs.askSessionEmailCode = [guarded, route](ZelvaneZ2EmailOtpRequest request) {
    // Navigator, route and locale are read at the moment of asking. The screen is built before its
    // navigator route is known, so capturing the route here at construction would leave the dialog
    // without one. English is the fallback if the root has gone.
    ZelvaneDialogContext where{
        guarded ? guarded->context().navigator : nullptr,
        route ? std::weak_ptr<NavigatorRoute>(route->navigatorRoute()) : std::weak_ptr<NavigatorRoute>(),
        guarded ? guarded->locale().activeLocale() : ZelvaneLocale(QStringLiteral("en"))};
    return showZelvaneZ2EmailOtpDialog(std::move(where), std::move(request), ZelvaneEmailCodeReason::signIn);
  };
  inputs.clock = root.context().services.clock;
  return inputs;
}

// The name completes the message, as in "The route builder needs the API client before this route
// is built."
void requireService(const void* service, const char* name) {
  if (service == nullptr) {
    throw StateError(std::string("The route builder needs ") + name + " before this route is built.");
  }
}

// The token resolver of an initialization continuation of the sign-in: the
// attempt's generation first, then the continuation's current session token.
std::function<std::string()> continuationTokenResolver(
    std::weak_ptr<RootAliveToken> alive, RootContext* context, std::int64_t generation,
    std::shared_ptr<ZelvaneInitializationSessionContinuation> continuation) {
  // The resolver runs each time a token is wanted, so a renewed session is picked up. It holds the
  // life token weakly and the context as a plain pointer, which is why the life test must come
  // first: the short-circuit keeps a dead root's context from being touched.
  return [alive = std::move(alive), context, generation, continuation]() -> std::string {
    const std::shared_ptr<RootAliveToken> token = alive.lock();
    if (!token || !token->isAlive() || !context->isCurrentGeneration(generation)) {
      throw ZelvaneAuthenticationAttemptInvalidatedException();
    }
    const std::optional<ZelvaneRuntimeSession> session = continuation->resolveCurrentSession(true);
    // Here the attempt still holds but its session was replaced, so the caller gets a different
    // exception from the one for a moved generation.
    if (!session) throw ZelvaneVaultSessionSupersededException();
    return session->sessionToken();
  };
}

// The password a holder lends, as the text the release services take.
QCoro::Task<std::string> passwordText(std::shared_ptr<SensitiveBytes> holder) {
  // A missing holder gives an empty text, not an error.
  std::string text;
  if (!holder) co_return text;
  // The lender is a coroutine lambda that captures the text by reference. It has to be a named
  // local: its captures live in the lambda object, which must exist until the awaited use has
  // finished.
  auto copy = [&text](std::span<std::uint8_t> bytes) -> QCoro::Task<void> {
    text.assign(bytes.begin(), bytes.end());
    co_return;
  };
  co_await holder->use(copy);
  co_return text;
}

}  // namespace

// ---- Route controller

ZelvaneRouteController::ZelvaneRouteController(ZelvaneRouteBuilder& builder, ZelvanePublicRoute route,
                                               std::optional<std::string> routeName, std::exception_ptr routeFailure)
    : builder_(&builder), route_(route), routeName_(std::move(routeName)), routeFailure_(std::move(routeFailure)) {
  // Following starts before the first decision, so no change between the two is missed. The
  // decision then builds the screen inside the constructor, and a failure there reaches whoever
  // asked for the route.
  follow();
  redecide();
}

ZelvaneRouteController::~ZelvaneRouteController() {
  // Detaching first cuts the signals, so nothing can ask for a new decision while the screen is
  // being torn down.
  detach();
  dropScreen();
}

// Runs from the destructor, and earlier from the builder's destructor when the builder goes first.
// Each field is reset as it is released, so the second run finds nothing to do. Clearing the
// builder pointer makes a later redecide return at once; the screen itself stays until dropScreen.
void ZelvaneRouteController::detach() {
  if (appLock_ != nullptr && appLockListener_ >= 0) appLock_->removeListener(appLockListener_);
  appLock_ = nullptr;
  appLockListener_ = -1;
  QObject::disconnect(rootConnection_);
  QObject::disconnect(modelConnection_);
  builder_ = nullptr;
  // The exchange empties the field before the call, so the release runs once even though
  // dropScreen looks at the same field.
  if (std::function<void()> release = std::exchange(release_, nullptr)) release();
}

// The listed screens are shown without the frame; a newly added screen gets the frame by default.
bool ZelvaneRouteController::framed() const {
  switch (decision_.screen) {
    case ZelvaneRouteScreen::appLockFollowing:
    case ZelvaneRouteScreen::restoreProgress:
    case ZelvaneRouteScreen::preAuthSpinner:
    case ZelvaneRouteScreen::homeShell:
      return false;
    default:
      return true;
  }
}

void ZelvaneRouteController::follow() {
  ZelvaneAppRootState& root = builder_->root();
  const bool home = route_ == ZelvanePublicRoute::home;
  // Every route decides again at every rebuild of the root (the
  // paired-vault-unlock flag among them) and every change of the view model,
  // as a page's content is rebuilt with the window: the same decision keeps
  // its screen and hands it the root's new inputs, another one (the sign-up
  // route once the account exists, the alive check of a new generation)
  // shows its own screen.
  rootConnection_ = QObject::connect(&root, &ZelvaneAppRootState::rootChanged, this, [this] { redecide(); });
  if (ZelvaneAppState* model = root.context().services.appState) {
    modelConnection_ = QObject::connect(model, &ZelvaneAppState::changed, this, [this] { redecide(); });
  }
  // The app-lock-following screen decides again at every change of the lock.
  if (ZelvaneAppLockController* lock = root.context().services.appLock) {
    // The lock's listener list is not a Qt connection and does not end with this object by itself.
    // The guarded pointer covers a call that arrives after destruction, and detach removes the
    // listener by the id kept here.
    QPointer<ZelvaneRouteController> self(this);
    appLock_ = lock;
    appLockListener_ = lock->addListener([self, home] {
      if (!self) return;
      // Home decides again at each change of the lock, while another route does so just when it
      // currently shows the lock-following screen. A sign-in page, for instance, is not
      // re-evaluated because the lock moved.
      if (home || self->decision_.screen == ZelvaneRouteScreen::appLockFollowing) self->redecide();
    });
  }
}

void ZelvaneRouteController::redecide() {
  if (!builder_) return;
  // The key identifies the screen worth keeping. With an equal key the screen and its entered
  // state survive and receive fresh inputs; with another key it is replaced. Whatever must force a
  // new screen therefore has to be part of the key.
  ZelvaneRouteDecision decision = decideZelvaneRoute(builder_->decisionState(), route_);
  if (decided_ && decision.key == decision_.key) {
    refreshScreen();
    return;
  }
  if (!decided_) {
    // The first build: a missing service is the caller's programming error.
    show(decision);
    return;
  }
  // A later decision runs from a signal: its failure must not reach the
  // event loop, and the screen shown stays.
  try {
    show(decision);
  } catch (const std::exception& error) {
    qCritical("Route %s keeps its screen: %s", qPrintable(routeName()), error.what());
  }
}

void ZelvaneRouteController::show(const ZelvaneRouteDecision& decision) {
  // The service check comes before anything is dropped. If it throws on a later decision, the old
  // screen and the old key are both intact, so the next change of the root tries the new decision
  // again.
  builder_->requireServicesFor(decision.screen);
  dropScreen();
  // The decision is stored before the build so that code running during construction, framed() for
  // example, already sees the new screen kind.
  decision_ = decision;
  decided_ = true;
  ++buildCount_;
  builder_->build(*this, decision);
  // Emitted last, once the controller holds both the screen and its view, so a listener does not
  // read a half-changed pair.
  emit screenChanged();
}

void ZelvaneRouteController::setNavigatorRoute(std::weak_ptr<NavigatorRoute> route) {
  // The first build happens in the constructor, before the navigator route exists. The refresh
  // hands the new route to screens whose inputs include it, such as the home shell and the sign-in
  // screen, which need it to place dialogs.
  navigatorRoute_ = std::move(route);
  refreshScreen();
}

void ZelvaneRouteController::refreshScreen() {
  if (refresh_) refresh_();
}

void ZelvaneRouteController::dropScreen() {
  // The refresh goes first so that nothing can push inputs into a screen on its way out. The
  // release follows while the screen still exists, because it may need to reach parts of it.
  refresh_ = nullptr;
  if (std::function<void()> release = std::exchange(release_, nullptr)) release();
  if (authScreen_) {
    // Its shared pointers own it: a sign-in still running keeps it until it ends.
    authScreen_->dispose();
    // The screen pointer aliases the object owned by the shared pointer. It has to be cleared
    // here, or the deferred deletion below would destroy an object that the shared pointer already
    // manages.
    authScreen_.reset();
    screen_ = nullptr;
  }
  // Deletion is deferred because a new decision may run from a signal or callback that the old
  // screen itself started; deleting it at once would pull the object from under its own call.
  if (screen_) screen_->deleteLater();
  screen_ = nullptr;
  screenView_ = QUrl();
}

// ---- Builder

ZelvaneRouteBuilder::ZelvaneRouteBuilder(ZelvaneAppRootState& root, ZelvaneRouteBuilderServices services,
                                         QObject* parent)
    : QObject(parent), root_(root), services_(std::move(services)) {
  QPointer<ZelvaneRouteBuilder> self(this);
  // The dwell asks this gate when it needs the answer, so it sees the state of that moment. The
  // destructor clears the gate again, and the guarded pointer answers false in between.
  root_.preAuthDwell().setHostedAuthGate([self] { return self && self->requiresSupabaseAuthGate(); });
}

void ZelvaneRouteBuilder::observe(RootNavigator& navigator) {
  // Called for each route built, so it must do nothing for a navigator already observed.
  // Registering twice would deliver each push twice, and changing navigators must first leave the
  // old one.
  if (observed_ == &navigator) return;
  if (observed_) observed_->removeObserver(this);
  observed_ = &navigator;
  navigator.addObserver(this);
}

void ZelvaneRouteBuilder::didPush(const NavigatorRoute& route, const NavigatorRoute*) {
  auto* content = qobject_cast<ZelvaneRouteController*>(route.controller());
  // Pushes of content from elsewhere are ignored by the cast. A controller that already has a live
  // navigator route keeps it.
  if (content == nullptr || content->navigatorRoute()) return;
  // The observer receives a const route, whose weak_from_this would yield a pointer to const; the
  // cast is there to obtain the mutable pointer the controller stores. It stays weak, so the
  // controller does not keep its own route alive.
  content->setNavigatorRoute(const_cast<NavigatorRoute&>(route).weak_from_this());
}

ZelvaneRouteBuilder::~ZelvaneRouteBuilder() {
  if (observed_) observed_->removeObserver(this);
  // Controllers may still be alive here, and each holds a plain pointer back to this builder.
  // Detaching clears that pointer and stops their signals before it dangles.
  for (const QPointer<ZelvaneRouteController>& route : routes_) {
    if (route) route->detach();
  }
  root_.preAuthDwell().setHostedAuthGate(nullptr);
}

ZelvaneRouteDecisionState ZelvaneRouteBuilder::decisionState() const {
  // The decision state is read afresh on each call, so the questions below reflect the root as it
  // is now. The cast is needed because the reading function takes the root as mutable.
  return zelvaneRouteDecisionStateOf(const_cast<ZelvaneAppRootState&>(root_));
}

bool ZelvaneRouteBuilder::shouldShowSupabaseAuth() const { return zelvaneShouldShowSupabaseAuth(decisionState()); }

bool ZelvaneRouteBuilder::requiresSupabaseAuthGate() const { return zelvaneRequiresSupabaseAuthGate(decisionState()); }

bool ZelvaneRouteBuilder::shouldShowAuthRoute(ZelvanePublicRoute route) const {
  return zelvaneShouldShowAuthRoute(decisionState(), route);
}

bool ZelvaneRouteBuilder::windowsRetainsSharedNavigator() const {
  return decisionState().windowsRetainsSharedNavigator;
}

RouteContent ZelvaneRouteBuilder::buildRoute(const RouteSettings& settings) {
  // An empty name is treated as absent. Content built for it falls back to the canonical path of
  // its route, so a home route without a name reports "/".
  const std::optional<std::string> name =
      settings.name.isEmpty() ? std::nullopt : std::optional<std::string>(settings.name.toStdString());
  // Observing has to start before the content is returned, since the push that follows is what
  // ties the controller to its navigator route.
  if (RootNavigator* navigator = root_.context().navigator) observe(*navigator);
  root_.referralAttribution().captureReferralRoute(name.value_or("/"));
  // A name that matches no rule shows home but keeps its own text as the route name. The referral
  // capture above receives the raw name too, whichever route the name turns out to be.
  const ZelvanePublicRoute route = zelvanePublicRouteFromName(name).value_or(ZelvanePublicRoute::home);
  std::exception_ptr failure;
  // An argument of another type is ignored and the route is built as if none had been given.
  if (settings.arguments.canConvert<ZelvaneRouteFailureArgument>()) {
    failure = settings.arguments.value<ZelvaneRouteFailureArgument>().failure;
  }
  return contentFor(route, name, std::move(failure));
}

RouteContent ZelvaneRouteBuilder::onUnknownRoute(const RouteSettings&) {
  // The unknown name is dropped, so this content reports the canonical home path, unlike an
  // unmatched name that passes through buildRoute.
  return contentFor(ZelvanePublicRoute::home, std::nullopt);
}

RouteContent ZelvaneRouteBuilder::contentFor(ZelvanePublicRoute route, std::optional<std::string> name,
                                             std::exception_ptr routeFailure) {
  // If the controller's first decision throws, the new expression releases the memory and the list
  // below is not touched.
  auto* controller = new ZelvaneRouteController(*this, route, std::move(name), std::move(routeFailure));
  // Controllers die outside this class and leave null pointers behind. Pruning at each creation
  // keeps the list from growing with every page visited.
  std::erase_if(routes_, [](const QPointer<ZelvaneRouteController>& held) { return held.isNull(); });
  routes_.emplace_back(controller);
  return RouteContent{controller, moduleView("root/qml/ZelvaneRouteView.qml")};
}

// The single place that turns a missing service into an error before a screen changes. Several
// branches of build dereference these pointers without a test of their own, so a branch that
// starts to need a service must have it listed here. Note the two sources: services belongs to the
// root, services_ was given to this builder.
void ZelvaneRouteBuilder::requireServicesFor(ZelvaneRouteScreen screen) const {
  const RootServices& services = root_.context().services;
  switch (screen) {
    case ZelvaneRouteScreen::ownerAliveCheck:
    case ZelvaneRouteScreen::homeShell:
      requireService(services.vaultReleaseProtocolRouter, "the release protocol router");
      return;
    case ZelvaneRouteScreen::devicePairingConsume:
      requireService(services.apiClient, "the API client");
      requireService(services.sessionRuntime, "the session runtime");
      return;
    case ZelvaneRouteScreen::currentRecovery:
      requireService(services_.currentRecovery, "the current recovery");
      return;
    case ZelvaneRouteScreen::recoveryPublicLink:
      requireService(services_.currentRecovery, "the current recovery");
      requireService(services_.level2Recovery, "the level-2 recovery");
      requireService(services.apiClient, "the API client");
      return;
    case ZelvaneRouteScreen::publicClaim:
      requireService(services.scheduler, "the scheduler");
      return;
    default:
      return;
  }
}

// Fills in the controller's screen, view, refresh and release for one decision. The locale and
// generation read at the top are the values at build time, whereas the shared lambdas look the
// root up again when called. A branch that sets no refresh function keeps its inputs until the
// next new decision.
void ZelvaneRouteBuilder::build(ZelvaneRouteController& route, const ZelvaneRouteDecision& decision) {
  RootContext& context = root_.context();
  const RootServices& services = context.services;
  const std::int64_t generation = root_.authenticationGeneration();
  const ZelvaneLocale locale = root_.locale().activeLocale();
  // Screens that parse their own link need the full name with its query; a route built without one
  // gets its canonical path, "/login" for the sign-in route.
  const std::string routeName = route.routeName_.value_or(std::string(zelvanePublicRoutePath(route.route_)));
  QPointer<ZelvaneAppRootState> guarded(&root_);
  QPointer<ZelvaneRouteBuilder> self(this);
  QPointer<ZelvaneRouteController> routeController(&route);
  auto setLocale = [guarded](const ZelvaneLocale& next) {
    if (guarded) guarded->locale().setLocale(next);
  };
  auto currentGeneration = [guarded]() -> std::int64_t { return guarded ? guarded->authenticationGeneration() : -1; };
  auto clearInvalidated = [guarded](std::optional<std::string> userId) -> QCoro::Task<void> {
    if (!guarded) return []() -> QCoro::Task<void> { co_return; }();
    return guarded->invalidatedAttemptCleanup().clearInvalidatedAuthenticationAttempt(std::move(userId));
  };
  // Shows a screen whose one input the root refreshes is its locale.
  auto showFollowingLocale = [&route, guarded](auto* screen, const char* view) {
    route.screen_ = screen;
    route.screenView_ = moduleView(view);
    // The pointer keeps the concrete screen type so that setLocale can be called on it, and guards
    // against a refresh after the screen was deleted.
    QPointer<std::remove_pointer_t<decltype(screen)>> shown(screen);
    route.refresh_ = [shown, guarded] {
      if (shown && guarded) shown->setLocale(guarded->locale().activeLocale());
    };
  };
  // Replaces this route with another one, handing it the failure that sent
  // the screen there (if any) as the route's argument.
  auto replaceRoute = [guarded, routeController](const std::string& next, std::exception_ptr failure) {
    if (!guarded || guarded->context().navigator == nullptr) return;
    RootNavigator* navigator = guarded->context().navigator;
    // Locked before the push, so the route to be removed is fixed now and stays alive until the
    // removal, whatever the push sets off.
    std::shared_ptr<NavigatorRoute> current = routeController ? routeController->navigatorRoute_.lock() : nullptr;
    QVariant arguments;
    if (failure) arguments = QVariant::fromValue(ZelvaneRouteFailureArgument{std::move(failure)});
    // The push comes before the removal so the navigator is not left without a route in between.
    // Just this one route is removed afterwards; pages below it stay.
    navigator->push(RouteSettings{QString::fromStdString(next), std::move(arguments)});
    if (current) navigator->removeRoute(*current);
  };
  // Whether a level-2 recovery of this installation can go on before sign-in
  // (or its completion is in flight).
  auto level2ResumeAvailable = [guarded]() -> QCoro::Task<bool> {
    // The fallback is a lambda without captures, called on the spot. A coroutine lambda with
    // captures would read them from a lambda object that might be gone when it resumes.
    if (!guarded) return []() -> QCoro::Task<bool> { co_return false; }();
    return guarded->level2Completion().level2CompletionResumeAvailable();
  };
  // The first pages' notice of that recovery; its button opens the level-2
  // recovery's route above the page, which stays below it.
  auto pendingRecovery = [guarded, locale, level2ResumeAvailable] {
    ZelvanePendingRecoveryInputs made;
    made.pendingRecovery = level2ResumeAvailable;
    made.openRecovery = [guarded] {
      if (!guarded || guarded->context().navigator == nullptr) return;
      guarded->context().navigator->push(RouteSettings{QString::fromUtf8(
          kRecoveryLevel2ResumeRoute.data(), static_cast<qsizetype>(kRecoveryLevel2ResumeRoute.size()))});
    };
    made.locale = locale;
    return made;
  };
  // Leaves this route for the page below it, or for the first page when
  // there is none.
  auto leaveRoute = [guarded, routeController, replaceRoute] {
    if (!guarded || guarded->context().navigator == nullptr) return;
    RootNavigator* navigator = guarded->context().navigator;
    std::shared_ptr<NavigatorRoute> current = routeController ? routeController->navigatorRoute_.lock() : nullptr;
    // With "/" below "/recovery" the recovery page is simply removed and "/" shows again. When it
    // is the sole route, removing it would leave nothing, so the start route replaces it.
    if (current && navigator->routes().size() > 1) {
      navigator->removeRoute(*current);
      return;
    }
    replaceRoute(std::string(kRecoveryPublicLinkStartRoute), nullptr);
  };
  auto dialogContext = [&route, &context, locale] {
    // At the first build the navigator route is still empty; a screen given this context receives
    // the real one through its refresh after the push.
    return ZelvaneDialogContext{context.navigator, route.navigatorRoute_, locale};
  };

  switch (decision.screen) {
    case ZelvaneRouteScreen::authCallback: {
      ZelvaneAuthCallbackInputs inputs;
      inputs.routeName = routeName;
      inputs.hostedAuthConfigured = services.supabaseAuth && services.supabaseAuth->isConfigured();
      inputs.locale = locale;
      inputs.onLocaleChanged = setLocale;
      inputs.authenticationGeneration = generation;
      inputs.currentAuthenticationGeneration = currentGeneration;
      inputs.clearInvalidatedAuthenticationAttempt = clearInvalidated;
      inputs.level2PasswordHandler = [self](std::string password) -> QCoro::Task<void> {
        // An expired builder fails through a task, so the screen sees the lost attempt where it
        // awaits the password step, as with other failures of that step.
        if (!self)
          return []() -> QCoro::Task<void> {
            throw ZelvaneAuthenticationAttemptInvalidatedException();
            co_return;
          }();
        return self->resetLevel2Password(std::move(password));
      };
      inputs.replaceRoute = replaceRoute;
      inputs.frames = services.frames;
      inputs.clock = services.clock;
      inputs.scheduler = services.scheduler;
      inputs.use24HourTime = services_.use24HourTime;
      auto* screen = new ZelvaneAuthCallbackScreen(std::move(inputs));
      showFollowingLocale(screen, "signin/qml/ZelvaneAuthCallbackScreen.qml");
      return;
    }
    case ZelvaneRouteScreen::ownerAliveCheck: {
      OwnerAliveCheckServices screenServices;
      // Each binding is made just when its service exists. The service check for this screen
      // demands the release router alone, so these four may be absent.
      if (services.apiClient) bindOwnerAliveCheckServer(screenServices, *services.apiClient);
      if (services.sessionRuntime) bindOwnerAliveCheckSessionRuntime(screenServices, *services.sessionRuntime);
      if (services.vaultKeys) bindOwnerAliveCheckKeyStore(screenServices, *services.vaultKeys);
      if (services.appState) bindOwnerAliveCheckViewModel(screenServices, *services.appState);
      screenServices.restoreLatch = services.heartbeatRestoreLatch;
      // The check-in is bound to the generation at build time, so it belongs to the sign-in this
      // screen was shown for and does not drift to a later one.
      screenServices.runHeartbeatWithOwnerConfirmation = root_.checkIn().checkInForGeneration(
          generation, root_.keyAuthorityMount().resolveZ2EmailOtpFor(ZelvaneEmailCodeReason::checkIn));
      screenServices.resolveStepUpAccessToken =
          [guarded](std::string userId) -> QCoro::Task<std::optional<std::string>> {
        std::optional<std::string> token;
        if (guarded) {
          // The hosted session is read when the token is asked for, so a session remembered after
          // the screen opened still counts. Without the root there is no token, which is an
          // ordinary result here and not an exception.
          const auto session = guarded->hostedAuthSession().supabaseAuthSession();
          token = resolveZ7StepUpAccessToken(session.get(), userId, guarded->context().services.clock->now());
        }
        // The token is passed as a parameter, which places it in the coroutine's own frame; a
        // captured value would be tied to this temporary lambda.
        return [](std::optional<std::string> value) -> QCoro::Task<std::optional<std::string>> {
          co_return value;
        }(std::move(token));
      };
      screenServices.newOperationId = [] { return generateZelvaneIdempotencyKey(); };
      screenServices.newIdempotencyKey = [] { return generateZelvaneIdempotencyKey(); };
      // The dialog opens over the route the screen is shown on, as known when it asks.
      bindOwnerAliveCheckPasswordDialog(
          screenServices,
          [guarded, routeController, locale](QObject* dialog, QString name,
                                             QUrl view) -> QCoro::Task<std::optional<QVariant>> {
            // Built inside the callback because the navigator route is attached after the screen
            // exists. The locale, by contrast, is the one captured at build time.
            ZelvaneDialogContext where{
                guarded ? guarded->context().navigator : nullptr,
                routeController ? routeController->navigatorRoute_ : std::weak_ptr<NavigatorRoute>(), locale};
            return routeDialogHostOver(std::move(where))(dialog, std::move(name), std::move(view));
          });
      screenServices.frames = services.frames;
      screenServices.locale = locale;
      screenServices.onLocaleChanged = setLocale;
      auto* screen = new OwnerAliveCheckScreen(std::move(screenServices), QString::fromStdString(routeName));
      showFollowingLocale(screen, "home/heartbeat/qml/OwnerAliveCheckScreen.qml");
      return;
    }
    case ZelvaneRouteScreen::appLockFollowing:
    case ZelvaneRouteScreen::preAuthSpinner: {
      // These two states have a view but no controller object behind it. The refresh function also
      // stays empty, so refreshScreen has nothing to do for them.
      route.screen_ = nullptr;
      route.screenView_ = spinnerView();
      return;
    }
    case ZelvaneRouteScreen::devicePairingConsume: {
      auto* screen = new DevicePairingConsumeScreen(devicePairingConsumeInputsOf(*this, routeController));
      route.screen_ = screen;
      route.screenView_ = moduleView("settings/pairing/qml/DevicePairingConsumeScreen.qml");
      QPointer<DevicePairingConsumeScreen> shown(screen);
      // The whole input set is rebuilt, not just the locale, because it carries the authentication
      // generation. An open pairing screen thereby moves on to the root's current generation.
      route.refresh_ = [shown, self, routeController] {
        if (shown && self) shown->setInputs(devicePairingConsumeInputsOf(*self, routeController));
      };
      return;
    }
    case ZelvaneRouteScreen::currentRecovery: {
      CurrentRecoveryScreenInputs inputs;
      inputs.actions = currentRecoveryScreenActions(*services_.currentRecovery);
      inputs.locale = locale;
      inputs.onLocaleChanged = setLocale;
      // The failure that replaceRoute passed as the route's argument arrives here, so this screen
      // can take up why the previous one sent the user on.
      inputs.routeArgument = route.routeFailure_;
      inputs.frames = services.frames;
      inputs.use24HourTime = services_.use24HourTime;
      inputs.onBack = leaveRoute;
      showFollowingLocale(new CurrentRecoveryScreen(std::move(inputs)), "recovery/qml/CurrentRecoveryScreen.qml");
      return;
    }
    case ZelvaneRouteScreen::recoveryPublicLink: {
      // The callbacks below capture plain pointers, so these three services must outlive the
      // screen. requireServicesFor has already ruled out null for this decision.
      const ZelvaneApiClient* api = services.apiClient;
      CurrentRecoveryCoordinator* current = services_.currentRecovery;
      Z7Level2RecoveryCoordinator* level2 = services_.level2Recovery;
      RecoveryPublicLinkInputs inputs;
      inputs.continueRecoveryWithToken = [api](std::optional<std::string> handle, std::string requestId,
                                               std::optional<std::string> token) {
        return api->continueRecoveryWithToken(std::move(handle), std::move(requestId), std::move(token));
      };
      inputs.locale = locale;
      inputs.onLocaleChanged = setLocale;
      inputs.routeName = routeName;
      // Two public routes share this screen: the claim-start route selects the claim, and the
      // other one selects continuing a recovery.
      inputs.action = route.route_ == ZelvanePublicRoute::recoveryClaimStart
                          ? RecoveryPublicLinkAction::claimStart
                          : RecoveryPublicLinkAction::continueRecovery;
      inputs.startClaim = [current](RecoveryPublicLinkRoute link) { return current->startClaim(std::move(link)); };
      inputs.persistClaimSession = [level2](RecoveryClaimSession session) {
        return level2->persistClaimSession(std::move(session));
      };
      inputs.level2ResumeAvailable = level2ResumeAvailable;
      inputs.launchVerification = services_.launchUrl;
      // True when the API's base address points at this machine; a missing client or an unparsable
      // address counts as not local.
      inputs.loopbackServer =
          api != nullptr && api->config().baseUri() && isZelvaneLoopbackHost(api->config().baseUri()->host);
      inputs.replaceRoute = [replaceRoute](const std::string& next) { replaceRoute(next, nullptr); };
      inputs.frames = services.frames;
      showFollowingLocale(new RecoveryPublicLinkScreen(std::move(inputs)), "recovery/qml/RecoveryPublicLinkScreen.qml");
      return;
    }
    case ZelvaneRouteScreen::kycCallback: {
      ZelvaneKycCallbackInputs inputs;
      inputs.apiClient = services.apiClient;
      inputs.runtime = services.sessionRuntime;
      inputs.preferences = services.preferences;
      // The screen talks to the view model through a guarded pointer, with the same fallbacks as
      // the onboarding adapter: without a model the profile is pending, onboarding is incomplete
      // and writes are dropped.
      QPointer<ZelvaneAppState> model(services.appState);
      inputs.viewModel.kycProfile = [model] {
        return model ? model->kycProfileState() : ZelvaneKycProfileState::pending();
      };
      inputs.viewModel.updateKycProfile = [model](const ZelvaneKycProfileState& profile) {
        if (model) model->updateKycProfile(profile);
      };
      inputs.viewModel.onboardingComplete = [model] { return model && model->onboardingComplete(); };
      inputs.viewModel.completeOnboarding = [model] {
        if (model) model->completeOnboarding();
      };
      inputs.locale = locale;
      inputs.onLocaleChanged = setLocale;
      inputs.routeName = routeName;
      inputs.currentRecoveryWaits = services_.hasProvenKycRecoveryNotice;
      // The shared pointer is copied into the callback, so the probe lives as long as the callback
      // does. This answer comes straight from the probe, not through the root's level-2 completion
      // as in level2ResumeAvailable above.
      std::shared_ptr<Z7Level2CompletionProbe> level2 = services.z7Level2RecoveryCoordinator;
      inputs.level2ResumeAvailable = [level2] { return level2PreAuthResumable(level2); };
      inputs.replaceRoute = [replaceRoute](const std::string& next) { replaceRoute(next, nullptr); };
      inputs.scheduler = services.scheduler;
      inputs.clock = services.clock;
      inputs.frames = services.frames;
      showFollowingLocale(new ZelvaneKycCallbackScreen(std::move(inputs)),
                          "recovery/kyc_return/qml/ZelvaneKycCallbackScreen.qml");
      return;
    }
    case ZelvaneRouteScreen::publicClaim: {
      ZelvanePublicClaimScreenInputs inputs;
      inputs.locale = locale;
      inputs.onLocaleChanged = setLocale;
      inputs.routeName = routeName;
      if (services.apiClient) inputs.apiConfig = services.apiClient->config();
      // The client is created for this screen and shared with its inputs. Dereferencing the
      // scheduler relies on the check in requireServicesFor; the API client just above is
      // optional.
      inputs.httpClient = std::make_shared<QtHttpClient>(*services.scheduler);
      showFollowingLocale(new ZelvanePublicClaimScreen(std::move(inputs)),
                          "recovery/public_claim/qml/ZelvanePublicClaimScreen.qml");
      return;
    }
    case ZelvaneRouteScreen::restoreProgress:
      showFollowingLocale(new DevicePairingRestoreProgress(locale),
                          "settings/pairing/qml/DevicePairingRestoreProgress.qml");
      return;
    case ZelvaneRouteScreen::preAuthWelcome:
    case ZelvaneRouteScreen::preAuthTrust: {
      // The dwell is started when a page is built, not when it is refreshed, so a mere change of
      // locale does not start it again.
      root_.preAuthDwell().startPreAuthDwell(routeName);
      const bool trust = decision.screen == ZelvaneRouteScreen::preAuthTrust;
      auto toLogin = [guarded] {
        // A button callback cannot await the transition, so it is launched on its own with a label
        // that names the task.
        if (guarded) launchDetached(guarded->preAuthDwell().completePreAuthToLogin(), "pre-auth to sign-in");
      };
      auto toRegister = [guarded] {
        if (guarded) launchDetached(guarded->preAuthDwell().completePreAuthToRegister(), "pre-auth to sign-up");
      };
      ZelvanePreAuthPageInputs inputs;
      inputs.locale = locale;
      inputs.onLocaleChanged = setLocale;
      // From the welcome page the primary button leads to the trust page, and from there to
      // sign-up. Skip goes directly to sign-up from both pages.
      if (trust) {
        inputs.onPrimary = toRegister;
      } else {
        inputs.onPrimary = [guarded] {
          if (guarded) guarded->preAuthDwell().openRegisterTrust();
        };
      }
      inputs.onSignIn = toLogin;
      inputs.onSkip = toRegister;
      // The trust page gets no recovery notice; it is reached from the welcome page, which already
      // offers it.
      if (!trust) inputs.pendingRecovery = pendingRecovery();
      auto* page = new ZelvanePreAuthPage(trust ? ZelvanePreAuthPage::Kind::trust : ZelvanePreAuthPage::Kind::welcome,
                                          std::move(inputs));
      showFollowingLocale(page, trust ? "signin/qml/ZelvaneTrustPage.qml" : "signin/qml/ZelvaneWelcomePage.qml");
      return;
    }
    case ZelvaneRouteScreen::auth: {
      // Read once and captured by value below, together with the mode. Refreshes therefore repeat
      // the same values, and a different mode takes a new build of the screen.
      const bool vaultLocked = services.sessionRuntime && services.sessionRuntime->vaultLocked();
      const ZelvaneAuthMode mode = decision.authMode == ZelvaneRouteAuthMode::signIn ? ZelvaneAuthMode::signIn
                                                                                     : ZelvaneAuthMode::registerAccount;
      // Produces the complete inputs for the first build and for each refresh. It dereferences the
      // root without testing it, so the caller must know the root is alive: build runs inside it,
      // and the refresh function checks first.
      auto inputsNow = [self, guarded, routeController, vaultLocked, mode, setLocale, currentGeneration,
                        clearInvalidated, pendingRecovery]() {
        ZelvaneAuthScreenInputs inputs;
        inputs.pendingRecovery = pendingRecovery();
        ZelvaneAppRootState& root = *guarded;
        RootContext& rootContext = root.context();
        const RootServices& rootServices = rootContext.services;
        inputs.authClient = rootServices.supabaseAuth.get();
        inputs.referralCodeStore = rootServices.referralCodes;
        inputs.sessionRuntime = rootServices.sessionRuntime;
        inputs.locale = root.locale().activeLocale();
        inputs.onLocaleChanged = setLocale;
        inputs.onAuthenticated = [guarded]() -> QCoro::Task<void> {
          if (!guarded) return []() -> QCoro::Task<void> { co_return; }();
          return guarded->sessionBootstrap().handleAuthenticated();
        };
        inputs.authenticationGeneration = root.authenticationGeneration();
        inputs.currentAuthenticationGeneration = currentGeneration;
        inputs.onInvalidatedAuthenticationAttempt = clearInvalidated;
        inputs.rememberAuthSession = [self](ZelvaneSupabaseAuthSession session) -> QCoro::Task<void> {
          // Two answers to a lost root recur in these callbacks. Steps the sign-in depends on,
          // like this one and the vault steps, throw the invalidated attempt; others such as the
          // cleanup and the local purge finish quietly.
          if (!self)
            return []() -> QCoro::Task<void> {
              throw ZelvaneAuthenticationAttemptInvalidatedException();
              co_return;
            }();
          return self->recordStepUpSession(std::move(session));
        };
        inputs.forgetRemovedDevice = rootServices.forgetRemovedDevice;
        inputs.vaultUnlockRequired = vaultLocked;
        inputs.initialMode = mode;
        inputs.vaultReleaseInitializationMarkerStore = rootServices.vaultReleaseInitializationMarkers.get();
        inputs.initializeVaultRelease = [self](ZelvaneVaultReleaseStepRequest request) -> QCoro::Task<void> {
          if (!self)
            return []() -> QCoro::Task<void> {
              throw ZelvaneAuthenticationAttemptInvalidatedException();
              co_return;
            }();
          return self->initializeVaultReleaseForFirstSetUp(std::move(request));
        };
        inputs.rehydrateVaultRelease = [self](ZelvaneVaultReleaseStepRequest request) -> QCoro::Task<void> {
          if (!self)
            return []() -> QCoro::Task<void> {
              throw ZelvaneAuthenticationAttemptInvalidatedException();
              co_return;
            }();
          return self->rehydrateVaultReleaseForSignIn(std::move(request));
        };
        inputs.continueDeviceEnrollmentRenewal =
            [guarded](ZelvaneDeviceEnrollmentRenewalRequest request) -> QCoro::Task<void> {
          // A renewal needs the step-up session as well as the root, so a request without one ends
          // in the same way as a lost attempt.
          if (!guarded || !request.stepUpSession) {
            return []() -> QCoro::Task<void> {
              throw ZelvaneAuthenticationAttemptInvalidatedException();
              co_return;
            }();
          }
          // The renewal the rehydration raised carries its tickets.
          try {
            // The renewal travels as an exception pointer, and rethrowing is the way to recover
            // its type and contents. A null pointer or an exception of another type falls through
            // to the StateError below.
            if (request.renewal) std::rethrow_exception(request.renewal);
          } catch (const DeviceEnrollmentRenewalRequired& renewal) {
            // The evidence is made inside the handler because the caught exception is reachable by
            // this reference just while the handler runs.
            DeviceEnrollmentRenewalEvidence evidence{renewal.originalTicket(), renewal.attempts()};
            return guarded->deviceEnrollmentRenewal().continueAuthenticatedDeviceEnrollmentRenewal(
                std::move(request.session), *request.stepUpSession, request.hasVerifiedMfaFactor,
                request.authenticationGeneration, std::move(evidence));
          } catch (...) {
          }
          return []() -> QCoro::Task<void> {
            throw StateError("The device enrolment renewal carries no renewal.");
            co_return;
          }();
        };
        inputs.level2CompletionInFlightEmail = [guarded]() -> QCoro::Task<std::optional<std::string>> {
          if (!guarded) return []() -> QCoro::Task<std::optional<std::string>> { co_return std::nullopt; }();
          return guarded->level2Completion().level2CompletionInFlightEmail();
        };
        inputs.purgeLocalAccountAfterDeletion = [guarded](std::string userId) -> QCoro::Task<void> {
          if (!guarded) return []() -> QCoro::Task<void> { co_return; }();
          return guarded->closedAccountPurge().purgeLocalAccountAfterDeletion(std::move(userId));
        };
        inputs.onboardingRestartIntent = rootServices.onboardingRestartIntent;
        inputs.preferences = rootServices.preferences;
        inputs.clock = rootServices.clock;
        inputs.dialogContext = ZelvaneDialogContext{
            rootContext.navigator, routeController ? routeController->navigatorRoute_ : std::weak_ptr<NavigatorRoute>(),
            inputs.locale};
        inputs.messenger = rootContext.messenger;
        return inputs;
      };
      // The sign-in screen is held by shared pointer, unlike the others, so a running sign-in can
      // keep it after the page has changed. dropScreen handles it apart for that reason.
      std::shared_ptr<ZelvaneAuthScreenController> screen = ZelvaneAuthScreenController::create(inputsNow());
      route.authScreen_ = screen;
      route.screen_ = screen.get();
      route.screenView_ = moduleView("signin/qml/ZelvaneAuthScreen.qml");
      // The refresh holds the screen weakly; a strong reference here would add an owner beyond the
      // controller and the running sign-in.
      std::weak_ptr<ZelvaneAuthScreenController> weak = screen;
      route.refresh_ = [weak, guarded, inputsNow] {
        const std::shared_ptr<ZelvaneAuthScreenController> shown = weak.lock();
        if (shown && guarded) shown->setInputs(inputsNow());
      };
      return;
    }
    case ZelvaneRouteScreen::homeShell: {
      root_.sessionBootstrap().scheduleAuthenticatedRefreshIfNeeded();
      HomeShellPageFactories pages;
      pages[kHomeShellVaultIndex] = vaultScreenPageOf(root_);
      pages[kHomeShellBeneficiariesIndex] = beneficiariesPageOf(root_);
      pages[kHomeShellProfileIndex] = profilePageOf(root_);
      pages[kHomeShellChannelsIndex] = channelsPageOf(root_, services_.launchUrl);
      pages[kHomeShellSupportIndex] = supportPageOf(root_);
      auto* shell = new HomeShellController(homeShellInputsOf(root_, dialogContext()), std::move(pages));
      // The assistant is optional: without one the shell simply has no floating action. It is set
      // at build time and the refresh below does not touch it.
      if (auto assistant = assistantFloatingActionOf(root_)) shell->setFloatingAction(std::move(*assistant));
      route.screen_ = shell;
      route.screenView_ = moduleView("home/qml/HomeShell.qml");
      QPointer<HomeShellController> shown(shell);
      route.refresh_ = [shown, guarded, routeController] {
        if (!shown || !guarded || !routeController) return;
        // The dialog context is assembled again from the current navigator route and locale. The
        // refresh after the push is what first gives the shell a usable route, since the build ran
        // before there was one.
        shown->setInputs(homeShellInputsOf(
            *guarded, ZelvaneDialogContext{guarded->context().navigator, routeController->navigatorRoute_,
                                           guarded->locale().activeLocale()}));
      };
      return;
    }
    case ZelvaneRouteScreen::onboarding: {
      root_.sessionBootstrap().scheduleAuthenticatedRefreshIfNeeded();
      ZelvaneKycOnboardingInputs inputs;
      if (services.appState) inputs.model = std::make_shared<AppStateOnboardingModel>(*services.appState);
      // A gateway handed to the builder wins. Otherwise one is made from the session runtime and
      // API client and kept in a member, so showing onboarding again reuses it; with either
      // service missing the gateway stays unset.
      if (services_.kycGateway) {
        inputs.gateway = services_.kycGateway;
      } else if (services.sessionRuntime && services.apiClient) {
        if (!defaultKycGateway_) {
          defaultKycGateway_ =
              std::make_shared<RuntimeZelvaneKycOnboardingGateway>(*services.sessionRuntime, *services.apiClient);
        }
        inputs.gateway = defaultKycGateway_;
      }
      inputs.locale = locale;
      inputs.onLocaleChanged = setLocale;
      inputs.retryPendingReferralBeforeKyc = [guarded]() -> QCoro::Task<void> {
        if (!guarded) return []() -> QCoro::Task<void> { co_return; }();
        return guarded->referralAttribution().retryPendingReferralBeforeKyc();
      };
      inputs.launchVerification = services_.launchUrl;
      inputs.newIdempotencyKey = [] { return generateZelvaneIdempotencyKey(); };
      inputs.idempotencyStore = services_.kycIntentStore;
      inputs.scheduler = services.scheduler;
      inputs.frames = services.frames;
      // The referral section fills the onboarding's referral slot, bound to
      // this generation and the root's session runtime.
      auto referralInputs = [guarded] {
        ReferralSectionInputs made;
        if (!guarded) return made;
        const RootServices& now = guarded->context().services;
        made.apiClient = now.apiClient;
        made.runtime = now.sessionRuntime;
        made.pendingCodes = now.referralCodes;
        made.scheduler = now.scheduler;
        made.authenticationGeneration = guarded->authenticationGeneration();
        made.currentAuthenticationGeneration = [guarded] { return guarded ? guarded->authenticationGeneration() : -1; };
        made.publicAppAddress = ZelvaneSupabaseAuthConfig::fromValues().redirectUrl();
        made.locale = guarded->locale().activeLocale();
        made.onboarding = true;
        return made;
      };
      // The host has to exist before the screen, because the screen's inputs take its referral
      // section. Once the screen is built, setParent hands the host over, so it is deleted
      // together with the screen.
      auto* referral = new ReferralOnboardingHost(referralInputs());
      inputs.referralSection = referral->referral();
      auto* screen = new ZelvaneKycOnboardingScreen(std::move(inputs));
      referral->setParent(screen);
      showFollowingLocale(screen, "settings/referral/qml/ReferralOnboardingScreen.qml");
      QPointer<ReferralOnboardingHost> hosted(referral);
      // The locale refresh installed by showFollowingLocale is wrapped, not lost. This assignment
      // must therefore come after that call, which would otherwise overwrite it or leave an empty
      // function to be called here.
      route.refresh_ = [refreshLocale = route.refresh_, hosted, guarded, referralInputs] {
        refreshLocale();
        if (hosted && guarded) hosted->setReferralInputs(referralInputs());
      };
      // The section's session continuation closes while the runtime lives:
      // the screen itself is deleted later, possibly after the root.
      route.release_ = [hosted] {
        // Both the host and its section are tested, as the release can run when either has already
        // gone.
        if (hosted && hosted->referral()) hosted->referral()->dispose();
      };
      return;
    }
  }
}

// ---- Root callbacks

QCoro::Task<void> ZelvaneRouteBuilder::rememberHostedSessionForCurrentGeneration(ZelvaneSupabaseAuthSession session) {
  // The generation is read at the call, so the session is tied to whichever attempt is current
  // then; the sibling below lets the caller name the generation of an attempt begun earlier.
  return root_.hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(std::move(session),
                                                                                root_.authenticationGeneration());
}

QCoro::Task<void> ZelvaneRouteBuilder::rememberHostedSession(ZelvaneSupabaseAuthSession session,
                                                             std::int64_t generation) {
  return root_.hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(std::move(session), generation);
}

// Remembers the hosted session for the current generation, then moves a waiting pairing candidate
// of the same user to that generation. The candidate is touched after the session has been stored
// and the attempt has been found to hold still, so a failed or overtaken sign-in leaves it as it
// was.
QCoro::Task<void> ZelvaneRouteBuilder::recordStepUpSession(ZelvaneSupabaseAuthSession session) {
  const std::int64_t generation = root_.authenticationGeneration();
  RootContext* context = &root_.context();
  const std::shared_ptr<RootAliveToken> alive = context->alive;
  QPointer<ZelvaneAppRootState> guarded(&root_);
  // Copied out before the session is moved into the call below, after which its user can no longer
  // be read.
  const std::string userId = session.user().id;
  QCoro::Task<void> remember =
      root_.hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(std::move(session), generation);
  co_await std::move(remember);
  // The root may have gone during the wait, and context is a plain pointer into it. The life test
  // must come before the generation test that uses it.
  if (!alive->isAlive() || !guarded) throw ZelvaneAuthenticationAttemptInvalidatedException();
  requireCurrentAuthenticationAttempt(*context, generation);
  RootPairingAdmission& admission = guarded->pairingAdmission();
  // A candidate prepared for another user keeps its old generation and is not adopted by this
  // sign-in.
  if (admission.windowsCandidate() && admission.windowsCandidate()->userId == userId) {
    admission.setWindowsCandidateGeneration(generation);
  }
}

QCoro::Task<void> ZelvaneRouteBuilder::resetLevel2Password(std::string newPassword) {
  if (!services_.resumeLevel2AndResetAuthentication) {
    throw StateError("The level-2 recovery is unavailable.");
  }
  QPointer<ZelvaneAppRootState> guarded(&root_);
  // A failed reset throws past the lines below, so the check-in prompt is requested after success
  // alone.
  QCoro::Task<void> reset = services_.resumeLevel2AndResetAuthentication("desktop", std::move(newPassword));
  co_await std::move(reset);
  // The password has already been reset at this point, so a vanished root is no failure; there is
  // just no view left to show the prompt.
  if (!guarded) co_return;
  guarded->context().showLevel2CheckInPrompt = true;
  guarded->context().rebuildView();
}

void ZelvaneRouteBuilder::level2PromptHandled() {
  // The flag is cleared before the rebuild, so the rebuilt view no longer sees the prompt as due.
  root_.context().showLevel2CheckInPrompt = false;
  root_.context().rebuildView();
}

QCoro::Task<PairedVaultRestoreResult> ZelvaneRouteBuilder::devicePairingCompleted(ZelvaneRuntimeSession session,
                                                                                  std::int64_t generation) {
  return root_.newDevicePairing().handleDevicePairingCompleted(std::move(session), generation);
}

void ZelvaneRouteBuilder::discardPairingCandidate(std::int64_t builtGeneration,
                                                  std::optional<std::string> compactPayload) {
  // A screen built for an earlier attempt must not discard the candidate of the present one. Built
  // at generation 4 and called at generation 5, this returns without touching anything.
  if (!root_.context().isCurrentGeneration(builtGeneration)) return;
  RootPairingAdmission& admission = root_.pairingAdmission();
  if (compactPayload) {
    // A payload limits the discard to the candidate it came from: if a newer request has taken its
    // place, the payloads differ and the newer one stays. Without a payload, whatever is held is
    // discarded.
    const auto& held = admission.windowsCandidate();
    if (!held || held->request.encodedPayload() != *compactPayload) return;
  }
  admission.discardWindowsCandidate();
}

// Sets up the vault release for a new account: it opens a continuation for the session,
// initializes from the password inside it, confirms the materials and refreshes the home state.
// The attempt is checked again after each long wait, since the user may have signed out or begun
// another sign-in. The continuation opened here is also closed here, on success and on failure.
QCoro::Task<void> ZelvaneRouteBuilder::initializeVaultReleaseForFirstSetUp(ZelvaneVaultReleaseStepRequest request) {
  RootContext* context = &root_.context();
  const std::shared_ptr<RootAliveToken> alive = context->alive;
  const RootServices& services = context->services;
  QPointer<ZelvaneAppRootState> guarded(&root_);
  const std::int64_t generation = request.authenticationGeneration;
  ZelvaneDeviceBoundSessionRuntime* runtime = services.sessionRuntime;
  const ZelvaneApiClient* api = services.apiClient;
  VaultReleaseProtocolRouter* router = services.vaultReleaseProtocolRouter;
  if (runtime == nullptr || api == nullptr || router == nullptr) {
    throw StateError("The vault set-up services are unavailable.");
  }
  const ZelvaneRuntimeSession session = request.session;
  std::shared_ptr<ZelvaneInitializationSessionContinuation> continuation =
      runtime->beginInitializationContinuation(session);
  // No continuation means the runtime no longer accepts this session for set-up, which is reported
  // as superseded before any step has run.
  if (!continuation) throw ZelvaneVaultSessionSupersededException();
  lastSetUpContinuation_ = continuation;

  // Whether the attempt and its session still hold; a moved generation is
  // the invalidated attempt, a replaced session the superseded one.
  auto stillCurrent = [alive, context, generation, guarded](const ZelvaneRuntimeSession& bound) {
    // The order matters: the life token guards the context pointer, so it is tested before the
    // generation is read through that pointer.
    if (!alive->isAlive() || !guarded || !context->isCurrentGeneration(generation)) {
      throw ZelvaneAuthenticationAttemptInvalidatedException();
    }
    guarded->runtimeSession().requireCurrentRuntimeSession(bound, true);
  };

  std::exception_ptr failure;
  try {
    // The steps capture this frame by reference and are themselves a coroutine. They must stay a
    // named local that lives until the scoped call has been awaited.
    auto steps = [&](ZelvaneApiClient) -> QCoro::Task<void> {
      // Vault state is bound to the session before anything is written for it, and the check that
      // follows stops the set-up if the session no longer holds.
      guarded->runtimeSession().bindVaultStateToSession(session);
      stillCurrent(session);
      VaultReleaseInitializationRequest initialization;
      initialization.userId = session.userId();
      initialization.sessionToken = session.sessionToken();
      QCoro::Task<std::string> typed = passwordText(request.password);
      initialization.password = co_await std::move(typed);
      // Without a view model there is no chosen interval, so 30 days is used.
      initialization.frequencyDays = services.appState ? services.appState->heartbeatFrequencyDays() : 30;
      initialization.emailOtpResolver =
          guarded->keyAuthorityMount().resolveZ2EmailOtpFor(ZelvaneEmailCodeReason::vaultSetup);
      // The protocol gets the same test as this function, so it can stop between its own steps
      // when the attempt is lost.
      initialization.requireCurrentSession = [stillCurrent, session] { stillCurrent(session); };
      // The step-up session is tested before its dereference below. Being required at this point,
      // its absence ends the set-up before the router is called.
      if (!request.stepUpSession) throw KeyAuthorityBridgeException(std::string(kZ7FreshStepUpSessionRequired));
      initialization.stepUpAccessToken = requireFreshZ7StepUpAccessToken(
          *request.stepUpSession, request.hasVerifiedMfaFactor, session.userId(), services.clock->now());
      QCoro::Task<VaultReleaseInitializationResult> initialize =
          router->initializeFromPassword(std::move(initialization));
      co_await std::move(initialize);
      // Initialization can take long. Without this check an overtaken attempt would mark the
      // materials as confirmed in a view model that may already belong to another sign-in.
      stillCurrent(session);
      if (services.appState) services.appState->confirmVaultReleaseMaterials();
      QCoro::Task<void> ready = guarded->authenticatedHydration().refreshHomeReadyState(session, generation, true);
      co_await std::move(ready);
      stillCurrent(session);
    };
    QCoro::Task<void> scoped = api->withInitializationSessionContinuation(
        session.userId(), session.sessionToken(), continuationTokenResolver(alive, context, generation, continuation),
        steps);
    co_await std::move(scoped);
  } catch (...) {
    // The failure is kept, not handled here, so that the continuation is closed on both paths
    // before the exception goes on to the caller.
    failure = std::current_exception();
  }
  continuation->close();
  if (failure) std::rethrow_exception(failure);
}

// Restores the vault materials of an existing account at sign-in, then its encrypted packages,
// then the home state. The materials are mandatory and their failure ends the step; the packages
// are an extra whose failure is tolerated. The request decides whether the steps run within an
// initialization continuation or directly.
QCoro::Task<void> ZelvaneRouteBuilder::rehydrateVaultReleaseForSignIn(ZelvaneVaultReleaseStepRequest request) {
  RootContext* context = &root_.context();
  const std::shared_ptr<RootAliveToken> alive = context->alive;
  const RootServices& services = context->services;
  QPointer<ZelvaneAppRootState> guarded(&root_);
  const std::int64_t generation = request.authenticationGeneration;
  const ZelvaneApiClient* api = services.apiClient;
  if (api == nullptr) throw StateError("The vault set-up services are unavailable.");
  const ZelvaneRuntimeSession session = request.session;
  // The check holds its own copy of the session, because it is also handed to the package service
  // and run from there.
  auto check = [alive, context, generation, guarded, session] {
    if (!alive->isAlive() || !guarded || !context->isCurrentGeneration(generation)) {
      throw ZelvaneAuthenticationAttemptInvalidatedException();
    }
    guarded->runtimeSession().requireCurrentRuntimeSession(session, true);
  };
  auto steps = [&](ZelvaneApiClient client) -> QCoro::Task<void> {
    check();
    guarded->runtimeSession().bindVaultStateToSession(session);
    RootReleaseMaterialRehydrationRequest rehydration(generation, session);
    rehydration.emailOtpResolver =
        guarded->keyAuthorityMount().resolveZ2EmailOtpFor(ZelvaneEmailCodeReason::vaultAccess);
    rehydration.keyAuthorityEmailOtpResolver = request.emailOtpResolver;
    QCoro::Task<std::string> typed = passwordText(request.password);
    rehydration.password = co_await std::move(typed);
    // The step-up session is optional here, unlike in the first set-up; without one the recovery
    // session is left unset.
    if (request.stepUpSession) rehydration.onboardingRecoverySession = *request.stepUpSession;
    rehydration.onboardingRecoveryHasVerifiedMfaFactor = request.hasVerifiedMfaFactor;
    rehydration.onboardingInitializationContinuation = request.initializationContinuation;
    QCoro::Task<void> materials =
        guarded->vaultUnlock().releaseMaterialRehydration().rehydrateVaultReleaseMaterialsForProtocol(
            std::move(rehydration));
    co_await std::move(materials);
    check();
    // Confirmation waits for the check above, so materials restored for an overtaken attempt are
    // not marked as confirmed.
    if (services.appState) services.appState->confirmVaultReleaseMaterials();
    if (services.rehydrateEncryptedPackages) {
      try {
        QCoro::Task<VaultPackageRehydrationResult> packages = services.rehydrateEncryptedPackages(
            client, session.deviceId(), check, session.sessionToken(), session.userId());
        const VaultPackageRehydrationResult result = co_await std::move(packages);
        check();
        // An incomplete result merges nothing, so the asset list is not updated from a partial set
        // and its timestamp does not move.
        if (result.complete && services.appState) {
          services.appState->mergeVaultAssets(result.assets);
          services.appState->noteVaultAssetsUpdatedAt(result.updatedAt);
        }
      } catch (...) {
        // A failed package rehydration is dropped once the attempt still holds.
        check();
      }
    }
    // The home state is refreshed after the packages, so the assets merged above are already in
    // the view model when it runs.
    QCoro::Task<void> ready = guarded->authenticatedHydration().refreshHomeReadyState(session, generation, true);
    co_await std::move(ready);
    check();
    if (services.appState) {
      // The asset fallback runs before the completion test, so that the test sees the assets as
      // they finally stand.
      addReviewDemoAssetFallbackIfReady(*services.appState);
      completeOnboardingIfReady(*services.appState);
    }
  };
  // Without a continuation the steps use the API client as it is, and the check alone guards the
  // attempt. The early return keeps the scoped call below from running the steps a second time.
  if (!request.initializationContinuation) {
    QCoro::Task<void> direct = steps(*api);
    co_await std::move(direct);
    co_return;
  }
  // The continuation came with the request and is not closed here, in contrast to the first
  // set-up, which opens and closes its own.
  QCoro::Task<void> scoped = api->withInitializationSessionContinuation(
      session.userId(), session.sessionToken(),
      continuationTokenResolver(alive, context, generation, request.initializationContinuation), steps);
  co_await std::move(scoped);
}

}  // namespace zelvane
