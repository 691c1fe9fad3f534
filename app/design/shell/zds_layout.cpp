/*
 * Turns a window's width and text scale into a set of layout values. The width selects a class
 * with its fixed values, then large text may replace that class by the next smaller one. Calls for
 * an object take both inputs from ZdsScopes.
 */
#include "app/design/shell/zds_layout.h"

#include <cmath>

#include "app/design/zds_scopes.h"
#include "app/design/zds_typography.h"

namespace zelvane {

ZdsLayout ZdsLayout::ofClass(ZdsWindowClass windowClass) {
  switch (windowClass) {
    case ZdsWindowClass::compact:
      return {ZdsWindowClass::compact, 16, 640, 1, 28};
    case ZdsWindowClass::medium:
      return {ZdsWindowClass::medium, 24, 760, 2, 28};
    case ZdsWindowClass::expanded:
      return {ZdsWindowClass::expanded, 32, 1120, 2, 28};
    case ZdsWindowClass::large:
      return {ZdsWindowClass::large, 40, 1280, 3, 32};
  }
  return {};
}

ZdsLayout ZdsLayout::fromWidth(double width) {
  // A NaN fails every comparison and lands on compact.
  if (width >= 1440) return ofClass(ZdsWindowClass::large);
  if (width >= 1024) return ofClass(ZdsWindowClass::expanded);
  if (width >= 600) return ofClass(ZdsWindowClass::medium);
  return ofClass(ZdsWindowClass::compact);
}

ZdsLayout ZdsLayout::forWindow(double width, double textScaleFactor) {
  const ZdsLayout layout = fromWidth(width);
  const double scaled = ZdsTextScaler{textScaleFactor}.scale(10) / 10;
  // The negated test also keeps the layout when the scale is NaN.
  if (!(scaled >= demotingTextScale)) return layout;
  switch (layout.windowClass) {
    case ZdsWindowClass::compact:
      return layout;
    case ZdsWindowClass::medium:
      // Each demotion passes a width just under its own class's threshold, 599 against the 600 of
      // medium, so these numbers must move with those in `fromWidth`.
      return fromWidth(599);
    case ZdsWindowClass::expanded:
      return fromWidth(1023);
    case ZdsWindowClass::large:
      return fromWidth(1439);
  }
  return layout;
}

ZdsLayout ZdsLayout::of(const QObject* object) {
  return forWindow(ZdsScopes::widthOf(object), ZdsScopes::textScaleOf(object));
}

}  // namespace zelvane
