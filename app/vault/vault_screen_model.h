// What the vault screen reads of the signed-in account's view model beyond
// the write path: the release seal, the counts its notices show, the time
// each asset was last saved and a change subscription. Like VaultWriteModel
// it stands for the root's view model, which the vault cannot include.
#pragma once

#include <QDateTime>

#include <cstdint>
#include <functional>
#include <optional>

#include "app/records/vault_asset.h"
#include "app/records/zelvane_z7_release_seal.h"
#include "app/vault/vault_write_model.h"

namespace zelvane {

class VaultScreenModel : public VaultWriteModel {
 public:
  virtual std::optional<ZelvaneZ7ReleaseSeal> releaseSeal() const = 0;
  // Assets whose package key is not on this device.
  virtual int lockedVaultAssetCount() const = 0;
  virtual std::int64_t parkedSyncOperationCount() const = 0;
  // When the asset's listed package was created on the server, or when a
  // queued edit of it was saved here; none when unknown. Kept outside the
  // encrypted manifest, by asset ref.
  virtual std::optional<QDateTime> vaultAssetUpdatedAt(const VaultAsset& asset) const = 0;
  // Runs `listener` after every change of the view model until removed; ids
  // are never 0.
  virtual std::uint64_t addChangeListener(std::function<void()> listener) = 0;
  virtual void removeChangeListener(std::uint64_t id) = 0;
};

// The screen model over a view model type with those members. Once the view
// model is gone it reads empty values, and listeners are never called.
template <typename AppState>
class VaultScreenAppStateModel final : public VaultWriteAppStateModel<AppState, VaultScreenModel> {
 public:
  using VaultWriteAppStateModel<AppState, VaultScreenModel>::VaultWriteAppStateModel;

  std::optional<ZelvaneZ7ReleaseSeal> releaseSeal() const override {
    return this->state() ? this->state()->releaseSeal() : std::nullopt;
  }
  int lockedVaultAssetCount() const override { return this->state() ? this->state()->lockedVaultAssetCount() : 0; }
  std::int64_t parkedSyncOperationCount() const override {
    return this->state() ? this->state()->parkedSyncOperationCount() : 0;
  }
  std::optional<QDateTime> vaultAssetUpdatedAt(const VaultAsset& asset) const override {
    return this->state() ? this->state()->vaultAssetUpdatedAt(asset) : std::nullopt;
  }
  std::uint64_t addChangeListener(std::function<void()> listener) override {
    return this->state() ? this->state()->addChangeListener(std::move(listener)) : 0;
  }
  void removeChangeListener(std::uint64_t id) override {
    if (this->state() && id != 0) this->state()->removeChangeListener(id);
  }
};

}  // namespace zelvane
