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

}  // namespace zelvane
