// The answer of the runtime to one human-activity rotation: whether it was
// applied (installed now, or held while a continuation defers rotations),
// the session it installed and a peer's later lease found in the record.
#pragma once

#include <cstdint>
#include <optional>

#include "app/auth/session/zelvane_runtime_session.h"

namespace zelvane {

class ZelvaneDeviceBoundSessionRuntime;

class ZelvaneHumanActivityRotationReceipt {
 public:
  ZelvaneHumanActivityRotationReceipt(ZelvaneDeviceBoundSessionRuntime& runtime, std::int64_t lifecycleGeneration,
                                      std::int64_t sessionEpoch)
      : runtime_(runtime), lifecycleGeneration_(lifecycleGeneration), sessionEpoch_(sessionEpoch) {}

  std::int64_t lifecycleGeneration() const { return lifecycleGeneration_; }
  std::int64_t sessionEpoch() const { return sessionEpoch_; }
  bool applied() const { return applied_; }
  const std::optional<ZelvaneRuntimeSession>& session() const { return session_; }
  const std::optional<UtcInstant>& peerLease() const { return peerLease_; }

  // The peer lease while the receipt's session is still the runtime's current one, else none.
  std::optional<UtcInstant> selectedPeerLease() const;

 private:
  friend class ZelvaneDeviceBoundSessionRuntime;
  void recordPersistence(ZelvaneRuntimeSession session, std::optional<UtcInstant> peerLease) {
    session_ = std::move(session);
    peerLease_ = peerLease;
  }

  ZelvaneDeviceBoundSessionRuntime& runtime_;
  std::int64_t lifecycleGeneration_;
  std::int64_t sessionEpoch_;
  bool applied_ = false;
  std::optional<ZelvaneRuntimeSession> session_;
  std::optional<UtcInstant> peerLease_;
};

}  // namespace zelvane
