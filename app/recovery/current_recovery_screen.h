// The signed-out "Account recovery" page ("/recovery"): an owner without a
// healthy authorized device runs a current recovery on this installation.
// A thin view over the current-recovery coordinator: every button is one
// coordinator operation, and the page shows the intake record the last
// successful operation answered. A failure never leaves the page: it becomes
// the critical notice ("wrong" for an intake of another installation, else
// "error") while the last good record stays shown. The controller holds the
// state the view (recovery/qml/CurrentRecoveryScreen.qml) binds to; the view
// keeps only the two field texts. UI thread only.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "app/api/recovery/current_recovery_receipt.h"
#include "app/core/utc_instant.h"
#include "app/l10n/zelvane_locale.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/recovery/current/current_recovery_intake_record.h"
#include "app/recovery/current_recovery_copy.h"

namespace zelvane {

class CurrentRecoveryCoordinator;
class FrameScheduler;

// The coordinator operations the page runs, one slot each, with the
// coordinator's own signatures.
struct CurrentRecoveryScreenActions {
  std::function<QCoro::Task<CurrentRecoveryIntakeRecord>(std::string email)> start;
  std::function<QCoro::Task<CurrentRecoveryIntakeRecord>(std::string emailProof)> verifyEmail;
  std::function<QCoro::Task<CurrentRecoveryIntakeRecord>()> confirmPrepared;
  std::function<QCoro::Task<CurrentRecoveryIntakeRecord>()> withdraw;
  std::function<QCoro::Task<std::optional<CurrentRecoveryIntakeRecord>>()> refreshPage;
  std::function<QCoro::Task<std::optional<CurrentRecoveryIntakeRecord>>()> reopen;
  std::function<QCoro::Task<std::optional<CurrentRecoveryIntakeRecord>>(std::string startId)> restartAfterTerminal;
  std::function<QCoro::Task<std::optional<CurrentRecoveryIntakeRecord>>(CurrentRecoveryIntakeRecord shown)>
      restartAfterEarlyKyc;
};

// The slots bound to a coordinator that outlives every operation asked of it.
CurrentRecoveryScreenActions currentRecoveryScreenActions(CurrentRecoveryCoordinator& coordinator);

// What the root's route builder gives the page.
struct CurrentRecoveryScreenInputs {
  CurrentRecoveryScreenActions actions;
  ZelvaneLocale locale{ZelvaneLocalizations::italian()};
  std::function<void(const ZelvaneLocale&)> onLocaleChanged;
  // The refusal the page was opened with, else null. Only a
  // Z7Level2FreshKycRequiredException counts: its instants make the restart
  // notice while there is no intake record.
  std::exception_ptr routeArgument;
  // Runs the first reopen after the first frame; without one it runs at once.
  FrameScheduler* frames = nullptr;
  // Times of day on the 24-hour clock (else the locale's own form).
  bool use24HourTime = false;
  // Leaves the page for the one it was opened from (the sign-in), or the
  // first page when there is none.
  std::function<void()> onBack;
};

class CurrentRecoveryScreen final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool hasRecord READ hasRecord NOTIFY changed)
  Q_PROPERTY(QString statusKey READ statusKeyName NOTIFY changed)
  Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
  Q_PROPERTY(bool showsStatus READ showsStatus NOTIFY changed)
  Q_PROPERTY(bool showsEmailBlock READ showsEmailBlock NOTIFY changed)
  Q_PROPERTY(bool showsProofBlock READ showsProofBlock NOTIFY changed)
  Q_PROPERTY(bool showsConfirm READ showsConfirm NOTIFY changed)
  Q_PROPERTY(bool showsRefresh READ showsRefresh NOTIFY changed)
  Q_PROPERTY(bool showsGraceDeadline READ showsGraceDeadline NOTIFY changed)
  Q_PROPERTY(QString graceDeadline READ graceDeadline NOTIFY changed)
  Q_PROPERTY(bool showsRestart READ showsRestart NOTIFY changed)
  Q_PROPERTY(QString outcomeNotice READ outcomeNotice NOTIFY changed)
  Q_PROPERTY(QString restartNotice READ restartNotice NOTIFY changed)
  Q_PROPERTY(QString errorKey READ errorKeyName NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(QString startLabel READ startLabel NOTIFY changed)
  Q_PROPERTY(QString backLabel READ backLabel NOTIFY changed)
  // The page's own texts by key name ("title", "explain", "email", ...).
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)
  Q_PROPERTY(QString localeTag READ localeTag NOTIFY changed)
  Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY changed)

 public:
  explicit CurrentRecoveryScreen(CurrentRecoveryScreenInputs inputs, QObject* parent = nullptr);
  ~CurrentRecoveryScreen() override;

  bool busy() const { return busy_; }
  const std::optional<CurrentRecoveryIntakeRecord>& record() const { return record_; }
  const std::optional<CurrentRecoveryKycOutcome>& outcome() const { return outcome_; }
  bool hasRecord() const { return record_.has_value(); }
  // The record exists and has ended.
  bool terminal() const;
  // Ended, and not a stale intake with a receipt (which waits for its signed final state).
  bool restartable() const;
  CurrentRecoveryCopyKey statusKey() const;
  QString statusKeyName() const;
  QString statusText() const;
  // The record's receipt carries a restart view.
  bool hasRestartView() const;
  bool showsStatus() const { return hasRecord() && !hasRestartView(); }
  bool showsEmailBlock() const;
  bool showsProofBlock() const;
  bool showsConfirm() const { return showsProofBlock() && record_->context().has_value(); }
  bool showsRefresh() const { return hasRecord() && record_->target().has_value(); }
  bool showsGraceDeadline() const;
  QString graceDeadline() const;
  bool showsRestart() const { return restartable() || hasRestartView(); }
  QString outcomeNotice() const;
  // Empty when no maturity is known.
  QString restartNotice() const;
  std::optional<CurrentRecoveryCopyKey> errorKey() const { return errorKey_; }
  QString errorKeyName() const;
  QString errorText() const;
  QString startLabel() const;
  QString backLabel() const { return texts_.recoveryBackToStart(); }
  QVariantMap texts() const;
  QString localeTag() const;
  bool rightToLeft() const;

  // The view was built: the page reopens the active intake after the first frame.
  Q_INVOKABLE void viewShown();
  // The buttons; each does nothing while an action runs.
  Q_INVOKABLE void start(const QString& email);
  Q_INVOKABLE void verify(const QString& proof);
  Q_INVOKABLE void confirm();
  Q_INVOKABLE void withdraw();
  Q_INVOKABLE void refresh();
  Q_INVOKABLE void restart();
  // "Back to the start"; ignored while an action runs.
  Q_INVOKABLE void back();
  Q_INVOKABLE void changeLocale(const QString& tag);

  // The root rebuilt the page with a new locale.
  void setLocale(const ZelvaneLocale& locale);

 signals:
  void changed();
  // The proof field is to be emptied (after every action).
  void proofCleared();

 private:
  using Action = std::function<QCoro::Task<std::optional<CurrentRecoveryIntakeRecord>>()>;

  static QCoro::Task<void> runAction(QPointer<CurrentRecoveryScreen> self, Action action);
  void run(Action action);
  QString copy(CurrentRecoveryCopyKey key) const;
  // The restart instants: the restart view's, else (without a record) the route argument's.
  std::optional<UtcInstant> maturity() const;
  std::optional<UtcInstant> checkInDeadline() const;

  CurrentRecoveryScreenInputs inputs_;
  ZelvaneLocalizations texts_;
  std::optional<UtcInstant> argumentMaturesAt_;
  std::optional<UtcInstant> argumentCheckInDueAt_;
  std::optional<CurrentRecoveryIntakeRecord> record_;
  std::optional<CurrentRecoveryKycOutcome> outcome_;
  std::optional<CurrentRecoveryCopyKey> errorKey_;
  bool busy_ = false;
  bool shown_ = false;
};

}  // namespace zelvane
