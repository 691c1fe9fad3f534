// A particle clock that a test drives frame by frame.
#pragma once

#include "app/design/effects/zds_particle_clock.h"

namespace zelvane {

class FakeParticleClock final : public ZdsParticleClock {
 public:
  void startTicker() override {
    running_ = true;
    ++tickerStarts;
  }
  void stopTicker() override { running_ = false; }
  bool tickerRunning() const override { return running_; }
  void startTimer(qint64 periodMicroseconds) override {
    period = periodMicroseconds;
    timer_ = true;
  }
  void cancelTimer() override { timer_ = false; }
  bool timerActive() const override { return timer_; }

  // A frame at this many microseconds since the ticker started (ignored
  // while the ticker is stopped); false when nothing ran.
  bool frame(qint64 elapsed) {
    if (!running_ || !onTick) return false;
    onTick(elapsed);
    return true;
  }
  bool fireTimer() {
    if (!timer_ || !onTimer) return false;
    onTimer();
    return true;
  }

  qint64 period = 0;
  int tickerStarts = 0;

 private:
  bool running_ = false;
  bool timer_ = false;
};

}  // namespace zelvane
