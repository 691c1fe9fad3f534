/*
 * Sorts a whole-number count into a plural category by the language's rule and picks the text
 * written for it. Control runs one way: pluralText asks pluralForm for a text, pluralForm asks
 * pluralCategory for the category, and pluralText then puts the digits in. No state is kept
 * between calls.
 */
#include "app/l10n/zelvane_plural.h"

namespace zelvane {
namespace {

// The primary language subtag, lower case ("pt-BR" and "pt_BR" give "pt").
std::string_view primaryLanguage(std::string_view code) {
  const std::size_t end = code.find_first_of("-_");
  return end == std::string_view::npos ? code : code.substr(0, end);
}

// Only `a` is lowered, so `b` must already be lower case. Letters outside A to Z must match
// exactly.
bool sameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

PluralCategory pluralCategory(std::string_view languageCode, std::int64_t count) {
  const std::string_view language = primaryLanguage(languageCode);
  // The rules read the absolute value (CLDR's operand i for whole numbers).
  const std::uint64_t i = count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  const std::uint64_t mod10 = i % 10;
  const std::uint64_t mod100 = i % 100;
  // Zero also divides evenly by 1000000; without the first test a Spanish 0 would be many, not
  // other.
  const bool millions = i != 0 && i % 1000000 == 0;
  if (sameLetters(language, "ar")) {
    if (i == 0) return PluralCategory::zero;
    if (i == 1) return PluralCategory::one;
    if (i == 2) return PluralCategory::two;
    // The last two digits decide here: 103 is few and 111 is many, while 100, 101 and 102 match
    // neither range and end as other.
    if (mod100 >= 3 && mod100 <= 10) return PluralCategory::few;
    if (mod100 >= 11) return PluralCategory::many;
    return PluralCategory::other;
  }
  if (sameLetters(language, "ru")) {
    if (mod10 == 1 && mod100 != 11) return PluralCategory::one;
    // The teens are the exception: 22 is few, but 12 and 112 end in 12 and fall through to many.
    if (mod10 >= 2 && mod10 <= 4 && (mod100 < 12 || mod100 > 14)) return PluralCategory::few;
    return PluralCategory::many;
  }
  if (sameLetters(language, "ja") || sameLetters(language, "ko") || sameLetters(language, "zh")) {
    return PluralCategory::other;
  }
  if (sameLetters(language, "fr") || sameLetters(language, "pt")) {
    if (i <= 1) return PluralCategory::one;
    return millions ? PluralCategory::many : PluralCategory::other;
  }
  if (sameLetters(language, "es") || sameLetters(language, "it")) {
    if (i == 1) return PluralCategory::one;
    return millions ? PluralCategory::many : PluralCategory::other;
  }
  // English and German, and any other language.
  return i == 1 ? PluralCategory::one : PluralCategory::other;
}

std::string_view pluralForm(std::string_view languageCode, std::int64_t count, const PluralTexts& texts) {
  std::string_view chosen;
  switch (pluralCategory(languageCode, count)) {
    case PluralCategory::zero:
      chosen = texts.zero;
      break;
    case PluralCategory::one:
      chosen = texts.one;
      break;
    case PluralCategory::two:
      chosen = texts.two;
      break;
    case PluralCategory::few:
      chosen = texts.few;
      break;
    case PluralCategory::many:
      chosen = texts.many;
      break;
    case PluralCategory::other:
      break;
  }
  // An empty text counts as missing, so a category without its own text still shows something. The
  // view points into the caller's texts.
  return chosen.empty() ? texts.other : chosen;
}

QString pluralText(std::string_view languageCode, std::int64_t count, const PluralTexts& texts) {
  const std::string_view chosen = pluralForm(languageCode, count, texts);
  // The length is passed because a string_view need not end in a null byte.
  QString text = QString::fromUtf8(chosen.data(), static_cast<qsizetype>(chosen.size()));
  return text.replace(QStringLiteral("{count}"), QString::number(count));
}

}  // namespace zelvane
