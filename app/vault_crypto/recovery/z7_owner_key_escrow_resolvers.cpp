/*
 * Turns the two kinds of escrow request, for an asset and for a message, into one upload
 * description and passes it to the recovery service, which does the checking and sealing. Each
 * entry point leaves the other kind's identity empty.
 */
#include "app/vault_crypto/recovery/z7_owner_key_escrow_resolvers.h"

namespace zelvane {

QCoro::Task<std::optional<EncryptedPackageOwnerKeyEscrow>> Z7OwnerKeyEscrowResolvers::resolve(
    std::optional<std::string> assetRef, std::optional<BeneficiaryMessageIdentity> contentIdentity,
    std::string packageKeyId, std::string packageRef, std::string sessionToken, std::string userId) {
  // Kept as a named local for the await below. The device id and both checks are copied, not
  // moved, because the resolver needs them again for its next request.
  Z7OwnerKeyEscrowUpload upload{.assetRef = std::move(assetRef),
                                .contentIdentity = std::move(contentIdentity),
                                .deviceId = deviceId_,
                                .packageKeyId = std::move(packageKeyId),
                                .packageRef = std::move(packageRef),
                                .requireSessionSeal = requireSessionSeal_,
                                .requireOwnerPresent = requireOwnerPresent_,
                                .sessionToken = std::move(sessionToken),
                                .userId = std::move(userId)};
  co_return co_await recovery_.resolveOwnerKeyEscrowForUpload(std::move(upload));
}

QCoro::Task<std::optional<EncryptedPackageOwnerKeyEscrow>> Z7OwnerKeyEscrowResolvers::resolveOwnerKeyEscrow(
    ZelvaneOwnerKeyEscrowRequest request) {
  // Not a coroutine itself: `request` dies when this function returns, so `resolve` must keep
  // taking its arguments by value.
  return resolve(request.assetRef, std::nullopt, request.packageKeyId, request.packageRef, request.sessionToken,
                 request.userId);
}

QCoro::Task<std::optional<EncryptedPackageOwnerKeyEscrow>> Z7OwnerKeyEscrowResolvers::resolveMessageOwnerKeyEscrow(
    ZelvaneMessageOwnerKeyEscrowRequest request) {
  // With a content identity set, the service does not ask for an asset reference.
  return resolve(std::nullopt, request.contentIdentity, request.packageKeyId, request.packageRef, request.sessionToken,
                 request.userId);
}

}  // namespace zelvane
