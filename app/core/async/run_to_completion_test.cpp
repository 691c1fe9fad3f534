/*
 * Checks that runToCompletion returns results, rethrows failures with their type and gives up on a
 * hung coroutine, and that observe records an outcome without running a loop. The helper
 * coroutines suspend either on queued Qt calls, which need a running event loop, or on a
 * VirtualScheduler, which moves only when the test says so.
 */
#include "app/core/async/run_to_completion.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>

#include <gtest/gtest.h>

#include <chrono>
#include <coroutine>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/core/async/scheduler_fake.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

// Suspends until the Qt event loop delivers a queued call: a step that only
// finishes when someone runs the loop.
struct NextLoopTurn {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiter) {
    // Queued, so the waiter is never resumed inside await_suspend, even on the same thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
  }
  void await_resume() const noexcept {}
};

QCoro::Task<int> valueAfterLoopTurns(int value, int turns) {
  for (int turn = 0; turn < turns; ++turn) co_await NextLoopTurn{};
  co_return value;
}

QCoro::Task<std::unique_ptr<std::string>> moveOnlyAfterLoopTurn(std::string text) {
  co_await NextLoopTurn{};
  co_return std::make_unique<std::string>(std::move(text));
}

QCoro::Task<void> countLoopTurns(std::shared_ptr<int> counter, int turns) {
  for (int turn = 0; turn < turns; ++turn) {
    co_await NextLoopTurn{};
    ++*counter;
  }
}

TEST(RunToCompletionTest, ReturnsTheResultOfFinishedAndPendingCoroutines) {
  // With 0 turns the coroutine finishes inside the call that creates it, so no event loop is
  // entered.
  EXPECT_EQ(runToCompletion(valueAfterLoopTurns(5, 0)), 5);
  EXPECT_EQ(runToCompletion(valueAfterLoopTurns(6, 3)), 6);
  // A unique_ptr compiles only if the result is moved, not copied, into the slot and out again.
  EXPECT_EQ(*runToCompletion(moveOnlyAfterLoopTurn("moved")), "moved");
  auto counter = std::make_shared<int>(0);
  runToCompletion(countLoopTurns(counter, 4));
  EXPECT_EQ(*counter, 4);
}

template <typename E>
QCoro::Task<int> throwAfterLoopTurn(E error) {
  // Suspends first, so the exception is raised while the loop runs and not during the creating
  // call.
  co_await NextLoopTurn{};
  throw error;
}

TEST(RunToCompletionTest, RethrowsTheCoroutinesExceptionWithItsType) {
  try {
    runToCompletion(throwAfterLoopTurn(ArgumentError("name", "is wrong", "value")));
    FAIL() << "expected ArgumentError";
  } catch (const ArgumentError& error) {
    EXPECT_EQ(error.text(), "Invalid argument(s) (name): is wrong");
    EXPECT_EQ(error.value(), "value");
  }
  EXPECT_THROW(runToCompletion(throwAfterLoopTurn(std::runtime_error("plain"))), std::runtime_error);
}

// Holds the scheduler by reference across the suspension, so the scheduler must outlive the
// coroutine.
QCoro::Task<void> markWhenDone(VirtualScheduler& scheduler, Duration delay, std::shared_ptr<bool> finished) {
  co_await scheduler.sleepFor(delay);
  *finished = true;
}

TEST(RunToCompletionTest, FailsAHungCoroutineWithinItsWatchdog) {
  VirtualScheduler scheduler;  // nobody moves its time: the coroutine hangs
  auto finished = std::make_shared<bool>(false);
  QElapsedTimer timer;
  timer.start();
  try {
    // The hour is virtual and never passes; the 40ms watchdog is a Qt timer on real time.
    runToCompletion(markWhenDone(scheduler, 1h, finished), 40ms);
    FAIL() << "expected WatchdogExpiredException";
  } catch (const WatchdogExpiredException& error) {
    EXPECT_EQ(error.watchdog(), 40ms);
    EXPECT_EQ(error.text(), "runToCompletion: the coroutine did not finish within its watchdog of 40 ms");
  }
  const auto elapsed = timer.elapsed();
  EXPECT_GE(elapsed, 40);
  // The wide margin tolerates a slow machine but still rules out the default watchdog of 10
  // seconds.
  EXPECT_LT(elapsed, 2000);
  EXPECT_FALSE(*finished);

  // The abandoned coroutine may still finish: nothing may touch the runner's
  // finished event loop.
  scheduler.runUntilIdle();
  // The late finish finds the slot's loop pointer reset to null and skips quit, as that loop no
  // longer exists.
  EXPECT_TRUE(*finished);
  EXPECT_EQ(runToCompletion(valueAfterLoopTurns(9, 1)), 9);
}

TEST(ObserveTest, RecordsTheOutcomeWhileTheTestMovesVirtualTime) {
  VirtualScheduler scheduler;
  auto finished = std::make_shared<bool>(false);
  auto outcome = observe(markWhenDone(scheduler, 2s, finished));
  EXPECT_FALSE(outcome->done);
  scheduler.advanceBy(2s);
  EXPECT_TRUE(outcome->done);
  // A void task stores a monostate on success, so a present value tells success from failure.
  EXPECT_TRUE(outcome->value.has_value());
  EXPECT_EQ(outcome->error, nullptr);
}

}  // namespace
}  // namespace zelvane
