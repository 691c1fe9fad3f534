// The plural category a count takes in each of the app's languages (the
// CLDR cardinal rules for whole numbers), and the choice of a text by it, for
// every text that shows a count. Arabic has all six categories, Russian one,
// few and many; the languages of Western Europe one and other (and many for a
// whole number of millions, in French, Spanish, Italian and Portuguese);
// Japanese, Korean and Chinese only other.
#pragma once

#include <QString>

#include <cstdint>
#include <string_view>

namespace zelvane {

enum class PluralCategory { zero, one, two, few, many, other };

// The category of `count` in the language (a language code such as "ru";
// a code of no shipped language follows English).
PluralCategory pluralCategory(std::string_view languageCode, std::int64_t count);

// One text per category (UTF-8; "{count}" stands for the count). A category
// without a text of its own takes `other`.
struct PluralTexts {
  std::string_view other;
  std::string_view one = {};
  std::string_view zero = {};
  std::string_view two = {};
  std::string_view few = {};
  std::string_view many = {};
};

// The text of the count's category, as it is.
std::string_view pluralForm(std::string_view languageCode, std::int64_t count, const PluralTexts& texts);
// The same with "{count}" replaced by the count in decimal digits.
QString pluralText(std::string_view languageCode, std::int64_t count, const PluralTexts& texts);

}  // namespace zelvane
