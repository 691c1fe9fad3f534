#include "app/design/shell/zds_nav_labels.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/design/zds_typography.h"

namespace zelvane {
namespace {

const ZdsTextScaler kOne{1.0};
constexpr auto kLtr = Qt::LeftToRight;

const ZdsTextStyles& styles() { return ZdsTypography::touch(); }

double widthAt(const QString& text, const ZdsTextStyle& style, double size, ZdsTextScaler scaler = kOne) {
  return ZdsNavLabels::measure(text, ZdsNavLabels::atSize(style, size), scaler, kLtr);
}

const QStringList kSeven{"Home", "Vault", "People", "Heartbeat", "Profile", "Channels", "Support"};
const QList<bool> kSecondary{false, false, false, false, false, true, true};

TEST(ZdsNavLabelsTest, NavScalerStopsAt1Point3) {
  EXPECT_DOUBLE_EQ(ZdsNavLabels::navScaler(1.0).textScaleFactor(), 1.0);
  EXPECT_DOUBLE_EQ(ZdsNavLabels::navScaler(1.2).textScaleFactor(), 1.2);
  EXPECT_DOUBLE_EQ(ZdsNavLabels::navScaler(1.3).textScaleFactor(), 1.3);
  EXPECT_DOUBLE_EQ(ZdsNavLabels::navScaler(2.0).textScaleFactor(), 1.3);
  EXPECT_DOUBLE_EQ(ZdsNavLabels::navScaler(0.8).textScaleFactor(), 0.8);
}

TEST(ZdsNavLabelsTest, SelectedWeightSetsWeightAndAxes) {
  const ZdsTextStyle bold = ZdsNavLabels::selectedWeight(styles().railLabel);
  EXPECT_EQ(bold.fontWeight, 600);
  EXPECT_EQ(bold.variation("wght"), 600.0);
  EXPECT_EQ(bold.variation("opsz"), 14.0);
  EXPECT_EQ(bold.fontSize, styles().railLabel.fontSize);
}

TEST(ZdsNavLabelsTest, MeasureGrowsWithTheScalerAndWrapsWithinAWidth) {
  const ZdsTextStyle style = ZdsNavLabels::selectedWeight(styles().dockLabel);
  const double one = widthAt("Heartbeat", style, 11);
  EXPECT_GT(one, 20);
  EXPECT_NEAR(widthAt("Heartbeat", style, 11, ZdsTextScaler{1.3}), widthAt("Heartbeat", style, 14.3), 0.5);
  // Height: one line of the style's line height (14 / 11 of the size).
  EXPECT_NEAR(ZdsNavLabels::measure("Ag", style, kOne, kLtr, true), 14, 1e-9);
  // Two words in a width that holds one: two lines, the width at most the limit.
  const double twoWords = widthAt("Heartbeat Heartbeat", style, 11);
  const double limit = one + 4;
  ASSERT_GT(twoWords, limit);
  EXPECT_NEAR(ZdsNavLabels::measure("Heartbeat Heartbeat", style, kOne, kLtr, true, limit), 28, 1e-9);
  EXPECT_LE(ZdsNavLabels::measure("Heartbeat Heartbeat", style, kOne, kLtr, false, limit), limit);
}

TEST(ZdsNavLabelsTest, WordFitKeepsTheStartWhenEveryWordFits) {
  const ZdsTextStyle style = ZdsNavLabels::selectedWeight(styles().railLabel);
  EXPECT_DOUBLE_EQ(ZdsNavLabels::wordFitSize(kSeven, style, kOne, kLtr, 66, 12, 9), 12);
}

TEST(ZdsNavLabelsTest, WordFitShrinksToTheWidestWordAndNeverBelowTheFloor) {
  const ZdsTextStyle style = ZdsNavLabels::selectedWeight(styles().railLabel);
  // A word a little too wide: the size scales by limit / width.
  const double wide = widthAt("Notifications", style, 12);
  ASSERT_GT(wide, 66);
  const double expected = 12 * 66 / wide;
  ASSERT_GT(expected, 9);
  EXPECT_NEAR(ZdsNavLabels::wordFitSize({"Home", "Notifications center"}, style, kOne, kLtr, 66, 12, 9), expected,
              1e-9);
  // A word that would need less than the floor gets the floor.
  EXPECT_DOUBLE_EQ(
      ZdsNavLabels::wordFitSize({"Home", "Supercalifragilisticexpialidocious"}, style, kOne, kLtr, 66, 12, 9), 9);
  // Empty words and runs of white space are skipped.
  EXPECT_DOUBLE_EQ(ZdsNavLabels::wordFitSize({"", "  Home \t  Vault  "}, style, kOne, kLtr, 66, 12, 9), 12);
}

TEST(ZdsNavLabelsTest, DockSlotsAt360PxKeepElevenPixelsOnOneLine) {
  const auto metrics = ZdsDockMetrics::of(kSeven, kSecondary, 360, 0, 0, styles().dockLabel, kOne, kLtr);
  EXPECT_EQ(metrics.indices, (QList<int>{0, 1, 2, 3, 4}));
  EXPECT_NEAR(metrics.slotWidth, 65.6, 1e-9);
  EXPECT_DOUBLE_EQ(metrics.labels.size, 11);
  EXPECT_EQ(metrics.labels.lines, 1);
  EXPECT_EQ(metrics.labels.style.fontWeight, 600);
  // max(64, 14 + 48)
  EXPECT_DOUBLE_EQ(metrics.height, 64);
  // Side insets narrow the slots.
  EXPECT_NEAR(ZdsDockMetrics::of(kSeven, kSecondary, 360, 20, 8, styles().dockLabel, kOne, kLtr).slotWidth,
              (360 - 28 - 32) / 5.0, 1e-9);
}

TEST(ZdsNavLabelsTest, DockShrinksAllLabelsTogetherWhileOneLineKeeps10Point5) {
  const ZdsTextStyle bold = ZdsNavLabels::selectedWeight(styles().dockLabel);
  // Find a slot width where "Heartbeat" needs a little less than 11 px.
  const double width = widthAt("Heartbeat", bold, 11);
  const double slot = width * 10.8 / 11 + 10;
  const auto labels = ZdsDockMetrics::fitLabels({"Home", "Heartbeat", "Vault"}, styles().dockLabel, kOne, kLtr, slot);
  EXPECT_EQ(labels.lines, 1);
  EXPECT_NEAR(labels.size, 10.8, 0.01);
  EXPECT_GE(labels.size, 10.5);
}

TEST(ZdsNavLabelsTest, DockSwitchesToTwoLinesBelow10Point5AndGrows) {
  const QStringList labels{"Home", "Beneficiary overview", "Vault"};
  const QList<bool> primary{false, false, false};
  const auto metrics = ZdsDockMetrics::of(labels, primary, 240, 0, 0, styles().dockLabel, kOne, kLtr);
  const double limit = metrics.slotWidth - 10;
  const ZdsTextStyle bold = ZdsNavLabels::selectedWeight(styles().dockLabel);
  ASSERT_LT(11 * limit / widthAt("Beneficiary overview", bold, 11), 10.5);
  EXPECT_EQ(metrics.labels.lines, 2);
  // Sized by the longest word, floor 10.
  const double word = widthAt("Beneficiary", bold, 11);
  EXPECT_NEAR(metrics.labels.size, std::max(10.0, std::min(11.0, 11 * limit / word)), 1e-9);
  const double line = metrics.labels.size * 14 / 11;
  EXPECT_NEAR(metrics.height, std::max(64.0, 2 * line + 48), 1e-9);
  EXPECT_GT(metrics.height, 64);
}

TEST(ZdsNavLabelsTest, DockInAWindowWithNoRoomYetFallsToTheTwoLineFloor) {
  // Before the window is laid out its width is 0: every slot is narrower than
  // its padding, and the labels take the two-line floor, not an endless size.
  // No label is laid out at an impossible size on the way (Qt warns of each).
  static QStringList warnings;
  warnings.clear();
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) { warnings << text; });
  for (const double width : {0.0, 40.0}) {
    SCOPED_TRACE(width);
    const auto metrics = ZdsDockMetrics::of(kSeven, kSecondary, width, 0, 0, styles().dockLabel, kOne, kLtr);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    EXPECT_EQ(metrics.labels.lines, 2);
    EXPECT_DOUBLE_EQ(metrics.labels.size, 10);
    EXPECT_TRUE(std::isfinite(metrics.height));
    EXPECT_GE(metrics.height, 64);
  }
  qInstallMessageHandler(previous);
}

TEST(ZdsNavLabelsTest, DockWithoutPrimaryDestinationsIsEmptyAndAtLeast64High) {
  const auto metrics = ZdsDockMetrics::of({"Channels"}, {true}, 360, 0, 0, styles().dockLabel, kOne, kLtr);
  EXPECT_TRUE(metrics.indices.isEmpty());
  EXPECT_NEAR(metrics.slotWidth, 328, 1e-9);
  EXPECT_GE(metrics.height, 64);
}

TEST(ZdsNavLabelsTest, RailRowsAndTheSeparatorBeforeTheFirstSecondary) {
  const auto rail = ZdsNavColumn::rail(kSeven, kSecondary, styles().railLabel, kOne, kLtr);
  EXPECT_DOUBLE_EQ(rail.labelSize, 12);
  EXPECT_EQ(rail.labelStyle.fontSize, 12.0);
  ASSERT_EQ(rail.rowHeights.size(), 7);
  // One 16 px line: 52 + 16 = 68.
  for (double h : rail.rowHeights) EXPECT_DOUBLE_EQ(h, 68);
  EXPECT_EQ(rail.separatorTop, 5 * (68 + 2.0));
  EXPECT_DOUBLE_EQ(rail.separatorHeight, 20);
  const QList<double> tops{0, 70, 140, 210, 280, 370, 440};
  EXPECT_EQ(rail.rowTops, tops);
  EXPECT_DOUBLE_EQ(rail.listHeight, 510);
}

TEST(ZdsNavLabelsTest, RailShrinksAllLabelsForOneLongWordDownToNinePixels) {
  const auto rail = ZdsNavColumn::rail({"Home", "Supercalifragilisticexpialidocious"}, {false, false},
                                       styles().railLabel, kOne, kLtr);
  EXPECT_DOUBLE_EQ(rail.labelSize, 9);
  // The long word wraps within 68 px: its row is taller than 56.
  EXPECT_GT(rail.rowHeights[1], rail.rowHeights[0]);
  EXPECT_DOUBLE_EQ(rail.rowHeights[0], std::max(56.0, 52 + 9 * 16.0 / 12));
}

TEST(ZdsNavLabelsTest, SidebarRowsFollowTheDensityAndTheSeparatorTheTextScale) {
  const auto sidebar = ZdsNavColumn::sidebar(kSeven, kSecondary, styles().navLabel, kOne, kLtr, 40);
  EXPECT_DOUBLE_EQ(sidebar.labelSize, 13.5);
  // max(40, 18 + 18) = 40
  for (double h : sidebar.rowHeights) EXPECT_DOUBLE_EQ(h, 40);
  EXPECT_DOUBLE_EQ(sidebar.separatorHeight, 32);
  EXPECT_EQ(sidebar.rowTops[5], 5 * 40 + 32.0);
  // At 1.5 the scaler stops at 1.3: a 41.6 px separator and labels no larger
  // than 1.3 times.
  const auto large =
      ZdsNavColumn::sidebar(kSeven, kSecondary, styles().navLabel, ZdsNavLabels::navScaler(1.5), kLtr, 48);
  EXPECT_NEAR(large.separatorHeight, 41.6, 1e-9);
  EXPECT_DOUBLE_EQ(large.rowHeights[0], std::max(48.0, 18 + 18 * 1.3));
}

}  // namespace
}  // namespace zelvane
