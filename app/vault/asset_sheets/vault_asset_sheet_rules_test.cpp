#include "app/vault/asset_sheets/vault_asset_sheet_rules.h"

#include "app/vault/form/asset_form_controller.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/iso8601.h"
#include "app/vault/asset_sheets/vault_asset_sheets_texts.h"
#include "tests/support/scoped_time_zone.h"

namespace zelvane {
namespace {

constexpr char kZ7Ref[] = "z7.vaultpkg.v1.0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

const ZelvaneLocalizations kEnglish{ZelvaneLocale(QStringLiteral("en"))};

UtcInstant at(const char* text) { return parseIso8601(text).value(); }

VaultAsset listedAsset() {
  VaultAsset asset;
  asset.title = "Ledger Nano";
  asset.assetRef = "asset-ledger";
  asset.serverPackageId = "pkg-1";
  asset.pendingOperationId = "op-1";
  asset.category = VaultAssetCategory::crypto;
  asset.catalogCategory = VaultCatalogCategory::digitalWallets;
  asset.status = VaultAssetStatus::sealed;
  asset.beneficiaryName = "Marta";
  asset.estimatedValueEur = 1200;
  asset.attachmentName = "seed.pdf";
  asset.attachmentSizeBytes = 2048;
  asset.attachmentDigest = kZ7Ref;
  asset.availability = VaultAssetAvailability::available;
  return asset;
}

TEST(VaultAssetSheetRules, MapsEveryCatalogCategoryToTheAssetKindItIsSavedAs) {
  struct Case {
    VaultCatalogCategory catalog;
    VaultAssetCategory saved;
  };
  const std::vector<Case> cases = {
      {VaultCatalogCategory::digitalWallets, VaultAssetCategory::crypto},
      {VaultCatalogCategory::passwordsAndAccess, VaultAssetCategory::identity},
      {VaultCatalogCategory::documents, VaultAssetCategory::document},
      {VaultCatalogCategory::safeDepositBoxes, VaultAssetCategory::document},
      {VaultCatalogCategory::preciousMetalsAndGems, VaultAssetCategory::document},
      {VaultCatalogCategory::artAndSkr, VaultAssetCategory::document},
      {VaultCatalogCategory::properties, VaultAssetCategory::document},
      {VaultCatalogCategory::equityHoldings, VaultAssetCategory::document},
      {VaultCatalogCategory::onlineAccounts, VaultAssetCategory::identity},
      {VaultCatalogCategory::personalWishes, VaultAssetCategory::note},
  };
  ASSERT_EQ(cases.size(), kVaultCatalogCategories.size());
  for (const Case& c : cases) {
    EXPECT_EQ(assetCategoryForCatalogCategory(c.catalog), c.saved) << memberName(c.catalog);
    const std::optional<VaultAsset> updated = vaultAssetDetailSheetUpdate(listedAsset(), "Title", "", c.catalog);
    ASSERT_TRUE(updated.has_value());
    EXPECT_EQ(updated->category, c.saved) << memberName(c.catalog);
    EXPECT_EQ(updated->catalogCategory, c.catalog);
  }
}

TEST(VaultAssetSheetRules, ReadsOnlyWholeNumbersAsTheValue) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  const std::vector<Case> cases = {
      {"1500", 1500},
      {"  42 ", 42},
      {"0", 0},
      {"+7", 7},
      {"-3", -3},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"12a", std::nullopt},
      {"1.5", std::nullopt},
      {"1,500", std::nullopt},
      {"0x1F", std::nullopt},
      {"1 000", std::nullopt},
      {"+-3", std::nullopt},
      {"++3", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(vaultAssetWholeEuroValue(c.text), c.value) << '"' << c.text << '"';
}

TEST(VaultAssetSheetRules, TheUpdateTrimsTheTitleKeepsTheOtherFieldsAndIsAvailable) {
  VaultAsset listed = listedAsset();
  listed.availability = VaultAssetAvailability::keyUnavailable;
  listed.isDeleted = false;
  const std::optional<VaultAsset> updated =
      vaultAssetDetailSheetUpdate(listed, "  Trezor backup \n", " 2500 ", VaultCatalogCategory::personalWishes);
  ASSERT_TRUE(updated.has_value());
  VaultAsset expected = listed;
  expected.title = "Trezor backup";
  expected.category = VaultAssetCategory::note;
  expected.catalogCategory = VaultCatalogCategory::personalWishes;
  expected.estimatedValueEur = 2500;
  expected.availability = VaultAssetAvailability::available;
  EXPECT_EQ(*updated, expected);
}

TEST(VaultAssetSheetRules, AValueThatIsNotAWholeNumberSavesNoneAndAnEmptyTitleNothing) {
  const std::optional<VaultAsset> updated =
      vaultAssetDetailSheetUpdate(listedAsset(), "Ledger", "12a", VaultCatalogCategory::digitalWallets);
  ASSERT_TRUE(updated.has_value());
  EXPECT_EQ(updated->estimatedValueEur, std::nullopt);
  EXPECT_EQ(vaultAssetDetailSheetUpdate(listedAsset(), "  ", "5", VaultCatalogCategory::documents), std::nullopt);
  EXPECT_EQ(vaultAssetDetailSheetUpdate(listedAsset(), "", "5", VaultCatalogCategory::documents), std::nullopt);
}

TEST(VaultAssetSheetRules, OnlyAZ7PackageReferenceCanBeWithdrawn) {
  struct Case {
    std::optional<std::string> digest;
    bool withdrawable;
  };
  const std::vector<Case> cases = {
      {std::string(kZ7Ref), true},
      {"  " + std::string(kZ7Ref) + "\t", true},
      {std::string("legacy-package-ref"), false},
      {std::string(kZ7Ref).substr(0, 40), false},
      {"z7.vaultpkg.v1.0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef", false},
      {std::string(), false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    VaultAsset asset = listedAsset();
    asset.attachmentDigest = c.digest;
    EXPECT_EQ(vaultAssetCanWithdrawSealedVersion(asset), c.withdrawable) << c.digest.value_or("<none>");
  }
}

TEST(VaultAssetSheetRules, TheAttachmentLineNamesTheFileAndItsSize) {
  VaultAsset asset = listedAsset();
  EXPECT_EQ(vaultAssetAttachmentLine(asset, "en"), "seed.pdf · 2048 bytes");
  EXPECT_EQ(vaultAssetAttachmentLine(asset, "fr"), "seed.pdf · 2048 octets");
  asset.attachmentSizeBytes.reset();
  EXPECT_EQ(vaultAssetAttachmentLine(asset, "en"), "seed.pdf · 0 bytes");
  asset.attachmentName = "  ";
  EXPECT_EQ(vaultAssetAttachmentLine(asset, "en"), "");
  asset.attachmentName.reset();
  EXPECT_EQ(vaultAssetAttachmentLine(asset, "en"), "");
}

EncryptedPackageReceipt serverPackage() {
  EncryptedPackageReceipt receipt;
  receipt.packageId = "5b0c6a52-8f7e-4c1d-9a33-2f6d1e0b7c44";
  receipt.userId = "11111111-1111-4111-8111-111111111111";
  receipt.packageRef = kZ7Ref;
  receipt.assetRef = "asset-ledger";
  receipt.createdAt = at("2026-03-04T08:15:30.250Z");
  return receipt;
}

PackageConflictReview reviewWith(std::optional<EncryptedPackageReceipt> server) {
  PackageConflictReview review;
  review.userId = "11111111-1111-4111-8111-111111111111";
  review.assetRef = "asset-ledger";
  review.serverPackage = std::move(server);
  return review;
}

TEST(VaultAssetSheetRules, TheConflictBodyNamesTheServerVersionInLocalTime) {
  const QString body = vaultPackageConflictBody(reviewWith(serverPackage()), QStringLiteral("Ledger Nano"), kEnglish,
                                                QTimeZone(2 * 3600));
  EXPECT_EQ(body.toStdString(),
            "Server version:\n"
            "5b0c6a52-8f7e-4c1d-9a33-2f6d1e0b7c44\n"
            "z7.vaultpkg.v1.0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n"
            "2026-03-04 10:15:30.250\n"
            "\n"
            "Local draft: Ledger Nano. Review the draft in the editor. Saving creates a new operation based on this "
            "server version. Previous operations and drafts remain recoverable.");
}

TEST(VaultAssetSheetRules, TheCreationTimeFollowsTheLocalZoneAndKeepsMicroseconds) {
  ScopedTimeZone zone("Asia/Tokyo");
  EXPECT_EQ(vaultPackageCreatedAtText(at("2026-03-04T08:15:30.250Z")), QStringLiteral("2026-03-04 17:15:30.250"));
  EXPECT_EQ(vaultPackageCreatedAtText(at("2026-12-31T20:00:00Z")), QStringLiteral("2027-01-01 05:00:00.000"));
  EXPECT_EQ(vaultPackageCreatedAtText(at("2026-03-04T08:15:30.250017Z")), QStringLiteral("2026-03-04 17:15:30.250017"));
}

TEST(VaultAssetSheetRules, NoOrADeletedServerPackageIsAbsent) {
  EncryptedPackageReceipt deleted = serverPackage();
  deleted.isDeleted = true;
  const std::string expected =
      "Server version:\nNo current server version\n\nLocal draft: Ledger Nano. Review the draft in the editor. Saving "
      "creates a new operation based on this server version. Previous operations and drafts remain recoverable.";
  for (const std::optional<EncryptedPackageReceipt>& server :
       {std::optional<EncryptedPackageReceipt>(), std::optional<EncryptedPackageReceipt>(deleted)}) {
    EXPECT_EQ(vaultPackageConflictBody(reviewWith(server), QStringLiteral("Ledger Nano"), kEnglish).toStdString(),
              expected);
  }
}

TEST(VaultAssetSheetTexts, EnglishIsExactAndOtherLanguagesHaveTheirOwn) {
  struct Case {
    VaultAssetSheetText text;
    const char* english;
  };
  const std::vector<Case> cases = {
      {VaultAssetSheetText::detailHeading, "Asset details"},
      {VaultAssetSheetText::category, "Category"},
      {VaultAssetSheetText::designationHint, "To assign it or change the beneficiary, use the Beneficiaries tab."},
      {VaultAssetSheetText::deleteAction, "Delete"},
      {VaultAssetSheetText::saveAction, "Save"},
      {VaultAssetSheetText::withdrawTitle, "Withdraw the already-sealed version"},
      {VaultAssetSheetText::withdrawSubtitle,
       "If the trigger fired before the next sealing, nothing would be delivered until you seal again; otherwise "
       "beneficiaries would receive the previous sealed version."},
      {VaultAssetSheetText::lockedKeyUnavailable, "Item locked on this device: unlock it to open it."},
      {VaultAssetSheetText::unlockAction, "Unlock to open"},
      {VaultAssetSheetText::bytesSuffix, " bytes"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vaultAssetSheetText(c.text, "en"), c.english);
    // Any other code, an empty one and a region-qualified one get English.
    EXPECT_EQ(vaultAssetSheetText(c.text, "nl"), c.english);
    EXPECT_EQ(vaultAssetSheetText(c.text, ""), c.english);
    for (const char* language : {"ar", "de", "fr", "it", "ja", "ko", "ru", "zh"}) {
      EXPECT_NE(vaultAssetSheetText(c.text, language), c.english) << language;
    }
  }
  EXPECT_EQ(vaultAssetSheetText(VaultAssetSheetText::saveAction, "it"), "Salva");
  EXPECT_EQ(vaultAssetSheetText(VaultAssetSheetText::deleteAction, "ar"), "حذف");
}

}  // namespace
}  // namespace zelvane
