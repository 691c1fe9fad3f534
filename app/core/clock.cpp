/*
 * Turns the system clock's time since the epoch into a microsecond UtcInstant, and a clock's
 * instant into a local QDateTime with millisecond precision.
 */
#include "app/core/clock.h"

namespace zelvane {

UtcInstant SystemClock::now() const {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return UtcInstant::fromMicroseconds(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

QDateTime localDateTimeNow(const Clock* clock) {
  const UtcInstant now = clock ? clock->now() : SystemClock().now();
  return QDateTime::fromMSecsSinceEpoch(now.millisecondsSinceEpoch(), Qt::LocalTime);
}

}  // namespace zelvane
