// The owner's heartbeat as the view model keeps it, and the heartbeat
// calendar: check-in intervals are measured in whole calendar days so that
// progress does not jump with time zones or daylight-saving changes.
//
// Times are QDateTime because the calendar date of a time depends on its own
// clock: a local time counts by its local date, a UTC time by its UTC date.
#pragma once

#include <QDateTime>
#include <cstdint>
#include <optional>

namespace zelvane {

enum class HeartbeatState {
  active,
  // The next check-in lies before the current time.
  missedHeartbeat,
};

enum class HeartbeatSyncStatus {
  notStarted,     // no check-in recorded yet
  queuedOffline,  // the last check-in waits in the offline queue for the server
  synced,         // the last check-in is known to the server
};

struct HeartbeatStatus {
  std::optional<QDateTime> lastCheckIn{};  // the day of the last check-in, at midnight
  std::optional<QDateTime> nextCheckIn{};  // when the next check-in is due
  HeartbeatState state = HeartbeatState::active;

  // The next check-in and the state are always the given ones (an absent next
  // check-in stays absent); the last check-in is the given one, or the old one
  // when none is given.
  HeartbeatStatus copyWith(std::optional<QDateTime> nextCheckIn, HeartbeatState state,
                           std::optional<QDateTime> lastCheckIn = std::nullopt) const;

  bool operator==(const HeartbeatStatus&) const = default;
};

// Whole calendar days from the date of `from` to the date of `to`, each date
// read on its own time's clock; negative when `to` is on an earlier day, 0
// for two times on the same day whatever their hours.
std::int64_t calendarDaysBetween(const QDateTime& from, const QDateTime& to);

// Calendar days elapsed since the last check-in over the calendar days of the
// interval, clamped to 0..1; 0 when the interval has no days; none when either
// check-in is missing. The heartbeat screen passes the local current time.
std::optional<double> heartbeatProgressFraction(const std::optional<QDateTime>& lastCheckIn,
                                                const std::optional<QDateTime>& nextCheckIn, const QDateTime& now);

}  // namespace zelvane
