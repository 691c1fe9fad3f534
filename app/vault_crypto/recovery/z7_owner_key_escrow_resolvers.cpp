#include "app/vault_crypto/recovery/z7_owner_key_escrow_resolvers.h"

namespace zelvane {

QCoro::Task<std::optional<EncryptedPackageOwnerKeyEscrow>> Z7OwnerKeyEscrowResolvers::resolveOwnerKeyEscrow(
    ZelvaneOwnerKeyEscrowRequest request) {
  Z7OwnerKeyEscrowUpload upload{.assetRef = request.assetRef,
                                .contentIdentity = std::nullopt,
                                .deviceId = deviceId_,
                                .packageKeyId = request.packageKeyId,
                                .packageRef = request.packageRef,
                                .requireSessionSeal = requireSessionSeal_,
                                .requireOwnerPresent = requireOwnerPresent_,
                                .sessionToken = request.sessionToken,
                                .userId = request.userId};
  co_return co_await recovery_.resolveOwnerKeyEscrowForUpload(std::move(upload));
}

QCoro::Task<std::optional<EncryptedPackageOwnerKeyEscrow>> Z7OwnerKeyEscrowResolvers::resolveMessageOwnerKeyEscrow(
    ZelvaneMessageOwnerKeyEscrowRequest request) {
  Z7OwnerKeyEscrowUpload upload{.assetRef = std::nullopt,
                                .contentIdentity = request.contentIdentity,
                                .deviceId = deviceId_,
                                .packageKeyId = request.packageKeyId,
                                .packageRef = request.packageRef,
                                .requireSessionSeal = requireSessionSeal_,
                                .requireOwnerPresent = requireOwnerPresent_,
                                .sessionToken = request.sessionToken,
                                .userId = request.userId};
  co_return co_await recovery_.resolveOwnerKeyEscrowForUpload(std::move(upload));
}

}  // namespace zelvane
