// The test clock.
#pragma once

#include "app/core/clock.h"

namespace zelvane {

// A clock that stands still until a test moves it.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(UtcInstant start = UtcInstant::fromMicroseconds(0)) : now_(start) {}
  UtcInstant now() const override { return now_; }
  void set(UtcInstant instant) { now_ = instant; }
  void advance(Duration duration) { now_ = now_ + duration; }

 private:
  UtcInstant now_;
};

}  // namespace zelvane
