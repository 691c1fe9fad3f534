/*
 * Maps an elevation to its list of box shadows, and a platform and radius to a corner shape that
 * can draw its own outline. ZdsShapes picks the kind of corner, and ZdsShape::path turns it into a
 * painter path for a given rectangle.
 */
#include "app/design/zds_shadows.h"

#include <algorithm>

#include "app/design/zds_colors.h"

namespace zelvane {

namespace {

ZdsBoxShadow darkShadow(double alpha, double dx, double dy, double blur, double spread = 0) {
  return ZdsBoxShadow{zdsWithAlpha(ZdsColors::dark, alpha), QPointF(dx, dy), blur, spread};
}

}  // namespace

QList<ZdsBoxShadow> ZdsShadows::of(ZdsElevation elevation) {
  static const QList<ZdsBoxShadow> none;
  switch (elevation) {
    case ZdsElevation::none:
      return none;
    case ZdsElevation::e1:
      // The second entry has no offset and no blur, so its spread of 1 makes an even hairline ring
      // around the box.
      return {darkShadow(0.06, 0, 1, 2), ZdsBoxShadow{ZdsColors::hairline, QPointF(0, 0), 0, 1}};
    case ZdsElevation::e2:
      return {darkShadow(0.22, 0, 12, 32, -12), darkShadow(0.08, 0, 1, 3)};
    case ZdsElevation::e3:
      return {darkShadow(0.30, 0, 32, 64, -16), darkShadow(0.10, 0, 2, 8)};
    case ZdsElevation::hero:
      return {darkShadow(0.55, 0, 24, 48, -24), darkShadow(0.10, 0, 2, 8)};
  }
  // Reached only by a value outside the enumeration. Without a default case, compilers can warn
  // when a new elevation is not handled.
  return none;
}

bool ZdsShapes::superellipse(ZdsPlatform platform) {
  return platform == ZdsPlatform::iOS || platform == ZdsPlatform::android || platform == ZdsPlatform::macOS;
}

ZdsShape ZdsShapes::of(ZdsPlatform platform, double radius) {
  return ZdsShape{superellipse(platform) ? ZdsShapeKind::roundedSuperellipse : ZdsShapeKind::roundedRectangle, radius};
}

ZdsPlatform ZdsShapes::currentPlatform() {
#if defined(Q_OS_IOS)
  return ZdsPlatform::iOS;
#elif defined(Q_OS_ANDROID)
  return ZdsPlatform::android;
#elif defined(Q_OS_MACOS)
  return ZdsPlatform::macOS;
#elif defined(Q_OS_WIN)
  return ZdsPlatform::windows;
#else
  // Any other system ends up here as well, and fuchsia is never returned.
  return ZdsPlatform::linuxDesktop;
#endif
}

QPainterPath ZdsShape::path(const QRectF& rect) const {
  QPainterPath outline;
  // The radius is held to half the shorter side: 100 on an 80 × 40 rectangle becomes 20. The
  // rectangle must not have a negative width or height, since std::clamp needs its lower bound not
  // to exceed the upper.
  const double r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
  if (kind == ZdsShapeKind::roundedRectangle || r == 0) {
    outline.addRoundedRect(rect, r, r);
    return outline;
  }
  // A continuous corner: each corner's curve starts further along the edge
  // than a circular arc would (1.28 × r) and meets the edge without a jump in
  // curvature, which reads as the superellipse of the Apple and Material
  // platforms.
  const double reach = std::min(r * 1.28, std::min(rect.width(), rect.height()) / 2);
  // For r = 10 on 100 × 40, reach is 12.8 and pull 8.192; for r = 20 the reach of 25.6 is capped
  // at 20 and the vertical edges shrink to nothing. The control points lie on the edge lines, so
  // curve and edge join without a kink.
  const double pull = reach * 0.64;
  const double l = rect.left(), t = rect.top(), ri = rect.right(), b = rect.bottom();
  // Runs clockwise from the top edge, and the last curve ends at this same point.
  outline.moveTo(l + reach, t);
  outline.lineTo(ri - reach, t);
  outline.cubicTo(ri - reach + pull, t, ri, t + reach - pull, ri, t + reach);
  outline.lineTo(ri, b - reach);
  outline.cubicTo(ri, b - reach + pull, ri - reach + pull, b, ri - reach, b);
  outline.lineTo(l + reach, b);
  outline.cubicTo(l + reach - pull, b, l, b - reach + pull, l, b - reach);
  outline.lineTo(l, t + reach);
  outline.cubicTo(l, t + reach - pull, l + reach - pull, t, l + reach, t);
  outline.closeSubpath();
  return outline;
}

}  // namespace zelvane
