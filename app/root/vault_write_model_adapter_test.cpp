// The root's view model behind the vault's write model: what the asset form
// and the vault screen's edits write lands in the view model.
#include <gtest/gtest.h>

#include "app/core/clock_fake.h"
#include "app/root/zelvane_app_state.h"
#include "app/vault/vault_screen_model.h"
#include "app/vault/vault_write_model.h"

namespace zelvane {
namespace {

// Reads and writes through the interface once the view model is gone (out of
// line: the compiler cannot see through the guarded pointer and would warn
// about a use after the delete).
[[gnu::noinline]] void expectNothingAfterTheViewModelWent(VaultWriteModel& model, const VaultAsset& asset) {
  EXPECT_TRUE(model.vaultAssets().empty());
  EXPECT_FALSE(model.removeVaultAsset(asset));
  model.addVaultAsset(asset);  // nothing to write into, and no crash
  EXPECT_TRUE(model.vaultAssets().empty());
}

TEST(VaultWriteAppStateModel, WritesIntoTheViewModelAndReadsEmptyOnceItIsGone) {
  FakeClock clock;
  auto state = std::make_unique<ZelvaneAppState>(clock);
  VaultWriteAppStateModel<ZelvaneAppState> model(*state);
  VaultAsset asset;
  asset.title = "Ledger";
  asset.assetRef = "ledger-1";
  model.addVaultAsset(asset);
  ASSERT_EQ(state->vaultAssets().size(), 1u);
  VaultAsset renamed = asset;
  renamed.title = "Ledger Nano";
  EXPECT_TRUE(model.replaceVaultAsset(asset, renamed));
  EXPECT_EQ(model.vaultAssets().at(0).title, "Ledger Nano");
  EXPECT_FALSE(model.vaultReleaseMaterialsConfirmed());
  model.confirmVaultReleaseMaterials();
  EXPECT_TRUE(state->vaultReleaseMaterialsConfirmed());
  model.setParkedSyncOperationCount(2);
  EXPECT_EQ(state->parkedSyncOperationCount(), 2);
  EXPECT_TRUE(model.removeVaultAsset(renamed));
  EXPECT_TRUE(state->vaultAssets().empty());

  state.reset();
  expectNothingAfterTheViewModelWent(model, asset);
}

[[gnu::noinline]] void expectNoScreenValuesAfterTheViewModelWent(VaultScreenModel& model, const VaultAsset& asset) {
  EXPECT_EQ(model.releaseSeal(), std::nullopt);
  EXPECT_EQ(model.lockedVaultAssetCount(), 0);
  EXPECT_EQ(model.parkedSyncOperationCount(), 0);
  EXPECT_EQ(model.vaultAssetUpdatedAt(asset), std::nullopt);
  EXPECT_EQ(model.addChangeListener([] {}), 0u);
  model.removeChangeListener(1);
}

TEST(VaultScreenAppStateModel, ReadsTheScreenValuesAndRelaysChangesUntilTheListenerGoes) {
  FakeClock clock;
  auto state = std::make_unique<ZelvaneAppState>(clock);
  VaultScreenAppStateModel<ZelvaneAppState> model(*state);
  VaultAsset locked;
  locked.title = "Seed";
  locked.assetRef = "seed-1";
  locked.availability = VaultAssetAvailability::keyUnavailable;
  int calls = 0;
  const std::uint64_t id = model.addChangeListener([&calls] { ++calls; });
  EXPECT_NE(id, 0u);
  model.addVaultAsset(locked);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(model.lockedVaultAssetCount(), 1);
  model.setParkedSyncOperationCount(4);
  EXPECT_EQ(model.parkedSyncOperationCount(), 4);
  ZelvaneZ7ReleaseSeal seal;
  seal.state = ZelvaneZ7ReleaseSealState::blocked;
  state->setReleaseSeal(seal);
  EXPECT_EQ(model.releaseSeal(), seal);
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
  state->noteVaultAssetUpdatedAt("seed-1", at);
  EXPECT_EQ(model.vaultAssetUpdatedAt(locked), at);
  model.removeChangeListener(id);
  const int before = calls;
  model.setParkedSyncOperationCount(5);
  EXPECT_EQ(calls, before);

  state.reset();
  expectNoScreenValuesAfterTheViewModelWent(model, locked);
}

}  // namespace
}  // namespace zelvane
