#include "app/design/shell/zds_shell_geometry.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace zelvane {
namespace {

using K = ZdsShellKind;

TEST(ZdsShellGeometryTest, ShellFollowsWidthClassAndBreakpoint) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double width;
    double textScale;
    K kind;
  } cases[] = {{360, 1.0, K::compact}, {599, 1.0, K::compact},  {899, 1.0, K::compact},  // medium but below 900
               {900, 1.0, K::rail},    {950, 1.0, K::rail},     {950, 1.5, K::compact},  // demoted to compact
               {1023, 1.0, K::rail},   {1024, 1.0, K::sidebar}, {1280, 1.0, K::sidebar},
               {1280, 1.5, K::rail},   {1600, 1.0, K::sidebar}, {nan, 1.0, K::compact}};
  for (const auto& c : cases) {
    EXPECT_EQ(ZdsShellGeometry::choose(ZdsLayout::forWindow(c.width, c.textScale), c.width, 900), c.kind)
        << c.width << " @ " << c.textScale;
  }
  // The breakpoint is the owner's.
  EXPECT_EQ(ZdsShellGeometry::choose(ZdsLayout::fromWidth(700), 700, 600), K::rail);
}

TEST(ZdsShellGeometryTest, SideShellPutsTheColumnAtTheStartEdge) {
  const ZdsWindowInsets ltr{};
  const auto rail = ZdsShellGeometry::side(false, {950, 700}, ltr, {56, 56});
  EXPECT_EQ(rail.column, QRectF(0, 0, 80, 700));
  EXPECT_EQ(rail.pageArea, QRectF(80, 0, 870, 700));
  EXPECT_EQ(rail.floatingAction, QPointF(870 - 24 - 56, 700 - 24 - 56));

  ZdsWindowInsets rtl{};
  rtl.rightToLeft = true;
  const auto mirrored = ZdsShellGeometry::side(true, {1280, 800}, rtl, {56, 56});
  EXPECT_EQ(mirrored.column, QRectF(1040, 0, 240, 800));
  EXPECT_EQ(mirrored.pageArea, QRectF(0, 0, 1040, 800));
  // The card: 8 from the top, the end (left) and the bottom, 0 from the start.
  EXPECT_EQ(mirrored.card, QRectF(8, 8, 1032, 784));
  // The floating action at the bottom left of the page area.
  EXPECT_EQ(mirrored.floatingAction, QPointF(24, 800 - 24 - 56));
}

TEST(ZdsShellGeometryTest, SideShellInsetsAndKeyboard) {
  ZdsWindowInsets insets{10, 20, 30, 40, 0, false};
  const auto rail = ZdsShellGeometry::side(false, {950, 700}, insets, {0, 0});
  EXPECT_EQ(rail.column.width(), 90);
  EXPECT_EQ(rail.columnInset, QMarginsF(10, 20, 0, 40));
  EXPECT_EQ(rail.pageInsets, QMarginsF(0, 20, 30, 40));
  const auto sidebar = ZdsShellGeometry::side(true, {1280, 700}, insets, {0, 0});
  EXPECT_EQ(sidebar.pageInsets, QMarginsF(0, 0, 0, 0));
  EXPECT_EQ(sidebar.card, QRectF(0, 28, 1280 - 250 - 38, 700 - 20 - 16 - 40));
  // With the keyboard open: the sidebar's page sees k − b − 8, never negative;
  // the rail's sees k.
  insets.keyboard = 300;
  EXPECT_EQ(ZdsShellGeometry::side(true, {1280, 700}, insets, {0, 0}).pageInsets.bottom(), 252);
  EXPECT_EQ(ZdsShellGeometry::side(false, {950, 700}, insets, {0, 0}).pageInsets.bottom(), 300);
  insets.keyboard = 30;
  EXPECT_EQ(ZdsShellGeometry::side(true, {1280, 700}, insets, {0, 0}).pageInsets.bottom(), 0);
}

TEST(ZdsShellGeometryTest, CompactShellMovesForTheKeyboardAndDropsTheDock) {
  const ZdsWindowInsets none{};
  const auto closed = ZdsShellGeometry::compact({360, 740}, none, 64, {56, 56});
  EXPECT_EQ(closed.pageBottomInset, 0);  // the page ends above the action
  ASSERT_TRUE(closed.dock.has_value());
  EXPECT_EQ(*closed.dock, QRectF(12, 740 - 12 - 64, 336, 64));
  EXPECT_EQ(closed.floatingAction, QPointF(360 - 16 - 56, 740 - 92 - 56));

  ZdsWindowInsets keyboard{};
  keyboard.keyboard = 280;
  keyboard.rightToLeft = true;
  const auto open = ZdsShellGeometry::compact({360, 740}, keyboard, 64, {56, 56});
  EXPECT_EQ(open.pageBottomInset, 0);
  EXPECT_FALSE(open.dock.has_value());
  EXPECT_EQ(open.floatingAction, QPointF(16, 740 - 292 - 56));
}

// The page stack ends 8 px above the floating action at rest (its button,
// when its column grows for an open panel), so that it floats over no page
// control; without an action the compact page ends above the dock, or at the
// keyboard, and the side page at its card's bottom.
TEST(ZdsShellGeometryTest, ThePageEndsAboveTheFloatingActionAtRest) {
  ZdsWindowInsets keyboard{};
  keyboard.keyboard = 280;
  const ZdsWindowInsets none{};
  const struct {
    const char* shell;
    ZdsWindowInsets insets;
    QSizeF action;
    double rest;
    double pageBottom;
  } cases[] = {
      {"compact", none, {56, 56}, -1, 740 - 92 - 56 - 8},
      {"compact", none, {400, 500}, 56, 740 - 92 - 56 - 8},
      {"compact", keyboard, {56, 56}, -1, 740 - 292 - 56 - 8},
      {"compact", none, {0, 0}, -1, 740 - 12 - 64 - 8},
      {"compact", keyboard, {0, 0}, -1, 740 - 280},
      {"rail", none, {56, 56}, -1, 740 - 24 - 56 - 8},
      {"rail", none, {400, 500}, 56, 740 - 24 - 56 - 8},
      {"rail", none, {0, 0}, -1, 740},
      {"sidebar", none, {140, 40}, -1, 740 - 24 - 40 - 8},
      {"sidebar", none, {0, 0}, -1, 740 - 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.shell) + " " + std::to_string(c.action.height()));
    const std::string shell = c.shell;
    if (shell == "compact") {
      const auto g = ZdsShellGeometry::compact({360, 740}, c.insets, 64, c.action, c.rest);
      EXPECT_EQ(g.pageBottom, c.pageBottom);
      EXPECT_EQ(g.pageBottomInset, 0);
    } else {
      const auto g = ZdsShellGeometry::side(shell == "sidebar", {1280, 740}, c.insets, c.action, c.rest);
      EXPECT_EQ(g.pageBottom, c.pageBottom);
      EXPECT_EQ(g.pageInsets.bottom(), 0);
    }
  }
}

TEST(ZdsShellGeometryTest, SecondaryDestinationHighlightsItsParentSlot) {
  const QList<bool> secondary{false, false, false, false, false, true, true};
  const QList<std::optional<int>> parents{{}, {}, {}, {}, {}, 4, {}};
  EXPECT_EQ(ZdsShellGeometry::selectedDockDestination(2, secondary, parents), 2);
  EXPECT_EQ(ZdsShellGeometry::selectedDockDestination(5, secondary, parents), 4);
  EXPECT_EQ(ZdsShellGeometry::selectedDockDestination(6, secondary, parents), std::nullopt);
}

TEST(ZdsShellGeometryTest, DockFilamentCentresOverItsSlotAndMirrors) {
  // 360 px window: dock 336, inner 328, slots 65.6.
  EXPECT_NEAR(ZdsShellGeometry::dockFilamentPosition(0, 5, 328, false), (65.6 - 20) / 2, 1e-9);
  EXPECT_NEAR(ZdsShellGeometry::dockFilamentPosition(4, 5, 328, false), 4 * 65.6 + 22.8, 1e-9);
  EXPECT_NEAR(ZdsShellGeometry::dockFilamentPosition(0, 5, 328, true), 4 * 65.6 + 22.8, 1e-9);
  EXPECT_NEAR(ZdsShellGeometry::dockFilamentPosition(4, 5, 328, true), 22.8, 1e-9);
}

TEST(ZdsShellGeometryTest, RevealScrollsOnlyForRowsOutOfView) {
  const struct {
    double top, height, offset, viewport, max;
    std::optional<double> target;
  } cases[] = {
      {100, 40, 0, 300, 500, std::nullopt},  // visible
      {280, 40, 0, 300, 500, 20.0},          // below: bottom meets the viewport's bottom
      {50, 40, 120, 300, 500, 50.0},         // above: top meets the top
      {780, 40, 0, 300, 500, 500.0},         // clamped to the extent
      {0, 40, 10, 300, 0, 0.0},              // clamped to 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZdsShellGeometry::revealTarget(c.top, c.height, c.offset, c.viewport, c.max), c.target) << c.top;
  }
}

TEST(ZdsShellGeometryTest, SnackBarsSitTwelvePixelsAboveTheDockOrTheKeyboard) {
  ZdsWindowInsets insets{};
  insets.bottom = 10;
  EXPECT_EQ(ZdsShellGeometry::snackBarInsets(K::compact, insets, 64), QMarginsF(16, 8, 16, 10 + 12 + 64 + 12));
  EXPECT_EQ(ZdsShellGeometry::snackBarInsets(K::rail, insets, 0), std::nullopt);
  insets.keyboard = 250;
  for (const K kind : {K::compact, K::rail, K::sidebar}) {
    EXPECT_EQ(ZdsShellGeometry::snackBarInsets(kind, insets, 64), QMarginsF(16, 8, 16, 262));
  }
}

}  // namespace
}  // namespace zelvane
