/*
 * Defines the text styles of both ramps and adapts them to other scripts. Three factories (sans,
 * serif, monospace) turn pixel sizes into complete styles, and build calls them row by row for one
 * ramp; touch and pointer each keep their result for the process. forScript later takes such a
 * style and swaps its font, weight, size and line height, recognising the kind of style by its
 * family, features and letter spacing. Those three properties therefore steer behaviour beyond
 * their looks. The rest maps styles to the material roles, languages to scripts, and limits text
 * scaling for large type.
 */
#include "app/design/zds_typography.h"

#include <algorithm>
#include <cmath>

#include "app/design/zds_colors.h"

namespace zelvane {

namespace {

// Rounds to the nearest half pixel, halves away from zero.
double roundToHalf(double value) { return std::round(value * 2.0) / 2.0; }

bool isSerif(const ZdsTextStyle& style) { return style.fontFamily == ZdsTypography::serifFamily; }
bool isMono(const ZdsTextStyle& style) { return style.fontFamily == ZdsTypography::monoFamily; }

// The weight that the four static weights of the Arabic family offer.
int arabicWeight(int weight) {
  // The upper bounds are inclusive: 560 becomes 500 and 650 becomes 600, so weights between two
  // static ones mostly settle on the lighter.
  if (weight <= 450) return 400;
  if (weight <= 560) return 500;
  if (weight <= 650) return 600;
  return 700;
}

}  // namespace

// std::clamp requires that minFactor is not above maxFactor.
double ZdsTextScaler::textScaleFactor() const { return std::clamp(factor, minFactor, maxFactor); }

// Intersects the new limits with the present ones, so a range can narrow but not widen. The raw
// factor is kept and is limited when textScaleFactor reads it.
ZdsTextScaler ZdsTextScaler::clamp(double minimum, double maximum) const {
  return ZdsTextScaler{factor, std::max(minFactor, minimum), std::min(maxFactor, maximum)};
}

const QStringList& ZdsTypography::sansFallback() {
  static const QStringList list{QStringLiteral("Roboto"), arabicFamily, cjkFamily, QStringLiteral("sans-serif")};
  return list;
}

const QStringList& ZdsTypography::serifFallback() {
  static const QStringList list{QStringLiteral("Georgia"), arabicFamily, cjkFamily, QStringLiteral("serif")};
  return list;
}

const QStringList& ZdsTypography::monoFallback() {
  static const QStringList list{QStringLiteral("Menlo"), QStringLiteral("Consolas"), arabicFamily, cjkFamily,
                                QStringLiteral("monospace")};
  return list;
}

// The tnum feature gives digits equal widths. forScript also looks for it, and leaves sans styles
// that carry it in their own font for Arabic and CJK.
const QList<ZdsFontFeature>& ZdsTypography::tabular() {
  static const QList<ZdsFontFeature> features{{QStringLiteral("tnum"), 1}};
  return features;
}

const QList<ZdsFontFeature>& ZdsTypography::slashedZero() {
  static const QList<ZdsFontFeature> features{{QStringLiteral("zero"), 1}};
  return features;
}

// Letter spacing in pixels for a size. The exponential fades as size grows, so spacing is slightly
// positive below about 12 pixels and tends to -0.0223 of the size above: 12 gives about 0.006, 14
// about -0.087 and 28 about -0.585.
double ZdsTypography::sansTracking(double size) { return size * (-0.0223 + 0.185 * std::exp(-0.1745 * size)); }

// The line height comes before the size and both are plain pixels, so swapped arguments compile
// unnoticed.
ZdsTextStyle ZdsTypography::sans(QRgb colour, double lineHeight, double size,
                                 std::optional<QList<ZdsFontFeature>> features, std::optional<double> letterSpacing,
                                 int weight) {
  ZdsTextStyle style;
  style.color = colour;
  style.fontSize = size;
  // Stored as a multiple of the font size: a 20 pixel line at size 14 becomes about 1.43.
  style.height = lineHeight / size;
  style.fontWeight = weight;
  // No value means the spacing follows the size; an explicit 0.0 turns that off.
  style.letterSpacing = letterSpacing.value_or(sansTracking(size));
  style.fontFeatures = std::move(features);
  // The weight is given twice, as fontWeight and as the wght axis, and the two must agree. The
  // optical size has two steps, 14 below 24 pixels and 32 from there on.
  style.fontVariations = {{QStringLiteral("wght"), static_cast<double>(weight)},
                          {QStringLiteral("opsz"), size >= 24 ? 32.0 : 14.0}};
  style.fontFamily = sansFamily;
  style.fontFamilyFallback = sansFallback();
  return style;
}

ZdsTextStyle ZdsTypography::serif(double letterSpacing, double lineHeight, double size, int weight) {
  ZdsTextStyle style;
  style.color = ZdsColors::ink;
  style.fontSize = size;
  style.height = lineHeight / size;
  style.fontWeight = weight;
  style.letterSpacing = letterSpacing;
  // The optical size follows the font size up to 28 and then jumps to 144: wordmark at 18 gets 18,
  // serifDisplay at 32 gets 144.
  style.fontVariations = {{QStringLiteral("wght"), static_cast<double>(weight)},
                          {QStringLiteral("opsz"), size >= 28 ? 144.0 : size},
                          {QStringLiteral("SOFT"), 0.0},
                          {QStringLiteral("WONK"), 0.0}};
  style.fontFamily = serifFamily;
  style.fontFamilyFallback = serifFallback();
  return style;
}

ZdsTextStyle ZdsTypography::monospace(QRgb colour, double lineHeight, double size,
                                      std::optional<QList<ZdsFontFeature>> features, double letterSpacing, int weight) {
  ZdsTextStyle style;
  style.color = colour;
  style.fontSize = size;
  style.height = lineHeight / size;
  style.fontWeight = weight;
  style.letterSpacing = letterSpacing;
  style.fontFeatures = std::move(features);
  style.fontVariations = {{QStringLiteral("wght"), static_cast<double>(weight)}};
  style.fontFamily = monoFamily;
  style.fontFamilyFallback = monoFallback();
  return style;
}

const ZdsTextStyles& ZdsTypography::touch() {
  static const ZdsTextStyles set = build(ZdsRamp::touch);
  return set;
}

const ZdsTextStyles& ZdsTypography::pointer() {
  static const ZdsTextStyles set = build(ZdsRamp::pointer);
  return set;
}

const ZdsTextStyles& ZdsTypography::styles(ZdsRamp ramp) { return ramp == ZdsRamp::touch ? touch() : pointer(); }

// Rows without v are the same on both ramps. A std::nullopt for the letter spacing selects
// sansTracking.
ZdsTextStyles ZdsTypography::build(ZdsRamp ramp) {
  const bool t = ramp == ZdsRamp::touch;
  // Picks the touch or the pointer value of a row.
  auto v = [t](double touchValue, double pointerValue) { return t ? touchValue : pointerValue; };
  const auto tnum = tabular();
  const auto zero = slashedZero();
  // Closer spacing for large figures, replacing sansTracking: -1.3 pixels at size 52.
  const auto tight = [](double size) { return -0.025 * size; };
  using C = ZdsColors;
  ZdsTextStyles s;
  s.heroFigure = sans(C::white, v(56, 48), v(52, 44), tnum, tight(v(52, 44)), 700);
  s.heroFigureSmall = sans(C::white, v(44, 36), v(40, 32), tnum, tight(v(40, 32)), 700);
  s.heroLabel = sans(C::goldPale, v(22, 20), v(17, 15), std::nullopt, std::nullopt, 600);
  s.heroFigureLarge = sans(C::white, v(64, 56), v(64, 56), tnum, tight(v(64, 56)), 700);
  s.headline = sans(C::ink, v(34, 28), v(28, 22), std::nullopt, std::nullopt, 700);
  s.title = sans(C::ink, v(22, 20), v(17, 15), std::nullopt, std::nullopt, 650);
  s.sectionTitle = sans(C::ink, v(22, 20), v(17, 15), std::nullopt, std::nullopt, 650);
  // Runs against the other sans rows: the pointer size, 26, is larger than the touch size, 24.
  s.figure = sans(C::ink, v(28, 30), v(24, 26), tnum, tight(v(24, 26)), 700);
  s.subheadline = sans(C::ink, v(28, 26), v(22, 20), std::nullopt, std::nullopt, 700);
  s.bodyStrong = sans(C::ink, 20, v(15, 14), std::nullopt, std::nullopt, 560);
  s.numeric = sans(C::ink, 20, v(15, 14), tnum, std::nullopt, 600);
  s.body = sans(C::ink, v(21, 20), v(15, 14));
  s.paragraph = sans(C::ink, v(23, 22), v(15, 14));
  s.secondary = sans(C::inkSecondary, 18, 13);
  s.caption = sans(C::inkTertiary, 16, 12, std::nullopt, std::nullopt, 500);
  s.fieldLabel = sans(C::ink, 18, 13, std::nullopt, std::nullopt, 560);
  s.input = sans(C::ink, v(22, 20), v(16, 14));
  s.buttonLarge = sans(C::white, 20, 16, std::nullopt, std::nullopt, 650);
  s.button = sans(C::white, 20, v(15, 14), std::nullopt, std::nullopt, 600);
  s.label = sans(C::ink, 16, 13, std::nullopt, std::nullopt, 600);
  s.pill = sans(C::ink, 16, 12, std::nullopt, 0.0, 600);
  s.labelSmall = sans(C::ink, 16, 12, std::nullopt, 0.0, 560);
  s.dockLabel = sans(C::inkTertiary, 14, 11, std::nullopt, 0.05, 500);
  s.railLabel = sans(C::inkTertiary, 16, 12, std::nullopt, 0.0, 560);
  s.navLabel = sans(C::inkSecondary, 18, 13.5, std::nullopt, std::nullopt, 500);
  // Monospace with positive spacing and no font features is what forScript treats as a spaced
  // label. eyebrow and monoSmall qualify, so giving either a feature or zero spacing would leave
  // it in the mono font for Arabic and CJK.
  s.eyebrow = monospace(C::inkSecondary, 14, 11, std::nullopt, 0.66, 600);
  s.mono = monospace(C::inkTertiary, 16, 12, zero, 0, 500);
  s.monoSmall = monospace(C::inkTertiary, 14, 11, std::nullopt, 0.33, 500);
  s.monoLabel = monospace(C::inkSecondary, 14, 11, std::nullopt, 0, 600);
  // Widely spaced, but the slashed zero feature keeps it from counting as a spaced label, so codes
  // stay monospace in every script.
  s.code = monospace(C::ink, v(36, 32), v(28, 24), zero, v(6, 5), 600);
  s.wordmark = serif(-0.2, 24, 18, 540);
  s.wordmarkTag = sans(C::inkSecondary, 14, 11, std::nullopt, 0.4, 650);
  s.serifDisplay = serif(-0.65, v(38, 42), v(32, 36), 420);
  s.serifTitle = serif(-0.1, 28, 20, 440);
  return s;
}

// Reads the styles passed in rather than a ramp's base set, so fonts already adapted to a script
// carry over.
ZdsMaterialTextTheme ZdsTypography::textTheme(const ZdsTextStyles& s) {
  ZdsMaterialTextTheme theme;
  theme.displayLarge = s.figure;
  theme.displayMedium = s.figure;
  theme.displaySmall = s.headline;
  theme.headlineLarge = s.headline;
  theme.headlineMedium = s.subheadline;
  theme.headlineSmall = s.subheadline;
  theme.titleLarge = s.title;
  theme.titleMedium = s.sectionTitle;
  theme.titleSmall = s.bodyStrong;
  theme.bodyLarge = s.input;
  theme.bodyMedium = s.body;
  theme.bodySmall = s.secondary;
  theme.labelLarge = s.button;
  // button is white for use on a filled button; the general label role needs the dark text colour.
  // This has to follow the copy, which would overwrite it.
  theme.labelLarge.color = s.bodyStrong.color;
  theme.labelMedium = s.label;
  theme.labelSmall = s.caption;
  return theme;
}

// The whole code must match, ignoring case, so a tag with a region such as zh-TW falls through to
// latin, as does an empty or unlisted code.
ZdsScript ZdsTypography::scriptOf(const QString& languageCode) {
  QString code = languageCode.toLower();
  // The deprecated codes that the toolkit replaces before anything reads them.
  static const QList<std::pair<QString, QString>> deprecated{{"in", "id"}, {"iw", "he"}, {"ji", "yi"}, {"jw", "jv"},
                                                             {"mo", "ro"}, {"sh", "sr"}, {"tl", "fil"}};
  // None of the replacements is itself a deprecated code, so at most one applies. The one that
  // alters the result is sh, which becomes sr and thus cyrillic.
  for (const auto& [old, current] : deprecated) {
    if (code == old) code = current;
  }
  static const QStringList cyrillic{"ru", "uk", "bg", "sr", "be", "kk"};
  static const QStringList arabic{"ar", "fa", "ur"};
  static const QStringList cjk{"zh", "ja", "ko"};
  if (cyrillic.contains(code)) return ZdsScript::cyrillic;
  if (arabic.contains(code)) return ZdsScript::arabic;
  if (cjk.contains(code)) return ZdsScript::cjk;
  return ZdsScript::latin;
}

// Looks at the language alone, not at the locale's script or territory. A language without a
// two-letter code gives an empty string and so latin.
ZdsScript ZdsTypography::scriptOf(const QLocale& locale) {
  return scriptOf(QLocale::languageToCode(locale.language(), QLocale::ISO639Part1));
}

ZdsTextStyle ZdsTypography::forScript(const ZdsTextStyle& style, ZdsScript script) {
  const double size = style.fontSize.value_or(14);
  // Back to pixels, because the cases below may change the size and must then work out the
  // multiple again.
  const double lineHeight = style.height.value_or(1.3) * size;
  const int weight = style.fontWeight.value_or(400);
  const bool serif = isSerif(style);
  const bool mono = isMono(style);
  const bool tabularFigures = style.hasFeature(QStringLiteral("tnum"));
  // Taken from the incoming style before a case resets the letter spacing to 0.
  const bool spacedMonoLabel =
      mono && (!style.fontFeatures || style.fontFeatures->isEmpty()) && style.letterSpacing > 0;
  // Tabular sans figures are excluded, so amounts keep their font and digit widths in Arabic and
  // CJK.
  const bool sansText = !serif && !mono && !tabularFigures;

  switch (script) {
    case ZdsScript::latin:
      return style;
    case ZdsScript::cyrillic:
      if (!serif) return style;
      // Only serif styles change for Cyrillic: they become sans at weight 600 with the same
      // colour, size and line height, and their spacing is derived afresh.
      return sans(style.color, lineHeight, size, std::nullopt, std::nullopt, 600);
    case ZdsScript::arabic: {
      ZdsTextStyle result = style;
      result.fontFamily = arabicFamily;
      result.fontFamilyFallback = sansFallback();
      result.letterSpacing = 0;
      if (spacedMonoLabel) {
        // Small labels are raised to at least 12 pixels on a fixed 16 pixel line: eyebrow goes
        // from 11 to 12 with a height of 16 / 12, about 1.33.
        const double newSize = std::max(size, 12.0);
        result.fontSize = newSize;
        result.fontWeight = 600;
        result.fontVariations = {{QStringLiteral("wght"), 600.0}};
        result.height = 16.0 / newSize;
        return result;
      }
      // Returns the untouched input, dropping the family and spacing already written to result.
      if (!serif && !sansText) return style;
      const int newWeight = serif ? 600 : arabicWeight(weight);
      // Sizes up to 13 gain one pixel: secondary goes from 13 to 14, while navLabel at 13.5 stays.
      const double newSize = size <= 13 ? size + 1 : size;
      result.fontSize = newSize;
      result.fontWeight = newWeight;
      result.fontVariations = {{QStringLiteral("wght"), static_cast<double>(newWeight)}};
      // The line grows to 1.2 times its former pixels whatever the new size: secondary goes from
      // 18 to 21.6 pixels, and 21.6 / 14 is about 1.54.
      result.height = 1.2 * lineHeight / newSize;
      return result;
    }
    case ZdsScript::cjk: {
      ZdsTextStyle result = style;
      result.fontFamily = cjkFamily;
      result.fontFamilyFallback = sansFallback();
      // Every adapted CJK style is set at 400, so emphasis has to come from size, which is raised
      // below.
      result.fontWeight = 400;
      result.fontVariations = {};
      result.letterSpacing = 0;
      if (spacedMonoLabel) {
        result.height = 1.12 * lineHeight / size;
        return result;
      }
      if (!serif && !sansText) return style;
      // Tests the original weight, read before result was set to 400. Serif and heavy styles from
      // 15 pixels up grow by 7 percent, to the nearest half pixel: title at 17 gives 18.19 and
      // becomes 18, wordmark at 18 gives 19.26 and becomes 19.5.
      const double newSize = (serif || weight >= 650) && size >= 15 ? roundToHalf(size * 1.07) : size;
      result.fontSize = newSize;
      result.height = 1.12 * lineHeight / newSize;
      return result;
    }
  }
  // Each case above returns, so this serves a value outside the four.
  return style;
}

// Lowers the upper limit to displayMaxScale at most and leaves the lower one as it was, so large
// type stops growing earlier than body text when the user's limit is higher.
ZdsTextScaler ZdsTypography::displayScaler(const ZdsTextScaler& mediaQueryScaler) {
  return mediaQueryScaler.clamp(mediaQueryScaler.minFactor, displayMaxScale);
}

// A style without a size counts as 14 and is not display type. On the touch ramp figure at 24
// qualifies and subheadline at 22 does not.
bool ZdsTypography::usesDisplayScaler(const ZdsTextStyle& style) { return style.fontSize.value_or(14) >= 24; }

}  // namespace zelvane
