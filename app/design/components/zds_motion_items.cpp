/*
 * Moves items from elapsed clock time: the 16 ms timers only ask for a new frame, so a late frame
 * skips ahead without changing the path. A press passes from the child event filter through the
 * tracker to a spring, whose value each tick copies to the item's scale. A shake instead evaluates
 * a fixed curve from its start time. Reduced motion is looked up when a movement would start,
 * while press state and trigger changes are still recorded and signalled.
 */
#include "app/design/components/zds_motion_items.h"

#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTouchEvent>
#include <cmath>

#include "app/design/zds_scopes.h"

namespace zelvane {

ZdsClock zdsSteadyClock() {
  return [] {
    // One static timer serves all clocks returned here, so their readings can be compared; it
    // starts at the first reading.
    static QElapsedTimer timer = [] {
      QElapsedTimer started;
      started.start();
      return started;
    }();
    return timer.elapsed();
  };
}

void ZdsSpringValue::springTo(ZdsSpring spring, double target, qint64 nowMs) {
  // Brings value and velocity up to nowMs first; otherwise the new spring would start from the
  // last frame's state and the movement would jump.
  advance(nowMs);
  simulation_.emplace(spring, value_, target, velocity_);
  startMs_ = nowMs;
}

void ZdsSpringValue::set(double value) {
  simulation_.reset();
  value_ = value;
  velocity_ = 0;
}

bool ZdsSpringValue::advance(qint64 nowMs) {
  if (!simulation_) return false;
  const double t = (nowMs - startMs_) / 1000.0;
  // The settling call stores the exact end value and already returns false, so callers must still
  // apply the value after a false result.
  if (simulation_->isDone(t)) {
    value_ = simulation_->end();
    velocity_ = 0;
    simulation_.reset();
    return false;
  }
  value_ = simulation_->x(t);
  velocity_ = simulation_->dx(t);
  return true;
}

std::optional<double> ZdsSpringValue::target() const {
  if (!simulation_) return std::nullopt;
  return simulation_->end();
}

bool ZdsPressTracker::move(QPointF global) {
  if (!downAt_) return false;
  const QPointF delta = global - *downAt_;
  // A move of (15, 10) is about 18.03 away and releases; (18, 0) does not. Once released, further
  // moves return false until the next down.
  if (std::hypot(delta.x(), delta.y()) <= releaseDistance) return false;
  downAt_.reset();
  return true;
}

ZdsPressable::ZdsPressable(QQuickItem* parent) : QQuickItem(parent) {
  // Without this flag Qt would not call childMouseEventFilter.
  setFiltersChildMouseEvents(true);
  setTransformOrigin(QQuickItem::Center);
  frames_.setInterval(16);
  connect(&frames_, &QTimer::timeout, this, &ZdsPressable::tick);
}

void ZdsPressable::setPressedScale(double scale) {
  if (scale == pressedScale_) return;
  pressedScale_ = scale;
  emit pressedScaleChanged();
}

void ZdsPressable::setScales(bool scales) {
  if (scales == scales_) return;
  scales_ = scales;
  emit scalesChanged();
}

void ZdsPressable::tick() {
  const bool moving = scale_.advance(clock_());
  setScale(scale_.value());
  if (!moving) frames_.stop();
}

void ZdsPressable::springTo(double target) {
  if (scales_ && !ZdsScopes::reducedOf(this)) {
    scale_.springTo(ZdsMotion::press, target, clock_());
    frames_.start();
  } else {
    // The target is ignored here, so even a press towards 0.97 leaves the scale at 1.
    scale_.set(1.0);
    frames_.stop();
  }
  setScale(scale_.value());
}

void ZdsPressable::release() {
  // Kept because the tracker forgets it next; an end event after a stray or an earlier release
  // aims the spring at 1 again but emits nothing.
  const bool was = tracker_.pressed();
  tracker_.release();
  springTo(1.0);
  if (was) emit pressedChanged();
}

// Sees the pointer events on its way to the children without taking them, so
// the tap target below still gets its tap.
bool ZdsPressable::childMouseEventFilter(QQuickItem*, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin: {
      auto* pointer = static_cast<QPointerEvent*>(event);
      if (pointer->pointCount() == 0) break;
      tracker_.down(pointer->point(0).globalPosition());
      springTo(pressedScale_);
      emit pressedChanged();
      break;
    }
    case QEvent::MouseMove:
    case QEvent::TouchUpdate: {
      auto* pointer = static_cast<QPointerEvent*>(event);
      if (pointer->pointCount() > 0 && tracker_.move(pointer->point(0).globalPosition())) {
        springTo(1.0);
        emit pressedChanged();
      }
      break;
    }
    case QEvent::MouseButtonRelease:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::UngrabMouse:
      release();
      break;
    default:
      break;
  }
  return false;
}

double ZdsShake::offsetAt(double t, double distance) {
  // Both ends give exactly 0. With distance 4, t = 0.125 gives 3.5 and t = 0.375 gives -2.5.
  if (t <= 0 || t >= 1) return 0;
  return std::sin(4 * M_PI * t) * distance * (1 - t);
}

ZdsShake::ZdsShake(QQuickItem* parent) : QQuickItem(parent) {
  frames_.setInterval(16);
  connect(&frames_, &QTimer::timeout, this, &ZdsShake::tick);
}

void ZdsShake::setTrigger(const QVariant& trigger) {
  if (trigger == trigger_) return;
  trigger_ = trigger;
  emit triggerChanged();
  const bool empty = !trigger.isValid() || trigger.isNull();
  // An empty trigger is stored all the same, so setting 1, null, then 1 again shakes twice.
  if (empty || ZdsScopes::reducedOf(this)) return;
  startMs_ = clock_();
  ++started_;
  frames_.start();
  tick();
}

void ZdsShake::setDistance(double distance) {
  if (distance == distance_) return;
  distance_ = distance;
  emit distanceChanged();
}

void ZdsShake::tick() {
  if (!startMs_) return;
  // Clamped so that a late frame lands on t = 1, where the offset is 0 and the children come to
  // rest; 60 ms gives t = 0.25.
  const double t = std::min(1.0, (clock_() - *startMs_) / static_cast<double>(durationMs));
  apply(offsetAt(t, distance_));
  if (t >= 1) {
    startMs_.reset();
    frames_.stop();
  }
}

// The children move sideways only.
void ZdsShake::apply(double offset) {
  if (offset == offset_) return;
  offset_ = offset;
  // Sets x outright, so the offset replaces a direct child's own x.
  for (QQuickItem* child : childItems()) child->setX(offset);
  emit offsetChanged();
}

ZdsShimmerScope::ZdsShimmerScope(QQuickItem* parent) : QQuickItem(parent) {}

ZdsShimmerScope* ZdsShimmerScope::of(const QObject* object) { return ZdsScopes::nearest<ZdsShimmerScope>(object); }

void ZdsShimmerScope::componentComplete() {
  QQuickItem::componentComplete();
  refresh();
}

void ZdsShimmerScope::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickItem::itemChange(change, value);
  if (change == ItemParentHasChanged || change == ItemSceneChange) refresh();
}

void ZdsShimmerScope::refresh() {
  const bool reduced = ZdsScopes::reducedOf(this);
  if (reduced != reduced_) {
    reduced_ = reduced;
    emit reducedChanged();
  }
  if (running_) {
    running_ = false;
    emit runningChanged();
  }
}

}  // namespace zelvane
