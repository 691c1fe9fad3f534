// The assistant's monotonic millisecond clock. Every local deadline of a
// conversation is a reading of this clock, never a wall-clock time, so a
// change of the device clock does not move it.
#pragma once

#include <cstdint>

namespace zelvane {

class AccountMonotonicClock {
 public:
  virtual ~AccountMonotonicClock() = default;
  // Whole milliseconds since the clock started.
  virtual std::int64_t nowMs() const = 0;
};

// One stopwatch per process (a QElapsedTimer), started on first use.
AccountMonotonicClock& processAccountMonotonicClock();

}  // namespace zelvane
