/*
 * Carries a highlight from its target to the pixels: a setter passes the target on, the track
 * decides between placing, jumping and springing, and a timer advances the spring until it
 * settles. Each step emits moved and schedules a repaint, whose rectangle is computed from the
 * track's current value. Changes of shape leave the track alone and just repaint.
 */
#include "app/design/shell/zds_shell_highlights.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/design/zds_scopes.h"

namespace zelvane {

bool ZdsSpringTrack::retarget(double target, bool reduced, qint64 nowMs) {
  if (!value_) {
    value_.emplace(target);
    return false;
  }
  const auto heading = value_->target();
  // Compares with the goal while moving and with the value at rest, so a repeated target does not
  // restart the spring; the result still reports motion, which keeps the timer running.
  if (heading ? *heading == target : value_->value() == target) return moving();
  if (reduced) {
    value_->set(target);
    return false;
  }
  value_->springTo(ZdsMotion::snap, target, nowMs);
  return true;
}

bool ZdsSpringTrack::advance(qint64 nowMs) { return value_ && value_->advance(nowMs); }

namespace {

void paintRounded(QPainter* painter, const QRectF& box, double radius, QRgb colour) {
  if (box.isEmpty()) return;
  painter->setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  const double r = std::min({radius, box.width() / 2, box.height() / 2});
  path.addRoundedRect(box, r, r);
  // fromRgba keeps the alpha; the QColor(QRgb) constructor would drop it and paint the translucent
  // selection fill opaque.
  painter->fillPath(path, QColor::fromRgba(colour));
}

}  // namespace

// ---- Shared ----

ZdsSpringHighlight::ZdsSpringHighlight(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  frames_.setInterval(16);
  connect(&frames_, &QTimer::timeout, this, &ZdsSpringHighlight::tick);
}

void ZdsSpringHighlight::retarget(double target) {
  if (target_ == target) return;
  target_ = target;
  emit changed();
  // Until QML has finished building the item the target is merely stored; componentComplete then
  // follows the last one, so initial bindings cause no animation.
  if (isComponentComplete()) follow();
}

void ZdsSpringHighlight::restyle() {
  emit changed();
  update();
}

void ZdsSpringHighlight::componentComplete() {
  QQuickPaintedItem::componentComplete();
  if (target_) follow();
}

void ZdsSpringHighlight::follow() {
  if (track_.retarget(*target_, ZdsScopes::reducedOf(this), clock_())) {
    frames_.start();
  } else {
    frames_.stop();
  }
  emit moved();
  update();
}

void ZdsSpringHighlight::tick() {
  if (!track_.advance(clock_())) frames_.stop();
  // Sent after the last advance as well, so the settled value reaches bindings and screen.
  emit moved();
  update();
}

// ---- Filament ----

ZdsShellFilament::ZdsShellFilament(QQuickItem* parent) : ZdsSpringHighlight(parent) {}

void ZdsShellFilament::setVertical(bool vertical) {
  if (vertical_ == vertical) return;
  vertical_ = vertical;
  restyle();
}

void ZdsShellFilament::setTarget(double target) {
  // Stored before the base emits changed, so that a reader of the property sees the new value.
  // There is no equality test here because a first target of 0 equals the default and would not
  // place the bar.
  target_ = target;
  retarget(target);
}

void ZdsShellFilament::setCrossOffset(double offset) {
  if (crossOffset_ == offset) return;
  crossOffset_ = offset;
  restyle();
}

void ZdsShellFilament::setLength(double length) {
  if (length_ == length) return;
  length_ = length;
  restyle();
}

void ZdsShellFilament::setRightToLeft(bool rightToLeft) {
  if (rightToLeft_ == rightToLeft) return;
  rightToLeft_ = rightToLeft;
  restyle();
}

double ZdsShellFilament::drawnLength() const {
  // At a speed of 800 a 20 px bar is drawn 30 long; from 960 on it stays at 32.
  return length_ * (1 + std::min(std::abs(track().velocity()) / 1600, 0.6));
}

QRectF ZdsShellFilament::bar() const {
  if (!track().placed()) return {};
  const double drawn = drawnLength();
  // Half the extra length goes before the value: at 14 with 32 drawn, the bar begins at 8 and
  // stays centred.
  const double begin = track().value() - (drawn - length_) / 2;
  if (!vertical_) return QRectF(begin, crossOffset_, drawn, thickness);
  const double x = rightToLeft_ ? width() - crossOffset_ - thickness : crossOffset_;
  return QRectF(x, begin, thickness, drawn);
}

void ZdsShellFilament::paint(QPainter* painter) { paintRounded(painter, bar(), 1.5, colour); }

// ---- Selection fill ----

ZdsShellSelectionFill::ZdsShellSelectionFill(QQuickItem* parent) : ZdsSpringHighlight(parent) {}

void ZdsShellSelectionFill::setFillTop(double top) {
  fillTop_ = top;
  retarget(top);
}

void ZdsShellSelectionFill::setStartOffset(double offset) {
  if (startOffset_ == offset) return;
  startOffset_ = offset;
  restyle();
}

void ZdsShellSelectionFill::setFillWidth(double width) {
  if (fillWidth_ == width) return;
  fillWidth_ = width;
  restyle();
}

void ZdsShellSelectionFill::setFillHeight(double height) {
  if (fillHeight_ == height) return;
  fillHeight_ = height;
  restyle();
}

void ZdsShellSelectionFill::setRadius(double radius) {
  if (radius_ == radius) return;
  radius_ = radius;
  restyle();
}

void ZdsShellSelectionFill::setRightToLeft(bool rightToLeft) {
  if (rightToLeft_ == rightToLeft) return;
  rightToLeft_ = rightToLeft;
  restyle();
}

QRectF ZdsShellSelectionFill::box() const {
  if (!track().placed()) return {};
  const double w = fillWidth_ < 0 ? std::max(0.0, width() - startOffset_) : fillWidth_;
  // A fill 56 wide at offset 4 in an 80 px item gets x 20 when mirrored, and 4 otherwise.
  const double x = rightToLeft_ ? width() - startOffset_ - w : startOffset_;
  return QRectF(x, track().value(), w, fillHeight_);
}

void ZdsShellSelectionFill::paint(QPainter* painter) { paintRounded(painter, box(), radius_, colour); }

}  // namespace zelvane
