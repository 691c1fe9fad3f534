// Who an asset goes to and the status it reads as.
#include "app/vault/vault_asset_designation.h"

#include <gtest/gtest.h>

#include "app/api/packages/zelvane_asset_ref.h"

namespace zelvane {
namespace {

VaultAsset asset(std::string title, std::optional<std::string> ref, VaultAssetStatus status) {
  VaultAsset a;
  a.title = std::move(title);
  a.assetRef = std::move(ref);
  a.status = status;
  return a;
}

Beneficiary naming(std::string name, std::vector<std::string> keys) {
  Beneficiary b;
  b.name = std::move(name);
  // The asset name is a filler that no test asset matches, so a hit can only come through the
  // allocation's ref.
  for (std::string& key : keys) b.allocations.push_back({.assetName = "unused", .percent = 10, .assetRef = key});
  return b;
}

TEST(VaultAssetDesignation, NamesTheBeneficiariesInListOrderMatchingTheRefInAnyLetterCase) {
  // " LEDGER-1 " matches only if the key is both trimmed and lower-cased. Cleo names the asset
  // twice in different letter case but must appear once, and Ben, who names another asset, not at
  // all.
  const std::vector<Beneficiary> beneficiaries = {naming("Ada", {"other", " LEDGER-1 "}), naming("Ben", {"x"}),
                                                  naming("Cleo", {"ledger-1", "Ledger-1"})};
  const VaultAssetDesignation got =
      vaultAssetDesignation(asset("Ledger", "Ledger-1", VaultAssetStatus::draft), beneficiaries, "Unassigned");
  EXPECT_EQ(got, (VaultAssetDesignation{"Ada, Cleo", VaultAssetStatus::ready, true}));
}

TEST(VaultAssetDesignation, StatusFollowsWhetherAnyoneIsNamed) {
  struct Case {
    VaultAssetStatus status;
    bool named;
    VaultAssetStatus shown;
  };
  // Covers the three statuses with and without a name. Only two rows change the status: a named
  // draft and an unnamed ready asset.
  const Case cases[] = {
      {VaultAssetStatus::draft, true, VaultAssetStatus::ready},
      {VaultAssetStatus::ready, true, VaultAssetStatus::ready},
      {VaultAssetStatus::sealed, true, VaultAssetStatus::sealed},
      {VaultAssetStatus::draft, false, VaultAssetStatus::draft},
      {VaultAssetStatus::ready, false, VaultAssetStatus::draft},
      {VaultAssetStatus::sealed, false, VaultAssetStatus::sealed},
  };
  for (const Case& c : cases) {
    // In the unnamed rows Ada still has an allocation, for r2, so they test a key that does not
    // match and not an empty list.
    const std::vector<Beneficiary> beneficiaries = {naming("Ada", {c.named ? "r1" : "r2"})};
    const VaultAssetDesignation got = vaultAssetDesignation(asset("T", "r1", c.status), beneficiaries, "Unassigned");
    EXPECT_EQ(got.status, c.shown) << memberName(c.status) << " named=" << c.named;
    EXPECT_EQ(got.designated, c.named);
    EXPECT_EQ(got.label, c.named ? "Ada" : "Unassigned");
  }
}

TEST(VaultAssetDesignation, AnAssetWithoutARefIsNamedByTheRefOfItsTitle) {
  const std::string ref = zelvaneAssetRefFromTitle("My Trezor");
  // A ref of spaces only counts as no ref, so the title decides.
  const VaultAsset untitled = asset("My Trezor", std::string("  "), VaultAssetStatus::draft);
  EXPECT_EQ(vaultAssetRefFor(untitled), ref);
  EXPECT_EQ(vaultAssetDesignation(untitled, {naming("Ada", {ref})}, "-").label, "Ada");
  // An allocation without a ref names the asset by its asset name.
  Beneficiary byName;
  byName.name = "Ben";
  // " R9 " has to be normalised like a ref to match r9.
  byName.allocations.push_back({.assetName = " R9 ", .percent = 5});
  EXPECT_TRUE(vaultAssetDesignation(asset("T", "r9", VaultAssetStatus::draft), {byName}, "-").designated);
}

TEST(VaultAssetDesignation, TheIndexGivesEveryAssetWhatTheSingleRuleGives) {
  const std::vector<Beneficiary> beneficiaries = {naming("Ada", {"r1", "R2"}), naming("Ben", {"r2", "r3"}),
                                                  naming("Cleo", {"r1"})};
  const VaultAssetDesignationIndex index(beneficiaries, "Unassigned");
  // The letter case varies on both sides, R3 on the asset and R2 in an allocation, and r4 is named
  // by nobody, so a miss is compared as well.
  for (const char* ref : {"r1", "r2", "R3", "r4"}) {
    const VaultAsset a = asset("T", ref, VaultAssetStatus::ready);
    EXPECT_EQ(index.of(a), vaultAssetDesignation(a, beneficiaries, "Unassigned")) << ref;
  }
  // Equality alone would also hold if both routes were wrong in the same way, so two labels are
  // spelled out, each joining names from separate beneficiaries in list order.
  EXPECT_EQ(index.of(asset("T", "r1", VaultAssetStatus::draft)).label, "Ada, Cleo");
  EXPECT_EQ(index.of(asset("T", "r2", VaultAssetStatus::draft)).label, "Ada, Ben");
}

}  // namespace
}  // namespace zelvane
