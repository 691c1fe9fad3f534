/*
 * Checks the type scale against tables of expected numbers. One table lists every style for both
 * ramps, and the tests compare it field by field with the shared style sets. Later tests feed
 * styles from those sets through the script re-fonting, the Material theme mapping and the display
 * scaler, so a changed style value can fail several tests at once. The sets are read by const
 * reference and are not modified, so the tests need no order among themselves.
 */
#include "app/design/zds_typography.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/design/zds_colors.h"

namespace zelvane {
namespace {

using C = ZdsColors;

enum class Family { sans, serif, mono };

// One row of the style table: sizes as size/line for the touch and the
// pointer ramp; spacing NAN means the sans tracking at the size.
struct StyleRow {
  // Must equal the field's own name, because the table test compares it with the name at the same
  // index.
  const char* name;
  Family family;
  QRgb colour;
  // Line heights here are absolute, while a style stores a multiple of its size: 20 over 16 is
  // kept as 1.25 and turned back by lineHeightPixels().
  double touchSize, touchLine, pointerSize, pointerLine;
  int weight;
  double touchSpacing, pointerSpacing;
  // The one OpenType feature expected with value 1. A null pointer means that the style has no
  // feature list, which is not the same as an empty list.
  const char* feature;
};

// Zero can't be the marker, since styles such as pill really have a spacing of 0. NAN doesn't
// compare equal to itself, so readers must test for it with std::isnan.
constexpr double kDefault = NAN;

// Rows stand in the order of ZdsTextStyles::fields(). A style that is added, removed or moved
// there needs the same change here, or the count or name assertion stops the test.
const StyleRow kStyles[] = {
    {"heroFigure", Family::sans, C::white, 52, 56, 44, 48, 700, -1.3, -1.1, "tnum"},
    {"heroFigureSmall", Family::sans, C::white, 40, 44, 32, 36, 700, -1.0, -0.8, "tnum"},
    {"heroLabel", Family::sans, C::goldPale, 17, 22, 15, 20, 600, kDefault, kDefault, nullptr},
    {"heroFigureLarge", Family::sans, C::white, 64, 64, 56, 56, 700, -1.6, -1.4, "tnum"},
    {"headline", Family::sans, C::ink, 28, 34, 22, 28, 700, kDefault, kDefault, nullptr},
    {"title", Family::sans, C::ink, 17, 22, 15, 20, 650, kDefault, kDefault, nullptr},
    {"sectionTitle", Family::sans, C::ink, 17, 22, 15, 20, 650, kDefault, kDefault, nullptr},
    {"figure", Family::sans, C::ink, 24, 28, 26, 30, 700, -0.6, -0.65, "tnum"},
    {"subheadline", Family::sans, C::ink, 22, 28, 20, 26, 700, kDefault, kDefault, nullptr},
    {"bodyStrong", Family::sans, C::ink, 15, 20, 14, 20, 560, kDefault, kDefault, nullptr},
    {"numeric", Family::sans, C::ink, 15, 20, 14, 20, 600, kDefault, kDefault, "tnum"},
    {"body", Family::sans, C::ink, 15, 21, 14, 20, 400, kDefault, kDefault, nullptr},
    {"paragraph", Family::sans, C::ink, 15, 23, 14, 22, 400, kDefault, kDefault, nullptr},
    {"secondary", Family::sans, C::inkSecondary, 13, 18, 13, 18, 400, kDefault, kDefault, nullptr},
    {"caption", Family::sans, C::inkTertiary, 12, 16, 12, 16, 500, kDefault, kDefault, nullptr},
    {"fieldLabel", Family::sans, C::ink, 13, 18, 13, 18, 560, kDefault, kDefault, nullptr},
    {"input", Family::sans, C::ink, 16, 22, 14, 20, 400, kDefault, kDefault, nullptr},
    {"buttonLarge", Family::sans, C::white, 16, 20, 16, 20, 650, kDefault, kDefault, nullptr},
    {"button", Family::sans, C::white, 15, 20, 14, 20, 600, kDefault, kDefault, nullptr},
    {"label", Family::sans, C::ink, 13, 16, 13, 16, 600, kDefault, kDefault, nullptr},
    {"pill", Family::sans, C::ink, 12, 16, 12, 16, 600, 0, 0, nullptr},
    {"labelSmall", Family::sans, C::ink, 12, 16, 12, 16, 560, 0, 0, nullptr},
    {"dockLabel", Family::sans, C::inkTertiary, 11, 14, 11, 14, 500, 0.05, 0.05, nullptr},
    {"railLabel", Family::sans, C::inkTertiary, 12, 16, 12, 16, 560, 0, 0, nullptr},
    {"navLabel", Family::sans, C::inkSecondary, 13.5, 18, 13.5, 18, 500, kDefault, kDefault, nullptr},
    {"eyebrow", Family::mono, C::inkSecondary, 11, 14, 11, 14, 600, 0.66, 0.66, nullptr},
    {"mono", Family::mono, C::inkTertiary, 12, 16, 12, 16, 500, 0, 0, "zero"},
    {"monoSmall", Family::mono, C::inkTertiary, 11, 14, 11, 14, 500, 0.33, 0.33, nullptr},
    {"monoLabel", Family::mono, C::inkSecondary, 11, 14, 11, 14, 600, 0, 0, nullptr},
    {"code", Family::mono, C::ink, 28, 36, 24, 32, 600, 6, 5, "zero"},
    {"wordmark", Family::serif, C::ink, 18, 24, 18, 24, 540, -0.2, -0.2, nullptr},
    {"wordmarkTag", Family::sans, C::inkSecondary, 11, 14, 11, 14, 650, 0.4, 0.4, nullptr},
    {"serifDisplay", Family::serif, C::ink, 32, 38, 36, 42, 420, -0.65, -0.65, nullptr},
    {"serifTitle", Family::serif, C::ink, 20, 28, 20, 28, 440, -0.1, -0.1, nullptr},
};

// Finds a style by searching the field list and following its member pointer. The result refers
// into the given set, so it is valid only as long as that set is.
const ZdsTextStyle& styleNamed(const ZdsTextStyles& set, const char* name) {
  for (const auto& field : ZdsTextStyles::fields()) {
    if (std::string_view(field.name) == name) return set.*field.member;
  }
  // A misspelt name in a test table throws, which gtest reports as a failure of that test, instead
  // of quietly checking another style.
  throw std::runtime_error(name);
}

TEST(ZdsTypographyTest, TrackingOfTheSansFamilyAtTheSizesUsed) {
  // Values are rounded to four decimals, so the tolerance below is half of the last digit.
  // Tracking turns from positive to negative between 12 and 13 and tightens further as the size
  // grows.
  const std::pair<double, double> table[] = {{11, 0.0532},  {12, 0.0059},  {13, -0.0411}, {13.5, -0.0642},
                                             {14, -0.0871}, {15, -0.1320}, {16, -0.1754}, {17, -0.2172},
                                             {20, -0.3331}, {22, -0.4030}, {28, -0.5853}};
  for (const auto& [size, tracking] : table) {
    EXPECT_NEAR(ZdsTypography::sansTracking(size), tracking, 0.00005) << size;
  }
}

TEST(ZdsTypographyTest, BothRampsHoldTheThirtyFourStylesOfTheTable) {
  // The loop uses one index for both the rows and the fields. The sizes therefore have to agree
  // before it starts, and a fatal assertion is used.
  ASSERT_EQ(std::size(kStyles), static_cast<size_t>(ZdsTextStyles::count));
  for (const ZdsRamp ramp : {ZdsRamp::touch, ZdsRamp::pointer}) {
    const bool touch = ramp == ZdsRamp::touch;
    const ZdsTextStyles& set = ZdsTypography::styles(ramp);
    for (size_t i = 0; i < std::size(kStyles); ++i) {
      const StyleRow& row = kStyles[i];
      SCOPED_TRACE(std::string(row.name) + (touch ? " touch" : " pointer"));
      ASSERT_STREQ(ZdsTextStyles::fields()[i].name, row.name);
      const ZdsTextStyle& style = set.*ZdsTextStyles::fields()[i].member;
      // The ramp selects size, line height and spacing. Colour, weight, family and feature come
      // from the same columns for both ramps.
      const double size = touch ? row.touchSize : row.pointerSize;
      const double line = touch ? row.touchLine : row.pointerLine;
      const double spacing = touch ? row.touchSpacing : row.pointerSpacing;
      EXPECT_EQ(style.color, row.colour);
      EXPECT_EQ(style.fontSize, size);
      // The height went through a division and a multiplication, so it can differ from the whole
      // number by a rounding error. The size is stored as given and is compared exactly.
      EXPECT_NEAR(style.lineHeightPixels(), line, 1e-9);
      EXPECT_EQ(style.fontWeight, row.weight);
      // For title on touch the spacing is NAN, so the expected value is the tracking at 17, about
      // -0.2172. For heroFigure the row's own -1.3 applies.
      EXPECT_NEAR(style.letterSpacing, std::isnan(spacing) ? ZdsTypography::sansTracking(size) : spacing, 1e-9);
      if (row.feature) {
        ASSERT_TRUE(style.fontFeatures.has_value());
        // Compares the whole list, so an extra feature fails as well as a missing one.
        EXPECT_EQ(*style.fontFeatures, (QList<ZdsFontFeature>{{row.feature, 1}}));
      } else {
        EXPECT_FALSE(style.fontFeatures.has_value());
      }
      // The weight is held twice, as the font weight and as the variable font's wght axis. Both
      // have to carry the same number.
      EXPECT_EQ(style.variation("wght"), row.weight);
      switch (row.family) {
        case Family::sans:
          EXPECT_EQ(style.fontFamily, "Inter");
          EXPECT_EQ(style.fontFamilyFallback, (QStringList{"Roboto", "NotoSansArabic", "NotoSansCJKSC", "sans-serif"}));
          // The optical size has two steps with the limit at 24. The headline style shows both: 28
          // on touch gives 32, and 22 on pointer gives 14.
          EXPECT_EQ(style.variation("opsz"), size >= 24 ? 32 : 14);
          break;
        case Family::serif:
          EXPECT_EQ(style.fontFamily, "Fraunces");
          EXPECT_EQ(style.fontFamilyFallback, (QStringList{"Georgia", "NotoSansArabic", "NotoSansCJKSC", "serif"}));
          // Below 28 the optical size follows the font size, so wordmark at 18 gets 18. From 28 on
          // it jumps to 144, as for serifDisplay at 32 or 36.
          EXPECT_EQ(style.variation("opsz"), size >= 28 ? 144 : size);
          EXPECT_EQ(style.variation("SOFT"), 0);
          EXPECT_EQ(style.variation("WONK"), 0);
          break;
        case Family::mono:
          EXPECT_EQ(style.fontFamily, "JetBrains Mono");
          EXPECT_EQ(style.fontFamilyFallback,
                    (QStringList{"Menlo", "Consolas", "NotoSansArabic", "NotoSansCJKSC", "monospace"}));
          // Together with the wght check above, this means that the mono family has no axis
          // besides weight.
          EXPECT_EQ(style.fontVariations.size(), 1);
          break;
      }
    }
  }
}

TEST(ZdsTypographyTest, StyleSetsAreBuiltOnceAndShared) {
  // Compares addresses, not contents: styles() and the named accessor must return the same object.
  EXPECT_EQ(&ZdsTypography::styles(ZdsRamp::touch), &ZdsTypography::touch());
  EXPECT_EQ(&ZdsTypography::styles(ZdsRamp::pointer), &ZdsTypography::pointer());
  EXPECT_NE(ZdsTypography::touch(), ZdsTypography::pointer());
}

TEST(ZdsTypographyTest, BuildersFillTheirDefaults) {
  const ZdsTextStyle sans = ZdsTypography::sans(C::ink, 20, 16);
  EXPECT_EQ(sans.fontWeight, 400);
  // With no spacing passed, the builder falls back to the tracking for the size. The monospace
  // builder below falls back to 0 instead.
  EXPECT_NEAR(sans.letterSpacing, -0.1754, 0.00005);
  EXPECT_EQ(sans.height, 20.0 / 16.0);
  const ZdsTextStyle mono = ZdsTypography::monospace(C::ink, 16, 12);
  EXPECT_EQ(mono.fontWeight, 500);
  EXPECT_EQ(mono.letterSpacing, 0);
  // The serif builder takes no colour argument, so the ink colour has to come from the builder
  // itself.
  EXPECT_EQ(ZdsTypography::serif(0, 24, 18, 540).color, C::ink);
}

TEST(ZdsTypographyTest, MapReplacesEveryStyleInFieldOrder) {
  // The counter is captured by reference and written as the font size. Each style thus records
  // when it was visited, and field i must hold i + 1. A skipped, repeated or reordered field shows
  // up as a wrong number.
  int seen = 0;
  const ZdsTextStyles mapped = ZdsTypography::touch().map([&seen](const ZdsTextStyle& style) {
    ZdsTextStyle copy = style;
    copy.fontSize = ++seen;
    return copy;
  });
  for (int i = 0; i < ZdsTextStyles::count; ++i) {
    EXPECT_EQ((mapped.*ZdsTextStyles::fields()[i].member).fontSize, i + 1);
  }
}

TEST(ZdsTypographyTest, MaterialTextThemeTakesItsSlotsFromTheStyles) {
  const ZdsTextStyles& s = ZdsTypography::pointer();
  const ZdsMaterialTextTheme theme = ZdsTypography::textTheme(s);
  EXPECT_EQ(theme.displayLarge, s.figure);
  EXPECT_EQ(theme.displayMedium, s.figure);
  EXPECT_EQ(theme.displaySmall, s.headline);
  EXPECT_EQ(theme.headlineLarge, s.headline);
  EXPECT_EQ(theme.headlineMedium, s.subheadline);
  EXPECT_EQ(theme.headlineSmall, s.subheadline);
  EXPECT_EQ(theme.titleLarge, s.title);
  EXPECT_EQ(theme.titleMedium, s.sectionTitle);
  EXPECT_EQ(theme.titleSmall, s.bodyStrong);
  EXPECT_EQ(theme.bodyLarge, s.input);
  EXPECT_EQ(theme.bodyMedium, s.body);
  EXPECT_EQ(theme.bodySmall, s.secondary);
  // The button style is white, for text on a filled button. The theme slot must be the same style
  // in ink, so only the colour is changed before comparing.
  ZdsTextStyle button = s.button;
  button.color = C::ink;
  EXPECT_EQ(theme.labelLarge, button);
  EXPECT_EQ(theme.labelMedium, s.label);
  EXPECT_EQ(theme.labelSmall, s.caption);
}

TEST(ZdsTypographyTest, ScriptOfALanguage) {
  // Codes outside the Cyrillic, Arabic and CJK groups fall back to latin, which is what the two
  // last rows check.
  const std::pair<const char*, ZdsScript> table[] = {
      {"es", ZdsScript::latin},    {"pt", ZdsScript::latin},    {"de", ZdsScript::latin},
      {"it", ZdsScript::latin},    {"ru", ZdsScript::cyrillic}, {"uk", ZdsScript::cyrillic},
      {"bg", ZdsScript::cyrillic}, {"sr", ZdsScript::cyrillic}, {"be", ZdsScript::cyrillic},
      {"kk", ZdsScript::cyrillic}, {"ar", ZdsScript::arabic},   {"fa", ZdsScript::arabic},
      {"ur", ZdsScript::arabic},   {"zh", ZdsScript::cjk},      {"ja", ZdsScript::cjk},
      {"ko", ZdsScript::cjk},      {"iw", ZdsScript::latin},    {"he", ZdsScript::latin},
  };
  for (const auto& [code, script] : table) EXPECT_EQ(ZdsTypography::scriptOf(QString(code)), script) << code;
  EXPECT_EQ(ZdsTypography::scriptOf(QLocale("pt_BR")), ZdsScript::latin);
  EXPECT_EQ(ZdsTypography::scriptOf(QLocale("es_ES")), ZdsScript::latin);
  // The script follows the language alone: Serbian in Latin letters too.
  EXPECT_EQ(ZdsTypography::scriptOf(QLocale(QLocale::Serbian, QLocale::LatinScript, QLocale::Serbia)),
            ZdsScript::cyrillic);
  EXPECT_EQ(ZdsTypography::scriptOf(QLocale("zh_TW")), ZdsScript::cjk);
  // An upper-case code must give the same script as the lower-case one.
  EXPECT_EQ(ZdsTypography::scriptOf(QString("AR")), ZdsScript::arabic);
}

// One expected result of re-fonting: the style's name and ramp choose the input, the script
// chooses the rule, and the remaining fields describe the output. The line height is in pixels,
// not a multiple.
struct Refont {
  const char* name;
  ZdsRamp ramp;
  ZdsScript script;
  const char* family;
  double size;
  int weight;
  double lineHeight;
  double spacing;
  QList<ZdsFontVariation> variations;
};

TEST(ZdsTypographyTest, ForScriptRefontsTheStylesOfTheTable) {
  // Arabic line heights are mostly the original times 1.2, so body goes from 21 to 25.2. The two
  // mono styles become 12 over 16 instead. CJK uses 1.12, so title goes from 22 to 24.64, with
  // weight 400 and no variations. Cyrillic rows turn serif styles into the sans family with its
  // own tracking.
  const Refont table[] = {
      {"eyebrow", ZdsRamp::touch, ZdsScript::arabic, "NotoSansArabic", 12, 600, 16, 0, {{"wght", 600}}},
      {"monoSmall", ZdsRamp::pointer, ZdsScript::arabic, "NotoSansArabic", 12, 600, 16, 0, {{"wght", 600}}},
      {"secondary", ZdsRamp::touch, ZdsScript::arabic, "NotoSansArabic", 14, 400, 21.6, 0, {{"wght", 400}}},
      {"body", ZdsRamp::touch, ZdsScript::arabic, "NotoSansArabic", 15, 400, 25.2, 0, {{"wght", 400}}},
      {"bodyStrong", ZdsRamp::touch, ZdsScript::arabic, "NotoSansArabic", 15, 500, 24, 0, {{"wght", 500}}},
      {"caption", ZdsRamp::touch, ZdsScript::arabic, "NotoSansArabic", 13, 500, 19.2, 0, {{"wght", 500}}},
      {"title", ZdsRamp::touch, ZdsScript::arabic, "NotoSansArabic", 17, 600, 26.4, 0, {{"wght", 600}}},
      {"headline", ZdsRamp::touch, ZdsScript::arabic, "NotoSansArabic", 28, 700, 40.8, 0, {{"wght", 700}}},
      {"serifTitle", ZdsRamp::touch, ZdsScript::arabic, "NotoSansArabic", 20, 600, 33.6, 0, {{"wght", 600}}},
      {"eyebrow", ZdsRamp::touch, ZdsScript::cjk, "NotoSansCJKSC", 11, 400, 15.68, 0, {}},
      {"title", ZdsRamp::touch, ZdsScript::cjk, "NotoSansCJKSC", 18, 400, 24.64, 0, {}},
      {"body", ZdsRamp::touch, ZdsScript::cjk, "NotoSansCJKSC", 15, 400, 23.52, 0, {}},
      {"serifDisplay", ZdsRamp::touch, ZdsScript::cjk, "NotoSansCJKSC", 34, 400, 42.56, 0, {}},
      {"serifDisplay", ZdsRamp::pointer, ZdsScript::cjk, "NotoSansCJKSC", 38.5, 400, 47.04, 0, {}},
      {"wordmarkTag", ZdsRamp::touch, ZdsScript::cjk, "NotoSansCJKSC", 11, 400, 15.68, 0, {}},
      {"title", ZdsRamp::pointer, ZdsScript::cjk, "NotoSansCJKSC", 16, 400, 22.4, 0, {}},
      {"serifTitle", ZdsRamp::touch, ZdsScript::cyrillic, "Inter", 20, 600, 28, -0.3331, {{"wght", 600}, {"opsz", 14}}},
      {"serifDisplay",
       ZdsRamp::touch,
       ZdsScript::cyrillic,
       "Inter",
       32,
       600,
       38,
       ZdsTypography::sansTracking(32),
       {{"wght", 600}, {"opsz", 32}}},
  };
  for (const Refont& row : table) {
    SCOPED_TRACE(std::string(row.name) + " script " + std::to_string(static_cast<int>(row.script)));
    // The input comes from the shared set, so a change to the base sizes in the style table also
    // changes the results expected here.
    const ZdsTextStyle& base = styleNamed(ZdsTypography::styles(row.ramp), row.name);
    const ZdsTextStyle style = ZdsTypography::forScript(base, row.script);
    EXPECT_EQ(style.fontFamily, row.family);
    EXPECT_EQ(style.fontFamilyFallback, ZdsTypography::sansFallback());
    EXPECT_EQ(style.fontSize, row.size);
    EXPECT_EQ(style.fontWeight, row.weight);
    EXPECT_NEAR(style.lineHeightPixels(), row.lineHeight, 1e-9);
    EXPECT_NEAR(style.letterSpacing, row.spacing, 0.00005);
    // The list is compared as a whole, including its order. An axis left over from the previous
    // font, such as SOFT from the serif family, would fail here.
    EXPECT_EQ(style.fontVariations, row.variations);
    EXPECT_EQ(style.color, base.color);
  }
}

TEST(ZdsTypographyTest, ForScriptKeepsWhatItDoesNotRefont) {
  for (const ZdsRamp ramp : {ZdsRamp::touch, ZdsRamp::pointer}) {
    const ZdsTextStyles& set = ZdsTypography::styles(ramp);
    for (const auto& field : ZdsTextStyles::fields()) {
      const ZdsTextStyle& style = set.*field.member;
      SCOPED_TRACE(field.name);
      EXPECT_EQ(ZdsTypography::forScript(style, ZdsScript::latin), style);
      const bool serif = style.fontFamily == "Fraunces";
      // Compares two booleans so that one line covers both cases: a serif style must change for
      // Cyrillic, and any other style must come back equal.
      EXPECT_EQ(ZdsTypography::forScript(style, ZdsScript::cyrillic) == style, !serif);
    }
    // Tabular figures and the code-like mono styles keep their family in
    // every script.
    for (const ZdsTextStyle* style : {&set.heroFigure, &set.figure, &set.numeric, &set.mono, &set.code, &set.monoLabel,
                                      &set.heroFigureSmall, &set.heroFigureLarge}) {
      // The mono family alone doesn't decide this. monoLabel stays as it is, while eyebrow and
      // monoSmall are re-fonted in the table above.
      for (const ZdsScript script : {ZdsScript::cyrillic, ZdsScript::arabic, ZdsScript::cjk}) {
        EXPECT_EQ(ZdsTypography::forScript(*style, script), *style);
      }
    }
  }
}

TEST(ZdsTypographyTest, ArabicWeightsSnapToTheFourWeightsOfItsFont) {
  // The pairs sit on both sides of each limit: 450, 560 and 650 still belong to the lower weight,
  // and one more moves up. Weights outside 400 to 700 end at the nearest bound.
  const std::pair<int, int> table[] = {{100, 400}, {400, 400}, {450, 400}, {451, 500}, {500, 500}, {560, 500},
                                       {561, 600}, {600, 600}, {650, 600}, {651, 700}, {700, 700}, {900, 700}};
  for (const auto& [weight, expected] : table) {
    // The two empty braces leave features and spacing unset. The style therefore has no tabular
    // figures, which would exempt it from re-fonting.
    const ZdsTextStyle style =
        ZdsTypography::forScript(ZdsTypography::sans(C::ink, 20, 16, {}, {}, weight), ZdsScript::arabic);
    EXPECT_EQ(style.fontWeight, expected) << weight;
  }
}

TEST(ZdsTypographyTest, DisplayScalerClampsOnlyTheMaximum) {
  const std::pair<double, double> table[] = {{1.0, 1.0}, {1.2, 1.2}, {1.35, 1.35}, {2.0, 1.35}, {0.8, 0.8}};
  for (const auto& [factor, expected] : table) {
    EXPECT_DOUBLE_EQ(ZdsTypography::displayScaler(ZdsTextScaler{factor}).textScaleFactor(), expected) << factor;
  }
  // The factor 0.5 lies below its own minimum of 0.9, so the effective factor is 0.9 and a size of
  // 20 becomes 18. The cap replaces the maximum of 3.0 and must leave the minimum alone.
  const ZdsTextScaler bounded{0.5, 0.9, 3.0};
  const ZdsTextScaler display = ZdsTypography::displayScaler(bounded);
  EXPECT_EQ(display.minFactor, 0.9);
  EXPECT_EQ(display.maxFactor, 1.35);
  EXPECT_DOUBLE_EQ(display.scale(20), 18);
  // The limit of 24 is inclusive: figure on touch is exactly 24 and counts, subheadline at 22
  // doesn't. A style without a size is treated as 14.
  EXPECT_TRUE(ZdsTypography::usesDisplayScaler(ZdsTypography::touch().figure));
  EXPECT_FALSE(ZdsTypography::usesDisplayScaler(ZdsTypography::touch().subheadline));
  EXPECT_FALSE(ZdsTypography::usesDisplayScaler(ZdsTextStyle{}));
}

}  // namespace
}  // namespace zelvane
