/*
 * Runs a logout as one shared task: both remote steps side by side under a time budget, then the
 * local clean-up. logout() either starts a numbered run or joins the one in flight, and run()
 * resets that number when it is done. All of it lives in a State held by shared pointer, so a run
 * does not depend on the orchestrator object.
 */
#include "app/auth/lifecycle/zelvane_current_app_logout_orchestrator.h"

#include <exception>
#include <utility>
#include <vector>

#include "app/core/async/when_all.h"
#include "app/core/async/with_timeout.h"

namespace zelvane {

struct ZelvaneCurrentAppLogoutOrchestrator::State {
  State(Step revoke, Step hosted, Step local, Duration budget, Scheduler& scheduler)
      : revokeSessionFamily(std::move(revoke)),
        hostedSignOut(std::move(hosted)),
        clearLocalSession(std::move(local)),
        remoteStepBudget(budget),
        scheduler(scheduler) {}

  Step revokeSessionFamily;
  Step hostedSignOut;
  Step clearLocalSession;
  Duration remoteStepBudget;
  Scheduler& scheduler;
  // The running logout and its number; 0 while none runs.
  std::uint64_t inFlightId = 0;
  // Only counts up, so the first run is 1 and 0 stays free to mean that none runs.
  std::uint64_t lastId = 0;
  // Valid to join only while inFlightId is not 0; a finished run stays here until the next one
  // replaces it.
  SharedTask<ZelvaneCurrentAppLogoutOutcome> inFlight;
};

ZelvaneCurrentAppLogoutOrchestrator::ZelvaneCurrentAppLogoutOrchestrator(Step revokeSessionFamily, Step hostedSignOut,
                                                                         Step clearLocalSession,
                                                                         Duration remoteStepBudget,
                                                                         Scheduler& scheduler)
    : state_(std::make_shared<State>(std::move(revokeSessionFamily), std::move(hostedSignOut),
                                     std::move(clearLocalSession), remoteStepBudget, scheduler)) {}

bool ZelvaneCurrentAppLogoutOrchestrator::isLoggingOut() const { return state_->inFlightId != 0; }

QCoro::Task<ZelvaneLogoutStepOutcome> ZelvaneCurrentAppLogoutOrchestrator::attempt(Step step) {
  try {
    // Called inside the try, so a step that throws before it returns a task also becomes a failed
    // outcome.
    auto task = step();
    co_await std::move(task);
    co_return ZelvaneLogoutStepOutcome::succeeded();
  } catch (...) {
    co_return ZelvaneLogoutStepOutcome::failed();
  }
}

QCoro::Task<ZelvaneLogoutStepOutcome> ZelvaneCurrentAppLogoutOrchestrator::attemptRemoteOptional(Step step,
                                                                                                 Duration budget,
                                                                                                 Scheduler& scheduler) {
  try {
    auto attempted = attempt(std::move(step));
    co_return co_await withTimeout(std::move(attempted), budget, scheduler);
  } catch (...) {
    co_return ZelvaneLogoutStepOutcome::failed();
  }
}

QCoro::Task<ZelvaneCurrentAppLogoutOutcome> ZelvaneCurrentAppLogoutOrchestrator::run(std::shared_ptr<State> state,
                                                                                     std::uint64_t id) {
  std::exception_ptr remoteFailure;
  try {
    // Both remote steps start here, one after the other, and then run side by side.
    std::vector<QCoro::Task<ZelvaneLogoutStepOutcome>> remote;
    remote.push_back(attemptRemoteOptional(state->revokeSessionFamily, state->remoteStepBudget, state->scheduler));
    remote.push_back(attemptRemoteOptional(state->hostedSignOut, state->remoteStepBudget, state->scheduler));
    co_await whenAll(std::move(remote));
  } catch (...) {
    // Held back because a catch block cannot co_await and the local step has to run first.
    remoteFailure = std::current_exception();
  }
  // No budget applies here. attempt() absorbs a failure, so the reset below is always reached once
  // the step ends.
  co_await attempt(state->clearLocalSession);
  if (state->inFlightId == id) state->inFlightId = 0;
  if (remoteFailure) std::rethrow_exception(remoteFailure);
  co_return ZelvaneCurrentAppLogoutOutcome{};
}

QCoro::Task<ZelvaneCurrentAppLogoutOutcome> ZelvaneCurrentAppLogoutOrchestrator::logout() {
  auto state = state_;
  if (state->inFlightId == 0) {
    const std::uint64_t id = ++state->lastId;
    // Set before run() starts, since a run that finishes at once resets it; set afterwards, the
    // number would stay and later calls would join a finished run.
    state->inFlightId = id;
    SharedTask<ZelvaneCurrentAppLogoutOutcome> started(run(state, id));
    // A run that finished at once has already cleared itself.
    if (state->inFlightId == id) state->inFlight = started;
    co_return co_await started.get();
  }
  auto running = state->inFlight;
  co_return co_await running.get();
}

}  // namespace zelvane
