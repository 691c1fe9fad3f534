/*
 * Races steps of known length against limits, mostly in virtual time, and checks both what the
 * waiting caller gets and what the step does afterwards. The step logs its own end, while
 * raceAndNote turns a value, a failure or a time-out into one line of text with the time, so a
 * case is compared as plain strings. A weak pointer to the step's resource and the scheduler's
 * pending count show what is left over once a race has ended.
 */
#include "app/core/async/with_timeout.h"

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

std::int64_t msOf(const VirtualScheduler& scheduler) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(scheduler.elapsed()).count();
}

// A step that takes `takes` of virtual time, then returns what `resource`
// holds or fails. It notes when it ends.
QCoro::Task<int> step(VirtualScheduler& scheduler, Duration takes, bool fails,
                      std::shared_ptr<std::vector<std::string>> log, std::shared_ptr<int> resource) {
  // The step starts when it is called, so this timer is set before withTimeout gets the task and
  // sets its own. The case with equal deadlines depends on that order.
  co_await scheduler.sleepFor(takes);
  // Logged before the throw, so a step that fails after the limit still leaves a trace, though its
  // exception reaches nobody.
  log->push_back((fails ? "step failed at " : "step finished at ") + std::to_string(msOf(scheduler)));
  if (fails) throw StateError("step broke");
  // Read only after the sleep, so the frame's own share must keep the resource alive until then.
  co_return *resource;
}

// Awaits the race and says how and when it ended.
QCoro::Task<std::string> raceAndNote(VirtualScheduler& scheduler, QCoro::Task<int> raced, Duration limit) {
  try {
    // A time-out or the step's failure is rethrown by this co_await, so it has to stand inside the
    // try.
    const int value = co_await withTimeout(std::move(raced), limit, scheduler);
    co_return "value " + std::to_string(value) + " at " + std::to_string(msOf(scheduler));
  } catch (const AsyncTimeoutException& error) {
    co_return "timeout (" + error.text() + ") at " + std::to_string(msOf(scheduler));
  } catch (const StateError& error) {
    co_return "failure (" + error.text() + ") at " + std::to_string(msOf(scheduler));
  }
}

TEST(WithTimeoutTest, TheWaitEndsAtTheLimitWhileTheStepRunsToItsEnd) {
  struct Case {
    const char* title;
    Duration takes;
    bool fails;
    Duration limit;
    std::string expected;
    // What the step logs by its own end, even when the caller left earlier: a 3 s step under a 2 s
    // limit times out at 2000 and still logs 3000.
    std::vector<std::string> stepLog;
  };
  const std::vector<Case> cases = {
      {"the step finishes first", 1s, false, 2s, "value 42 at 1000", {"step finished at 1000"}},
      {"the step fails first", 1s, true, 2s, "failure (Bad state: step broke) at 1000", {"step failed at 1000"}},
      {"the limit comes first, the step finishes later",
       3s,
       false,
       2s,
       "timeout (Timed out after 2000 ms.) at 2000",
       {"step finished at 3000"}},
      {"the limit comes first, the step fails later",
       3s,
       true,
       2s,
       "timeout (Timed out after 2000 ms.) at 2000",
       {"step failed at 3000"}},
      {"equal deadlines: the step's timer was set first and wins",
       2s,
       false,
       2s,
       "value 42 at 2000",
       {"step finished at 2000"}},
      {"a zero limit ends the wait at the next turn",
       1s,
       false,
       0s,
       "timeout (Timed out after 0 ms.) at 0",
       {"step finished at 1000"}},
      {"a negative limit counts as zero",
       1s,
       false,
       -5s,
       "timeout (Timed out after 0 ms.) at 0",
       {"step finished at 1000"}},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.title);
    VirtualScheduler scheduler;
    auto log = std::make_shared<std::vector<std::string>>();
    auto resource = std::make_shared<int>(42);
    // Watches the resource without owning it.
    std::weak_ptr<int> watch = resource;
    auto race =
        observe(raceAndNote(scheduler, step(scheduler, testCase.takes, testCase.fails, log, resource), testCase.limit));
    // From here the step's frame is the only owner, so the weak pointer expires exactly when that
    // frame is destroyed.
    resource.reset();

    // Goes on past the limit to the step's end; stopping at the limit would leave the 3 s steps
    // asleep and their logs empty.
    scheduler.runUntilIdle();

    ASSERT_TRUE(race->done);
    EXPECT_EQ(race->value, testCase.expected);
    EXPECT_EQ(*log, testCase.stepLog);
    EXPECT_TRUE(watch.expired()) << "the step's frame and its outcome must be released once it ends";
    EXPECT_EQ(scheduler.pendingCount(), 0u);
  }
}

TEST(WithTimeoutTest, AStepThatWinsCancelsTheLimitTimer) {
  VirtualScheduler scheduler;
  auto log = std::make_shared<std::vector<std::string>>();
  auto race = observe(withTimeout(step(scheduler, 1s, false, log, std::make_shared<int>(1)), 1h, scheduler));
  // Moves the clock by the step's length only, so that a limit timer left behind would still be
  // pending and be counted below.
  scheduler.advanceBy(1s);
  ASSERT_TRUE(race->done);
  EXPECT_EQ(race->value, 1);
  EXPECT_EQ(scheduler.pendingCount(), 0u) << "the one-hour timer must be gone";
}

// Never suspends, so the task is complete as soon as it is created.
QCoro::Task<int> finishedStep() { co_return 5; }

TEST(WithTimeoutTest, AFinishedStepWinsWithoutATimer) {
  VirtualScheduler scheduler;
  // The race is already finished when withTimeout first looks at it, so callAfter is not reached
  // and even a zero limit cannot win.
  EXPECT_EQ(runToCompletion(withTimeout(finishedStep(), 0s, scheduler)), 5);
  EXPECT_EQ(scheduler.pendingCount(), 0u);
}

QCoro::Task<void> voidStep(VirtualScheduler& scheduler, Duration takes, std::shared_ptr<bool> finished) {
  co_await scheduler.sleepFor(takes);
  *finished = true;
}

TEST(WithTimeoutTest, VoidStepsAndTheRealScheduler) {
  VirtualScheduler scheduler;
  auto finished = std::make_shared<bool>(false);
  auto quick = observe(withTimeout(voidStep(scheduler, 1s, finished), 2s, scheduler));
  scheduler.advanceBy(1s);
  ASSERT_TRUE(quick->done);
  EXPECT_EQ(quick->error, nullptr);
  EXPECT_TRUE(*finished);

  // A step that hangs (its virtual time stands still) against a real limit.
  RealScheduler real;
  auto hung = std::make_shared<bool>(false);
  try {
    // The limit runs on the real clock while the step sleeps on the virtual one, which nobody
    // moves during this call, so only the limit can end the wait.
    runToCompletion(withTimeout(voidStep(scheduler, 1h, hung), 15ms, real));
    FAIL() << "expected AsyncTimeoutException";
  } catch (const AsyncTimeoutException& error) {
    EXPECT_EQ(error.limit(), Duration(15ms));
  }
  EXPECT_FALSE(*hung);
  // Lets the virtual hour pass. The race is gone with its caller, but the step's frame still lives
  // and sets the flag.
  scheduler.runUntilIdle();
  EXPECT_TRUE(*hung) << "the step runs on after the wait ended";
}

// A minute is still given in milliseconds, as no larger unit is used, and limit() returns the
// Duration unchanged beside the text.
TEST(AsyncTimeoutExceptionTest, NamesTheLimit) {
  const struct {
    Duration limit;
    const char* text;
  } cases[] = {
      {60s, "Timed out after 60000 ms."}, {1500us, "Timed out after 1500 us."}, {0us, "Timed out after 0 ms."}};
  for (const auto& testCase : cases) {
    const AsyncTimeoutException error(testCase.limit);
    EXPECT_EQ(error.text(), testCase.text);
    EXPECT_STREQ(error.what(), testCase.text);
    EXPECT_EQ(error.limit(), testCase.limit);
  }
}

}  // namespace
}  // namespace zelvane
