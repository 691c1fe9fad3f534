#include "app/records/heartbeat_status.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace zelvane {
namespace {

// Runs each test in the Rome time zone (CET/CEST, daylight saving from the
// last Sunday of March to the last Sunday of October) and restores the zone
// afterwards.
class HeartbeatCalendarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    if (old) savedZone_ = old;
    setenv("TZ", "Europe/Rome", 1);
    tzset();
  }
  void TearDown() override {
    if (savedZone_) {
      setenv("TZ", savedZone_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  static QDateTime local(int y, int m, int d, int h = 0, int min = 0) {
    return QDateTime(QDate(y, m, d), QTime(h, min), Qt::LocalTime);
  }
  static QDateTime utc(int y, int m, int d, int h = 0, int min = 0) {
    return QDateTime(QDate(y, m, d), QTime(h, min), Qt::UTC);
  }

 private:
  std::optional<std::string> savedZone_;
};

TEST_F(HeartbeatCalendarTest, ZoneIsInEffect) {
  // 2024-03-31 is the spring change: the local day has 23 hours.
  EXPECT_EQ(local(2024, 3, 31).secsTo(local(2024, 4, 1)), 23 * 3600);
  EXPECT_EQ(local(2024, 1, 1).toUTC(), utc(2023, 12, 31, 23));
}

TEST_F(HeartbeatCalendarTest, CalendarDaysBetween) {
  struct Case {
    const char* name;
    QDateTime from;
    QDateTime to;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"23:59 to 00:01 the next day", local(2024, 5, 1, 23, 59), local(2024, 5, 2, 0, 1), 1},
      {"00:01 to 23:59 the same day", local(2024, 5, 1, 0, 1), local(2024, 5, 1, 23, 59), 0},
      {"earlier day is negative", local(2024, 5, 10, 12), local(2024, 5, 3, 8), -7},
      {"30 days across the spring change", local(2024, 3, 15), local(2024, 4, 14), 30},
      {"30 days across the autumn change", local(2024, 10, 15, 23, 30), local(2024, 11, 14, 0, 10), 30},
      {"over a leap day", local(2024, 2, 28), local(2024, 3, 1), 2},
      {"across a year", local(2023, 12, 31, 23), local(2024, 1, 1, 1), 1},
      // Each time counts by its own clock: 23:30 UTC on 1 January is already
      // 2 January in Rome, but the UTC time keeps its UTC date.
      {"UTC time by its UTC date", utc(2024, 1, 1, 23, 30), local(2024, 1, 2, 10), 1},
      {"same instant, different clocks", utc(2024, 1, 1, 23, 30), utc(2024, 1, 1, 23, 30).toLocalTime(), 1},
      {"two UTC times", utc(2024, 1, 1, 23, 59), utc(2024, 1, 2, 0, 0), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(calendarDaysBetween(c.from, c.to), c.expected);
  }
}

TEST_F(HeartbeatCalendarTest, DaylightSavingDoesNotShortenAnInterval) {
  // Local midnights 30 days apart that span the spring change are only
  // 30 days less one hour apart in elapsed time; the calendar still counts 30.
  const QDateTime last = QDateTime::fromMSecsSinceEpoch(local(2024, 3, 10).toMSecsSinceEpoch(), Qt::LocalTime);
  const QDateTime next = QDateTime::fromMSecsSinceEpoch(local(2024, 4, 9).toMSecsSinceEpoch(), Qt::LocalTime);
  ASSERT_EQ(last.secsTo(next), 30 * 86400 - 3600);
  EXPECT_EQ(calendarDaysBetween(last, next), 30);
  EXPECT_EQ(heartbeatProgressFraction(last, next, next), 1.0);
  EXPECT_EQ(heartbeatProgressFraction(last, next, local(2024, 3, 25, 0, 30)), 0.5);
}

TEST_F(HeartbeatCalendarTest, ProgressFraction) {
  const QDateTime last = local(2024, 6, 1);
  const QDateTime next = local(2024, 7, 1);  // 30 calendar days
  struct Case {
    const char* name;
    std::optional<QDateTime> last;
    std::optional<QDateTime> next;
    QDateTime now;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"on the check-in day", last, next, local(2024, 6, 1, 23, 59), 0.0},
      {"15 days later", last, next, local(2024, 6, 16, 8), 0.5},
      {"on the due day", last, next, local(2024, 7, 1, 0, 1), 1.0},
      {"40 days later is clamped", last, next, local(2024, 7, 11), 1.0},
      {"before the last check-in is clamped", last, next, local(2024, 5, 20), 0.0},
      {"next on the same day as last", last, local(2024, 6, 1, 23), local(2024, 6, 10), 0.0},
      {"next before last", last, local(2024, 5, 1), local(2024, 6, 10), 0.0},
      {"no last check-in", std::nullopt, next, local(2024, 6, 10), std::nullopt},
      {"no next check-in", last, std::nullopt, local(2024, 6, 10), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(heartbeatProgressFraction(c.last, c.next, c.now), c.expected);
  }
}

TEST(HeartbeatStatusTest, CopyWithAlwaysTakesNextAndStateAndKeepsLastUnlessGiven) {
  const QDateTime day1(QDate(2024, 6, 1), QTime(0, 0), Qt::UTC);
  const QDateTime day2(QDate(2024, 7, 1), QTime(0, 0), Qt::UTC);
  const QDateTime day3(QDate(2024, 8, 1), QTime(0, 0), Qt::UTC);
  const HeartbeatStatus status{.lastCheckIn = day1, .nextCheckIn = day2, .state = HeartbeatState::active};

  const HeartbeatStatus missed = status.copyWith(day3, HeartbeatState::missedHeartbeat);
  EXPECT_EQ(missed, (HeartbeatStatus{day1, day3, HeartbeatState::missedHeartbeat}));

  const HeartbeatStatus checkedIn = status.copyWith(day3, HeartbeatState::active, day2);
  EXPECT_EQ(checkedIn, (HeartbeatStatus{day2, day3, HeartbeatState::active}));

  // The next check-in is always the given one, also when none is given.
  const HeartbeatStatus cleared = status.copyWith(std::nullopt, HeartbeatState::active);
  EXPECT_EQ(cleared, (HeartbeatStatus{day1, std::nullopt, HeartbeatState::active}));
}

}  // namespace
}  // namespace zelvane
