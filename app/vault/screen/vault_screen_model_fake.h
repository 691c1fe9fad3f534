// A vault screen model for tests: the seal, the counts and the assets are
// fields the test sets; `notifyChanged` runs the listeners as the view model
// does after a change. It records the writes the screen makes and keeps its
// listeners visible, so a test can see who listens.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/vault/vault_screen_model.h"

namespace zelvane::vault_screen_test {

// The writes append to `calls` in the order they happen, and none of them runs the listeners: a
// test that changes a field or calls a write has to call `notifyChanged` itself before the screen
// can follow.
class FakeVaultScreenModel final : public VaultScreenModel {
 public:
  std::vector<VaultAsset> vaultAssets() const override { return assets; }
  std::vector<Beneficiary> beneficiaries() const override { return beneficiaryList; }
  void addVaultAsset(const VaultAsset& asset) override {
    calls.push_back("add");
    assets.push_back(asset);
  }
  // Replaces the first equal asset and stops, while removeVaultAsset drops every equal one. The
  // call is recorded before the search, so `wasCalled("replace")` holds even when this returns
  // false.
  bool replaceVaultAsset(const VaultAsset& existing, const VaultAsset& replacement) override {
    calls.push_back("replace");
    for (VaultAsset& asset : assets) {
      if (asset == existing) {
        asset = replacement;
        return true;
      }
    }
    return false;
  }
  bool removeVaultAsset(const VaultAsset& asset) override {
    calls.push_back("remove");
    const auto before = assets.size();
    std::erase(assets, asset);
    return assets.size() != before;
  }
  void updateBeneficiary(const Beneficiary&) override { calls.push_back("updateBeneficiary"); }
  void noteOwnerVaultChange(bool ownerInitiated) override {
    calls.push_back(ownerInitiated ? "noteOwnerVaultChange owner" : "noteOwnerVaultChange other");
  }
  // Stays false after confirmVaultReleaseMaterials() too, which just records its call.
  bool vaultReleaseMaterialsConfirmed() const override { return false; }
  void confirmVaultReleaseMaterials() override { calls.push_back("confirmVaultReleaseMaterials"); }
  PackageSyncObservation packageSyncObservation() const override { return observation; }
  // The counts go into the record alone. The `parkedCount` parameter hides the field of that name,
  // which keeps its value: with 2 and 1 the record reads "observation parked=2 pending=1" and
  // parkedSyncOperationCount() answers as before.
  void updatePackageSyncObservation(const PackageSyncObservation& next, std::int64_t parkedCount,
                                    std::int64_t pendingCount, const std::string&) override {
    calls.push_back("observation parked=" + std::to_string(parkedCount) + " pending=" + std::to_string(pendingCount));
    observation = next;
  }
  void setParkedSyncOperationCount(std::int64_t count) override {
    calls.push_back("parked " + std::to_string(count));
    parkedCount = count;
  }

  std::optional<ZelvaneZ7ReleaseSeal> releaseSeal() const override { return seal; }
  int lockedVaultAssetCount() const override { return lockedCount; }
  std::int64_t parkedSyncOperationCount() const override { return parkedCount; }
  std::optional<QDateTime> vaultAssetUpdatedAt(const VaultAsset&) const override { return std::nullopt; }
  std::uint64_t addChangeListener(std::function<void()> listener) override {
    // Ids count up from 1 and are not reused, so removing an old id twice cannot drop a later
    // listener.
    const std::uint64_t id = nextListenerId++;
    listeners[id] = std::move(listener);
    return id;
  }
  void removeChangeListener(std::uint64_t id) override { listeners.erase(id); }

  // Runs every listener, as the view model does after a change.
  void notifyChanged() {
    // The round runs over a copy, so a listener may add or remove listeners without breaking the
    // loop. One removed during the round still runs in it; one added waits for the next.
    const auto round = listeners;
    for (const auto& [id, listener] : round) listener();
  }
  // Matches a whole record, so a call recorded with counts must be asked for with the same counts.
  bool wasCalled(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }

  std::vector<VaultAsset> assets;
  std::vector<Beneficiary> beneficiaryList;
  std::optional<ZelvaneZ7ReleaseSeal> seal;
  int lockedCount = 0;
  std::int64_t parkedCount = 0;
  PackageSyncObservation observation;
  std::vector<std::string> calls;
  std::map<std::uint64_t, std::function<void()>> listeners;
  std::uint64_t nextListenerId = 1;
};

}  // namespace zelvane::vault_screen_test
