// The label sizing that the dock, the rail and the sidebar share: the text
// scaler of navigation labels, one-run text measurement, the selected weight
// and the word fit; with the label sizes and row heights of each navigation.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "app/design/zds_text_style.h"
#include "app/design/zds_typography.h"

namespace zelvane {

class ZdsNavLabels {
 public:
  static constexpr double maxScale = 1.3;

  // The window's text scaler clamped to a factor of at most 1.3.
  static ZdsTextScaler navScaler(double textScaleFactor);
  // Lays the text out in one run of the style (scaled), within the maximum
  // width when given (wrapping) and unbounded otherwise; gives the laid-out
  // height when asked, else the width of the longest line (at most the
  // maximum width).
  static double measure(const QString& text, const ZdsTextStyle& style, const ZdsTextScaler& scaler,
                        Qt::LayoutDirection direction, bool height = false,
                        std::optional<double> maxWidth = std::nullopt);
  // The style at a weight, with the axes "wght" at that weight and "opsz" 14.
  static ZdsTextStyle withWeight(const ZdsTextStyle& style, int weight);
  static ZdsTextStyle selectedWeight(const ZdsTextStyle& style) { return withWeight(style, 600); }
  static ZdsTextStyle atSize(const ZdsTextStyle& style, double size);
  // The largest size, not above the start, at which every word of every label
  // fits the maximum width, never below the floor.
  static double wordFitSize(const QStringList& labels, const ZdsTextStyle& style, const ZdsTextScaler& scaler,
                            Qt::LayoutDirection direction, double maxWidth, double startSize, double floorSize);
};

// The fitted labels of the dock: size and number of lines.
struct ZdsDockLabels {
  ZdsTextStyle style;  // the dock label style at the fitted size and weight 600
  double size = 11;
  int lines = 1;
};

struct ZdsDockMetrics {
  QList<int> indices;  // the destinations that have a slot
  ZdsDockLabels labels;
  double slotWidth = 0;
  double height = 64;

  static constexpr double startSize = 11;
  static constexpr double twoLineBelow = 10.5;
  static constexpr double twoLineFloor = 10;

  // Fits the labels to a slot width, one line when that keeps 10.5 px, else
  // two lines sized by their words.
  static ZdsDockLabels fitLabels(const QStringList& labels, const ZdsTextStyle& dockLabelStyle,
                                 const ZdsTextScaler& scaler, Qt::LayoutDirection direction, double slotWidth);
  // The metrics of a dock for these destinations (labels and secondary flags
  // in order) in a window of this width and side insets.
  static ZdsDockMetrics of(const QStringList& labels, const QList<bool>& secondary, double windowWidth,
                           double leftInset, double rightInset, const ZdsTextStyle& dockLabelStyle,
                           const ZdsTextScaler& scaler, Qt::LayoutDirection direction);
};

// The label size and row heights of the rail or the sidebar column, and where
// each row and the separator sit in the list.
struct ZdsNavColumn {
  ZdsTextStyle labelStyle;  // the column's label style at the fitted size
  double labelSize = 0;
  QList<double> rowHeights;
  QList<double> rowTops;
  double gap = 0;
  std::optional<double> separatorTop;  // before the first secondary destination
  double separatorHeight = 0;
  double listHeight = 0;

  static constexpr double railWidth = 80;
  static constexpr double sidebarWidth = 240;

  static ZdsNavColumn rail(const QStringList& labels, const QList<bool>& secondary, const ZdsTextStyle& railLabelStyle,
                           const ZdsTextScaler& scaler, Qt::LayoutDirection direction);
  // `rowMinHeight` is the density's navigation row height.
  static ZdsNavColumn sidebar(const QStringList& labels, const QList<bool>& secondary,
                              const ZdsTextStyle& navLabelStyle, const ZdsTextScaler& scaler,
                              Qt::LayoutDirection direction, double rowMinHeight, double innerWidth = sidebarWidth);

 private:
  void place(const QList<bool>& secondary);
};

}  // namespace zelvane
