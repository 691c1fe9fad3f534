/*
 * Keeps one armed time per user and compares its age with the lifetime on each query.
 */
#include "app/heartbeat/z7_heartbeat_restore_latch.h"

namespace zelvane {

Z7HeartbeatRestoreLatch& Z7HeartbeatRestoreLatch::shared() {
  // Built before the latch that refers to it, and therefore destroyed after it.
  static SystemClock clock;
  static Z7HeartbeatRestoreLatch latch(clock);
  return latch;
}

void Z7HeartbeatRestoreLatch::arm(const std::string& userId) { armedAt_.insert_or_assign(userId, clock_.now()); }

bool Z7HeartbeatRestoreLatch::isArmed(const std::string& userId) {
  const auto it = armedAt_.find(userId);
  if (it == armedAt_.end()) return false;
  const Duration elapsed = clock_.now() - it->second;
  if (elapsed >= Duration::zero() && elapsed < kZ7HeartbeatRestoreLatchLifetime) return true;
  armedAt_.erase(it);
  return false;
}

bool Z7HeartbeatRestoreLatch::consume(const std::string& userId) {
  const bool armed = isArmed(userId);
  // Needed for a live entry; if isArmed already removed a stale one, this does nothing.
  armedAt_.erase(userId);
  return armed;
}

}  // namespace zelvane
