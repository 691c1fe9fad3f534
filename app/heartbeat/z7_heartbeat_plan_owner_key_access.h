// The plan factory's owner-key access over the owner-key orchestration's
// stored-key way: the CURRENT owner key this device stores, proven to be the
// one the authority names now before it is lent.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/heartbeat/z7_heartbeat_plan.h"
#include "app/key_authority/owner_key/z7_owner_key_orchestration_service.h"

namespace zelvane {

class Z7OrchestrationHeartbeatOwnerKeyAccess final : public Z7HeartbeatOwnerKeyAccess {
 public:
  explicit Z7OrchestrationHeartbeatOwnerKeyAccess(Z7OrchestrationOwnerKeyAccess access) : access_(std::move(access)) {}

  QCoro::Task<void> withCurrentOwnerKey(std::function<QCoro::Task<void>(SensitiveBytes&)> action,
                                        std::string sessionToken, std::string userId) override;

 private:
  Z7OrchestrationOwnerKeyAccess access_;
};

}  // namespace zelvane
