/*
 * Forwards a heartbeat plan's request for the owner key to the owner-key orchestration, moving the
 * action, session token and user id through unchanged.
 */
#include "app/heartbeat/z7_heartbeat_plan_owner_key_access.h"

#include <utility>

namespace zelvane {

QCoro::Task<void> Z7OrchestrationHeartbeatOwnerKeyAccess::withCurrentOwnerKey(
    std::function<QCoro::Task<void>(SensitiveBytes&)> action, std::string sessionToken, std::string userId) {
  co_await access_.withCurrentOwnerKey<void>(std::move(action), std::move(sessionToken), std::move(userId));
}

}  // namespace zelvane
