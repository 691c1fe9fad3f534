// The owner's device manager, a full page: the devices authorized on the
// account (platform, last access, status pill), Rename on each row, Revoke
// on the other active devices after the vault password is proven, and Add
// (and "Complete device access") that open pairing. The list lives in the
// view model; the screen loads it from the server when it opens and on
// Retry, when it is shown again after the pairing page it opened, and again
// after an action whose local update did not apply.
//
// The load state starts at `loading`; a busy flag covers one rename or
// revocation at a time and disables Add, "Complete device access" and every
// row action. Every step after a wait first checks that the screen is still
// shown and stops silently when it is not. UI thread only.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/devices/zelvane_device.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/core/clock.h"
#include "app/l10n/zelvane_locale.h"
#include "app/records/devices/authorized_device.h"
#include "app/screen_kit/root_navigator.h"
#include "app/settings/devices/devices_copy.h"
#include "app/settings/devices/devices_dialog.h"
#include "app/settings/devices/devices_screen_rules.h"
#include "app/signin/zelvane_email_code_dialog.h"

namespace zelvane {

class ZdsSnackBarMessenger;
class ZelvaneApiClient;
class ZelvaneDeviceBoundSessionRuntime;

inline constexpr char kDevicesScreenRoute[] = "devices-page";

// What the screen reads and writes of the signed-in account's view model.
class DevicesViewModel {
 public:
  virtual ~DevicesViewModel() = default;
  virtual std::vector<AuthorizedDevice> authorizedDevices() const = 0;
  virtual int activeAuthorizedDeviceCount() const = 0;
  virtual void replaceAuthorizedDevices(const std::vector<AuthorizedDevice>& devices) = 0;
  // False when nothing changed (device gone, blank name).
  virtual bool renameAuthorizedDevice(const std::string& deviceId, const std::string& name) = 0;
  // False when nothing changed (device gone, the current device, already revoked).
  virtual bool revokeAuthorizedDevice(const std::string& deviceId) = 0;
  // Calls `changed` (while `context` lives) whenever the model changes.
  virtual void followChanges(QObject* context, std::function<void()> changed) = 0;
};

// The model over the app's view model type (the root's ZelvaneAppState);
// once it is gone it reads no devices and changes nothing.
template <typename AppState>
class DevicesAppStateModel final : public DevicesViewModel {
 public:
  explicit DevicesAppStateModel(AppState& state) : state_(&state) {}
  std::vector<AuthorizedDevice> authorizedDevices() const override {
    return state_ ? state_->authorizedDevices() : std::vector<AuthorizedDevice>{};
  }
  int activeAuthorizedDeviceCount() const override { return state_ ? state_->activeAuthorizedDeviceCount() : 0; }
  void replaceAuthorizedDevices(const std::vector<AuthorizedDevice>& devices) override {
    if (state_) state_->replaceAuthorizedDevices(devices);
  }
  bool renameAuthorizedDevice(const std::string& deviceId, const std::string& name) override {
    return state_ && state_->renameAuthorizedDevice(deviceId, name);
  }
  bool revokeAuthorizedDevice(const std::string& deviceId) override {
    return state_ && state_->revokeAuthorizedDevice(deviceId);
  }
  void followChanges(QObject* context, std::function<void()> changed) override {
    if (state_) QObject::connect(state_.data(), &AppState::changed, context, std::move(changed));
  }

 private:
  QPointer<AppState> state_;
};

// The services the screen is built with; the root binds the app's, tests
// script them. Each callback must stay valid while the screen lives.
struct DevicesScreenServices {
  std::shared_ptr<DevicesViewModel> viewModel;
  // The device-bound session runtime's ensureBootstrapped.
  std::function<QCoro::Task<std::optional<ZelvaneRuntimeSession>>()> ensureBootstrapped;
  // The server's device list, rename (sends the label as given) and revocation.
  std::function<QCoro::Task<std::vector<ZelvaneDevice>>(std::string sessionToken, std::string userId)> listDevices;
  std::function<QCoro::Task<ZelvaneDevice>(std::string deviceId, std::string label, std::string sessionToken,
                                           std::string userId)>
      renameDevice;
  std::function<QCoro::Task<ZelvaneDevice>(std::string deviceId, std::string sessionToken, std::string userId)>
      revokeDevice;
  // Whether the password is the vault password (the root's
  // RootVaultUnlock::verifyVaultPasswordOnly); called with the reason
  // `revokeDevice` for the e-mail code it may ask.
  std::function<QCoro::Task<bool>(ZelvaneRuntimeSession session, std::string password, ZelvaneEmailCodeReason reason)>
      verifyVaultPassword;
  // Pushes the authorizing pairing screen (with the session runtime and the
  // pairing callbacks the root holds) and completes when it is closed.
  // Unset: Add does nothing.
  std::function<QCoro::Task<void>()> openPairing;
  // Shows a notice as a 60 s snack bar with a close icon.
  std::function<void(const QString& text)> showNotice;
  // Called when the device list was refused although the session's lease is
  // still valid (isZelvaneSessionRefusedWhileLive) and its token is still the
  // one asked with: the root settles it (a new session for this device, or
  // the end of a removed device's session) and answers whether a session
  // goes on, after which the list is asked again. Unset: the read fails like
  // any other.
  std::function<QCoro::Task<bool>()> settleRefusedSession;
  // Where the dialogs open (over the screen's page).
  QPointer<RootNavigator> navigator;
  ZelvaneLocale locale;
  // The system clock when null.
  const Clock* clock = nullptr;
};

// The server's calls over the API client (which must outlive the screen).
void bindDevicesScreenServer(DevicesScreenServices& services, const ZelvaneApiClient& api);
// The session over the device-bound session runtime (which must outlive the screen).
void bindDevicesScreenSessionRuntime(DevicesScreenServices& services, ZelvaneDeviceBoundSessionRuntime& runtime);
// The notices as readable messages on the window's messenger; none once it is gone.
void bindDevicesScreenMessenger(DevicesScreenServices& services, ZdsSnackBarMessenger& messenger);

class DevicesScreen final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool rightToLeft READ rightToLeft CONSTANT)
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString summaryTitle READ summaryTitle NOTIFY changed)
  Q_PROPERTY(int loadState READ loadStateValue NOTIFY changed)
  Q_PROPERTY(bool ready READ ready NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString stateText READ stateText NOTIFY changed)
  Q_PROPERTY(bool showsRetry READ showsRetry NOTIFY changed)
  Q_PROPERTY(QString retryLabel READ retryLabel CONSTANT)
  Q_PROPERTY(QString addLabel READ addLabel CONSTANT)
  Q_PROPERTY(bool addEnabled READ addEnabled NOTIFY changed)
  Q_PROPERTY(QString completeAccessLabel READ completeAccessLabel CONSTANT)
  Q_PROPERTY(bool showsCompleteAccess READ showsCompleteAccess NOTIFY changed)
  Q_PROPERTY(QString emptyTitle READ emptyTitle CONSTANT)
  Q_PROPERTY(QString emptyBody READ emptyBody CONSTANT)
  Q_PROPERTY(QString renameLabel READ renameLabel CONSTANT)
  Q_PROPERTY(QString revokeLabel READ revokeLabel CONSTANT)
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)

 public:
  explicit DevicesScreen(DevicesScreenServices services, QObject* parent = nullptr);
  ~DevicesScreen() override;

  static QUrl view();
  // The page route the screen is shown in: the screen counts as shown while
  // that route is on its navigator. Without one it is shown while it lives.
  void setRoute(std::weak_ptr<NavigatorRoute> route) {
    route_ = std::move(route);
    hasRoute_ = true;
  }
  bool isShown() const;

  const DevicesCopy& copy() const { return *copy_; }
  DevicesLoadState loadState() const { return loadState_; }
  int loadStateValue() const { return static_cast<int>(loadState_); }
  bool ready() const { return loadState_ == DevicesLoadState::ready; }
  bool busy() const { return busy_; }
  bool rightToLeft() const;
  QString title() const;
  QString summaryTitle() const;
  QString stateText() const;
  bool showsRetry() const { return loadState_ == DevicesLoadState::offline || loadState_ == DevicesLoadState::error; }
  QString retryLabel() const;
  QString addLabel() const;
  bool addEnabled() const { return ready() && !busy_; }
  QString completeAccessLabel() const;
  bool showsCompleteAccess() const { return ready() && !busy_; }
  QString emptyTitle() const;
  QString emptyBody() const;
  QString renameLabel() const;
  QString revokeLabel() const;
  // One map per device of the view model: id, name, subtitle (platform
  // " · " last access), glyph, pillLabel, pillTone, canRevoke.
  QVariantList rows() const;

  // The screen's steps; the view's buttons start them detached.
  QCoro::Task<void> loadDevices();
  QCoro::Task<void> renameDevice(std::string deviceId);
  QCoro::Task<void> confirmRevokeDevice(std::string deviceId);
  QCoro::Task<void> openPairing();

  // The first load; once only (the view calls it when it is shown).
  Q_INVOKABLE void start();
  Q_INVOKABLE void retry();
  Q_INVOKABLE void addDevice();
  Q_INVOKABLE void rename(const QString& deviceId);
  Q_INVOKABLE void revoke(const QString& deviceId);
  // Leaves the page (the app bar's back button).
  Q_INVOKABLE void back();
  // The pairing pages' padding for the available width: left, right, top, bottom.
  Q_INVOKABLE QVariantMap pagePadding(double availableWidth) const;

 signals:
  void changed();

 private:
  void setLoadState(DevicesLoadState state);
  void setBusy(bool busy);
  void notice(const std::string& text) const;
  std::optional<AuthorizedDevice> deviceById(const std::string& deviceId) const;
  // The session for an action; a failure counts as none.
  static QCoro::Task<std::optional<ZelvaneRuntimeSession>> actionSession(DevicesScreenServices services);
  // The password loop; true once the vault password was proven.
  QCoro::Task<bool> confirmVaultPassword(ZelvaneRuntimeSession session);
  // Shows one of the dialogs and answers its value; none when it could not be shown.
  QCoro::Task<std::optional<QVariant>> showDialog(DevicesDialogKind kind, DevicesDialogTexts texts);
  DevicesDialogTexts dialogTexts() const;

  DevicesScreenServices services_;
  const DevicesCopy* copy_;
  std::weak_ptr<NavigatorRoute> route_;
  bool hasRoute_ = false;
  DevicesLoadState loadState_ = DevicesLoadState::loading;
  bool busy_ = false;
  bool started_ = false;
};

// Pushes the devices screen as a page route on the navigator (its dialogs
// open on the same navigator) and completes when the page is closed.
QCoro::Task<void> openDevicesScreen(RootNavigator& navigator, DevicesScreenServices services);

// The server's device list as the screen maps it: `ready` with the devices,
// `offline` without a session, `error` when the list could not be read.
struct DevicesServerRead {
  DevicesLoadState state = DevicesLoadState::error;
  std::vector<AuthorizedDevice> devices;
};
// `wanted` is asked once the session is known: false stops before the list is asked for (`offline`).
QCoro::Task<DevicesServerRead> readServerDevices(DevicesScreenServices services, std::function<bool()> wanted);

}  // namespace zelvane
