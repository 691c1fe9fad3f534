/*
 * Checks the ISO-8601 writer and reader against fixed pairs of text and microseconds since the
 * epoch, then against each other. Tables drive most cases, and a trace or message names the
 * failing row. The time zone is state of the whole process, so the local-time test sets it through
 * ScopedTimeZone, and a separate test checks that this helper puts TZ back whether it was set or
 * unset.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/core/iso8601.h"
#include "tests/support/scoped_time_zone.h"

namespace zelvane {
namespace {

// Negative instants must round down to the earlier second: -1 is 23:59:59 plus 999999
// microseconds, not a negative fraction.
TEST(Iso8601, WritesMillisecondsOrMicroseconds) {
  struct Case {
    std::int64_t us;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1692803367000000, "2023-08-23T15:09:27.000Z"},
      {1692803367123000, "2023-08-23T15:09:27.123Z"},
      {1692803367123456, "2023-08-23T15:09:27.123456Z"},
      {1692803367000001, "2023-08-23T15:09:27.000001Z"},
      {-1, "1969-12-31T23:59:59.999999Z"},
      {-1000, "1969-12-31T23:59:59.999Z"},
      {951782400000000, "2000-02-29T00:00:00.000Z"},
      {253402300799999000, "9999-12-31T23:59:59.999Z"},
      {253402300800000000, "+010000-01-01T00:00:00.000Z"},
      {-62135596800000000, "0001-01-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(formatIso8601Utc(UtcInstant::fromMicroseconds(c.us)), c.text);
  }
}

// An offset is subtracted to reach UTC: 17:09:27+02:00 and 10:39:27-04:30 both mean 15:09:27Z.
// Absent seconds count as zero, hence a value 27 seconds lower.
TEST(Iso8601, ReadsZonesAndFractions) {
  struct Case {
    const char* text;
    std::int64_t us;
  };
  const Case cases[] = {
      {"2023-08-23T15:09:27Z", 1692803367000000},         {"2023-08-23T15:09:27.000Z", 1692803367000000},
      {"2023-08-23T15:09:27.5Z", 1692803367500000},       {"2023-08-23T15:09:27.123456Z", 1692803367123456},
      {"2023-08-23T15:09:27.1234567Z", 1692803367123456},  // digits past micro are dropped
      {"2023-08-23 15:09:27Z", 1692803367000000},         {"2023-08-23T15:09Z", 1692803340000000},
      {"2023-08-23T17:09:27+02:00", 1692803367000000},    {"2023-08-23T17:09:27+0200", 1692803367000000},
      {"2023-08-23T17:09:27+02", 1692803367000000},       {"2023-08-23T10:39:27.000-04:30", 1692803367000000},
      {"2023-08-23T15:09:27.000z", 1692803367000000},     {"1969-12-31T23:59:59.999999Z", -1},
      {"2024-02-29T00:00:00Z", 1709164800000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parseIso8601(c.text);
    // Ends the whole test on a refusal, because the next line dereferences the optional.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->microsecondsSinceEpoch(), c.us);
  }
}

// A leap second (23:59:60), an offset of 24 hours and surrounding spaces are refused too.
TEST(Iso8601, RefusesMalformedOrOutOfRangeTexts) {
  for (const char* text :
       {"", "2023-08-23", "2023-08-23T15:09:27", "2023-8-23T15:09:27Z", "2023-08-23T15:09:27.Z", "2023-13-01T00:00:00Z",
        "2023-04-31T00:00:00Z", "2023-02-29T00:00:00Z", "2023-00-10T00:00:00Z", "2023-08-23T24:00:00Z",
        "2023-08-23T23:60:00Z", "2023-08-23T23:59:60Z", "2023-08-23T15:09:27+2:00", "2023-08-23T15:09:27+24:00",
        "2023-08-23T15:09:27Z ", " 2023-08-23T15:09:27Z", "2023-08-23T15:09:27ZZ", "2023-08-23X15:09:27Z",
        "abcd-08-23T15:09:27Z"}) {
    EXPECT_FALSE(parseIso8601(text).has_value()) << text;
  }
}

TEST(Iso8601, ReadsZonelessTextAsLocalTimeOnlyWhenAllowed) {
  ScopedTimeZone rome("Europe/Rome");
  // Setting a zone alone changes nothing; the option must be passed.
  EXPECT_FALSE(parseIso8601("2023-08-23T17:09:27").has_value());
  auto local = parseIso8601("2023-08-23T17:09:27.250", {.allowLocalTime = true});
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(local->microsecondsSinceEpoch(), 1692803367250000);  // CEST is UTC+2
}

TEST(Iso8601, ScopedTimeZoneRestoresTheProcessTimeZone) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
  };
  const Case cases[] = {{"set", "America/New_York"}, {"unset", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* started = std::getenv("TZ");
    // Copied into a string because setenv or unsetenv may invalidate the pointer getenv returned.
    const std::optional<std::string> original = started ? std::optional<std::string>(started) : std::nullopt;
    if (c.before) {
      setenv("TZ", c.before->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    { ScopedTimeZone rome("Europe/Rome"); }
    const char* after = std::getenv("TZ");
    // Non-fatal on purpose of order: the restore below must still run after a mismatch. An empty
    // optional keeps unset distinct from set but empty.
    EXPECT_EQ(after ? std::optional<std::string>(after) : std::nullopt, c.before);
    if (original) {
      setenv("TZ", original->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // Makes the C library reread TZ, so later tests do not convert with a stale zone.
    tzset();
  }
}

TEST(Iso8601, WriterAndReaderAgree) {
  for (std::int64_t us : {0LL, 1LL, 999LL, 1000LL, 1692803367123456LL, -86400000001LL, 4102444800000000LL}) {
    auto instant = UtcInstant::fromMicroseconds(us);
    // A refused text yields an empty optional, which compares unequal and fails here without a
    // dereference.
    EXPECT_EQ(parseIso8601(formatIso8601Utc(instant)), instant) << us;
  }
}

}  // namespace
}  // namespace zelvane
