// The package preview's lists and figures: masked addresses, byte texts, the
// labels of assigned items (allocations against beneficiary names), the
// attachments that would go with them and the three message states.
#include "app/beneficiaries/preview/beneficiary_preview_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zelvane {
namespace {

VaultAsset asset(std::string title, std::string beneficiaryName, std::optional<std::string> ref = std::nullopt,
                 std::optional<std::string> attachment = std::nullopt,
                 std::optional<std::int64_t> size = std::nullopt) {
  VaultAsset a;
  a.title = std::move(title);
  a.beneficiaryName = std::move(beneficiaryName);
  a.assetRef = std::move(ref);
  a.attachmentName = std::move(attachment);
  a.attachmentSizeBytes = size;
  return a;
}

Beneficiary named(std::string name, std::vector<BeneficiaryAssetAllocation> allocations = {}) {
  Beneficiary b;
  b.name = std::move(name);
  b.allocations = std::move(allocations);
  return b;
}

TEST(BeneficiaryPreviewRules, MasksTheLocalPartOfTheDeliveryAddress) {
  struct Case {
    std::optional<std::string> email;
    std::optional<std::string> masked;
  };
  const std::vector<Case> cases = {
      {"ann@example.com", "an***@example.com"},
      {"jo@example.com", "j***@example.com"},
      {"j@example.com", "j***@example.com"},
      {"  maria.rossi@example.it  ", "ma***@example.it"},
      // The domain is everything after the first "@".
      {"ann@team@example.com", "an***@team@example.com"},
      // Letters beyond the basic plane stay whole.
      {"\xF0\x9D\x90\x80\xF0\x9D\x90\x81\xF0\x9D\x90\x82@x.org", "\xF0\x9D\x90\x80\xF0\x9D\x90\x81***@x.org"},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"ann.example.com", std::nullopt},
      {"@example.com", std::nullopt},
      {"ann@", std::nullopt},
      {"ann@   ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email.value_or("<none>"));
    EXPECT_EQ(maskedEmail(c.email), c.masked);
  }
}

TEST(BeneficiaryPreviewRules, WritesByteCountsInBytesKilobytesAndMegabytes) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "0 bytes"},
      {1, "1 bytes"},
      {1023, "1023 bytes"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {5 * 1048576 + 524288, "5.5 MB"},
      {1073741824, "1024.0 MB"},
  };
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(formatBytes(bytes), text);
  }
}

TEST(BeneficiaryPreviewRules, LabelsAllocationsByTheTitleOfTheirAssetAndPercentSortedByTitle) {
  // The server's list names assets by reference, in the name or in the reference.
  const Beneficiary anna = named("Anna", {{.assetName = "z1.asset.33af9e19", .percent = 40},
                                          {.assetName = "House", .percent = 100, .assetRef = " Z1.ASSET.HOUSE "},
                                          {.assetName = "art", .percent = 5},
                                          {.assetName = "z1.asset.gone", .percent = 10},
                                          {.assetName = "Boat", .percent = 20}});
  // The assets' beneficiary names do not count once there are allocations.
  const std::vector<VaultAsset> assets = {asset("Car", "Anna"), asset("Savings account", "", "z1.asset.33af9e19"),
                                          asset("Villa on the lake", "", "z1.asset.house"), asset("Art", "")};
  // An allocation whose asset the vault no longer holds keeps its name; so
  // does one named by a title no asset has.
  EXPECT_EQ(assignedAssetLabels(anna, assets),
            (std::vector<std::string>{"Art (5%)", "Boat (20%)", "Savings account (40%)", "Villa on the lake (100%)",
                                      "z1.asset.gone (10%)"}));
}

TEST(BeneficiaryPreviewRules, WithoutAllocationsLabelsTheAssetsNamingTheBeneficiary) {
  const std::vector<VaultAsset> assets = {asset("Wallet", " anna "), asset("Car", "ANNA"), asset("Deed", "Bruno"),
                                          asset("Letter", "Anna Maria"), asset("Bike", "Anna")};
  EXPECT_EQ(assignedAssetLabels(named("Anna"), assets), (std::vector<std::string>{"Bike", "Car", "Wallet"}));
  EXPECT_TRUE(assignedAssetLabels(named("Carla"), assets).empty());
}

TEST(BeneficiaryPreviewRules, ListsTheAttachmentsOfTheAssetsThatBelongToTheBeneficiary) {
  const std::vector<VaultAsset> assets = {
      asset("Deed", "Anna", "z1.asset.deed", "deed.pdf", 2048),
      asset("Photo", "Anna", "z1.asset.photo", "photo.jpg", std::nullopt),
      asset("Will", "Anna", "z1.asset.will", "   ", 100),
      asset("Scan", "Bruno", "z1.asset.scan", "scan.png", 1023),
      asset("Contract", "anna", std::nullopt, "contract.pdf", 1048576),
  };
  // By name: in vault order, blank attachment names left out.
  std::vector<VaultAsset> found = assignedAssetsWithAttachments(named("Anna"), assets);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].title, "Deed");
  EXPECT_EQ(found[1].title, "Photo");
  EXPECT_EQ(found[2].title, "Contract");
  // The labels sorted, an unknown size by the name alone.
  EXPECT_EQ(assignedAttachmentLabels(named("Anna"), assets),
            (std::vector<std::string>{"contract.pdf · 1.0 MB", "deed.pdf · 2.0 KB", "photo.jpg"}));

  // By allocation: the reference (ignoring case and spaces) or the title; the
  // assets' own beneficiary names no longer count.
  const Beneficiary bruno = named("Bruno", {{.assetName = "whatever", .percent = 50, .assetRef = " Z1.ASSET.DEED "},
                                            {.assetName = " contract ", .percent = 10, .assetRef = std::nullopt},
                                            {.assetName = "Nothing", .percent = 10, .assetRef = std::string("  ")}});
  found = assignedAssetsWithAttachments(bruno, assets);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].title, "Deed");
  EXPECT_EQ(found[1].title, "Contract");
  EXPECT_EQ(assignedAttachmentLabels(bruno, assets),
            (std::vector<std::string>{"contract.pdf · 1.0 MB", "deed.pdf · 2.0 KB"}));
}

TEST(BeneficiaryPreviewRules, TellsTheThreeMessageStatesApart) {
  Beneficiary b = named("Anna");
  EXPECT_EQ(beneficiaryPreviewMessageState(b), BeneficiaryPreviewMessageState::none);
  b.personalMessageEncrypted = "   ";
  EXPECT_EQ(beneficiaryPreviewMessageState(b), BeneficiaryPreviewMessageState::none);
  b.personalMessageEncrypted = "z7.vaultpkg.v1." + std::string(64, 'a');
  EXPECT_EQ(beneficiaryPreviewMessageState(b), BeneficiaryPreviewMessageState::protectedMessage);
  // Upper-case digits, another generation's prefix or plain text cannot be read back.
  for (const std::string& ref : {"z7.vaultpkg.v1." + std::string(64, 'A'), "z6.vaultpkg.v1." + std::string(64, 'a'),
                                 std::string("legacy-ciphertext")}) {
    SCOPED_TRACE(ref);
    b.personalMessageEncrypted = ref;
    EXPECT_EQ(beneficiaryPreviewMessageState(b), BeneficiaryPreviewMessageState::unavailable);
  }
}

}  // namespace
}  // namespace zelvane
