/*
 * Decides whether a receipt's peer lease still counts, by matching its generation, epoch and token
 * against the runtime's present state.
 */
#include "app/auth/session/zelvane_human_activity_rotation_receipt.h"

#include "app/auth/session/zelvane_device_bound_session_runtime.h"

namespace zelvane {

std::optional<UtcInstant> ZelvaneHumanActivityRotationReceipt::selectedPeerLease() const {
  const ZelvaneDeviceBoundSessionRuntime& runtime = runtime_;
  // Both optionals are tested before they are dereferenced, so keep this order.
  if (!applied_ || !session_ || session_->isExpired(runtime.clock_.now()) || runtime.vaultLocked_ ||
      runtime.signOutInProgress() || runtime.lifecycleGeneration_ != lifecycleGeneration_ ||
      runtime.sessionEpoch_ != sessionEpoch_ || !runtime.session_ || !runtime.session_->sameTokenInstance(*session_)) {
    return std::nullopt;
  }
  return peerLease_;
}

}  // namespace zelvane
