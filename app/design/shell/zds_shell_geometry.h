// Where the adaptive scaffold puts things: the choice of shell, the page
// area, the floating action and the dock around the window's safe-area and
// keyboard insets, the selected dock slot and its filament, the reveal scroll
// of the navigation list and the inset of floating snack bars.
#pragma once

#include <QList>
#include <QMarginsF>
#include <QRectF>
#include <optional>

#include "app/design/shell/zds_layout.h"

namespace zelvane {

enum class ZdsShellKind { compact, rail, sidebar };

// Insets of the window, in logical px; start and end follow the reading
// direction.
struct ZdsWindowInsets {
  double left = 0, top = 0, right = 0, bottom = 0;
  double keyboard = 0;
  bool rightToLeft = false;
  double start() const { return rightToLeft ? right : left; }
  double end() const { return rightToLeft ? left : right; }
};

// The side shell's column and page area, in the window's coordinates.
struct ZdsSideShellGeometry {
  QRectF column;           // the navigation column
  QMarginsF columnInset;   // its content's insets (left, top, right, bottom)
  QRectF pageArea;         // the rest of the row
  QRectF card;             // the page card of the sidebar inside the page area (the page area for the rail)
  QMarginsF pageInsets;    // the safe-area insets the page stack sees
  QPointF floatingAction;  // top-left of the floating action in the page area
  // Where the page stack ends, in the page area: 8 px above the floating
  // action at rest, so that no page control lies under it; the card's
  // bottom without a floating action.
  double pageBottom = 0;
};

// The compact shell, in the window's coordinates.
struct ZdsCompactShellGeometry {
  double pageBottomInset = 0;  // what the page stack sees at the bottom
  QPointF floatingAction;      // its top-left in the window
  std::optional<QRectF> dock;  // none while the keyboard is open
  // Where the page stack ends, in the window: 8 px above the floating action
  // at rest, else above the dock, else at the keyboard; so that nothing
  // floats over a page control.
  double pageBottom = 0;
};

class ZdsShellGeometry {
 public:
  static constexpr double defaultCompactBreakpoint = 900;

  // Compact for a compact class or a width below the breakpoint (or not a
  // number); else the rail for medium, the sidebar for expanded and large.
  static ZdsShellKind choose(const ZdsLayout& layout, double width, double compactBreakpoint);

  // `floatingAction` is the action's size now (its column grows upwards
  // while its panel is open), `actionRestHeight` its height at rest (the
  // button's), which the page stays clear of; below 0: the size's height.
  static ZdsSideShellGeometry side(bool sidebar, QSizeF window, const ZdsWindowInsets& insets, QSizeF floatingAction,
                                   double actionRestHeight = -1);
  static ZdsCompactShellGeometry compact(QSizeF window, const ZdsWindowInsets& insets, double dockHeight,
                                         QSizeF floatingAction, double actionRestHeight = -1);

  // The slot that is highlighted: the current destination when it is
  // primary, else its parent, else none.
  static std::optional<int> selectedDockDestination(int currentIndex, const QList<bool>& secondary,
                                                    const QList<std::optional<int>>& parents);
  // The filament's left edge over slot j of n in a dock of inner width w; the
  // slots run from the right in a right-to-left locale.
  static double dockFilamentPosition(int j, int n, double innerWidth, bool rightToLeft);

  // Where the list scrolls to show a row of top r and height h, from offset p
  // in a viewport of height v: none when the row is in view.
  static std::optional<double> revealTarget(double rowTop, double rowHeight, double offset, double viewport,
                                            double maxExtent);

  // The inset of floating snack bars, none when the theme keeps its own.
  static std::optional<QMarginsF> snackBarInsets(ZdsShellKind kind, const ZdsWindowInsets& insets, double dockHeight);
};

}  // namespace zelvane
