// The plural categories of the eleven languages for the counts where their
// forms differ, and the count texts that choose by them.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "app/l10n/zelvane_localizations.h"
#include "app/l10n/zelvane_plural.h"

namespace zelvane {
namespace {

using C = PluralCategory;

// Runs each language through the same twelve counts, then tries codes that are not a plain known
// subtag.
TEST(ZelvanePlural, EachLanguageTakesItsCldrCategory) {
  // Categories of 0, 1, 2, 5, 21, then 3, 11, 12, 22, 100, 102, 1000000.
  struct Case {
    const char* language;
    // Position n is the category of counts[n] below, so a change to one list needs the same change
    // in the other.
    std::array<C, 12> categories;
  };
  const Case cases[] = {
      {"ar",
       {C::zero, C::one, C::two, C::few, C::many, C::few, C::many, C::many, C::many, C::other, C::other, C::other}},
      {"ru", {C::many, C::one, C::few, C::many, C::one, C::few, C::many, C::many, C::few, C::many, C::few, C::many}},
      {"en",
       {C::other, C::one, C::other, C::other, C::other, C::other, C::other, C::other, C::other, C::other, C::other,
        C::other}},
      {"de",
       {C::other, C::one, C::other, C::other, C::other, C::other, C::other, C::other, C::other, C::other, C::other,
        C::other}},
      {"it",
       {C::other, C::one, C::other, C::other, C::other, C::other, C::other, C::other, C::other, C::other, C::other,
        C::many}},
      {"es",
       {C::other, C::one, C::other, C::other, C::other, C::other, C::other, C::other, C::other, C::other, C::other,
        C::many}},
      {"fr",
       {C::one, C::one, C::other, C::other, C::other, C::other, C::other, C::other, C::other, C::other, C::other,
        C::many}},
      {"pt",
       {C::one, C::one, C::other, C::other, C::other, C::other, C::other, C::other, C::other, C::other, C::other,
        C::many}},
      {"ja",
       {C::other, C::other, C::other, C::other, C::other, C::other, C::other, C::other, C::other, C::other, C::other,
        C::other}},
      {"ko",
       {C::other, C::other, C::other, C::other, C::other, C::other, C::other, C::other, C::other, C::other, C::other,
        C::other}},
      {"zh",
       {C::other, C::other, C::other, C::other, C::other, C::other, C::other, C::other, C::other, C::other, C::other,
        C::other}},
  };
  // The pairs 11 and 21, 12 and 22 separate rules on the last digit from rules on the last two.
  // 100 and 102 reach the Arabic counts that fall back to other, and 1000000 the many of the
  // Romance languages.
  const std::int64_t counts[] = {0, 1, 2, 5, 21, 3, 11, 12, 22, 100, 102, 1000000};
  for (const Case& c : cases) {
    for (std::size_t i = 0; i < std::size(counts); ++i) {
      // The language and count go into the message, since all the cases share this one line.
      EXPECT_EQ(pluralCategory(c.language, counts[i]), c.categories[i]) << c.language << " " << counts[i];
    }
  }
  // A regional code follows its language; an unknown one follows English.
  EXPECT_EQ(pluralCategory("pt-BR", 0), C::one);
  // Covers upper case and the underscore together: "RU_ru" is cut to "RU", matches "ru", and 3 is
  // few.
  EXPECT_EQ(pluralCategory("RU_ru", 3), C::few);
  EXPECT_EQ(pluralCategory("nl", 1), C::one);
  // Zero tells the English rule from the French one, which would give one here.
  EXPECT_EQ(pluralCategory("nl", 0), C::other);
}

// Checks the whole path from count to finished text, including categories whose text was left out.
TEST(ZelvanePlural, ATextOfItsCategoryElseTheOtherText) {
  // No text for many is given, so 0 and 5, which are many in Russian, must show `other`.
  const PluralTexts russian{.other = "{count} активов", .one = "{count} актив", .few = "{count} актива"};
  // Zero and many are left out, so 0 and 21 take `other`. The texts for 1 and 2 have no "{count}"
  // and must come back unchanged.
  const PluralTexts arabic{.other = "{count} جهاز", .one = "جهاز واحد", .two = "جهازان", .few = "{count} أجهزة"};
  struct Case {
    const char* language;
    // Points at one of the two sets above, which outlive the table.
    const PluralTexts* texts;
    std::int64_t count;
    const char* expected;
  };
  // 21 appears in both languages because it parts them: Russian goes by the last digit and takes
  // `one`, while Arabic finds many, has no text for it and takes `other`.
  const Case cases[] = {
      {"ru", &russian, 1, "1 актив"},   {"ru", &russian, 21, "21 актив"}, {"ru", &russian, 2, "2 актива"},
      {"ru", &russian, 5, "5 активов"}, {"ru", &russian, 0, "0 активов"}, {"ar", &arabic, 0, "0 جهاز"},
      {"ar", &arabic, 1, "جهاز واحد"},  {"ar", &arabic, 2, "جهازان"},     {"ar", &arabic, 5, "5 أجهزة"},
      {"ar", &arabic, 21, "21 جهاز"},
  };
  for (const Case& c : cases) {
    // The expected text is decoded as UTF-8, the encoding pluralText reads its texts in, so the
    // comparison is between whole QStrings.
    EXPECT_EQ(pluralText(c.language, c.count, *c.texts), QString::fromUtf8(c.expected)) << c.language << c.count;
  }
}

// Checks the catalogue's own count texts through its public methods, so a wrong form in a
// translation shows up here and not only a wrong rule.
TEST(ZelvanePlural, TheCatalogueCountTextsTakeTheLanguagesForm) {
  struct Case {
    const char* language;
    std::int64_t count;
    // Expected result of pwaPendingSyncBody; `items` below is that of itemsInVault, both for the
    // same count.
    const char* pending;
    const char* items;
  };
  const Case cases[] = {
      {"en", 1, "1 local operation queued: automatic replay when online.", "1 asset in the digital vault"},
      {"en", 2, "2 local operations queued: automatic replay when online.", "2 assets in the digital vault"},
      {"en", 0, "0 local operations queued: automatic replay when online.", "0 assets in the digital vault"},
      {"fr", 0, "0 opération locale en file d’attente\u00a0: relecture automatique au retour en ligne.",
       "0 actif dans le coffre numérique"},
      {"fr", 5, "5 opérations locales en file d’attente\u00a0: relecture automatique au retour en ligne.",
       "5 actifs dans le coffre numérique"},
      {"de", 1, "1 lokaler Vorgang in der Warteschlange: automatische Wiedergabe, sobald Sie online sind.",
       "1 Vermögenswert im digitalen Tresor"},
      {"de", 21, "21 lokale Vorgänge in der Warteschlange: automatische Wiedergabe, sobald Sie online sind.",
       "21 Vermögenswerte im digitalen Tresor"},
      {"ru", 21, "Локальных операций в очереди: 21. Они будут повторены автоматически при подключении к сети.",
       "Активов в цифровом хранилище: 21"},
  };
  for (const Case& c : cases) {
    // Built anew for each row, so one language's texts cannot carry over into the next case.
    const ZelvaneLocalizations texts{ZelvaneLocale(QString::fromLatin1(c.language))};
    EXPECT_EQ(texts.pwaPendingSyncBody(c.count), QString::fromUtf8(c.pending)) << c.language << c.count;
    EXPECT_EQ(texts.itemsInVault(c.count), QString::fromUtf8(c.items)) << c.language << c.count;
  }
}

}  // namespace
}  // namespace zelvane
