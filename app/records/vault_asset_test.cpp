/*
 * Checks the stored names of the vault enumerations and the copying rules of VaultAsset. Names are
 * tested in both directions against literals, because a renamed text would no longer match what
 * was stored before. The copy tests start from sampleAsset and mostly compare whole assets, so an
 * unexpected change in any field shows up.
 */
#include "app/records/vault_asset.h"

#include <gtest/gtest.h>

namespace zelvane {
namespace {

// N comes from the member array. A longer name list therefore does not compile, and a shorter one
// is padded with empty names, which fail the comparison with memberName.
template <typename Enum, std::size_t N>
void expectNamesRoundTrip(const std::array<Enum, N>& members, const std::array<std::string_view, N>& names,
                          std::optional<Enum> (*fromName)(std::string_view)) {
  for (std::size_t i = 0; i < N; ++i) {
    SCOPED_TRACE(std::string(names[i]));
    // The overload of memberName follows from Enum. The reverse functions differ only in return
    // type and cannot be overloaded, so the caller passes the right one.
    EXPECT_EQ(memberName(members[i]), names[i]);
    // An empty optional never equals a value, so a name that is not recognised fails here without
    // a separate has_value check.
    EXPECT_EQ(fromName(names[i]), members[i]);
  }
}

TEST(VaultAssetEnumerationsTest, StoredTextIsTheMemberNameInDeclarationOrder) {
  expectNamesRoundTrip(kVaultAssetCategories, {"crypto", "document", "identity", "note"}, &vaultAssetCategoryFromName);
  expectNamesRoundTrip(
      kVaultCatalogCategories,
      {"digitalWallets", "passwordsAndAccess", "documents", "safeDepositBoxes", "preciousMetalsAndGems", "artAndSkr",
       "properties", "equityHoldings", "onlineAccounts", "personalWishes"},
      &vaultCatalogCategoryFromName);
  expectNamesRoundTrip(kVaultAssetStatuses, {"draft", "ready", "sealed"}, &vaultAssetStatusFromName);
  expectNamesRoundTrip(kVaultAssetAvailabilities, {"available", "keyUnavailable", "unreadable"},
                       &vaultAssetAvailabilityFromName);
}

TEST(VaultAssetEnumerationsTest, NamesAreComparedExactlyWithoutTrimming) {
  // "documents" is a valid catalog name but not a kind; the next loop tries "document" the other
  // way round.
  for (std::string_view text : {"Crypto", " crypto", "crypto ", "", "CRYPTO", "documents"}) {
    SCOPED_TRACE(std::string(text));
    EXPECT_FALSE(vaultAssetCategoryFromName(text).has_value());
  }
  for (std::string_view text : {"digitalwallets", "DigitalWallets", " documents", "document"}) {
    SCOPED_TRACE(std::string(text));
    EXPECT_FALSE(vaultCatalogCategoryFromName(text).has_value());
  }
  EXPECT_FALSE(vaultAssetStatusFromName("Sealed").has_value());
  EXPECT_FALSE(vaultAssetAvailabilityFromName("key_unavailable").has_value());
}

// Nearly all fields differ from their defaults, so a copy that lost one of them would not compare
// equal. isDeleted is the exception and is switched to true in the replacement test.
VaultAsset sampleAsset() {
  return VaultAsset{
      .title = "Ledger",
      .assetRef = "z1.asset.ledger",
      .serverPackageId = "pkg-1",
      .pendingOperationId = "op-1",
      .category = VaultAssetCategory::crypto,
      .catalogCategory = VaultCatalogCategory::digitalWallets,
      .status = VaultAssetStatus::ready,
      .beneficiaryName = "Anna",
      .estimatedValueEur = 1200,
      .attachmentName = "seed.pdf",
      .attachmentSizeBytes = 2048,
      .attachmentDigest = "digest-1",
      .isDeleted = false,
      .availability = VaultAssetAvailability::keyUnavailable,
  };
}

TEST(VaultAssetTest, CopyWithoutChangesIsEqual) {
  const VaultAsset asset = sampleAsset();
  EXPECT_EQ(asset.copyWith({}), asset);
}

TEST(VaultAssetTest, CopyWithReplacesEveryGivenFieldAndKeepsTheFixedOnes) {
  const VaultAsset asset = sampleAsset();
  // The empty beneficiary name is a given value, so it must replace "Anna"; only an absent member
  // keeps the old one.
  const VaultAsset copy = asset.copyWith({
      .assetRef = "z1.asset.other",
      .attachmentDigest = "digest-2",
      .attachmentName = "other.pdf",
      .attachmentSizeBytes = 1,
      .beneficiaryName = "",
      .isDeleted = true,
      .pendingOperationId = "op-2",
      .serverPackageId = "pkg-2",
      .status = VaultAssetStatus::sealed,
  });
  EXPECT_EQ(copy.assetRef, "z1.asset.other");
  EXPECT_EQ(copy.attachmentDigest, "digest-2");
  EXPECT_EQ(copy.attachmentName, "other.pdf");
  EXPECT_EQ(copy.attachmentSizeBytes, 1);
  EXPECT_EQ(copy.beneficiaryName, "");
  EXPECT_TRUE(copy.isDeleted);
  EXPECT_EQ(copy.pendingOperationId, "op-2");
  EXPECT_EQ(copy.serverPackageId, "pkg-2");
  EXPECT_EQ(copy.status, VaultAssetStatus::sealed);
  // Never replaced by copyWith.
  EXPECT_EQ(copy.title, asset.title);
  // From here on the copy is compared with the source asset, as these fields have no counterpart
  // in VaultAssetChanges.
  EXPECT_EQ(copy.category, asset.category);
  EXPECT_EQ(copy.catalogCategory, asset.catalogCategory);
  EXPECT_EQ(copy.estimatedValueEur, asset.estimatedValueEur);
  EXPECT_EQ(copy.availability, asset.availability);
  // The original is untouched.
  EXPECT_EQ(asset, sampleAsset());
}

TEST(VaultAssetTest, CopyWithOneFieldKeepsAllOthers) {
  const VaultAsset asset = sampleAsset();
  VaultAsset expected = asset;
  // The expected asset is edited directly, without copyWith, so the comparison does not depend on
  // the code under test.
  expected.pendingOperationId = "op-9";
  EXPECT_EQ(asset.copyWith({.pendingOperationId = "op-9"}), expected);
}

TEST(VaultAssetTest, CopyWithCannotClearAField) {
  VaultAsset asset = sampleAsset();
  // An absent value keeps the old one: there is no way to ask for "none".
  const VaultAsset copy = asset.copyWith({.assetRef = std::nullopt, .serverPackageId = std::nullopt});
  // Passing std::nullopt explicitly is the same as leaving the member out.
  EXPECT_EQ(copy.assetRef, "z1.asset.ledger");
  EXPECT_EQ(copy.serverPackageId, "pkg-1");
}

}  // namespace
}  // namespace zelvane
