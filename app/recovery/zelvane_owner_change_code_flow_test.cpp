// The owner-change code flow on virtual time, with a scripted code starter
// and a scripted change: no code, wrong codes, replaced and locked codes, the
// new-code timer, time limits, cancel and a dialog that goes while its
// submission still runs. The dialog is driven through its controller.
#include "app/recovery/zelvane_owner_change_code_flow.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/async/with_timeout.h"
#include "app/core/iso8601.h"
#include "app/recovery/zelvane_owner_change_code_dialog.h"
#include "app/screen_kit/zelvane_dialog_context_fake.h"
#include "tests/support/scoped_time_zone.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using testing::DialogStage;

// The parse result is dereferenced unchecked, so `text` must be a valid ISO 8601 instant.
UtcInstant at(const char* text) { return *parseIso8601(text); }

// The flow tells a wrong code from a replaced challenge by id alone, so the tests need two ids
// that differ.
constexpr const char* kFirst = "11111111-1111-4111-8111-111111111111";
constexpr const char* kSecond = "22222222-2222-4222-8222-222222222222";

// Without `newCodeAt` the dialog falls back to its own 60 s wait before it offers a new code.
ZelvaneOwnerChangeCodeChallenge challenge(const char* id, ZelvaneEmailCodeDelivery delivery,
                                          std::optional<UtcInstant> newCodeAt = std::nullopt) {
  ZelvaneOwnerChangeCodeChallenge c;
  c.codeRequired = true;
  c.challengeId = id;
  c.delivery = delivery;
  // Half an hour after the fixture's clock starts.
  c.expiresAt = at("2026-12-19T13:30:00Z");
  c.newCodeAvailableAt = newCodeAt;
  return c;
}

// A default challenge needs no code and carries no id.
ZelvaneOwnerChangeCodeChallenge noCode() { return {}; }

// Has to be a failure that isZelvaneOwnerChangeCodeInvalid accepts; any other would be rethrown
// and end the flow instead of leading to the starter.
std::exception_ptr invalidCode() {
  return std::make_exception_ptr(ZelvaneApiException(403, "owner_change_code_invalid", "/v1/beneficiaries"));
}
// The text holds no usable time, so a correct lock end on screen can only have come from `until`.
std::exception_ptr lockedUntil(UtcInstant until) {
  return std::make_exception_ptr(ZelvaneOwnerChangeCodeLockedException(429, "owner_change_code_locked;available_at=x",
                                                                       "/v1/owner-change-codes", std::nullopt, until));
}

// One scripted answer: after `delay`, a value or a failure.
template <typename T>
struct Step {
  // A step needs either `value` or `failure`: the failure is looked at first, and without one the
  // value is dereferenced unchecked. A zero delay answers without sleeping.
  Duration delay{0};
  std::optional<T> value;
  std::exception_ptr failure;
};

// Held by shared_ptr because the scripted coroutines keep using their script after a test has put
// a new one in script_. The scheduler is only referenced and must outlive it.
struct Script {
  explicit Script(VirtualScheduler& s) : scheduler(s) {}
  VirtualScheduler& scheduler;
  // Each call takes the front step, so steps are queued in the order the flow will ask for them,
  // and may be added while the dialog is open.
  std::deque<Step<ZelvaneOwnerChangeCodeChallenge>> starts;
  std::deque<Step<int>> changes;
  std::vector<bool> startCalls;  // newCode of each call
  std::vector<std::optional<ZelvaneOwnerChangeCodeProof>> proofs;
};

QCoro::Task<ZelvaneOwnerChangeCodeChallenge> scriptedStart(std::shared_ptr<Script> script, bool newCode) {
  // Recorded before the empty check, so a call the test did not plan for still shows up in
  // startCalls.
  script->startCalls.push_back(newCode);
  // From inside the dialog this failure would surface as Unavailable, since askStarter turns
  // unknown failures into that.
  if (script->starts.empty()) throw StateError("no scripted code start left");
  Step<ZelvaneOwnerChangeCodeChallenge> step = script->starts.front();
  // Removed before the sleep, so a later call made while this one waits gets the next step and not
  // the same one.
  script->starts.pop_front();
  if (step.delay > Duration::zero()) co_await script->scheduler.sleepFor(step.delay);
  if (step.failure) std::rethrow_exception(step.failure);
  co_return *step.value;
}

QCoro::Task<int> scriptedChange(std::shared_ptr<Script> script, std::optional<ZelvaneOwnerChangeCodeProof> proof) {
  script->proofs.push_back(proof);
  // Unlike a missing start, this is passed on by submitOwnerChange and so ends the flow with
  // StateError.
  if (script->changes.empty()) throw StateError("no scripted change left");
  Step<int> step = script->changes.front();
  script->changes.pop_front();
  if (step.delay > Duration::zero()) co_await script->scheduler.sleepFor(step.delay);
  if (step.failure) std::rethrow_exception(step.failure);
  co_return *step.value;
}

class OwnerChangeFlowTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so scheduler_ must stay declared before script_,
  // which keeps a reference to it.
  OwnerChangeFlowTest() : scheduler_(at("2026-12-19T13:00:00Z")), script_(std::make_shared<Script>(scheduler_)) {
    // Leaves one base route on the navigator, which is why the tests read a route count of 1 as
    // "no dialog open".
    stage_.mountWithoutView();
  }

  // Starts one flow and lets it go as far as it can without time passing: to an open dialog, or to
  // its end. Steps for the first starter call must therefore be queued beforehand, while those for
  // dialog actions can follow.
  std::shared_ptr<const TaskOutcome<int>> run(const char* language = "en") {
    // A local copy ties the callbacks to this run's script, even when a test later replaces
    // script_.
    auto script = script_;
    ZelvaneOwnerChangeOperation<int> change = [script](std::optional<ZelvaneOwnerChangeCodeProof> proof) {
      return scriptedChange(script, std::move(proof));
    };
    ZelvaneOwnerChangeCodeStarter starter = [script](bool newCode) { return scriptedStart(script, newCode); };
    ZelvaneOwnerChangeCodeStart start;
    // Decides the dialog's title. The flow reads nothing else from `start`, so the 30 days have no
    // effect here.
    start.action = ZelvaneOwnerChangeAction::changeCheckInInterval;
    start.heartbeatFrequencyDays = 30;
    auto outcome = observe(runZelvaneOwnerChangeWithCode<int>(stage_.context(ZelvaneLocale(language)), change, start,
                                                              starter, {&scheduler_, &scheduler_.clock()}));
    scheduler_.settle();
    return outcome;
  }

  // Null when the top route is not the code dialog, for instance once it has closed.
  ZelvaneOwnerChangeCodeDialogController* dialog() {
    const auto top = stage_.navigator().top();
    return top ? qobject_cast<ZelvaneOwnerChangeCodeDialogController*>(top->controller()) : nullptr;
  }

  // Counts the controller's field clears.
  int watchClears(ZelvaneOwnerChangeCodeDialogController* controller) {
    // Starts from zero, so a test that opens several dialogs counts each one separately. The
    // return value carries nothing.
    clears_ = 0;
    QObject::connect(controller, &ZelvaneOwnerChangeCodeDialogController::clearCode, [this] { ++clears_; });
    return 0;
  }

  DialogStage stage_;
  VirtualScheduler scheduler_;
  std::shared_ptr<Script> script_;
  int clears_ = 0;
};

TEST_F(OwnerChangeFlowTest, AChangeThatNeedsNoCodeRunsAtOnceWithoutADialog) {
  script_->starts.push_back({0s, noCode(), nullptr});
  script_->changes.push_back({0s, 7, nullptr});
  auto outcome = run();
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(*outcome->value, 7);
  EXPECT_EQ(script_->startCalls, (std::vector<bool>{false}));
  ASSERT_EQ(script_->proofs.size(), 1u);
  // The change was called with an empty optional, not with a blank proof.
  EXPECT_FALSE(script_->proofs[0].has_value());
  EXPECT_EQ(stage_.navigator().routes().size(), 1u);
}

TEST_F(OwnerChangeFlowTest, AWrongCodeOnTheSameChallengeClearsTheFieldAndSaysSo) {
  script_->starts.push_back({0s, challenge(kFirst, ZelvaneEmailCodeDelivery::sent), nullptr});
  auto outcome = run();
  auto* controller = dialog();
  ASSERT_NE(controller, nullptr);
  watchClears(controller);
  EXPECT_EQ(controller->title(), "Confirm the new check-in interval");
  EXPECT_FALSE(controller->showResumed());

  // The field's own check: no request.
  for (const char* refused : {"12345", "12a456", ""}) {
    // Too short, not all digits, and empty. These show up as a field error, while a refusal by the
    // server appears in message().
    controller->confirm(refused);
    EXPECT_EQ(controller->fieldError(), "This code is not valid. Check the latest email or send a new code.");
  }
  EXPECT_TRUE(script_->proofs.empty());

  // The refusal takes 2 s and the starter's check another 1 s, so the dialog is busy for the 3 s
  // advanced below.
  script_->changes.push_back({2s, std::nullopt, invalidCode()});
  // The id is unchanged, so the outcome is Invalid although the delivery says resumed; the id
  // decides, not the delivery.
  script_->starts.push_back({1s, challenge(kFirst, ZelvaneEmailCodeDelivery::resumed), nullptr});
  controller->confirm("111111");
  EXPECT_TRUE(controller->busy());
  EXPECT_TRUE(controller->fieldError().isEmpty());
  scheduler_.advanceBy(3s);
  EXPECT_FALSE(controller->busy());
  EXPECT_EQ(controller->message(), "This code is not valid. Check the latest email or send a new code.");
  // The three entries refused by the field's own check are counted too, so a total of 1 shows that
  // they left the field alone.
  EXPECT_EQ(clears_, 1);
  EXPECT_FALSE(outcome->done);

  script_->changes.push_back({1s, 42, nullptr});
  controller->confirm("222222");
  scheduler_.advanceBy(1s);
  ASSERT_TRUE(outcome->done);
  if (outcome->error) std::rethrow_exception(outcome->error);
  EXPECT_EQ(*outcome->value, 42);
  ASSERT_EQ(script_->proofs.size(), 2u);
  EXPECT_EQ(*script_->proofs[0], (ZelvaneOwnerChangeCodeProof{kFirst, "111111"}));
  EXPECT_EQ(*script_->proofs[1], (ZelvaneOwnerChangeCodeProof{kFirst, "222222"}));
  // The opening question and the check after the wrong code. The accepted code led to no further
  // call, and neither call asked for a new e-mail.
  EXPECT_EQ(script_->startCalls, (std::vector<bool>{false, false}));
  EXPECT_EQ(stage_.navigator().routes().size(), 1u);
}

TEST_F(OwnerChangeFlowTest, AReplacedChallengeIsAnnouncedAndTheNextProofCarriesItsId) {
  struct Case {
    ZelvaneEmailCodeDelivery delivery;
    const char* message;
  };
  // Both cases end as Replaced; the delivery of the new challenge picks the wording.
  for (const Case& c :
       {Case{ZelvaneEmailCodeDelivery::sent, "A new code is on its way."},
        Case{ZelvaneEmailCodeDelivery::resumed, "The code in the email we already sent still works."}}) {
    SCOPED_TRACE(c.message);
    // A fresh script per case, so the proofs and calls of the case before are not counted again.
    script_ = std::make_shared<Script>(scheduler_);
    script_->starts.push_back({0s, challenge(kFirst, ZelvaneEmailCodeDelivery::sent), nullptr});
    auto outcome = run();
    auto* controller = dialog();
    ASSERT_NE(controller, nullptr);
    watchClears(controller);
    script_->changes.push_back({0s, std::nullopt, invalidCode()});
    // Another id than the one in the refused proof turns the wrong code into a replacement.
    script_->starts.push_back({0s, challenge(kSecond, c.delivery), nullptr});
    controller->confirm("111111");
    scheduler_.settle();
    EXPECT_EQ(controller->message(), c.message);
    EXPECT_EQ(controller->challenge().challengeId, kSecond);
    EXPECT_EQ(clears_, 2);  // from confirm, and for the new challenge
    // The resumed line is not repeated under the same message.
    EXPECT_FALSE(controller->showResumed());

    script_->changes.push_back({0s, 5, nullptr});
    controller->confirm("333333");
    scheduler_.settle();
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(*outcome->value, 5);
    ASSERT_EQ(script_->proofs.size(), 2u);
    // The controller must have taken over the new challenge; a proof with the first id would be
    // for a challenge no longer in force.
    EXPECT_EQ(script_->proofs[1]->challengeId, kSecond);
  }
}

TEST(OwnerChangeLocalTimeTest, RoundsUpToTheNextWholeMinuteInLocalTime) {
  // Fixes the offset the expected texts rest on: one hour ahead of UTC in December, two in July.
  // Without it they would depend on the machine's zone.
  const ScopedTimeZone zone("Europe/Rome");
  struct Case {
    const char* instant;
    const char* shown;
  };
  // 13:05:30Z has a remainder of 30 s, goes up to 13:06 and shows as 14:06. A single millisecond
  // is enough to round up, a whole minute stays as it is, and 22:59:59Z rolls over into the next
  // local day.
  const std::vector<Case> cases{
      {"2026-12-19T13:05:30Z", "14:06"}, {"2026-12-19T13:05:00Z", "14:05"}, {"2026-12-19T13:05:00.001Z", "14:06"},
      {"2026-12-19T22:59:59Z", "00:00"}, {"2026-07-01T08:00:00Z", "10:00"},  // summer time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instant);
    EXPECT_EQ(zelvaneOwnerChangeLocalTime(at(c.instant)), c.shown);
  }
  EXPECT_EQ(zelvaneOwnerChangeCodeLockedMessage(ZelvaneLocalizations::lookup(ZelvaneLocale("en")),
                                                at("2026-12-19T13:05:30Z")),
            "Too many wrong codes. You can ask for a new code at 14:06.");
}

TEST_F(OwnerChangeFlowTest, ALockedCodeShowsItsEndAndKeepsSendNewDisabledUntilThen) {
  const ScopedTimeZone zone("Europe/Rome");
  // One end on a whole minute and one half a minute past, since the time shown is rounded up but
  // the button follows the exact instant. For 13:05:30Z the text says 14:06 while sending opens 30
  // s earlier.
  for (const char* end : {"2026-12-19T13:05:00Z", "2026-12-19T13:05:30Z"}) {
    SCOPED_TRACE(end);
    script_ = std::make_shared<Script>(scheduler_);
    // With the current instant as its new-code time, sending is open from the start, so the lock
    // is what closes it below.
    const UtcInstant now = scheduler_.clock().now();
    script_->starts.push_back({0s, challenge(kFirst, ZelvaneEmailCodeDelivery::sent, now), nullptr});
    auto outcome = run();
    auto* controller = dialog();
    ASSERT_NE(controller, nullptr);
    EXPECT_TRUE(controller->newCodeAvailable());  // its instant has come

    script_->changes.push_back({0s, std::nullopt, invalidCode()});
    // The check after the wrong code is refused, which makes the submission end as Locked.
    script_->starts.push_back({0s, std::nullopt, lockedUntil(at(end))});
    controller->confirm("111111");
    scheduler_.settle();
    const std::string shown = std::string(end) == "2026-12-19T13:05:30Z" ? "14:06" : "14:05";
    EXPECT_EQ(controller->message().toStdString(),
              "Too many wrong codes. You can ask for a new code at " + shown + ".");
    EXPECT_TRUE(controller->locked());
    EXPECT_FALSE(controller->newCodeAvailable());
    controller->sendNewCode();  // refused: not available yet
    // Still the opening call and the check after the wrong code; the refused click did not reach
    // the starter.
    EXPECT_EQ(script_->startCalls.size(), 2u);
    // The clock carries on between rounds: the first one waits 5 min from 13:00:00Z, the second
    // only the 30 s from 13:05:00Z. Stopping 1 ms short shows that the instant itself is the first
    // moment a new code is allowed.
    scheduler_.advanceBy((at(end) - scheduler_.clock().now()) - 1ms);
    EXPECT_FALSE(controller->newCodeAvailable());
    scheduler_.advanceBy(1ms);
    EXPECT_TRUE(controller->newCodeAvailable());

    // A new-code request refused while locked is shown the same way.
    script_->starts.push_back({0s, std::nullopt, lockedUntil(at(end) + 10min)});
    controller->sendNewCode();
    scheduler_.settle();
    // `true` marks the request for a new e-mail, in contrast to the checks after a wrong code.
    EXPECT_EQ(script_->startCalls.back(), true);
    EXPECT_TRUE(controller->locked());
    EXPECT_FALSE(controller->newCodeAvailable());
    // Ends this flow, so that dialog() finds the next round's own dialog on top.
    controller->cancel();
    scheduler_.settle();
    ASSERT_TRUE(outcome->done);
    EXPECT_THROW(std::rethrow_exception(outcome->error), ZelvaneOwnerChangeCancelledException);
  }
}

TEST_F(OwnerChangeFlowTest, WithoutANewCodeInstantSendNewIsOfferedSixtySecondsAfterOpening) {
  script_->starts.push_back({0s, challenge(kFirst, ZelvaneEmailCodeDelivery::resumed), nullptr});
  auto outcome = run();
  auto* controller = dialog();
  ASSERT_NE(controller, nullptr);
  // A resumed first challenge has no message above it yet, so the line about the earlier e-mail is
  // shown.
  EXPECT_TRUE(controller->showResumed());
  EXPECT_FALSE(controller->newCodeAvailable());
  // 59 s is still too early and the 60th second opens it, which pins the limit from both sides.
  scheduler_.advanceBy(59s);
  EXPECT_FALSE(controller->newCodeAvailable());
  scheduler_.advanceBy(1s);
  EXPECT_TRUE(controller->newCodeAvailable());

  // A new code: the new challenge, and its own 60 s before the next one.
  script_->starts.push_back({0s, challenge(kSecond, ZelvaneEmailCodeDelivery::sent), nullptr});
  controller->sendNewCode();
  scheduler_.settle();
  EXPECT_EQ(script_->startCalls, (std::vector<bool>{false, true}));
  EXPECT_EQ(controller->message(), "A new code is on its way.");
  // The new challenge names no instant either, so the wait starts again from its arrival rather
  // than staying open.
  EXPECT_FALSE(controller->newCodeAvailable());
  scheduler_.advanceBy(60s);
  EXPECT_TRUE(controller->newCodeAvailable());
  controller->cancel();
  scheduler_.settle();
  EXPECT_TRUE(outcome->done);
}

TEST_F(OwnerChangeFlowTest, AStarterHangingPastTwoMinutesGivesUnavailable) {
  // A new-code time of now lets the test send at once instead of waiting 60 s first.
  script_->starts.push_back({0s, challenge(kFirst, ZelvaneEmailCodeDelivery::sent, scheduler_.clock().now()), nullptr});
  auto outcome = run();
  auto* controller = dialog();
  ASSERT_NE(controller, nullptr);
  // From a new-code request, and from the check after a wrong code.
  script_->starts.push_back({121s, challenge(kSecond, ZelvaneEmailCodeDelivery::sent), nullptr});
  controller->sendNewCode();
  // The answer would come at 121 s, one second past the limit: still busy at 119 s, given up at
  // 120 s.
  scheduler_.advanceBy(119s);
  EXPECT_TRUE(controller->busy());
  scheduler_.advanceBy(1s);
  EXPECT_FALSE(controller->busy());
  EXPECT_EQ(controller->message(), "The code email could not be sent. Try again in a moment.");
  scheduler_.advanceBy(1s);  // the late answer is dropped
  // Had the answer of 121 s been taken, the id would now be the second one.
  EXPECT_EQ(controller->challenge().challengeId, kFirst);

  script_->changes.push_back({0s, std::nullopt, invalidCode()});
  script_->starts.push_back({121s, challenge(kSecond, ZelvaneEmailCodeDelivery::sent), nullptr});
  // The change refuses without delay, so the starter's 120 s begin at the same moment as the
  // confirmation.
  controller->confirm("111111");
  scheduler_.advanceBy(120s);
  EXPECT_EQ(controller->message(), "The code email could not be sent. Try again in a moment.");
  // Any other refusal of the starter is Unavailable too.
  script_->changes.push_back({0s, std::nullopt, invalidCode()});
  script_->starts.push_back({0s, std::nullopt, std::make_exception_ptr(ZelvaneApiException(503, "HTTP 503", "/x"))});
  // Lets the answer due at 121 s come and go before the next submission starts.
  scheduler_.advanceBy(1s);
  controller->confirm("111111");
  scheduler_.settle();
  EXPECT_EQ(controller->message(), "The code email could not be sent. Try again in a moment.");
  // Unavailable leaves the dialog open for another try, so the flow has to be cancelled to end it.
  EXPECT_FALSE(outcome->done);
  controller->cancel();
  scheduler_.settle();
}

TEST_F(OwnerChangeFlowTest, AHangingSubmissionEndsTheFlowWithItsTimeOut) {
  script_->starts.push_back({0s, challenge(kFirst, ZelvaneEmailCodeDelivery::sent), nullptr});
  auto outcome = run();
  auto* controller = dialog();
  ASSERT_NE(controller, nullptr);
  // The same 121 s as for a hanging starter, but here the change itself hangs. Whether it was made
  // is unknown, so the time-out reaches the caller rather than becoming a message in the dialog.
  script_->changes.push_back({121s, 1, nullptr});
  controller->confirm("111111");
  scheduler_.advanceBy(119s);
  EXPECT_FALSE(outcome->done);
  scheduler_.advanceBy(1s);
  ASSERT_TRUE(outcome->done);
  EXPECT_THROW(std::rethrow_exception(outcome->error), AsyncTimeoutException);
  EXPECT_EQ(stage_.navigator().routes().size(), 1u);
  // Passes the 121 s mark, so the late change finishes its sleep within the test.
  scheduler_.advanceBy(2s);
}

TEST_F(OwnerChangeFlowTest, AnotherFailureOfTheChangeClosesTheDialogAndReachesTheCaller) {
  script_->starts.push_back({0s, challenge(kFirst, ZelvaneEmailCodeDelivery::sent), nullptr});
  auto outcome = run();
  // A conflict is not the invalid-code refusal, so it is rethrown without asking the starter; no
  // second start is scripted.
  script_->changes.push_back({0s, std::nullopt, std::make_exception_ptr(ZelvaneApiException(409, "conflict", "/b"))});
  dialog()->confirm("111111");
  scheduler_.settle();
  ASSERT_TRUE(outcome->done);
  EXPECT_THROW(std::rethrow_exception(outcome->error), ZelvaneApiException);
  EXPECT_EQ(stage_.navigator().routes().size(), 1u);
}

TEST_F(OwnerChangeFlowTest, CancelRaisesTheCancelledFailure) {
  script_->starts.push_back({0s, challenge(kFirst, ZelvaneEmailCodeDelivery::sent), nullptr});
  auto outcome = run();
  dialog()->cancel();
  scheduler_.settle();
  ASSERT_TRUE(outcome->done);
  // The dialog leaves no failure, result or pending operation, so it yields nothing, which the
  // flow turns into this exception.
  EXPECT_THROW(std::rethrow_exception(outcome->error), ZelvaneOwnerChangeCancelledException);
  EXPECT_TRUE(script_->proofs.empty());
}

TEST_F(OwnerChangeFlowTest, ConfirmAndCancelWhileBusyDoNothing) {
  script_->starts.push_back({0s, challenge(kFirst, ZelvaneEmailCodeDelivery::sent), nullptr});
  auto outcome = run();
  auto* controller = dialog();
  script_->changes.push_back({10s, 3, nullptr});
  controller->confirm("111111");
  // The change is still running, so the second code, the cancel and the back step must all be
  // ignored; a single proof and an open outcome below confirm it.
  controller->confirm("222222");
  controller->cancel();
  controller->back();
  // Runs what is ready without moving the clock, so the 10 s change is still under way.
  scheduler_.settle();
  EXPECT_EQ(script_->proofs.size(), 1u);
  EXPECT_FALSE(outcome->done);
  scheduler_.advanceBy(10s);
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(*outcome->value, 3);
}

TEST_F(OwnerChangeFlowTest, ASubmissionStillRunningWhenTheDialogGoesReturnsItsDone) {
  script_->starts.push_back({0s, challenge(kFirst, ZelvaneEmailCodeDelivery::sent), nullptr});
  auto outcome = run();
  script_->changes.push_back({30s, 9, nullptr});
  dialog()->confirm("111111");
  scheduler_.advanceBy(5s);
  // Takes the route away directly instead of going through cancel(), which does nothing while the
  // dialog is busy.
  ASSERT_TRUE(stage_.navigator().removeRoute(*stage_.navigator().top()));
  scheduler_.settle();
  // The dialog is gone, but the flow waits for the pending change: 5 s have passed, and the
  // remaining 25 s bring it to its 30 s.
  EXPECT_FALSE(outcome->done);
  scheduler_.advanceBy(25s);
  ASSERT_TRUE(outcome->done);
  if (outcome->error) std::rethrow_exception(outcome->error);
  EXPECT_EQ(*outcome->value, 9);

  // One that then fails ends as cancelled.
  script_ = std::make_shared<Script>(scheduler_);
  script_->starts.push_back({0s, challenge(kFirst, ZelvaneEmailCodeDelivery::sent), nullptr});
  auto second = run();
  // By the time this refusal arrives the flow is inactive, so the submission ends as Invalid; not
  // being Done, it counts as cancelled.
  script_->changes.push_back({30s, std::nullopt, invalidCode()});
  dialog()->confirm("111111");
  stage_.navigator().removeRoute(*stage_.navigator().top());
  scheduler_.advanceBy(30s);
  ASSERT_TRUE(second->done);
  EXPECT_THROW(std::rethrow_exception(second->error), ZelvaneOwnerChangeCancelledException);
  // The flow had ended: the starter was not asked again.
  EXPECT_EQ(script_->startCalls.size(), 1u);
}

TEST_F(OwnerChangeFlowTest, AViewNoLongerShownEndsTheFlowAsCancelled) {
  // Set before the run, because the flow checks the view right after the first starter answer and
  // before it opens a dialog.
  stage_.navigator().setMounted(false);
  script_->starts.push_back({0s, challenge(kFirst, ZelvaneEmailCodeDelivery::sent), nullptr});
  auto outcome = run();
  ASSERT_TRUE(outcome->done);
  EXPECT_THROW(std::rethrow_exception(outcome->error), ZelvaneOwnerChangeCancelledException);
}

// Calls the dialog function directly. The empty callbacks are never reached, as the challenge is
// checked before anything else.
TEST(OwnerChangeDialogOutcomeTest, TheChallengeMustNeedACodeAndCarryItsId) {
  DialogStage stage;
  stage.mountWithoutView();
  VirtualScheduler scheduler;
  ZelvaneOwnerChangeCodeChallenge withoutId = challenge(kFirst, ZelvaneEmailCodeDelivery::sent);
  // Needs a code but has no id, while noCode() fails on the other half of the condition.
  withoutId.challengeId.reset();
  for (const ZelvaneOwnerChangeCodeChallenge& refused : {noCode(), withoutId}) {
    auto outcome =
        observe(showZelvaneOwnerChangeCodeDialogOutcome(ZelvaneOwnerChangeAction::addBeneficiary, refused,
                                                        stage.context(), {}, {}, {}, {&scheduler, &scheduler.clock()}));
    ASSERT_TRUE(outcome->done);
    try {
      std::rethrow_exception(outcome->error);
    } catch (const ArgumentError& error) {
      EXPECT_EQ(error.text(), "Invalid argument(s) (challenge): must need a code and carry its id");
    }
  }
  // The refusal came before a route was pushed.
  EXPECT_EQ(stage.navigator().routes().size(), 1u);
}

}  // namespace
}  // namespace zelvane
