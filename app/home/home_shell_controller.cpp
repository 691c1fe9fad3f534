/*
 * Keeps the selected destination, the controllers that the shell's view binds to, and the lifetime
 * of the release-seal coordinator. Inputs enter through the constructor or setInputs and are
 * stored in shared_; setInputs compares old with new to decide what to rebuild or restart, then
 * rebuild() hands the current values to the chrome and heartbeat controllers and emits changed.
 * Callbacks handed out hold their targets weakly, so a late call finds the target gone instead of
 * keeping it alive. When the coordinator's session lookup is refused, it leaves a flag in shared_,
 * and the next setInputs schedules the refresh that is owed.
 */
#include "app/home/home_shell_controller.h"

#include <QVariantMap>

#include "app/api/zelvane_api_client.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/launch_detached.h"
#include "app/design/components/zds_snack_bar.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/home/dashboard/home_dashboard_screen.h"
#include "app/home/heartbeat/heartbeat_screen_controller.h"
#include "app/home/home_shell_check_in.h"
#include "app/home/home_shell_owner_changes.h"
#include "app/home/home_shell_sign_out.h"
#include "app/home/shell_chrome_model.h"
#include "app/home/shell_chrome_status.h"
#include "app/recovery/zelvane_owner_change_code_flow.h"

namespace zelvane {

namespace {

// Passed to the coordinator together with the scheduler when it is created, so a restarted
// coordinator gets the same delay.
constexpr auto kReleaseSealDebounce = std::chrono::seconds(3);
// The element identifiers of the seal prompt's bar and of its action.
constexpr char kReleaseSealPromptKey[] = "z7-release-seal-prompt";
constexpr char kReleaseSealPromptActionKey[] = "z7-release-seal-prompt-action";

// The text is picked when the prompt is shown, so a bar already on screen keeps its language after
// a locale change.
QString sealPromptText(const HomeShellShared& shared) {
  return shared.localized({
      {"ar", "لديك تغييرات غير مختومة: اختمها الآن"},
      {"de", "Du hast nicht versiegelte Änderungen: versiegle sie jetzt"},
      {"en", "You have unsealed changes: seal them now"},
      {"es", "Tienes cambios sin sellar: séllalos ahora"},
      {"fr", "Vous avez des modifications non scellées : scellez-les maintenant"},
      {"it", "Hai modifiche non sigillate: sigillale ora"},
      {"ja", "未封印の変更があります：今すぐ封印してください"},
      {"ko", "봉인되지 않은 변경 사항이 있습니다: 지금 봉인하세요"},
      {"pt", "Tem alterações por selar: sele-as agora"},
      {"ru", "У вас есть незапечатанные изменения: запечатайте их сейчас"},
      {"zh", "您有未封存的更改：立即封存"},
  });
}

// Covers the same eleven languages as sealPromptText; add a language to both, or the bar's message
// and its button could differ in language.
QString sealPromptAction(const HomeShellShared& shared) {
  return shared.localized({
      {"ar", "اختم الآن"},
      {"de", "Jetzt versiegeln"},
      {"en", "Seal now"},
      {"es", "Sellar ahora"},
      {"fr", "Sceller maintenant"},
      {"it", "Sigilla ora"},
      {"ja", "今すぐ封印"},
      {"ko", "지금 봉인"},
      {"pt", "Selar agora"},
      {"ru", "Запечатать сейчас"},
      {"zh", "立即封存"},
  });
}

// A session as the coordinator's work runs under it.
std::optional<Z7ReleaseSealSession> sealSessionOf(const std::optional<ZelvaneRuntimeSession>& session) {
  // No session stays no session, so the coordinator's hook can pass on the result of
  // resolveReleaseSealSession without testing it first.
  if (!session) return std::nullopt;
  return Z7ReleaseSealSession{session->userId(), session->sessionToken()};
}

}  // namespace

std::array<HomeShellDestination, kHomeShellDestinationCount> homeShellDestinations(const ZelvaneLocalizations& texts,
                                                                                   const QString& languageCode) {
  return {{
      {texts.homeTab(), texts.homeNavLabel(), QStringLiteral("home"), false, -1,
       QStringLiteral("home-shell-home-navigation")},
      {texts.vaultTab(), texts.vaultNavLabel(), QStringLiteral("vault"), false, -1, {}},
      {texts.peopleTab(), texts.peopleNavLabel(), QStringLiteral("heirs"), false, -1, {}},
      {texts.heartbeatTab(), texts.heartbeatNavLabel(), QStringLiteral("pulse"), false, -1, {}},
      {texts.profileTab(), texts.profileNavLabel(), QStringLiteral("user"), false, -1, {}},
      {shellChromeChannelsLabel(languageCode), {}, QStringLiteral("bellRing"), true, kHomeShellProfileIndex, {}},
      {shellChromeSupportLabel(languageCode), {}, QStringLiteral("lifeBuoy"), true, kHomeShellProfileIndex, {}},
  }};
}

// The order of the steps matters. The check-in exists before the owner changes, which ask it for
// the password, and the hooks in shared_ are set before anything that could call them. The
// coordinator starts last, when its prompt and silent-seal hooks have a finished shell to work on.
HomeShellController::HomeShellController(HomeShellInputs inputs, HomeShellPageFactories pages, QObject* parent)
    : QObject(parent),
      shared_(std::make_shared<HomeShellShared>(std::move(inputs))),
      pages_(std::move(pages)),
      chrome_(new ShellChromeModel(this)) {
  // The level-2 flag picks the opening destination here and nowhere else; a later setInputs leaves
  // the selection where the user put it.
  selectedIndex_ = shared_->inputs().level2CheckInRecommended ? kHomeShellHeartbeatIndex : kHomeShellHomeIndex;
  const HomeShellInputs& built = shared_->inputs();
  checkIn_ = HomeShellCheckIn::create(
      shared_, HomeShellCheckInServices{built.dialogHost, built.vaultKeys, built.heartbeatRestoreLatch});
  // Held weakly so that the owner changes do not extend the check-in's life. Once it is gone, the
  // password prompt yields no password.
  std::weak_ptr<HomeShellCheckIn> weakCheckIn = checkIn_;
  ownerChanges_ = HomeShellOwnerChanges::create(shared_, [weakCheckIn]() -> QCoro::Task<std::optional<std::string>> {
    const std::shared_ptr<HomeShellCheckIn> checkIn = weakCheckIn.lock();
    if (!checkIn) return []() -> QCoro::Task<std::optional<std::string>> { co_return std::nullopt; }();
    return checkIn->promptForHeartbeatPassword();
  });
  // shared_ can outlive this controller, since pages and running tasks may hold it. The QPointer
  // turns null when the controller is destroyed, which makes the hooks below do nothing.
  QPointer<HomeShellController> self(this);
  shared_->rebuild = [self] {
    if (self) self->rebuild();
  };
  shared_->refreshReleaseSeal = [self] {
    // The coordinator is looked up at the time of the call, so the hook follows a restart, and it
    // is a no-op when no coordinator could be started.
    if (!self || !self->coordinator_) return;
    launchDetached(self->coordinator_->refresh(), "home shell release-seal refresh");
  };
  // The hook is stored inside shared_ itself; a strong pointer here would form a cycle and shared_
  // would not be freed.
  std::weak_ptr<HomeShellShared> weakShared = shared_;
  shared_->resolveReleaseSealSession = [weakShared]() -> QCoro::Task<std::optional<ZelvaneRuntimeSession>> {
    const std::shared_ptr<HomeShellShared> shared = weakShared.lock();
    if (!shared) return []() -> QCoro::Task<std::optional<ZelvaneRuntimeSession>> { co_return std::nullopt; }();
    return resolveReleaseSealSession(shared);
  };
  // The page factories run here, inside the constructor. They can use shared(), checkIn() and
  // ownerChanges(), but dashboard(), heartbeat() and releaseSealCoordinator() are still null at
  // this point.
  buildPages();
  buildDashboard();
  buildHeartbeat();
  rebuild();
  startReleaseSealCoordinator();
}

// The shell is marked unmounted before the coordinator is disposed, so whatever runs from then on
// already fails the mounted test. The pending deferred refresh is cancelled first.
HomeShellController::~HomeShellController() {
  deferredRefresh_.cancel();
  shared_->unmount();
  stopReleaseSealCoordinator();
}

void HomeShellController::setInputs(HomeShellInputs inputs) {
  // The four comparisons are made before shared_ takes the new inputs, because after the move the
  // old and new values can no longer be compared.
  const HomeShellInputs& before = shared_->inputs();
  // Compares the view model behind the adapter, not the adapter's address: the root may wrap the
  // same model in a new adapter for each call, and that must not restart the coordinator. Missing
  // before and after counts as unchanged.
  const bool modelReplaced = (before.appState ? before.appState->identity() : nullptr) !=
                             (inputs.appState ? inputs.appState->identity() : nullptr);
  const bool apiReplaced = before.apiClient != inputs.apiClient;
  const bool level2Raised = !before.level2CheckInRecommended && inputs.level2CheckInRecommended;
  const bool localeChanged = before.locale != inputs.locale;
  shared_->setInputs(std::move(inputs));
  // The coordinator is bound to one model and one API client, so a change of either needs a new
  // one. The flag is cleared between stop and start: the old debt is dropped, while a refusal met
  // by the new coordinator is still recorded.
  if (modelReplaced || apiReplaced) {
    stopReleaseSealCoordinator();
    shared_->releaseSealRefreshDeferred = false;
    startReleaseSealCoordinator();
  }
  // Unset to set brings a dismissed prompt back; set to set does not. This has to precede
  // rebuild(), which passes the prompt's visibility to the heartbeat screen.
  if (level2Raised) shared_->resetLevel2Dismissal();
  // Set by resolveReleaseSealSession when the read was not allowed. It is cleared before the
  // retry, so that a second refusal can set it again for the next setInputs.
  if (shared_->releaseSealRefreshDeferred) {
    shared_->releaseSealRefreshDeferred = false;
    // After the current work, and only while the shell still stands.
    QPointer<HomeShellController> self(this);
    // Two calls of setInputs in quick succession leave one pending refresh, not two.
    deferredRefresh_.cancel();
    if (shared_->inputs().scheduler) {
      deferredRefresh_ = shared_->inputs().scheduler->callAfter(Duration::zero(), [self] {
        if (self && self->shared_->mounted() && self->coordinator_) {
          launchDetached(self->coordinator_->refresh(), "home shell deferred release-seal refresh");
        }
      });
    }
  }
  // The dashboard receives its texts when it is built, so a new locale needs a new dashboard. The
  // heartbeat screen takes a locale through setLocale in rebuild() and is replaced just for
  // another model.
  if (modelReplaced || localeChanged) {
    buildDashboard();
    if (modelReplaced) buildHeartbeat();
  }
  rebuild();
}

// Updates the existing controllers and creates none. changed() is emitted last, so a view that
// reads its properties in response sees the new values; code that replaces the dashboard or
// heartbeat must end with this call.
void HomeShellController::rebuild() {
  const HomeShellInputs& inputs = shared_->inputs();
  chrome_->setInputs(inputs.appState ? inputs.appState->chromeInputs() : ShellChromeInputs{}, inputs.locale);
  if (heartbeat_) {
    heartbeat_->setLocale(inputs.locale);
    heartbeat_->setShowLevel2CheckInPrompt(shared_->showLevel2CheckInPrompt());
  }
  emit changed();
}

void HomeShellController::selectDestination(int index) {
  // Choosing the destination already shown has no effect at all: no signal, no messages removed
  // and no device refresh.
  if (index < 0 || index >= kHomeShellDestinationCount || index == selectedIndex_) return;
  selectedIndex_ = index;
  // The page left takes its messages with it.
  if (ZdsSnackBarMessenger* messenger = shared_->inputs().messenger) messenger->leave(ZdsSnackBarReach::page);
  rebuild();
  // Home and Profile show the account's devices: the server's list, as of now.
  const auto& refresh = shared_->inputs().refreshAuthorizedDevices;
  // Going from Home to Vault and back to Home asks for the list once, on the return.
  if ((index == kHomeShellHomeIndex || index == kHomeShellProfileIndex) && refresh) refresh();
}

// Reports the choice and changes nothing here; the shell's language follows when setInputs brings
// the new locale.
void HomeShellController::chooseLocale(const QString& tag) {
  const auto& onLocaleChanged = shared_->inputs().onLocaleChanged;
  if (!onLocaleChanged || tag.isEmpty()) return;
  // Both separators are accepted: "pt-BR" and "pt_BR" each give "pt" and "BR". For "fr" there is
  // no second part, and value(1) returns an empty string instead of failing. The copy is needed
  // because replace() edits in place.
  const QStringList parts = QString(tag).replace(QLatin1Char('-'), QLatin1Char('_')).split(QLatin1Char('_'));
  onLocaleChanged(ZelvaneLocale(parts.value(0), parts.value(1)));
}

// The task is handed shared pointers and not this controller, so it gets no direct pointer to a
// shell that may go away while the question is open.
void HomeShellController::signOut() {
  launchDetached(runHomeShellSignOut(shared_, signOutRunning_), "home shell sign-out");
}

QUrl HomeShellController::pageView(int index) const {
  if (index < 0 || index >= kHomeShellDestinationCount || !pages_[index]) return {};
  return pages_[index]->view;
}

// Creates the controller on first request and returns the same one afterwards. The cache is a
// QPointer: if the page object is deleted, or the factory returned null, the next call runs the
// factory again.
QObject* HomeShellController::pageController(int index) {
  if (index < 0 || index >= kHomeShellDestinationCount || !pages_[index]) return nullptr;
  if (!pageControllers_[index] && pages_[index]->controller) pageControllers_[index] = pages_[index]->controller(*this);
  return pageControllers_[index];
}

QString HomeShellController::destinationTitle(int index) const {
  const ZelvaneLocalizations texts = ZelvaneLocalizations::lookup(shared_->inputs().locale);
  const auto all = homeShellDestinations(texts, shared_->languageCode());
  // The range test must come before the array access below; an index such as 7 gives an empty
  // title.
  if (index < 0 || index >= kHomeShellDestinationCount) return {};
  return all[static_cast<std::size_t>(index)].label;
}

// The map keys are the names the view reads, so renaming one here breaks the view without a
// compile error.
QVariantList HomeShellController::destinations() const {
  const ZelvaneLocalizations texts = ZelvaneLocalizations::lookup(shared_->inputs().locale);
  QVariantList list;
  for (const HomeShellDestination& destination : homeShellDestinations(texts, shared_->languageCode())) {
    list.append(QVariantMap{{QStringLiteral("label"), destination.label},
                            {QStringLiteral("semanticLabel"), destination.semanticLabel},
                            {QStringLiteral("glyph"), destination.glyph},
                            {QStringLiteral("secondary"), destination.secondary},
                            {QStringLiteral("parentIndex"), destination.parentIndex},
                            {QStringLiteral("key"), destination.key}});
  }
  return list;
}

bool HomeShellController::rightToLeft() const { return shared_->languageCode() == QStringLiteral("ar"); }

bool HomeShellController::showLevel2CheckInPrompt() const { return shared_->showLevel2CheckInPrompt(); }

// These conversions to QObject* need the complete class definitions, which the header merely
// forward-declares for the moc and its includers.
QObject* HomeShellController::chromeObject() const { return chrome_; }
QObject* HomeShellController::dashboardObject() const { return dashboard_.data(); }
QObject* HomeShellController::heartbeatObject() const { return heartbeat_.data(); }

// Called for the side effect: each destination with a factory gets its controller now, so later
// calls from the view find it cached.
void HomeShellController::buildPages() {
  for (int index = 0; index < kHomeShellDestinationCount; ++index) pageController(index);
}

void HomeShellController::buildDashboard() {
  const HomeShellInputs& inputs = shared_->inputs();
  // deleteLater, because this can run while the old controller is still handling a call, and the
  // view stays bound to it until changed() is emitted.
  if (dashboard_) dashboard_->deleteLater();
  QPointer<HomeShellController> self(this);
  // Makes one callback per destination. The index is copied into the inner lambda, which outlives
  // the call to select.
  auto select = [self](int index) {
    return [self, index] {
      if (self) self->selectDestination(index);
    };
  };
  HomeDashboardInputs dashboard;
  dashboard.model = inputs.appState ? inputs.appState->dashboardModel() : nullptr;
  dashboard.texts = ZelvaneLocalizations::lookup(inputs.locale);
  dashboard.clock = inputs.clock;
  dashboard.onOpenVault = select(kHomeShellVaultIndex);
  dashboard.onOpenBeneficiaries = select(kHomeShellBeneficiariesIndex);
  dashboard.onOpenHeartbeat = select(kHomeShellHeartbeatIndex);
  dashboard.onOpenProfile = select(kHomeShellProfileIndex);
  // The device card opens the devices page; without one, the profile.
  dashboard.onManageDevices = inputs.openDevices ? inputs.openDevices : select(kHomeShellProfileIndex);
  dashboard_ = new HomeDashboardScreenController(std::move(dashboard), this);
}

void HomeShellController::buildHeartbeat() {
  const HomeShellInputs& inputs = shared_->inputs();
  if (heartbeat_) heartbeat_->deleteLater();
  std::weak_ptr<HomeShellCheckIn> weakCheckIn = checkIn_;
  std::weak_ptr<HomeShellOwnerChanges> weakOwnerChanges = ownerChanges_;
  std::weak_ptr<HomeShellShared> weakShared = shared_;
  HeartbeatScreenInputs heartbeat;
  heartbeat.model = inputs.appState ? inputs.appState->heartbeatScreenModel() : nullptr;
  // The check-in is locked per call. The inner lambda for the missing case contains no co_
  // keyword, so it is a plain function: the exception leaves the call itself, not a later await.
  // The frequency callback below behaves the same way.
  heartbeat.onRecordHeartbeat = [weakCheckIn](std::string attemptKey) -> QCoro::Task<HeartbeatReceipt> {
    const std::shared_ptr<HomeShellCheckIn> checkIn = weakCheckIn.lock();
    if (!checkIn) {
      return []() -> QCoro::Task<HeartbeatReceipt> { throw ZelvaneAuthenticationAttemptInvalidatedException(); }();
    }
    return checkIn->recordRemoteHeartbeat(std::move(attemptKey));
  };
  heartbeat.onUpdateHeartbeatFrequency = [weakOwnerChanges](int days) -> QCoro::Task<int> {
    const std::shared_ptr<HomeShellOwnerChanges> ownerChanges = weakOwnerChanges.lock();
    if (!ownerChanges) return []() -> QCoro::Task<int> { throw ZelvaneOwnerChangeCancelledException(); }();
    return ownerChanges->updateRemoteHeartbeatFrequency(days);
  };
  // Binds the screen to the sign-in at build time. Unlike isCurrentAuthentication, this check
  // compares generations alone and still holds after the shell is unmounted.
  heartbeat.isAuthenticationCurrent = shared_->captureAuthentication();
  heartbeat.newAttemptKey = inputs.generateIdempotencyKey;
  heartbeat.showLevel2CheckInPrompt = shared_->showLevel2CheckInPrompt();
  heartbeat.onDismissLevel2CheckInPrompt = [weakShared] {
    if (const std::shared_ptr<HomeShellShared> shared = weakShared.lock()) shared->dismissLevel2CheckInPrompt();
  };
  heartbeat.messages = inputs.messages;
  heartbeat.clock = inputs.clock;
  heartbeat_ = new HeartbeatScreenController(std::move(heartbeat), inputs.locale, this);
}

void HomeShellController::startReleaseSealCoordinator() {
  const HomeShellInputs& inputs = shared_->inputs();
  // The model, the client and the scheduler are all required. Without one of them coordinator_
  // stays null, which is why its users test it first.
  if (!inputs.appState || !inputs.apiClient || !inputs.scheduler) return;
  // A raw pointer goes into the reader, so the client must stay alive while the coordinator can
  // read. setInputs disposes the coordinator when it is given another client.
  const ZelvaneApiClient* api = inputs.apiClient;
  Z7ReleaseSealCoordinator::SealReader readSeal = [api](std::string token,
                                                        std::string userId) -> QCoro::Task<ZelvaneZ7ReleaseSeal> {
    return api->getZ7ReleaseSeal(std::move(token), std::move(userId));
  };
  std::weak_ptr<HomeShellShared> weakShared = shared_;
  std::weak_ptr<HomeShellCheckIn> weakCheckIn = checkIn_;
  QPointer<HomeShellController> self(this);
  Z7ReleaseSealCoordinator::Hooks hooks;
  hooks.resolveSession = [weakShared]() -> QCoro::Task<std::optional<Z7ReleaseSealSession>> {
    // The weak pointer is passed as a parameter and not captured, because parameters are copied
    // into the coroutine frame, whereas captures live in this temporary lambda and would dangle
    // after the first suspension.
    return [](std::weak_ptr<HomeShellShared> weak) -> QCoro::Task<std::optional<Z7ReleaseSealSession>> {
      const std::shared_ptr<HomeShellShared> shared = weak.lock();
      if (!shared) co_return std::nullopt;
      const std::optional<ZelvaneRuntimeSession> session = co_await resolveReleaseSealSession(shared);
      co_return sealSessionOf(session);
    }(weakShared);
  };
  hooks.showPrompt = [self](ZelvaneZ7ReleaseSeal) -> QCoro::Task<bool> {
    // The bar is shown at once, before the task is made; the task just carries the answer. A
    // missing shell or messenger gives false.
    const bool shown = self && self->showReleaseSealPrompt();
    return [](bool value) -> QCoro::Task<bool> { co_return value; }(shown);
  };
  hooks.trySilentSeal = [weakCheckIn](ZelvaneZ7ReleaseSeal seal) -> QCoro::Task<bool> {
    const std::shared_ptr<HomeShellCheckIn> checkIn = weakCheckIn.lock();
    if (!checkIn) return []() -> QCoro::Task<bool> { co_return false; }();
    return checkIn->trySilentReleaseSeal(std::move(seal));
  };
  // The set is shared with the root, so entries survive a restart of the coordinator. The fallback
  // set is new at each start and begins empty.
  std::shared_ptr<std::set<std::string>> prompted = inputs.releaseSealStartupPromptedUserIds;
  if (!prompted) prompted = std::make_shared<std::set<std::string>>();
  coordinator_ =
      Z7ReleaseSealCoordinator::create(std::move(readSeal), inputs.appState->releaseSealModel(), std::move(hooks),
                                       std::move(prompted), *inputs.scheduler, kReleaseSealDebounce);
  // Started after coordinator_ is assigned, so a refresh hook that fires during the start finds
  // it.
  coordinator_->start();
}

void HomeShellController::stopReleaseSealCoordinator() {
  // Resetting the pointer is not enough, since others may hold the coordinator through
  // releaseSealCoordinator(); dispose() stops it for them too.
  if (coordinator_) coordinator_->dispose();
  coordinator_.reset();
}

// Static and given shared by value, so the coroutine keeps the state it needs even if the
// controller is destroyed while it waits. The generation is read once and tested again after the
// waits, so a session from an earlier sign-in is not handed out.
QCoro::Task<std::optional<ZelvaneRuntimeSession>> HomeShellController::resolveReleaseSealSession(
    std::shared_ptr<HomeShellShared> shared) {
  const std::int64_t generation = shared->inputs().authenticationGeneration;
  if (!shared->isCurrentAuthentication(generation)) co_return std::nullopt;
  ZelvaneDeviceBoundSessionRuntime* runtime = shared->inputs().sessionRuntime;
  if (runtime == nullptr) co_return std::nullopt;
  std::optional<ZelvaneRuntimeSession> session = runtime->currentSession();
  // Bootstrapping can suspend, so it is tried just when the runtime has no session at hand.
  if (!session) session = co_await runtime->ensureBootstrapped();
  if (session && shared->isCurrentAuthentication(generation)) {
    // Copied, because setInputs may replace the inputs while the check is awaited. With no check
    // set, reading is allowed.
    const auto allowedCheck = shared->inputs().releaseSealReadAllowed;
    bool allowed = true;
    if (allowedCheck) allowed = co_await allowedCheck(session->userId());
    if (!allowed) {
      shared->releaseSealRefreshDeferred = true;
      co_return std::nullopt;
    }
  }
  // Covers a sign-in change or unmount during either wait. The session may also be empty here,
  // which gives the same result to the caller.
  if (!shared->isCurrentAuthentication(generation)) co_return std::nullopt;
  co_return session;
}

bool HomeShellController::showReleaseSealPrompt() {
  ZdsSnackBarMessenger* messenger = shared_->inputs().messenger;
  if (!shared_->mounted() || messenger == nullptr) return false;
  QPointer<HomeShellController> self(this);
  ZdsSnackBarRequest prompt;
  prompt.message = sealPromptText(*shared_);
  prompt.actionLabel = sealPromptAction(*shared_);
  // The bar may still be on screen after the shell is gone, hence both tests. If Heartbeat is
  // already selected, selectDestination returns without doing anything.
  prompt.onAction = [self] {
    if (self && self->shared_->mounted()) self->selectDestination(kHomeShellHeartbeatIndex);
  };
  prompt.key = QString::fromLatin1(kReleaseSealPromptKey);
  prompt.actionKey = QString::fromLatin1(kReleaseSealPromptActionKey);
  // The prompt is the shell's: it stays while the owner moves between destinations.
  prompt.reach = ZdsSnackBarReach::route;
  messenger->show(std::move(prompt));
  return true;
}

}  // namespace zelvane
