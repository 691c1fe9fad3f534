// Pins one Z2 session for multi-step work (hydration, onboarding steps, a
// lease renewal). While open, the work asks whether its session is still the
// runtime's current one and which token to use now. A continuation that does
// not admit renewals defers activity rotations: a rotation the server already
// made is held in memory until the last deferring continuation closes or
// admits renewals, so the token does not change under a multi-request step.
// The continuation reads the runtime's state without locking: a snapshot
// test, repeated by its users after each suspension point.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/auth/session/zelvane_runtime_session.h"

namespace zelvane {

class ZelvaneDeviceBoundSessionRuntime;

class ZelvaneInitializationSessionContinuation {
 public:
  ZelvaneInitializationSessionContinuation(ZelvaneDeviceBoundSessionRuntime& runtime, ZelvaneRuntimeSession session,
                                           std::int64_t lifecycleGeneration, std::int64_t sessionEpoch,
                                           bool allowHumanActivityRenewal);
  ZelvaneInitializationSessionContinuation(const ZelvaneInitializationSessionContinuation&) = delete;
  ZelvaneInitializationSessionContinuation& operator=(const ZelvaneInitializationSessionContinuation&) = delete;

  // The session to use now, or none once the continuation is no longer current.
  std::optional<ZelvaneRuntimeSession> resolveCurrentSession(bool includeVaultLocked = true) const;
  // Ends the continuation; later calls do nothing.
  void close();
  // Turns a deferring continuation into a following one; false (nothing
  // changed) when it is no longer current.
  bool admitHumanActivityRenewal();
  // Opened by that runtime for the same token instance.
  bool belongsTo(const ZelvaneDeviceBoundSessionRuntime& runtime, const ZelvaneRuntimeSession& session) const;

  const ZelvaneRuntimeSession& session() const { return session_; }
  std::int64_t lifecycleGeneration() const { return lifecycleGeneration_; }
  std::int64_t sessionEpoch() const { return sessionEpoch_; }
  bool allowHumanActivityRenewal() const { return allowHumanActivityRenewal_; }
  bool closed() const { return closed_; }

 private:
  ZelvaneDeviceBoundSessionRuntime& runtime_;
  ZelvaneRuntimeSession session_;
  std::int64_t lifecycleGeneration_;
  std::int64_t sessionEpoch_;
  bool allowHumanActivityRenewal_;
  bool closed_ = false;
};

inline constexpr std::string_view kZelvaneContinuationNotCurrentMessage =
    "Initialization session continuation is no longer current.";

// The token resolver that ZelvaneApiClient::withInitializationSessionContinuation
// takes: the bearer token of the continuation's current session (it follows
// activity rotations when the continuation admits them), or StateError
// "Initialization session continuation is no longer current." once it resolves
// none.
std::function<std::string()> zelvaneContinuationTokenResolver(
    std::shared_ptr<const ZelvaneInitializationSessionContinuation> continuation);

}  // namespace zelvane
