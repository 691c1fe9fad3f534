// The offline sync's two escrow resolvers (vault assets and beneficiary
// messages) over the package-key recovery service, with this device's id and
// the root's session-seal and owner-presence checks.
#pragma once

#include <functional>
#include <string>

#include "app/api/sync/zelvane_offline_sync_callbacks.h"
#include "app/vault_crypto/recovery/z7_package_key_recovery_service.h"

namespace zelvane {

class Z7OwnerKeyEscrowResolvers final : public ZelvaneOwnerKeyEscrowResolver,
                                        public ZelvaneMessageOwnerKeyEscrowResolver {
 public:
  // The service must outlive the resolvers. The callbacks fail with
  // ZelvaneOwnerKeyEscrowUnavailableException("session_unavailable") and
  // ("owner_absent") when their condition does not hold.
  Z7OwnerKeyEscrowResolvers(Z7PackageKeyRecoveryService& recovery, std::string deviceId,
                            std::function<void()> requireSessionSeal, std::function<void()> requireOwnerPresent)
      : recovery_(recovery),
        deviceId_(std::move(deviceId)),
        requireSessionSeal_(std::move(requireSessionSeal)),
        requireOwnerPresent_(std::move(requireOwnerPresent)) {}

  QCoro::Task<std::optional<EncryptedPackageOwnerKeyEscrow>> resolveOwnerKeyEscrow(
      ZelvaneOwnerKeyEscrowRequest request) override;
  QCoro::Task<std::optional<EncryptedPackageOwnerKeyEscrow>> resolveMessageOwnerKeyEscrow(
      ZelvaneMessageOwnerKeyEscrowRequest request) override;

 private:
  QCoro::Task<std::optional<EncryptedPackageOwnerKeyEscrow>> resolve(
      std::optional<std::string> assetRef, std::optional<BeneficiaryMessageIdentity> contentIdentity,
      std::string packageKeyId, std::string packageRef, std::string sessionToken, std::string userId);

  Z7PackageKeyRecoveryService& recovery_;
  std::string deviceId_;
  std::function<void()> requireSessionSeal_;
  std::function<void()> requireOwnerPresent_;
};

}  // namespace zelvane
