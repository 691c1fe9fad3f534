/*
 * Holds the table of 11 languages and turns free-form locale text into one of its tags. Text
 * passes through normalizeTag for its form, then resolveKnownLocaleTag matches it to the table,
 * and resolveEnabledLocaleTag and resolveEnabledLocale let through enabled entries only; a failure
 * at one step reaches the caller as an empty optional. toLanguageTag and autonym go the other way,
 * from a locale through its tagForm, and fall back to the language code instead of failing.
 */
#include "app/l10n/zelvane_locale_registry.h"

#include <QSet>
#include <QStringList>

namespace zelvane {
namespace {

// Built on the first call and kept until the program ends, so pointers and spans into it stay
// valid. Its order is the order of enabledLocales and decides which entry a search meets first.
const std::array<ZelvaneLocaleDescriptor, 11>& descriptorTable() {
  static const std::array<ZelvaneLocaleDescriptor, 11> table = {{
      {QStringLiteral("it"), ZelvaneLocale(QStringLiteral("it")), QStringLiteral("Italiano"), false, true},
      {QStringLiteral("en"), ZelvaneLocale(QStringLiteral("en")), QStringLiteral("English"), false, true},
      {QStringLiteral("fr"), ZelvaneLocale(QStringLiteral("fr")), QStringLiteral("Français"), false, true},
      {QStringLiteral("de"), ZelvaneLocale(QStringLiteral("de")), QStringLiteral("Deutsch"), false, true},
      {QStringLiteral("es"), ZelvaneLocale(QStringLiteral("es")), QStringLiteral("Español"), false, true},
      {QStringLiteral("zh-CN"), ZelvaneLocale(QStringLiteral("zh"), QStringLiteral("CN")), QStringLiteral("简体中文"),
       false, true},
      {QStringLiteral("ar"), ZelvaneLocale(QStringLiteral("ar")), QStringLiteral("العربية"), true, true},
      {QStringLiteral("ja"), ZelvaneLocale(QStringLiteral("ja")), QStringLiteral("日本語"), false, true},
      {QStringLiteral("pt-BR"), ZelvaneLocale(QStringLiteral("pt"), QStringLiteral("BR")),
       QStringLiteral("Português (Brasil)"), false, true},
      {QStringLiteral("ko"), ZelvaneLocale(QStringLiteral("ko")), QStringLiteral("한국어"), false, true},
      {QStringLiteral("ru"), ZelvaneLocale(QStringLiteral("ru")), QStringLiteral("Русский"), false, true},
  }};
  return table;
}

bool isAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// An empty string passes, so callers rely on their length checks to reject it.
bool allOf(const QString& s, bool (*predicate)(QChar)) {
  for (const QChar c : s) {
    if (!predicate(c)) return false;
  }
  return true;
}

bool isAlnum(QChar c) { return isAsciiLetter(c) || isAsciiDigit(c); }
bool isLetters(const QString& s, qsizetype min, qsizetype max) {
  return s.size() >= min && s.size() <= max && allOf(s, isAsciiLetter);
}
bool isAlnums(const QString& s, qsizetype min, qsizetype max) {
  return s.size() >= min && s.size() <= max && allOf(s, isAlnum);
}
bool isDigits(const QString& s, qsizetype count) { return s.size() == count && allOf(s, isAsciiDigit); }

// Lower-casing of ASCII only: the subtags are checked to be ASCII first.
QString lower(const QString& s) { return s.toLower(); }
QString upper(const QString& s) { return s.toUpper(); }

const ZelvaneLocaleDescriptor* descriptorWithTag(const QString& tag) {
  for (const ZelvaneLocaleDescriptor& descriptor : descriptorTable()) {
    if (descriptor.tag == tag) return &descriptor;
  }
  return nullptr;
}

}  // namespace

std::span<const ZelvaneLocaleDescriptor> ZelvaneLocaleRegistry::descriptors() { return descriptorTable(); }

QList<ZelvaneLocale> ZelvaneLocaleRegistry::enabledLocales() {
  QList<ZelvaneLocale> locales;
  for (const ZelvaneLocaleDescriptor& descriptor : descriptorTable()) {
    if (descriptor.enabled) locales.append(descriptor.locale);
  }
  return locales;
}

// Four characters count only with a leading digit, as in "1996"; four letters would be a script
// such as "Latn".
bool ZelvaneLocaleRegistry::isValidVariant(const QString& subtag) {
  if (subtag.size() == 4) return isAsciiDigit(subtag[0]) && allOf(subtag, isAlnum);
  return isAlnums(subtag, 5, 8);
}

// Walks the subtags once, in fixed order: language, extended language, script, region, variants,
// extensions, private use. It settles form only, so "ZH_hans_cn" becomes "zh-Hans-CN", while a
// deprecated "iw" stays "iw".
std::optional<QString> ZelvaneLocaleRegistry::normalizeTag(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  QString trimmed = text->trimmed();
  trimmed.replace(u'_', u'-');
  if (trimmed.isEmpty()) return std::nullopt;

  const QStringList subtags = trimmed.split(u'-');
  // The split keeps empty parts, so "en--US" is caught here.
  for (const QString& subtag : subtags) {
    if (subtag.isEmpty()) return std::nullopt;
  }

  QStringList taken;
  if (lower(subtags[0]) == u"x") {
    if (subtags.size() < 2) return std::nullopt;
    for (const QString& subtag : subtags) {
      if (!isAlnums(subtag, 1, 8)) return std::nullopt;
      taken.append(lower(subtag));
    }
    return taken.join(u'-');
  }

  qsizetype i = 0;
  const qsizetype n = subtags.size();
  const QString& language = subtags[i];
  if (!isLetters(language, 2, 8)) return std::nullopt;
  taken.append(lower(language));
  ++i;

  if (language.size() <= 3) {
    // Up to three three-letter subtags may follow a short language, as "yue" does in "zh-yue".
    for (int extlang = 0; extlang < 3 && i < n && isLetters(subtags[i], 3, 3); ++extlang, ++i) {
      taken.append(lower(subtags[i]));
    }
  }
  if (i < n && isLetters(subtags[i], 4, 4)) {
    taken.append(upper(subtags[i].left(1)) + lower(subtags[i].mid(1)));
    ++i;
  }
  if (i < n && (isLetters(subtags[i], 2, 2) || isDigits(subtags[i], 3))) {
    taken.append(upper(subtags[i]));
    ++i;
  }
  QSet<QString> variants;
  while (i < n && isValidVariant(subtags[i])) {
    const QString variant = lower(subtags[i]);
    // A repeated variant makes the whole tag invalid; lower-casing first lets "ROZAJ" match
    // "rozaj".
    if (variants.contains(variant)) return std::nullopt;
    variants.insert(variant);
    taken.append(variant);
    ++i;
  }
  QSet<QString> singletons;
  // The "x" is kept out because it starts private use, which takes all that remains.
  while (i < n && subtags[i].size() == 1 && isAlnum(subtags[i][0]) && lower(subtags[i]) != u"x") {
    const QString singleton = lower(subtags[i]);
    if (singletons.contains(singleton)) return std::nullopt;
    singletons.insert(singleton);
    taken.append(singleton);
    ++i;
    qsizetype extensionSubtags = 0;
    // Subtags here have at least two characters, so the next singleton ends the extension:
    // "en-u-ca-t-fr" holds "u-ca" and "t-fr".
    while (i < n && isAlnums(subtags[i], 2, 8)) {
      taken.append(lower(subtags[i]));
      ++i;
      ++extensionSubtags;
    }
    if (extensionSubtags == 0) return std::nullopt;
  }
  if (i < n && lower(subtags[i]) == u"x") {
    taken.append(QStringLiteral("x"));
    ++i;
    if (i == n) return std::nullopt;
    for (; i < n; ++i) {
      if (!isAlnums(subtags[i], 1, 8)) return std::nullopt;
      taken.append(lower(subtags[i]));
    }
  }
  // What is left is malformed or out of order: in "en-US-Latn" the script comes after the region,
  // so the tag is refused.
  if (i < n) return std::nullopt;
  return taken.join(u'-');
}

std::optional<QString> ZelvaneLocaleRegistry::resolveKnownLocaleTag(const std::optional<QString>& text) {
  const std::optional<QString> normalized = normalizeTag(text);
  if (!normalized) return std::nullopt;
  // The fallback on the bare language skips entries with a country, so these spellings of
  // Simplified Chinese need their own rule.
  if (*normalized == u"zh" || *normalized == u"zh-Hans" || *normalized == u"zh-Hans-CN") {
    return QStringLiteral("zh-CN");
  }
  if (const ZelvaneLocaleDescriptor* exact = descriptorWithTag(*normalized)) return exact->tag;
  const QString primary = normalized->section(u'-', 0, 0);
  for (const ZelvaneLocaleDescriptor& descriptor : descriptorTable()) {
    // Only entries without a country accept regional forms: "de-AT" gives "de", but "zh-TW" and
    // "pt-PT" give no result.
    if (descriptor.locale.countryCode().isEmpty() && descriptor.tag == primary) return descriptor.tag;
  }
  return std::nullopt;
}

std::optional<QString> ZelvaneLocaleRegistry::resolveEnabledLocaleTag(const std::optional<QString>& text) {
  const std::optional<QString> known = resolveKnownLocaleTag(text);
  if (!known) return std::nullopt;
  const ZelvaneLocaleDescriptor* descriptor = descriptorWithTag(*known);
  if (descriptor == nullptr || !descriptor->enabled) return std::nullopt;
  return known;
}

std::optional<ZelvaneLocale> ZelvaneLocaleRegistry::resolveEnabledLocale(const std::optional<QString>& text) {
  const std::optional<QString> tag = resolveEnabledLocaleTag(text);
  if (!tag) return std::nullopt;
  // The tag was just found in the table, so the pointer isn't null.
  return descriptorWithTag(*tag)->locale;
}

QString ZelvaneLocaleRegistry::toLanguageTag(const ZelvaneLocale& locale) {
  if (const std::optional<QString> normalized = normalizeTag(locale.tagForm())) return *normalized;
  // Reached when the codes don't form a valid tag; a default-built locale gives an empty string.
  return locale.languageCode().toLower();
}

QString ZelvaneLocaleRegistry::autonym(const ZelvaneLocale& locale) {
  if (const std::optional<QString> normalized = normalizeTag(locale.tagForm())) {
    if (const ZelvaneLocaleDescriptor* exact = descriptorWithTag(*normalized)) return exact->autonym;
  }
  // Looser than resolveKnownLocaleTag: the first entry of the same language will do, so "zh-TW"
  // gets the name of "zh-CN", while an unlisted "nl" ends as "NL".
  for (const ZelvaneLocaleDescriptor& descriptor : descriptorTable()) {
    if (descriptor.locale.languageCode() == locale.languageCode()) return descriptor.autonym;
  }
  return locale.languageCode().toUpper();
}

}  // namespace zelvane
