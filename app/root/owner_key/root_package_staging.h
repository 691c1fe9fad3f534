// The root's package work for the vault and beneficiary screens and the
// offline sync: preparing, staging and aborting a Z7 package (its K_pack
// and durability mark), the owner-key escrow of an upload, and the message
// actions. Everything is bound to the session and authentication generation
// it was made for: after a sign-out or a background purge raised the
// generation, every resolver and action made before refuses. Nothing is
// kept between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/api/packages/encrypted_package_owner_key_escrow.h"
#include "app/api/sync/zelvane_offline_sync_callbacks.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/records/beneficiary_message_identity.h"
#include "app/root/session/root_context.h"
#include "app/vault_crypto/beneficiary_message_service.h"
#include "app/vault_crypto/recovery/z7_package_staging_recovery.h"
#include "app/vault_crypto/z7_prepared_vault_package.h"

namespace zelvane {

class RootOfflineQueue;
class RootRuntimeSession;

class RootPackageStaging {
 public:
  static constexpr char kStagingSessionRequired[] = "The active device-bound session is required to stage Z7 K_pack.";
  static constexpr char kInconsistentManifest[] =
      "Z7 package staging rejected inconsistent immutable package metadata.";
  static constexpr char kPackageKeyRequired[] = "Z7 package staging requires the persisted per-package K_pack.";

  RootPackageStaging(RootContext& context, RootRuntimeSession& runtimeSession, RootOfflineQueue& offlineQueue);
  RootPackageStaging(const RootPackageStaging&) = delete;
  RootPackageStaging& operator=(const RootPackageStaging&) = delete;

  // Whether the owner is present to seal an escrow now. Unset: never.
  void setOwnerPresence(std::function<bool()> ownerPresent) { ownerPresent_ = std::move(ownerPresent); }

  // A new staging recovery over the services' stores, made at every use.
  // StateError when one of them is missing.
  Z7PackageStagingRecovery packageStagingRecovery() const;

  // Cleans up staged keys whose draft is gone, then encrypts the asset.
  QCoro::Task<Z7PreparedVaultPackage> prepareZ7Package(Z7VaultPackageSource source);
  // Checks the prepared package against its own bytes and its stored
  // K_pack, records the durability mark and recounts the outbox.
  QCoro::Task<void> stageZ7PackageMaterial(Z7PreparedVaultPackage prepared);
  // Drops the prepared package's key when its draft is gone; the outbox is
  // recounted before a failure travels on.
  QCoro::Task<void> abortZ7PackageMaterial(std::string userId, Z7PreparedVaultPackage prepared);

  // The escrow resolvers for uploads of one generation.
  std::shared_ptr<ZelvaneOwnerKeyEscrowResolver> ownerKeyEscrowResolverForGeneration(std::int64_t generation);
  std::shared_ptr<ZelvaneMessageOwnerKeyEscrowResolver> messageEscrowResolverForGeneration(std::int64_t generation);
  // The escrow of one upload, sealed while the generation, the session's
  // user and the owner's presence hold. ZelvaneOwnerKeyEscrowUnavailableException
  // "session_unavailable" / "owner_absent", or the recovery service's reasons.
  QCoro::Task<std::optional<EncryptedPackageOwnerKeyEscrow>> resolveOwnerKeyEscrow(
      std::optional<std::string> assetRef, std::int64_t generation, std::string packageKeyId, std::string packageRef,
      std::string sessionToken, std::string userId,
      std::optional<BeneficiaryMessageIdentity> contentIdentity = std::nullopt);
  // ZelvaneOwnerKeyEscrowUnavailableException("owner_absent") unless the
  // owner is present.
  void requireOwnerPresentForEscrowSeal() const;

  // The beneficiary screens' message load and save for one generation.
  BeneficiaryMessageActions messageActionsForGeneration(std::int64_t generation);

 private:
  class GenerationEscrowResolver;

  // A message service bound to the generation and the session current now
  // (left in `boundSession` when given).
  std::unique_ptr<BeneficiaryMessageService> messageServiceFor(
      std::int64_t generation, std::optional<ZelvaneRuntimeSession>* boundSession = nullptr);
  // Whether the session a message service was bound to has since been
  // replaced by a token rotation of its own family, the generation still current.
  bool rotatedSince(std::int64_t generation, const ZelvaneRuntimeSession& bound) const;
  static QCoro::Task<LoadedBeneficiaryMessage> loadMessage(RootPackageStaging* self,
                                                           std::shared_ptr<RootAliveToken> alive,
                                                           std::int64_t generation, Beneficiary beneficiary);
  static QCoro::Task<Beneficiary> saveMessage(RootPackageStaging* self, std::shared_ptr<RootAliveToken> alive,
                                              std::int64_t generation, Beneficiary beneficiary, std::string text,
                                              LoadedBeneficiaryMessage loaded);

  RootContext& context_;
  RootRuntimeSession& runtimeSession_;
  RootOfflineQueue& offlineQueue_;
  std::function<bool()> ownerPresent_;
};

}  // namespace zelvane
