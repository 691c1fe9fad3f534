/*
 * Checks how language text and locale values become one of the offered languages. Text takes two
 * steps: it is normalised into a well-formed tag, then matched to the table of offered languages,
 * and the result of each step is pinned separately. Locale values go the other way, into a tag or
 * a menu name. The tests share no state, so their order does not matter.
 */
#include "app/l10n/zelvane_locale_registry.h"

#include <gtest/gtest.h>

namespace zelvane {

// The registry befriends this struct by its name in namespace zelvane, so it has to stay outside
// the anonymous namespace below; in there it would be a different type without access.
struct ZelvaneLocaleRegistryTestAccess {
  static std::optional<QString> normalizeTag(const std::optional<QString>& text) {
    return ZelvaneLocaleRegistry::normalizeTag(text);
  }
  static bool isValidVariant(const QString& subtag) { return ZelvaneLocaleRegistry::isValidVariant(subtag); }
};

namespace {

using RegistryAccess = ZelvaneLocaleRegistryTestAccess;

std::optional<QString> text(const char* value) { return QString::fromUtf8(value); }

struct ResolutionCase {
  const char* input;
  // Judges form and case only, so a language that is not offered still has a value here.
  std::optional<QString> normalized;
  // One column serves the known and the enabled lookup, because every descriptor is enabled; a
  // disabled one would make them differ.
  std::optional<QString> resolved;
};

// A row can stop at either step. en_us becomes en-US and then falls back to en; zh-Hant is well
// formed and keeps its normalised form, but resolves to nothing; en--US is refused at once and
// gives nothing in both columns.
TEST(ZelvaneLocaleRegistry, ResolvesEveryTagThroughOneTable) {
  const std::optional<QString> none;
  const ResolutionCase cases[] = {
      // Case and white space.
      {"it", text("it"), text("it")},
      {"IT", text("it"), text("it")},
      {" it ", text("it"), text("it")},
      // Regions fall back to the language that has no country.
      {"en_us", text("en-US"), text("en")},
      {"EN-US", text("en-US"), text("en")},
      {"en-GB", text("en-GB"), text("en")},
      {"fr-CA", text("fr-CA"), text("fr")},
      {"de-CH", text("de-CH"), text("de")},
      {"es-419", text("es-419"), text("es")},
      {"ar-EG", text("ar-EG"), text("ar")},
      {"ja-JP", text("ja-JP"), text("ja")},
      {"ko-KR", text("ko-KR"), text("ko")},
      {"ru-RU", text("ru-RU"), text("ru")},
      // Chinese: the aliases of Simplified Chinese, and nothing else.
      {"zh", text("zh"), text("zh-CN")},
      {"zh-Hans", text("zh-Hans"), text("zh-CN")},
      {"zh_hans_cn", text("zh-Hans-CN"), text("zh-CN")},
      {"zh-CN", text("zh-CN"), text("zh-CN")},
      {"ZH-cn", text("zh-CN"), text("zh-CN")},
      {"zh-TW", text("zh-TW"), none},
      {"zh-Hant", text("zh-Hant"), none},
      {"zh-Hant-TW", text("zh-Hant-TW"), none},
      {"zh-CN-x-abc", text("zh-CN-x-abc"), none},
      {"zh-yue-HK", text("zh-yue-HK"), none},
      // Portuguese only as Brazilian Portuguese.
      {"pt-BR", text("pt-BR"), text("pt-BR")},
      {"pt_br", text("pt-BR"), text("pt-BR")},
      {"pt", text("pt"), none},
      {"pt-PT", text("pt-PT"), none},
      // Private use, variants, deprecated codes, scripts.
      {"en-US-x-test", text("en-US-x-test"), text("en")},
      {"iw", text("iw"), none},
      {"x-Foo-BAR", text("x-foo-bar"), none},
      {"english", text("english"), none},
      {"sl-rozaj-biske", text("sl-rozaj-biske"), none},
      {"de-1901", text("de-1901"), text("de")},
      {"EN-latn-us-POSIX", text("en-Latn-US-posix"), text("en")},
      // Refused tags.
      {"", none, none},
      {"   ", none, none},
      {"-", none, none},
      {"en--US", none, none},
      {"en-", none, none},
      {"e", none, none},
      {"123", none, none},
      {"en-US-!", none, none},
      {"x", none, none},
      {"x-", none, none},
      {"de-DE-1996-1996", none, none},
      {"en-a-bbb-a-ccc", none, none},
      {"en-a", none, none},
      {"en-x", none, none},
      {"en-x-toolongsubtag", none, none},
      {"ünïcode", none, none},
  };
  for (const ResolutionCase& c : cases) {
    SCOPED_TRACE(c.input);
    const QString input = QString::fromUtf8(c.input);
    EXPECT_EQ(RegistryAccess::normalizeTag(input), c.normalized);
    EXPECT_EQ(ZelvaneLocaleRegistry::resolveKnownLocaleTag(input), c.resolved);
    EXPECT_EQ(ZelvaneLocaleRegistry::resolveEnabledLocaleTag(input), c.resolved);
    const std::optional<ZelvaneLocale> locale = ZelvaneLocaleRegistry::resolveEnabledLocale(input);
    // Stops the test on a mismatch, because the check below dereferences c.resolved after testing
    // only locale.
    ASSERT_EQ(locale.has_value(), c.resolved.has_value());
    if (locale) {
      // Closes the circle: zh_hans_cn resolves to the locale zh with CN, whose tag must again be
      // zh-CN.
      EXPECT_EQ(ZelvaneLocaleRegistry::toLanguageTag(*locale), *c.resolved);
    }
  }
  EXPECT_EQ(RegistryAccess::normalizeTag(std::nullopt), std::nullopt);
  EXPECT_EQ(ZelvaneLocaleRegistry::resolveEnabledLocale(std::nullopt), std::nullopt);
}

// Length and first character decide together: 1996 passes with four characters because it starts
// with a digit, abcd does not, and rozaj passes with five letters. ab-cd is long enough but fails
// on its hyphen.
TEST(ZelvaneLocaleRegistry, TellsVariantSubtags) {
  const std::pair<const char*, bool> cases[] = {
      {"1996", true},  {"1a2b", true},     {"abcd", false},      {"123", false},   {"rozaj", true},
      {"posix", true}, {"12345678", true}, {"123456789", false}, {"ab-cd", false}, {"a1b2c", true},
  };
  for (const auto& [subtag, valid] : cases) {
    SCOPED_TRACE(subtag);
    EXPECT_EQ(RegistryAccess::isValidVariant(QString::fromLatin1(subtag)), valid);
  }
}

TEST(ZelvaneLocaleRegistry, OffersElevenLanguagesItalianFirst) {
  // Both arrays run parallel to the registry's table, so a new or moved language has to change at
  // the same position in each.
  const char* tags[] = {"it", "en", "fr", "de", "es", "zh-CN", "ar", "ja", "pt-BR", "ko", "ru"};
  const char* autonyms[] = {"Italiano", "English", "Français",           "Deutsch", "Español", "简体中文",
                            "العربية",  "日本語",  "Português (Brasil)", "한국어",  "Русский"};
  const auto descriptors = ZelvaneLocaleRegistry::descriptors();
  // Fatal, since the loop below uses the table's size to index the two arrays of eleven entries.
  ASSERT_EQ(descriptors.size(), 11U);
  const QList<ZelvaneLocale> enabled = ZelvaneLocaleRegistry::enabledLocales();
  ASSERT_EQ(enabled.size(), 11);
  for (std::size_t i = 0; i < descriptors.size(); ++i) {
    SCOPED_TRACE(tags[i]);
    EXPECT_EQ(descriptors[i].tag, QString::fromUtf8(tags[i]));
    EXPECT_EQ(descriptors[i].autonym, QString::fromUtf8(autonyms[i]));
    EXPECT_EQ(descriptors[i].isRightToLeft, descriptors[i].tag == u"ar");
    EXPECT_TRUE(descriptors[i].enabled);
    EXPECT_TRUE(descriptors[i].locale.scriptCode().isEmpty());
    EXPECT_EQ(ZelvaneLocaleRegistry::toLanguageTag(descriptors[i].locale), descriptors[i].tag);
    // Equal positions hold only while no descriptor is disabled, as enabledLocales leaves disabled
    // ones out.
    EXPECT_EQ(enabled[static_cast<qsizetype>(i)], descriptors[i].locale);
  }
}

TEST(ZelvaneLocaleRegistry, WritesTheTagOfALocale) {
  EXPECT_EQ(ZelvaneLocaleRegistry::toLanguageTag(ZelvaneLocale("zh", "CN")), u"zh-CN");
  EXPECT_EQ(ZelvaneLocaleRegistry::toLanguageTag(ZelvaneLocale("pt", "BR")), u"pt-BR");
  // The locale value replaces the deprecated code before the tag is formed.
  EXPECT_EQ(ZelvaneLocaleRegistry::toLanguageTag(ZelvaneLocale("iw")), u"he");
  EXPECT_EQ(ZelvaneLocaleRegistry::toLanguageTag(ZelvaneLocale("de", "DD")), u"de-DE");
  // The constructor takes the script last, while the tag puts it before the country.
  EXPECT_EQ(ZelvaneLocaleRegistry::toLanguageTag(ZelvaneLocale("sr", "RS", "Latn")), u"sr-Latn-RS");
  // A tag the normaliser refuses gives the language code in lower case.
  EXPECT_EQ(ZelvaneLocaleRegistry::toLanguageTag(ZelvaneLocale("EN", "!")), u"en");
}

// Menu names are matched more loosely than tags: zh-TW and pt-PT resolve to no offered language,
// yet here they get the name of the entry that shares their language. A language outside the
// table, such as sv, shows its code in capitals.
TEST(ZelvaneLocaleRegistry, NamesEveryLocaleInMenus) {
  const std::pair<ZelvaneLocale, const char*> cases[] = {
      {ZelvaneLocale("zh", "TW"), "简体中文"},
      {ZelvaneLocale("pt"), "Português (Brasil)"},
      {ZelvaneLocale("pt", "PT"), "Português (Brasil)"},
      {ZelvaneLocale("en", "GB"), "English"},
      {ZelvaneLocale("ar", "EG"), "العربية"},
      {ZelvaneLocale("zh", "CN"), "简体中文"},
      {ZelvaneLocale("sv"), "SV"},
      {ZelvaneLocale("iw"), "HE"},
  };
  for (const auto& [locale, autonym] : cases) {
    SCOPED_TRACE(locale.tagForm().toStdString());
    EXPECT_EQ(ZelvaneLocaleRegistry::autonym(locale), QString::fromUtf8(autonym));
  }
}

// The locale value itself replaces deprecated codes, so iw equals he, whereas normalizeTag leaves
// iw as it is. Equality covers language, country and script: zh-CN with and without Hans are
// different locales.
TEST(ZelvaneLocale, ComparesAndReadsDeprecatedCodesAsTheirPreferredValues) {
  EXPECT_EQ(ZelvaneLocale("iw").languageCode(), u"he");
  EXPECT_EQ(ZelvaneLocale("in").languageCode(), u"id");
  EXPECT_EQ(ZelvaneLocale("my", "BU").countryCode(), u"MM");
  EXPECT_EQ(ZelvaneLocale("iw"), ZelvaneLocale("he"));
  EXPECT_FALSE(ZelvaneLocale("en") == ZelvaneLocale("en", "GB"));
  EXPECT_FALSE(ZelvaneLocale("zh", "CN") == ZelvaneLocale("zh", "CN", "Hans"));
  EXPECT_EQ(ZelvaneLocale("zh", "CN", "Hans").tagForm(), u"zh-Hans-CN");
  EXPECT_EQ(ZelvaneLocale("ar").textDirection(), Qt::RightToLeft);
  EXPECT_EQ(ZelvaneLocale("it").textDirection(), Qt::LeftToRight);
}

}  // namespace
}  // namespace zelvane
