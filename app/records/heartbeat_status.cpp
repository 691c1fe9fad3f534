#include "app/records/heartbeat_status.h"

#include <algorithm>

namespace zelvane {

HeartbeatStatus HeartbeatStatus::copyWith(std::optional<QDateTime> nextCheckIn, HeartbeatState state,
                                          std::optional<QDateTime> lastCheckIn) const {
  HeartbeatStatus copy;
  copy.lastCheckIn = lastCheckIn ? std::move(lastCheckIn) : this->lastCheckIn;
  copy.nextCheckIn = std::move(nextCheckIn);
  copy.state = state;
  return copy;
}

std::int64_t calendarDaysBetween(const QDateTime& from, const QDateTime& to) {
  // QDateTime::date() is the date on the time's own clock (local, UTC or offset); the difference of
  // two dates is the difference of their midnights in UTC, in whole days.
  return from.date().daysTo(to.date());
}

std::optional<double> heartbeatProgressFraction(const std::optional<QDateTime>& lastCheckIn,
                                                const std::optional<QDateTime>& nextCheckIn, const QDateTime& now) {
  if (!lastCheckIn || !nextCheckIn) return std::nullopt;
  const std::int64_t total = calendarDaysBetween(*lastCheckIn, *nextCheckIn);
  if (total <= 0) return 0.0;
  const std::int64_t elapsed = calendarDaysBetween(*lastCheckIn, now);
  return std::clamp(static_cast<double>(elapsed) / static_cast<double>(total), 0.0, 1.0);
}

}  // namespace zelvane
