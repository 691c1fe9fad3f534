/*
 * Sizes navigation labels by laying them out with QTextLayout and shrinking one size shared by the
 * whole set until it fits or reaches a floor. The dock first tries whole labels on one line and
 * then falls back to fitting single words on two; the rail and the sidebar fit words from the
 * start. Row heights, dock height and separator position are then derived from the fitted size, so
 * fitting has to come first.
 */
#include "app/design/shell/zds_nav_labels.h"

#include <QRegularExpression>
#include <QTextLayout>
#include <algorithm>
#include <limits>

#include "app/design/zds_font_book.h"

namespace zelvane {

ZdsTextScaler ZdsNavLabels::navScaler(double textScaleFactor) {
  return ZdsTextScaler{textScaleFactor}.clamp(0.0, maxScale);
}

ZdsTextStyle ZdsNavLabels::atSize(const ZdsTextStyle& style, double size) {
  ZdsTextStyle sized = style;
  sized.fontSize = size;
  return sized;
}

ZdsTextStyle ZdsNavLabels::withWeight(const ZdsTextStyle& style, int weight) {
  ZdsTextStyle weighted = style;
  weighted.fontWeight = weight;
  // The old "wght" and "opsz" entries are dropped before the new ones are added, so each axis
  // appears once; other axes pass through.
  QList<ZdsFontVariation> variations;
  for (const auto& variation : style.fontVariations) {
    if (variation.axis != QLatin1String("wght") && variation.axis != QLatin1String("opsz")) variations << variation;
  }
  variations << ZdsFontVariation{QStringLiteral("wght"), static_cast<double>(weight)}
             << ZdsFontVariation{QStringLiteral("opsz"), 14};
  weighted.fontVariations = variations;
  return weighted;
}

double ZdsNavLabels::measure(const QString& text, const ZdsTextStyle& style, const ZdsTextScaler& scaler,
                             Qt::LayoutDirection direction, bool height, std::optional<double> maxWidth) {
  // The scaler is applied here, so callers pass unscaled sizes. A style without a size counts as
  // 14.
  const double size = scaler.scale(style.fontSize.value_or(14));
  // A size that shrank to nothing lays out nothing.
  if (!(size > 0)) return 0;
  const ZdsTextStyle scaled = atSize(style, size);
  QTextLayout layout(text, ZdsFontBook::font(scaled));
  QTextOption option;
  option.setTextDirection(direction);
  option.setWrapMode(maxWidth ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  layout.setTextOption(option);
  // A negative limit is laid out as zero width.
  const double lineWidth = maxWidth ? std::max(0.0, *maxWidth) : std::numeric_limits<float>::max();
  int lines = 0;
  double longest = 0;
  double natural = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(lineWidth);
    ++lines;
    longest = std::max(longest, line.naturalTextWidth());
    natural += line.height();
  }
  layout.endLayout();
  if (height) {
    // Counting at least one line keeps the height of a style with a line height above zero.
    lines = std::max(lines, 1);
    // A style with a line height sets every line to it, as the views draw it.
    return style.height ? lines * *style.height * size : natural;
  }
  return maxWidth ? std::min(longest, *maxWidth) : longest;
}

// Makes one pass in which the size only goes down, each word being measured at the size reached so
// far. Width is taken as proportional to size: a word 80 wide at 12 with a limit of 66 gives 12 *
// 66 / 80 = 9.9. At the floor a word can still be too wide, and a wrapping measurement then breaks
// inside it.
double ZdsNavLabels::wordFitSize(const QStringList& labels, const ZdsTextStyle& style, const ZdsTextScaler& scaler,
                                 Qt::LayoutDirection direction, double maxWidth, double startSize, double floorSize) {
  static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
  double size = startSize;
  for (const QString& label : labels) {
    for (const QString& word : label.split(whiteSpace, Qt::SkipEmptyParts)) {
      const double width = measure(word, atSize(style, size), scaler, direction);
      if (width > maxWidth) size = std::max(floorSize, size * maxWidth / width);
    }
  }
  return size;
}

ZdsDockLabels ZdsDockMetrics::fitLabels(const QStringList& labels, const ZdsTextStyle& dockLabelStyle,
                                        const ZdsTextScaler& scaler, Qt::LayoutDirection direction, double slotWidth) {
  // Fitting at the selected weight means the size also holds for a label drawn as selected.
  const ZdsTextStyle style = ZdsNavLabels::selectedWeight(dockLabelStyle);
  const double limit = slotWidth - 10;
  double size = startSize;
  for (const QString& label : labels) {
    const double width = ZdsNavLabels::measure(label, ZdsNavLabels::atSize(style, size), scaler, direction);
    // A slot with no room left (a window not laid out yet) shrinks the size
    // to nothing, never past it: a size at or below zero measures nothing,
    // and dividing by that would make it infinite.
    if (width > 0 && width > limit) size = std::max(0.0, size * limit / width);
  }
  // With a limit of 55.6, a label 60 wide at 11 gives about 10.19, which is under 10.5 and so goes
  // to two lines.
  if (size >= twoLineBelow) return {ZdsNavLabels::atSize(style, size), size, 1};
  // Starts again from `startSize`, not from the shrunken size, because a single word may fit where
  // its whole label did not. A limit of zero or less ends at the floor of 10.
  size = ZdsNavLabels::wordFitSize(labels, style, scaler, direction, limit, startSize, twoLineFloor);
  return {ZdsNavLabels::atSize(style, size), size, 2};
}

ZdsDockMetrics ZdsDockMetrics::of(const QStringList& labels, const QList<bool>& secondary, double windowWidth,
                                  double leftInset, double rightInset, const ZdsTextStyle& dockLabelStyle,
                                  const ZdsTextScaler& scaler, Qt::LayoutDirection direction) {
  ZdsDockMetrics metrics;
  QStringList dockLabels;
  for (int i = 0; i < labels.size(); ++i) {
    // A destination without a flag in the list counts as primary and gets a slot.
    if (!secondary.value(i, false)) {
      metrics.indices << i;
      dockLabels << labels[i];
    }
  }
  // Counting at least one slot avoids a division by zero when all destinations are secondary.
  const auto slotCount = static_cast<double>(std::max<qsizetype>(metrics.indices.size(), 1));
  metrics.slotWidth = (windowWidth - leftInset - rightInset - 24 - 8) / slotCount;
  metrics.labels = fitLabels(dockLabels, dockLabelStyle, scaler, direction, metrics.slotWidth);
  const double lineHeight = ZdsNavLabels::measure(QStringLiteral("Ag"), metrics.labels.style, scaler, direction, true);
  // Two lines of 14 give 28 + 48 = 76; one line gives 62 and is raised to 64.
  metrics.height = std::max(64.0, lineHeight * metrics.labels.lines + 48);
  return metrics;
}

// Reads `rowHeights`, `gap` and `separatorHeight`, so these must be set before the call.
void ZdsNavColumn::place(const QList<bool>& secondary) {
  double offset = 0;
  bool separated = false;
  rowTops.clear();
  for (int i = 0; i < rowHeights.size(); ++i) {
    // Only the first secondary row opens the separator. With five rows of 68, a gap of 2 and a
    // separator of 20, it sits at 350 and the sixth row starts at 370.
    if (!separated && secondary.value(i, false)) {
      separated = true;
      separatorTop = offset;
      offset += separatorHeight;
    }
    rowTops << offset;
    offset += rowHeights[i] + gap;
  }
  // Includes the gap after the last row.
  listHeight = offset;
}

ZdsNavColumn ZdsNavColumn::rail(const QStringList& labels, const QList<bool>& secondary,
                                const ZdsTextStyle& railLabelStyle, const ZdsTextScaler& scaler,
                                Qt::LayoutDirection direction) {
  ZdsNavColumn column;
  column.labelSize =
      ZdsNavLabels::wordFitSize(labels, ZdsNavLabels::selectedWeight(railLabelStyle), scaler, direction, 66, 12, 9);
  // The size was fitted at weight 600, but the column keeps the weight of the style it was given,
  // and row heights are measured with that.
  column.labelStyle = ZdsNavLabels::atSize(railLabelStyle, column.labelSize);
  for (const QString& label : labels) {
    // Rows wrap at 68, 2 more than the width the words were fitted to.
    column.rowHeights << std::max(56.0,
                                  52 + ZdsNavLabels::measure(label, column.labelStyle, scaler, direction, true, 68));
  }
  column.gap = 2;
  column.separatorHeight = 20;
  column.place(secondary);
  return column;
}

ZdsNavColumn ZdsNavColumn::sidebar(const QStringList& labels, const QList<bool>& secondary,
                                   const ZdsTextStyle& navLabelStyle, const ZdsTextScaler& scaler,
                                   Qt::LayoutDirection direction, double rowMinHeight, double innerWidth) {
  ZdsNavColumn column;
  column.labelSize = ZdsNavLabels::wordFitSize(labels, ZdsNavLabels::selectedWeight(navLabelStyle), scaler, direction,
                                               innerWidth - 110, 13.5, 11);
  column.labelStyle = ZdsNavLabels::atSize(navLabelStyle, column.labelSize);
  for (const QString& label : labels) {
    column.rowHeights << std::max(
        rowMinHeight, 18 + ZdsNavLabels::measure(label, column.labelStyle, scaler, direction, true, innerWidth - 108));
  }
  column.gap = 0;
  // Unlike the rail's fixed 20, this separator grows with the text: 32 * 1.3 = 41.6.
  column.separatorHeight = 32 * scaler.textScaleFactor();
  column.place(secondary);
  return column;
}

}  // namespace zelvane
