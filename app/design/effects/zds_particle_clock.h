// The two schedules of a particle view: a frame ticker (elapsed time since
// it started, once per frame) and a periodic timer. Tests replace both with
// FakeParticleClock.
#pragma once

#include <QtGlobal>
#include <functional>
#include <memory>

namespace zelvane {

class ZdsParticleClock {
 public:
  virtual ~ZdsParticleClock() = default;
  // Called with the microseconds since the ticker started.
  std::function<void(qint64)> onTick;
  std::function<void()> onTimer;

  virtual void startTicker() = 0;
  virtual void stopTicker() = 0;
  virtual bool tickerRunning() const = 0;
  virtual void startTimer(qint64 periodMicroseconds) = 0;
  virtual void cancelTimer() = 0;
  virtual bool timerActive() const = 0;
};

// The ticker follows the animation driver (the window's frames in a Quick
// scene); the timer is a precise QTimer.
std::unique_ptr<ZdsParticleClock> zdsSystemParticleClock();

}  // namespace zelvane
