/*
 * Drives the state of a dialog that takes a six-digit code for an owner change or asks for a new
 * code. After attach() has supplied the route and started the new-code timer, confirm() and
 * sendNewCode() each hand a task to startOperation(), which sets the busy flag and runs it
 * detached. The answer goes to apply(), which closes the dialog or updates its message, or to
 * fail(), which closes it with an error. Results leave through the shared report, whose pending
 * entry lets an operation outlive the dialog.
 */
#include "app/recovery/zelvane_owner_change_code_dialog.h"

#include <QRegularExpression>

#include <utility>

#include "app/api/account/zelvane_owner_change_records.h"
#include "app/core/async/launch_detached.h"

namespace zelvane {

namespace detail {

// Only the first call counts. The outcome is stored before the waiter is resumed, so the waiter
// can read it at once; an empty result means the operation ended in an exception.
void OwnerChangePendingOperation::finish(std::optional<ZelvaneOwnerChangeOutcome> result) {
  if (finished) return;
  finished = true;
  outcome = std::move(result);
  if (waiter) {
    // The resumed coroutine runs inside resume(), so the handle is copied and the member cleared
    // first. Nothing of this object is touched afterwards.
    auto resume = waiter;
    waiter = {};
    resume.resume();
  }
}

}  // namespace detail

namespace {

QString titleOf(const ZelvaneLocalizations& texts, ZelvaneOwnerChangeAction action) {
  switch (action) {
    case ZelvaneOwnerChangeAction::addBeneficiary:
      return texts.ownerChangeCodeTitleAddBeneficiary();
    case ZelvaneOwnerChangeAction::changeBeneficiaryEmail:
      return texts.ownerChangeCodeTitleChangeEmail();
    case ZelvaneOwnerChangeAction::removeBeneficiary:
      return texts.ownerChangeCodeTitleRemoveBeneficiary();
    case ZelvaneOwnerChangeAction::changeCheckInInterval:
      return texts.ownerChangeCodeTitleInterval();
  }
  // Reached only for a value outside the listed actions, so that the function still returns a
  // title.
  return texts.ownerChangeCodeTitleAddBeneficiary();
}

}  // namespace

// title_ is built from texts_, which works because the class declares texts_ first; members are
// initialised in declaration order. No timer starts here, since its callback needs the route that
// attach() sets.
ZelvaneOwnerChangeCodeDialogController::ZelvaneOwnerChangeCodeDialogController(
    ZelvaneOwnerChangeAction action, ZelvaneOwnerChangeCodeChallenge challenge, const ZelvaneLocale& locale,
    ZelvaneOwnerChangeNewCodeRequester requestNewCode, ZelvaneOwnerChangeSubmitter submit,
    ZelvaneOwnerChangeTiming timing, std::shared_ptr<detail::OwnerChangeDialogReport> report, QObject* parent)
    : QObject(parent),
      action_(action),
      challenge_(std::move(challenge)),
      texts_(ZelvaneLocalizations::lookup(locale)),
      title_(titleOf(texts_, action)),
      rightToLeft_(locale.textDirection() == Qt::RightToLeft),
      requestNewCode_(std::move(requestNewCode)),
      submit_(std::move(submit)),
      timing_(timing),
      report_(std::move(report)) {}

ZelvaneOwnerChangeCodeDialogController::~ZelvaneOwnerChangeCodeDialogController() { newCodeTimer_.cancel(); }

// The route owns this controller, so it is held weakly; a shared pointer back would keep both
// alive.
void ZelvaneOwnerChangeCodeDialogController::attach(RootNavigator* navigator, std::weak_ptr<NavigatorRoute> route) {
  navigator_ = navigator;
  route_ = std::move(route);
  scheduleNewCode(challenge_.newCodeAvailableAt);
}

bool ZelvaneOwnerChangeCodeDialogController::showResumed() const {
  return challenge_.delivery == ZelvaneEmailCodeDelivery::resumed && !locked_ && message_ != resumedText();
}

// False once the route is destroyed, completed or no longer mounted. Late answers and timer calls
// are dropped on this test.
bool ZelvaneOwnerChangeCodeDialogController::routeActive() const {
  const std::shared_ptr<NavigatorRoute> route = route_.lock();
  return route && !route->isCompleted() && route->isMounted();
}

// The old timer goes first, so an earlier instant cannot enable the button after a later one was
// set. Without an instant the default delay counts from now. An instant equal to now or past
// enables it at once.
void ZelvaneOwnerChangeCodeDialogController::scheduleNewCode(std::optional<UtcInstant> at) {
  newCodeTimer_.cancel();
  const UtcInstant now = timing_.clock->now();
  const UtcInstant available = at.value_or(now + kZelvaneOwnerChangeNewCodeDelay);
  if (available > now) {
    newCodeAvailable_ = false;
    QPointer<ZelvaneOwnerChangeCodeDialogController> self(this);
    newCodeTimer_ = timing_.scheduler->callAfter(available - now, [self] {
      if (!self || !self->routeActive()) return;
      self->newCodeAvailable_ = true;
      emit self->stateChanged();
    });
  } else {
    newCodeAvailable_ = true;
  }
  emit stateChanged();
}

void ZelvaneOwnerChangeCodeDialogController::confirm(const QString& fieldText) {
  if (busy_ || !routeActive()) return;
  static const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}$"));
  // " 123456 " passes after trimming, while "12345" sets the field error and starts no operation.
  const QString code = fieldText.trimmed();
  if (!sixDigits.match(code).hasMatch()) {
    fieldError_ = texts_.ownerChangeCodeInvalid();
    emit stateChanged();
    return;
  }
  fieldError_.clear();
  // The challenge must have an id here. apply() keeps this true by taking over only challenges
  // that have one; the first must bring its own.
  ZelvaneOwnerChangeCodeProof proof{*challenge_.challengeId, code.toStdString()};
  startOperation(submit_(std::move(proof)), true);
}

void ZelvaneOwnerChangeCodeDialogController::sendNewCode() {
  if (busy_ || !newCodeAvailable_ || !routeActive()) return;
  startOperation(requestNewCode_(), false);
}

void ZelvaneOwnerChangeCodeDialogController::cancel() {
  if (busy_ || !routeActive()) return;
  close();
}

void ZelvaneOwnerChangeCodeDialogController::back() { cancel(); }

void ZelvaneOwnerChangeCodeDialogController::startOperation(QCoro::Task<ZelvaneOwnerChangeOutcome> step,
                                                            bool fromConfirm) {
  busy_ = true;
  message_.clear();
  locked_ = false;
  auto pending = std::make_shared<detail::OwnerChangePendingOperation>();
  report_->pending = pending;
  emit stateChanged();
  // Launched last, because a step that is already finished may lead to apply(), which resets the
  // busy flag and the pending entry set above.
  launchDetached(
      runOperation(QPointer<ZelvaneOwnerChangeCodeDialogController>(this), pending, std::move(step), fromConfirm),
      "Zelvane owner-change code dialog");
}

// Static, with its arguments held by value, so the coroutine can go on after the controller is
// destroyed.
QCoro::Task<void> ZelvaneOwnerChangeCodeDialogController::runOperation(
    QPointer<ZelvaneOwnerChangeCodeDialogController> self, std::shared_ptr<detail::OwnerChangePendingOperation> pending,
    QCoro::Task<ZelvaneOwnerChangeOutcome> step, bool fromConfirm) {
  std::optional<ZelvaneOwnerChangeOutcome> outcome;
  std::exception_ptr failure;
  try {
    outcome.emplace(co_await std::move(step));
  } catch (...) {
    failure = std::current_exception();
  }
  // Comes before the check of self, so a waiter gets the outcome even when the dialog is gone. It
  // passes a copy, as the original is moved into apply() below.
  pending->finish(outcome);
  if (!self) co_return;
  if (outcome) {
    self->apply(std::move(*outcome), fromConfirm);
    co_return;
  }
  // A refusal to send a new code while locked arrives as the refusal itself.
  try {
    std::rethrow_exception(failure);
  } catch (const ZelvaneOwnerChangeCodeLockedException& locked) {
    // While asking for a new code, a lock becomes an ordinary outcome and the dialog stays open
    // with the time shown. From a confirm it is a failure and closes the dialog.
    if (!fromConfirm) {
      self->apply(ZelvaneOwnerChangeSubmitLocked{locked.availableAt()}, false);
      co_return;
    }
    self->fail(failure);
  } catch (...) {
    self->fail(failure);
  }
}

void ZelvaneOwnerChangeCodeDialogController::fail(std::exception_ptr failure) {
  // When the route is gone, the pending entry stays in the report, so the opener can still follow
  // the operation.
  if (!routeActive()) return;
  report_->pending.reset();
  report_->failure = std::move(failure);
  close();
}

void ZelvaneOwnerChangeCodeDialogController::apply(ZelvaneOwnerChangeOutcome outcome, bool fromConfirm) {
  if (!routeActive()) return;
  report_->pending.reset();
  if (std::holds_alternative<ZelvaneOwnerChangeSubmitDone<std::any>>(outcome)) {
    report_->result = std::move(outcome);
    close();
    return;
  }
  busy_ = false;
  locked_ = false;
  if (fromConfirm) emit clearCode();
  if (std::holds_alternative<ZelvaneOwnerChangeSubmitInvalid>(outcome)) {
    message_ = texts_.ownerChangeCodeInvalid();
  } else if (auto* replaced = std::get_if<ZelvaneOwnerChangeSubmitReplaced>(&outcome)) {
    const ZelvaneOwnerChangeCodeChallenge& next = replaced->challenge;
    const bool usable = next.codeRequired && next.challengeId.has_value();
    // Compared before challenge_ is overwritten, or the ids would always be equal. With challenge
    // A showing, a confirm answered with A reports an invalid code; one answered with B announces
    // a new or resumed code.
    const bool isNew = usable && next.challengeId != challenge_.challengeId;
    if (usable) {
      challenge_ = next;
      scheduleNewCode(challenge_.newCodeAvailableAt);
    }
    if (isNew) {
      emit clearCode();
      message_ = challenge_.delivery == ZelvaneEmailCodeDelivery::sent ? texts_.ownerChangeCodeNewSent()
                                                                       : texts_.ownerChangeCodeResumed();
    } else if (fromConfirm) {
      message_ = texts_.ownerChangeCodeInvalid();
    } else if (usable) {
      message_ = texts_.ownerChangeCodeResumed();
    }
  } else if (auto* lockedOutcome = std::get_if<ZelvaneOwnerChangeSubmitLocked>(&outcome)) {
    message_ = zelvaneOwnerChangeCodeLockedMessage(texts_, lockedOutcome->until);
    locked_ = true;
    // When this instant comes, the timer only enables the new-code request; locked_ stays set
    // until the next operation starts.
    scheduleNewCode(lockedOutcome->until);
  } else {
    message_ = texts_.ownerChangeCodeUnavailable();
  }
  emit stateChanged();
}

void ZelvaneOwnerChangeCodeDialogController::close() {
  newCodeTimer_.cancel();
  const std::shared_ptr<NavigatorRoute> route = route_.lock();
  if (!route || route->isCompleted()) return;
  // An inactive route is removed through the navigator instead of being finished. The empty
  // QVariant loses nothing, since the result is already in the report.
  if (navigator_ && !route->isActive()) {
    navigator_->removeRoute(*route);
  } else {
    route->finish(QVariant());
  }
}

}  // namespace zelvane
