// The asset form's test rig: the real API client against the fake app
// server (beneficiaries and category suggestion answered from the rig's own
// literal lines), real package crypto (Z7 package keys in memory, a legacy
// vault key), the real offline store over in-memory platform stores, a small
// view model, a messenger, and a package store the test scripts.
#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/secure_random.h"
#include "app/design/components/zds_snack_bar.h"
#include "app/vault/form/asset_form_controller.h"
#include "app/vault_crypto/secure_vault_key_store.h"
#include "app/vault_crypto/z7_vault_package_key_store.h"
#include "tests/support/api_test_harness.h"
#include "tests/support/offline_store_harness.h"

namespace zelvane {

inline constexpr char kRigBeneficiaryA[] = "b0000000-0000-4000-8000-00000000000a";
inline constexpr char kRigBeneficiaryB[] = "b0000000-0000-4000-8000-00000000000b";

class AssetFormTestModel final : public VaultWriteModel {
 public:
  std::vector<VaultAsset> assets;
  std::vector<Beneficiary> list;
  std::vector<Beneficiary> updates;
  int ownerChanges = 0;
  bool confirmed = false;
  bool refuseUpdates = false;

  std::vector<VaultAsset> vaultAssets() const override { return assets; }
  std::vector<Beneficiary> beneficiaries() const override { return list; }
  void addVaultAsset(const VaultAsset& asset) override { assets.push_back(asset); }
  bool replaceVaultAsset(const VaultAsset&, const VaultAsset&) override { return false; }
  bool removeVaultAsset(const VaultAsset&) override { return false; }
  void updateBeneficiary(const Beneficiary& beneficiary) override {
    if (refuseUpdates) throw StateError("Beneficiary allocations exceed 100 per cent.");
    updates.push_back(beneficiary);
  }
  void noteOwnerVaultChange(bool ownerInitiated) override {
    if (ownerInitiated) ++ownerChanges;
  }
  bool vaultReleaseMaterialsConfirmed() const override { return confirmed; }
  void confirmVaultReleaseMaterials() override { confirmed = true; }
  PackageSyncObservation packageSyncObservation() const override { return {}; }
  void updatePackageSyncObservation(const PackageSyncObservation&, std::int64_t, std::int64_t,
                                    const std::string&) override {}
  void setParkedSyncOperationCount(std::int64_t) override {}
};

// The sheet's message place; notes each message in the rig's call list.
class AssetFormTestMessages final : public ReadableMessageContext {
 public:
  AssetFormTestMessages(ZdsSnackBarMessenger& messenger, std::vector<std::string>& calls)
      : messenger_(messenger), calls_(calls) {}
  ZdsSnackBarMessenger* messenger() const override {
    calls_.push_back("message");
    return &messenger_;
  }
  bool isMounted() const override { return true; }
  bool isInsidePopupRoute() const override { return false; }

 private:
  ZdsSnackBarMessenger& messenger_;
  std::vector<std::string>& calls_;
};

// Z7 package keys in memory, one per package reference.
class MemoryZ7PackageKeys final : public Z7VaultPackageKeyStore {
 public:
  std::map<std::string, Bytes> keys;
  QCoro::Task<VaultLocalPackageKey> readOrCreateZ7PackageKey(std::string packageReference, std::string) override {
    if (!keys.contains(packageReference)) keys[packageReference] = SystemSecureRandom().bytes(32);
    const Bytes& bytes = keys[packageReference];
    co_return VaultLocalPackageKey::fromBytes(bytes, z7PackageKeyIdOf(bytes));
  }
  QCoro::Task<void> purgeZ7PackageKeysForAccount(std::string) override { co_return; }
};

// A failure of the package store that the rig's predicates tell apart.
struct RigQueuedUploadFailure : public ZelvaneException {
  RigQueuedUploadFailure() : ZelvaneException("RigQueuedUploadFailure: flush-sync") {}
};

struct AssetFormTestRig {
  explicit AssetFormTestRig(VaultPackageWriteProtocol protocol);

  AssetFormInputs inputs();
  ZelvaneRuntimeSession session() const;
  VaultAssetDraftPayload payload(std::string beneficiaryValue = "__unassigned__",
                                 std::optional<Bytes> attachment = std::nullopt) const;
  AssetFormSubmitResult submit(AssetFormController& controller, VaultAssetDraftPayload payload,
                               VaultCatalogCategory category = VaultCatalogCategory::documents);
  // The key the package of the last store was sealed with, and its opened content.
  OpenedVaultOpaquePackage openStored();
  // The server's beneficiaries: A ("Anna") and B ("Bruno"); `holderOfNewAsset`
  // (A, B or none) already holds the asset the last store wrote.
  std::string beneficiariesText() const;

  VaultPackageWriteProtocol protocol;
  ApiTestHarness api;
  VirtualScheduler scheduler;
  SystemSecureRandom random;
  testing_support::OfflineStoreHarness offline;
  MemoryZ7PackageKeys z7Keys;
  std::shared_ptr<AssetFormTestModel> model = std::make_shared<AssetFormTestModel>();
  ZdsSnackBarMessenger messenger;
  std::vector<std::string> calls;
  std::vector<std::string> logs;
  // "prepare", "stage", "read-key", "read-or-create": that step fails.
  std::string failing;
  bool legacyKeyExists = true;
  Bytes legacyKeyBytes = Bytes(32, 0x5a);
  // The package store's behaviour (default: stored, pending operation "op-1").
  std::function<std::optional<std::string>(const AssetPackageStoreRequest&)> storeBehavior;
  // Each store's request, its pointers cleared (they live only for the
  // store), and the ids of the legacy keys it was given ("-" for none).
  std::vector<AssetPackageStoreRequest> storeRequests;
  std::vector<std::string> storeKeys;
  std::optional<VaultOpaquePackage> storedPackage;
  std::optional<std::string> holderOfNewAsset;
  std::vector<Json> patches;
  int beneficiaryReads = 0;
  bool beneficiaryReadFails = false;
};

}  // namespace zelvane
