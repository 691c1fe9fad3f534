// The part of the signed-in account's view model that the vault's write path
// reads and writes: the asset form adds assets and assigns them, the vault
// screen's edits and deletions replace and remove them, and both record how
// far the outbox got. The root's view model cannot be reached from here (the
// root stands above the vault), so it comes in through this interface;
// VaultWriteAppStateModel adapts it.
#pragma once

#include <QDateTime>
#include <QPointer>

#include <cstdint>
#include <string>
#include <vector>

#include "app/records/beneficiary.h"
#include "app/records/offline/package_sync_metadata.h"
#include "app/records/vault_asset.h"

namespace zelvane {

class VaultWriteModel {
 public:
  virtual ~VaultWriteModel() = default;
  virtual std::vector<VaultAsset> vaultAssets() const = 0;
  virtual std::vector<Beneficiary> beneficiaries() const = 0;
  virtual void addVaultAsset(const VaultAsset& asset) = 0;
  virtual bool replaceVaultAsset(const VaultAsset& existing, const VaultAsset& replacement) = 0;
  virtual bool removeVaultAsset(const VaultAsset& asset) = 0;
  // StateError (the allocation check) when the beneficiary's allocations
  // would exceed what the vault allows.
  virtual void updateBeneficiary(const Beneficiary& beneficiary) = 0;
  virtual void noteOwnerVaultChange(bool ownerInitiated) = 0;
  // Set once per account state after a legacy key proved to match the
  // server's release materials.
  virtual bool vaultReleaseMaterialsConfirmed() const = 0;
  virtual void confirmVaultReleaseMaterials() = 0;
  virtual PackageSyncObservation packageSyncObservation() const = 0;
  virtual void updatePackageSyncObservation(const PackageSyncObservation& observation, std::int64_t parkedCount,
                                            std::int64_t pendingCount, const std::string& userId) = 0;
  virtual void setParkedSyncOperationCount(std::int64_t count) = 0;
  // The asset with this ref was saved here at `at` (a new asset, a queued
  // edit): the vault screen's updated date. Nothing by default.
  virtual void noteVaultAssetUpdatedAt(const std::string& assetRef, const QDateTime& at) {
    (void)assetRef;
    (void)at;
  }
};

// The model over a view model type with the members of the interface. Once
// the view model is gone it reads empty values and writes nothing. `Interface`
// is VaultWriteModel or an interface built on it (VaultScreenModel).
template <typename AppState, typename Interface = VaultWriteModel>
class VaultWriteAppStateModel : public Interface {
 public:
  explicit VaultWriteAppStateModel(AppState& state) : state_(&state) {}

  std::vector<VaultAsset> vaultAssets() const override {
    return state_ ? state_->vaultAssets() : std::vector<VaultAsset>{};
  }
  std::vector<Beneficiary> beneficiaries() const override {
    return state_ ? state_->beneficiaries() : std::vector<Beneficiary>{};
  }
  void addVaultAsset(const VaultAsset& asset) override {
    if (state_) state_->addVaultAsset(asset);
  }
  bool replaceVaultAsset(const VaultAsset& existing, const VaultAsset& replacement) override {
    return state_ ? state_->replaceVaultAsset(existing, replacement) : false;
  }
  bool removeVaultAsset(const VaultAsset& asset) override { return state_ ? state_->removeVaultAsset(asset) : false; }
  void updateBeneficiary(const Beneficiary& beneficiary) override {
    if (state_) state_->updateBeneficiary(beneficiary);
  }
  void noteOwnerVaultChange(bool ownerInitiated) override {
    if (state_) state_->noteOwnerVaultChange(ownerInitiated);
  }
  bool vaultReleaseMaterialsConfirmed() const override {
    return state_ ? state_->vaultReleaseMaterialsConfirmed() : false;
  }
  void confirmVaultReleaseMaterials() override {
    if (state_) state_->confirmVaultReleaseMaterials();
  }
  PackageSyncObservation packageSyncObservation() const override {
    return state_ ? state_->packageSyncObservation() : PackageSyncObservation{};
  }
  void updatePackageSyncObservation(const PackageSyncObservation& observation, std::int64_t parkedCount,
                                    std::int64_t pendingCount, const std::string& userId) override {
    if (state_) state_->updatePackageSyncObservation(observation, parkedCount, pendingCount, userId);
  }
  void setParkedSyncOperationCount(std::int64_t count) override {
    if (state_) state_->setParkedSyncOperationCount(count);
  }
  void noteVaultAssetUpdatedAt(const std::string& assetRef, const QDateTime& at) override {
    if (state_) state_->noteVaultAssetUpdatedAt(assetRef, at);
  }

 protected:
  AppState* state() const { return state_.data(); }

 private:
  QPointer<AppState> state_;
};

}  // namespace zelvane
