// The check-in outcomes' exact forms, the outcome kind of each failure, and
// the restore latch on a set clock.
#include "app/key_authority/heartbeat/z7_heartbeat_outcomes.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "app/core/clock_fake.h"
#include "app/heartbeat/z7_heartbeat_restore_latch.h"

namespace zelvane {
namespace {

using K = Z7HeartbeatOutcomeKind;

// The cases cover both values of the interrupted flag because they share one message: whether the
// timer was reset can be read from timerReset() only, not from the text.
TEST(Z7HeartbeatOutcomesTest, TheApiShapedOutcomesAre409sOfTheLocalPathWithoutCode) {
  struct Case {
    // A callable that throws, so each case raises its own concrete type and the single handler
    // below shows that it can be caught as ZelvaneApiException.
    std::function<void()> raise;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[] { throw Z7HeartbeatSettlingException(); }, "z7_heartbeat_settling"},
      {[] { throw Z7HeartbeatRestoreRequiredException(); }, "z7_heartbeat_restore_required"},
      {[] { throw Z7HeartbeatInterruptedException(true); }, "z7_heartbeat_interrupted"},
      {[] { throw Z7HeartbeatInterruptedException(false); }, "z7_heartbeat_interrupted"},
      {[] { throw Z7HeartbeatHeldException(); }, "z7_heartbeat_held"},
      {[] { throw Z7HeartbeatBlockedException(); }, "z7_heartbeat_blocked"},
      {[] { throw Z7HeartbeatStaleGenerationException(); }, "z7_heartbeat_stale_generation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      c.raise();
      // FAIL leaves the test function at once, so the cases after one that raised nothing are not
      // run.
      FAIL() << "nothing raised";
    } catch (const ZelvaneApiException& e) {
      EXPECT_EQ(e.statusCode(), 409);
      EXPECT_EQ(e.path(), "z7-heartbeat:local");
      EXPECT_EQ(e.message(), c.message);
      EXPECT_FALSE(e.code().has_value());
      // The whole text is built from status, path and message, for example
      // "ZelvaneApiException(409) z7-heartbeat:local: z7_heartbeat_held".
      EXPECT_EQ(e.text(), "ZelvaneApiException(409) z7-heartbeat:local: " + c.message);
    }
  }
}

TEST(Z7HeartbeatOutcomesTest, ThePlainOutcomesHaveTheirTextForms) {
  EXPECT_EQ(Z7HeartbeatExecutorException("Plan is empty.").text(), "Z7HeartbeatExecutorException: Plan is empty.");
  EXPECT_EQ(Z7HeartbeatExecutorException("Plan is empty.").message(), "Plan is empty.");
  EXPECT_EQ(Z7HeartbeatFrequencyChangedException().text(), "Z7HeartbeatFrequencyChangedException");
  // Two exception_ptr values are equal only when they refer to the same exception object, so the
  // comparison below shows that the cause is kept as that object and not rebuilt.
  const auto cause = std::make_exception_ptr(StateError("cause"));
  const Z7HeartbeatNotStartedException preSend(Z7HeartbeatNotStartedPhase::preSend, cause);
  // The exception's text holds the bare member name, while toString of the phase puts the enum's
  // name in front of it. Both forms are fixed here.
  EXPECT_EQ(preSend.text(), "Z7HeartbeatNotStartedException(preSend)");
  EXPECT_EQ(preSend.cause(), cause);
  EXPECT_EQ(Z7HeartbeatNotStartedException(Z7HeartbeatNotStartedPhase::definitiveRejection, nullptr).text(),
            "Z7HeartbeatNotStartedException(definitiveRejection)");
  EXPECT_EQ(toString(Z7HeartbeatNotStartedPhase::definitiveRejection),
            "Z7HeartbeatNotStartedPhase.definitiveRejection");
  std::ostringstream out;
  out << K::interruptedTimerReset << " " << Z7HeartbeatNotStartedPhase::preSend;
  EXPECT_EQ(out.str(), "Z7HeartbeatOutcomeKind.interruptedTimerReset Z7HeartbeatNotStartedPhase.preSend");
}

TEST(Z7HeartbeatOutcomesTest, EachFailureMapsToItsOutcomeKind) {
  struct Case {
    std::string name;
    std::exception_ptr failure;
    // The expected kind is text so that "none" can stand for an empty optional next to the real
    // member names.
    std::string kind;
  };
  // The C++ type of the failure decides the kind, not its status or message: a plain
  // ZelvaneApiException with 409 and "z7_heartbeat_blocked" gives none, while
  // Z7HeartbeatBlockedException gives blocked. A null pointer also has to give none, since
  // rethrowing a null exception_ptr is undefined.
  const std::vector<Case> cases = {
      {"restore required", std::make_exception_ptr(Z7HeartbeatRestoreRequiredException()),
       "Z7HeartbeatOutcomeKind.restoreRequired"},
      {"blocked", std::make_exception_ptr(Z7HeartbeatBlockedException()), "Z7HeartbeatOutcomeKind.blocked"},
      {"held", std::make_exception_ptr(Z7HeartbeatHeldException()), "Z7HeartbeatOutcomeKind.held"},
      {"interrupted, timer reset", std::make_exception_ptr(Z7HeartbeatInterruptedException(true)),
       "Z7HeartbeatOutcomeKind.interruptedTimerReset"},
      {"interrupted, unknown", std::make_exception_ptr(Z7HeartbeatInterruptedException(false)),
       "Z7HeartbeatOutcomeKind.interruptedUnknown"},
      {"settling", std::make_exception_ptr(Z7HeartbeatSettlingException()), "Z7HeartbeatOutcomeKind.settling"},
      {"stale generation", std::make_exception_ptr(Z7HeartbeatStaleGenerationException()),
       "Z7HeartbeatOutcomeKind.staleLink"},
      {"frequency changed", std::make_exception_ptr(Z7HeartbeatFrequencyChangedException()), "none"},
      {"executor", std::make_exception_ptr(Z7HeartbeatExecutorException("x")), "none"},
      {"not started",
       std::make_exception_ptr(Z7HeartbeatNotStartedException(Z7HeartbeatNotStartedPhase::preSend, nullptr)), "none"},
      {"a server 409 with the same message",
       std::make_exception_ptr(ZelvaneApiException(409, "z7_heartbeat_blocked", "/v1/users/u/heartbeat")), "none"},
      {"a standard exception", std::make_exception_ptr(std::runtime_error("x")), "none"},
      {"nothing", nullptr, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<K> kind = z7HeartbeatOutcomeKindOf(c.failure);
    EXPECT_EQ(kind ? toString(*kind) : "none", c.kind);
  }
}

TEST(Z7HeartbeatRestoreLatchTest, TheLatchHoldsForLessThan600Seconds) {
  struct Case {
    std::string name;
    // The value -1 is a marker for 599,999,999 microseconds, the last step before the limit, which
    // whole seconds cannot express. Other negative values, such as -5, really move the clock back.
    std::int64_t elapsedSeconds;
    bool armed;
  };
  // The limit is exclusive: 599.999999 s still holds and exactly 600 s does not. An armed time
  // that lies ahead of the clock counts as not armed.
  const std::vector<Case> cases = {
      {"at once", 0, true},          {"599 s", 599, true},     {"599.999999 s", -1, true},
      {"exactly 600 s", 600, false}, {"an hour", 3600, false}, {"armed time in the future", -5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clock and latch are new for each case, so no entry or elapsed time carries over to the next
    // one.
    FakeClock clock(UtcInstant::fromSeconds(1766138400));
    Z7HeartbeatRestoreLatch latch(clock);
    latch.arm("User-1");
    if (c.elapsedSeconds == -1) {
      clock.advance(std::chrono::microseconds(599999999));
    } else {
      clock.advance(std::chrono::seconds(c.elapsedSeconds));
    }
    // isArmed has to be asked before hasEntry: the missing entry expected for the cases that did
    // not hold is the state that isArmed leaves behind.
    EXPECT_EQ(latch.isArmed("User-1"), c.armed);
    // A latch that did not hold is gone, even if the clock comes back.
    EXPECT_EQ(latch.hasEntry("User-1"), c.armed);
  }
}

// Consuming answers whether the latch held and removes it, so a second call right after a
// successful one gives false.
TEST(Z7HeartbeatRestoreLatchTest, ConsumingRemovesTheEntryInEveryCase) {
  FakeClock clock(UtcInstant::fromSeconds(1766138400));
  Z7HeartbeatRestoreLatch latch(clock);
  latch.arm("user-a");
  clock.advance(std::chrono::seconds(599));
  EXPECT_TRUE(latch.consume("user-a"));
  EXPECT_FALSE(latch.consume("user-a"));
  // An expired latch is removed by consuming it too.
  latch.arm("user-a");
  // The age counts from the second arming, so this is exactly 600 s and just past the limit,
  // although the clock has moved 1199 s in total.
  clock.advance(std::chrono::seconds(600));
  EXPECT_FALSE(latch.consume("user-a"));
  EXPECT_FALSE(latch.hasEntry("user-a"));
  // Arming again replaces the armed time.
  latch.arm("user-a");
  clock.advance(std::chrono::seconds(500));
  latch.arm("user-a");
  // Now 1000 s have passed since the first arming but only 500 s since the second, so the latch
  // holds only if the later time replaced the earlier one.
  clock.advance(std::chrono::seconds(500));
  EXPECT_TRUE(latch.isArmed("user-a"));
}

TEST(Z7HeartbeatRestoreLatchTest, UsersAreKeptApartByTheIdAsGivenAndClearForgetsAll) {
  FakeClock clock(UtcInstant::fromSeconds(1766138400));
  Z7HeartbeatRestoreLatch latch(clock);
  latch.arm("user-a");
  latch.arm("user-b");
  // A leading space or another letter case makes a different user: ids are compared without
  // trimming or case folding.
  EXPECT_FALSE(latch.isArmed(" user-a"));
  EXPECT_FALSE(latch.isArmed("USER-A"));
  EXPECT_TRUE(latch.consume("user-a"));
  EXPECT_TRUE(latch.isArmed("user-b"));
  // Armed again because the consume above removed it, so that clear has two entries to forget.
  latch.arm("user-a");
  latch.clear();
  EXPECT_FALSE(latch.isArmed("user-a"));
  EXPECT_FALSE(latch.isArmed("user-b"));
}

TEST(Z7HeartbeatRestoreLatchTest, TheSharedLatchIsOneInstance) {
  EXPECT_EQ(&Z7HeartbeatRestoreLatch::shared(), &Z7HeartbeatRestoreLatch::shared());
}

}  // namespace
}  // namespace zelvane
