// The state behind the lock screen: whether it shows at all, which of its
// parts show (quick unlock, the password field, the failure text) and the
// busy flag that keeps one attempt per screen at a time. It follows the app
// lock controller and rebuilds (changed()) whenever the controller notifies.
//
// The failure text tells why the last attempt left the app locked: a wrong
// password, a server that could not be reached, or the general text.
//
// The password field's text lives here only until an attempt takes it: it is
// cleared from the field at once, and the copy handed to the attempt is wiped
// after the call.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QCoroTask>
#include <QObject>
#include <QString>

#include "app/l10n/zelvane_localizations.h"
#include "app/root/session/local_unlock_failure.h"
#include "app/root/session/root_context.h"

namespace zelvane {

class ZelvaneAppLockController;

class AppLockGateState : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool initialized READ initialized NOTIFY changed)
  Q_PROPERTY(bool locked READ locked NOTIFY changed)
  Q_PROPERTY(bool retainsApp READ retainsApp NOTIFY changed)
  Q_PROPERTY(bool quickUnlockAvailable READ quickUnlockAvailable NOTIFY changed)
  Q_PROPERTY(bool showPassword READ showPassword NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool failed READ failed NOTIFY changed)
  Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString body READ body NOTIFY changed)
  Q_PROPERTY(QString unlockLabel READ unlockLabel NOTIFY changed)
  Q_PROPERTY(QString usePasswordLabel READ usePasswordLabel NOTIFY changed)
  Q_PROPERTY(QString passwordLabel READ passwordLabel NOTIFY changed)
  Q_PROPERTY(QString cancelLabel READ cancelLabel NOTIFY changed)
  Q_PROPERTY(QString failureText READ failureText NOTIFY changed)

 public:
  // The password attempt, given the entered password; answers why the app
  // stayed locked.
  using UsePassword = std::function<QCoro::Task<LocalUnlockFailure>(std::string password)>;
  // Whether the password field may open.
  using BeginPasswordFallback = std::function<QCoro::Task<bool>()>;
  // The quick attempt; answers why the app stayed locked.
  using Unlock = std::function<QCoro::Task<LocalUnlockFailure>()>;

  // The controller (may be null: never initialised) outlives this object.
  AppLockGateState(ZelvaneAppLockController* lock, UsePassword usePassword, BeginPasswordFallback beginFallback,
                   Unlock unlock, ZelvaneLocalizations localizations, QObject* parent = nullptr);
  ~AppLockGateState() override;

  bool initialized() const;
  // Locked for a session transition, or enabled and locked.
  bool locked() const;
  // The app shows whatever the lock state while the shared pairing retains
  // the navigator.
  bool retainsApp() const { return retainsApp_; }
  void setRetainsApp(bool retains);
  bool quickUnlockAvailable() const;
  bool showPassword() const { return showPassword_; }
  bool busy() const { return busy_; }
  bool failed() const { return failed_; }
  QString password() const { return password_; }
  void setPassword(const QString& text);
  void setLocalizations(ZelvaneLocalizations localizations);

  QString title() const { return localizations_.text(QStringLiteral("appLockTitle")); }
  QString body() const;
  QString unlockLabel() const { return localizations_.text(QStringLiteral("appLockUnlockAction")); }
  QString usePasswordLabel() const { return localizations_.text(QStringLiteral("appLockUsePasswordAction")); }
  QString passwordLabel() const { return localizations_.text(QStringLiteral("authPasswordLabel")); }
  QString cancelLabel() const { return localizations_.text(QStringLiteral("cancel")); }
  QString failureText() const;

  // The buttons (each starts its step and returns).
  Q_INVOKABLE void beginPassword();
  Q_INVOKABLE void attemptQuick();
  Q_INVOKABLE void attemptPassword();
  Q_INVOKABLE void cancelPassword();

  // The same steps, to be awaited; a failure of the callback propagates once
  // the flags are set back.
  QCoro::Task<void> runBeginPassword();
  QCoro::Task<void> runAttempt(bool quick);

 signals:
  void changed();
  void passwordChanged();

 private:
  void clearField();

  ZelvaneAppLockController* lock_;
  UsePassword usePassword_;
  BeginPasswordFallback beginFallback_;
  Unlock unlock_;
  ZelvaneLocalizations localizations_;
  std::shared_ptr<RootAliveToken> alive_ = std::make_shared<RootAliveToken>();
  int listener_ = 0;
  bool retainsApp_ = false;
  bool showPassword_ = false;
  bool busy_ = false;
  bool failed_ = false;
  LocalUnlockFailure failure_ = LocalUnlockFailure::other;
  QString password_;
};

}  // namespace zelvane
