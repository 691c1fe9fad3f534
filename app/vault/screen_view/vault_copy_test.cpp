// The vault screen's copy: the language choice (exact codes, English for any
// other), the English texts word for word, every language holding every
// placeholder of the templates, and the filling of every placeholder.
#include "app/vault/screen_view/vault_copy.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace zelvane {
namespace {

// The result is positional: the English test compares it element by element with its own list, so
// both must keep the same order. A text left out here also escapes the check for empty texts in
// every language. The vector holds views, not copies, so the texts behind the copy must outlive
// it.
std::vector<std::string_view> fields(const VaultCopy& c) {
  return {c.headingEyebrow,      c.headingTitle,          c.headingSubtitle,   c.protectedLabel, c.draftsLabel,
          c.assignedLabel,       c.unassignedLabel,       c.recentTitle,       c.exportAction,   c.exportFailed,
          c.exportReadyTemplate, c.exportPartialTemplate, c.newAssetAction,    c.allAssetsTitle, c.allFilter,
          c.nameColumn,          c.categoryColumn,        c.beneficiaryColumn, c.updatedColumn,  c.statusColumn};
}

TEST(VaultCopy, EnglishTextsAsTheScreenShowsThem) {
  const std::vector<std::string_view> expected = {
      "Assets",
      "Assets",
      "Wallets, passwords, documents and wishes. Encrypted on device.",
      "Protected",
      "Drafts",
      "Assigned",
      "Unassigned",
      "Recent assets",
      "Export Vault",
      "Vault export was not completed. Try again.",
      "Vault export is ready: {count} assets in {fileName}.",
      "Vault export is partial: {count} assets in {fileName}, {skipped} skipped.",
      "New asset",
      "All assets",
      "All",
      "Name",
      "Category",
      "Beneficiary",
      "Updated",
      "Status"};
  // Vector equality compares the sizes first, then each text in its place, so a missing text fails
  // as surely as a changed one.
  EXPECT_EQ(fields(VaultCopy::fromLanguage("en")), expected);
}

TEST(VaultCopy, PicksTheLanguageByItsExactCodeAndEnglishForAnyOther) {
  struct Case {
    std::string_view code;
    std::string_view title;
  };
  // The match is case-sensitive and takes no region: "PT" and "pt-BR" get English although "pt"
  // has its own texts. "nl" stands for a language without texts, and the empty code is treated
  // like any unknown one.
  const Case cases[] = {
      {"en", "Assets"}, {"nl", "Assets"}, {"", "Assets"},   {"pt-BR", "Assets"},      {"PT", "Assets"},
      {"pt", "Ativos"}, {"it", "Beni"},   {"fr", "Actifs"}, {"de", "Vermögenswerte"}, {"es", "Activos"},
      {"ja", "資産"},   {"ko", "자산"},   {"ru", "Активы"}, {"ar", "الأصول"},         {"zh", "资产"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code));
    EXPECT_EQ(VaultCopy::fromLanguage(c.code).headingTitle, c.title);
    EXPECT_EQ(VaultCopy::fromLanguage(c.code).headingEyebrow, c.title);
  }
  EXPECT_EQ(VaultCopy::fromLanguage("pt").exportAction, "Exportar cofre");
  // The addresses are compared, not the texts: the fallback must hand out the same English object,
  // not an equal copy.
  EXPECT_EQ(&VaultCopy::fromLanguage("nl"), &VaultCopy::fromLanguage("en"));
}

TEST(VaultCopy, EveryLanguageHasEveryTextAndThePlaceholdersOfItsTemplates) {
  // The codes are listed by hand, so a new language gets these checks only once its code is added
  // here.
  for (const std::string_view code : {"en", "it", "fr", "de", "es", "ja", "pt", "ko", "ru", "ar", "zh"}) {
    SCOPED_TRACE(std::string(code));
    const VaultCopy& copy = VaultCopy::fromLanguage(code);
    for (const std::string_view text : fields(copy)) EXPECT_FALSE(text.empty());
    // An unmatched code would get the English copy and still pass the other checks, so a subtitle
    // that differs from English shows that the language really has its own texts.
    if (code != "en") {
      EXPECT_NE(copy.headingSubtitle, VaultCopy::fromLanguage("en").headingSubtitle);
    }
    for (const std::string_view placeholder : {"{count}", "{fileName}"}) {
      EXPECT_NE(copy.exportReadyTemplate.find(placeholder), std::string_view::npos) << placeholder;
      EXPECT_NE(copy.exportPartialTemplate.find(placeholder), std::string_view::npos) << placeholder;
    }
    // The skipped count belongs to the partial outcome alone. exportReady() is not given one, so a
    // {skipped} in its template would have nothing to fill it.
    EXPECT_NE(copy.exportPartialTemplate.find("{skipped}"), std::string_view::npos);
    EXPECT_EQ(copy.exportReadyTemplate.find("{skipped}"), std::string_view::npos);
    // 7 and 2 are different digits and the file name contains neither, nor a brace, so the
    // searches below cannot be satisfied by the file name.
    const std::string ready = copy.exportReady(7, "vault.zip");
    const std::string partial = copy.exportPartial(7, 2, "vault.zip");
    for (const std::string& filled : {ready, partial}) {
      // One leftover brace is enough to show a placeholder that was misspelt in a translation or
      // not filled.
      EXPECT_EQ(filled.find('{'), std::string::npos) << filled;
      EXPECT_NE(filled.find("vault.zip"), std::string::npos) << filled;
      EXPECT_NE(filled.find('7'), std::string::npos) << filled;
    }
    EXPECT_NE(partial.find('2'), std::string::npos) << partial;
  }
}

TEST(VaultCopy, FillsEveryOccurrenceAndLeavesAFileNameAsItIs) {
  const VaultCopy& en = VaultCopy::fromLanguage("en");
  EXPECT_EQ(en.exportReady(3, "zelvane-vault.zip"), "Vault export is ready: 3 assets in zelvane-vault.zip.");
  EXPECT_EQ(en.exportPartial(12, 1, "kit.zip"), "Vault export is partial: 12 assets in kit.zip, 1 skipped.");
  // Only the template's own placeholders are filled. If the file name went in first and the result
  // were then searched for {count}, this name would come out as "0-{skipped}.zip".
  EXPECT_EQ(en.exportReady(0, "{count}-{skipped}.zip"), "Vault export is ready: 0 assets in {count}-{skipped}.zip.");

  // A copy is changed, because the English object is shared by every caller of fromLanguage().
  VaultCopy repeated = en;
  // With the count 5 and the name "a", both counts and both names are filled, giving "5/5 aa". The
  // unknown {x} stays as written instead of being dropped.
  repeated.exportReadyTemplate = "{count}/{count} {fileName}{fileName} {x}";
  EXPECT_EQ(repeated.exportReady(5, "a"), "5/5 aa {x}");
  // The parts become 2, 2, 3 and f, and the single brace at the very end is copied as plain text
  // although no placeholder follows it.
  repeated.exportPartialTemplate = "{skipped}{skipped}{count}{fileName}{";
  EXPECT_EQ(repeated.exportPartial(3, 2, "f"), "223f{");
}

TEST(VaultCopy, TheExportOutcomesTakeTheCountsPluralForm) {
  struct Case {
    const char* language;
    std::int64_t count;
    const char* ready;
    const char* partial;
  };
  // The noun follows the count by the rules of each language. French uses the singular for 0;
  // Russian has three forms, so 21 takes the one for 1, while 2 and 5 take two others; German has
  // the plain plural at 21, and Japanese does not change. The skipped count stays 2 throughout, so
  // only the asset count can pick the form.
  const Case cases[] = {
      {"en", 1, "Vault export is ready: 1 asset in v.zip.", "Vault export is partial: 1 asset in v.zip, 2 skipped."},
      {"en", 2, "Vault export is ready: 2 assets in v.zip.", "Vault export is partial: 2 assets in v.zip, 2 skipped."},
      {"fr", 0, "L'export du coffre est prêt : 0 actif dans v.zip.",
       "L'export du coffre est partiel : 0 actif dans v.zip, 2 ignorés."},
      {"de", 21, "Tresorexport bereit: 21 Vermögenswerte in v.zip.",
       "Tresorexport unvollständig: 21 Vermögenswerte in v.zip, 2 übersprungen."},
      {"ru", 21, "Экспорт хранилища готов: 21 актив в v.zip.",
       "Экспорт хранилища частичный: 21 актив в v.zip, пропущено: 2."},
      {"ru", 2, "Экспорт хранилища готов: 2 актива в v.zip.",
       "Экспорт хранилища частичный: 2 актива в v.zip, пропущено: 2."},
      {"ru", 5, "Экспорт хранилища готов: 5 активов в v.zip.",
       "Экспорт хранилища частичный: 5 активов в v.zip, пропущено: 2."},
      {"ja", 1, "保管庫のエクスポートの準備ができました: v.zip に 1 件の資産。",
       "保管庫のエクスポートは一部のみです: v.zip に 1 件の資産、2 件をスキップ。"},
  };
  for (const Case& c : cases) {
    const VaultCopy& copy = VaultCopy::fromLanguage(c.language);
    EXPECT_EQ(copy.exportReady(c.count, "v.zip"), c.ready) << c.language << c.count;
    EXPECT_EQ(copy.exportPartial(c.count, 2, "v.zip"), c.partial) << c.language << c.count;
  }
}

TEST(VaultScreenInlineTexts, EnglishForOtherCodesAndTheLanguagesOwnTexts) {
  const VaultScreenInlineTexts en = VaultScreenInlineTexts::of("en");
  EXPECT_EQ(en.categoriesTitle, "Categories");
  EXPECT_EQ(en.moreActions, "More actions");
  EXPECT_EQ(en.emptyTitle, "Your vault is empty.");
  EXPECT_EQ(en.emptyBody, "Start with the guided first item: category, subtype, and encrypted save.");
  EXPECT_EQ(en.emptyAction, "Add your first item");
  // The inline texts are chosen by the same exact-code rule as the rest of the copy, so "pt-PT"
  // gets English here too, not Portuguese.
  for (const std::string_view code : {"nl", "", "pt-PT"}) {
    const VaultScreenInlineTexts other = VaultScreenInlineTexts::of(code);
    EXPECT_EQ(other.categoriesTitle, en.categoriesTitle);
    EXPECT_EQ(other.emptyAction, en.emptyAction);
  }
  EXPECT_EQ(VaultScreenInlineTexts::of("pt").categoriesTitle, "Categorias");
  EXPECT_EQ(VaultScreenInlineTexts::of("pt").moreActions, "Mais ações");
  EXPECT_EQ(VaultScreenInlineTexts::of("de").emptyTitle, "Dein Tresor ist leer.");
}

}  // namespace
}  // namespace zelvane
