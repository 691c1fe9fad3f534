/*
 * Computes shell rectangles and insets from a window size, its safe-area and keyboard insets and
 * the sizes of dock and floating action, as static functions that keep no state. The kind from
 * choose tells whether side or compact applies. Both settle a bottom clearance first and derive
 * the action's position and the page's end from it, so the two move together when the keyboard
 * opens.
 */
#include "app/design/shell/zds_shell_geometry.h"

#include <algorithm>

namespace zelvane {

ZdsShellKind ZdsShellGeometry::choose(const ZdsLayout& layout, double width, double compactBreakpoint) {
  // The negated comparison matters for a width that is not a number: comparing it gives false, so
  // width < compactBreakpoint would let it through.
  if (layout.windowClass == ZdsWindowClass::compact || !(width >= compactBreakpoint)) return ZdsShellKind::compact;
  return layout.windowClass == ZdsWindowClass::medium ? ZdsShellKind::rail : ZdsShellKind::sidebar;
}

namespace {

constexpr double kPageGapAboveAction = 8;

// The action's height at rest, none for no action.
double restingHeight(QSizeF floatingAction, double actionRestHeight) {
  if (floatingAction.width() <= 0 || floatingAction.height() <= 0) return 0;
  return actionRestHeight >= 0 ? actionRestHeight : floatingAction.height();
}

}  // namespace

ZdsSideShellGeometry ZdsShellGeometry::side(bool sidebar, QSizeF window, const ZdsWindowInsets& insets,
                                            QSizeF floatingAction, double actionRestHeight) {
  ZdsSideShellGeometry g;
  const double s = insets.start();
  const double e = insets.end();
  const double t = insets.top;
  const double b = insets.bottom;
  const double k = insets.keyboard;
  const double columnWidth = (sidebar ? 240 : 80) + s;
  const double pageWidth = std::max(0.0, window.width() - columnWidth);
  if (insets.rightToLeft) {
    g.column = QRectF(window.width() - columnWidth, 0, columnWidth, window.height());
    g.columnInset = QMarginsF(0, t, s, b);
    g.pageArea = QRectF(0, 0, pageWidth, window.height());
  } else {
    g.column = QRectF(0, 0, columnWidth, window.height());
    g.columnInset = QMarginsF(s, t, 0, b);
    g.pageArea = QRectF(columnWidth, 0, pageWidth, window.height());
  }
  // The card already ends b + 8 above the window's bottom, so just the keyboard's reach beyond
  // that counts: k 300 and b 40 give 252, while k 30 gives 0.
  const double keyboardAllowance = sidebar ? std::max(0.0, k - b - 8) : k;
  // The rail takes the larger of the two, not their sum, since both are measured from the window's
  // bottom edge: b 40 and k 300 give 300.
  const double bottom = std::max(sidebar ? 0.0 : b, keyboardAllowance);
  const double end = sidebar ? 0 : e;
  const double top = sidebar ? 0 : t;
  g.pageInsets = insets.rightToLeft ? QMarginsF(end, top, 0, bottom) : QMarginsF(0, top, end, bottom);
  if (sidebar) {
    // The card: 0 at the start, t + 8 at the top, e + 8 at the end, b + 8 at the bottom.
    const double left = insets.rightToLeft ? e + 8 : 0;
    const double right = insets.rightToLeft ? 0 : e + 8;
    g.card = QRectF(left, t + 8, std::max(0.0, pageWidth - left - right), std::max(0.0, window.height() - t - 16 - b));
  } else {
    g.card = QRectF(0, 0, pageWidth, window.height());
  }
  const double fromEnd = sidebar ? 24 : 24 + e;
  const double x = insets.rightToLeft ? fromEnd : pageWidth - fromEnd - floatingAction.width();
  // The current height is subtracted, so a growing action keeps its bottom edge in place and
  // extends upwards.
  g.floatingAction = QPointF(x, window.height() - bottom - 24 - floatingAction.height());
  g.pageBottom = g.card.bottom();
  if (const double rest = restingHeight(floatingAction, actionRestHeight); rest > 0) {
    // The page ends above the action, which then sits below every page
    // control: the page needs no bottom inset of its own.
    g.pageBottom = std::min(g.pageBottom, window.height() - bottom - 24 - rest - kPageGapAboveAction);
    // The page's end already subtracts this clearance; leaving the inset would count it twice.
    g.pageInsets.setBottom(0);
  }
  return g;
}

ZdsCompactShellGeometry ZdsShellGeometry::compact(QSizeF window, const ZdsWindowInsets& insets, double dockHeight,
                                                  QSizeF floatingAction, double actionRestHeight) {
  ZdsCompactShellGeometry g;
  const bool keyboardOpen = insets.keyboard > 0;
  const double above = insets.bottom + 12;  // B
  g.pageBottomInset = keyboardOpen ? insets.keyboard : above + dockHeight + 16;
  const double bottom = keyboardOpen ? insets.keyboard + 12 : above + dockHeight + 16;
  const double fromEnd = insets.end() + 16;
  const double x = insets.rightToLeft ? fromEnd : window.width() - fromEnd - floatingAction.width();
  g.floatingAction = QPointF(x, window.height() - bottom - floatingAction.height());
  if (!keyboardOpen) {
    const double left = insets.left + 12;
    const double right = insets.right + 12;
    g.dock =
        QRectF(left, window.height() - above - dockHeight, std::max(0.0, window.width() - left - right), dockHeight);
  }
  // The page ends above the action at rest, else above the dock, else at
  // the keyboard; what floats stays below it, so the page needs no inset.
  const double rest = restingHeight(floatingAction, actionRestHeight);
  if (rest > 0) {
    g.pageBottom = window.height() - bottom - rest - kPageGapAboveAction;
  } else {
    // No dock means the keyboard is open, and the page then meets it without a gap: 740 − 280 =
    // 460.
    g.pageBottom = g.dock ? g.dock->top() - kPageGapAboveAction : window.height() - insets.keyboard;
  }
  g.pageBottomInset = 0;
  return g;
}

std::optional<int> ZdsShellGeometry::selectedDockDestination(int currentIndex, const QList<bool>& secondary,
                                                             const QList<std::optional<int>>& parents) {
  // QList::value returns the given default out of range, so an index past the list counts as
  // primary and comes back unchanged.
  if (!secondary.value(currentIndex, false)) return currentIndex;
  return parents.value(currentIndex, std::nullopt);
}

double ZdsShellGeometry::dockFilamentPosition(int j, int n, double innerWidth, bool rightToLeft) {
  const double slot = innerWidth / std::max(n, 1);
  const int at = rightToLeft ? n - 1 - j : j;
  // Half the slot's spare room centres a 20 px bar: 328 over 5 slots is 65.6 each, so slot 0
  // starts at 22.8, or at 285.2 when mirrored.
  return at * slot + (slot - 20) / 2;
}

std::optional<double> ZdsShellGeometry::revealTarget(double rowTop, double rowHeight, double offset, double viewport,
                                                     double maxExtent) {
  double target;
  if (rowTop < offset) {
    target = rowTop;
  } else if (rowTop + rowHeight > offset + viewport) {
    target = rowTop + rowHeight - viewport;
  } else {
    return std::nullopt;
  }
  // std::clamp requires an upper bound no lower than the lower one, hence the inner max for a
  // negative extent. A target of 520 with an extent of 500 becomes 500.
  return std::clamp(target, 0.0, std::max(0.0, maxExtent));
}

std::optional<QMarginsF> ZdsShellGeometry::snackBarInsets(ZdsShellKind kind, const ZdsWindowInsets& insets,
                                                          double dockHeight) {
  // An open keyboard is tested first and overrides the shell, so the rail and sidebar get an inset
  // too.
  if (insets.keyboard > 0) return QMarginsF(16, 8, 16, insets.keyboard + 12);
  if (kind == ZdsShellKind::compact) return QMarginsF(16, 8, 16, insets.bottom + 12 + dockHeight + 12);
  return std::nullopt;
}

}  // namespace zelvane
