// ISO-8601 texts of UTC instants, as the app's records and protocol texts use them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/core/utc_instant.h"

namespace zelvane {

// "YYYY-MM-DDTHH:MM:SS.mmmZ", or six fraction digits when the instant is not a
// whole millisecond. Years outside 0..9999 are written with a sign and six digits.
std::string formatIso8601Utc(UtcInstant instant);

struct Iso8601ReadOptions {
  // Accept a text with no zone designator and read it as local time. Off by
  // default: most records demand an explicit zone.
  bool allowLocalTime = false;
};

// Reads "YYYY-MM-DD(T| )HH:MM[:SS[.fraction]]" followed by "Z" or a numeric
// offset (+HH:MM, +HHMM or +HH). Fraction digits past the sixth are dropped.
// Out-of-range fields (month 13, 31 April, hour 24) are refused.
std::optional<UtcInstant> parseIso8601(std::string_view text, Iso8601ReadOptions options = {});

}  // namespace zelvane
