// Elevation shadows and corner shapes of the design system's surfaces.
#pragma once

#include <QtGui/qrgb.h>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

namespace zelvane {

enum class ZdsElevation { none, e1, e2, e3, hero };

// One box shadow: offsets are logical pixels, painted in list order.
struct ZdsBoxShadow {
  QRgb color = 0;
  QPointF offset;
  double blurRadius = 0;
  double spreadRadius = 0;

  friend bool operator==(const ZdsBoxShadow&, const ZdsBoxShadow&) = default;
};

class ZdsShadows {
 public:
  // The shadows of an elevation, built afresh on every call; `none` returns
  // one shared empty list.
  static QList<ZdsBoxShadow> of(ZdsElevation elevation);
};

// The platforms whose corner curve the shape follows.
// (`linux` is a predefined macro for moc, hence `linuxDesktop`.)
enum class ZdsPlatform { android, iOS, macOS, windows, linuxDesktop, fuchsia };

enum class ZdsShapeKind { roundedRectangle, roundedSuperellipse };

// The outline of a surface: one circular radius at all four corners, no border
// side.
struct ZdsShape {
  ZdsShapeKind kind = ZdsShapeKind::roundedRectangle;
  double radius = 0;

  // The outline of the shape laid over a rectangle.
  QPainterPath path(const QRectF& rect) const;

  friend bool operator==(const ZdsShape&, const ZdsShape&) = default;
};

class ZdsShapes {
 public:
  static bool superellipse(ZdsPlatform platform);
  static ZdsShape of(ZdsPlatform platform, double radius);
  // The platform this program runs on.
  static ZdsPlatform currentPlatform();
};

}  // namespace zelvane
