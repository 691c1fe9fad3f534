// The vault page: its rows follow the view model and the selection, and its
// controls reach the asset behind the row they were given.
#include "app/vault/screen_page/vault_screen_page.h"

#include <gtest/gtest.h>

#include <chrono>

#include "app/core/async/run_to_completion.h"
#include "app/vault/screen/vault_screen_model_fake.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using vault_screen_test::FakeVaultScreenModel;

VaultAsset asset(std::string title, std::string ref, VaultCatalogCategory category,
                 VaultAssetAvailability availability = VaultAssetAvailability::available) {
  VaultAsset a;
  a.title = std::move(title);
  a.assetRef = std::move(ref);
  a.catalogCategory = category;
  a.availability = availability;
  return a;
}

// The inputs capture this rig, so it has to be declared before the page and outlive it. Every call
// of inputs() hands out the same model, so a refresh sees the same assets. No messenger is set, so
// a failed launch shows no bar.
struct PageRig {
  std::shared_ptr<FakeVaultScreenModel> model = std::make_shared<FakeVaultScreenModel>();
  int unlockPrompts = 0;
  int formsMade = 0;

  VaultScreenPageInputs inputs() {
    VaultScreenPageInputs in;
    in.screen.model = model;
    in.screen.promptAndUnlockVaultKeys = [this]() -> QCoro::Task<void> {
      ++unlockPrompts;
      co_return;
    };
    // The count tells whether a launch got as far as making the form's inputs, which happens after
    // the write protocol is resolved.
    in.assetForm = [this](VaultPackageWriteProtocol) {
      ++formsMade;
      return AssetFormInputs{};
    };
    return in;
  }
};

QStringList titlesOf(const QVariantList& rows) {
  QStringList titles;
  for (const QVariant& row : rows) titles << row.toMap().value(QStringLiteral("title")).toString();
  return titles;
}

TEST(VaultScreenPage, RowsFollowTheViewModelAndTheSelectionAcrossRebuilds) {
  PageRig rig;
  rig.model->assets = {asset("Deed", "r1", VaultCatalogCategory::documents),
                       asset("Ledger", "r2", VaultCatalogCategory::digitalWallets)};
  VaultScreenPage page([&rig] { return rig.inputs(); });
  // The expected order is the model's list reversed: Deed, Ledger shows as Ledger, Deed, and Will,
  // added last, comes first.
  EXPECT_EQ(titlesOf(page.presentation().tableRows()), (QStringList{"Ledger", "Deed"}));

  rig.model->assets.push_back(asset("Will", "r3", VaultCatalogCategory::documents));
  // Adding to `assets` alone tells nobody; the rows follow once the listeners run.
  rig.model->notifyChanged();
  EXPECT_EQ(titlesOf(page.presentation().tableRows()), (QStringList{"Will", "Ledger", "Deed"}));

  page.screen().selectCategory(static_cast<int>(VaultCatalogCategory::documents));
  EXPECT_EQ(titlesOf(page.presentation().tableRows()), (QStringList{"Will", "Deed"}));
  // The selection lives in the controller, which a refresh keeps, so the filtered rows must stay
  // as they were.
  page.refresh();
  EXPECT_EQ(titlesOf(page.presentation().tableRows()), (QStringList{"Will", "Deed"}));
  EXPECT_EQ(page.presentation().selectedCategory(), static_cast<int>(VaultCatalogCategory::documents));
}

TEST(VaultScreenPage, ARowOpensItsOwnAssetAndAnIndexNoLongerListedOpensNothing) {
  PageRig rig;
  rig.model->assets = {
      asset("Seed", "r1", VaultCatalogCategory::digitalWallets, VaultAssetAvailability::keyUnavailable)};
  VaultScreenPage page([&rig] { return rig.inputs(); });
  // An asset whose key is not here starts the vault unlock.
  runToCompletion(page.openAssetNow(0), 5s);
  EXPECT_EQ(rig.unlockPrompts, 1);
  // With one asset, 1 is the first index past the end. This, -1 and 7 must each end before a sheet
  // or an unlock starts, so the count stays at 1.
  runToCompletion(page.openAssetNow(1), 5s);
  runToCompletion(page.openAssetNow(-1), 5s);
  runToCompletion(page.manageAssetNow(7), 5s);
  EXPECT_EQ(rig.unlockPrompts, 1);
}

TEST(VaultScreenPage, NoFormOpensWithoutAWriteProtocol) {
  PageRig rig;
  VaultScreenPage page([&rig] { return rig.inputs(); });
  // No session runtime: the protocol cannot be chosen; the failure ends the launch.
  runToCompletion(page.newAssetNow(), 5s);
  // The failure comes before the form's inputs are asked for, and newAssetNow() catches it, so the
  // awaited task ends normally.
  EXPECT_EQ(rig.formsMade, 0);
}

}  // namespace
}  // namespace zelvane
