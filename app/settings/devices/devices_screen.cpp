/*
 * Runs the devices page: loads the device list from the server into the view model, offers it to
 * the view as rows and texts, and carries out rename, revoke and pairing. The services struct
 * supplies the outside calls as callables, some filled by the bind functions, and each is tested
 * before use. The slots launch coroutines detached; these keep a QPointer to the screen and look
 * at it again after a wait, since the page may close meanwhile. Load state and the busy flag are
 * shared by these flows and announced through one changed signal.
 */
#include "app/settings/devices/devices_screen.h"

#include <algorithm>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/zelvane_api_client.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/launch_detached.h"
#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/design/components/zds_snack_bar.h"
#include "app/key_authority/z7_key_authority_step_up.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/records/devices/device_pairing_copy.h"
#include "app/records/record_text.h"
#include "app/screen_kit/dialog_host.h"
#include "app/screen_kit/readable_messages.h"
#include "app/settings/pairing/device_pairing_layout.h"

namespace zelvane {
namespace {

// The length is passed along because a string_view need not end in a null character.
QString text(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

// Overwrites the characters in place where this copy is the only one.
void wipeText(QString& value) {
  // On a shared string the non-const data() would first make a private copy, and the zeros would
  // land in that copy instead of the shared characters; hence the test.
  if (value.isDetached()) std::fill(value.data(), value.data() + value.size(), QChar(u'\0'));
  value.clear();
}

void wipeText(std::string& value) {
  std::fill(value.begin(), value.end(), '\0');
  value.clear();
}

// The fallback clock is a static, so the returned reference stays valid. A clock from the services
// is only borrowed and must still exist when this is called.
const Clock& clockOf(const DevicesScreenServices& services) {
  static const SystemClock system;
  return services.clock ? *services.clock : system;
}

}  // namespace

// The lambdas keep the client's address, not a copy, so the client has to outlive every copy of
// the services, including those held by coroutines that are still waiting.
void bindDevicesScreenServer(DevicesScreenServices& services, const ZelvaneApiClient& api) {
  const ZelvaneApiClient* client = &api;
  services.listDevices = [client](std::string sessionToken, std::string userId) {
    return client->listDevices(std::move(sessionToken), std::move(userId));
  };
  services.renameDevice = [client](std::string deviceId, std::string label, std::string sessionToken,
                                   std::string userId) {
    return client->renameDevice(std::move(deviceId), std::move(label), std::move(sessionToken), std::move(userId));
  };
  services.revokeDevice = [client](std::string deviceId, std::string sessionToken, std::string userId) {
    return client->revokeDevice(std::move(deviceId), std::move(sessionToken), std::move(userId));
  };
}

// Holds the runtime by address as well, with the same demand on its lifetime.
void bindDevicesScreenSessionRuntime(DevicesScreenServices& services, ZelvaneDeviceBoundSessionRuntime& runtime) {
  ZelvaneDeviceBoundSessionRuntime* bound = &runtime;
  services.ensureBootstrapped = [bound] { return bound->ensureBootstrapped(); };
}

void bindDevicesScreenMessenger(DevicesScreenServices& services, ZdsSnackBarMessenger& messenger) {
  // The messenger may be destroyed first: the QPointer then reads null and the notice is dropped.
  QPointer<ZdsSnackBarMessenger> target(&messenger);
  services.showNotice = [target](const QString& text) {
    if (target) showReadableMessageOn(*target, text, true);
  };
}

// The language is read from services_, as the parameter has already been moved from. Changes of
// the view model are passed on as changed(), which makes the view read rows() and the summary
// again.
DevicesScreen::DevicesScreen(DevicesScreenServices services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      copy_(&DevicesCopy::fromLanguage(services_.locale.languageCode().toStdString())) {
  if (services_.viewModel) services_.viewModel->followChanges(this, [this] { emit changed(); });
}

DevicesScreen::~DevicesScreen() = default;

QUrl DevicesScreen::view() {
  return QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/settings/devices/qml/DevicesScreen.qml"));
}

// A screen that was given no route counts as shown. With one, it is shown only while the route
// still exists and is mounted; an expired route reads as not shown.
bool DevicesScreen::isShown() const {
  if (!hasRoute_) return true;
  const std::shared_ptr<NavigatorRoute> route = route_.lock();
  return route && route->isMounted();
}

bool DevicesScreen::rightToLeft() const { return services_.locale.textDirection() == Qt::RightToLeft; }
QString DevicesScreen::title() const { return text(copy_->title); }

QString DevicesScreen::summaryTitle() const {
  const int active = services_.viewModel ? services_.viewModel->activeAuthorizedDeviceCount() : 0;
  return QString::fromStdString(devicesSummaryTitle(*copy_, loadState_, active));
}

QString DevicesScreen::stateText() const {
  switch (loadState_) {
    case DevicesLoadState::loading:
      return text(copy_->loading);
    case DevicesLoadState::ready:
      return text(copy_->subtitle);
    case DevicesLoadState::offline:
      return text(copy_->noSession);
    case DevicesLoadState::error:
      return text(copy_->loadError);
  }
  return {};
}

QString DevicesScreen::retryLabel() const { return text(copy_->retry); }
QString DevicesScreen::addLabel() const { return text(copy_->add); }
QString DevicesScreen::completeAccessLabel() const {
  return ZelvaneLocalizations::lookup(services_.locale).profileCompleteDeviceAccessAction();
}
QString DevicesScreen::emptyTitle() const { return text(copy_->emptyTitle); }
QString DevicesScreen::emptyBody() const { return text(copy_->emptyBody); }
QString DevicesScreen::renameLabel() const { return text(copy_->rename); }
QString DevicesScreen::revokeLabel() const { return text(copy_->revoke); }

// Builds a new list at each call, and an empty one without a view model. The view finds the values
// by these string keys, so renaming a key means changing the QML with it.
QVariantList DevicesScreen::rows() const {
  QVariantList list;
  if (!services_.viewModel) return list;
  // The current device is named as the profile page names it.
  const std::string thisDevice =
      ZelvaneLocalizations::lookup(services_.locale).profileCurrentDeviceTitle().toStdString();
  for (const AuthorizedDevice& device : services_.viewModel->authorizedDevices()) {
    const DeviceStatusPill pill = statusPill(device, *copy_, thisDevice);
    QVariantMap row;
    row.insert(QStringLiteral("id"), QString::fromStdString(device.id));
    row.insert(QStringLiteral("name"), QString::fromStdString(device.name));
    row.insert(QStringLiteral("subtitle"), QString::fromStdString(device.platformLabel + " · " + device.activityLabel));
    row.insert(QStringLiteral("glyph"), authorizedDeviceGlyph(device));
    row.insert(QStringLiteral("pillLabel"), text(pill.label));
    row.insert(QStringLiteral("pillTone"), static_cast<int>(pill.tone));
    // The same conditions guard confirmRevokeDevice: the current device and one already revoked
    // get false, any other device true. Change both places together.
    row.insert(QStringLiteral("canRevoke"), !device.isCurrent && device.status != AuthorizedDeviceStatus::revoked);
    list.push_back(row);
  }
  return list;
}

QVariantMap DevicesScreen::pagePadding(double availableWidth) const {
  const DevicePairingPagePadding padding = devicePairingPagePadding(availableWidth);
  return {{QStringLiteral("left"), padding.left},
          {QStringLiteral("right"), padding.right},
          {QStringLiteral("top"), padding.top},
          {QStringLiteral("bottom"), padding.bottom}};
}

// Emits only on a real change, so a reload of a ready page signals twice: once for loading and
// once for the result.
void DevicesScreen::setLoadState(DevicesLoadState state) {
  if (loadState_ == state) return;
  loadState_ = state;
  emit changed();
}

void DevicesScreen::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  emit changed();
}

void DevicesScreen::notice(const std::string& message) const {
  if (services_.showNotice) services_.showNotice(QString::fromStdString(message));
}

// Returns a copy, so a caller can go on using the name and status after a wait in which the view
// model's list was replaced.
std::optional<AuthorizedDevice> DevicesScreen::deviceById(const std::string& deviceId) const {
  if (!services_.viewModel) return std::nullopt;
  for (const AuthorizedDevice& device : services_.viewModel->authorizedDevices()) {
    if (device.id == deviceId) return device;
  }
  return std::nullopt;
}

// The services and the wanted check are taken by value and live in the coroutine's frame, so they
// stay valid after the screen that passed them is gone.
QCoro::Task<DevicesServerRead> readServerDevices(DevicesScreenServices services, std::function<bool()> wanted) {
  // A refusal of the live session is settled by the root only while the
  // token it was asked with is still the session's: a token the session
  // rotated meanwhile (each activity of the owner may renew it) is refused as
  // well, and the list is asked again with the new one. Two asks at most,
  // and one settlement.
  constexpr int kAttempts = 2;
  bool settled = false;
  for (int attempt = 1;; ++attempt) {
    // The failures are noted in the handlers and answered after them.
    std::optional<ZelvaneRuntimeSession> session;
    bool failed = false;
    try {
      if (!services.ensureBootstrapped) throw StateError("No session runtime is available.");
      session = co_await services.ensureBootstrapped();
    } catch (...) {
      failed = true;
    }
    if (failed) co_return DevicesServerRead{};
    // Without a session the answer is offline. When nobody waits any more the value does not
    // matter, as loadDevices checks the screen before it reads the result.
    if (!session || !wanted()) co_return DevicesServerRead{DevicesLoadState::offline, {}};
    std::vector<ZelvaneDevice> devices;
    // Kept for use after the handler, because co_await is not allowed inside a catch block and the
    // follow-up has to wait for the runtime.
    std::exception_ptr refusal;
    try {
      if (!services.listDevices) throw StateError("No device list is available.");
      devices = co_await services.listDevices(session->sessionToken(), session->userId());
    } catch (...) {
      refusal = std::current_exception();
    }
    // The page or root that asked may have gone during the wait, and with it
    // what the services point to (the clock among them).
    if (!wanted()) co_return DevicesServerRead{DevicesLoadState::offline, {}};
    if (!refusal) {
      co_return DevicesServerRead{
          DevicesLoadState::ready,
          mapBackendDevices(devices, session->deviceId(), services.locale.languageCode().toStdString(),
                            clockOf(services).now())};
    }
    // Asking again only makes sense for a live session that was refused. Any other failure, or
    // services without a settle call, ends the read here.
    if (!services.settleRefusedSession ||
        !isZelvaneSessionRefusedWhileLive(refusal, session->expiresAt(), clockOf(services).now())) {
      co_return DevicesServerRead{};
    }
    std::optional<ZelvaneRuntimeSession> current;
    try {
      current = co_await services.ensureBootstrapped();
    } catch (...) {
      failed = true;
    }
    if (failed) co_return DevicesServerRead{};
    if (!wanted()) co_return DevicesServerRead{DevicesLoadState::offline, {}};
    // Asked with token A and refused: if the runtime now gives B, the loop asks again with B and
    // settles nothing. If it still gives A, or no session at all, the refusal has to be settled,
    // and only a true result lets the read go on.
    const bool rotated = current && current->sessionToken() != session->sessionToken();
    if (!rotated) {
      // A second refusal without a new token, after one settlement, ends the read instead of
      // settling again.
      if (settled) co_return DevicesServerRead{};
      settled = true;
      bool resumed = false;
      try {
        QCoro::Task<bool> settling = services.settleRefusedSession();
        resumed = co_await std::move(settling);
      } catch (...) {
        // Not settled: the read fails.
      }
      if (!wanted()) co_return DevicesServerRead{DevicesLoadState::offline, {}};
      if (!resumed) co_return DevicesServerRead{};
    }
    if (attempt >= kAttempts) co_return DevicesServerRead{};
  }
}

// Shows the loading state, reads the server's list and then sets the resulting state. The view
// model is replaced only by a ready result, so after an offline or failed read its former devices
// are still there.
QCoro::Task<void> DevicesScreen::loadDevices() {
  QPointer<DevicesScreen> self(this);
  if (!isShown()) co_return;
  setLoadState(DevicesLoadState::loading);
  // The call made before the wait: a temporary inside a co_await expression
  // is not safe with this compiler.
  std::function<bool()> wanted = [self] { return self && self->isShown(); };
  QCoro::Task<DevicesServerRead> reading = readServerDevices(services_, std::move(wanted));
  const DevicesServerRead read = co_await std::move(reading);
  // The screen may have been destroyed during the wait, so from here members are reached through
  // self and only after this check.
  if (!self || !self->isShown()) co_return;
  if (read.state == DevicesLoadState::ready && self->services_.viewModel) {
    self->services_.viewModel->replaceAuthorizedDevices(read.devices);
  }
  self->setLoadState(read.state);
}

// Gives no session both when the runtime has none and when asking it throws; the callers show the
// same notice for either.
QCoro::Task<std::optional<ZelvaneRuntimeSession>> DevicesScreen::actionSession(DevicesScreenServices services) {
  if (!services.ensureBootstrapped) co_return std::nullopt;
  try {
    std::optional<ZelvaneRuntimeSession> session = co_await services.ensureBootstrapped();
    co_return session;
  } catch (...) {
    co_return std::nullopt;
  }
}

// Asks for the new name first and for the session afterwards, then sends the name to the server
// and updates the view model. The id is taken by value, since it is needed again after several
// waits.
QCoro::Task<void> DevicesScreen::renameDevice(std::string deviceId) {
  QPointer<DevicesScreen> self(this);
  const std::optional<AuthorizedDevice> device = deviceById(deviceId);
  if (!device || busy_) co_return;
  DevicesDialogTexts texts = dialogTexts();
  texts.title = text(copy_->renameTitle);
  texts.fieldLabel = text(copy_->renameFieldLabel);
  texts.fieldText = QString::fromStdString(device->name);
  texts.confirmLabel = text(copy_->renameSave);
  std::optional<QVariant> answer = co_await showDialog(DevicesDialogKind::rename, std::move(texts));
  // No answer at all (no navigator) and an invalid one (Cancel) both end the rename silently.
  if (!self || !self->isShown() || !answer || !answer->isValid()) co_return;
  const std::string label = answer->toString().toStdString();
  // Trimming serves only this test: a name of blanks is dropped, while any other goes to the
  // server as it was typed.
  if (trimText(label).empty()) co_return;

  // A copy in the frame: the callables must stay alive through the waits even if the screen and
  // its services_ are destroyed.
  const DevicesScreenServices services = self->services_;
  const std::optional<ZelvaneRuntimeSession> session = co_await actionSession(services);
  if (!self || !self->isShown()) co_return;
  if (!session) {
    self->notice(std::string(self->copy_->actionNeedsSession));
    co_return;
  }
  self->setBusy(true);
  bool failed = false;
  bool reload = false;
  try {
    if (!services.renameDevice) throw StateError("No device rename is available.");
    const ZelvaneDevice renamed =
        co_await services.renameDevice(deviceId, label, session->sessionToken(), session->userId());
    if (self && self->isShown() && services.viewModel) {
      // Takes the label the server answered with, not the typed one. False from the view model
      // leads to a full reload further down.
      reload = !services.viewModel->renameAuthorizedDevice(deviceId, renamed.label);
    }
  } catch (...) {
    failed = true;
  }
  if (!self || !self->isShown()) co_return;
  if (failed) self->notice(std::string(self->copy_->actionFailed));
  // Cleared before the reload, which has its own loading state.
  self->setBusy(false);
  if (reload) co_await self->loadDevices();
}

// Goes through four gates in order: a session, the vault password, the revoke question, then the
// server call. The password comes first, so the question is put only to someone who has proven it;
// leaving at any gate sends nothing to the server.
QCoro::Task<void> DevicesScreen::confirmRevokeDevice(std::string deviceId) {
  QPointer<DevicesScreen> self(this);
  const std::optional<AuthorizedDevice> device = deviceById(deviceId);
  if (!device || busy_ || device->isCurrent || device->status == AuthorizedDeviceStatus::revoked) co_return;
  const DevicesScreenServices services = services_;
  const std::optional<ZelvaneRuntimeSession> session = co_await actionSession(services);
  if (!self || !self->isShown()) co_return;
  if (!session) {
    self->notice(std::string(self->copy_->actionNeedsSession));
    co_return;
  }
  const bool proven = co_await self->confirmVaultPassword(*session);
  if (!self || !proven || !self->isShown()) co_return;

  DevicesDialogTexts texts = self->dialogTexts();
  texts.title = text(self->copy_->revokeTitle);
  texts.body = QString::fromStdString(self->copy_->revokeBody(device->name));
  texts.confirmLabel = text(self->copy_->revoke);
  const std::optional<QVariant> answer = co_await self->showDialog(DevicesDialogKind::revoke, std::move(texts));
  // Only a real boolean true counts. A cancelled dialog answers false, and a dialog closed in
  // another way may bring an invalid value; neither may revoke.
  const bool confirmed = answer && answer->typeId() == QMetaType::Bool && answer->toBool();
  if (!self || !confirmed || !self->isShown()) co_return;

  self->setBusy(true);
  bool failed = false;
  bool reload = false;
  try {
    if (!services.revokeDevice) throw StateError("No device revocation is available.");
    co_await services.revokeDevice(deviceId, session->sessionToken(), session->userId());
    if (self && self->isShown()) {
      // Reloads when there is no view model or when it reports false. The notice uses the name
      // copied at the start, so it does not depend on the device still being listed.
      reload = !services.viewModel || !services.viewModel->revokeAuthorizedDevice(deviceId);
      self->notice(self->copy_->revokedNotice(device->name));
    }
  } catch (...) {
    failed = true;
  }
  if (!self || !self->isShown()) co_return;
  if (failed) self->notice(std::string(self->copy_->actionFailed));
  self->setBusy(false);
  if (reload) co_await self->loadDevices();
}

// Repeats the password dialog until the check succeeds, the dialog is left without an answer or
// the page goes. The reason for the last refusal travels in errorMessage into the next round; it
// starts empty, so the first dialog shows none.
QCoro::Task<bool> DevicesScreen::confirmVaultPassword(ZelvaneRuntimeSession session) {
  QPointer<DevicesScreen> self(this);
  // Copied so that the callable outlives the wait inside it, even if the screen is destroyed
  // meanwhile.
  const auto verify = services_.verifyVaultPassword;
  const std::string expiredMessage(
      DevicePairingCopy::fromLanguage(services_.locale.languageCode().toStdString()).emailCodeExpired);
  QString errorMessage;
  while (self && self->isShown()) {
    DevicesDialogTexts texts = self->dialogTexts();
    texts.title = text(self->copy_->passwordTitle);
    texts.body = text(self->copy_->passwordBody);
    texts.fieldLabel = text(self->copy_->passwordTitle);
    texts.confirmLabel = text(self->copy_->passwordConfirm);
    texts.errorText = errorMessage;
    std::optional<QVariant> answer = co_await self->showDialog(DevicesDialogKind::password, std::move(texts));
    if (!self || !answer || !answer->isValid()) co_return false;
    // The string shares its characters with the variant. The variant is reset right after, because
    // wipeText overwrites only a string that no one else holds.
    QString typed = answer->toString();
    *answer = QVariant();
    // Example: confirming an empty field asks again with the "required" text and never calls the
    // check.
    if (typed.isEmpty()) {
      errorMessage = text(self->copy_->passwordRequired);
      continue;
    }
    std::string password = typed.toStdString();
    wipeText(typed);
    bool verified = false;
    std::optional<std::string> refusal;
    try {
      if (!verify) throw StateError("No vault password check is available.");
      verified = co_await verify(session, password, ZelvaneEmailCodeReason::revokeDevice);
    } catch (const Z7EmailChallengeExpiredException&) {
      refusal = expiredMessage;
    } catch (...) {
      verified = false;
    }
    // Both handlers fall through to here, so the password is overwritten after a success, a
    // refusal and an exception alike. A return placed above this line would skip it.
    wipeText(password);
    // Needs no look at self, as nothing of the screen is touched; the caller checks the screen
    // itself.
    if (verified) co_return true;
    if (!self) co_return false;
    errorMessage = refusal ? QString::fromStdString(*refusal) : text(self->copy_->passwordInvalid);
  }
  co_return false;
}

DevicesDialogTexts DevicesScreen::dialogTexts() const {
  DevicesDialogTexts texts;
  texts.cancelLabel = ZelvaneLocalizations::lookup(services_.locale).cancel();
  texts.rightToLeft = rightToLeft();
  return texts;
}

QCoro::Task<std::optional<QVariant>> DevicesScreen::showDialog(DevicesDialogKind kind, DevicesDialogTexts texts) {
  RootNavigator* navigator = services_.navigator.data();
  // Callers treat this like a dialog that was cancelled.
  if (!navigator) co_return std::nullopt;
  auto* dialog = new DevicesDialogController(kind, std::move(texts));
  const std::shared_ptr<NavigatorRoute> route =
      NavigatorRoute::create(RouteSettings{QString::fromLatin1(kDevicesDialogRoute), QVariant()}, RouteKind::popup,
                             RouteContent{dialog, DevicesDialogController::view()});
  // Set before the route is shown: the controller answers through it, and an answer given without
  // a route would be lost while the coroutine waits on.
  dialog->setRoute(route);
  DialogHost host(*navigator);
  std::optional<QVariant> answer = co_await host.showRoute(route);
  co_return answer;
}

// Opens only from a ready, idle page. The list is read again however the pairing ended, because no
// result is reported here.
QCoro::Task<void> DevicesScreen::openPairing() {
  QPointer<DevicesScreen> self(this);
  if (!ready() || busy_ || !services_.openPairing) co_return;
  const auto open = services_.openPairing;
  co_await open();
  // Shown again: the server's list, with a device the pairing added.
  if (self && self->isShown()) co_await self->loadDevices();
}

// Loads once however often the view calls it; later loads come from retry or from the actions.
void DevicesScreen::start() {
  if (started_) return;
  started_ = true;
  launchDetached(loadDevices(), "Devices load");
}

void DevicesScreen::retry() { launchDetached(loadDevices(), "Devices load"); }

void DevicesScreen::addDevice() { launchDetached(openPairing(), "Devices pairing"); }

void DevicesScreen::rename(const QString& deviceId) {
  launchDetached(renameDevice(deviceId.toStdString()), "Device rename");
}

void DevicesScreen::revoke(const QString& deviceId) {
  launchDetached(confirmRevokeDevice(deviceId.toStdString()), "Device revocation");
}

// Pops the screen's own route, the one whose result openDevicesScreen waits for. Without a route
// or navigator it does nothing.
void DevicesScreen::back() {
  const std::shared_ptr<NavigatorRoute> route = route_.lock();
  if (route && services_.navigator) services_.navigator->popRoute(*route);
}

// Completes when the page's route has its result, not when the page appears. The navigator given
// here replaces any in the services, so dialogs open on the same navigator as the page.
QCoro::Task<void> openDevicesScreen(RootNavigator& navigator, DevicesScreenServices services) {
  services.navigator = &navigator;
  auto* screen = new DevicesScreen(std::move(services));
  const std::shared_ptr<NavigatorRoute> route =
      NavigatorRoute::create(RouteSettings{QString::fromLatin1(kDevicesScreenRoute), QVariant()}, RouteKind::page,
                             RouteContent{screen, DevicesScreen::view()});
  // Comes before the push, so the screen already knows its route when the view is built and may
  // call start or back.
  screen->setRoute(route);
  navigator.pushRoute(route);
  co_await route->result();
}

}  // namespace zelvane
