/*
 * Runs whenAll over coroutines that sleep on a VirtualScheduler, so the plans and not real time
 * decide the order in which tasks end. Each task marks a shared record just before it returns or
 * throws, which lets the tests compare the moment the combined task is done with the number of
 * tasks that have ended. The clock is moved by hand, and the state given by observe is read after
 * each move.
 */
#include "app/core/async/when_all.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

struct Plan {
  Duration takes;
  std::optional<std::string> failure;  // fails with this message when set
};

QCoro::Task<std::string> planned(VirtualScheduler& scheduler, Plan plan, std::string name,
                                 std::shared_ptr<std::vector<std::string>> ended) {
  // QCoro tasks start at once, so a plan of 0s skips the sleep and ends inside this call, before
  // whenAll sees the task.
  if (plan.takes > Duration::zero()) co_await scheduler.sleepFor(plan.takes);
  // Noted before the throw, so failed tasks are counted too.
  ended->push_back(name);
  if (plan.failure) throw StateError(*plan.failure);
  co_return name;
}

TEST(WhenAllTest, WaitsForAllAndGivesResultsInTaskOrderOrTheFirstFailure) {
  struct Case {
    const char* title;
    std::vector<Plan> plans;
    // The longest plan, since the tasks overlap: 3 s, 1 s and 2 s give 3000, not 6000.
    std::int64_t doneAtMs;
    std::vector<std::string> results;  // when nothing fails
    std::string failure;               // text of the failure rethrown, if any
  };
  // In the second case t1 throws at 1 s and t0 at 2 s, so t1's error is expected although t0 comes
  // first in the list. In the third, t1 and t2 have both failed before whenAll is called, so their
  // place in the list decides.
  const std::vector<Case> cases = {
      {"results in task order, not finishing order; the tasks run side by side",
       {{3s, {}}, {1s, {}}, {2s, {}}},
       3000,
       {"t0", "t1", "t2"},
       ""},
      {"the failure that happened first wins, after every task has ended",
       {{2s, "late failure"}, {1s, "early failure"}, {3s, {}}},
       3000,
       {},
       "Bad state: early failure"},
      {"tasks that had failed already count in task order",
       {{0s, {}}, {0s, "first given"}, {0s, "second given"}, {1s, "later"}},
       1000,
       {},
       "Bad state: first given"},
      {"no tasks", {}, 0, {}, ""},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.title);
    VirtualScheduler scheduler;
    auto ended = std::make_shared<std::vector<std::string>>();
    std::vector<QCoro::Task<std::string>> tasks;
    for (std::size_t i = 0; i < testCase.plans.size(); ++i) {
      tasks.push_back(planned(scheduler, testCase.plans[i], "t" + std::to_string(i), ended));
    }
    auto all = observe(whenAll(std::move(tasks)));

    // With nothing to wait for, the result must be there without moving the clock.
    if (testCase.doneAtMs > 0) {
      scheduler.advanceBy(std::chrono::milliseconds(testCase.doneAtMs - 1));
      EXPECT_FALSE(all->done) << "done before every task had ended";
      scheduler.advanceBy(1ms);
    }
    ASSERT_TRUE(all->done);
    // In the failing cases this shows that the other tasks still ran to their end.
    EXPECT_EQ(ended->size(), testCase.plans.size());
    if (testCase.failure.empty()) {
      ASSERT_EQ(all->error, nullptr);
      EXPECT_EQ(*all->value, testCase.results);
    } else {
      ASSERT_NE(all->error, nullptr);
      try {
        std::rethrow_exception(all->error);
      } catch (const StateError& error) {
        EXPECT_EQ(error.text(), testCase.failure);
      }
    }
  }
}

QCoro::Task<void> plannedVoid(VirtualScheduler& scheduler, Duration takes, bool fails, std::shared_ptr<int> ended) {
  co_await scheduler.sleepFor(takes);
  ++*ended;
  if (fails) throw StateError("void task failed");
}

TEST(WhenAllTest, VoidTasks) {
  VirtualScheduler scheduler;
  auto ended = std::make_shared<int>(0);
  std::vector<QCoro::Task<void>> tasks;
  tasks.push_back(plannedVoid(scheduler, 2s, false, ended));
  tasks.push_back(plannedVoid(scheduler, 1s, false, ended));
  auto all = observe(whenAll(std::move(tasks)));
  // Two seconds are enough for both tasks only because their sleeps overlap.
  scheduler.advanceBy(2s);
  ASSERT_TRUE(all->done);
  EXPECT_EQ(all->error, nullptr);
  EXPECT_EQ(*ended, 2);

  std::vector<QCoro::Task<void>> failing;
  failing.push_back(plannedVoid(scheduler, 1s, true, ended));
  failing.push_back(plannedVoid(scheduler, 2s, false, ended));
  auto failed = observe(whenAll(std::move(failing)));
  // The first task has failed by now, but the other sleeps until 2 s, so the failure is held back.
  scheduler.advanceBy(1s);
  EXPECT_FALSE(failed->done);
  scheduler.advanceBy(1s);
  ASSERT_TRUE(failed->done);
  EXPECT_THROW(std::rethrow_exception(failed->error), StateError);
  // The counter carries on from the first half: 2 + 2.
  EXPECT_EQ(*ended, 4);
}

}  // namespace
}  // namespace zelvane
