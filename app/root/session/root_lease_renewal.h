// The root's side of the device-bound session's lease: every recorded human
// activity renews the lease at the server and installs the rotated token,
// except while the token must stay fixed (an action inside
// `withActivityRotationDeferred`, a shared pairing holding the token). Then
// the activity is held back, one at a time, and replayed to the lifecycle
// controller when the fixed period ends.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include <QCoroTask>

#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/core/async/task_value.h"
#include "app/root/session/root_context.h"

namespace zelvane {

class RootPairingAdmission;
class ZelvaneInitializationSessionContinuation;

inline constexpr std::string_view kLeaseUnavailableMessage = "Current session lease is unavailable.";
inline constexpr std::string_view kActivityNotRotatedMessage = "The Z2 activity response did not rotate the session.";
inline constexpr std::string_view kActivitySupersededMessage = "The Z2 activity response was superseded.";

// One held-back activity: its continuation pins its session until the
// activity is replayed or dropped.
struct SuppressedHumanActivity {
  ZelvaneHumanActivityEvent event;
  std::int64_t generation = 0;
  ZelvaneRuntimeSession session;
  std::shared_ptr<ZelvaneInitializationSessionContinuation> continuation;
};

class RootLeaseRenewal {
 public:
  RootLeaseRenewal(RootContext& context, RootPairingAdmission& pairingAdmission);

  // The lifecycle controller's renewal callback. Fails only when the renewal
  // of a session that is still the current one failed.
  QCoro::Task<void> renewCurrentSessionLease(ZelvaneHumanActivityEvent event);

  // Runs `action` with the token of `session` fixed, then replays an activity
  // held back meanwhile. The continuation is closed and the replay tried on
  // every way out.
  template <typename Action>
  auto withActivityRotationDeferred(ZelvaneRuntimeSession session, Action action) -> decltype(action()) {
    using Value = typename detail::TaskValue<decltype(action())>::type;
    const std::int64_t generation = context_.authenticationGeneration;
    std::shared_ptr<RootAliveToken> alive = context_.alive;
    auto continuation = beginFixedPeriod(session);
    std::exception_ptr failure;
    if constexpr (std::is_void_v<Value>) {
      try {
        co_await action();
      } catch (...) {
        failure = std::current_exception();
      }
      endFixedPeriod(alive, continuation, generation, session);
      if (failure) std::rethrow_exception(failure);
    } else {
      std::optional<Value> result;
      try {
        result.emplace(co_await action());
      } catch (...) {
        failure = std::current_exception();
      }
      endFixedPeriod(alive, continuation, generation, session);
      if (failure) std::rethrow_exception(failure);
      co_return std::move(*result);
    }
  }

  // Replays the held activity of generation `generation` and the family of
  // `session` when no fixed period is open any more; drops it when it went stale.
  void flushSuppressedHumanActivity(std::int64_t generation, std::optional<ZelvaneRuntimeSession> session);
  // Drops `activity` when it is still the held one.
  void discardSuppressedHumanActivity(const std::shared_ptr<SuppressedHumanActivity>& activity);
  // Waits for the lifecycle controller's queued renewals, then for the
  // runtime's pending rotation.
  QCoro::Task<void> awaitQueuedHumanActivityLeaseRenewal();

  const std::shared_ptr<SuppressedHumanActivity>& suppressedHumanActivity() const { return suppressed_; }
  // The session bound by the last bootstrap when the runtime holds none; unset = none.
  void setBoundRuntimeSession(std::function<std::optional<ZelvaneRuntimeSession>()> bound) {
    boundRuntimeSession_ = std::move(bound);
  }
  // Binds the vault state to the renewed session; unset = nothing to bind.
  void setBindVaultStateToSession(std::function<void(const ZelvaneRuntimeSession&)> bind) {
    bindVaultStateToSession_ = std::move(bind);
  }
  // Drops the held activity (disposal).
  void dispose() { discardSuppressedHumanActivity(suppressed_); }

 private:
  std::shared_ptr<ZelvaneInitializationSessionContinuation> beginFixedPeriod(const ZelvaneRuntimeSession& session);
  void endFixedPeriod(const std::shared_ptr<RootAliveToken>& alive,
                      const std::shared_ptr<ZelvaneInitializationSessionContinuation>& continuation,
                      std::int64_t generation, const ZelvaneRuntimeSession& session);
  void holdBack(ZelvaneHumanActivityEvent event, std::int64_t generation);

  RootContext& context_;
  RootPairingAdmission& pairingAdmission_;
  std::shared_ptr<SuppressedHumanActivity> suppressed_;
  std::function<std::optional<ZelvaneRuntimeSession>()> boundRuntimeSession_;
  std::function<void(const ZelvaneRuntimeSession&)> bindVaultStateToSession_;
};

}  // namespace zelvane
