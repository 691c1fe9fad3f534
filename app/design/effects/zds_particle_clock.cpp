/*
 * Drives a particle view from Qt's event loop: an endless animation reports its elapsed time to
 * onTick, and a QTimer calls onTimer. The callbacks are looked up at each tick, so they can be set
 * or replaced after construction, and an empty one is skipped.
 */
#include "app/design/effects/zds_particle_clock.h"

#include <QAbstractAnimation>
#include <QTimer>

namespace zelvane {
namespace {

class FrameAnimation final : public QAbstractAnimation {
 public:
  std::function<void(qint64)> onTime;
  int duration() const override { return -1; }

 protected:
  void updateCurrentTime(int currentTime) override {
    if (onTime) onTime(static_cast<qint64>(currentTime) * 1000);
  }
};

class SystemParticleClock final : public ZdsParticleClock {
 public:
  SystemParticleClock() {
    animation_.onTime = [this](qint64 elapsed) {
      if (onTick) onTick(elapsed);
    };
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (onTimer) onTimer();
    });
  }
  void startTicker() override { animation_.start(); }
  void stopTicker() override { animation_.stop(); }
  bool tickerRunning() const override { return animation_.state() == QAbstractAnimation::Running; }
  void startTimer(qint64 periodMicroseconds) override {
    // Rounds to whole milliseconds, the unit QTimer takes here: 16667 µs becomes 17 ms, and
    // anything under 500 µs becomes 0.
    timer_.start(static_cast<int>((periodMicroseconds + 500) / 1000));
  }
  void cancelTimer() override { timer_.stop(); }
  bool timerActive() const override { return timer_.isActive(); }

 private:
  FrameAnimation animation_;
  QTimer timer_;
};

}  // namespace

std::unique_ptr<ZdsParticleClock> zdsSystemParticleClock() { return std::make_unique<SystemParticleClock>(); }

}  // namespace zelvane
