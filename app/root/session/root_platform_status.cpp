/*
 * Asks the platform and applies the answer only if the root is still there when it comes: both
 * refreshes keep a copy of the alive token across the wait, and the security one also needs the
 * root mounted. A network answer reaches the app state before the outbox step starts.
 */
#include "app/root/session/root_platform_status.h"

#include "app/root/zelvane_app_state.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"

namespace zelvane {

RootPlatformStatus::RootPlatformStatus(RootContext& context, ZelvaneNetworkConnectivityMonitor* monitor,
                                       ZelvaneNativeSessionSecurity* nativeSecurity)
    : context_(context), monitor_(monitor), nativeSecurity_(nativeSecurity) {}

QCoro::Task<void> RootPlatformStatus::refreshNetworkConnectivity() {
  if (monitor_ == nullptr) co_return;
  const auto alive = context_.alive;
  const ZelvaneNetworkStatus status = co_await monitor_->checkNow();
  if (!alive->isAlive() || context_.disposed) co_return;
  applyNetworkStatus(status);
}

void RootPlatformStatus::applyNetworkStatus(ZelvaneNetworkStatus status) {
  // A status other than online counts as offline.
  const bool online = status == ZelvaneNetworkStatus::online;
  if (context_.services.appState != nullptr) context_.services.appState->updateNetworkConnectivity(online);
  if (online) {
    if (flushPendingOfflineSyncQueue_) flushPendingOfflineSyncQueue_();
  } else if (refreshPendingOfflineSyncCount_) {
    refreshPendingOfflineSyncCount_();
  }
}

QCoro::Task<bool> RootPlatformStatus::refreshNativeSecuritySnapshot() {
  const auto alive = context_.alive;
  // Withdrawn and redrawn before the wait, so an earlier permission does not keep a session on
  // screen. If the root leaves meanwhile, it stays withdrawn.
  nativeSecurityAllowsSession_ = false;
  context_.rebuildView();
  bool allows = true;
  if (nativeSecurity_ != nullptr) allows = co_await nativeSecurity_->refresh();
  if (!alive->isAlive() || context_.disposed || !context_.mounted) co_return false;
  nativeSecurityAllowsSession_ = allows;
  context_.rebuildView();
  co_return allows;
}

}  // namespace zelvane
