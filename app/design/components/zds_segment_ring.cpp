/*
 * Works out the geometry of a segmented ring and paints it, with newly lit segments popping in and
 * a comet circling outside. Changes of count or state are gathered by scheduleUpdate() and
 * compared with the last applied pair in applyUpdate(), which decides whether a refill, the comet
 * or a shake begins. Both animations are kept as start times on clock_, so paint() derives their
 * progress from the moment it runs. The frames_ timer just asks for repaints and stops once
 * neither animation is active.
 */
#include "app/design/components/zds_segment_ring.h"

#include <QPainter>
#include <QPen>
#include <QtMath>
#include <cmath>

#include "app/design/components/zds_spring.h"
#include "app/design/zds_colors.h"
#include "app/design/zds_scopes.h"

namespace zelvane {
namespace {

QRectF circleBox(QPointF c, double r) { return QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r); }

// The shared pop spring, from 0 to 1 at rest.
const ZdsSpringSimulation& pop() {
  static const ZdsSpringSimulation simulation(ZdsMotion::pop, 0, 1, 0);
  return simulation;
}

}  // namespace

std::optional<double> ZdsRingGeometry::popScale(int i, int total, int lit, int litBefore, double refillValue,
                                                int durationMs) {
  if (!(refillValue < 1 && litBefore < lit)) return std::nullopt;
  // Lit segments fill the end of the index range, so the regained ones run from total - lit up to,
  // but not including, total - litBefore. With total 30, lit 30 and litBefore 10 they are 0 to 19.
  if (i < total - lit || i >= total - litBefore) return std::nullopt;
  const int k = i - (total - lit);
  const int t = durationMs > 0 ? durationMs : 1;
  // In a refill of 690 ms, the segment with k = 19 starts at 228 ms and ends its 450 ms pop at 678
  // ms, just inside the refill.
  const double d = (refillValue * t - staggerMs * k) / popMs;
  if (d <= 0) return 0.0;
  // A finished pop holds the spring's value at 0.45 until the refill ends and this method returns
  // no scale.
  return pop().x(0.45 * std::min(d, 1.0));
}

ZdsRingGeometry::Segment ZdsRingGeometry::segment(int i, int total, int lit, int litBefore, double refillValue,
                                                  int durationMs, double thickness) {
  const auto scale = popScale(i, total, lit, litBefore, refillValue, durationMs);
  // Exactly 0 marks a waiting segment, which must look unlit although lit() already counts it.
  if (scale && *scale == 0) return {false, thickness};
  if (!ZdsRingGeometry::lit(i, total, lit)) return {false, thickness};
  // The clamp bounds the spring's low start and its overshoot: a thickness of 10 stays between 6
  // and 12. A segment without a scale gets its full thickness.
  return {true, thickness * std::clamp(scale.value_or(1.0), 0.6, 1.2)};
}

QPainterPath ZdsRingGeometry::segmentPath(QPointF centre, double r, double thickness, double startDeg, double sweepDeg,
                                          bool* filled) {
  // Two pixels are trimmed from each end and each edge because paint() strokes the filled outline
  // with a 4 px pen, which adds them back. At r = 95 each end loses about 1.2°, so a 9° sweep
  // leaves about 6.6°.
  const double trimDeg = qRadiansToDegrees(2 / r);
  const double e = sweepDeg - qRadiansToDegrees(4 / r);
  const double inner = r - thickness / 2 + 2;
  const double outer = r + thickness / 2 - 2;
  QPainterPath path;
  if (e > 0 && inner < outer) {
    const double from = startDeg + trimDeg;
    // Qt counts arc angles counter-clockwise, so the clockwise angles are negated. The inner arc
    // runs backwards to let closeSubpath() join the two ends.
    path.arcMoveTo(circleBox(centre, outer), -from);
    path.arcTo(circleBox(centre, outer), -from, -e);
    path.arcTo(circleBox(centre, inner), -(from + e), e);
    path.closeSubpath();
    *filled = true;
  } else {
    path.arcMoveTo(circleBox(centre, r), -startDeg);
    path.arcTo(circleBox(centre, r), -startDeg, -sweepDeg);
    *filled = false;
  }
  return path;
}

ZdsSegmentRingItem::ZdsSegmentRingItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  frames_.setInterval(16);
  connect(&frames_, &QTimer::timeout, this, &ZdsSegmentRingItem::frame);
}

void ZdsSegmentRingItem::setLit(int lit) {
  if (lit == lit_) return;
  lit_ = lit;
  scheduleUpdate();
}

void ZdsSegmentRingItem::setTotal(int total) {
  if (total == total_) return;
  total_ = total;
  scheduleUpdate();
}

void ZdsSegmentRingItem::setCheckInStateIndex(int state) {
  const auto next = static_cast<ZdsCheckInState>(std::clamp(state, 0, 4));
  if (next == state_) return;
  state_ = next;
  scheduleUpdate();
}

void ZdsSegmentRingItem::setThickness(double thickness) {
  if (thickness == thickness_) return;
  thickness_ = thickness;
  // Thickness is not part of Applied, so a repaint is enough.
  update();
  emit ringChanged();
}

void ZdsSegmentRingItem::setHero(bool hero) {
  if (hero == hero_) return;
  hero_ = hero;
  update();
  emit ringChanged();
}

void ZdsSegmentRingItem::componentComplete() {
  QQuickPaintedItem::componentComplete();
  applyUpdate();
}

void ZdsSegmentRingItem::scheduleUpdate() {
  emit ringChanged();
  update();
  // Before completion, componentComplete() does the applying. Later, one queued call covers all
  // setters of a turn: if a new lit were applied ahead of accepted, previous.lit would already
  // equal it and no refill would start.
  if (!isComponentComplete() || updateQueued_) return;
  updateQueued_ = true;
  QMetaObject::invokeMethod(this, &ZdsSegmentRingItem::applyUpdate, Qt::QueuedConnection);
}

double ZdsSegmentRingItem::refillValue() const {
  // Without a refill the value reads as finished, which turns popScale() off.
  if (!refillStart_ || refillDurationMs_ <= 0) return 1;
  return std::min(1.0, (clock_() - *refillStart_) / static_cast<double>(refillDurationMs_));
}

double ZdsSegmentRingItem::cometValue() const {
  if (!cometStart_) return cometRest_;
  const qint64 elapsed = clock_() - *cometStart_;
  return (elapsed % ZdsRingGeometry::cometMs) / static_cast<double>(ZdsRingGeometry::cometMs);
}

void ZdsSegmentRingItem::applyUpdate() {
  updateQueued_ = false;
  const Applied current{lit_, state_};
  // The first update has nothing to compare with, so a ring created as failed does not shake.
  if (!applied_) {
    // The state is created: the ring shows the count it is given.
    litBefore_ = lit_;
    applied_ = current;
    syncComet();
    return;
  }
  const Applied previous = *applied_;
  applied_ = current;
  syncComet();
  const bool reduced = ZdsScopes::reducedOf(this);
  if (current.state == ZdsCheckInState::accepted && previous.state != ZdsCheckInState::accepted) {
    litBefore_ = previous.lit;
    // A falling count adds 0, and max() keeps the clamp's upper bound from going below its lower
    // one.
    const int added = std::clamp(current.lit - previous.lit, 0, std::max(total_, 0));
    if (reduced || added == 0) {
      refillStart_.reset();
    } else {
      refillDurationMs_ = ZdsRingGeometry::refillDurationMs(added);
      refillStart_ = clock_();
      frames_.start();
    }
  } else if (current.lit != previous.lit && !refillRunning()) {
    // During a refill litBefore_ stays as it is, since popScale() takes the end of the popping run
    // from it.
    litBefore_ = current.lit;
  }
  if (current.state == ZdsCheckInState::failed && previous.state != ZdsCheckInState::failed) {
    ++shakeCount_;
    emit shakeCountChanged();
  }
  update();
}

void ZdsSegmentRingItem::syncComet() {
  const bool run = state_ == ZdsCheckInState::pending && !ZdsScopes::reducedOf(this);
  if (run && !cometStart_) {
    // The start is backdated so that the comet resumes where it stopped: a rest of 0.25 puts it
    // 225 ms in the past.
    cometStart_ = clock_() - static_cast<qint64>(cometRest_ * ZdsRingGeometry::cometMs);
    frames_.start();
  } else if (!run && cometStart_) {
    // The position must be read before the reset, after which cometValue() returns cometRest_
    // itself.
    cometRest_ = cometValue();
    cometStart_.reset();
  }
}

void ZdsSegmentRingItem::frame() {
  if (refillStart_ && refillValue() >= 1) refillStart_.reset();
  if (!refillStart_ && !cometStart_) frames_.stop();
  update();
}

void ZdsSegmentRingItem::paint(QPainter* painter) {
  // sweep() divides by the total, so zero has to leave here.
  if (total_ <= 0) return;
  painter->setRenderHint(QPainter::Antialiasing, true);
  const QPointF centre(width() / 2, height() / 2);
  const double o = ZdsRingGeometry::overhang;
  // An item of 216 px gives r = 95, and the comet's outer edge lies at 95 + 9 + 2.5 = 106.5,
  // within the half width of 108.
  const double r = ZdsRingGeometry::radius(size() - QSizeF(2 * o, 2 * o));
  const QColor litColour = QColor::fromRgba(hero_ ? ZdsColors::goldLight : ZdsColors::ink);
  const QColor trackColour = QColor::fromRgba(hero_ ? ZdsColors::shared().heroTrack() : ZdsColors::hairline);
  // Read once, so that all segments of one painting share the same moment.
  const double refill = refillValue();
  const double sweep = ZdsRingGeometry::sweep(total_);
  for (int i = 0; i < total_; ++i) {
    const auto look = ZdsRingGeometry::segment(i, total_, lit_, litBefore_, refill, refillDurationMs_, thickness_);
    const QColor colour = look.lit ? litColour : trackColour;
    bool filled = false;
    const QPainterPath path =
        ZdsRingGeometry::segmentPath(centre, r, look.thickness, ZdsRingGeometry::start(i, total_), sweep, &filled);
    if (filled) {
      painter->fillPath(path, colour);
      painter->strokePath(path, QPen(colour, 4, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    } else {
      painter->strokePath(path, QPen(colour, look.thickness, Qt::SolidLine, Qt::FlatCap));
    }
  }
  if (state_ == ZdsCheckInState::pending) {
    const double comet = cometValue();
    const QRectF box = circleBox(centre, r + 9);
    // The arcs go from the transparent tail to the head, so each brighter round cap lies over the
    // dimmer arc before it.
    for (int j = 0; j < 12; ++j) {
      QColor colour = QColor::fromRgba(ZdsRingGeometry::cometColour);
      colour.setAlphaF(ZdsRingGeometry::cometAlpha(j));
      QPainterPath arc;
      const double from = ZdsRingGeometry::cometStart(comet, j);
      arc.arcMoveTo(box, -from);
      arc.arcTo(box, -from, -7.5);
      painter->strokePath(arc, QPen(colour, 5, Qt::SolidLine, Qt::RoundCap));
    }
  }
}

}  // namespace zelvane
