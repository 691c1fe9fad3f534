// The seed scheme against published values of the public Material colour
// utilities (CAM16 of the sRGB primaries, white and black; tone; the tonal
// palette of pure blue; the fixed error palette), round trips, and a golden of
// every role for the warm theme's seed, each checked against its tone.
#include "app/design/controls/zds_seed_scheme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "app/design/controls/zelvane_theme.h"

namespace zelvane {
namespace {

// Compares red, green and blue one by one and leaves alpha out, so colours that differ only in
// alpha count as equal. With a tolerance of 1, 0xFF0000EF matches 0xFF0000F0 but not 0xFF0000F1.
bool within(QRgb a, QRgb b, int tolerance) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// The shorter way round the hue circle, from 0 to 180. For 359 and 2 the plain difference is 357
// and the result is 360 - 357 = 3. fmod takes out whole turns first, so a hue written as 365 still
// lies 5 from 0.
double hueDistance(double a, double b) {
  const double d = std::fmod(std::abs(a - b), 360.0);
  return std::min(d, 360.0 - d);
}

TEST(ZdsSeedSchemeTest, Cam16AndToneOfPublishedColours) {
  // j and tone are both lightness measures, but from different models, so each needs its own
  // expected value: red has j 46.445 and tone 53.233. They meet only at black and white.
  struct Case {
    QRgb argb;
    double j, chroma, hue, tone;
  };
  for (const Case c :
       {Case{0xFFFF0000, 46.445, 113.357, 27.408, 53.233}, Case{0xFF00FF00, 79.331, 108.410, 142.139, 87.737},
        Case{0xFF0000FF, 25.465, 87.230, 282.788, 32.303}, Case{0xFFFFFFFF, 100.0, 2.869, 209.492, 100.0},
        Case{0xFF000000, 0.0, 0.0, 0.0, 0.0}}) {
    SCOPED_TRACE(c.argb);
    const ZdsCam16 cam = ZdsCam16::of(c.argb);
    EXPECT_NEAR(cam.j, c.j, 0.01);
    EXPECT_NEAR(cam.chroma, c.chroma, 0.01);
    EXPECT_NEAR(cam.hue, c.hue, 0.01);
    const ZdsHct hct = ZdsHct::of(c.argb);
    EXPECT_NEAR(hct.tone, c.tone, 0.01);
    // Exact comparison is meant here: the hue and chroma of ZdsHct must be the CAM16 numbers
    // themselves, not a second calculation that lands close to them. Only the tone comes from
    // elsewhere, namely L*.
    EXPECT_EQ(hct.hue, cam.hue);
    EXPECT_EQ(hct.chroma, cam.chroma);
  }
}

TEST(ZdsSeedSchemeTest, LstarAndLuminanceRoundTrips) {
  // CIE L* 50 is 18.418651851244416 % luminance.
  EXPECT_NEAR(ZdsColorMath::yFromLstar(50), 18.418651851244416, 1e-12);
  EXPECT_NEAR(ZdsColorMath::lstarFromY(18.418651851244416), 50, 1e-9);
  EXPECT_EQ(ZdsColorMath::yFromLstar(0), 0);
  EXPECT_NEAR(ZdsColorMath::yFromLstar(100), 100, 1e-12);
  // The linear part below L* 8.
  EXPECT_NEAR(ZdsColorMath::lstarFromY(0.5), 0.005 * 24389.0 / 27.0, 1e-9);
  // Steps of 0.5 are exact in binary, so the loop does reach 100. L* 8 lies at about 0.886 %
  // luminance, so the values 0 and 0.5 run through the linear part and those from 1 upwards
  // through the cube root.
  for (double y = 0; y <= 100; y += 0.5) {
    EXPECT_NEAR(ZdsColorMath::yFromLstar(ZdsColorMath::lstarFromY(y)), y, 1e-9) << y;
  }
  // Every sRGB grey comes back from its own L*.
  for (int c = 0; c < 256; ++c) {
    // No tolerance: the way back has to round to the very channel value it started from, and the
    // result must be opaque, because qRgb sets alpha to 0xFF and the whole number is compared.
    EXPECT_EQ(ZdsColorMath::greyOfLstar(ZdsColorMath::lstarOf(qRgb(c, c, c))), qRgb(c, c, c)) << c;
  }
}

TEST(ZdsSeedSchemeTest, ColoursComeBackFromTheirOwnHueChromaAndTone) {
  for (const QRgb c : {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFD9BC78u, 0xFF6750A4u, 0xFF3FA776u, 0xFF808080u,
                       0xFF123456u, 0xFFFFFF00u, 0xFF00FFFFu, 0xFFFF00FFu, 0xFF010101u, 0xFFFEFEFEu}) {
    // Greys belong in this list because their measured chroma is not zero (white has 2.869 above),
    // so they take the same route as colours. The near-black and near-white entries test the
    // narrow ends of the tone range.
    const ZdsHct hct = ZdsHct::of(c);
    EXPECT_TRUE(within(ZdsHct::toRgb(hct.hue, hct.chroma, hct.tone), c, 1)) << std::hex << c;
  }
}

TEST(ZdsSeedSchemeTest, AChromaOutsideSrgbIsLoweredAtTheSameHueAndTone) {
  // The hue is that of pure blue, but at tone 50 instead of its own 32.3, with more chroma than
  // sRGB can show there. The upper bound of 200 proves the chroma was lowered, the lower bound of
  // 60 that it did not collapse towards grey. Tone and hue get some slack because the channels are
  // rounded to 8 bits.
  const QRgb blue = ZdsHct::toRgb(282.788, 200, 50);
  const ZdsHct hct = ZdsHct::of(blue);
  EXPECT_NEAR(hct.tone, 50, 0.5);
  EXPECT_NEAR(hct.hue, 282.788, 2);
  EXPECT_LT(hct.chroma, 200);
  EXPECT_GT(hct.chroma, 60);
  // At the ends of the tone range only grey is left.
  EXPECT_EQ(ZdsHct::toRgb(30, 50, 100), 0xFFFFFFFFu);
  EXPECT_EQ(ZdsHct::toRgb(30, 50, 0), 0xFF000000u);
  // With chroma 0 the hue has no effect, and the result must equal the plain grey of that tone bit
  // for bit.
  EXPECT_EQ(ZdsHct::toRgb(30, 0, 50), ZdsColorMath::greyOfLstar(50));
}

TEST(ZdsSeedSchemeTest, TonalPaletteOfPureBlue) {
  const ZdsHct blue = ZdsHct::of(0xFF0000FF);
  // The palette takes its hue and chroma from the colour but not its tone. Pure blue has tone
  // 32.3, so it is not itself among the tones below; tone 30 gives the slightly darker 0xFF0000EF.
  const ZdsTonalPalette palette(blue.hue, blue.chroma);
  // The published palette (one channel step allowed for the solver).
  const std::pair<int, QRgb> tones[] = {{100, 0xFFFFFFFF}, {95, 0xFFF1EFFF}, {90, 0xFFE0E0FF}, {80, 0xFFBEC2FF},
                                        {70, 0xFF9DA3FF},  {60, 0xFF7C84FF}, {50, 0xFF5A64FF}, {40, 0xFF343DFF},
                                        {30, 0xFF0000EF},  {20, 0xFF0001AC}, {10, 0xFF00006E}, {0, 0xFF000000}};
  for (const auto& [tone, expected] : tones) {
    EXPECT_TRUE(within(palette.tone(tone), expected, 1)) << tone << std::hex << " " << palette.tone(tone);
  }
}

TEST(ZdsSeedSchemeTest, TheErrorRolesAreTheFixedErrorPalette) {
  // The error palette does not depend on the seed: hue 25, chroma 84.
  for (const QRgb seed : {0xFFD9BC78u, 0xFF0000FFu}) {
    // Looking up a name that the scheme lacks inserts 0 here, which equals none of the opaque
    // colours expected below, so a missing role fails the test as a wrong colour would.
    std::map<QString, QRgb> roles;
    for (const auto& role : ZdsSeedScheme::light(seed)) roles[role.name] = role.colour;
    EXPECT_EQ(roles["error"], 0xFFBA1A1Au);
    EXPECT_EQ(roles["onError"], 0xFFFFFFFFu);
    EXPECT_EQ(roles["errorContainer"], 0xFFFFDAD6u);
    EXPECT_EQ(roles["onErrorContainer"], 0xFF410002u);
  }
}

TEST(ZdsSeedSchemeTest, EveryRoleOfTheWarmSeed) {
  const std::map<QString, QRgb> golden = {
      {"primary", 0xFF755B0Bu},
      {"onPrimary", 0xFFFFFFFFu},
      {"primaryContainer", 0xFFFFDF96u},
      {"onPrimaryContainer", 0xFF251A00u},
      {"primaryFixed", 0xFFFFDF96u},
      {"primaryFixedDim", 0xFFE6C26Cu},
      {"onPrimaryFixed", 0xFF251A00u},
      {"onPrimaryFixedVariant", 0xFF594400u},
      {"inversePrimary", 0xFFE6C26Cu},
      {"surfaceTint", 0xFF755B0Bu},
      {"secondary", 0xFF6A5D3Fu},
      {"onSecondary", 0xFFFFFFFFu},
      {"secondaryContainer", 0xFFF3E1BBu},
      {"onSecondaryContainer", 0xFF231A04u},
      {"secondaryFixed", 0xFFF3E1BBu},
      {"secondaryFixedDim", 0xFFD6C5A0u},
      {"onSecondaryFixed", 0xFF231A04u},
      {"onSecondaryFixedVariant", 0xFF51452Au},
      {"tertiary", 0xFF486548u},
      {"onTertiary", 0xFFFFFFFFu},
      {"tertiaryContainer", 0xFFCAEBC7u},
      {"onTertiaryContainer", 0xFF05210Au},
      {"tertiaryFixed", 0xFFCAEBC7u},
      {"tertiaryFixedDim", 0xFFAECFACu},
      {"onTertiaryFixed", 0xFF05210Au},
      {"onTertiaryFixedVariant", 0xFF314D32u},
      {"error", 0xFFBA1A1Au},
      {"onError", 0xFFFFFFFFu},
      {"errorContainer", 0xFFFFDAD6u},
      {"onErrorContainer", 0xFF410002u},
      {"surface", 0xFFFFF8F1u},
      {"onSurface", 0xFF1F1B13u},
      {"surfaceDim", 0xFFE2D9CCu},
      {"surfaceBright", 0xFFFFF8F1u},
      {"surfaceContainerLowest", 0xFFFFFFFFu},
      {"surfaceContainerLow", 0xFFFCF2E5u},
      {"surfaceContainer", 0xFFF6EDDFu},
      {"surfaceContainerHigh", 0xFFF0E7D9u},
      {"surfaceContainerHighest", 0xFFEAE1D4u},
      {"background", 0xFFFFF8F1u},
      {"onBackground", 0xFF1F1B13u},
      {"inverseSurface", 0xFF343027u},
      {"onInverseSurface", 0xFFF9EFE2u},
      {"shadow", 0xFF000000u},
      {"scrim", 0xFF000000u},
      {"surfaceVariant", 0xFFECE1CFu},
      {"onSurfaceVariant", 0xFF4D4639u},
      {"outline", 0xFF7E7667u},
      {"outlineVariant", 0xFFCFC5B4u},
  };
  const std::vector<ZdsSchemeRole> roles = ZdsSeedScheme::light(ZelvaneTheme::seed);
  // A role dropped from the scheme shows up in this count, and a role with a new name in the
  // lookup inside the loop.
  EXPECT_EQ(roles.size(), golden.size());
  const double seedHue = ZdsHct::of(ZelvaneTheme::seed).hue;
  for (const ZdsSchemeRole& role : roles) {
    SCOPED_TRACE(role.name.toStdString());
    // This has to stop the test rather than just record a failure, because golden.at() on the next
    // line throws for an unknown name.
    ASSERT_TRUE(golden.count(role.name));
    EXPECT_EQ(role.colour, golden.at(role.name)) << std::hex << role.colour;
    // The colour has the role's tone, and its palette's hue where it has
    // enough chroma to carry one.
    const ZdsHct hct = ZdsHct::of(role.colour);
    // Rounding to 8-bit channels moves the tone a little, so the measured tone can't be expected
    // to equal the role's exactly.
    EXPECT_NEAR(hct.tone, role.tone, 0.5);
    const ZdsTonalPalette palette = ZdsSeedScheme::palette(ZelvaneTheme::seed, role.palette);
    // Near grey, one channel step can swing the hue widely, so hues are compared only above chroma
    // 10. That leaves out the neutral palettes with their chroma of 6 and 8. Tones 0 and 100 are
    // plain black and white and hold nothing of the palette's hue.
    if (hct.chroma > 10 && role.tone > 0 && role.tone < 100) {
      EXPECT_LT(hueDistance(hct.hue, palette.hue()), 3.0);
    }
    // Ties the three fields of a role together: the named palette at the stated tone must give
    // exactly the stored colour.
    EXPECT_EQ(role.colour, palette.tone(role.tone));
  }
  // The palettes of the tonal-spot variant.
  const std::pair<const char*, std::pair<double, double>> palettes[] = {
      {"primary", {seedHue, 36}}, {"secondary", {seedHue, 16}},     {"tertiary", {seedHue + 60, 24}},
      {"neutral", {seedHue, 6}},  {"neutralVariant", {seedHue, 8}}, {"error", {25, 84}}};
  for (const auto& [name, hueChroma] : palettes) {
    const ZdsTonalPalette palette = ZdsSeedScheme::palette(ZelvaneTheme::seed, name);
    // The hue has a tolerance because the tertiary one is a sum, seedHue + 60. The chroma is a
    // fixed number for each palette, whatever the chroma of the seed, and must come back
    // unchanged.
    EXPECT_NEAR(palette.hue(), hueChroma.first, 1e-9) << name;
    EXPECT_EQ(palette.chroma(), hueChroma.second) << name;
  }
}

}  // namespace
}  // namespace zelvane
