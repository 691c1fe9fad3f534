// A point in time in UTC: microseconds since the Unix epoch, signed 64-bit.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>

namespace zelvane {

using Duration = std::chrono::microseconds;

// Every factory converts to the one microsecond count, on which arithmetic and comparison work
// directly; only the coarser getters round.
class UtcInstant {
 public:
  constexpr UtcInstant() = default;
  static constexpr UtcInstant fromMicroseconds(std::int64_t us) { return UtcInstant(us); }
  // The product must fit in 64 bits, which limits the input to about 9.2e15 milliseconds either
  // side of the epoch.
  static constexpr UtcInstant fromMilliseconds(std::int64_t ms) { return UtcInstant(ms * 1000); }
  static constexpr UtcInstant fromSeconds(std::int64_t s) { return UtcInstant(s * 1000000); }

  constexpr std::int64_t microsecondsSinceEpoch() const { return us_; }
  // Whole milliseconds, rounded toward negative infinity.
  constexpr std::int64_t millisecondsSinceEpoch() const { return floorDiv(us_, 1000); }
  // Whole seconds, rounded toward negative infinity.
  constexpr std::int64_t secondsSinceEpoch() const { return floorDiv(us_, 1000000); }

  constexpr UtcInstant operator+(Duration d) const { return UtcInstant(us_ + d.count()); }
  constexpr UtcInstant operator-(Duration d) const { return UtcInstant(us_ - d.count()); }
  constexpr Duration operator-(UtcInstant other) const { return Duration(us_ - other.us_); }
  constexpr auto operator<=>(const UtcInstant&) const = default;

 private:
  constexpr explicit UtcInstant(std::int64_t us) : us_(us) {}
  // Integer division truncates toward zero, so an inexact quotient of operands with different
  // signs is one too high. For -1500 / 1000, q is -1 with remainder -500, and the result is -2;
  // -2000 / 1000 is exact and stays -2.
  static constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
  }
  std::int64_t us_ = 0;
};

}  // namespace zelvane
