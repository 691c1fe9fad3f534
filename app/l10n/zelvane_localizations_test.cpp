/*
 * Checks how a locale is resolved, which table its texts come from and where a missing text falls
 * back to. Some tests go through the public class and the real catalogue; the completion and
 * fallback tests use small made-up tables, so that gaps can be cut on purpose. An access struct,
 * declared a friend by the class, forwards to its private functions.
 */
#include "app/l10n/zelvane_localizations.h"

#include <gtest/gtest.h>

#include "app/l10n/zelvane_locale_registry.h"

namespace zelvane {

// Must stay in namespace zelvane under this exact name: the friend declaration in the header names
// this type, and a struct inside the unnamed namespace would be a different one without access.
struct ZelvaneLocalizationsTestAccess {
  static ZelvaneMessageTables completeLocaleValues(const ZelvaneMessageTables& raw) {
    return ZelvaneLocalizations::completeLocaleValues(raw);
  }
  static const ZelvaneMessageTables& values() { return ZelvaneLocalizations::values(); }
  static QString textIn(const ZelvaneMessageTables& tables, const ZelvaneLocale& locale, const QString& key) {
    return ZelvaneLocalizations::textIn(tables, locale, key);
  }
  static QString pick(const ZelvaneLocalizations& localizations, std::initializer_list<ZelvaneInlineText> texts) {
    return localizations.pick(texts);
  }
};

namespace {

using Access = ZelvaneLocalizationsTestAccess;

TEST(ZelvaneLocalizations, LookupResolvesToAnEnabledLocaleOrItalian) {
  // Each pair is the requested locale and the one expected back. A region that is not offered can
  // still resolve by language, as en-GB does to en, but zh-TW and bare pt do not reach zh-CN or
  // pt-BR and end at Italian.
  const std::pair<ZelvaneLocale, ZelvaneLocale> cases[] = {
      {ZelvaneLocale("en", "GB"), ZelvaneLocale("en")},
      {ZelvaneLocale("fr", "CA"), ZelvaneLocale("fr")},
      {ZelvaneLocale("ar", "EG"), ZelvaneLocale("ar")},
      {ZelvaneLocale("zh"), ZelvaneLocale("zh", "CN")},
      {ZelvaneLocale("zh", "CN", "Hans"), ZelvaneLocale("zh", "CN")},
      {ZelvaneLocale("pt", "BR"), ZelvaneLocale("pt", "BR")},
      {ZelvaneLocale("zh", "TW"), ZelvaneLocale("it")},
      {ZelvaneLocale("pt"), ZelvaneLocale("it")},
      {ZelvaneLocale("pt", "PT"), ZelvaneLocale("it")},
      {ZelvaneLocale("sv"), ZelvaneLocale("it")},
      {ZelvaneLocale(""), ZelvaneLocale("it")},
  };
  for (const auto& [given, expected] : cases) {
    SCOPED_TRACE(given.tagForm().toStdString());
    EXPECT_EQ(ZelvaneLocalizations::lookup(given).locale(), expected);
  }
}

TEST(ZelvaneLocalizations, SupportsTheElevenLocalesInRegistryOrder) {
  QStringList tags;
  for (const ZelvaneLocale& locale : ZelvaneLocalizations::supportedLocales()) {
    tags.append(ZelvaneLocaleRegistry::toLanguageTag(locale));
  }
  // Compares one joined string, so a changed order fails just as a missing or extra locale does.
  EXPECT_EQ(tags.join(u','), u"it,en,fr,de,es,zh-CN,ar,ja,pt-BR,ko,ru");
}

TEST(ZelvaneLocalizations, ReadsTheTableOfTheBareLanguageCode) {
  // These are the completed tables, the same ones the accessors read, so a key filled in from
  // English compares equal too.
  const ZelvaneMessageTables& values = Access::values();
  const std::pair<ZelvaneLocale, const char*> cases[] = {
      {ZelvaneLocale("zh", "CN"), "zh"}, {ZelvaneLocale("pt", "BR"), "pt"}, {ZelvaneLocale("ar"), "ar"},
      {ZelvaneLocale("ko"), "ko"},       {ZelvaneLocale("ru"), "ru"},       {ZelvaneLocale("it"), "it"},
  };
  for (const auto& [locale, table] : cases) {
    SCOPED_TRACE(table);
    const ZelvaneLocalizations localizations(locale);
    // value() returns the table by value, and binding it to a const reference keeps that result
    // alive to the end of the loop body.
    const ZelvaneMessageTable& expected = values.value(QString::fromLatin1(table));
    EXPECT_EQ(localizations.cancel(), expected.value(QStringLiteral("cancel")));
    EXPECT_EQ(localizations.onboardingTitle(), expected.value(QStringLiteral("onboardingTitle")));
    EXPECT_EQ(localizations.text(QStringLiteral("accountDeletionNewCodeSent")),
              expected.value(QStringLiteral("accountDeletionNewCodeSent")));
  }
  // Fixed words guard against a case the loop above would miss: expected values and accessors both
  // coming from the same wrong table.
  EXPECT_EQ(ZelvaneLocalizations(ZelvaneLocale("zh", "CN")).cancel(), u"取消");
  EXPECT_EQ(ZelvaneLocalizations(ZelvaneLocale("pt", "BR")).cancel(), u"Cancelar");
  EXPECT_EQ(ZelvaneLocalizations(ZelvaneLocale("en")).cancel(), u"Cancel");
  EXPECT_EQ(ZelvaneLocalizations(ZelvaneLocale("it")).cancel(), u"Annulla");
  // An object made by hand for a language without a table reads Italian.
  EXPECT_EQ(ZelvaneLocalizations(ZelvaneLocale("sv")).cancel(), u"Annulla");
}

TEST(ZelvaneLocalizations, EveryAccessorReadsTheKeyOfItsName) {
  const ZelvaneLocalizations english(ZelvaneLocale("en"));
// Compares each accessor with a lookup by its stringized name and appends the key to the failure
// message, since all the expansions share one source line.
#define ZELVANE_CHECK_ACCESSOR(key) EXPECT_EQ(english.key(), english.text(QStringLiteral(#key))) << #key;
  ZELVANE_MESSAGE_KEYS(ZELVANE_CHECK_ACCESSOR)
#undef ZELVANE_CHECK_ACCESSOR
  EXPECT_EQ(english.appTitle(), u"Zelvane AI");
  EXPECT_EQ(english.totalWealth(), u"Total estate");
}

TEST(ZelvaneLocalizations, AKeyInNoTableShowsItself) {
  // English is looked up as loaded and Korean after completion; both then try Italian before the
  // key comes back.
  EXPECT_EQ(ZelvaneLocalizations(ZelvaneLocale("en")).text(QStringLiteral("noSuchMessage")), u"noSuchMessage");
  EXPECT_EQ(ZelvaneLocalizations(ZelvaneLocale("ko")).text(QStringLiteral("noSuchMessage")), u"noSuchMessage");
}

// Builds tables whose texts name their own language, such as "ko greeting", so a result shows
// which table it came from. Two extra keys exist in one language each, to tell the English
// fallback from the Italian one.
ZelvaneMessageTables rawTables() {
  ZelvaneMessageTables raw;
  for (const char* language : {"it", "en", "fr", "de", "es", "zh", "ar", "ja", "pt", "ko", "ru"}) {
    const QString code = QString::fromLatin1(language);
    raw.insert(code, {{QStringLiteral("greeting"), code + QStringLiteral(" greeting")},
                      {QStringLiteral("farewell"), code + QStringLiteral(" farewell")}});
  }
  raw[QStringLiteral("it")].insert(QStringLiteral("italianOnly"), QStringLiteral("solo italiano"));
  raw[QStringLiteral("en")].insert(QStringLiteral("englishOnly"), QStringLiteral("English only"));
  return raw;
}

TEST(ZelvaneLocalizations, CompletesTheSevenLaterLanguagesOverEnglish) {
  ZelvaneMessageTables raw = rawTables();
  // The same key is removed from a completed language and from one that is not, so the two
  // fallbacks can be compared: Korean must give "en farewell" and French "it farewell".
  raw[QStringLiteral("ko")].remove(QStringLiteral("farewell"));
  raw[QStringLiteral("fr")].remove(QStringLiteral("farewell"));
  raw.remove(QStringLiteral("ja"));
  const ZelvaneMessageTables completed = Access::completeLocaleValues(raw);
  const QString farewell = QStringLiteral("farewell");

  // A later language's own texts win; a key it lacks shows English.
  EXPECT_EQ(Access::textIn(completed, ZelvaneLocale("ko"), QStringLiteral("greeting")), u"ko greeting");
  EXPECT_EQ(Access::textIn(completed, ZelvaneLocale("ko"), farewell), u"en farewell");
  EXPECT_EQ(Access::textIn(completed, ZelvaneLocale("zh", "CN"), QStringLiteral("englishOnly")), u"English only");
  // A later language with no table at all becomes English.
  EXPECT_EQ(Access::textIn(completed, ZelvaneLocale("ja"), farewell), u"en farewell");
  // French, German, English and Italian are not completed: French falls back to Italian.
  EXPECT_EQ(Access::textIn(completed, ZelvaneLocale("fr"), farewell), u"it farewell");
  // German lacks this key and so does Italian, and English is not consulted for German, so the key
  // itself is shown.
  EXPECT_EQ(Access::textIn(completed, ZelvaneLocale("de"), QStringLiteral("englishOnly")), u"englishOnly");
  EXPECT_EQ(Access::textIn(completed, ZelvaneLocale("de"), QStringLiteral("italianOnly")), u"solo italiano");
  // Completion copies English only, so this key is still missing from the Korean table and is
  // found by the later step to Italian.
  EXPECT_EQ(Access::textIn(completed, ZelvaneLocale("ko"), QStringLiteral("italianOnly")), u"solo italiano");
  // A language without a table reads Italian; a key in no table is itself.
  EXPECT_EQ(Access::textIn(completed, ZelvaneLocale("sv"), farewell), u"it farewell");
  EXPECT_EQ(Access::textIn(completed, ZelvaneLocale("ko"), QStringLiteral("nowhere")), u"nowhere");
  // The raw map is left as it was.
  EXPECT_FALSE(raw.value(QStringLiteral("ko")).contains(farewell));

  // Starts from fresh tables, so that the absent English table is the only difference from a
  // normal input.
  ZelvaneMessageTables withoutEnglish = rawTables();
  withoutEnglish.remove(QStringLiteral("en"));
  EXPECT_THROW(Access::completeLocaleValues(withoutEnglish), std::logic_error);
}

TEST(ZelvaneLocalizations, InlineMessagesPickTheLanguageOrItalian) {
  // The list has no Korean or Swedish entry, so both must get "ciao", although Korean is an
  // enabled language completed over English in the catalogue. Inline texts have no English step.
  // The Brazilian locale matches "pt" because only the bare language code is compared.
  const std::initializer_list<ZelvaneInlineText> texts = {{"it", "ciao"}, {"en", "hello"}, {"pt", "olá"}};
  EXPECT_EQ(Access::pick(ZelvaneLocalizations(ZelvaneLocale("pt", "BR")), texts), u"olá");
  EXPECT_EQ(Access::pick(ZelvaneLocalizations(ZelvaneLocale("en")), texts), u"hello");
  EXPECT_EQ(Access::pick(ZelvaneLocalizations(ZelvaneLocale("ko")), texts), u"ciao");
  EXPECT_EQ(Access::pick(ZelvaneLocalizations(ZelvaneLocale("sv")), texts), u"ciao");
}

}  // namespace
}  // namespace zelvane
