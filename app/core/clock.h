// Where every component reads the current time from: the system clock in the
// app, a settable clock in tests.
#pragma once

#include <memory>

#include "app/core/utc_instant.h"

namespace zelvane {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual UtcInstant now() const = 0;
};

class SystemClock final : public Clock {
 public:
  UtcInstant now() const override;
};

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
