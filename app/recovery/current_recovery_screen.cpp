/*
 * Runs the recovery page as a small state machine around one optional intake record. Buttons wrap
 * a coordinator operation in an Action and pass it to run(), which admits one at a time;
 * runAction() awaits it and stores either the new record or an error key. What the view shows is
 * computed on demand from that record, the error, the route argument's instants and the locale, so
 * a single changed() signal refreshes everything. The first operation is the reopen that
 * viewShown() schedules.
 */
#include "app/recovery/current_recovery_screen.h"

#include <QDateTime>

#include <utility>

#include "app/api/recovery/current_recovery_wrong_installation.h"
#include "app/core/async/launch_detached.h"
#include "app/l10n/zelvane_locale_registry.h"
#include "app/recovery/current/current_recovery_coordinator.h"
#include "app/recovery/z7_level2_recovery_exception.h"
#include "app/recovery/z7_level2_refusals.h"
#include "app/screen_kit/frame_scheduler.h"

namespace zelvane {
namespace {

using Record = CurrentRecoveryIntakeRecord;
using Key = CurrentRecoveryCopyKey;

// An operation that always answers a record, as one that may answer none.
QCoro::Task<std::optional<Record>> present(QCoro::Task<Record> task) {
  // The conversion on return gives an optional that holds a record, so start, verify, confirm and
  // withdraw fit the same Action type as refresh and reopen, and their success never clears the
  // shown record.
  Record record = co_await std::move(task);
  co_return record;
}

// Rethrowing is the way to learn the type behind an exception_ptr. The pointer must not be null;
// runAction() calls this only after its catch block has filled it.
bool isWrongInstallation(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const CurrentRecoveryWrongInstallationException&) {
    return true;
  } catch (...) {
    return false;
  }
}

// The zone is the device's, so the calendar day can differ from the UTC one: 23:30 UTC is 01:30 on
// the next day at UTC+2.
QDateTime localTime(UtcInstant moment) {
  return QDateTime::fromMSecsSinceEpoch(moment.millisecondsSinceEpoch(), Qt::LocalTime);
}

}  // namespace

CurrentRecoveryScreenActions currentRecoveryScreenActions(CurrentRecoveryCoordinator& coordinator) {
  CurrentRecoveryScreenActions actions;
  // The lambdas copy this pointer and own nothing, so copies of the slots stay valid exactly as
  // long as the coordinator does.
  CurrentRecoveryCoordinator* c = &coordinator;
  actions.start = [c](std::string email) { return c->start(std::move(email)); };
  actions.verifyEmail = [c](std::string proof) { return c->verifyEmail(std::move(proof)); };
  actions.confirmPrepared = [c] { return c->confirmPrepared(); };
  actions.withdraw = [c] { return c->withdraw(); };
  actions.refreshPage = [c] { return c->refreshPage(); };
  actions.reopen = [c] { return c->reopen(); };
  actions.restartAfterTerminal = [c](std::string startId) { return c->restartAfterTerminal(std::move(startId)); };
  actions.restartAfterEarlyKyc = [c](Record shown) { return c->restartAfterEarlyKyc(std::move(shown)); };
  return actions;
}

// inputs_ is declared before texts_ and so is initialized first; the lookup must read
// inputs_.locale, because the parameter has already been moved from.
CurrentRecoveryScreen::CurrentRecoveryScreen(CurrentRecoveryScreenInputs inputs, QObject* parent)
    : QObject(parent), inputs_(std::move(inputs)), texts_(ZelvaneLocalizations::lookup(inputs_.locale)) {
  if (inputs_.routeArgument) {
    try {
      // The refusal's instants can be read only by catching it. Another exception type is
      // swallowed and leaves both instants empty, so no restart notice comes from it.
      std::rethrow_exception(inputs_.routeArgument);
    } catch (const Z7Level2FreshKycRequiredException& refusal) {
      argumentMaturesAt_ = refusal.maturesAt();
      argumentCheckInDueAt_ = refusal.checkInDueAt();
    } catch (...) {
    }
  }
}

CurrentRecoveryScreen::~CurrentRecoveryScreen() = default;

bool CurrentRecoveryScreen::terminal() const { return record_ && record_->isTerminal(); }

// terminal() comes first and guarantees a record for the dereferences after it. A stale record
// without a receipt can be restarted; a stale one with a receipt cannot.
bool CurrentRecoveryScreen::restartable() const {
  return terminal() && !(record_->state() == kCurrentRecoveryStale && record_->receipt());
}

// Does not ask whether the record has ended, so a live record with a restart view also offers the
// restart button.
bool CurrentRecoveryScreen::hasRestartView() const {
  return record_ && record_->receipt() && record_->receipt()->restart();
}

// The end of a record outranks its receipt and target, so it is tested first. A live record
// without a receipt gives prepared once it has a target, else waiting; with a receipt it gives
// grace or requested. An ended record that cannot be restarted gives error.
Key CurrentRecoveryScreen::statusKey() const {
  if (terminal()) return restartable() ? Key::terminal : Key::error;
  if (!record_ || !record_->receipt()) return record_ && record_->target() ? Key::prepared : Key::waiting;
  return record_->state() == kCurrentRecoveryGrace ? Key::grace : Key::requested;
}

QString CurrentRecoveryScreen::statusKeyName() const {
  return QString::fromUtf8(currentRecoveryCopyKeyName(statusKey()));
}

QString CurrentRecoveryScreen::statusText() const { return copy(statusKey()); }

// Differs from showsProofBlock() only when there is no record: the email can then be entered, but
// there is nothing to verify yet.
bool CurrentRecoveryScreen::showsEmailBlock() const {
  return !record_ || (!record_->isTerminal() && !record_->receipt());
}

bool CurrentRecoveryScreen::showsProofBlock() const { return record_ && !record_->isTerminal() && !record_->receipt(); }

bool CurrentRecoveryScreen::showsGraceDeadline() const {
  return record_ && record_->receipt() && !record_->isTerminal() && !record_->receipt()->restart();
}

QString CurrentRecoveryScreen::graceDeadline() const {
  if (!showsGraceDeadline()) return {};
  const QDateTime local = localTime(record_->receipt()->recoveryGraceDeadlineAt());
  // The date says what it is: the end of the waiting period.
  return texts_.recoveryGraceDeadline(zelvaneFullDate(local, inputs_.locale));
}

QString CurrentRecoveryScreen::outcomeNotice() const {
  if (!outcome_) return {};
  switch (*outcome_) {
    case CurrentRecoveryKycOutcome::verifiedAfterDeadline:
      return texts_.level2RecoveryVerifiedAfterDeadline();
    case CurrentRecoveryKycOutcome::receivedAfterDeadline:
      return texts_.level2RecoveryReceivedAfterDeadline();
    case CurrentRecoveryKycOutcome::notAdmitted:
      return texts_.level2RecoveryNotAdmitted();
  }
  return {};
}

// The route argument counts only until a record exists. A record without a restart view answers
// nothing, so the instants of the opening refusal do not linger beside it.
std::optional<UtcInstant> CurrentRecoveryScreen::maturity() const {
  if (hasRestartView()) return record_->receipt()->restart()->maturesAt;
  return record_ ? std::nullopt : argumentMaturesAt_;
}

std::optional<UtcInstant> CurrentRecoveryScreen::checkInDeadline() const {
  if (hasRestartView()) return record_->receipt()->restart()->checkInDueAt;
  return record_ ? std::nullopt : argumentCheckInDueAt_;
}

QString CurrentRecoveryScreen::restartNotice() const {
  const std::optional<UtcInstant> matures = maturity();
  if (!matures) return {};
  const QString maturesText = zelvaneLevel2Moment(*matures, inputs_.locale, inputs_.use24HourTime);
  const std::optional<UtcInstant> deadline = checkInDeadline();
  // A maturity without a check-in deadline is a valid case with its own sentence.
  if (!deadline) return texts_.level2RecoveryRestartAfterMaturityNoDeadline(maturesText);
  return texts_.level2RecoveryRestartAfterMaturity(
      maturesText, zelvaneLevel2Moment(*deadline, inputs_.locale, inputs_.use24HourTime));
}

QString CurrentRecoveryScreen::errorKeyName() const {
  return errorKey_ ? QString::fromUtf8(currentRecoveryCopyKeyName(*errorKey_)) : QString();
}

QString CurrentRecoveryScreen::errorText() const { return errorKey_ ? copy(*errorKey_) : QString(); }

// Only the label depends on the record; both wordings belong to the button that calls start().
QString CurrentRecoveryScreen::startLabel() const { return copy(record_ ? Key::resend : Key::start); }

QVariantMap CurrentRecoveryScreen::texts() const {
  QVariantMap map;
  // The cast needs enum values that run from 0 without gaps, here entry = 0 to error = 19. A key
  // added without raising the count would leave the last one out of the map.
  for (std::size_t i = 0; i < kCurrentRecoveryCopyKeyCount; ++i) {
    const Key key = static_cast<Key>(i);
    map.insert(QString::fromUtf8(currentRecoveryCopyKeyName(key)), copy(key));
  }
  return map;
}

QString CurrentRecoveryScreen::localeTag() const { return ZelvaneLocaleRegistry::toLanguageTag(inputs_.locale); }

bool CurrentRecoveryScreen::rightToLeft() const { return inputs_.locale.textDirection() == Qt::RightToLeft; }

QString CurrentRecoveryScreen::copy(Key key) const {
  const std::string language = inputs_.locale.languageCode().toStdString();
  return QString::fromUtf8(currentRecoveryCopy(language, key));
}

void CurrentRecoveryScreen::viewShown() {
  // A view built again does not reopen the intake a second time.
  if (shown_) return;
  shown_ = true;
  // The frame callback may run after the page is gone, so it holds a guarded pointer. It also goes
  // through run(), which drops the reopen if a button has already started an action.
  const QPointer<CurrentRecoveryScreen> self(this);
  auto reopen = [self] {
    if (!self || !self->inputs_.actions.reopen) return;
    self->run(self->inputs_.actions.reopen);
  };
  if (inputs_.frames) {
    inputs_.frames->addPostFrameCallback(std::move(reopen));
  } else {
    reopen();
  }
}

void CurrentRecoveryScreen::start(const QString& email) {
  if (busy_ || !inputs_.actions.start) return;
  run([slot = inputs_.actions.start, text = email.toStdString()] { return present(slot(text)); });
}

void CurrentRecoveryScreen::verify(const QString& proof) {
  if (busy_ || !inputs_.actions.verifyEmail) return;
  // The proof leaves this page once, to the coordinator.
  run([slot = inputs_.actions.verifyEmail, text = proof.toStdString()]() mutable {
    return present(slot(std::move(text)));
  });
}

void CurrentRecoveryScreen::confirm() {
  if (busy_ || !inputs_.actions.confirmPrepared) return;
  run([slot = inputs_.actions.confirmPrepared] { return present(slot()); });
}

void CurrentRecoveryScreen::withdraw() {
  if (busy_ || !inputs_.actions.withdraw) return;
  run([slot = inputs_.actions.withdraw] { return present(slot()); });
}

void CurrentRecoveryScreen::refresh() {
  if (busy_ || !inputs_.actions.refreshPage) return;
  run(inputs_.actions.refreshPage);
}

void CurrentRecoveryScreen::back() {
  if (busy_ || !inputs_.onBack) return;
  inputs_.onBack();
}

void CurrentRecoveryScreen::restart() {
  if (busy_ || !showsRestart()) return;
  // The restart view wins when the record has also ended. showsRestart() guarantees a record in
  // both branches; the closure takes a copy of what it needs, so it does not depend on record_
  // while it runs.
  if (hasRestartView()) {
    if (!inputs_.actions.restartAfterEarlyKyc) return;
    run([slot = inputs_.actions.restartAfterEarlyKyc, shown = *record_] { return slot(shown); });
    return;
  }
  if (!inputs_.actions.restartAfterTerminal) return;
  run([slot = inputs_.actions.restartAfterTerminal, startId = record_->startId()] { return slot(startId); });
}

void CurrentRecoveryScreen::run(Action action) {
  if (busy_) return;
  // Set before changed() and the launch, so a press made in response to the signal is already
  // refused.
  busy_ = true;
  errorKey_.reset();
  emit changed();
  launchDetached(runAction(QPointer(this), std::move(action)), "Current recovery action");
}

// Static with a guarded pointer, since the page can be destroyed while the operation is suspended.
// The action is taken by value, which keeps its closure and captured slot alive in this
// coroutine's frame until the operation ends.
QCoro::Task<void> CurrentRecoveryScreen::runAction(QPointer<CurrentRecoveryScreen> self, Action action) {
  // The outer optional tells success from failure, the inner one whether there is a record. An
  // operation that succeeds with no record therefore clears the page's record, while a failure
  // keeps it.
  std::optional<std::optional<Record>> result;
  std::exception_ptr failure;
  try {
    // Inside the try, so a slot that throws before returning its task is handled like one that
    // fails later.
    QCoro::Task<std::optional<Record>> step = action();
    result.emplace(co_await std::move(step));
  } catch (...) {
    failure = std::current_exception();
  }
  // No member may be touched before this check.
  if (!self) co_return;
  if (result) {
    self->record_ = std::move(*result);
    self->outcome_.reset();
    if (self->record_ && self->record_->receipt()) self->outcome_ = self->record_->receipt()->kycOutcome();
  } else {
    // The last good record stays shown.
    self->outcome_.reset();
    self->errorKey_ = isWrongInstallation(failure) ? Key::wrong : Key::error;
  }
  // The proof is cleared while busy_ is still set, and changed() comes last so that bindings read
  // the finished state.
  emit self->proofCleared();
  self->busy_ = false;
  emit self->changed();
}

// Only passes the request on; the page's own language changes when setLocale() is called. A tag
// that resolves to no enabled locale is ignored.
void CurrentRecoveryScreen::changeLocale(const QString& tag) {
  const std::optional<ZelvaneLocale> locale = ZelvaneLocaleRegistry::resolveEnabledLocale(tag);
  if (locale && inputs_.onLocaleChanged) inputs_.onLocaleChanged(*locale);
}

void CurrentRecoveryScreen::setLocale(const ZelvaneLocale& locale) {
  // The locale and texts_ must change together: copy() and the dates read the first, the notices
  // the second. Record, error and a running action are left as they are.
  inputs_.locale = locale;
  texts_ = ZelvaneLocalizations::lookup(locale);
  emit changed();
}

}  // namespace zelvane
