// The test clock.
#pragma once

#include <atomic>

#include "app/core/clock.h"

namespace zelvane {

// A clock that stands still until a test moves it. It may be read on another
// thread while the test's thread moves it (a loopback server serving from a
// thread of its own reads it for its proof and token times).
class FakeClock final : public Clock {
 public:
  explicit FakeClock(UtcInstant start = UtcInstant::fromMicroseconds(0)) : now_(start) {}
  UtcInstant now() const override { return now_.load(); }
  void set(UtcInstant instant) { now_.store(instant); }
  void advance(Duration duration) { now_.store(now_.load() + duration); }

 private:
  std::atomic<UtcInstant> now_;
};

}  // namespace zelvane
