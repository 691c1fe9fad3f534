/*
 * Checks colours, shadows and shapes mostly against tables of expected values, and checks object
 * identity where callers may rely on getting the same instance. The expected numbers are written
 * out again rather than computed, so a change to a design value has to be made both in the code
 * and here. Failure messages carry the row's name or enum number, since a loop would otherwise not
 * show which row failed.
 */
#include "app/design/zds_colors.h"

#include <gtest/gtest.h>

#include "app/design/zds_shadows.h"

namespace zelvane {
namespace {

TEST(ZdsColorsTest, PaletteHoldsTheDesignValues) {
  const std::pair<QRgb, QRgb> table[] = {
      {ZdsColors::ink, 0xFF0E0D0B},       {ZdsColors::inkSecondary, 0xFF4B4740}, {ZdsColors::inkTertiary, 0xFF65615A},
      {ZdsColors::inkMuted, 0xFF8A857C},  {ZdsColors::dark, 0xFF17120B},         {ZdsColors::darkHover, 0xFF2A2318},
      {ZdsColors::hairline, 0xFFE3E0DA},  {ZdsColors::fill, 0xFFEAE7E1},         {ZdsColors::canvas, 0xFFF5F4F0},
      {ZdsColors::canvasDim, 0xFFEFEDE8}, {ZdsColors::handle, 0xFFD9D6CF},       {ZdsColors::surface, 0xFFFFFFFF},
      {ZdsColors::gold, 0xFFC9A961},      {ZdsColors::goldLight, 0xFFE8CC86},    {ZdsColors::goldPale, 0xFFEAD9AC},
      {ZdsColors::goldDeep, 0xFF7A5718},  {ZdsColors::goldWash, 0xFFF5EAD0},     {ZdsColors::error, 0xFFA3332F},
  };
  for (const auto& [actual, expected] : table) EXPECT_EQ(actual, expected);
}

// The top byte is the rounded alpha and the rest is the base colour. For the scrim, 0.40 × 255 =
// 102 = 0x66 in front of ink's 0E0D0B; for hover, 0.04 × 255 = 10.2, which rounds to 10 = 0x0A.
TEST(ZdsColorsTest, DerivedColoursHaveTheirEightBitForms) {
  const ZdsColors& colours = ZdsColors::shared();
  const struct {
    const char* name;
    QRgb actual;
    QRgb expected;
  } table[] = {
      {"heroTrack", colours.heroTrack(), 0x47FFFFFF},
      {"heroGlow", colours.heroGlow(), 0x47C9A961},
      {"heroGlowWarning", colours.heroGlowWarning(), 0x4DD4A045},
      {"heroGlowCritical", colours.heroGlowCritical(), 0x4DC25450},
      {"heroChip", colours.heroChip(), 0x1AFFFFFF},
      {"scrim", colours.scrim(), 0x660E0D0B},
      {"selection", colours.selection(), 0x0F0E0D0B},
      {"hover", colours.hover(), 0x0A0E0D0B},
  };
  for (const auto& row : table) EXPECT_EQ(row.actual, row.expected) << row.name;
}

TEST(ZdsColorsTest, AlphaRoundsHalvesAwayFromZero) {
  // 0.30 × 255 = 76.5 and 0.5 × 255 = 127.5 round up; 0.28 × 255 = 71.4 down.
  EXPECT_EQ(qAlpha(zdsWithAlpha(0xFF000000, 0.30)), 77);
  EXPECT_EQ(qAlpha(zdsWithAlpha(0xFF000000, 0.5)), 128);
  EXPECT_EQ(qAlpha(zdsWithAlpha(0xFF000000, 0.28)), 71);
  EXPECT_EQ(qAlpha(zdsWithAlpha(0xFF000000, 0.0)), 0);
  // A fully transparent input comes out opaque, which shows that the old alpha is replaced and not
  // multiplied; multiplying would leave 0.
  EXPECT_EQ(qAlpha(zdsWithAlpha(0x00000000, 1.0)), 255);
  // Masks the alpha away to show that red, green and blue keep their values and places.
  EXPECT_EQ(zdsWithAlpha(0xFF123456, 0.10) & 0x00FFFFFF, 0x123456u);
}

TEST(ZdsColorsTest, ToneTableAndItsConstantInstances) {
  const struct {
    ZdsTone tone;
    ZdsToneColors expected;
  } table[] = {
      {ZdsTone::neutral, {0xFF4B4740, 0xFFEAE7E1, 0xFF8A857C, 0xFFC9C0B0}},
      {ZdsTone::brand, {0xFF7A5718, 0xFFF5EAD0, 0xFFC9A961, 0xFFEAD9AC}},
      {ZdsTone::success, {0xFF1F6B48, 0xFFE3F0E7, 0xFF3FA776, 0xFF5CC28F}},
      {ZdsTone::warning, {0xFF83580A, 0xFFF8ECD0, 0xFFD4A045, 0xFFF2C76E}},
      {ZdsTone::critical, {0xFFA3332F, 0xFFF8E2DF, 0xFFC25450, 0xFFF29B8F}},
      {ZdsTone::info, {0xFF2F5F87, 0xFFE2ECF5, 0xFF5B8FB9, 0xFF9FC3E4}},
  };
  for (const auto& row : table) {
    EXPECT_EQ(ZdsColors::tone(row.tone), row.expected) << static_cast<int>(row.tone);
    // Compares addresses, not colours: a tone must give the same object on each call, so returning
    // a fresh copy from a table built per call would fail.
    EXPECT_EQ(&ZdsColors::tone(row.tone), &ZdsColors::tone(row.tone));
  }
  // Ties the tone table to the palette, which repeats these values as separate literals; changing
  // only one of the two fails here.
  EXPECT_EQ(ZdsColors::tone(ZdsTone::critical).foreground, ZdsColors::error);
  EXPECT_EQ(ZdsColors::tone(ZdsTone::brand).accent, ZdsColors::gold);
  EXPECT_EQ(&ZdsColors::shared(), &ZdsColors::shared());
}

TEST(ZdsShadowsTest, FiveElevationsGiveTheirShadowLists) {
  // Arguments run colour, x offset, y offset, blur, spread. In the e1 row the second shadow has no
  // offset or blur and a spread of 1, which makes a one-unit ring in the hairline colour; the
  // other shadows use the palette's dark colour at different alphas.
  const auto shadow = [](QRgb colour, double dx, double dy, double blur, double spread) {
    return ZdsBoxShadow{colour, QPointF(dx, dy), blur, spread};
  };
  const struct {
    ZdsElevation elevation;
    QList<ZdsBoxShadow> expected;
  } table[] = {
      {ZdsElevation::none, {}},
      {ZdsElevation::e1, {shadow(0x0F17120B, 0, 1, 2, 0), shadow(0xFFE3E0DA, 0, 0, 0, 1)}},
      {ZdsElevation::e2, {shadow(0x3817120B, 0, 12, 32, -12), shadow(0x1417120B, 0, 1, 3, 0)}},
      {ZdsElevation::e3, {shadow(0x4D17120B, 0, 32, 64, -16), shadow(0x1A17120B, 0, 2, 8, 0)}},
      {ZdsElevation::hero, {shadow(0x8C17120B, 0, 24, 48, -24), shadow(0x1A17120B, 0, 2, 8, 0)}},
  };
  for (const auto& row : table) {
    const QList<ZdsBoxShadow> actual = ZdsShadows::of(row.elevation);
    // The size is asserted, not just expected, because the loop below indexes both lists; a
    // shorter expected list would be read past its end. The order of the shadows counts as well.
    ASSERT_EQ(actual.size(), row.expected.size()) << static_cast<int>(row.elevation);
    for (qsizetype i = 0; i < actual.size(); ++i) {
      EXPECT_EQ(actual[i], row.expected[i]) << static_cast<int>(row.elevation) << " shadow " << i;
    }
  }
}

// isSharedWith asks whether two lists use the same storage, not whether they are equal. Two e2
// lists must have separate storage, while the empty list for none must be shared between calls.
TEST(ZdsShadowsTest, ListsAreBuiltAfreshExceptTheSharedEmptyOne) {
  const QList<ZdsBoxShadow> first = ZdsShadows::of(ZdsElevation::e2);
  const QList<ZdsBoxShadow> second = ZdsShadows::of(ZdsElevation::e2);
  EXPECT_FALSE(first.isSharedWith(second));
  EXPECT_TRUE(ZdsShadows::of(ZdsElevation::none).isEmpty());
  EXPECT_TRUE(ZdsShadows::of(ZdsElevation::none).isSharedWith(ZdsShadows::of(ZdsElevation::none)));
}

TEST(ZdsShapesTest, CornerCurveFollowsThePlatform) {
  const struct {
    ZdsPlatform platform;
    bool superellipse;
  } table[] = {
      {ZdsPlatform::iOS, true},      {ZdsPlatform::android, true},       {ZdsPlatform::macOS, true},
      {ZdsPlatform::windows, false}, {ZdsPlatform::linuxDesktop, false}, {ZdsPlatform::fuchsia, false},
  };
  for (const auto& row : table) {
    EXPECT_EQ(ZdsShapes::superellipse(row.platform), row.superellipse) << static_cast<int>(row.platform);
    // The radius must come through unchanged whichever corner kind the platform selects.
    const ZdsShape shape = ZdsShapes::of(row.platform, 24);
    EXPECT_EQ(shape.kind, row.superellipse ? ZdsShapeKind::roundedSuperellipse : ZdsShapeKind::roundedRectangle);
    EXPECT_EQ(shape.radius, 24);
  }
  // Expects the tests to run where the current platform is reported as linuxDesktop, one of the
  // platforms with plain rounded corners.
  EXPECT_EQ(ZdsShapes::currentPlatform(), ZdsPlatform::linuxDesktop);
}

TEST(ZdsShapesTest, OutlinesFillTheRectangleWithRoundedCorners) {
  const QRectF card(0, 0, 200, 100);
  for (const ZdsShapeKind kind : {ZdsShapeKind::roundedRectangle, ZdsShapeKind::roundedSuperellipse}) {
    // The bounding box must equal the card exactly, so rounding may cut the corners but not shrink
    // the shape. With radius 20 the first corner's centre is (20, 20); the point (1, 1) is about
    // 26.9 away from it and so outside, while (100, 1) lies under the straight part of the edge.
    const QPainterPath path = ZdsShape{kind, 20}.path(card);
    EXPECT_EQ(path.boundingRect(), card) << static_cast<int>(kind);
    EXPECT_TRUE(path.contains(QPointF(100, 50)));
    EXPECT_TRUE(path.contains(QPointF(100, 1)));  // edge middle
    EXPECT_FALSE(path.contains(QPointF(1, 1)));   // cut corner
    EXPECT_FALSE(path.contains(QPointF(199, 99)));
  }
  // The superellipse's corner starts further along the edge than the arc.
  const QPainterPath arc = ZdsShape{ZdsShapeKind::roundedRectangle, 20}.path(card);
  const QPainterPath smooth = ZdsShape{ZdsShapeKind::roundedSuperellipse, 20}.path(card);
  // The point is chosen to fall between the two outlines. From the arc's centre (20, 20) it is 12
  // across and 15.4 up, a distance of about 19.5, just inside the radius of 20; the superellipse
  // has already cut it away. A different radius or card position needs a new point.
  EXPECT_TRUE(arc.contains(QPointF(8, 4.6)));
  EXPECT_FALSE(smooth.contains(QPointF(8, 4.6)));
}

}  // namespace
}  // namespace zelvane
