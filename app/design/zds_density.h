// The density decision: the ramp from the window width, the hit-target class
// from the input devices actually in use.
#pragma once

#include <QObject>

#include "app/core/clock.h"
#include "app/design/zds_theme_data.h"

namespace zelvane {

// The kind of device behind a press.
enum class ZdsPointerKind { touch, stylus, invertedStylus, mouse, trackpad, unknown };

struct ZdsDensity {
  ZdsRamp ramp = ZdsRamp::touch;
  ZdsTargets targets = ZdsTargets::touch;
  friend bool operator==(const ZdsDensity&, const ZdsDensity&) = default;
};

// Whether a mouse is connected; notifies when that may have changed.
class ZdsMouseTracker : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual bool mousePresent() const = 0;
 signals:
  void changed();
};

// The input devices that Qt knows of. Nothing tells Qt 6.4 when a device is
// plugged in, so the list is read again whenever the application becomes
// active.
class ZdsSystemMouseTracker final : public ZdsMouseTracker {
  Q_OBJECT
 public:
  explicit ZdsSystemMouseTracker(QObject* parent = nullptr);
  bool mousePresent() const override;
};

// The state of one density scope.
class ZdsDensityState {
 public:
  static constexpr Duration touchHold = std::chrono::seconds(30);

  ZdsDensityState(const Clock& clock, bool mousePresent);

  // `pointer` from 1024 logical pixels (and for a width that is not a number).
  static ZdsRamp rampFor(double width);
  // The (ramp, targets) without any density scope.
  static ZdsDensity withoutScope(double width);

  // What the scope publishes for a window width.
  ZdsDensity resolve(double width) const;

  // Each returns whether the published value may have changed (a rebuild).
  bool setMousePresent(bool present);
  void pointerDown(ZdsPointerKind kind);
  bool pointerUp();

  bool mousePresent() const { return mousePresent_; }
  std::optional<ZdsTargets> targetsOverride() const { return targetsOverride_; }

 private:
  const Clock& clock_;
  bool mousePresent_;
  std::optional<ZdsTargets> targetsOverride_;
  UtcInstant lastTouch_ = UtcInstant::fromMicroseconds(0);
  bool touchDown_ = false;
  bool mouseDown_ = false;
};

}  // namespace zelvane
