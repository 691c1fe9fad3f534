// What a particle field draws: the shape of its mark, where the mark sits,
// the colours of its dots, and the mark's vector geometry in the unit square.
#pragma once

#include <QtGui/qrgb.h>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <optional>
#include <vector>

namespace zelvane {

enum class ZdsParticleShape { shield, key, seal, heirs, orbit, spark, pulse };

// An alignment whose horizontal part counts from the start edge of the
// reading direction: start = −1, centre = 0, end = 1.
struct ZdsDirectionalAlignment {
  double start = 0;
  double y = 0;
  static constexpr ZdsDirectionalAlignment centreEnd() { return {1, 0}; }
  // (x, y) for a reading direction.
  QPointF resolve(bool rightToLeft) const { return {rightToLeft ? -start : start, y}; }
  friend bool operator==(const ZdsDirectionalAlignment&, const ZdsDirectionalAlignment&) = default;
};

struct ZdsDirectionalInsets {
  double start = 0, top = 0, end = 0, bottom = 0;
  static constexpr ZdsDirectionalInsets all(double v) { return {v, v, v, v}; }
  // (left, top, right, bottom) for a reading direction.
  QRectF shrink(const QRectF& rect, bool rightToLeft) const {
    const double left = rightToLeft ? end : start, right = rightToLeft ? start : end;
    return rect.adjusted(left, top, -right, -bottom);
  }
  friend bool operator==(const ZdsDirectionalInsets&, const ZdsDirectionalInsets&) = default;
};

struct ZdsParticleMark {
  ZdsParticleShape shape = ZdsParticleShape::shield;
  ZdsDirectionalAlignment alignment = ZdsDirectionalAlignment::centreEnd();
  double extent = 0;
  std::optional<QPointF> anchor;
  ZdsDirectionalInsets padding;
  std::optional<std::vector<double>> shares;  // read by `heirs` only

  friend bool operator==(const ZdsParticleMark&, const ZdsParticleMark&) = default;
};
size_t qHash(const ZdsParticleMark& mark, size_t seed = 0);

struct ZdsParticleStyle {
  static constexpr double baseOpacity = 0.62;
  static constexpr double twinkle = 0.26;
  std::vector<QRgb> palette{0xFF000000};
  std::optional<QRgb> glow;

  friend bool operator==(const ZdsParticleStyle&, const ZdsParticleStyle&) = default;
};
size_t qHash(const ZdsParticleStyle& style, size_t seed = 0);

// A mark in the unit square (x right, y down): stroked paths, then discs.
struct ZdsParticleGeometry {
  struct Stroke {
    QPainterPath path;
    double width;
  };
  struct Dot {
    QPointF centre;
    double radius;
  };
  std::vector<Stroke> strokes;
  std::vector<Dot> dots;

  static ZdsParticleGeometry of(const ZdsParticleMark& mark);
  // The owner-and-heirs figure for a list of shares (none: the default three).
  static ZdsParticleGeometry heirs(const std::optional<std::vector<double>>& shares);
};

}  // namespace zelvane
