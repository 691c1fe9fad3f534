/*
 * Checks the order, timing and lifetime rules of NamedLocks against exact expected logs and
 * outcomes. In the scenarios on virtual time, actions queued with runExclusive write to the log of
 * a shared Scenario and sleep on its scheduler, while observe records what a caller would get. A
 * test queues its actions first, then lets the scheduler deliver turns and move time, and compares
 * only after that. The last test runs on the Qt event loop through runToCompletion instead.
 */
#include "app/core/async/named_locks.h"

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

namespace zelvane {
namespace {

using namespace std::chrono_literals;

using Entry = test::TimelineEntry;
using Log = test::TimelineLog;

// Shared by the actions of one scenario. Actions are lambdas that capture
// only this shared_ptr and values, never references.
struct Scenario {
  VirtualScheduler scheduler;
  NamedLocks locks;
  Log log;

  // Stamps the entry with virtual milliseconds, so a 3s sleep shows up as exactly 3000 and
  // timelines compare without tolerance.
  void note(std::string what) { log.push_back({std::move(what), test::elapsedMs(scheduler)}); }
};

// An action that notes its start, waits `duration` of virtual time, notes its
// end and returns its name, or fails when `fails` is set.
auto timedAction(std::shared_ptr<Scenario> scenario, std::string name, Duration duration, bool fails = false) {
  // The coroutine reads the captures through the closure after each suspension. That holds because
  // runExclusiveOn keeps its copy of the action in its own frame until the task has finished.
  return [scenario, name, duration, fails]() -> QCoro::Task<std::string> {
    scenario->note(name + " start");
    co_await scenario->scheduler.sleepFor(duration);
    if (fails) {
      scenario->note(name + " fails");
      // The exception travels through runExclusiveOn to the caller; on the way the turn is
      // destroyed and hands the lock to the next waiter.
      throw StateError(name + " failed");
    }
    scenario->note(name + " end");
    co_return name;
  };
}

TEST(NamedLocksTest, ActionsOfOneNameRunInCallOrderAndOtherNamesInterleave) {
  auto scenario = std::make_shared<Scenario>();
  auto a1 = observe(scenario->locks.runExclusive("a", timedAction(scenario, "a1", 3s)));
  auto b1 = observe(scenario->locks.runExclusive("b", timedAction(scenario, "b1", 1s)));
  auto a2 = observe(scenario->locks.runExclusive("a", timedAction(scenario, "a2", 1s, /*fails=*/true)));
  auto b2 = observe(scenario->locks.runExclusive("b", timedAction(scenario, "b2", 1s)));
  auto a3 = observe(scenario->locks.runExclusive("a", timedAction(scenario, "a3", 2s)));

  EXPECT_TRUE(scenario->log.empty()) << "no action starts inside the call that queues it";
  // Tasks start eagerly, so each call has already taken its place in the registry: five actions,
  // but only the two names a and b.
  EXPECT_EQ(scenario->locks.heldNameCount(), 2u);

  scenario->scheduler.runUntilIdle();

  // Name a is busy from 0 to 3, 3 to 4 and 4 to 6 seconds, name b from 0 to 1 and 1 to 2. A start
  // carries the same time as the end before it, because a handover costs an event loop turn but no
  // virtual time.
  EXPECT_EQ(scenario->log, (Log{{"a1 start", 0},
                                {"b1 start", 0},
                                {"b1 end", 1000},
                                {"b2 start", 1000},
                                {"b2 end", 2000},
                                {"a1 end", 3000},
                                {"a2 start", 3000},
                                {"a2 fails", 4000},
                                {"a3 start", 4000},
                                {"a3 end", 6000}}));
  EXPECT_EQ(a1->value, "a1");
  EXPECT_EQ(b1->value, "b1");
  EXPECT_EQ(b2->value, "b2");
  EXPECT_EQ(a3->value, "a3") << "the failure of a2 does not reach the next waiter";
  // Checked first because the error stays null until the task has finished, and a null
  // exception_ptr must not be rethrown.
  ASSERT_TRUE(a2->done);
  EXPECT_THROW(std::rethrow_exception(a2->error), StateError);
  EXPECT_EQ(scenario->locks.heldNameCount(), 0u);
}

// Both calls of the test body take their places before outer gets its first turn, so the chain of
// a becomes outer, queued before inner1, inner1, inner2.
TEST(NamedLocksTest, ActionsQueuedFromRunningActionsKeepFifoOrder) {
  auto scenario = std::make_shared<Scenario>();
  // The first action queues two more on its own name and one on another name
  // without awaiting them; they wait behind what was queued before them.
  auto outer = [scenario]() -> QCoro::Task<std::string> {
    scenario->note("outer start");
    // Awaiting this task here would never end: outer holds a until it returns, and inner1 needs a
    // to start.
    scenario->locks.runExclusive("a", timedAction(scenario, "inner1", 1s));
    co_await scenario->scheduler.sleepFor(1s);
    scenario->locks.runExclusive("a", timedAction(scenario, "inner2", 1s));
    // Name b is free, so this action starts at 1000 while outer is still asleep.
    scenario->locks.runExclusive("b", timedAction(scenario, "other", 1s));
    co_await scenario->scheduler.sleepFor(1s);
    scenario->note("outer end");
    co_return std::string("outer");
  };
  scenario->locks.runExclusive("a", outer);
  scenario->locks.runExclusive("a", timedAction(scenario, "queued before inner1", 1s));

  scenario->scheduler.runUntilIdle();

  // Two sleeps end at 2000. Outer began its own before other had started, so it wakes first, and
  // the turn it passes on arrives before other wakes.
  EXPECT_EQ(scenario->log, (Log{{"outer start", 0},
                                {"other start", 1000},
                                {"outer end", 2000},
                                {"queued before inner1 start", 2000},
                                {"other end", 2000},
                                {"queued before inner1 end", 3000},
                                {"inner1 start", 3000},
                                {"inner1 end", 4000},
                                {"inner2 start", 4000},
                                {"inner2 end", 5000}}));
  EXPECT_EQ(scenario->locks.heldNameCount(), 0u);
}

TEST(NamedLocksTest, AFreeNameStartsFromTheEventLoopAndItsEntryGoesWithTheLastWaiter) {
  auto scenario = std::make_shared<Scenario>();
  auto first = observe(scenario->locks.runExclusive("solo", timedAction(scenario, "first", 0s)));
  EXPECT_TRUE(scenario->log.empty());
  // The entry is made by the call itself, so a name counts as held while its first action still
  // waits for the event loop.
  EXPECT_TRUE(scenario->locks.isHeld("solo"));

  scenario->scheduler.settle();  // the queued turn arrives
  // Even a 0s sleep suspends, and settle leaves it pending, so only the start is logged so far.
  EXPECT_EQ(scenario->log, (Log{{"first start", 0}}));
  scenario->scheduler.runUntilIdle();
  EXPECT_EQ(first->value, "first");
  EXPECT_FALSE(scenario->locks.isHeld("solo"));

  // When its caller resumes, the entry of the last action is already gone; the
  // next call starts a fresh chain.
  auto observer = [scenario]() -> QCoro::Task<bool> {
    co_await scenario->locks.runExclusive("solo", timedAction(scenario, "second", 1s));
    co_return scenario->locks.isHeld("solo");
  };
  // The closure is a named local because the suspended coroutine still reads its captured
  // scenario; a temporary would be gone by then.
  auto heldWhenResumed = observe(observer());
  scenario->scheduler.runUntilIdle();
  // An empty optional does not equal false, so this also proves that the observer finished.
  EXPECT_EQ(heldWhenResumed->value, false);
  EXPECT_EQ(scenario->locks.heldNameCount(), 0u);
}

TEST(NamedLocksTest, FailuresOfEveryKindStayWithTheirCaller) {
  auto scenario = std::make_shared<Scenario>();
  // A coroutine that fails before its first suspension.
  auto failsAtOnce = [scenario]() -> QCoro::Task<std::string> {
    scenario->note("fails at once");
    throw std::runtime_error("no result");
    // Never reached, but it makes the lambda a coroutine: the throw is stored in the returned task
    // instead of leaving the call.
    co_return std::string();
  };
  // A plain callable that throws instead of returning a task.
  struct NotACoroutine {
    std::shared_ptr<Scenario> scenario;
    QCoro::Task<std::string> operator()() const {
      scenario->note("not a coroutine");
      // Leaves std::invoke directly, so it is the frame of runExclusiveOn that catches it and
      // stores it for the caller.
      throw std::logic_error("before any task");
    }
  };
  auto failing = observe(scenario->locks.runExclusive("x", failsAtOnce));
  auto notCoroutine = observe(scenario->locks.runExclusive("x", NotACoroutine{scenario}));
  auto next = observe(scenario->locks.runExclusive("x", timedAction(scenario, "next", 1s)));

  scenario->scheduler.runUntilIdle();

  EXPECT_THROW(std::rethrow_exception(failing->error), std::runtime_error);
  EXPECT_THROW(std::rethrow_exception(notCoroutine->error), std::logic_error);
  EXPECT_EQ(next->value, "next");
  // The two failing actions never sleep, so everything up to the start of next happens at 0.
  EXPECT_EQ(scenario->log, (Log{{"fails at once", 0}, {"not a coroutine", 0}, {"next start", 0}, {"next end", 1000}}));
  EXPECT_EQ(scenario->locks.heldNameCount(), 0u);
}

TEST(NamedLocksTest, ALongChainOfActionsThatFinishAtOnceKeepsOrderWithoutDeepStacks) {
  auto scenario = std::make_shared<Scenario>();
  auto order = std::make_shared<std::vector<int>>();
  constexpr int kActions = 20000;
  // Each finished action posts the next turn to the event loop instead of resuming it directly.
  // With direct resumption, 20000 handovers would nest on one stack.
  for (int i = 0; i < kActions; ++i) {
    scenario->locks.runExclusive("busy", [order, i]() -> QCoro::Task<void> {
      order->push_back(i);
      co_return;
    });
  }
  EXPECT_TRUE(order->empty());
  scenario->scheduler.settle();
  // Stops the test on a short result, so the loop below cannot index past the end.
  ASSERT_EQ(order->size(), static_cast<std::size_t>(kActions));
  for (int i = 0; i < kActions; ++i) ASSERT_EQ((*order)[i], i);
  EXPECT_EQ(scenario->locks.heldNameCount(), 0u);
}

// Each queued coroutine shares ownership of the registry through its turn, so the chain survives
// both the dropped tasks and the destroyed NamedLocks.
TEST(NamedLocksTest, QueuedActionsRunEvenWhenTheirCallersAndTheLocksObjectAreGone) {
  auto scenario = std::make_shared<Scenario>();
  auto locks = std::make_unique<NamedLocks>();
  locks->runExclusive("gone", timedAction(scenario, "dropped caller 1", 1s));  // task dropped at once
  locks->runExclusive("gone", timedAction(scenario, "dropped caller 2", 1s, /*fails=*/true));
  auto last = observe(locks->runExclusive("gone", timedAction(scenario, "awaited", 1s)));
  locks.reset();

  scenario->scheduler.runUntilIdle();

  EXPECT_EQ(scenario->log, (Log{{"dropped caller 1 start", 0},
                                {"dropped caller 1 end", 1000},
                                {"dropped caller 2 start", 1000},
                                {"dropped caller 2 fails", 2000},
                                {"awaited start", 2000},
                                {"awaited end", 3000}}));
  EXPECT_EQ(last->value, "awaited");
}

// An owner whose actions use it closes its locks as it goes: from then on no
// action starts (queued before or after the close) and no waiting caller is
// resumed; the one action that runs finishes and its caller resumes.
TEST(NamedLocksTest, AfterCloseNoActionStartsAndOnlyTheRunningOneFinishes) {
  auto scenario = std::make_shared<Scenario>();
  auto running = observe(scenario->locks.runExclusive("closed", timedAction(scenario, "running", 1s)));
  scenario->scheduler.settle();  // its turn arrives: it runs
  // Waits in the queue behind the running action, which discards its waiters instead of passing
  // the lock on once the registry is closed.
  auto queued = observe(scenario->locks.runExclusive("closed", timedAction(scenario, "queued", 1s)));
  // This name is free, so its turn is already posted when close is called; the flag is read again
  // on delivery and the turn is dropped.
  auto otherName = observe(scenario->locks.runExclusive("other", timedAction(scenario, "other name", 1s)));
  EXPECT_FALSE(scenario->locks.isClosed());
  scenario->locks.close();
  EXPECT_TRUE(scenario->locks.isClosed());
  // Gets no place at all: enqueue returns before it touches the entries, and the caller stays
  // suspended.
  auto afterClose = observe(scenario->locks.runExclusive("closed", timedAction(scenario, "after close", 1s)));

  scenario->scheduler.runUntilIdle();
  // Moves well past every 1s sleep, so a late start would still show up in the log.
  scenario->scheduler.advanceBy(10s);

  EXPECT_EQ(scenario->log, (Log{{"running start", 0}, {"running end", 1000}}));
  EXPECT_TRUE(running->done);
  EXPECT_EQ(running->value, "running");
  EXPECT_FALSE(queued->done);
  EXPECT_FALSE(otherName->done);
  EXPECT_FALSE(afterClose->done);
}

// Closing reaches the actions that outlive the locks object as well.
TEST(NamedLocksTest, ClosedLocksStartNothingAfterTheyAreGone) {
  auto scenario = std::make_shared<Scenario>();
  auto locks = std::make_unique<NamedLocks>();
  auto first = observe(locks->runExclusive("gone", timedAction(scenario, "first", 1s)));
  auto second = observe(locks->runExclusive("gone", timedAction(scenario, "second", 1s)));
  locks->close();
  // The posted turn of first shares the registry, so it can still read the closed flag after the
  // object is gone.
  locks.reset();

  scenario->scheduler.runUntilIdle();

  EXPECT_TRUE(scenario->log.empty());
  EXPECT_FALSE(first->done);
  EXPECT_FALSE(second->done);
}

TEST(NamedLocksTest, WorksUnderTheRealEventLoop) {
  NamedLocks locks;
  auto order = std::make_shared<std::vector<std::string>>();
  auto step = [order](std::string name) {
    return [order, name]() -> QCoro::Task<int> {
      order->push_back(name);
      // Returns its position in the run order, so the results 1 and 2 show who ran first.
      co_return static_cast<int>(order->size());
    };
  };
  auto first = locks.runExclusive("real", step("one"));
  auto second = locks.runExclusive("real", step("two"));
  // Waiting for the second task has to run the first one too, since both use one name.
  EXPECT_EQ(runToCompletion(std::move(second)), 2);
  // This task finished during the wait above, so its result is returned without entering an event
  // loop.
  EXPECT_EQ(runToCompletion(std::move(first)), 1);
  EXPECT_EQ(*order, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(locks.heldNameCount(), 0u);
}

}  // namespace
}  // namespace zelvane
