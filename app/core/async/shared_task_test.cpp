/*
 * Shares one piece of work among several callers and checks that it runs once and that each caller
 * sees the same outcome. Virtual time holds the work open while callers queue up, and moving it to
 * the end of the sleep finishes the work and resumes them. A shared counter records the runs.
 */
#include "app/core/async/shared_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

QCoro::Task<std::string> countedWork(VirtualScheduler& scheduler, std::shared_ptr<int> runs, Duration delay,
                                     bool fail) {
  // Counted before the first suspension, so a second start would show up even if it never
  // finished.
  ++*runs;
  co_await scheduler.sleepFor(delay);
  if (fail) throw StateError("shared work failed");
  co_return std::string("result");
}

TEST(SharedTaskTest, AwaitedThreeTimesTheWorkRunsOnceAndEveryWaiterGetsTheValue) {
  VirtualScheduler scheduler;
  auto runs = std::make_shared<int>(0);
  SharedTask<std::string> shared(countedWork(scheduler, runs, 5s, false));

  std::vector<std::shared_ptr<const TaskOutcome<std::string>>> waiters;
  for (int i = 0; i < 3; ++i) waiters.push_back(observe(shared.get()));
  // This is 4s of the 5s sleep, so everyone is still suspended; the next second completes the work
  // and wakes them all within advanceBy.
  scheduler.advanceBy(4s);
  for (const auto& waiter : waiters) EXPECT_FALSE(waiter->done);
  EXPECT_FALSE(shared.isDone());

  scheduler.advanceBy(1s);
  EXPECT_TRUE(shared.isDone());
  for (const auto& waiter : waiters) {
    ASSERT_TRUE(waiter->done);
    EXPECT_EQ(waiter->value, "result");
  }
  // A caller that comes after the end gets the same value at once.
  EXPECT_EQ(runToCompletion(shared.get()), "result");
  EXPECT_EQ(*runs, 1);
}

TEST(SharedTaskTest, AFailingWorkFailsEveryWaiterWithTheSameException) {
  VirtualScheduler scheduler;
  auto runs = std::make_shared<int>(0);
  SharedTask<std::string> shared(countedWork(scheduler, runs, 1s, true));
  SharedTask<std::string> copy = shared;

  std::vector<std::shared_ptr<const TaskOutcome<std::string>>> waiters;
  waiters.push_back(observe(shared.get()));
  waiters.push_back(observe(copy.get()));
  waiters.push_back(observe(shared.get()));
  scheduler.advanceBy(1s);

  const StateError* first = nullptr;
  for (const auto& waiter : waiters) {
    ASSERT_TRUE(waiter->done);
    ASSERT_NE(waiter->error, nullptr);
    try {
      std::rethrow_exception(waiter->error);
    } catch (const StateError& error) {
      EXPECT_EQ(error.text(), "Bad state: shared work failed");
      // The address stays valid after the catch block, because the waiter's outcome still holds
      // the exception.
      if (first == nullptr) first = &error;
      EXPECT_EQ(&error, first) << "every waiter sees the one exception object";
    }
  }
  EXPECT_THROW(runToCompletion(copy.get()), StateError);
  EXPECT_EQ(*runs, 1);
}

QCoro::Task<void> voidWork(VirtualScheduler& scheduler, std::shared_ptr<int> runs) {
  co_await scheduler.sleepFor(1s);
  ++*runs;
}

TEST(SharedTaskTest, WaitersOutliveTheHandlesAndVoidWorkIsShared) {
  VirtualScheduler scheduler;
  auto runs = std::make_shared<int>(0);
  std::vector<std::shared_ptr<const TaskOutcome<void>>> waiters;
  {
    // The frame that awaits the work owns the task and a share of the state, so neither depends on
    // this handle.
    SharedTask<void> shared(voidWork(scheduler, runs));
    waiters.push_back(observe(shared.get()));
    waiters.push_back(observe(shared.get()));
  }  // every handle gone while the work still runs
  scheduler.advanceBy(1s);
  EXPECT_EQ(*runs, 1);
  for (const auto& waiter : waiters) {
    EXPECT_TRUE(waiter->done);
    EXPECT_EQ(waiter->error, nullptr);
  }
}

QCoro::Task<int> immediateValue(int value) { co_return value; }

TEST(SharedTaskTest, WorkThatIsAlreadyDoneAndAnEmptyHandle) {
  // The work never suspends, so it has finished and recorded its value before the constructor
  // returns.
  SharedTask<int> done(immediateValue(3));
  EXPECT_TRUE(done.isDone());
  EXPECT_EQ(runToCompletion(done.get()), 3);
  EXPECT_EQ(runToCompletion(done.get()), 3);

  SharedTask<int> empty;
  EXPECT_FALSE(empty.isValid());
  EXPECT_FALSE(empty.isDone());
  // get() is an ordinary function and not a coroutine, so the error comes straight out of the call
  // and nothing has to be awaited.
  EXPECT_THROW(empty.get(), StateError);
}

}  // namespace
}  // namespace zelvane
