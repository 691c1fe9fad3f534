// The root's view model behind the vault's write model: what the asset form
// and the vault screen's edits write lands in the view model.
#include <gtest/gtest.h>

#include "app/core/clock_fake.h"
#include "app/root/zelvane_app_state.h"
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

}  // namespace
}  // namespace zelvane
