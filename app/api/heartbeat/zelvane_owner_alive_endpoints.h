// Two answers to a server trigger: the signed-in owner confirms being alive
// (with new vault-release materials and the re-encrypted packages, like a
// legacy heartbeat), and a public recovery link continues a recovery request
// with the link's credential. Part of ZelvaneApiClient.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "app/api/client/zelvane_api_requests.h"
#include "app/api/heartbeat/owner_alive_check_receipt.h"
#include "app/api/heartbeat/recovery_continue_receipt.h"
#include "app/api/packages/heartbeat_reencrypted_package.h"
#include "app/api/sync/zelvane_sync_operation.h"

namespace zelvane {

class ZelvaneOwnerAliveEndpoints {
 public:
  // POST /v1/users/{user}/triggers/{trigger}/alive-check; 200. Checked before
  // anything is sent: the generation is at least 1 (ArgumentError
  // "expectedGeneration must be positive"), the idempotency key a canonical
  // lowercase UUID, the frequency 15, 30, 60 or 90 days. The answer must name
  // the trigger and the user it was sent for.
  QCoro::Task<OwnerAliveCheckReceipt> confirmOwnerAliveCheck(
      std::int64_t expectedGeneration, std::int64_t expectedHeartbeatFrequencyDays, std::string idempotencyKey,
      std::vector<HeartbeatReencryptedPackage> reencryptedPackages, std::string sessionToken, std::string triggerId,
      std::string userId, VaultReleaseMaterialsPayload vaultReleaseMaterials) const;

  // Public POST /v1/recovery-requests/{request}/continue with {"token"} or
  // {"handle"}: exactly one of them non-empty after trimming, else
  // FormatException "Public link credential is required" (nothing sent); 200.
  // The answer must name the recovery request it was sent for.
  QCoro::Task<RecoveryContinueReceipt> continueRecoveryWithToken(std::optional<std::string> handle,
                                                                 std::string requestId,
                                                                 std::optional<std::string> token) const;

 protected:
  virtual const ZelvaneApiRequests& apiRequests() const = 0;
  ~ZelvaneOwnerAliveEndpoints() = default;
};

}  // namespace zelvane
