// The screen of "/auth/callback". A hosted-auth e-mail link (sign-up
// confirmation, password reset) only learns where to continue here; its
// tokens are never used on this platform. The app itself opens
// "/auth/callback?type=recovery&z7_level2=1" for the new password of a
// level-2 recovery: the screen shows the password form and hands the
// password to the root's handler. Every step is fenced by the
// authentication generation the root built the screen with: a sign-out in
// between ends the screen in "open sign-in". The controller holds the state
// the view (ZelvaneAuthCallbackScreen.qml) binds to. UI thread only.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "app/api/client/zelvane_auth_platform_context.h"
#include "app/core/async/scheduler.h"
#include "app/core/utc_instant.h"
#include "app/l10n/zelvane_locale.h"
#include "app/l10n/zelvane_localizations.h"

namespace zelvane {

class Clock;
class FrameScheduler;

enum class ZelvaneAuthCallbackState {
  loading,
  neutral,
  nativeHandoff,
  passwordRecovery,
  passwordRecoverySuccess,
  needsSignIn,
  error
};

// What the root's route builder gives the screen.
struct ZelvaneAuthCallbackInputs {
  // The route as opened, with query and fragment.
  std::string routeName;
  // Whether the hosted-auth client has its whole configuration.
  bool hostedAuthConfigured = true;
  ZelvaneLocale locale{ZelvaneLocalizations::italian()};
  std::function<void(const ZelvaneLocale&)> onLocaleChanged;
  // The root's generation when it built the screen, and its generation now.
  std::int64_t authenticationGeneration = 0;
  std::function<std::int64_t()> currentAuthenticationGeneration;
  // The root's clearing of an invalidated attempt (nothing without a user id).
  std::function<QCoro::Task<void>(std::optional<std::string> userId)> clearInvalidatedAuthenticationAttempt;
  // The level-2 recovery's password step; its failures are the level-2 refusals.
  std::function<QCoro::Task<void>(std::string newPassword)> level2PasswordHandler;
  // Replaces this screen with a route ("/login", "/", "/recovery"); the
  // argument is the refusal "/recovery" is opened with, else null.
  std::function<void(const std::string& route, std::exception_ptr argument)> replaceRoute;
  // Runs the first step after the first frame; without one it runs at once.
  FrameScheduler* frames = nullptr;
  const Clock* clock = nullptr;
  // Times the resume of a level-2 recovery that waits for its time lock;
  // without one the owner enters the password again after that time.
  Scheduler* scheduler = nullptr;
  // Times of day on the 24-hour clock (else the locale's own form).
  bool use24HourTime = false;
};

// The message a failed level-2 password step shows (checked in a fixed order).
QString zelvaneLevel2RecoveryFailureCopy(const std::exception_ptr& failure, const ZelvaneLocalizations& texts,
                                         bool use24HourTime);

class ZelvaneAuthCallbackScreen final : public QObject {
  Q_OBJECT
  Q_PROPERTY(int state READ stateIndex NOTIFY changed)
  Q_PROPERTY(QString stateName READ stateName NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString body READ body NOTIFY changed)
  // "spinner", "check", "alert" or "shield".
  Q_PROPERTY(QString statusIcon READ statusIcon NOTIFY changed)
  Q_PROPERTY(QString message READ message NOTIFY changed)
  // ZdsTone of the message: critical in the error state, else warning.
  Q_PROPERTY(int messageTone READ messageTone NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  // The level-2 recovery waits for its owner key's time lock: it goes on by
  // itself at this moment (the message says until when).
  Q_PROPERTY(bool waiting READ waiting NOTIFY changed)
  Q_PROPERTY(bool showsPasswordForm READ showsPasswordForm NOTIFY changed)
  Q_PROPERTY(bool showsSignIn READ showsSignIn NOTIFY changed)
  Q_PROPERTY(bool showsContinue READ showsContinue NOTIFY changed)
  Q_PROPERTY(QString newPasswordError READ newPasswordError NOTIFY changed)
  Q_PROPERTY(QString confirmationError READ confirmationError NOTIFY changed)
  Q_PROPERTY(QString signInLabel READ signInLabel NOTIFY changed)
  Q_PROPERTY(QString continueLabel READ continueLabel NOTIFY changed)
  Q_PROPERTY(QString changeLabel READ changeLabel NOTIFY changed)
  Q_PROPERTY(QString newPasswordLabel READ newPasswordLabel NOTIFY changed)
  Q_PROPERTY(QString confirmationLabel READ confirmationLabel NOTIFY changed)
  Q_PROPERTY(QString localeTag READ localeTag NOTIFY changed)
  Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY changed)

 public:
  explicit ZelvaneAuthCallbackScreen(ZelvaneAuthCallbackInputs inputs, QObject* parent = nullptr);
  ~ZelvaneAuthCallbackScreen() override;

  ZelvaneAuthCallbackState state() const { return state_; }
  int stateIndex() const { return static_cast<int>(state_); }
  QString stateName() const;
  QString title() const;
  QString body() const;
  QString statusIcon() const;
  QString message() const { return message_.value_or(QString()); }
  bool hasMessage() const { return message_.has_value(); }
  int messageTone() const;
  bool busy() const { return recoveryBusy_; }
  bool waiting() const { return resumesAt_.has_value(); }
  std::optional<UtcInstant> resumesAt() const { return resumesAt_; }
  bool showsPasswordForm() const { return state_ == ZelvaneAuthCallbackState::passwordRecovery; }
  bool showsSignIn() const;
  bool showsContinue() const;
  QString newPasswordError() const { return newPasswordError_; }
  QString confirmationError() const { return confirmationError_; }
  QString signInLabel() const { return texts_.authSignIn(); }
  QString continueLabel() const { return completed_ ? texts_.continueAction() : texts_.authSignIn(); }
  QString changeLabel() const { return texts_.profileRecoveryPasswordUpdateAction(); }
  QString newPasswordLabel() const { return texts_.profileRecoveryPasswordNewLabel(); }
  QString confirmationLabel() const { return texts_.profileRecoveryPasswordConfirmLabel(); }
  QString localeTag() const;
  bool rightToLeft() const;
  bool hasAttempt() const { return attempt_.has_value(); }
  std::optional<ZelvaneAuthPlatformContext> platform() const { return platform_; }

  // The view was built: the link is read after the first frame.
  Q_INVOKABLE void viewShown();
  // The "Change" button and the confirmation's submit; nothing while busy.
  Q_INVOKABLE void submitPassword(const QString& newPassword, const QString& confirmation);
  Q_INVOKABLE void signIn();
  // "Continue" after the password step ("/"), else "Sign in".
  Q_INVOKABLE void continueOn();
  Q_INVOKABLE void changeLocale(const QString& tag);

  // The root rebuilt the screen: a new locale, and its generation now.
  void setLocale(const ZelvaneLocale& locale);
  void setAuthenticationGeneration(std::int64_t generation);

  // The steps, for tests: the link after the first frame, one password step.
  QCoro::Task<void> completeCallback();
  QCoro::Task<void> submitPasswordStep(QString newPassword, QString confirmation);

 signals:
  void changed();
  // The two password fields are to be emptied.
  void passwordFieldsCleared();

 private:
  static QCoro::Task<void> runCompleteCallback(QPointer<ZelvaneAuthCallbackScreen> self);
  static QCoro::Task<void> runPasswordStep(QPointer<ZelvaneAuthCallbackScreen> self, QString newPassword,
                                           QString confirmation);
  static QCoro::Task<void> handleInvalidatedAttempt(QPointer<ZelvaneAuthCallbackScreen> self,
                                                    std::optional<std::int64_t> attempt,
                                                    std::optional<std::string> userId);
  bool attemptIsCurrent(std::int64_t attempt) const;
  void setState(ZelvaneAuthCallbackState state, std::optional<QString> message = std::nullopt);
  void clearPendingState();
  // Waits for `at` with the typed password held, then runs the password
  // step again with it; stopWaiting drops the wait and wipes the password.
  void waitUntil(UtcInstant at, QString password);
  void stopWaiting();
  void armResume();

  ZelvaneAuthCallbackInputs inputs_;
  ZelvaneLocalizations texts_;
  ZelvaneAuthCallbackState state_ = ZelvaneAuthCallbackState::loading;
  std::optional<QString> message_;
  std::optional<std::int64_t> attempt_;
  std::optional<ZelvaneAuthPlatformContext> platform_;
  bool level2_ = false;
  bool recoveryBusy_ = false;
  bool completed_ = false;
  bool started_ = false;
  QString newPasswordError_;
  QString confirmationError_;
  std::optional<UtcInstant> resumesAt_;
  QString heldPassword_;
  ScheduledCall resumeCall_;
};

}  // namespace zelvane
