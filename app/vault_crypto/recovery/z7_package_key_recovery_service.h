// Restores the Z7 package keys a device lacks from the two server-side
// sources sealed under the owner key: the escrow that travels with every Z7
// upload and the owner packs of the check-ins' pack assignments. It also
// seals (and opens again, as a check) the escrow of an upload, and tells
// which assigned packages still have no readable key here.
//
// Failures while restoring one key never end a restore; only the caller's
// session guard and the steps around the per-key work do.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QCoroTask>

#include "app/api/packages/encrypted_package_owner_key_escrow.h"
#include "app/api/packages/encrypted_package_receipt.h"
#include "app/api/packages/zelvane_release_state_endpoints.h"
#include "app/core/errors.h"
#include "app/records/beneficiary_message_identity.h"
#include "app/vault_crypto/owner_key/store/secure_z7_authorized_owner_key_store.h"
#include "app/vault_crypto/owner_key/store/with_verified_stored_z7_current_owner_key.h"
#include "app/vault_crypto/secure_vault_key_store.h"
#include "app/vault_crypto/sensitive_bytes.h"

namespace zelvane {

class SecureRandom;
class ZelvaneApiClient;

// Returns while the caller's session is current; throws the caller's error otherwise.
using Z7RecoveryGuard = std::function<void()>;

struct Z7PackageKeyRecoverySources {
  std::vector<EncryptedPackageReceipt> packages;
  std::optional<ZelvaneZ7PackAssignments> assignments;
  bool assignmentsUnavailable = false;
};

struct Z7PackageKeyRestoreReport {
  bool assignmentsUnavailable = false;
  bool ownerKeyUnavailable = false;
  bool operator==(const Z7PackageKeyRestoreReport&) const = default;
};

// Text form "Z7PackageKeysUnavailableException: <n> assigned package key(s)
// are unavailable on this device.".
class Z7PackageKeysUnavailableException : public ZelvaneException {
 public:
  explicit Z7PackageKeysUnavailableException(std::set<std::string> assetRefs);
  const std::set<std::string>& assetRefs() const { return assetRefs_; }

 private:
  std::set<std::string> assetRefs_;
};

// The two server reads the service makes.
struct Z7PackageKeyRecoveryServer {
  std::function<QCoro::Task<ZelvaneZ7PackAssignments>(std::string sessionToken, std::string userId)> packAssignments;
  Z7CurrentOwnerKeyMaterialReader currentOwnerKeyMaterial;

  // Over the API client, which must outlive the readers.
  static Z7PackageKeyRecoveryServer of(const ZelvaneApiClient& client);
};

// One upload's escrow. An aggregate: name it before a co_await that passes it.
struct Z7OwnerKeyEscrowUpload {
  std::optional<std::string> assetRef;
  std::optional<BeneficiaryMessageIdentity> contentIdentity;
  std::string deviceId;
  std::string packageKeyId;
  std::string packageRef;
  // Fail with ZelvaneOwnerKeyEscrowUnavailableException("session_unavailable")
  // and ("owner_absent") when their condition no longer holds.
  std::function<void()> requireSessionSeal;
  std::function<void()> requireOwnerPresent;
  std::string sessionToken;
  std::string userId;
};

class Z7PackageKeyRecoveryService {
 public:
  // The stores and the random source must outlive the service.
  Z7PackageKeyRecoveryService(Z7PackageKeyRecoveryServer server, SecureVaultKeyStore& packageKeys,
                              Z7AuthorizedOwnerKeyLeaseStore& ownerKeys, SecureRandom& random)
      : server_(std::move(server)), packageKeys_(packageKeys), ownerKeys_(ownerKeys), random_(random) {}

  QCoro::Task<Z7PackageKeyRestoreReport> restoreWithStoredOwnerKey(std::vector<EncryptedPackageReceipt> receipts,
                                                                   Z7RecoveryGuard requireCurrentSession,
                                                                   std::string sessionToken, std::string userId);
  // Borrows `ownerKey` (its holder must not be lent out) for the escrow
  // opener and the owner packs.
  QCoro::Task<Z7PackageKeyRestoreReport> restoreWithVerifiedOwnerKey(SensitiveBytes& ownerKey, std::string ownerKeyId,
                                                                     Z7RecoveryGuard requireCurrentSession,
                                                                     Z7PackageKeyRecoverySources sources,
                                                                     std::string userId);
  QCoro::Task<Z7PackageKeyRecoverySources> fetchSources(std::vector<EncryptedPackageReceipt> receipts,
                                                        std::string sessionToken, std::string userId);
  // The asset references of assigned packages whose key is not readable here.
  // Empty when the assignments cannot be fetched.
  QCoro::Task<std::set<std::string>> missingAssignedPackageAssetRefs(std::string sessionToken, std::string userId);
  // None for a legacy package key; else the escrow, sealed and opened again.
  QCoro::Task<std::optional<EncryptedPackageOwnerKeyEscrow>> resolveOwnerKeyEscrowForUpload(
      Z7OwnerKeyEscrowUpload upload);

 private:
  QCoro::Task<bool> isReadable(std::string keyId, std::string userId);
  QCoro::Task<std::vector<std::string>> unreadableCurrentKeyIds(const std::vector<EncryptedPackageReceipt>& receipts,
                                                                std::string userId);
  QCoro::Task<bool> storeRestored(const VaultLocalPackageKey& key, Z7RecoveryGuard guard, std::string userId);
  QCoro::Task<void> restoreFromEscrows(SensitiveBytes& ownerKey, const Z7RecoveryGuard& guard,
                                       const std::vector<EncryptedPackageReceipt>& receipts,
                                       std::vector<std::string>& missing, std::string userId);
  QCoro::Task<void> restoreFromOwnerPacks(SensitiveBytes& ownerKey, std::string ownerKeyId,
                                          const Z7RecoveryGuard& guard, const ZelvaneZ7PackAssignments& assignments,
                                          std::vector<std::string>& missing, std::string userId);
  QCoro::Task<std::string> sealAndCheckEscrow(SensitiveBytes& ownerKey, const Z7OwnerKeyEscrowUpload& upload,
                                              const VaultLocalPackageKey& packageKey);

  Z7PackageKeyRecoveryServer server_;
  SecureVaultKeyStore& packageKeys_;
  Z7AuthorizedOwnerKeyLeaseStore& ownerKeys_;
  SecureRandom& random_;
};

}  // namespace zelvane
