/*
 * Checks the logout's order, timing and sharing with scripted steps on a virtual clock. makeStep()
 * builds a step that logs its start and end with the elapsed second, so comparing the log proves
 * both the order and the moment of each step. observe() starts a task without waiting for it, and
 * the tests then move the clock and look at its state in between.
 */
#include "app/auth/lifecycle/zelvane_current_app_logout_orchestrator.h"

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

std::int64_t secondsOf(const VirtualScheduler& scheduler) {
  return std::chrono::duration_cast<std::chrono::seconds>(scheduler.elapsed()).count();
}

// How a scripted step behaves: it takes `takes` of virtual time, then ends or fails.
struct StepScript {
  Duration takes = 0s;
  bool fails = false;
  // The step throws before it has a task, and so writes nothing to the log.
  bool throwsAtOnce = false;
};

using Log = std::vector<std::string>;

// Takes its script, name and log by value, because a step whose budget ran out goes on after the
// logout that started it.
QCoro::Task<void> scriptedStep(VirtualScheduler* scheduler, StepScript script, std::string name,
                               std::shared_ptr<Log> log) {
  log->push_back(name + " started at " + std::to_string(secondsOf(*scheduler)));
  // A step that takes no time never suspends, so it ends within the call that starts it.
  if (script.takes > 0s) co_await scheduler->sleepFor(script.takes);
  log->push_back(name + (script.fails ? " failed at " : " ended at ") + std::to_string(secondsOf(*scheduler)));
  if (script.fails) throw StateError(name + " broke");
}

ZelvaneCurrentAppLogoutOrchestrator::Step makeStep(VirtualScheduler& scheduler, StepScript script, std::string name,
                                                   std::shared_ptr<Log> log) {
  VirtualScheduler* held = &scheduler;
  return [held, script, name, log]() -> QCoro::Task<void> {
    if (script.throwsAtOnce) throw StateError(name + " refused");
    return scriptedStep(held, script, name, log);
  };
}

// Covers both places where a step can fail: while its task runs, and in the call that should
// return the task. In each case attempt() itself must end without an error.
TEST(ZelvaneCurrentAppLogoutOrchestratorTest, AttemptTurnsEveryEndingIntoAnOutcome) {
  struct Case {
    const char* title;
    StepScript script;
    ZelvaneLogoutStepOutcome expected;
  };
  const std::vector<Case> cases = {
      {"completes", {0s, false, false}, ZelvaneLogoutStepOutcome::succeeded()},
      {"completes later", {5s, false, false}, ZelvaneLogoutStepOutcome::succeeded()},
      {"fails later", {5s, true, false}, {ZelvaneLogoutStepStatus::failed, "action_failed"}},
      {"throws before its task exists", {0s, false, true}, {ZelvaneLogoutStepStatus::failed, "action_failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    VirtualScheduler scheduler;
    auto log = std::make_shared<Log>();
    auto outcome = observe(ZelvaneCurrentAppLogoutOrchestrator::attempt(makeStep(scheduler, c.script, "step", log)));
    scheduler.runUntilIdle();
    ASSERT_TRUE(outcome->done);
    ASSERT_FALSE(outcome->error);
    EXPECT_EQ(*outcome->value, c.expected);
  }
}

// The revoke step needs 3600 seconds against a budget of 60. The logout is still open at 59 and
// done at 60, and the hosted step's early end at 2 does not bring the local step forward.
TEST(ZelvaneCurrentAppLogoutOrchestratorTest, AHungRemoteStepDelaysTheLocalStepByExactlyTheBudget) {
  VirtualScheduler scheduler;
  auto log = std::make_shared<Log>();
  ZelvaneCurrentAppLogoutOrchestrator orchestrator(makeStep(scheduler, {3600s}, "revoke", log),
                                                   makeStep(scheduler, {2s}, "hosted", log),
                                                   makeStep(scheduler, {}, "local", log), 60s, scheduler);
  auto outcome = observe(orchestrator.logout());
  EXPECT_TRUE(orchestrator.isLoggingOut());
  scheduler.advanceBy(59s);
  EXPECT_FALSE(outcome->done);
  scheduler.advanceBy(1s);
  ASSERT_TRUE(outcome->done);
  EXPECT_FALSE(outcome->error);
  EXPECT_FALSE(orchestrator.isLoggingOut());
  EXPECT_EQ(*log, (Log{"revoke started at 0", "hosted started at 0", "hosted ended at 2", "local started at 60",
                       "local ended at 60"}));
  // The budget ends the waiting, not the step: run on to idle, the revoke step still logs its end
  // at 3600.
  scheduler.runUntilIdle();
  EXPECT_EQ(log->back(), "revoke ended at 3600");
}

// The hosted step throws at once and leaves no log line, the revoke step fails at 1, and the local
// step follows at 1 without waiting for the budget.
TEST(ZelvaneCurrentAppLogoutOrchestratorTest, BothRemoteStepsFailingStillRunsTheLocalStep) {
  VirtualScheduler scheduler;
  auto log = std::make_shared<Log>();
  ZelvaneCurrentAppLogoutOrchestrator orchestrator(makeStep(scheduler, {1s, true}, "revoke", log),
                                                   makeStep(scheduler, {0s, false, true}, "hosted", log),
                                                   makeStep(scheduler, {}, "local", log), 60s, scheduler);
  auto outcome = observe(orchestrator.logout());
  scheduler.runUntilIdle();
  ASSERT_TRUE(outcome->done);
  EXPECT_FALSE(outcome->error);
  EXPECT_EQ(*log, (Log{"revoke started at 0", "revoke failed at 1", "local started at 1", "local ended at 1"}));
}

// The first call runs from 0 to 10 and the second joins it at 5, so both finish together at 10.
// The third finds no run in flight and starts its own, which ends at 20.
TEST(ZelvaneCurrentAppLogoutOrchestratorTest, ACallDuringALogoutJoinsItAndALaterCallStartsANewOne) {
  VirtualScheduler scheduler;
  auto log = std::make_shared<Log>();
  ZelvaneCurrentAppLogoutOrchestrator orchestrator(makeStep(scheduler, {10s}, "revoke", log),
                                                   makeStep(scheduler, {}, "hosted", log),
                                                   makeStep(scheduler, {}, "local", log), 60s, scheduler);
  auto first = observe(orchestrator.logout());
  scheduler.advanceBy(5s);
  auto second = observe(orchestrator.logout());
  scheduler.advanceBy(5s);
  ASSERT_TRUE(first->done);
  ASSERT_TRUE(second->done);
  // A single local step at 10 shows that the second call shared the run and did not start another.
  EXPECT_EQ(std::count(log->begin(), log->end(), "local ended at 10"), 1);
  auto third = observe(orchestrator.logout());
  scheduler.runUntilIdle();
  ASSERT_TRUE(third->done);
  EXPECT_EQ(log->back(), "local ended at 20");
}

}  // namespace
}  // namespace zelvane
