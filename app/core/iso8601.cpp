/*
 * Converts between UtcInstant, a count of microseconds since 1970, and ISO 8601 text. Writing
 * splits the count into days, seconds and a fraction by floor division, then turns the days into a
 * date. Reading walks the text once with a Cursor, checks the ranges, and only then does the
 * arithmetic the other way. Text without a zone is refused unless the options allow local time, in
 * which case Qt resolves it.
 */
#include "app/core/iso8601.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <cstdio>

namespace zelvane {
namespace {

constexpr std::int64_t kMicrosPerSecond = 1000000;
constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day comes last.
  y -= m <= 2;
  // Division truncates towards zero, so negative years are shifted first to round down: -1 becomes
  // -400 / 400, era -1.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // (153 * n + 2) / 5 is the number of days before the nth month after March: 31 for April, 306
  // for January. Adding -3 to the unsigned month wraps, but the sum still comes out right.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the year is 1969, era 4, with doe 135080: 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of daysFromCivil. Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, which
// is January 1 of 1969 + 1.
constexpr Civil civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Rounds down where plain division rounds towards zero, so instants before 1970 keep a
// non-negative remainder: -1 microsecond is second -1 with fraction 999999, written
// 1969-12-31T23:59:59.999999Z.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Reads forward over text it does not own. A failed accept or digits leaves the position where it
// was, so the caller can try another form.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool done() const { return pos_ == text_.size(); }
  char peek() const { return done() ? '\0' : text_[pos_]; }
  bool accept(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  // Exactly `count` decimal digits.
  std::optional<int> digits(int count) {
    if (pos_ + static_cast<std::size_t>(count) > text_.size()) return std::nullopt;
    int value = 0;
    for (int i = 0; i < count; ++i) {
      char c = text_[pos_ + static_cast<std::size_t>(i)];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    pos_ += static_cast<std::size_t>(count);
    return value;
  }
  bool isDigit() const { return peek() >= '0' && peek() <= '9'; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string formatIso8601Utc(UtcInstant instant) {
  std::int64_t us = instant.microsecondsSinceEpoch();
  std::int64_t seconds = floorDiv(us, kMicrosPerSecond);
  std::int64_t fraction = us - seconds * kMicrosPerSecond;
  std::int64_t days = floorDiv(seconds, kSecondsPerDay);
  std::int64_t secondOfDay = seconds - days * kSecondsPerDay;
  Civil date = civilFromDays(days);
  char year[32];
  if (date.year >= 0 && date.year <= 9999) {
    std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(date.year));
  } else {
    // Years outside four digits get a sign and at least six digits: 10000 is written +010000 and
    // -1 is written -000001.
    std::snprintf(year, sizeof year, "%c%06lld", date.year < 0 ? '-' : '+',
                  static_cast<long long>(date.year < 0 ? -date.year : date.year));
  }
  char frac[24];
  // Whole milliseconds take three digits, anything finer six: 120000 gives 120 and 120001 gives
  // 120001.
  if (fraction % 1000 == 0) {
    std::snprintf(frac, sizeof frac, "%03lld", static_cast<long long>(fraction / 1000));
  } else {
    std::snprintf(frac, sizeof frac, "%06lld", static_cast<long long>(fraction));
  }
  char out[128];
  std::snprintf(out, sizeof out, "%s-%02u-%02uT%02lld:%02lld:%02lld.%sZ", year, date.month, date.day,
                static_cast<long long>(secondOfDay / 3600), static_cast<long long>(secondOfDay / 60 % 60),
                static_cast<long long>(secondOfDay % 60), frac);
  return out;
}

std::optional<UtcInstant> parseIso8601(std::string_view text, Iso8601ReadOptions options) {
  Cursor c(text);
  auto year = c.digits(4);
  if (!year || !c.accept('-')) return std::nullopt;
  auto month = c.digits(2);
  if (!month || !c.accept('-')) return std::nullopt;
  auto day = c.digits(2);
  if (!day || !(c.accept('T') || c.accept(' '))) return std::nullopt;
  auto hour = c.digits(2);
  if (!hour || !c.accept(':')) return std::nullopt;
  auto minute = c.digits(2);
  if (!minute) return std::nullopt;
  int second = 0;
  std::int64_t micros = 0;
  if (c.accept(':')) {
    auto s = c.digits(2);
    if (!s) return std::nullopt;
    second = *s;
    if (c.accept('.') || c.accept(',')) {
      if (!c.isDigit()) return std::nullopt;
      int count = 0;
      while (c.isDigit()) {
        int digit = c.peek() - '0';
        c.digits(1);
        // Digits after the sixth are consumed but dropped, so the fraction is cut and not rounded:
        // .1234567 gives 123456.
        if (count < 6) micros = micros * 10 + digit;
        ++count;
      }
      // Scales short fractions up to microseconds: .5 gives 500000.
      for (int i = count; i < 6; ++i) micros *= 10;
    }
  }
  // The month is checked before daysInMonth uses it as an array index. Second 60 is refused, so
  // leap seconds cannot be read.
  if (*month < 1 || *month > 12 || *day < 1 ||
      static_cast<unsigned>(*day) > daysInMonth(*year, static_cast<unsigned>(*month)) || *hour > 23 || *minute > 59 ||
      second > 59) {
    return std::nullopt;
  }

  // Stays empty when the text names no zone, which is different from an offset of 0.
  std::optional<std::int64_t> offsetSeconds;
  if (c.accept('Z') || c.accept('z')) {
    offsetSeconds = 0;
  } else if (c.peek() == '+' || c.peek() == '-') {
    int sign = c.peek() == '-' ? -1 : 1;
    c.accept(c.peek());
    auto oh = c.digits(2);
    if (!oh) return std::nullopt;
    int om = 0;
    if (c.accept(':')) {
      auto m = c.digits(2);
      if (!m) return std::nullopt;
      om = *m;
    } else if (c.isDigit()) {
      auto m = c.digits(2);
      if (!m) return std::nullopt;
      om = *m;
    }
    if (*oh > 23 || om > 59) return std::nullopt;
    offsetSeconds = sign * (*oh * 3600 + om * 60);
  }
  if (!c.done()) return std::nullopt;

  if (!offsetSeconds) {
    if (!options.allowLocalTime) return std::nullopt;
    // Qt is given whole seconds and returns milliseconds, so the microseconds are added afterwards
    // to keep their full precision.
    QDateTime local(QDate(*year, *month, *day), QTime(*hour, *minute, second), Qt::LocalTime);
    if (!local.isValid()) return std::nullopt;
    return UtcInstant::fromMicroseconds(local.toMSecsSinceEpoch() * 1000 + micros);
  }
  std::int64_t days = daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  // The offset is how far local time is ahead of UTC, so it is subtracted: 01:00+02:00 is 23:00
  // UTC on the day before, with no date to correct because days are already seconds.
  std::int64_t seconds = days * kSecondsPerDay + *hour * 3600 + *minute * 60 + second - *offsetSeconds;
  return UtcInstant::fromMicroseconds(seconds * kMicrosPerSecond + micros);
}

}  // namespace zelvane
