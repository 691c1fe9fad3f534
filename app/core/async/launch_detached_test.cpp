/*
 * Starts failing and succeeding coroutines detached and reads the captured warnings to see what
 * was logged. Time is virtual and moves only when a test advances the scheduler, except for one
 * real sleep that shows the Qt event loop still works after a failure.
 */
#include "app/core/async/launch_detached.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/errors.h"
#include "tests/support/warning_capture.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

// With a zero delay it raises before any suspension, so the failure happens within the
// launchDetached call itself. The callable is taken by value and lives in the coroutine frame,
// while the scheduler is a reference and must outlive the task.
QCoro::Task<void> failAfter(VirtualScheduler& scheduler, Duration delay, std::function<void()> raise) {
  if (delay > Duration::zero()) co_await scheduler.sleepFor(delay);
  raise();
}

TEST(LaunchDetachedTest, EveryExceptionIsLoggedWithItsTextAndGoesNoFurther) {
  struct Case {
    const char* title;
    Duration delay;
    std::function<void()> raise;
    std::string warning;
  };
  // The ArgumentError is also given the value "secret", which the expected warning does not
  // contain.
  const std::vector<Case> cases = {
      {"a ZelvaneException logs its text()", 1s, [] { throw ArgumentError("userId", "is empty", "secret"); },
       "refresh failed: Invalid argument(s) (userId): is empty"},
      {"a std::exception logs its what()", 1s, [] { throw std::runtime_error("disk full"); },
       "refresh failed: disk full"},
      {"anything else", 1s, [] { throw 42; }, "refresh failed: unknown exception"},
      {"a failure before the first suspension", 0s, [] { throw StateError("at once"); },
       "refresh failed: Bad state: at once"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.title);
    // A fresh capture for each case, so exactly one warning is expected every time.
    WarningCapture capture;
    VirtualScheduler scheduler;
    launchDetached(failAfter(scheduler, testCase.delay, testCase.raise), "refresh");
    scheduler.runUntilIdle();  // would throw if the failure escaped into the loop
    EXPECT_EQ(capture.warnings(), std::vector<std::string>{testCase.warning});
  }
}

// The frame shares ownership of the counter, so the increment has a valid target whenever it runs.
QCoro::Task<void> sideEffectAfter(VirtualScheduler& scheduler, Duration delay, std::shared_ptr<int> counter) {
  co_await scheduler.sleepFor(delay);
  ++*counter;
}

QCoro::Task<int> realSleepThenValue(RealScheduler& scheduler, int value) {
  co_await scheduler.sleepFor(2ms);
  co_return value;
}

TEST(LaunchDetachedTest, TheLoopGoesOnAfterAFailureAndSuccessLogsNothing) {
  WarningCapture capture;
  RealScheduler real;
  VirtualScheduler scheduler;
  auto counter = std::make_shared<int>(0);

  launchDetached(failAfter(scheduler, 1s, [] { throw StateError("first"); }), "first job");
  launchDetached(sideEffectAfter(scheduler, 2s, counter), "second job");
  // At 1s only the failing job is due; the second one still sleeps until 2s.
  scheduler.advanceBy(1s);
  EXPECT_EQ(capture.warnings(), std::vector<std::string>{"first job failed: Bad state: first"});

  // Real event loop work and later detached work carry on as usual.
  EXPECT_EQ(runToCompletion(realSleepThenValue(real, 7)), 7);
  scheduler.advanceBy(1s);
  EXPECT_EQ(*counter, 1);
  // Still the one warning from the first job, so the success logged nothing.
  EXPECT_EQ(capture.warnings().size(), 1u);
}

}  // namespace
}  // namespace zelvane
