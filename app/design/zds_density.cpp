/*
 * Picks the ramp from the window width and the hit targets from mouse presence and the presses
 * seen so far. A press is recorded at pointerDown and judged at pointerUp, which may set an
 * override; resolve then combines override, mouse flag and width. The bool results tell the caller
 * when to resolve again.
 */
#include "app/design/zds_density.h"

#include <QGuiApplication>
#include <QInputDevice>
#include <cmath>

namespace zelvane {

ZdsSystemMouseTracker::ZdsSystemMouseTracker(QObject* parent) : ZdsMouseTracker(parent) {
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) emit changed();
  });
}

bool ZdsSystemMouseTracker::mousePresent() const {
  for (const QInputDevice* device : QInputDevice::devices()) {
    if (device->type() == QInputDevice::DeviceType::Mouse) return true;
  }
  return false;
}

ZdsDensityState::ZdsDensityState(const Clock& clock, bool mousePresent) : clock_(clock), mousePresent_(mousePresent) {}

ZdsRamp ZdsDensityState::rampFor(double width) {
  // NaN fails every comparison, so without its own test it would fall through to touch.
  if (std::isnan(width) || width >= 1024) return ZdsRamp::pointer;
  return ZdsRamp::touch;
}

ZdsDensity ZdsDensityState::withoutScope(double width) {
  const ZdsRamp ramp = rampFor(width);
  return {ramp, ramp == ZdsRamp::pointer ? ZdsTargets::pointer : ZdsTargets::touch};
}

ZdsDensity ZdsDensityState::resolve(double width) const {
  const ZdsRamp ramp = rampFor(width);
  ZdsTargets targets =
      targetsOverride_.value_or(ramp == ZdsRamp::pointer && mousePresent_ ? ZdsTargets::pointer : ZdsTargets::touch);
  // Applied last, so a narrow window gets touch targets even when the override is pointer. The
  // override itself is kept and counts again from 1024.
  if (ramp == ZdsRamp::touch) targets = ZdsTargets::touch;
  return {ramp, targets};
}

bool ZdsDensityState::setMousePresent(bool present) {
  if (present == mousePresent_) return false;
  mousePresent_ = present;
  return true;
}

void ZdsDensityState::pointerDown(ZdsPointerKind kind) {
  switch (kind) {
    case ZdsPointerKind::touch:
    case ZdsPointerKind::stylus:
    case ZdsPointerKind::invertedStylus:
      touchDown_ = true;
      lastTouch_ = clock_.now();
      break;
    case ZdsPointerKind::mouse:
      mouseDown_ = true;
      break;
    case ZdsPointerKind::trackpad:
    case ZdsPointerKind::unknown:
      break;
  }
}

bool ZdsDensityState::pointerUp() {
  if (touchDown_) {
    touchDown_ = false;
    lastTouch_ = clock_.now();
    // An empty override also differs from touch, so the first tap sets it; later taps only renew
    // lastTouch_ and return false.
    if (targetsOverride_ != ZdsTargets::touch) {
      targetsOverride_ = ZdsTargets::touch;
      return true;
    }
    return false;
  }
  if (mouseDown_) {
    mouseDown_ = false;
    // Without a touch override a click changes nothing. At exactly 30 s the switch already
    // happens.
    if (targetsOverride_ == ZdsTargets::touch && clock_.now() - lastTouch_ >= touchHold) {
      targetsOverride_ = ZdsTargets::pointer;
      return true;
    }
  }
  return false;
}

}  // namespace zelvane
