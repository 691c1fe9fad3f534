/*
 * Turns mouse, touch, hover, key and focus events into taps and painted feedback. Input handlers
 * change the pressed, hovered and focused flags, which paint and the ring read; the splash and the
 * shape change are computed from their start times on the clock, while a timer only asks for
 * repaints until both have ended. The ring is a child item because it draws outside the target's
 * bounds. The hit area paints nothing: it sizes itself from its children, centres them when
 * polished and reports taps that land around them.
 */
#include "app/design/components/zds_tap_target.h"

#include <algorithm>

#include <QKeyEvent>
#include <QPainter>
#include <QPen>
#include <cmath>

#include "app/design/zds_colors.h"
#include "app/design/zds_scopes.h"

namespace zelvane {
namespace {

constexpr int splashMs = 300;

QColor colour(QRgb rgba) { return QColor::fromRgba(rgba); }

// Room around the target for a ring drawn outside it (offset + 1 and half
// the 2 px stroke).
double ringMargin(double offset) { return std::max(0.0, offset + 1) + 2; }

}  // namespace

ZdsInkColors ZdsInkColors::of(bool hero) {
  const QRgb base = hero ? ZdsColors::white : ZdsColors::ink;
  return {colour(zdsWithAlpha(base, hero ? 0.08 : 0.04)), colour(zdsWithAlpha(base, hero ? 0.12 : 0.06)),
          colour(zdsWithAlpha(base, hero ? 0.10 : 0.06)), colour(hero ? ZdsColors::goldLight : ZdsColors::ink)};
}

// With offset 2 a 40 × 20 target gives a 46 × 26 box starting at (-3, -3), and radius 8 becomes
// 11. The 2 px stroke then covers 2 to 4 px outside the target, which leaves the gap that the
// offset names. A radius too large for the box is capped at half its shorter side, here 13.
QPainterPath zdsFocusRingPath(const QSizeF& size, double radius, bool circle, double offset) {
  const double inflate = offset + 1;
  const QRectF box = QRectF(QPointF(0, 0), size).adjusted(-inflate, -inflate, inflate, inflate);
  QPainterPath path;
  if (circle) {
    path.addEllipse(box);
  } else {
    const double r = std::clamp(radius + inflate, 0.0, std::min(box.width(), box.height()) / 2);
    path.addRoundedRect(box, r, r);
  }
  return path;
}

ZdsFocusRing::ZdsFocusRing(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  setZ(1000);
  setVisible(false);
}

void ZdsFocusRing::setRing(const QColor& colour, double radius, bool circle, double offset, QSizeF target) {
  const double margin = ringMargin(offset);
  // The item must be larger than the target or the stroke would be cut off: offset 2 gives a
  // margin of 5 on every side, 1 px more than the stroke reaches.
  setPosition(QPointF(-margin, -margin));
  setSize(target + QSizeF(2 * margin, 2 * margin));
  if (colour == colour_ && radius == radius_ && circle == circle_ && offset == offset_ && target == target_) return;
  colour_ = colour;
  radius_ = radius;
  circle_ = circle;
  offset_ = offset;
  target_ = target;
  ++repaints_;
  update();
}

void ZdsFocusRing::paint(QPainter* painter) {
  const double margin = ringMargin(offset_);
  painter->setRenderHint(QPainter::Antialiasing, true);
  // The path is in the target's coordinates, whose origin lies one margin inside this item.
  painter->translate(margin, margin);
  painter->strokePath(zdsFocusRingPath(target_, radius_, circle_, offset_), QPen(colour_, 2));
}

ZdsTapTarget::ZdsTapTarget(QQuickItem* parent) : QQuickPaintedItem(parent), ring_(new ZdsFocusRing(this)) {
  setAntialiasing(true);
  // Hover is tracked even while the target is not tappable; paint leaves out the tint in that
  // case.
  setAcceptHoverEvents(true);
  frames_.setInterval(16);
  // Finished animations are cleared before the stop test, and the update after it paints one last
  // frame without the splash and with the final shape.
  connect(&frames_, &QTimer::timeout, this, [this] {
    if (!splashRadius()) splashStart_.reset();
    if (shapeStart_ && clock_() - *shapeStart_ >= shapeChangeMs) shapeStart_.reset();
    if (!splashStart_ && !shapeStart_) frames_.stop();
    update();
  });
  // setTappable returns early for the default value, so the initial state has to be applied here.
  applyTappable();
}

void ZdsTapTarget::setTappable(bool tappable) {
  if (tappable == tappable_) return;
  tappable_ = tappable;
  applyTappable();
  emit changed();
}

void ZdsTapTarget::applyTappable() {
  setAcceptedMouseButtons(tappable_ ? Qt::LeftButton : Qt::NoButton);
  setAcceptTouchEvents(tappable_);
  setActiveFocusOnTab(tappable_);
  setFlag(ItemIsFocusScope, false);
  // A press under way is cancelled, so its release no longer counts as a tap.
  if (!tappable_) {
    setDown(false);
    if (hasActiveFocus()) setFocus(false);
  }
  update();
}

void ZdsTapTarget::setRadius(double radius) {
  if (radius == radius_) return;
  // Must come before the assignment, because it records the radii of the old shape.
  beginShapeChange();
  radius_ = radius;
  updateRing();
  update();
  emit changed();
}

void ZdsTapTarget::setCircle(bool circle) {
  if (circle == circle_) return;
  beginShapeChange();
  circle_ = circle;
  updateRing();
  update();
  emit changed();
}

void ZdsTapTarget::setFocusRingOffset(double offset) {
  if (offset == ringOffset_) return;
  ringOffset_ = offset;
  updateRing();
  emit changed();
}

void ZdsTapTarget::setAutofocus(bool autofocus) {
  if (autofocus == autofocus_) return;
  autofocus_ = autofocus;
  emit changed();
}

bool ZdsTapTarget::hero() const { return ZdsScopes::heroOf(this); }

void ZdsTapTarget::componentComplete() {
  QQuickPaintedItem::componentComplete();
  updateRing();
  // Waits until completion because autofocus and tappable may be set in either order.
  if (autofocus_ && tappable_) forceActiveFocus(Qt::OtherFocusReason);
}

QPointF ZdsTapTarget::targetCornerRadii() const {
  if (circle_) return QPointF(width() / 2, height() / 2);
  const double r = std::max(0.0, std::min(radius_, std::min(width(), height()) / 2));
  return QPointF(r, r);
}

// From radius 8 to a circle on a 40 × 40 target, the radii are 14 after 100 of the 200 ms. The end
// point is read afresh on each call, so a resize during the change is followed.
QPointF ZdsTapTarget::inkCornerRadii() const {
  const QPointF target = targetCornerRadii();
  if (!shapeStart_) return target;
  const double t = std::clamp((clock_() - *shapeStart_) / static_cast<double>(shapeChangeMs), 0.0, 1.0);
  return shapeFrom_ + (target - shapeFrom_) * t;
}

void ZdsTapTarget::beginShapeChange() {
  // Before the component is complete the first values are set, not animated.
  if (!isComponentComplete()) return;
  // Read before the start time is replaced: with the new time the progress would be 0 and an
  // interrupted change would jump back to its old starting radii.
  shapeFrom_ = inkCornerRadii();
  shapeStart_ = clock_();
  frames_.start();
}

QPainterPath ZdsTapTarget::inkShape() const {
  QPainterPath path;
  const QPointF radii = inkCornerRadii();
  path.addRoundedRect(QRectF(0, 0, width(), height()), radii.x(), radii.y());
  return path;
}

// Grows to the corner farthest from the press, so the splash covers the whole target wherever it
// began. The cubic ease-out is fast at first: pressed in the centre of a 40 × 30 target the reach
// is 25, and at 150 ms the radius is already 0.875 of that, about 21.9.
std::optional<double> ZdsTapTarget::splashRadius() const {
  if (!splashStart_) return std::nullopt;
  const double t = (clock_() - *splashStart_) / static_cast<double>(splashMs);
  if (t >= 1) return std::nullopt;
  const QRectF box(0, 0, width(), height());
  double reach = 0;
  for (const QPointF corner : {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()}) {
    reach = std::max(reach, std::hypot(corner.x() - splashAt_.x(), corner.y() - splashAt_.y()));
  }
  return reach * (1 - std::pow(1 - t, 3));
}

// The ink is drawn on the target's own layer, below its content.
void ZdsTapTarget::paint(QPainter* painter) {
  if (!tappable_) return;
  const ZdsInkColors ink = ZdsInkColors::of(hero());
  painter->setRenderHint(QPainter::Antialiasing, true);
  const QPainterPath shape = inkShape();
  // The tints are translucent and add up, so a hovered and pressed target is darker or lighter
  // than one that is only hovered.
  if (hovered_) painter->fillPath(shape, ink.hover);
  if (down_) painter->fillPath(shape, ink.highlight);
  if (const auto radius = splashRadius()) {
    // The splash circle outgrows the target and would spill over its rounded corners without the
    // clip.
    painter->setClipPath(shape);
    painter->setPen(Qt::NoPen);
    painter->setBrush(ink.splash);
    painter->drawEllipse(splashAt_, *radius, *radius);
  }
}

void ZdsTapTarget::press(QPointF at) {
  setDown(true);
  // A ripple with touch targets; pointer targets show the highlight only.
  if (ZdsScopes::densityOf(this).targets == ZdsTargets::touch) {
    splashAt_ = at;
    splashStart_ = clock_();
    frames_.start();
  }
}

void ZdsTapTarget::setDown(bool down) {
  if (down == down_) return;
  down_ = down;
  update();
  emit stateChanged();
}

void ZdsTapTarget::mousePressEvent(QMouseEvent* event) {
  if (!tappable_) {
    event->ignore();
    return;
  }
  press(event->position());
  event->accept();
}

void ZdsTapTarget::mouseReleaseEvent(QMouseEvent* event) {
  const bool inside = contains(event->position());
  // Read before setDown clears it. The tap is emitted last, so its handlers already see the target
  // released.
  const bool wasDown = down_;
  setDown(false);
  if (wasDown && inside && tappable_) emit tapped();
}

// Another item, such as a scrolling view, has taken over the mouse; with the flag cleared, this
// press can no longer become a tap.
void ZdsTapTarget::mouseUngrabEvent() { setDown(false); }

void ZdsTapTarget::touchEvent(QTouchEvent* event) {
  if (!tappable_ || event->pointCount() == 0) {
    event->ignore();
    return;
  }
  // Only the first touch point counts. Moves leave the pressed state alone, and where the finger
  // lifts decides whether it was a tap.
  const QPointF at = event->point(0).position();
  switch (event->type()) {
    case QEvent::TouchBegin:
      press(at);
      break;
    case QEvent::TouchEnd: {
      const bool wasDown = down_;
      setDown(false);
      if (wasDown && contains(at)) emit tapped();
      break;
    }
    case QEvent::TouchCancel:
      setDown(false);
      break;
    default:
      break;
  }
  event->accept();
}

void ZdsTapTarget::hoverEnterEvent(QHoverEvent*) {
  if (hovered_) return;
  hovered_ = true;
  update();
  emit stateChanged();
  emit hoverChanged(true);
}

void ZdsTapTarget::hoverLeaveEvent(QHoverEvent*) { endHover(); }

// Shared by the leave event and by disabling or hiding; whichever comes second finds the flag
// cleared and emits nothing.
void ZdsTapTarget::endHover() {
  if (!hovered_) return;
  hovered_ = false;
  update();
  emit stateChanged();
  emit hoverChanged(false);
}

void ZdsTapTarget::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickPaintedItem::itemChange(change, value);
  if ((change == ItemEnabledHasChanged || change == ItemVisibleHasChanged) && !value.boolValue) endHover();
}

// Keys tap on the press itself, without a pressed tint or splash. Other keys are ignored so that
// they travel on to the parent item.
void ZdsTapTarget::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (tappable_ && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
    emit tapped();
    event->accept();
    return;
  }
  event->ignore();
}

void ZdsTapTarget::focusInEvent(QFocusEvent* event) {
  QQuickPaintedItem::focusInEvent(event);
  focused_ = true;
  updateRing();
  emit stateChanged();
}

void ZdsTapTarget::focusOutEvent(QFocusEvent* event) {
  QQuickPaintedItem::focusOutEvent(event);
  focused_ = false;
  updateRing();
  emit stateChanged();
}

void ZdsTapTarget::geometryChange(const QRectF& next, const QRectF& previous) {
  QQuickPaintedItem::geometryChange(next, previous);
  updateRing();
}

// Runs while the ring is hidden too, so its geometry is already right when focus arrives.
void ZdsTapTarget::updateRing() {
  ring_->setRing(ZdsInkColors::of(hero()).ring, radius_, circle_, ringOffset_, size());
  ring_->setVisible(focused_);
}

ZdsHitArea::ZdsHitArea(QQuickItem* parent) : QQuickItem(parent) { setAcceptedMouseButtons(Qt::LeftButton); }

void ZdsHitArea::setMinWidth(double width) {
  if (width == minWidth_) return;
  minWidth_ = width;
  relayout();
  emit changed();
}

void ZdsHitArea::setMinHeight(double height) {
  if (height == minHeight_) return;
  minHeight_ = height;
  relayout();
  emit changed();
}

void ZdsHitArea::setTappable(bool tappable) {
  if (tappable == tappable_) return;
  tappable_ = tappable;
  emit changed();
}

void ZdsHitArea::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickItem::itemChange(change, value);
  if (change == ItemChildAddedChange) {
    // A child often gets its size only after it is added, so later size changes have to trigger a
    // new layout.
    childConnections_ << connect(value.item, &QQuickItem::widthChanged, this, &ZdsHitArea::relayout)
                      << connect(value.item, &QQuickItem::heightChanged, this, &ZdsHitArea::relayout);
    relayout();
  }
}

void ZdsHitArea::geometryChange(const QRectF& next, const QRectF& previous) {
  QQuickItem::geometryChange(next, previous);
  polish();
}

// The implicit size is the largest child's or the minimum, per axis: a 24 × 24 child with minimums
// of 48 gives 48 × 48.
void ZdsHitArea::relayout() {
  double w = 0, h = 0;
  for (const QQuickItem* child : childItems()) {
    w = std::max(w, child->width());
    h = std::max(h, child->height());
  }
  setImplicitSize(std::max(w, minWidth_), std::max(h, minHeight_));
  // Needed even when the implicit size stays the same: a child growing from 24 to 30 in a box of
  // 48 must move from 12 to 9. Polishing also merges several changes into one pass before the next
  // frame.
  polish();
}

void ZdsHitArea::updatePolish() {
  for (QQuickItem* child : childItems()) {
    // Uses the actual size, which may differ from the implicit one; a child larger than the box
    // gets a negative position and overhangs equally on both sides.
    child->setPosition(QPointF((width() - child->width()) / 2, (height() - child->height()) / 2));
  }
}

// The whole box is opaque to hits; the child's own target sees its taps first.
void ZdsHitArea::mousePressEvent(QMouseEvent* event) { event->accept(); }

// Tappable is tested only here, so a box that is not tappable still takes the press and keeps it
// from the items below.
void ZdsHitArea::mouseReleaseEvent(QMouseEvent* event) {
  if (tappable_ && contains(event->position())) emit tapped();
}

}  // namespace zelvane
