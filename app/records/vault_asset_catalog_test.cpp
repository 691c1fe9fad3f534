/*
 * Checks the grouping rules and the localized texts of the vault catalog. The grouping tests run
 * titles through VaultAssetPresentation::catalogCategory, covering the owner's choice, keyword
 * order and letter case. The text tests work in two ways: one walks the tables and compares them
 * with the public functions, while others compare those functions with literals written here,
 * which also notices a wrong text in the table itself. Loops add scoped traces, so a failure names
 * the row and language it came from.
 */
#include "app/records/vault_asset_catalog.h"

#include <gtest/gtest.h>

#include <set>

#include "app/records/vault_asset_catalog_texts.h"

namespace zelvane {
namespace {

using Cat = VaultCatalogCategory;

// One row of the grouping test: the asset's input fields and the group they must lead to.
struct CatalogCase {
  const char* title;
  VaultAssetCategory category;
  // std::nullopt means the owner chose nothing, so the group has to be derived from kind and
  // title.
  std::optional<Cat> chosen;
  Cat expected;
};

TEST(VaultAssetPresentationTest, CatalogCategoryRules) {
  // Several rows hold keywords from two lists or inside longer words, to pin the order and the
  // substring rule. "Management agreement" becomes "management agreement", which contains "gem"
  // and so lands in preciousMetalsAndGems. "free  port" has two blanks, so the keyword "free port"
  // with one blank is not found.
  const CatalogCase cases[] = {
      // The owner's choice wins over kind and title.
      {"Gold bars in deposit", VaultAssetCategory::document, Cat::personalWishes, Cat::personalWishes},
      {"Bitcoin", VaultAssetCategory::crypto, Cat::documents, Cat::documents},
      // crypto and note map straight.
      {"Anything", VaultAssetCategory::crypto, std::nullopt, Cat::digitalWallets},
      {"Gmail account", VaultAssetCategory::note, std::nullopt, Cat::personalWishes},
      // identity: online-account keywords in any letter case.
      {"My PayPal", VaultAssetCategory::identity, std::nullopt, Cat::onlineAccounts},
      {"PAYPAL", VaultAssetCategory::identity, std::nullopt, Cat::onlineAccounts},
      {"Profilo INPS", VaultAssetCategory::identity, std::nullopt, Cat::onlineAccounts},
      {"iCloud", VaultAssetCategory::identity, std::nullopt, Cat::onlineAccounts},
      {"Bank token", VaultAssetCategory::identity, std::nullopt, Cat::passwordsAndAccess},
      // document: the first matching list, in order.
      {"Gold and deposit", VaultAssetCategory::document, std::nullopt, Cat::safeDepositBoxes},
      {"Cassetta UBS", VaultAssetCategory::document, std::nullopt, Cat::safeDepositBoxes},
      {"Safe box Milano", VaultAssetCategory::document, std::nullopt, Cat::safeDepositBoxes},
      {"Management agreement", VaultAssetCategory::document, std::nullopt, Cat::preciousMetalsAndGems},
      {"Lingotti", VaultAssetCategory::document, std::nullopt, Cat::preciousMetalsAndGems},
      {"Silver coins", VaultAssetCategory::document, std::nullopt, Cat::preciousMetalsAndGems},
      {"Quadro del nonno", VaultAssetCategory::document, std::nullopt, Cat::artAndSkr},
      {"SKR Ginevra", VaultAssetCategory::document, std::nullopt, Cat::artAndSkr},
      {"Party invitation", VaultAssetCategory::document, std::nullopt, Cat::artAndSkr},  // "art" in "party"
      {"Villa contract", VaultAssetCategory::document, std::nullopt, Cat::properties},
      {"Casa al mare", VaultAssetCategory::document, std::nullopt, Cat::properties},
      {"Real Estate Fund", VaultAssetCategory::document, std::nullopt, Cat::properties},
      {"Company shares", VaultAssetCategory::document, std::nullopt, Cat::equityHoldings},
      {"Quote Alfa S.r.l.", VaultAssetCategory::document, std::nullopt, Cat::equityHoldings},
      {"Family trust", VaultAssetCategory::document, std::nullopt, Cat::equityHoldings},
      {"Passport", VaultAssetCategory::document, std::nullopt, Cat::documents},
      {"", VaultAssetCategory::document, std::nullopt, Cat::documents},
      // Multi-word keywords need their blank; the title is not trimmed.
      {"safebox", VaultAssetCategory::document, std::nullopt, Cat::documents},
      {"free  port", VaultAssetCategory::document, std::nullopt, Cat::documents},
  };
  for (const auto& c : cases) {
    // The expectation below does not stop the loop, so the trace tells which title failed when
    // several do.
    SCOPED_TRACE(c.title);
    // Designated initialisers must follow the declaration order of VaultAsset; the fields left out
    // keep their defaults and play no part in the grouping.
    VaultAsset asset{.title = c.title, .category = c.category, .catalogCategory = c.chosen};
    EXPECT_EQ(VaultAssetPresentation::catalogCategory(asset), c.expected);
  }
}

// Shows where lower-casing ends: letters change case, but accents stay, and characters outside
// ASCII can turn into ASCII ones.
TEST(VaultAssetPresentationTest, TitleIsLowerCasedBeyondAscii) {
  // Whole-text Unicode lower-casing: the keyword still matches after a
  // non-ASCII upper-case letter in the title.
  VaultAsset asset{.title = "ÉQUITY FUND", .category = VaultAssetCategory::document};
  // If accents were dropped as well, the title would contain "equity" and the result would be
  // equityHoldings.
  EXPECT_EQ(VaultAssetPresentation::catalogCategory(asset), Cat::documents);  // "équity" is not "equity"
  // KELVIN SIGN lower-cases to the ASCII "k", so the title holds "skr".
  asset.title = "S\u212AR Ginevra";
  EXPECT_EQ(VaultAssetPresentation::catalogCategory(asset), Cat::artAndSkr);
}

// The eleven language codes and how each picks from a LocalizedCatalogText.
struct Language {
  const char* code;
  // A pointer to member lets the loops read the same language column from any text of any row, as
  // in entry.fullLabel.*language.field.
  std::string_view LocalizedCatalogText::*field;
};
// "en" is listed too, although byLocale reaches it only through its fallback, so the English
// column is checked like the others.
constexpr Language kLanguages[] = {
    {"ar", &LocalizedCatalogText::ar}, {"de", &LocalizedCatalogText::de}, {"en", &LocalizedCatalogText::en},
    {"es", &LocalizedCatalogText::es}, {"fr", &LocalizedCatalogText::fr}, {"it", &LocalizedCatalogText::it},
    {"ja", &LocalizedCatalogText::ja}, {"ko", &LocalizedCatalogText::ko}, {"pt", &LocalizedCatalogText::pt},
    {"ru", &LocalizedCatalogText::ru}, {"zh", &LocalizedCatalogText::zh},
};

TEST(VaultCatalogTextsTest, EveryCategoryAndStatusHasATextInEveryLanguage) {
  // Asserted, not just expected: the loop below indexes the text table by the positions of the
  // other array, and a shorter table would be read past its end.
  ASSERT_EQ(kVaultCatalogCategoryTexts.size(), kVaultCatalogCategories.size());
  for (std::size_t i = 0; i < kVaultCatalogCategories.size(); ++i) {
    const auto& entry = kVaultCatalogCategoryTexts[i];
    SCOPED_TRACE(std::string(memberName(kVaultCatalogCategories[i])));
    // Pins the row order as well. The lookup functions search by category and would not notice two
    // swapped rows.
    EXPECT_EQ(entry.category, kVaultCatalogCategories[i]);
    for (const auto& language : kLanguages) {
      SCOPED_TRACE(language.code);
      // An empty text would otherwise pass the comparisons below, since both sides would be
      // equally empty.
      EXPECT_FALSE((entry.fullLabel.*language.field).empty());
      EXPECT_FALSE((entry.compactLabel.*language.field).empty());
      EXPECT_FALSE((entry.description.*language.field).empty());
      // The public texts are the table's, for that language code.
      EXPECT_EQ(VaultCatalogCategoryCopy::fullLabel(entry.category, language.code), entry.fullLabel.*language.field);
      // Both sides come from the same table, so this proves that the code selects the right
      // column, not that the column holds the right language. The literal rows in the next test
      // cover that.
      EXPECT_EQ(VaultCatalogCategoryCopy::compactLabel(entry.category, language.code),
                entry.compactLabel.*language.field);
      EXPECT_EQ(VaultCatalogCategoryCopy::description(entry.category, language.code),
                entry.description.*language.field);
    }
  }
  // The same checks for the statuses, which have a single label per language.
  ASSERT_EQ(kVaultAssetStatusTexts.size(), kVaultAssetStatuses.size());
  for (std::size_t i = 0; i < kVaultAssetStatuses.size(); ++i) {
    const auto& entry = kVaultAssetStatusTexts[i];
    SCOPED_TRACE(std::string(memberName(kVaultAssetStatuses[i])));
    EXPECT_EQ(entry.status, kVaultAssetStatuses[i]);
    for (const auto& language : kLanguages) {
      SCOPED_TRACE(language.code);
      EXPECT_FALSE((entry.label.*language.field).empty());
      EXPECT_EQ(VaultAssetStatusCopy::label(entry.status, language.code), entry.label.*language.field);
    }
  }
}

// One category and one status are enough here, because a language column is selected in the same
// way for every row.
TEST(VaultCatalogTextsTest, EachLanguageColumnHoldsItsOwnTexts) {
  // One full row per table, language by language: catches swapped columns.
  struct Row {
    const char* code;
    const char* full;
    const char* compact;
    const char* description;
    // Label of the ready status, which is looked up separately from the three category texts
    // before it.
    const char* status;
  };
  // Some texts coincide, so not every field separates its neighbours: the Japanese full and
  // compact labels are equal, and Spanish and Portuguese share "Protegido". Their other fields
  // still tell those languages apart.
  const Row rows[] = {
      {"en", "Safe deposit boxes", "Safe boxes", "Bank, deposit, codes and keepers", "Protected"},
      {"it", "Cassette di sicurezza", "Cassette sicurezza", "Banca, deposito, codici e custodi", "Protetto"},
      {"de", "Bankschließfächer", "Schließfächer", "Bank, Depot, Codes und Verwahrer", "Geschützt"},
      {"fr", "Coffres de sécurité", "Coffres", "Banque, dépôt, codes et gardiens", "Protégé"},
      {"es", "Cajas de seguridad", "Cajas fuertes", "Banco, depósito, códigos y custodios", "Protegido"},
      {"pt", "Cofres bancários", "Cofres", "Banco, Cofre, códigos e custodiantes", "Protegido"},
      {"ja", "貸金庫", "貸金庫", "銀行、貸金庫、暗証番号、保管者", "保護済み"},
      {"ko", "은행 안전금고", "금고", "은행, 안전금고, 코드 및 보관인", "보호됨"},
      {"ru", "Банковские сейфовые ячейки", "Сейфы", "Банк, сейфовая ячейка, коды и хранители", "Защищено"},
      {"ar", "صناديق الأمانات المصرفية", "الخزائن", "البنك، وصندوق الأمانات، والرموز، وجهات الحفظ", "محمي"},
      {"zh", "银行保险箱", "保险箱", "银行、保管箱、密码与保管人", "已保护"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    // The returned strings are compared with the literals by content, so a change of wording in
    // the table has to be repeated in these rows.
    EXPECT_EQ(VaultCatalogCategoryCopy::fullLabel(Cat::safeDepositBoxes, row.code), row.full);
    EXPECT_EQ(VaultCatalogCategoryCopy::compactLabel(Cat::safeDepositBoxes, row.code), row.compact);
    EXPECT_EQ(VaultCatalogCategoryCopy::description(Cat::safeDepositBoxes, row.code), row.description);
    EXPECT_EQ(VaultAssetStatusCopy::label(VaultAssetStatus::ready, row.code), row.status);
  }
}

TEST(VaultCatalogTextsTest, EnglishTextsOfEveryCategoryAndStatus) {
  // Written out by hand, so a new category is not covered until it gets a row here.
  const std::pair<Cat, const char*> full[] = {
      {Cat::digitalWallets, "Digital wallets"},
      {Cat::passwordsAndAccess, "Passwords and access"},
      {Cat::documents, "Documents"},
      {Cat::safeDepositBoxes, "Safe deposit boxes"},
      {Cat::preciousMetalsAndGems, "Precious metals and gems"},
      {Cat::artAndSkr, "Art and SKR"},
      {Cat::properties, "Properties"},
      {Cat::equityHoldings, "Equity holdings"},
      {Cat::onlineAccounts, "Online accounts"},
      {Cat::personalWishes, "Personal wishes"},
  };
  for (const auto& [category, text] : full) {
    EXPECT_EQ(VaultCatalogCategoryCopy::fullLabel(category, "en"), text);
  }
  // The full label says "Art and SKR", so this fails if the compact label were read from the wrong
  // field.
  EXPECT_EQ(VaultCatalogCategoryCopy::compactLabel(Cat::artAndSkr, "en"), "Art & SKR");
  EXPECT_EQ(VaultCatalogCategoryCopy::description(Cat::passwordsAndAccess, "fr"),
            "Identifiants, codes d'authentification, clés de récupération");
  EXPECT_EQ(VaultAssetStatusCopy::label(VaultAssetStatus::draft, "en"), "Draft");
  // The display text is independent of the stored name: memberName gives "sealed" for the same
  // status.
  EXPECT_EQ(VaultAssetStatusCopy::label(VaultAssetStatus::sealed, "en"), "Encrypted");
  EXPECT_EQ(VaultAssetStatusCopy::label(VaultAssetStatus::sealed, "pt"), "Criptografado");
}

TEST(VaultCatalogTextsTest, AnyOtherLanguageCodeGetsEnglish) {
  // Region and script suffixes are not cut off, so "it-IT" does not become "it". Upper case and a
  // leading blank miss in the same way.
  for (const char* code : {"en", "EN", "IT", "it-IT", "it_IT", "", " it", "nl", "zh-Hans"}) {
    SCOPED_TRACE(code);
    // Each public function is called with a different category or status, so the fallback is seen
    // through all four of them.
    EXPECT_EQ(VaultCatalogCategoryCopy::fullLabel(Cat::documents, code), "Documents");
    EXPECT_EQ(VaultCatalogCategoryCopy::compactLabel(Cat::onlineAccounts, code), "Accounts");
    EXPECT_EQ(VaultCatalogCategoryCopy::description(Cat::properties, code), "Deeds, plans, home insurance");
    EXPECT_EQ(VaultAssetStatusCopy::label(VaultAssetStatus::ready, code), "Protected");
  }
}

}  // namespace
}  // namespace zelvane
