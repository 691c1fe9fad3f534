// The heartbeat screen's controller on virtual time, its callbacks scripted:
// the attempt key a retry sends, what each failure shows, the receipt that
// reaches the view model after the screen went, the frequency change behind
// its lock, and the level-2 prompt.
#include "app/home/heartbeat/heartbeat_screen_controller.h"
#include "app/home/heartbeat/heartbeat_screen_rig_fake.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/api/account/zelvane_owner_change_records.h"
#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/errors.h"
#include "app/design/components/zds_snack_bar.h"
#include "app/design/effects/zds_particle_mark.h"
#include "app/design/zds_colors.h"
#include "app/design/zds_states.h"
#include "app/heartbeat/z7_heartbeat_outcome_texts.h"
#include "app/platform/http_client.h"
#include "app/recovery/zelvane_owner_change_code_flow.h"
#include "app/root/zelvane_app_state.h"
#include "tests/support/scoped_time_zone.h"

namespace zelvane {
namespace {

using testing::acceptedReceipt;
using testing::answer;
using testing::failWith;
using testing::kStart;
using Screen = testing::HeartbeatScreenRigOver<ZelvaneAppState>;

using namespace std::chrono_literals;

// The screen's texts are written out here, not read from the catalogue, so a
// changed catalogue text is a failing test.
const std::string kHeartbeatError = "We could not record the verification. Try again.";
// A QString, unlike the error text above, because it is compared directly with the QString the
// controller returns. The same words are expected in two places: as the check-in feedback while a
// check-in runs and as the frequency feedback while a change is being saved.
const QString kHeartbeatLoading = QStringLiteral("Recording verification...");

// Follows one key through three presses. The network failure keeps attempt-1, the second press
// sends it again and succeeds, and that success clears it, so the third press has to take
// attempt-2.
TEST(HeartbeatScreenController, ARetryAfterANetworkFailureSendsTheSameAttemptKeyAndAfterASuccessANewOne) {
  Screen screen;
  // Answers are scripted before the presses and used up in order, one per check-in that is really
  // sent. A test that scripts fewer answers than it sends check-ins has nothing for the last one.
  screen.checkIns->push_back(failWith<HeartbeatReceipt>(
      HttpTransportException(HttpTransportException::Kind::connectionFailed, "connection refused")));
  screen.checkIns->push_back(answer(acceptedReceipt(kStart)));
  screen.checkIns->push_back(answer(acceptedReceipt(kStart)));

  screen.checkIn();
  EXPECT_EQ(screen.controller->feedbackState(), HeartbeatScreenController::Feedback::error);
  EXPECT_EQ(screen.controller->feedbackText().toStdString(), kHeartbeatError);
  // The kept key is what makes the next press a repeat of the same attempt. If it were dropped
  // here, the second entry in sentKeys would be attempt-2.
  EXPECT_EQ(screen.controller->pendingAttemptKey(), std::optional<std::string>("attempt-1"));

  screen.checkIn();
  EXPECT_EQ(screen.controller->feedbackState(), HeartbeatScreenController::Feedback::success);
  EXPECT_EQ(screen.controller->pendingAttemptKey(), std::nullopt);

  screen.checkIn();
  EXPECT_EQ(*screen.sentKeys, (std::vector<std::string>{"attempt-1", "attempt-1", "attempt-2"}));
}

// The counterpart of the network failure: here the answer is a settled outcome, so the key is gone
// before the next press and the retry counts as a new attempt.
TEST(HeartbeatScreenController, ARetryAfterAConflictOutcomeSendsANewAttemptKey) {
  Screen screen;
  screen.checkIns->push_back(failWith<HeartbeatReceipt>(Z7HeartbeatSettlingException()));
  screen.checkIns->push_back(answer(acceptedReceipt(kStart)));
  screen.checkIn();
  EXPECT_EQ(screen.controller->pendingAttemptKey(), std::nullopt);
  screen.checkIn();
  EXPECT_EQ(*screen.sentKeys, (std::vector<std::string>{"attempt-1", "attempt-2"}));
}

// One row per failure, checked against the feedback state, outcome, text, tone, glyph, kept key,
// restore button and hero state. A new failure type needs a row here, since rows that look the
// same on screen can still differ in whether the key is kept.
TEST(HeartbeatScreenController, EachFailureMapsToItsFeedbackTextToneAndKey) {
  struct Case {
    const char* name;
    // An exception_ptr lets exceptions of unrelated types sit in one table and still be rethrown
    // with their own type, which the mapping depends on.
    std::exception_ptr failure;
    HeartbeatScreenController::Feedback feedback;
    // Set for the rows with outcome feedback and nullopt for the rows with plain error feedback.
    std::optional<Z7HeartbeatOutcomeKind> outcome;
    // Left empty in an outcome row, it means the expected text is looked up from the outcome kind.
    // A filled text is compared word for word.
    std::string text;
    ZdsTone tone;
    const char* glyph;
    // True in just two rows, the server 500 and the cancelled password. Both 409 error rows drop
    // the key although they show the same error text as those two.
    bool keyKept;
    bool restore;
  };
  using F = HeartbeatScreenController::Feedback;
  using K = Z7HeartbeatOutcomeKind;
  // Two pairs are easy to break. Z7HeartbeatInterruptedException gives interruptedUnknown when
  // built with false and interruptedTimerReset when built with true. A 409 and a 500 both show the
  // general error in the critical tone, yet the 409 clears the pending key and the 500 keeps it.
  const std::vector<Case> cases{
      {"restore", std::make_exception_ptr(Z7HeartbeatRestoreRequiredException()), F::outcome, K::restoreRequired, "",
       ZdsTone::warning, "alertCircle", false, true},
      {"blocked", std::make_exception_ptr(Z7HeartbeatBlockedException()), F::outcome, K::blocked, "", ZdsTone::warning,
       "alertCircle", false, false},
      {"held", std::make_exception_ptr(Z7HeartbeatHeldException()), F::outcome, K::held, "", ZdsTone::warning,
       "alertCircle", false, false},
      {"interrupted", std::make_exception_ptr(Z7HeartbeatInterruptedException(false)), F::outcome,
       K::interruptedUnknown, "", ZdsTone::warning, "alertCircle", false, false},
      {"timer reset", std::make_exception_ptr(Z7HeartbeatInterruptedException(true)), F::outcome,
       K::interruptedTimerReset,
       "Your check-in timer was reset, but updating your beneficiary packages did not complete. Contact Zelvane "
       "support before your next check-in deadline.",
       ZdsTone::warning, "alertCircle", false, false},
      {"settling", std::make_exception_ptr(Z7HeartbeatSettlingException()), F::outcome, K::settling, "", ZdsTone::info,
       "history", false, false},
      {"stale link", std::make_exception_ptr(Z7HeartbeatStaleGenerationException()), F::error, std::nullopt,
       kHeartbeatError, ZdsTone::critical, "alertCircle", false, false},
      {"other 409", std::make_exception_ptr(ZelvaneApiException(409, "conflict", "/heartbeat")), F::error, std::nullopt,
       kHeartbeatError, ZdsTone::critical, "alertCircle", false, false},
      {"server 500", std::make_exception_ptr(ZelvaneApiException(500, "HTTP 500", "/heartbeat")), F::error,
       std::nullopt, kHeartbeatError, ZdsTone::critical, "alertCircle", true, false},
      {"cancelled password", std::make_exception_ptr(StateError("Password confirmation was cancelled.")), F::error,
       std::nullopt, kHeartbeatError, ZdsTone::critical, "alertCircle", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new screen per row, so a key kept by one failure cannot be resent in the next row and no
    // feedback carries over.
    Screen screen;
    // The failure is already an exception_ptr, so the answer is put together by hand: no value,
    // then the failure.
    screen.checkIns->push_back({std::nullopt, c.failure});
    screen.checkIn();
    EXPECT_EQ(screen.controller->feedbackState(), c.feedback);
    EXPECT_EQ(screen.controller->outcome(), c.outcome);
    // Three ways through: "blocked" has an outcome and no text, so the outcome text is looked up;
    // "timer reset" has an outcome and a text, so the literal is used; "server 500" has no
    // outcome, so the literal error is used. The outcome is dereferenced only after it is known to
    // be set.
    const QString expected =
        c.outcome && c.text.empty() ? z7HeartbeatOutcomeText("en", *c.outcome) : QString::fromStdString(c.text);
    EXPECT_EQ(screen.controller->feedbackText(), expected);
    EXPECT_EQ(screen.controller->feedbackTone(), static_cast<int>(c.tone));
    EXPECT_EQ(screen.controller->feedbackGlyph().toStdString(), c.glyph);
    // Outcomes are announced, the general error is not.
    EXPECT_EQ(screen.controller->feedbackAnnounced(), c.feedback == F::outcome);
    EXPECT_EQ(screen.controller->pendingAttemptKey().has_value(), c.keyKept);
    EXPECT_EQ(screen.controller->showRestoreAction(), c.restore);
    // The hero turns to failed for the general error alone. After an outcome it is back to idle,
    // and the feedback text carries the message.
    EXPECT_EQ(screen.controller->heroCheckInState(),
              static_cast<int>(c.feedback == F::error ? ZdsCheckInState::failed : ZdsCheckInState::idle));
  }
}

// The restore button has no call of its own: pressing it is a second recordHeartbeat(). Because
// the restore outcome cleared attempt-1, this run sends attempt-2.
TEST(HeartbeatScreenController, ARestorePressRunsTheCheckInAgainWithANewKey) {
  Screen screen;
  screen.checkIns->push_back(failWith<HeartbeatReceipt>(Z7HeartbeatRestoreRequiredException()));
  screen.checkIns->push_back(answer(acceptedReceipt(kStart)));
  screen.checkIn();
  ASSERT_TRUE(screen.controller->showRestoreAction());
  EXPECT_EQ(screen.controller->restoreActionLabel(), QStringLiteral("Restore check-in"));

  // Called directly instead of through checkIn(), so the call is still open and the loading state
  // can be examined before finishCall() lets it end.
  screen.controller->recordHeartbeat();
  // Loading: the outcome is gone and both buttons are disabled.
  EXPECT_FALSE(screen.controller->checkInEnabled());
  EXPECT_FALSE(screen.controller->showRestoreAction());
  EXPECT_EQ(screen.controller->outcome(), std::nullopt);
  screen.finishCall();
  EXPECT_EQ(screen.controller->feedbackState(), HeartbeatScreenController::Feedback::success);
  EXPECT_EQ(*screen.sentKeys, (std::vector<std::string>{"attempt-1", "attempt-2"}));
}

// A refusal can also arrive as an ordinary receipt with accepted set to false, with no exception
// thrown. It has to end like a failed call, and nothing from the receipt may reach the app state.
TEST(HeartbeatScreenController, AReceiptNotAcceptedShowsTheErrorKeepsTheKeyAndRecordsNothing) {
  Screen screen;
  HeartbeatReceipt refused = acceptedReceipt(kStart);
  refused.accepted = false;
  screen.checkIns->push_back(answer(refused));
  screen.checkIn();
  EXPECT_EQ(screen.controller->feedbackState(), HeartbeatScreenController::Feedback::error);
  EXPECT_EQ(screen.controller->feedbackText().toStdString(), kHeartbeatError);
  // The key stays as it does after a network failure, so the next press would send attempt-1
  // again.
  EXPECT_EQ(screen.controller->pendingAttemptKey(), std::optional<std::string>("attempt-1"));
  EXPECT_FALSE(screen.appState.heartbeatStatus().lastCheckIn.has_value());
  // Still the starting value: the generation in a refused receipt must not be taken over.
  EXPECT_EQ(screen.appState.ownerReleaseGeneration(), 0);
}

TEST(HeartbeatScreenController, WhileACheckInRunsTheButtonIsDisabledAndAPressStartsNothing) {
  Screen screen;
  // The 7 and the 60 are the release generation and the frequency in days. Both differ from the
  // starting values 0 and 30, so the checks at the end prove that they came from this receipt.
  screen.checkIns->push_back(answer(acceptedReceipt(kStart, 7, 60)));
  screen.controller->recordHeartbeat();
  EXPECT_EQ(screen.controller->feedbackState(), HeartbeatScreenController::Feedback::loading);
  EXPECT_FALSE(screen.controller->checkInEnabled());
  EXPECT_EQ(screen.controller->heroCheckInState(), static_cast<int>(ZdsCheckInState::pending));
  EXPECT_EQ(screen.controller->feedbackText(), kHeartbeatLoading);
  EXPECT_EQ(screen.controller->feedbackGlyph(), QString());
  // The press during the run is dropped, not queued: after finishCall() there is still one sent
  // key, and only one answer was scripted.
  screen.controller->recordHeartbeat();
  screen.finishCall();
  EXPECT_EQ(screen.sentKeys->size(), 1u);
  EXPECT_EQ(screen.controller->feedbackState(), HeartbeatScreenController::Feedback::success);
  EXPECT_EQ(screen.controller->feedbackText(), QStringLiteral("Verification recorded."));
  EXPECT_EQ(screen.controller->heroCheckInState(), static_cast<int>(ZdsCheckInState::accepted));
  // One accepted receipt updates three things in the model: the release generation, the frequency
  // and the last check-in.
  EXPECT_EQ(screen.appState.ownerReleaseGeneration(), 7);
  EXPECT_EQ(screen.appState.heartbeatFrequencyDays(), 60);
  EXPECT_TRUE(screen.controller->hasLastCheckIn());
}

TEST(HeartbeatScreenController, AReceiptReachesTheViewModelEvenWhenTheScreenIsGone) {
  Screen screen;
  screen.checkIns->push_back(answer(acceptedReceipt(kStart, 9, 90)));
  screen.controller->recordHeartbeat();
  // The controller is destroyed while its call is open. The completion must therefore write the
  // receipt through something that outlives the controller and must not touch the controller
  // itself.
  screen.controller.reset();
  screen.finishCall();
  EXPECT_EQ(screen.appState.ownerReleaseGeneration(), 9);
  EXPECT_EQ(screen.appState.heartbeatFrequencyDays(), 90);
  // ASSERT and not EXPECT, because the next line dereferences the optional.
  ASSERT_TRUE(screen.appState.heartbeatStatus().lastCheckIn.has_value());
  EXPECT_EQ(screen.appState.heartbeatStatus().lastCheckIn->date(), QDate(2026, 2, 10));
}

// --- Frequency ---

TEST(HeartbeatScreenController, TheCurrentChipDoesNothing) {
  // A new screen starts at 30 days, so 30 is the current chip. Nothing is scripted because nothing
  // may be sent.
  Screen screen;
  screen.controller->selectFrequency(30);
  EXPECT_TRUE(screen.sentDays->empty());
  EXPECT_EQ(screen.controller->frequencyFeedbackState(), HeartbeatScreenController::FrequencyFeedback::idle);
}

TEST(HeartbeatScreenController, ASecondChipWhileSavingDoesNothingAndTheSavedFrequencyReachesTheModel) {
  Screen screen;
  // Only the change to 60 has an answer. If the press on 90 were queued or sent, sentDays would
  // hold a second entry.
  screen.changes->push_back(answer(60));
  screen.controller->selectFrequency(60);
  EXPECT_EQ(screen.controller->frequencyFeedbackState(), HeartbeatScreenController::FrequencyFeedback::saving);
  EXPECT_FALSE(screen.controller->frequencyChipsEnabled());
  EXPECT_EQ(screen.controller->frequencyFeedbackText(), kHeartbeatLoading);
  screen.controller->selectFrequency(90);
  screen.finishCall();
  EXPECT_EQ(*screen.sentDays, std::vector<int>{60});
  // The model takes the new value when the answer arrives, and frequencyValue() then reads it back
  // as "Every 60 days".
  EXPECT_EQ(screen.appState.heartbeatFrequencyDays(), 60);
  EXPECT_EQ(screen.controller->frequencyFeedbackState(), HeartbeatScreenController::FrequencyFeedback::saved);
  EXPECT_EQ(screen.controller->frequencyFeedbackText(), QStringLiteral("Frequency updated"));
  EXPECT_EQ(screen.controller->frequencyValue(), QStringLiteral("Every 60 days"));
}

TEST(HeartbeatScreenController, ACancelledCodeDialogReturnsToIdle) {
  Screen screen;
  // Cancelling arrives as an exception but is not shown as a failure: no error text, no snack bar,
  // and the frequency stays at 30.
  screen.changes->push_back(failWith<int>(ZelvaneOwnerChangeCancelledException()));
  screen.controller->selectFrequency(15);
  screen.finishCall();
  EXPECT_EQ(screen.controller->frequencyFeedbackState(), HeartbeatScreenController::FrequencyFeedback::idle);
  EXPECT_EQ(screen.appState.heartbeatFrequencyDays(), 30);
  EXPECT_FALSE(screen.messages->messenger_.showing());
}

TEST(HeartbeatScreenController, ACodeLockShowsTheSnackBarWithTheLocalTimeRoundedUp) {
  // Declared before the screen, so the zone is in place when the screen is built and outlasts it
  // on the way out. The expected 14:06 holds only in this zone.
  ScopedTimeZone zone("Europe/Rome");
  Screen screen;
  // 13:05:30Z is 14:05:30 in Rome in February.
  const UtcInstant lockEnd = UtcInstant::fromSeconds(1'770'728'730);
  // The lock end is passed both in the detail text and as a parsed instant, and both name the same
  // moment. Its 30 seconds push 14:05:30 up to 14:06; rounding down would name a minute in which
  // the lock still holds.
  screen.changes->push_back(failWith<int>(
      ZelvaneOwnerChangeCodeLockedException(429, "owner_change_code_locked;available_at=2026-02-10T13:05:30Z",
                                            "/heartbeat/frequency", std::nullopt, lockEnd)));
  screen.controller->selectFrequency(15);
  screen.finishCall();
  // The code lock is reported in the snack bar alone, and the feedback beside the chips returns to
  // idle.
  EXPECT_EQ(screen.controller->frequencyFeedbackState(), HeartbeatScreenController::FrequencyFeedback::idle);
  EXPECT_EQ(screen.messages->messenger_.message(),
            QStringLiteral("Too many wrong codes. You can ask for a new code at 14:06."));
}

// The dated lock text needs three things together: status 409, the heartbeat_frequency_locked
// detail and an instant that can be read. When one is missing, the general error is shown.
TEST(HeartbeatScreenController, AFrequencyLockedRefusalShowsTheLocalDateAndAnyOtherFailureTheError) {
  struct Case {
    const char* name;
    const char* zone;
    std::exception_ptr failure;
    HeartbeatScreenController::FrequencyFeedback feedback;
    std::string text;
  };
  using FF = HeartbeatScreenController::FrequencyFeedback;
  // The date is the same in both locked rows: 10:00 UTC on 1 March is 05:00 in New York, still 1
  // March. The shift to another calendar day has its own test below.
  const std::string lockedText =
      "You can shorten the check-in interval to this value from 2026-03-01. Until then a shorter interval could end "
      "before your account recovery key can be used. Your current interval is unchanged.";
  // The trimmed row has spaces around the whole detail and after the equals sign, and still counts
  // as locked. Without the final Z the instant is not accepted, so no date is guessed from local
  // time. The 400 row carries a valid detail and fails on its status alone.
  const std::vector<Case> cases{
      {"dated, New York", "America/New_York",
       std::make_exception_ptr(
           ZelvaneApiException(409, "heartbeat_frequency_locked;available_at=2026-03-01T10:00:00Z;next=x", "/h")),
       FF::locked, lockedText},
      {"dated, trimmed", "UTC",
       std::make_exception_ptr(
           ZelvaneApiException(409, "  heartbeat_frequency_locked;available_at= 2026-03-01T10:00:00Z ", "/h")),
       FF::locked, lockedText},
      {"no zone designator", "America/New_York",
       std::make_exception_ptr(
           ZelvaneApiException(409, "heartbeat_frequency_locked;available_at=2026-03-01T10:00:00;next=x", "/h")),
       FF::error, kHeartbeatError},
      {"another 409", "UTC", std::make_exception_ptr(ZelvaneApiException(409, "frequency_conflict", "/h")), FF::error,
       kHeartbeatError},
      {"not a 409", "UTC",
       std::make_exception_ptr(
           ZelvaneApiException(400, "heartbeat_frequency_locked;available_at=2026-03-01T10:00:00Z", "/h")),
       FF::error, kHeartbeatError},
      {"network", "UTC",
       std::make_exception_ptr(HttpTransportException(HttpTransportException::Kind::timeout, "timed out")), FF::error,
       kHeartbeatError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set per row and before the screen, since the date in the text is worked out in the local
    // zone.
    ScopedTimeZone zone(c.zone);
    Screen screen;
    screen.changes->push_back({std::nullopt, c.failure});
    screen.controller->selectFrequency(15);
    screen.finishCall();
    EXPECT_EQ(screen.controller->frequencyFeedbackState(), c.feedback);
    EXPECT_EQ(screen.controller->frequencyFeedbackText().toStdString(), c.text);
    EXPECT_EQ(screen.controller->frequencyFeedbackTone(),
              static_cast<int>(c.feedback == FF::locked ? ZdsTone::warning : ZdsTone::critical));
    // Only the lock with a date is announced; the general error is not, which matches the check-in
    // feedback.
    EXPECT_EQ(screen.controller->frequencyFeedbackAnnounced(), c.feedback == FF::locked);
    EXPECT_EQ(screen.appState.heartbeatFrequencyDays(), 30);
  }
}

TEST(HeartbeatScreenController, TheLockedDateIsTheLocalCalendarDate) {
  // 2026-03-01T02:00:00Z is still 28 February in New York.
  ScopedTimeZone zone("America/New_York");
  Screen screen;
  // Here the instant is the last part of the detail, with no further field after it, so the parser
  // has to accept the end of the text as well as a semicolon.
  screen.changes->push_back(
      failWith<int>(ZelvaneApiException(409, "heartbeat_frequency_locked;available_at=2026-03-01T02:00:00Z", "/h")));
  screen.controller->selectFrequency(15);
  screen.finishCall();
  // The search includes the full stop, so the date must end the sentence with no time after it. In
  // New York, 02:00 UTC is 21:00 on the evening before.
  EXPECT_NE(screen.controller->frequencyFeedbackText().indexOf(QStringLiteral("from 2026-02-28.")), -1);
}

TEST(HeartbeatScreenController, AFrequencyChangeUnderAnotherAuthenticationChangesNothing) {
  Screen screen;
  // First case: the authentication is already out of date at the press, so nothing is sent and the
  // feedback never leaves idle.
  screen.authenticationCurrent = false;
  screen.controller->selectFrequency(60);
  EXPECT_TRUE(screen.sentDays->empty());
  EXPECT_EQ(screen.controller->frequencyFeedbackState(), HeartbeatScreenController::FrequencyFeedback::idle);

  // The authentication ends while the change runs: neither the model nor the
  // feedback moves, whatever the answer.
  screen.authenticationCurrent = true;
  screen.changes->push_back(answer(60));
  screen.controller->selectFrequency(60);
  // Switched off between the start and the answer, so the check has to be made again on completion
  // and not only at the press.
  screen.authenticationCurrent = false;
  screen.finishCall();
  EXPECT_EQ(screen.appState.heartbeatFrequencyDays(), 30);
  // The late answer is ignored completely, so the feedback remains where the press left it.
  EXPECT_EQ(screen.controller->frequencyFeedbackState(), HeartbeatScreenController::FrequencyFeedback::saving);

  // A second screen is needed because the first is still saving, and a chip pressed while saving
  // does nothing. This one shows that a late failure is dropped just like a late success.
  Screen failing;
  failing.changes->push_back(failWith<int>(ZelvaneApiException(500, "HTTP 500", "/h")));
  failing.controller->selectFrequency(60);
  failing.authenticationCurrent = false;
  failing.finishCall();
  EXPECT_EQ(failing.controller->frequencyFeedbackState(), HeartbeatScreenController::FrequencyFeedback::saving);
}

TEST(HeartbeatScreenController, ASavedFrequencyReachesTheModelAfterTheScreenWent) {
  Screen screen;
  screen.changes->push_back(answer(90));
  screen.controller->selectFrequency(90);
  // Losing the screen differs from losing the authentication: the authentication is still current
  // here, so the saved value must reach the model with no controller left.
  screen.controller.reset();
  screen.finishCall();
  EXPECT_EQ(screen.appState.heartbeatFrequencyDays(), 90);
}

// --- Level-2 prompt ---

TEST(HeartbeatScreenController, AClosedLevel2PromptStaysClosedUntilTheFlagGoesFromFalseToTrue) {
  // The second argument raises the level-2 flag from the start, so the prompt is open without a
  // setter call.
  Screen screen("en", true);
  EXPECT_TRUE(screen.controller->showLevel2Prompt());
  screen.controller->dismissLevel2CheckInPrompt();
  // The second dismissal finds the prompt closed and must not be reported again, which is why the
  // count stays at 1.
  screen.controller->dismissLevel2CheckInPrompt();
  EXPECT_FALSE(screen.controller->showLevel2Prompt());
  EXPECT_EQ(screen.dismissals, 1);

  // A rebuild with the flag still true keeps it closed.
  screen.controller->setShowLevel2CheckInPrompt(true);
  EXPECT_FALSE(screen.controller->showLevel2Prompt());
  // Lowering the flag shows nothing by itself, but it arms the prompt for the next rise.
  screen.controller->setShowLevel2CheckInPrompt(false);
  EXPECT_FALSE(screen.controller->showLevel2Prompt());
  screen.controller->setShowLevel2CheckInPrompt(true);
  EXPECT_TRUE(screen.controller->showLevel2Prompt());
  screen.controller->dismissLevel2CheckInPrompt();
  // The reopened prompt counts as a new one, so closing it is reported again.
  EXPECT_EQ(screen.dismissals, 2);
}

// --- Hero card ---

TEST(HeartbeatScreenController, WithoutACheckInTheHeroIsCompactAndDimmedWithoutTimeline) {
  Screen screen;
  EXPECT_FALSE(screen.controller->hasLastCheckIn());
  // The ring needs a last check-in and a due date; this screen has neither.
  EXPECT_FALSE(screen.controller->showsRing());
  EXPECT_EQ(screen.controller->headline(), QStringLiteral("No check-in recorded"));
  EXPECT_EQ(screen.controller->summary(), QString());
  EXPECT_EQ(screen.controller->nextCheckInText(), QStringLiteral("Next check-in not scheduled"));
  EXPECT_DOUBLE_EQ(screen.controller->particleIntensity(), 0.4);
  EXPECT_EQ(screen.controller->particleShape(), static_cast<int>(ZdsParticleShape::shield));
  EXPECT_TRUE(screen.controller->historyRows().isEmpty());
}

TEST(HeartbeatScreenController, ALastCheckInWithoutADueDateIsCompactWithPillAndSummary) {
  Screen screen;
  // Built as local midnight and shown as a local date, so the expected 2026-02-01 does not depend
  // on the machine's zone.
  const QDateTime last(QDate(2026, 2, 1), QTime(0, 0), Qt::LocalTime);
  screen.appState.hydrateHeartbeat(30, last, std::nullopt, 2);
  EXPECT_TRUE(screen.controller->hasLastCheckIn());
  EXPECT_FALSE(screen.controller->showsRing());
  EXPECT_EQ(screen.controller->headline(), QStringLiteral("Protected and healthy"));
  // The text for a missing due date is placed in the sentence where the date would stand, so it
  // reads oddly but is expected exactly this way.
  EXPECT_EQ(screen.controller->summary(),
            QStringLiteral("Last check-in 2026-02-01. The next one is Next check-in not scheduled."));
  EXPECT_DOUBLE_EQ(screen.controller->particleIntensity(), 1.0);
  const QVariantList rows = screen.controller->historyRows();
  // ASSERT, because rows[0] below would be out of range on an empty list.
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].toMap().value("title").toString(), QStringLiteral("Check-in confirmed"));
  EXPECT_EQ(rows[0].toMap().value("date").toString(), QStringLiteral("2026-02-01"));
}

// The total follows the frequency up to 30 marks: 15 days give 15, while 60 and 90 give 30. The
// lit part is the days remaining divided by the interval, times the total.
TEST(HeartbeatScreenController, TheRingShowsThePartOfTheIntervalStillAhead) {
  struct Case {
    const char* name;
    int frequency;
    int elapsedDays;
    int intervalDays;
    int total;
    int lit;
  };
  // For 90 days at 63, 27 days remain, and 27 / 90 * 30 = 9. For 15 days at 5, 10 / 15 * 15 = 10.
  // In the "due today" row the interval is zero, which would mean dividing by zero; the expected
  // result is a full ring.
  const std::vector<Case> cases{
      {"90 days at 45", 90, 45, 90, 30, 15}, {"due today", 30, 0, 0, 30, 30},      {"15 days at 5", 15, 5, 15, 15, 10},
      {"60 days at 60", 60, 60, 60, 30, 0},  {"90 days at 63", 90, 63, 90, 30, 9}, {"30 days at 1", 30, 1, 30, 30, 29},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTimeZone zone("UTC");
    Screen screen;
    // Has to be the day on the screen's own clock, because the remaining days are counted from
    // there.
    const QDate today(2026, 2, 10);
    const QDateTime last(today.addDays(-c.elapsedDays), QTime(0, 0), Qt::LocalTime);
    // Always the last check-in plus the interval. For 90 days at 63, last is 2025-12-09 and next
    // is 2026-03-09.
    const QDateTime next(today.addDays(c.intervalDays - c.elapsedDays), QTime(0, 0), Qt::LocalTime);
    screen.appState.hydrateHeartbeat(c.frequency, last, next, 2);
    EXPECT_TRUE(screen.controller->showsRing());
    EXPECT_EQ(screen.controller->particleShape(), static_cast<int>(ZdsParticleShape::orbit));
    EXPECT_EQ(screen.controller->ringTotal(), c.total);
    EXPECT_EQ(screen.controller->ringLit(), c.lit);
  }
}

TEST(HeartbeatScreenController, TheViewFollowsTheModel) {
  Screen screen;
  int changes = 0;
  QObject::connect(screen.controller.get(), &HeartbeatScreenController::changed, [&] { ++changes; });
  screen.appState.setHeartbeatFrequencyDays(15);
  // At least one signal, not an exact count, so a model update may notify more than once without
  // failing the test.
  EXPECT_GE(changes, 1);
  EXPECT_EQ(screen.controller->frequencyDays(), 15);
}

// Takes one screen per language through each message in turn. The order of the steps matters,
// since several texts exist only while a call is open or after it has ended.
TEST(HeartbeatScreenController, TheMessageTextsReadWordForWordInEnglishAndItalian) {
  struct Case {
    const char* language;
    const char* notRecorded;
    const char* notScheduled;
    const char* loading;
    const char* recorded;
    const char* error;
    const char* frequencyUpdated;
    const char* level2Prompt;
    const char* close;
  };
  // The Italian accents and apostrophes are written as escapes, so the source file's encoding does
  // not matter. The comparison is on UTF-8 bytes, which is what toStdString() returns.
  const std::vector<Case> cases{
      {"en", "No check-in recorded", "Next check-in not scheduled", "Recording verification...",
       "Verification recorded.", "We could not record the verification. Try again.", "Frequency updated",
       "An identity-verified account recovery reset your check-in countdown. Check in now to renew your legacy "
       "protection with your current password.",
       "Close"},
      {"it", "Nessun check-in registrato", "Prossimo check-in non programmato", "Registrazione verifica...",
       "Verifica registrata.", "Non siamo riusciti a registrare la verifica. Riprova.", "Frequenza aggiornata",
       "Un recupero dell\u2019account con identit\u00e0 verificata ha azzerato il conto alla rovescia del tuo "
       "check-in. Fai ora il check-in per rinnovare la protezione dell\u2019eredit\u00e0 con la tua password "
       "attuale.",
       "Chiudi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    Screen screen(c.language, true);
    EXPECT_EQ(screen.controller->headline().toStdString(), c.notRecorded);
    EXPECT_EQ(screen.controller->nextCheckInText().toStdString(), c.notScheduled);
    EXPECT_EQ(screen.controller->level2PromptText().toStdString(), c.level2Prompt);
    EXPECT_EQ(screen.controller->closeLabel().toStdString(), c.close);
    EXPECT_EQ(screen.controller->checkInRecordedText().toStdString(), c.recorded);

    // A failure followed by a success lets one screen show the error, the loading and the recorded
    // text.
    screen.checkIns->push_back(failWith<HeartbeatReceipt>(ZelvaneApiException(500, "HTTP 500", "/heartbeat")));
    screen.checkIns->push_back(answer(acceptedReceipt(kStart)));
    screen.checkIn();
    EXPECT_EQ(screen.controller->feedbackText().toStdString(), c.error);
    // Not checkIn() here: the loading text can be read only while the call is still open.
    screen.controller->recordHeartbeat();
    EXPECT_EQ(screen.controller->feedbackText().toStdString(), c.loading);
    screen.finishCall();
    EXPECT_EQ(screen.controller->feedbackText().toStdString(), c.recorded);

    screen.changes->push_back(failWith<int>(ZelvaneApiException(500, "HTTP 500", "/heartbeat/frequency")));
    screen.changes->push_back(answer(60));
    screen.controller->selectFrequency(60);
    EXPECT_EQ(screen.controller->frequencyFeedbackText().toStdString(), c.loading);
    screen.finishCall();
    EXPECT_EQ(screen.controller->frequencyFeedbackText().toStdString(), c.error);
    // The same chip can be pressed again because the failed change left the frequency at 30; if 60
    // had been stored, this press would do nothing and the second answer would stay unused.
    screen.controller->selectFrequency(60);
    screen.finishCall();
    EXPECT_EQ(screen.controller->frequencyFeedbackText().toStdString(), c.frequencyUpdated);
  }
}

TEST(HeartbeatScreenController, TextsFollowTheActiveLanguage) {
  Screen screen("it");
  EXPECT_EQ(screen.controller->eyebrow(), QStringLiteral("Verifica periodica"));
  EXPECT_EQ(screen.controller->headline(), QStringLiteral("Nessun check-in registrato"));
  EXPECT_EQ(screen.controller->frequencyValue(), QStringLiteral("Ogni 30 giorni"));
  EXPECT_EQ(screen.controller->restoreActionLabel(), QStringLiteral("Ripristina check-in"));
  EXPECT_FALSE(screen.controller->rightToLeft());
  // The language changes on a live controller, so direction and texts must be worked out again and
  // not kept from construction. The number stays in Western digits in the Arabic text.
  screen.controller->setLocale(ZelvaneLocale("ar"));
  EXPECT_TRUE(screen.controller->rightToLeft());
  EXPECT_EQ(screen.controller->frequencyValue(), QString::fromUtf8("كل 30 يومًا"));
  // Dutch is expected to show the English text here, not an empty string and not the Arabic set
  // just before.
  screen.controller->setLocale(ZelvaneLocale("nl"));
  EXPECT_EQ(screen.controller->eyebrow(), QStringLiteral("Periodic verification"));
}

}  // namespace
}  // namespace zelvane
