#include "app/auth/session/zelvane_initialization_session_continuation.h"

#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/errors.h"

namespace zelvane {

ZelvaneInitializationSessionContinuation::ZelvaneInitializationSessionContinuation(
    ZelvaneDeviceBoundSessionRuntime& runtime, ZelvaneRuntimeSession session, std::int64_t lifecycleGeneration,
    std::int64_t sessionEpoch, bool allowHumanActivityRenewal)
    : runtime_(runtime),
      session_(std::move(session)),
      lifecycleGeneration_(lifecycleGeneration),
      sessionEpoch_(sessionEpoch),
      allowHumanActivityRenewal_(allowHumanActivityRenewal) {}

std::optional<ZelvaneRuntimeSession> ZelvaneInitializationSessionContinuation::resolveCurrentSession(
    bool includeVaultLocked) const {
  const std::optional<ZelvaneRuntimeSession> candidate =
      includeVaultLocked && runtime_.vaultLocked_ ? runtime_.session_ : runtime_.currentSession();
  if (closed_ || runtime_.lifecycleGeneration_ != lifecycleGeneration_ || runtime_.sessionEpoch_ != sessionEpoch_ ||
      !candidate || candidate->isExpired(runtime_.clock_.now())) {
    return std::nullopt;
  }
  if (!candidate->sameSessionFamily(session_)) return std::nullopt;
  if (!allowHumanActivityRenewal_ && !candidate->sameTokenInstance(session_)) return std::nullopt;
  return candidate;
}

void ZelvaneInitializationSessionContinuation::close() {
  if (closed_) return;
  closed_ = true;
  runtime_.removeDeferringContinuation(this);
  runtime_.releaseHumanActivityRotation(*this);
}

bool ZelvaneInitializationSessionContinuation::admitHumanActivityRenewal() {
  if (!resolveCurrentSession()) return false;
  allowHumanActivityRenewal_ = true;
  runtime_.removeDeferringContinuation(this);
  runtime_.releaseHumanActivityRotation(*this);
  return true;
}

bool ZelvaneInitializationSessionContinuation::belongsTo(const ZelvaneDeviceBoundSessionRuntime& runtime,
                                                         const ZelvaneRuntimeSession& session) const {
  return &runtime_ == &runtime && session_.sameTokenInstance(session);
}

std::function<std::string()> zelvaneContinuationTokenResolver(
    std::shared_ptr<const ZelvaneInitializationSessionContinuation> continuation) {
  return [continuation]() -> std::string {
    const std::optional<ZelvaneRuntimeSession> current = continuation->resolveCurrentSession();
    if (!current) throw StateError(std::string(kZelvaneContinuationNotCurrentMessage));
    return current->sessionToken();
  };
}

}  // namespace zelvane
