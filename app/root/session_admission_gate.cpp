/*
 * Caches the two gate answers of the root's lifecycle, so changed() is emitted only when a re-read
 * finds one of them different.
 */
#include "app/root/session_admission_gate.h"

#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"
#include "app/root/app_lifecycle.h"

namespace zelvane {

SessionAdmissionGateState::SessionAdmissionGateState(RootAppLifecycle& lifecycle,
                                                     ZelvaneCurrentAppSessionLifecycleController* controller,
                                                     QObject* parent)
    : QObject(parent), lifecycle_(lifecycle), controller_(controller) {
  // Read before the listener is registered, so refresh() compares against real answers, not the
  // header's defaults.
  showsOnlyLoading_ = lifecycle_.gateShowsOnlyLoading();
  blocksApp_ = lifecycle_.gateBlocksApp();
  if (controller_ != nullptr) listener_ = controller_->addListener([this] { refresh(); });
}

SessionAdmissionGateState::~SessionAdmissionGateState() {
  // The listener captures this, so it must go while the object still exists.
  if (controller_ != nullptr) controller_->removeListener(listener_);
}

void SessionAdmissionGateState::refresh() {
  const bool onlyLoading = lifecycle_.gateShowsOnlyLoading();
  const bool blocks = lifecycle_.gateBlocksApp();
  if (onlyLoading == showsOnlyLoading_ && blocks == blocksApp_) return;
  // Both fields are stored before the signal, so a handler reads the new pair.
  showsOnlyLoading_ = onlyLoading;
  blocksApp_ = blocks;
  emit changed();
}

}  // namespace zelvane
