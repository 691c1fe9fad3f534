/*
 * Turns the account's heartbeat and the progress of two user actions into the values a view binds
 * to. Both actions follow one path: a public method sets a busy state and launches a detached
 * static coroutine, which awaits the shell's callback and hands the result to a finish method if
 * the controller still exists. The coroutines share ownership of the inputs and hold the
 * controller only weakly, so they can write to the model after it is gone. Displayed values are
 * worked out on reading, and the single changed() signal tells the view to read again.
 */
#include "app/home/heartbeat/heartbeat_screen_controller.h"

#include <QTimeZone>
#include <QVariantMap>

#include <utility>

#include "app/api/account/zelvane_owner_change_records.h"
#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/launch_detached.h"
#include "app/core/errors.h"
#include "app/design/effects/zds_particle_mark.h"
#include "app/design/zds_colors.h"
#include "app/design/zds_states.h"
#include "app/heartbeat/z7_heartbeat_outcome_texts.h"
#include "app/home/heartbeat/heartbeat_screen_layout.h"
#include "app/recovery/zelvane_owner_change_code_flow.h"

namespace zelvane {

// What a running step needs after the screen went: the model and the
// callbacks stay with the step.
struct HeartbeatScreenController::Shared {
  // Owned jointly by the controller and its running coroutines, so the callbacks and the model
  // stay alive until the last of them ends.
  HeartbeatScreenInputs inputs;
};

namespace {

// Tones leave the controller as plain ints because its properties are typed int.
int toneIndex(ZdsTone tone) { return static_cast<int>(tone); }

// Rethrows the stored exception to find its type. The pointer must not be null, since rethrowing a
// null one is undefined; finishCheckIn returns on success before it gets here.
bool isConflict(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ZelvaneApiException& api) {
    return api.statusCode() == 409;
  } catch (...) {
    return false;
  }
}

}  // namespace

// shared_ is initialised first, and `inputs` is moved into it. The prompt flag is therefore read
// back through shared_, and shared_ has to stay declared ahead of showLevel2Prompt_. copy_ keeps
// the address of the object fromLanguage() returns, so that object must outlive the controller.
HeartbeatScreenController::HeartbeatScreenController(HeartbeatScreenInputs inputs, ZelvaneLocale locale,
                                                     QObject* parent)
    : QObject(parent),
      shared_(std::make_shared<Shared>(Shared{std::move(inputs)})),
      locale_(locale),
      texts_(locale),
      copy_(&HeartbeatScreenCopy::fromLanguage(locale.languageCode())),
      showLevel2Prompt_(shared_->inputs.showLevel2CheckInPrompt) {
  // Model changes are only passed on; nothing is cached here, so the getters pick up the new
  // values when the view reads them.
  if (shared_->inputs.model) shared_->inputs.model->followChanges(this, [this] { emit changed(); });
}

HeartbeatScreenController::~HeartbeatScreenController() = default;

// Replaces the locale, the catalogue and the copy together, since the getters mix all three and
// would otherwise show two languages at once.
void HeartbeatScreenController::setLocale(ZelvaneLocale locale) {
  locale_ = locale;
  texts_ = ZelvaneLocalizations(locale);
  copy_ = &HeartbeatScreenCopy::fromLanguage(locale.languageCode());
  emit changed();
}

void HeartbeatScreenController::setShowLevel2CheckInPrompt(bool show) {
  // Compared with the old flag before it is overwritten. False to true reopens a dismissed prompt,
  // while a repeated true leaves it closed.
  if (show && !showLevel2Prompt_) level2PromptDismissed_ = false;
  showLevel2Prompt_ = show;
  emit changed();
}

void HeartbeatScreenController::dismissLevel2CheckInPrompt() {
  // A second dismissal returns here, so the shell is told once for each time the prompt is closed.
  if (level2PromptDismissed_) return;
  level2PromptDismissed_ = true;
  emit changed();
  // Called last, so a shell that calls back into the controller already finds the prompt closed.
  if (shared_->inputs.onDismissLevel2CheckInPrompt) shared_->inputs.onDismissLevel2CheckInPrompt();
}

// --- Check-in ---

void HeartbeatScreenController::recordHeartbeat() {
  // Drops a second press while a check-in runs, so two runs cannot share the state or the key.
  if (feedback_ == Feedback::loading) return;
  feedback_ = Feedback::loading;
  outcome_.reset();
  // Reuses the key a failed attempt left behind. If a request with key K times out, the next press
  // sends K again; after a success or a 409 a new key is made.
  if (!pendingAttemptKey_) pendingAttemptKey_ = shared_->inputs.newAttemptKey();
  emit changed();
  // The loading state has to be set by now: a QCoro task starts at once and may finish before this
  // call returns, and setting it afterwards would overwrite the result.
  launchDetached(runCheckIn(QPointer<HeartbeatScreenController>(this), shared_, *pendingAttemptKey_),
                 "heartbeat screen check-in");
}

// Static with parameters taken by value, so the coroutine frame owns what it needs and does not
// touch `this` after the controller is destroyed.
QCoro::Task<void> HeartbeatScreenController::runCheckIn(QPointer<HeartbeatScreenController> self,
                                                        std::shared_ptr<Shared> shared, std::string attemptKey) {
  std::exception_ptr failure;
  try {
    const HeartbeatReceipt receipt = co_await shared->inputs.onRecordHeartbeat(attemptKey);
    // Treats a refused receipt like a failed call: it lands in the catch below and the model is
    // left as it was.
    if (!receipt.accepted) throw StateError(kHeartbeatReceiptNotAccepted);
    // The receipt reaches the view model whether the screen is still shown or not.
    if (shared->inputs.model) {
      const QDateTime checkIn =
          QDateTime::fromMSecsSinceEpoch(receipt.receivedAt.millisecondsSinceEpoch(), QTimeZone::utc());
      shared->inputs.model->recordHeartbeat(checkIn, static_cast<int>(receipt.heartbeatFrequencyDays),
                                            receipt.ownerReleaseGeneration);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The QPointer is null once the controller has been destroyed; the model has been updated by
  // then, and only the feedback is skipped.
  if (self) self->finishCheckIn(failure);
}

// Ends the loading state in one of three ways: success, error or outcome. Whether the key survives
// and what is shown are decided separately, so a 409 can drop the key and still appear as a plain
// error.
void HeartbeatScreenController::finishCheckIn(std::exception_ptr failure) {
  if (!failure) {
    pendingAttemptKey_.reset();
    feedback_ = Feedback::success;
    emit changed();
    return;
  }
  // A 409 (the outcome exceptions among them) ends the attempt; anything
  // else keeps the key, so the retry is the same attempt.
  if (isConflict(failure)) pendingAttemptKey_.reset();
  const std::optional<Z7HeartbeatOutcomeKind> kind = z7HeartbeatOutcomeKindOf(failure);
  // A failure of no known kind, or a stale link, gets the general error text. Other kinds are kept
  // in outcome_, which selects the text, tone, glyph and restore button.
  if (!kind || *kind == Z7HeartbeatOutcomeKind::staleLink) {
    outcome_.reset();
    feedback_ = Feedback::error;
  } else {
    outcome_ = kind;
    feedback_ = Feedback::outcome;
  }
  emit changed();
}

// --- Frequency ---

void HeartbeatScreenController::selectFrequency(int days) {
  // Copied so that it can travel with the coroutine, which asks again after the wait. Without this
  // callback the authentication counts as not current and nothing is sent.
  std::function<bool()> isCurrent = shared_->inputs.isAuthenticationCurrent;
  if (!isCurrent || !isCurrent()) return;
  // Choosing the frequency already in force sends no request and leaves the present feedback
  // alone.
  if (days == frequencyDays()) return;
  if (frequencyFeedback_ == FrequencyFeedback::saving) return;
  frequencyFeedback_ = FrequencyFeedback::saving;
  // Clears the date of an earlier refusal, which must not be carried into the new attempt.
  frequencyLockedUntil_.reset();
  emit changed();
  launchDetached(runFrequencyChange(QPointer<HeartbeatScreenController>(this), shared_, std::move(isCurrent), days),
                 "heartbeat screen frequency change");
}

QCoro::Task<void> HeartbeatScreenController::runFrequencyChange(QPointer<HeartbeatScreenController> self,
                                                                std::shared_ptr<Shared> shared,
                                                                std::function<bool()> isCurrent, int days) {
  std::exception_ptr failure;
  int inForce = 0;
  try {
    inForce = co_await shared->inputs.onUpdateHeartbeatFrequency(days);
  } catch (...) {
    failure = std::current_exception();
  }
  // Stands ahead of the model write, so an answer that arrives after the authentication has
  // changed does not reach the model.
  if (!isCurrent()) co_return;
  if (!failure) {
    // Stores the value the callback returned, not the one requested, as the two may differ. This
    // happens even when the controller is gone.
    if (shared->inputs.model) shared->inputs.model->setHeartbeatFrequencyDays(inForce);
    if (self) {
      self->frequencyFeedback_ = FrequencyFeedback::saved;
      emit self->changed();
    }
    co_return;
  }
  if (self) self->finishFrequencyChange(failure);
}

void HeartbeatScreenController::finishFrequencyChange(std::exception_ptr failure) {
  // Sorts the failure by type. A cancelled code entry returns quietly to idle, and a locked code
  // also returns to idle but explains itself in a message. The specific handlers must stay before
  // the catch-all, which would otherwise take them.
  try {
    std::rethrow_exception(failure);
  } catch (const ZelvaneOwnerChangeCancelledException&) {
    frequencyFeedback_ = FrequencyFeedback::idle;
  } catch (const ZelvaneOwnerChangeCodeLockedException& locked) {
    frequencyFeedback_ = FrequencyFeedback::idle;
    if (shared_->inputs.messages) {
      showReadableMessage(*shared_->inputs.messages, zelvaneOwnerChangeCodeLockedMessage(texts_, locked.availableAt()));
    }
  } catch (...) {
    // The failure yields a date only if the frequency itself is locked; without one it is shown as
    // a general error.
    frequencyLockedUntil_ = heartbeatFrequencyLockedAvailableAt(failure);
    frequencyFeedback_ = frequencyLockedUntil_ ? FrequencyFeedback::locked : FrequencyFeedback::error;
  }
  emit changed();
}

// --- What the view shows ---

bool HeartbeatScreenController::twoColumns(double availableWidth) const {
  return heartbeatScreenTwoColumns(availableWidth);
}

double HeartbeatScreenController::ringDiameter(bool pointerDensity, double textScale) const {
  return heartbeatScreenRingDiameter(pointerDensity, textScale);
}

bool HeartbeatScreenController::ringBeside(double contentWidth, double diameter, double textScale) const {
  return heartbeatScreenRingBeside(contentWidth, diameter, textScale);
}

bool HeartbeatScreenController::rightToLeft() const { return locale_.toQLocale().textDirection() == Qt::RightToLeft; }

QString HeartbeatScreenController::restoreActionLabel() const {
  return z7HeartbeatRestoreActionLabel(locale_.languageCode());
}

bool HeartbeatScreenController::hasLastCheckIn() const {
  return shared_->inputs.model && shared_->inputs.model->heartbeatStatus().lastCheckIn.has_value();
}

// Empty without a model or when no fraction can be formed, which callers must tell apart from a
// fraction of 0.
std::optional<double> HeartbeatScreenController::progress() const {
  if (!shared_->inputs.model) return std::nullopt;
  // Read once, so both ends of the interval come from the same status.
  const HeartbeatStatus status = shared_->inputs.model->heartbeatStatus();
  return heartbeatProgressFraction(status.lastCheckIn, status.nextCheckIn, localDateTimeNow(shared_->inputs.clock));
}

bool HeartbeatScreenController::showsRing() const { return hasLastCheckIn() && progress().has_value(); }

QString HeartbeatScreenController::headline() const {
  return hasLastCheckIn() ? healthyHeadline() : texts_.heartbeatNotRecorded();
}

QString HeartbeatScreenController::summary() const {
  if (!hasLastCheckIn()) return {};
  return copy_->summarySubtitle(lastCheckInText(), nextCheckInText());
}

QString HeartbeatScreenController::lastCheckInText() const {
  if (!shared_->inputs.model) return texts_.heartbeatNotRecorded();
  return texts_.formatLastCheckIn(shared_->inputs.model->heartbeatStatus().lastCheckIn);
}

QString HeartbeatScreenController::nextCheckInText() const {
  if (!shared_->inputs.model) return texts_.heartbeatNotScheduled();
  return texts_.formatNextCheckIn(shared_->inputs.model->heartbeatStatus().nextCheckIn);
}

// The fraction is passed as 0 because only the total is used here; ringLit() asks again with the
// real one.
int HeartbeatScreenController::ringTotal() const { return heartbeatScreenRing(frequencyDays(), 0).total; }

int HeartbeatScreenController::ringLit() const {
  const std::optional<double> fraction = progress();
  return fraction ? heartbeatScreenRing(frequencyDays(), *fraction).lit : 0;
}

int HeartbeatScreenController::particleShape() const {
  return static_cast<int>(showsRing() ? ZdsParticleShape::orbit : ZdsParticleShape::shield);
}

double HeartbeatScreenController::particleIntensity() const { return hasLastCheckIn() ? 1.0 : 0.4; }

int HeartbeatScreenController::heroCheckInState() const {
  switch (feedback_) {
    case Feedback::loading:
      return static_cast<int>(ZdsCheckInState::pending);
    case Feedback::success:
      return static_cast<int>(ZdsCheckInState::accepted);
    case Feedback::error:
      return static_cast<int>(ZdsCheckInState::failed);
    case Feedback::idle:
    // An outcome leaves the hero button idle, so the owner can act again; the feedback line
    // carries the message.
    case Feedback::outcome:
      break;
  }
  return static_cast<int>(ZdsCheckInState::idle);
}

QString HeartbeatScreenController::feedbackText() const {
  switch (feedback_) {
    case Feedback::idle:
      return {};
    case Feedback::loading:
      return texts_.heartbeatLoading();
    case Feedback::success:
      return texts_.checkInRecorded();
    case Feedback::error:
      return texts_.heartbeatError();
    case Feedback::outcome:
      // finishCheckIn sets outcome_ together with this state, so the general error is only a
      // fallback for an empty one.
      return outcome_ ? z7HeartbeatOutcomeText(locale_.languageCode(), *outcome_) : texts_.heartbeatError();
  }
  return {};
}

int HeartbeatScreenController::feedbackTone() const {
  switch (feedback_) {
    case Feedback::idle:
    case Feedback::loading:
      return toneIndex(ZdsTone::neutral);
    case Feedback::success:
      return toneIndex(ZdsTone::success);
    case Feedback::error:
      return toneIndex(ZdsTone::critical);
    case Feedback::outcome:
      // An empty optional compares unequal to any kind, so it would take the warning tone. Only
      // settling is shown as information.
      return toneIndex(outcome_ == Z7HeartbeatOutcomeKind::settling ? ZdsTone::info : ZdsTone::warning);
  }
  return toneIndex(ZdsTone::neutral);
}

QString HeartbeatScreenController::feedbackGlyph() const {
  switch (feedback_) {
    case Feedback::idle:
    case Feedback::loading:
      return {};
    case Feedback::success:
      return QStringLiteral("checkCircle");
    case Feedback::error:
      return QStringLiteral("alertCircle");
    case Feedback::outcome:
      return outcome_ == Z7HeartbeatOutcomeKind::settling ? QStringLiteral("history") : QStringLiteral("alertCircle");
  }
  return {};
}

bool HeartbeatScreenController::showRestoreAction() const {
  return feedback_ == Feedback::outcome && outcome_ == Z7HeartbeatOutcomeKind::restoreRequired;
}

int HeartbeatScreenController::frequencyDays() const {
  // Without a model it falls back to 30, the same value HeartbeatScreenAppStateModel gives once
  // its view model is gone.
  return shared_->inputs.model ? shared_->inputs.model->heartbeatFrequencyDays() : 30;
}

QString HeartbeatScreenController::frequencyFeedbackText() const {
  switch (frequencyFeedback_) {
    case FrequencyFeedback::idle:
      return {};
    case FrequencyFeedback::saving:
      return texts_.heartbeatLoading();
    case FrequencyFeedback::saved:
      return texts_.heartbeatFrequencyUpdated();
    case FrequencyFeedback::locked:
      if (frequencyLockedUntil_) {
        // The lock ends at an instant, and the date shown is the owner's local one: 23:30 UTC on
        // the 14th is already the 15th at UTC+1.
        const QDateTime local =
            QDateTime::fromMSecsSinceEpoch(frequencyLockedUntil_->millisecondsSinceEpoch(), Qt::LocalTime);
        return texts_.heartbeatFrequencyLocked(texts_.formatDate(local));
      }
      return texts_.heartbeatError();
    case FrequencyFeedback::error:
      return texts_.heartbeatError();
  }
  return {};
}

int HeartbeatScreenController::frequencyFeedbackTone() const {
  switch (frequencyFeedback_) {
    case FrequencyFeedback::idle:
    case FrequencyFeedback::saving:
      return toneIndex(ZdsTone::neutral);
    case FrequencyFeedback::saved:
      return toneIndex(ZdsTone::success);
    case FrequencyFeedback::locked:
      // Uses the same test as the text and the glyph, so a lock without a date looks like an error
      // in all three.
      return toneIndex(frequencyLockedUntil_ ? ZdsTone::warning : ZdsTone::critical);
    case FrequencyFeedback::error:
      return toneIndex(ZdsTone::critical);
  }
  return toneIndex(ZdsTone::neutral);
}

QString HeartbeatScreenController::frequencyFeedbackGlyph() const {
  switch (frequencyFeedback_) {
    case FrequencyFeedback::idle:
    case FrequencyFeedback::saving:
      return {};
    case FrequencyFeedback::saved:
      return QStringLiteral("checkCircle");
    case FrequencyFeedback::locked:
      return frequencyLockedUntil_ ? QStringLiteral("clock") : QStringLiteral("alertCircle");
    case FrequencyFeedback::error:
      return QStringLiteral("alertCircle");
  }
  return {};
}

QVariantList HeartbeatScreenController::historyRows() const {
  if (!shared_->inputs.model) return {};
  const std::optional<QDateTime> last = shared_->inputs.model->heartbeatStatus().lastCheckIn;
  if (!last) return {};
  QVariantMap row;
  // The keys "title" and "date" are the names under which QML reads the row, so renaming one here
  // means renaming it in the view.
  row.insert(QStringLiteral("title"), utf8(copy_->historyEntryTitle));
  row.insert(QStringLiteral("date"), texts_.formatDate(*last));
  return {row};
}

}  // namespace zelvane
