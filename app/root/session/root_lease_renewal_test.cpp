/*
 * Checks when an activity renews the lease at once, is held back and replayed, or is dropped, and
 * what a late or tokenless answer does. The tests run on virtual time: work moves on when the
 * scheduler is advanced, so each test is a timeline in seconds from the rig's start. Server
 * answers are queued in the rig as a delay with a token or nothing, and the requests made are read
 * back from activityCalls.
 */
#include <gtest/gtest.h>

#include "app/auth/session/zelvane_initialization_session_continuation.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "tests/support/rigs/root_lease_rig.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using test::RootLeaseRig;
using test::RootStateRig;

// Event times and lease ends share this scale, so atSecond(5) is a press five seconds after the
// start.
UtcInstant atSecond(std::int64_t second) { return UtcInstant::fromSeconds(RootStateRig::kStartSeconds + second); }

// Plays the action of a fixed period that succeeds; the returned value shows that the result
// passes through withActivityRotationDeferred.
QCoro::Task<int> workFor(Scheduler& scheduler, Duration duration, int value) {
  co_await scheduler.sleepFor(duration);
  co_return value;
}

// The exception is thrown after the wait, so it is raised while the fixed period is open and an
// activity may already be held.
QCoro::Task<int> failAfter(Scheduler& scheduler, Duration duration) {
  co_await scheduler.sleepFor(duration);
  throw StateError("password step broke");
}

// The pointer must not be null, since std::rethrow_exception requires an exception; a caller that
// may have none asks first, as the race test does.
std::string failureText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ZelvaneException& failure) {
    return failure.text();
  }
  return "other";
}

// The action covers seconds 0 to 30 and the press comes at 5. At 15 nothing has been sent. The
// replay starts at 30, its answer takes 2 seconds, and the clock stops at 35 with the new token
// installed.
TEST(RootLeaseRenewal, ActivityInATokenFixedActionIsHeldAndReplayedAfter) {
  RootLeaseRig rig;
  ASSERT_TRUE(rig.initial.has_value());
  rig.answers.push_back({2s, RootLeaseRig::tokenOfA("z1.bmV3.dG9rZW4", atSecond(1800))});
  VirtualScheduler& scheduler = rig.base.scheduler;
  auto outcome = observe(rig.root().leaseRenewal().withActivityRotationDeferred(
      *rig.initial, [&scheduler] { return workFor(scheduler, 30s, 7); }));

  scheduler.advanceBy(5s);
  rig.lifecycle->recordHumanActivity();
  scheduler.advanceBy(10s);
  EXPECT_TRUE(rig.activityCalls.empty());
  ASSERT_NE(rig.root().leaseRenewal().suppressedHumanActivity(), nullptr);
  EXPECT_EQ(rig.root().leaseRenewal().suppressedHumanActivity()->event.at, atSecond(5));

  scheduler.advanceBy(20s);
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(*outcome->value, 7);
  ASSERT_EQ(rig.activityCalls.size(), 1u);
  // The server is told the time of the press, not that of the replay at 30.
  EXPECT_EQ(rig.activityCalls[0].occurredAt, atSecond(5));
  // The request carries the initial token, as nothing rotated it during the fixed period.
  EXPECT_EQ(rig.activityCalls[0].bearer, "z1.aGVhZA.c2ln");
  EXPECT_EQ(rig.activityCalls[0].userId, "11111111-1111-4111-8111-111111111111");
  EXPECT_EQ(rig.root().leaseRenewal().suppressedHumanActivity(), nullptr);
  ASSERT_TRUE(rig.runtime->currentSession().has_value());
  EXPECT_EQ(rig.runtime->currentSession()->sessionToken(), "z1.bmV3.dG9rZW4");
  // The idle deadline also counts from the press: 905 is 900 seconds after second 5, where
  // counting from the replay would give 930.
  EXPECT_EQ(rig.lifecycle->idleDeadline(), atSecond(905));
  EXPECT_TRUE(rig.logoutReasons.empty());
}

// The action throws at second 30, and the clock runs on to 35. The held press must be sent all the
// same, and the caller must still get the action's own error.
TEST(RootLeaseRenewal, AFailingFixedActionStillReplaysAndPassesItsFailureOn) {
  RootLeaseRig rig;
  ASSERT_TRUE(rig.initial.has_value());
  rig.answers.push_back({0s, RootLeaseRig::tokenOfA("z1.bmV3.dG9rZW4", atSecond(1800))});
  VirtualScheduler& scheduler = rig.base.scheduler;
  auto outcome = observe(rig.root().leaseRenewal().withActivityRotationDeferred(
      *rig.initial, [&scheduler] { return failAfter(scheduler, 30s); }));
  scheduler.advanceBy(5s);
  rig.lifecycle->recordHumanActivity();
  scheduler.advanceBy(30s);
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(failureText(outcome->error), "Bad state: password step broke");
  ASSERT_EQ(rig.activityCalls.size(), 1u);
  EXPECT_EQ(rig.runtime->currentSession()->sessionToken(), "z1.bmV3.dG9rZW4");
  // The fixed period has to end on the failing way out too, or later activities would go on being
  // held back.
  EXPECT_FALSE(rig.runtime->defersHumanActivityRotation());
}

// The presses come at seconds 5 and 10 and the action ends at 30. One answer is queued, because a
// single request is expected.
TEST(RootLeaseRenewal, OnlyTheLaterOfTwoHeldActivitiesIsReplayed) {
  RootLeaseRig rig;
  ASSERT_TRUE(rig.initial.has_value());
  rig.answers.push_back({0s, RootLeaseRig::tokenOfA("z1.bmV3.dG9rZW4", atSecond(1800))});
  VirtualScheduler& scheduler = rig.base.scheduler;
  auto outcome = observe(rig.root().leaseRenewal().withActivityRotationDeferred(
      *rig.initial, [&scheduler] { return workFor(scheduler, 30s, 1); }));
  scheduler.advanceBy(5s);
  rig.lifecycle->recordHumanActivity();
  scheduler.advanceBy(1s);
  ASSERT_NE(rig.root().leaseRenewal().suppressedHumanActivity(), nullptr);
  // Copied out of the held activity, which the second press replaces; without this share the test
  // could not ask afterwards whether the first continuation was closed.
  const auto first = rig.root().leaseRenewal().suppressedHumanActivity()->continuation;
  scheduler.advanceBy(4s);
  rig.lifecycle->recordHumanActivity();
  scheduler.advanceBy(1s);
  EXPECT_TRUE(first->closed());
  EXPECT_EQ(rig.root().leaseRenewal().suppressedHumanActivity()->event.at, atSecond(10));
  scheduler.advanceBy(30s);
  ASSERT_TRUE(outcome->done);
  ASSERT_EQ(rig.activityCalls.size(), 1u);
  EXPECT_EQ(rig.activityCalls[0].occurredAt, atSecond(10));
}

// A press renews the lease and starts an action: the action's session is
// taken once the rotation the press began is installed, not before (its
// request would carry a token the server no longer takes).
TEST(RootLeaseRenewal, AnActionStartedWhileTheActivityIsInFlightTakesTheRotatedSession) {
  RootLeaseRig rig;
  ASSERT_TRUE(rig.initial.has_value());
  rig.answers.push_back({2s, RootLeaseRig::tokenOfA("z1.bmV3.dG9rZW4", atSecond(1800))});
  rig.lifecycle->recordHumanActivity();
  // The rotation holds the order from the press on.
  EXPECT_TRUE(rig.requestOrder->rotating());
  auto taken = observe(rig.runtime->ensureBootstrapped());
  rig.base.scheduler.advanceBy(1s);
  // At second 1 the answer is still a second away, so the bootstrap has to wait for the turn; at
  // second 3 it is done.
  EXPECT_FALSE(taken->done);
  rig.base.scheduler.advanceBy(2s);
  ASSERT_TRUE(taken->done);
  ASSERT_FALSE(taken->error);
  ASSERT_TRUE(taken->value->has_value());
  EXPECT_EQ((*taken->value)->sessionToken(), "z1.bmV3.dG9rZW4");
  EXPECT_FALSE(rig.requestOrder->rotating());
  ASSERT_EQ(rig.activityCalls.size(), 1u);
  EXPECT_EQ(rig.activityCalls[0].bearer, "z1.aGVhZA.c2ln");
}

// A rotation that fails lets the waiting action go on with the session it has.
TEST(RootLeaseRenewal, AFailedRotationLetsTheWaitingActionGoOn) {
  RootLeaseRig rig;
  ASSERT_TRUE(rig.initial.has_value());
  rig.answers.push_back({2s, std::nullopt});
  rig.lifecycle->recordHumanActivity();
  auto taken = observe(rig.runtime->ensureBootstrapped());
  rig.base.scheduler.advanceBy(3s);
  ASSERT_TRUE(taken->done);
  // The turn is given up although no token was installed; otherwise the waiting bootstrap would
  // hang.
  EXPECT_FALSE(rig.requestOrder->rotating());
  ASSERT_EQ(rig.activityCalls.size(), 1u);
}

// The same failure is seen from two sides. A direct call hands the error to its caller, while a
// renewal started by the lifecycle controller ends in a logout for idleness.
TEST(RootLeaseRenewal, AnAnswerWithoutARotatedTokenFailsAndLogsOutForIdleness) {
  RootLeaseRig rig;
  ASSERT_TRUE(rig.initial.has_value());
  rig.answers.push_back({1s, std::nullopt});
  auto direct = observe(rig.root().leaseRenewal().renewCurrentSessionLease(ZelvaneHumanActivityEvent{atSecond(0)}));
  rig.base.scheduler.advanceBy(2s);
  ASSERT_TRUE(direct->done);
  EXPECT_EQ(failureText(direct->error), "Bad state: The Z2 activity response did not rotate the session.");
  // An answer without a token leaves the held session untouched.
  EXPECT_EQ(rig.runtime->currentSession(), rig.initial);

  rig.answers.push_back({1s, std::nullopt});
  rig.lifecycle->recordHumanActivity();
  rig.base.scheduler.advanceBy(5s);
  ASSERT_EQ(rig.activityCalls.size(), 2u);
  EXPECT_EQ(rig.logoutReasons, std::vector<ZelvaneCurrentAppLogoutReason>{ZelvaneCurrentAppLogoutReason::idleTimeout});
}

// The generation advances at second 2 and the answer arrives at 10. The renewal then ends without
// an error, and the token in the answer is not installed.
TEST(RootLeaseRenewal, ALogoutDuringTheServerCallIgnoresTheAnswer) {
  RootLeaseRig rig;
  ASSERT_TRUE(rig.initial.has_value());
  rig.answers.push_back({10s, RootLeaseRig::tokenOfA("z1.bmV3.dG9rZW4", atSecond(1800))});
  auto renewal = observe(rig.root().leaseRenewal().renewCurrentSessionLease(ZelvaneHumanActivityEvent{atSecond(0)}));
  rig.base.scheduler.advanceBy(2s);
  rig.root().advanceAuthenticationGeneration();
  rig.base.scheduler.advanceBy(20s);
  ASSERT_TRUE(renewal->done);
  EXPECT_FALSE(renewal->error);
  EXPECT_EQ(rig.runtime->currentSession(), rig.initial);
}

// The press is held at second 5 and the generation advances at 6, while the action runs on to 30.
// The activity must then go without any request to the server.
TEST(RootLeaseRenewal, AHeldActivityOfAnEndedGenerationIsDroppedNotReplayed) {
  RootLeaseRig rig;
  ASSERT_TRUE(rig.initial.has_value());
  VirtualScheduler& scheduler = rig.base.scheduler;
  auto outcome = observe(rig.root().leaseRenewal().withActivityRotationDeferred(
      *rig.initial, [&scheduler] { return workFor(scheduler, 30s, 1); }));
  scheduler.advanceBy(5s);
  rig.lifecycle->recordHumanActivity();
  scheduler.advanceBy(1s);
  ASSERT_NE(rig.root().leaseRenewal().suppressedHumanActivity(), nullptr);
  const auto held = rig.root().leaseRenewal().suppressedHumanActivity()->continuation;
  rig.root().advanceAuthenticationGeneration();
  // The fixed period of the new generation replays nothing of the old one.
  rig.root().leaseRenewal().flushSuppressedHumanActivity(rig.root().authenticationGeneration(), rig.initial);
  // A flush for the new generation does not match the held activity and leaves it alone. The drop
  // comes at second 30, when the old fixed period ends with its own generation and finds that it
  // is no longer the current one.
  EXPECT_NE(rig.root().leaseRenewal().suppressedHumanActivity(), nullptr);
  scheduler.advanceBy(30s);
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(rig.root().leaseRenewal().suppressedHumanActivity(), nullptr);
  EXPECT_TRUE(held->closed());
  EXPECT_TRUE(rig.activityCalls.empty());
  EXPECT_EQ(rig.runtime->currentSession(), rig.initial);
}

TEST(RootLeaseRenewal, DisposalDropsTheHeldActivity) {
  RootLeaseRig rig;
  ASSERT_TRUE(rig.initial.has_value());
  VirtualScheduler& scheduler = rig.base.scheduler;
  auto outcome = observe(rig.root().leaseRenewal().withActivityRotationDeferred(
      *rig.initial, [&scheduler] { return workFor(scheduler, 30s, 1); }));
  scheduler.advanceBy(5s);
  rig.lifecycle->recordHumanActivity();
  scheduler.advanceBy(1s);
  ASSERT_NE(rig.root().leaseRenewal().suppressedHumanActivity(), nullptr);
  const auto held = rig.root().leaseRenewal().suppressedHumanActivity()->continuation;
  rig.root().dispose();
  // Disposal closes the continuation at once, without waiting for the action, which still runs to
  // its end at second 30 and then finds nothing to replay.
  EXPECT_TRUE(held->closed());
  scheduler.advanceBy(30s);
  ASSERT_TRUE(outcome->done);
  EXPECT_TRUE(rig.activityCalls.empty());
}

TEST(RootLeaseRenewal, WithTheVaultUnlockGateSetThePersistedSessionIsRenewed) {
  RootLeaseRig rig;
  ASSERT_TRUE(rig.initial.has_value());
  rig.answers.push_back({0s, RootLeaseRig::tokenOfA("z1.bmV3.dG9rZW4", atSecond(1800))});
  auto gate = observe(rig.runtime->requireVaultUnlock("11111111-1111-4111-8111-111111111111"));
  rig.base.scheduler.advanceBy(1s);
  ASSERT_TRUE(gate->done);
  ASSERT_FALSE(gate->error);
  // The gate hides the session from currentSession(), so the renewal has to take the persisted
  // one; the bearer below shows that it is the initial token.
  ASSERT_EQ(rig.runtime->currentSession(), std::nullopt);
  auto renewal = observe(rig.root().leaseRenewal().renewCurrentSessionLease(ZelvaneHumanActivityEvent{atSecond(1)}));
  rig.base.scheduler.advanceBy(2s);
  ASSERT_TRUE(renewal->done);
  EXPECT_FALSE(renewal->error);
  ASSERT_EQ(rig.activityCalls.size(), 1u);
  EXPECT_EQ(rig.activityCalls[0].bearer, "z1.aGVhZA.c2ln");
}

// Takes away the runtime itself, so the renewal fails at its first check and sends nothing.
TEST(RootLeaseRenewal, WithoutASessionTheLeaseIsUnavailable) {
  RootLeaseRig rig;
  rig.root().context().services.sessionRuntime = nullptr;
  auto renewal = observe(rig.root().leaseRenewal().renewCurrentSessionLease(ZelvaneHumanActivityEvent{atSecond(0)}));
  rig.base.scheduler.advanceBy(1s);
  ASSERT_TRUE(renewal->done);
  EXPECT_EQ(failureText(renewal->error), "Bad state: Current session lease is unavailable.");
  EXPECT_TRUE(rig.activityCalls.empty());
}

// Two renewals of one session race: the first rotation is installed, the
// second answer finds another token of the family in place.
TEST(RootLeaseRenewal, AnAnswerOvertakenByAnotherRotationIsAcceptedOnlyWithoutALaterLease) {
  // The lease of the second answer in seconds and the error text expected for it; "no error"
  // stands for a renewal that succeeds.
  struct Row {
    std::int64_t secondLease;
    std::string failure;
  };
  // The first answer installs a lease of 1800. A second lease of 1700 or 1800 is covered by it and
  // passes; 1900 promises more than the installed token gives and is refused.
  for (const Row& row : {Row{1700, "no error"}, Row{1800, "no error"},
                         Row{1900, "Bad state: The Z2 activity response was superseded."}}) {
    SCOPED_TRACE(row.secondLease);
    RootLeaseRig rig;
    ASSERT_TRUE(rig.initial.has_value());
    rig.answers.push_back({1s, RootLeaseRig::tokenOfA("z1.Zmlyc3Q.dG9rZW4", atSecond(1800))});
    rig.answers.push_back({2s, RootLeaseRig::tokenOfA("z1.c2Vjb25k.dG9rZW4", atSecond(row.secondLease))});
    auto first = observe(rig.root().leaseRenewal().renewCurrentSessionLease(ZelvaneHumanActivityEvent{atSecond(0)}));
    auto second = observe(rig.root().leaseRenewal().renewCurrentSessionLease(ZelvaneHumanActivityEvent{atSecond(0)}));
    rig.base.scheduler.advanceBy(5s);
    ASSERT_TRUE(first->done && second->done);
    EXPECT_FALSE(first->error);
    EXPECT_EQ(second->error ? failureText(second->error) : "no error", row.failure);
    // In all three rows the first token stays in place; the second one is not installed even when
    // its renewal succeeds.
    EXPECT_EQ(rig.runtime->currentSession()->sessionToken(), "z1.Zmlyc3Q.dG9rZW4");
  }
}

}  // namespace
}  // namespace zelvane
