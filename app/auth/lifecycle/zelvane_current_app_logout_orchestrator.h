// One logout of the current app session: two remote steps that tell the
// servers the session is over, run side by side and each bounded by a budget,
// then the local step that clears the session on this device. A remote step
// that fails or hangs never stops the logout; the local step always runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/core/async/scheduler.h"
#include "app/core/async/shared_task.h"
#include "app/core/utc_instant.h"

namespace zelvane {

enum class ZelvaneLogoutStepStatus { succeeded, failed };

struct ZelvaneLogoutStepOutcome {
  ZelvaneLogoutStepStatus status = ZelvaneLogoutStepStatus::succeeded;
  std::optional<std::string> failureCode;

  static ZelvaneLogoutStepOutcome succeeded() { return {}; }
  static ZelvaneLogoutStepOutcome failed() { return {ZelvaneLogoutStepStatus::failed, "action_failed"}; }
  bool operator==(const ZelvaneLogoutStepOutcome&) const = default;
};

// Signals that a logout finished; it carries nothing that anybody reads.
struct ZelvaneCurrentAppLogoutOutcome {};

class ZelvaneCurrentAppLogoutOrchestrator {
 public:
  using Step = std::function<QCoro::Task<void>()>;

  // The root passes a remote step budget of 60 seconds. The scheduler bounds the
  // remote steps and must outlive every logout.
  ZelvaneCurrentAppLogoutOrchestrator(Step revokeSessionFamily, Step hostedSignOut, Step clearLocalSession,
                                      Duration remoteStepBudget, Scheduler& scheduler);
  ZelvaneCurrentAppLogoutOrchestrator(const ZelvaneCurrentAppLogoutOrchestrator&) = delete;
  ZelvaneCurrentAppLogoutOrchestrator& operator=(const ZelvaneCurrentAppLogoutOrchestrator&) = delete;

  // While a logout runs every call shares it; after it finished a call starts a
  // new one. The run keeps what it needs, so it goes on to its end (the local
  // step included) even when this object is destroyed meanwhile.
  QCoro::Task<ZelvaneCurrentAppLogoutOutcome> logout();
  bool isLoggingOut() const;

  // Awaits the step: succeeded when it completes, (failed, "action_failed") when
  // it throws or its task fails. Never fails itself.
  static QCoro::Task<ZelvaneLogoutStepOutcome> attempt(Step step);
  // `attempt` bounded by `budget`: when the budget runs out first the outcome is
  // a failure and the step is no longer awaited (it runs on and owns what it uses).
  static QCoro::Task<ZelvaneLogoutStepOutcome> attemptRemoteOptional(Step step, Duration budget, Scheduler& scheduler);

 private:
  struct State;
  static QCoro::Task<ZelvaneCurrentAppLogoutOutcome> run(std::shared_ptr<State> state, std::uint64_t id);

  std::shared_ptr<State> state_;
};

}  // namespace zelvane
