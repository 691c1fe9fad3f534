/*
 * Checks both schedulers: the virtual one through timelines that pair a label with the virtual
 * milliseconds at which it was noted, the real one through short sleeps on the Qt event loop. A
 * timeline test schedules calls, moves time and compares the whole log, so order and deadlines are
 * checked together. The real tests have no exact times to compare; they check lower bounds, order
 * and side effects after a sleep long enough for the other timers to fall due. Weak pointers to
 * captured values show when a callback is released.
 */
#include "app/core/async/scheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/errors.h"
#include "tests/support/virtual_time_log.h"
#include "tests/support/warning_capture.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

using Entry = test::TimelineEntry;
using Log = test::TimelineLog;

std::int64_t msOf(const VirtualScheduler& scheduler) { return test::elapsedMs(scheduler); }

// The time is read when the callback runs, so an entry shows the deadline the scheduler had moved
// to, not the time of scheduling.
void note(const std::shared_ptr<Log>& log, const VirtualScheduler& scheduler, std::string what) {
  log->push_back({std::move(what), msOf(scheduler)});
}

TEST(VirtualSchedulerTest, FiresInDeadlineOrderAndFifoForEqualDeadlines) {
  struct Call {
    const char* name;
    Duration delay;
  };
  struct Case {
    const char* title;
    std::vector<Call> calls;
    std::vector<Duration> steps;
    Log expected;
  };
  // In the second case the steps end at 2000, 3999 and 4000 ms: the first includes the deadline of
  // a, the second stops one millisecond short of b and the last reaches it. In the third, -5s is
  // clamped to zero, so "now" fires at 0 although it was scheduled after "late".
  const std::vector<Case> cases = {
      {"deadline order, ties in scheduling order, one step",
       {{"a", 3s}, {"b", 1s}, {"c", 1s}, {"d", 0s}, {"e", 1s}},
       {5s},
       {{"d", 0}, {"b", 1000}, {"c", 1000}, {"e", 1000}, {"a", 3000}}},
      {"a step ends exactly on a deadline and includes it",
       {{"a", 2s}, {"b", 4s}},
       {2s, 1999ms, 1ms},
       {{"a", 2000}, {"b", 4000}}},
      {"a negative delay counts as zero", {{"late", 1s}, {"now", -5s}}, {1s}, {{"now", 0}, {"late", 1000}}},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.title);
    VirtualScheduler scheduler;
    auto log = std::make_shared<Log>();
    for (const auto& call : testCase.calls) {
      std::string name = call.name;
      scheduler.callAfter(call.delay, [log, &scheduler, name] { note(log, scheduler, name); });
    }
    EXPECT_TRUE(log->empty()) << "nothing may fire inside callAfter";
    Duration total{0};
    for (auto step : testCase.steps) {
      scheduler.advanceBy(step);
      total += step;
      EXPECT_EQ(scheduler.elapsed(), total);
    }
    EXPECT_EQ(*log, testCase.expected);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
  }
}

// The callback at 1s adds deadlines at 1s, 3s and 11s. The loop in advanceBy looks up the earliest
// call again after each firing, so the first two still fire within the step, around the call
// already waiting at 2s. The one at 11s lies past the target of 5s and stays pending.
TEST(VirtualSchedulerTest, CallsScheduledByCallbacksFireAtTheirOwnDeadlineWithinTheSameStep) {
  VirtualScheduler scheduler;
  auto log = std::make_shared<Log>();
  scheduler.callAfter(1s, [log, &scheduler] {
    note(log, scheduler, "first");
    scheduler.callAfter(0s, [log, &scheduler] { note(log, scheduler, "zero after first"); });
    scheduler.callAfter(2s, [log, &scheduler] { note(log, scheduler, "two after first"); });
    scheduler.callAfter(10s, [log, &scheduler] { note(log, scheduler, "ten after first"); });
  });
  scheduler.callAfter(2s, [log, &scheduler] { note(log, scheduler, "second"); });

  scheduler.advanceBy(5s);

  EXPECT_EQ(*log, (Log{{"first", 1000}, {"zero after first", 1000}, {"second", 2000}, {"two after first", 3000}}));
  EXPECT_EQ(scheduler.pendingCount(), 1u);
  EXPECT_EQ(msOf(scheduler), 5000);
}

TEST(VirtualSchedulerTest, CancelStopsTheCallAndReleasesItsCallback) {
  VirtualScheduler scheduler;
  auto log = std::make_shared<Log>();
  auto captured = std::make_shared<int>(7);
  std::weak_ptr<int> watch = captured;

  ScheduledCall cancelled = scheduler.callAfter(1s, [log, captured, &scheduler] { note(log, scheduler, "cancelled"); });
  ScheduledCall kept = scheduler.callAfter(1s, [log, &scheduler] { note(log, scheduler, "kept"); });
  // Leaves the callback as the only owner, so watch tells whether the callback was released.
  captured.reset();
  EXPECT_TRUE(cancelled.isPending());

  ScheduledCall copy = cancelled;
  copy.cancel();
  EXPECT_FALSE(cancelled.isPending()) << "copies share one call";
  EXPECT_TRUE(watch.expired()) << "a cancelled call must not keep what its callback captured";
  EXPECT_EQ(scheduler.pendingCount(), 1u);

  scheduler.advanceBy(1s);
  EXPECT_EQ(*log, (Log{{"kept", 1000}}));
  EXPECT_FALSE(kept.isPending());
  kept.cancel();  // after firing: nothing happens
  cancelled.cancel();
  EXPECT_FALSE(ScheduledCall().isPending());
}

TEST(VirtualSchedulerTest, ACallbackCanCancelALaterCallDueAtTheSameTime) {
  VirtualScheduler scheduler;
  auto log = std::make_shared<Log>();
  auto later = std::make_shared<ScheduledCall>();
  scheduler.callAfter(1s, [log, later, &scheduler] {
    note(log, scheduler, "canceller");
    // The victim is still in the queue here, because due calls are taken out one by one and not
    // collected beforehand.
    later->cancel();
  });
  *later = scheduler.callAfter(1s, [log, &scheduler] { note(log, scheduler, "victim"); });
  scheduler.advanceBy(1s);
  EXPECT_EQ(*log, (Log{{"canceller", 1000}}));
}

// The name and the log are taken by value, since the coroutine frame outlives the calling
// expression; the scheduler is only referenced and must outlive the sleep.
QCoro::Task<void> sleepAndNote(VirtualScheduler& scheduler, Duration delay, std::string name,
                               std::shared_ptr<Log> log) {
  note(log, scheduler, name + " sleeps");
  co_await scheduler.sleepFor(delay);
  note(log, scheduler, name + " wakes");
  // Hands on through the Qt event loop, the way the named locks pass turns.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [log, &scheduler, name] { note(log, scheduler, name + " queued call"); },
      Qt::QueuedConnection);
}

// The sleeper schedules its timer first, so it wakes ahead of the other call due at 1s. Waking
// posts a queued call, and the settle at the start of the next fireNext delivers it before that
// other timer, still at 1000 ms.
TEST(VirtualSchedulerTest, ResumedCoroutinesAndTheirQueuedCallsRunBeforeTheNextTimerFires) {
  VirtualScheduler scheduler;
  auto log = std::make_shared<Log>();
  auto sleeper = observe(sleepAndNote(scheduler, 1s, "sleeper", log));
  scheduler.callAfter(1s, [log, &scheduler] { note(log, scheduler, "timer due with the sleeper"); });
  scheduler.callAfter(1001ms, [log, &scheduler] { note(log, scheduler, "timer just after"); });

  scheduler.advanceBy(2s);

  ASSERT_TRUE(sleeper->done);
  EXPECT_EQ(*log, (Log{{"sleeper sleeps", 0},
                       {"sleeper wakes", 1000},
                       {"sleeper queued call", 1000},
                       {"timer due with the sleeper", 1000},
                       {"timer just after", 1001}}));
}

// Both readings come from the scheduler's own clock, which is moved to the deadline before the
// sleeper resumes, so the difference equals the delay exactly.
QCoro::Task<Duration> measureSleepOnClock(VirtualScheduler& scheduler, Duration delay) {
  const Clock& clock = scheduler.clock();
  const UtcInstant before = clock.now();
  co_await scheduler.sleepFor(delay);
  co_return clock.now() - before;
}

TEST(VirtualSchedulerTest, TheClockMovesWithVirtualTime) {
  const UtcInstant start = UtcInstant::fromSeconds(1700000000);
  VirtualScheduler scheduler(start);
  EXPECT_EQ(scheduler.clock().now(), start);

  auto measured = observe(measureSleepOnClock(scheduler, 90s));
  scheduler.advanceBy(89s);
  EXPECT_FALSE(measured->done);
  scheduler.advanceBy(1s);
  ASSERT_TRUE(measured->done);
  EXPECT_EQ(*measured->value, Duration(90s));
  EXPECT_EQ(scheduler.clock().now(), start + Duration(90s));

  // A jump of the wall clock alone does not move the timers.
  scheduler.clock().set(start + Duration(3600s));
  bool fired = false;
  // Virtual time is 90s here, so this falls due at 100s. The clock already stands 3600s past the
  // start, and the ten seconds take it to 3610s.
  scheduler.callAfter(10s, [&fired] { fired = true; });
  scheduler.advanceBy(9s);
  EXPECT_FALSE(fired);
  scheduler.advanceBy(1s);
  EXPECT_TRUE(fired);
  EXPECT_EQ(scheduler.clock().now(), start + Duration(3610s));
}

TEST(VirtualSchedulerTest, RunUntilIdleFiresEverythingAndStopsARunawayChain) {
  VirtualScheduler scheduler;
  auto log = std::make_shared<Log>();
  scheduler.callAfter(7s, [log, &scheduler] { note(log, scheduler, "b"); });
  scheduler.callAfter(2s, [log, &scheduler] {
    note(log, scheduler, "a");
    scheduler.callAfter(30s, [log, &scheduler] { note(log, scheduler, "c"); });
  });
  scheduler.runUntilIdle();
  EXPECT_EQ(*log, (Log{{"a", 2000}, {"b", 7000}, {"c", 32000}}));
  EXPECT_EQ(msOf(scheduler), 32000);

  // A callback that always schedules itself again never becomes idle.
  auto again = std::make_shared<std::function<void()>>();
  *again = [again, &scheduler] { scheduler.callAfter(1s, *again); };
  scheduler.callAfter(1s, *again);
  EXPECT_THROW(scheduler.runUntilIdle(), StateError);
  *again = [] {};
  // The call left in the queue is a copy of the old function. It fires once more and schedules the
  // current, empty one, which ends the chain; replacing the function also broke the cycle of a
  // function that holds itself.
  scheduler.runUntilIdle();
}

TEST(VirtualSchedulerTest, RefusesToMoveBackwardsAndPassesCallbackFailuresToTheTest) {
  VirtualScheduler scheduler;
  EXPECT_THROW(scheduler.advanceBy(-1us), ArgumentError);
  EXPECT_EQ(scheduler.elapsed(), Duration(0));

  bool laterRan = false;
  scheduler.callAfter(1s, [] { throw std::runtime_error("callback broke"); });
  scheduler.callAfter(2s, [&laterRan] { laterRan = true; });
  // The exception leaves advanceBy before it moves on to its target of 3s, so time stays at the
  // failed call's deadline. That call is already off the queue, and two more seconds take time
  // past the one at 2s.
  EXPECT_THROW(scheduler.advanceBy(3s), std::runtime_error);
  EXPECT_EQ(msOf(scheduler), 1000);
  scheduler.advanceBy(2s);
  EXPECT_TRUE(laterRan);
}

TEST(VirtualSchedulerTest, DestroyingTheSchedulerReleasesPendingCallbacks) {
  auto captured = std::make_shared<int>(1);
  std::weak_ptr<int> watch = captured;
  ScheduledCall handle;
  {
    VirtualScheduler scheduler;
    handle = scheduler.callAfter(1s, [captured] {});
    captured.reset();
  }
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(handle.isPending());
  handle.cancel();  // the scheduler is gone: must be harmless
}

// Real timers: kept to a few tens of milliseconds.

QCoro::Task<std::int64_t> realSleepMs(RealScheduler& scheduler, Duration delay) {
  QElapsedTimer timer;
  timer.start();
  co_await scheduler.sleepFor(delay);
  co_return timer.elapsed();
}

// Only lower bounds are checked, as a busy machine may wake the sleeper late. 4500us rounds up to
// 5 ms, so a result of 4 would mean an early wake.
TEST(RealSchedulerTest, SleepsAtLeastTheDelayRoundedUpToMilliseconds) {
  RealScheduler scheduler;
  EXPECT_GE(runToCompletion(realSleepMs(scheduler, 20ms)), 20);
  EXPECT_GE(runToCompletion(realSleepMs(scheduler, 4500us)), 5);
  EXPECT_GE(runToCompletion(realSleepMs(scheduler, 0us)), 0);
}

QCoro::Task<void> sleepReal(RealScheduler& scheduler, Duration delay) { co_await scheduler.sleepFor(delay); }

TEST(RealSchedulerTest, ZeroDelayRunsFromTheEventLoopAndCancelledCallsNeverRun) {
  RealScheduler scheduler;
  std::vector<std::string> log;
  scheduler.callAfter(0ms, [&log] { log.push_back("zero"); });
  ScheduledCall cancelled = scheduler.callAfter(5ms, [&log] { log.push_back("cancelled"); });
  scheduler.callAfter(10ms, [&log] { log.push_back("ten"); });
  EXPECT_TRUE(log.empty());
  cancelled.cancel();
  EXPECT_FALSE(cancelled.isPending());

  // Keeps the event loop running past the 5 ms and 10 ms deadlines, so a cancelled call that still
  // fired would show up in the log.
  runToCompletion(sleepReal(scheduler, 30ms));
  EXPECT_EQ(log, (std::vector<std::string>{"zero", "ten"}));
}

TEST(RealSchedulerTest, ACallbackFailureIsLoggedAndTheLoopGoesOn) {
  WarningCapture capture;
  RealScheduler scheduler;
  bool laterRan = false;
  scheduler.callAfter(1ms, [] { throw StateError("timer callback failed"); });
  scheduler.callAfter(5ms, [&laterRan] { laterRan = true; });
  runToCompletion(sleepReal(scheduler, 15ms));
  EXPECT_TRUE(laterRan);
  EXPECT_EQ(capture.warnings(),
            (std::vector<std::string>{"Scheduled callback failed: Bad state: timer callback failed"}));
}

TEST(RealSchedulerTest, DestroyingTheSchedulerDropsPendingCalls) {
  auto captured = std::make_shared<int>(1);
  std::weak_ptr<int> watch = captured;
  bool ran = false;
  ScheduledCall handle;
  {
    RealScheduler scheduler;
    handle = scheduler.callAfter(1ms, [captured, &ran] { ran = true; });
    captured.reset();
  }
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(handle.isPending());
  handle.cancel();
  // A second scheduler runs the loop past the dropped call's 1 ms deadline; without it, ran would
  // stay false whether or not the timer survived.
  RealScheduler other;
  runToCompletion(sleepReal(other, 10ms));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace zelvane
