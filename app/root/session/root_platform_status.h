// What the root learns from the platform: the network's reachability, which
// it shows as the offline flag and which starts an outbox flush when online,
// and the native session security's answer, which decides whether a session
// may be shown at all.
#pragma once

#include <functional>

#include <QCoroTask>

#include "app/home/services/zelvane_network_connectivity_monitor.h"
#include "app/root/session/root_context.h"

namespace zelvane {

class ZelvaneNativeSessionSecurity;

class RootPlatformStatus {
 public:
  // `monitor` and `nativeSecurity` outlive the root; either may be null (no
  // monitor: nothing to refresh; no native security: sessions are allowed).
  RootPlatformStatus(RootContext& context, ZelvaneNetworkConnectivityMonitor* monitor,
                     ZelvaneNativeSessionSecurity* nativeSecurity);
  RootPlatformStatus(const RootPlatformStatus&) = delete;
  RootPlatformStatus& operator=(const RootPlatformStatus&) = delete;

  // The outbox flush (while online) and the recount of pending items
  // (otherwise), started without waiting; until set, nothing is queued.
  void setOfflineQueue(std::function<void()> flush, std::function<void()> recount) {
    flushPendingOfflineSyncQueue_ = std::move(flush);
    refreshPendingOfflineSyncCount_ = std::move(recount);
  }

  // Asks the monitor to check now, then applies its answer.
  QCoro::Task<void> refreshNetworkConnectivity();
  // The offline flag follows the status; online flushes the outbox, offline
  // recounts what waits in it.
  void applyNetworkStatus(ZelvaneNetworkStatus status);
  // Not allowed while the check runs; the answer once it came, no when the
  // root went away meanwhile.
  QCoro::Task<bool> refreshNativeSecuritySnapshot();
  bool nativeSecurityAllowsSession() const { return nativeSecurityAllowsSession_; }

 private:
  RootContext& context_;
  ZelvaneNetworkConnectivityMonitor* monitor_;
  ZelvaneNativeSessionSecurity* nativeSecurity_;
  bool nativeSecurityAllowsSession_ = false;
  std::function<void()> flushPendingOfflineSyncQueue_;
  std::function<void()> refreshPendingOfflineSyncCount_;
};

}  // namespace zelvane
