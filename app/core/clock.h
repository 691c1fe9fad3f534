// Where every component reads the current time from: the system clock in the
// app, a settable clock in tests.
#pragma once

#include <memory>

#include <QDateTime>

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

// The clock's now (the system clock's without one) as a local date and time.
QDateTime localDateTimeNow(const Clock* clock);

}  // namespace zelvane
