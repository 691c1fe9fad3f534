/*
 * Pins which subtypes a catalog category offers, in which order and with which texts, and which
 * glyph stands for it. The ids are the language-free part: the tests compare them across
 * languages, and use the English lists as the baseline for the texts. A category added to
 * kVaultCatalogCategories fails the size check of the first test until it gets a row in the table
 * there.
 */
#include "app/vault/catalog/vault_asset_subtypes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/design/glyphs/zds_glyphs.h"

namespace zelvane {
namespace {

// Keeps the order of the list, so comparing the result checks both which ids are there and their
// sequence, whatever language the texts are in.
std::vector<std::string> idsOf(const std::vector<VaultAssetSubtype>& subtypes) {
  std::vector<std::string> ids;
  for (const VaultAssetSubtype& subtype : subtypes) ids.push_back(subtype.id);
  return ids;
}

TEST(VaultAssetSubtypes, EveryCategoryOffersItsSubtypesInOrderAndOnlyWalletsOfferTwo) {
  struct Case {
    VaultCatalogCategory category;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {VaultCatalogCategory::digitalWallets, {"btc-wallet", "exchange"}},
      {VaultCatalogCategory::passwordsAndAccess, {"access-credentials"}},
      {VaultCatalogCategory::documents, {"document-file"}},
      {VaultCatalogCategory::safeDepositBoxes, {"document-file"}},
      {VaultCatalogCategory::preciousMetalsAndGems, {"document-file"}},
      {VaultCatalogCategory::artAndSkr, {"document-file"}},
      {VaultCatalogCategory::properties, {"document-file"}},
      {VaultCatalogCategory::equityHoldings, {"document-file"}},
      {VaultCatalogCategory::onlineAccounts, {"access-credentials"}},
      {VaultCatalogCategory::personalWishes, {"personal-message"}},
  };
  // Ties the table to the category list: without this count, a new category would simply go
  // unchecked by the loop.
  ASSERT_EQ(std::size(cases), kVaultCatalogCategories.size());
  for (const Case& c : cases) {
    EXPECT_EQ(idsOf(vaultSubtypesForCategory(c.category, "en")), c.ids) << memberName(c.category);
  }
}

TEST(VaultAssetSubtypes, EnglishTextsOfTheTable) {
  struct Case {
    VaultCatalogCategory category;
    // Position in the category's list: for digital wallets 0 is "btc-wallet" and 1 is "exchange".
    std::size_t index;
    VaultAssetSubtype expected;
  };
  const Case cases[] = {
      {VaultCatalogCategory::digitalWallets,
       0,
       {"btc-wallet", "Bitcoin wallet", "Hardware, software, or seed phrase", "Recovery key"}},
      {VaultCatalogCategory::digitalWallets,
       1,
       {"exchange", "Exchange", "Coinbase, Kraken, Binance, other", "Recovery code"}},
      {VaultCatalogCategory::onlineAccounts,
       0,
       {"access-credentials", "Access credentials", "Password manager, recovery, authentication codes",
        "Backup authentication code"}},
      {VaultCatalogCategory::equityHoldings,
       0,
       {"document-file", "Encrypted document", "Protected upload and metadata", "Reference code"}},
      {VaultCatalogCategory::personalWishes,
       0,
       {"personal-message", "Personal message", "Instructions or private letter", "Message passphrase"}},
  };
  for (const Case& c : cases) {
    const std::vector<VaultAssetSubtype> subtypes = vaultSubtypesForCategory(c.category, "en");
    // An ASSERT, because the next line indexes the list: index 1 needs at least two entries, and a
    // shorter list would be read out of bounds.
    ASSERT_GT(subtypes.size(), c.index);
    EXPECT_EQ(subtypes[c.index], c.expected) << c.expected.id;
  }
}

TEST(VaultAssetSubtypes, AnotherLanguageKeepsTheIdsAndAnUnknownOneReadsEnglish) {
  for (const VaultCatalogCategory category : kVaultCatalogCategories) {
    const std::vector<VaultAssetSubtype> english = vaultSubtypesForCategory(category, "en");
    // "nl" is a code without texts of its own, so the entire list has to equal the English one.
    // For "it" just the ids have to agree.
    EXPECT_EQ(vaultSubtypesForCategory(category, "nl"), english) << memberName(category);
    EXPECT_EQ(idsOf(vaultSubtypesForCategory(category, "it")), idsOf(english)) << memberName(category);
  }
  const std::vector<VaultAssetSubtype> italian = vaultSubtypesForCategory(VaultCatalogCategory::digitalWallets, "it");
  // The loop above would also pass if "it" fell back to English, since it looks at ids alone;
  // these exact texts rule that out.
  EXPECT_EQ(italian[0], (VaultAssetSubtype{"btc-wallet", "Wallet Bitcoin", "Hardware, software o seed phrase",
                                           "Chiave di recupero"}));
  EXPECT_EQ(italian[1].protectedFieldLabel, "Codice di recupero");
}

TEST(VaultAssetSubtypes, EveryLanguageHasItsOwnTextsForEverySubtype) {
  // English is left out: the secret label is compared with the English one below and would be
  // equal to itself.
  for (const char* language : {"ar", "de", "es", "fr", "it", "ja", "ko", "pt", "ru", "zh"}) {
    for (const VaultCatalogCategory category : kVaultCatalogCategories) {
      const std::vector<VaultAssetSubtype> english = vaultSubtypesForCategory(category, "en");
      const std::vector<VaultAssetSubtype> local = vaultSubtypesForCategory(category, language);
      // Both lists are read at the same i below, so their sizes must agree before the loop starts.
      ASSERT_EQ(local.size(), english.size());
      for (std::size_t i = 0; i < local.size(); ++i) {
        EXPECT_FALSE(local[i].label.empty()) << language << " " << local[i].id;
        EXPECT_FALSE(local[i].description.empty()) << language << " " << local[i].id;
        EXPECT_FALSE(local[i].protectedFieldLabel.empty()) << language << " " << local[i].id;
        // A label the same as English is allowed ("Exchange"), a secret label is not.
        EXPECT_NE(local[i].protectedFieldLabel, english[i].protectedFieldLabel) << language << " " << local[i].id;
      }
    }
  }
}

TEST(VaultAssetSubtypes, EachCategoryHasTheGlyphOfItsMeaning) {
  // Entry i belongs to category i of kVaultCatalogCategories, with "wallet" at 0 for digital
  // wallets, so reordering that list means reordering this one.
  const char* glyphs[] = {"wallet", "key", "file", "lock", "gem", "frame", "building", "chart", "globe", "scroll"};
  for (std::size_t i = 0; i < kVaultCatalogCategories.size(); ++i) {
    EXPECT_EQ(vaultCatalogCategoryGlyph(kVaultCatalogCategories[i]), QString::fromLatin1(glyphs[i])) << i;
    // The name must also resolve to a glyph of the design system; a name misspelt in both the
    // table and the code would pass the comparison above.
    EXPECT_NE(ZdsGlyphs::byName(vaultCatalogCategoryGlyph(kVaultCatalogCategories[i])), nullptr) << i;
  }
}

}  // namespace
}  // namespace zelvane
