/*
 * Keeps the codes as they were given and swaps deprecated ones each time they are read, by a
 * linear search of two constant tables. tagForm, toQLocale and the comparison take language and
 * country from the getters, so they see the replaced codes too, while the script is used
 * unchanged. The search respects letter case: "iw" reads "he", but "IW" stays "IW".
 */
#include "app/l10n/zelvane_locale.h"

#include <string_view>
#include <utility>

namespace zelvane {
namespace {

struct Replacement {
  std::string_view deprecated;
  std::string_view preferred;
};

// Preferred values of deprecated language subtags in the IANA language subtag registry.
constexpr Replacement kLanguageReplacements[] = {
    {"in", "id"},   {"iw", "he"},   {"ji", "yi"},   {"jw", "jv"},   {"mo", "ro"},   {"aam", "aas"}, {"adp", "dz"},
    {"aue", "ktz"}, {"ayx", "nun"}, {"bgm", "bcg"}, {"bjd", "drl"}, {"ccq", "rki"}, {"cjr", "mom"}, {"cka", "cmr"},
    {"cmk", "xch"}, {"coy", "pij"}, {"cqu", "quh"}, {"drh", "khk"}, {"drw", "prs"}, {"gav", "dev"}, {"gfx", "vaj"},
    {"ggn", "gvr"}, {"gti", "nyc"}, {"guv", "duz"}, {"hrr", "jal"}, {"ibi", "opa"}, {"ilw", "gal"}, {"jeg", "oyb"},
    {"kgc", "tdf"}, {"kgh", "kml"}, {"koj", "kwv"}, {"krm", "bmf"}, {"ktr", "dtp"}, {"kvs", "gdj"}, {"kwq", "yam"},
    {"kxe", "tvd"}, {"kzj", "dtp"}, {"kzt", "dtp"}, {"lii", "raq"}, {"lmm", "rmx"}, {"meg", "cir"}, {"mst", "mry"},
    {"mwj", "vaj"}, {"myt", "mry"}, {"nad", "xny"}, {"ncp", "kdz"}, {"nnx", "ngv"}, {"nts", "pij"}, {"oun", "vaj"},
    {"pcr", "adx"}, {"pmc", "huw"}, {"pmu", "phr"}, {"ppa", "bfy"}, {"ppr", "lcq"}, {"pry", "prt"}, {"puz", "pub"},
    {"sca", "hle"}, {"skk", "oyb"}, {"tdu", "dtp"}, {"thc", "tpo"}, {"thx", "oyb"}, {"tie", "ras"}, {"tkk", "twm"},
    {"tlw", "weo"}, {"tmp", "tyj"}, {"tne", "kak"}, {"tnf", "prs"}, {"tsf", "taj"}, {"uok", "ema"}, {"xba", "cax"},
    {"xia", "acn"}, {"xkh", "waw"}, {"xsj", "suj"}, {"ybd", "rki"}, {"yma", "lrr"}, {"ymt", "mtm"}, {"yos", "zom"},
    {"yuu", "yug"},
};

// Preferred values of deprecated region subtags.
constexpr Replacement kCountryReplacements[] = {
    {"BU", "MM"}, {"DD", "DE"}, {"FX", "FR"}, {"TP", "TL"}, {"YD", "YE"}, {"ZR", "CD"},
};

template <std::size_t N>
QString replaced(const QString& code, const Replacement (&table)[N]) {
  // The view points into these bytes, so they need a named variable that outlives the loop; a view
  // of a temporary would dangle.
  const QByteArray utf8 = code.toUtf8();
  const std::string_view view(utf8.constData(), static_cast<std::size_t>(utf8.size()));
  for (const Replacement& entry : table) {
    if (entry.deprecated == view) {
      // A string_view need not end in a zero byte, so the length is passed along.
      return QString::fromLatin1(entry.preferred.data(), static_cast<qsizetype>(entry.preferred.size()));
    }
  }
  return code;
}

}  // namespace

ZelvaneLocale::ZelvaneLocale(QString languageCode, QString countryCode, QString scriptCode)
    : languageCode_(std::move(languageCode)),
      countryCode_(std::move(countryCode)),
      scriptCode_(std::move(scriptCode)) {}

QString ZelvaneLocale::languageCode() const { return replaced(languageCode_, kLanguageReplacements); }

QString ZelvaneLocale::countryCode() const { return replaced(countryCode_, kCountryReplacements); }

// The script goes before the country because normalizeTag reads subtags in that order: "zh",
// "Hans" and "CN" give "zh-Hans-CN".
QString ZelvaneLocale::tagForm() const {
  QString tag = languageCode();
  if (!scriptCode_.isEmpty()) tag += u'-' + scriptCode_;
  const QString country = countryCode();
  if (!country.isEmpty()) tag += u'-' + country;
  return tag;
}

// The script is left out, so locales that differ only in script give the same QLocale and text
// direction; "iw" with "IL" asks for "he_IL".
QLocale ZelvaneLocale::toQLocale() const {
  QString name = languageCode();
  const QString country = countryCode();
  if (!country.isEmpty()) name += u'_' + country;
  return QLocale(name);
}

Qt::LayoutDirection ZelvaneLocale::textDirection() const { return toQLocale().textDirection(); }

bool operator==(const ZelvaneLocale& a, const ZelvaneLocale& b) {
  // Scripts are compared exactly, so "zh" with "Hans" differs from plain "zh".
  return a.languageCode() == b.languageCode() && a.scriptCode_ == b.scriptCode_ && a.countryCode() == b.countryCode();
}

}  // namespace zelvane
