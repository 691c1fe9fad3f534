// The motion helpers of interactive components: the press scale
// (ZdsPressable), the sideways shake of a failure (ZdsShake) and the scope of
// the shared shimmer clock (ZdsShimmerScope). Each reads reduced motion from
// its scopes and runs its own frame timer against a clock that tests replace.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QPointF>
#include <QQuickItem>
#include <QTimer>
#include <QVariant>
#include <functional>
#include <optional>

#include "app/design/components/zds_spring.h"

namespace zelvane {

// Milliseconds on a monotonic clock.
using ZdsClock = std::function<qint64()>;
ZdsClock zdsSteadyClock();

// A value driven by one spring at a time; a new target starts from the
// current value with the current velocity, so reversals are smooth.
class ZdsSpringValue {
 public:
  explicit ZdsSpringValue(double value) : value_(value) {}
  void springTo(ZdsSpring spring, double target, qint64 nowMs);
  void set(double value);
  // Advances to `nowMs`; true while the spring still moves.
  bool advance(qint64 nowMs);
  double value() const { return value_; }
  double velocity() const { return velocity_; }
  std::optional<double> target() const;

 private:
  double value_;
  double velocity_ = 0;
  std::optional<ZdsSpringSimulation> simulation_;
  qint64 startMs_ = 0;
};

// Which pointer events release a press: a stray of more than 18 logical
// pixels from the down position (exactly 18 keeps it), an up or a cancel.
class ZdsPressTracker {
 public:
  static constexpr double releaseDistance = 18;
  void down(QPointF global) { downAt_ = global; }
  // True when this move releases the press.
  bool move(QPointF global);
  void release() { downAt_.reset(); }
  bool pressed() const { return downAt_.has_value(); }

 private:
  std::optional<QPointF> downAt_;
};

class ZdsPressable : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double pressedScale READ pressedScale WRITE setPressedScale NOTIFY pressedScaleChanged)
  Q_PROPERTY(bool scales READ scales WRITE setScales NOTIFY scalesChanged)
  Q_PROPERTY(bool pressed READ pressed NOTIFY pressedChanged)

 public:
  explicit ZdsPressable(QQuickItem* parent = nullptr);

  double pressedScale() const { return pressedScale_; }
  void setPressedScale(double scale);
  // False for a disabled control: it never scales.
  bool scales() const { return scales_; }
  void setScales(bool scales);
  bool pressed() const { return tracker_.pressed(); }
  void setClock(ZdsClock clock) { clock_ = std::move(clock); }
  // Applies the spring at the clock's current time (the frame timer does this).
  void tick();
  const ZdsSpringValue& scaleValue() const { return scale_; }

 signals:
  void pressedScaleChanged();
  void scalesChanged();
  void pressedChanged();

 protected:
  bool childMouseEventFilter(QQuickItem* item, QEvent* event) override;

 private:
  void springTo(double target);
  void release();

  double pressedScale_ = 0.97;
  bool scales_ = true;
  ZdsPressTracker tracker_;
  ZdsSpringValue scale_{1.0};
  ZdsClock clock_ = zdsSteadyClock();
  QTimer frames_;
};

class ZdsShake : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QVariant trigger READ trigger WRITE setTrigger NOTIFY triggerChanged)
  Q_PROPERTY(double distance READ distance WRITE setDistance NOTIFY distanceChanged)
  Q_PROPERTY(double offset READ offset NOTIFY offsetChanged)

 public:
  static constexpr int durationMs = 240;
  // sin(4πt) × distance × (1 − t): two oscillations fading to 0.
  static double offsetAt(double t, double distance);

  explicit ZdsShake(QQuickItem* parent = nullptr);
  QVariant trigger() const { return trigger_; }
  // An empty (undefined or null) trigger starts nothing.
  void setTrigger(const QVariant& trigger);
  double distance() const { return distance_; }
  void setDistance(double distance);
  double offset() const { return offset_; }
  bool shaking() const { return startMs_.has_value(); }
  int shakesStarted() const { return started_; }
  void setClock(ZdsClock clock) { clock_ = std::move(clock); }
  void tick();

 signals:
  void triggerChanged();
  void distanceChanged();
  void offsetChanged();

 private:
  void apply(double offset);

  QVariant trigger_;
  double distance_ = 4;
  double offset_ = 0;
  std::optional<qint64> startMs_;
  int started_ = 0;
  ZdsClock clock_ = zdsSteadyClock();
  QTimer frames_;
};

// The scope around page content that owns the shimmer clock (1500 ms). It
// re-reads reduced motion at every change of its place in the tree and stops
// the clock; nothing starts it.
class ZdsShimmerScope : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool reduced READ reduced NOTIFY reducedChanged)
  Q_PROPERTY(bool running READ running NOTIFY runningChanged)

 public:
  static constexpr int periodMs = 1500;
  explicit ZdsShimmerScope(QQuickItem* parent = nullptr);
  bool reduced() const { return reduced_; }
  bool running() const { return running_; }
  // The nearest scope above an object, or null.
  static ZdsShimmerScope* of(const QObject* object);

 signals:
  void reducedChanged();
  void runningChanged();

 protected:
  void componentComplete() override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 private:
  void refresh();
  bool reduced_ = false;
  bool running_ = false;
};

}  // namespace zelvane
