// The heartbeat screen's measures and the refused-frequency date, as tables.
#include "app/home/heartbeat/heartbeat_screen_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/api/account/zelvane_owner_change_records.h"
#include "app/api/client/zelvane_api_exception.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"

namespace zelvane {
namespace {

// 819.5 shows that the width is not rounded before the comparison, and 820 that the limit itself
// already counts as wide.
TEST(HeartbeatScreenLayout, TwoColumnsFrom820Pixels) {
  EXPECT_FALSE(heartbeatScreenTwoColumns(600));
  EXPECT_FALSE(heartbeatScreenTwoColumns(819));
  EXPECT_FALSE(heartbeatScreenTwoColumns(819.5));
  EXPECT_TRUE(heartbeatScreenTwoColumns(820));
  EXPECT_TRUE(heartbeatScreenTwoColumns(1232));
}

TEST(HeartbeatScreenLayout, TheRingHasUpToThirtySegmentsAndLightsThePartStillAhead) {
  struct Case {
    int frequency;
    double progress;
    HeartbeatScreenRing ring;
  };
  // 90 days at 63/90 leave 0.3 of 30 segments, which in floating point may land just above 9 and
  // must still light 9, not 10. At 29.5/30 half a segment is left and lights one. A frequency of 0
  // is raised to a single segment, and progress 1.5 and -0.5 are held to 1 and 0.
  const std::vector<Case> cases{
      {90, 45.0 / 90, {30, 15}}, {90, 0, {30, 30}},        {30, 1, {30, 0}},         {15, 5.0 / 15, {15, 10}},
      {60, 0.5, {30, 15}},       {90, 63.0 / 90, {30, 9}}, {30, 1.0 / 30, {30, 29}}, {30, 29.5 / 30, {30, 1}},
      {0, 0.5, {1, 1}},          {45, 1.5, {30, 0}},       {30, -0.5, {30, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frequency) + " at " + std::to_string(c.progress));
    EXPECT_EQ(heartbeatScreenRing(c.frequency, c.progress), c.ring);
  }
}

TEST(HeartbeatScreenLayout, TheRingDiameterGrowsWithTheTextScaleBetweenOneAndOnePointThree) {
  struct Case {
    bool pointer;
    double scale;
    double diameter;
  };
  // Scale 0.8 gives the same size as 1.0, and 2.0 the same as 1.3. In between the size grows in
  // step, as in 200 * 1.2 = 240.
  const std::vector<Case> cases{
      {false, 1.0, 184},   {true, 1.0, 200}, {false, 0.8, 184},       {true, 0.8, 200},
      {false, 1.2, 220.8}, {true, 1.2, 240}, {false, 2.0, 184 * 1.3}, {true, 1.3, 260},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pointer) + " " + std::to_string(c.scale));
    // Products such as 184 * 1.2 are not exact in binary, so the comparison allows the few
    // last-place steps of EXPECT_DOUBLE_EQ.
    EXPECT_DOUBLE_EQ(heartbeatScreenRingDiameter(c.pointer, c.scale), c.diameter);
  }
}

TEST(HeartbeatScreenLayout, TheRingStandsBesideTheColumnOnlyWithRoomForBoth) {
  // 200 + 58 + 240.
  EXPECT_TRUE(heartbeatScreenRingBeside(498, 200, 1.0));
  // A width equal to the sum is enough, and a tenth of a pixel less is not.
  EXPECT_FALSE(heartbeatScreenRingBeside(497.9, 200, 1.0));
  // 240 + 58 + 240 * 1.2.
  EXPECT_TRUE(heartbeatScreenRingBeside(586, 240, 1.2));
  // The sum is 240 + 58 + 288 = 586, one pixel more than given. The text scale widens only the
  // column here; the ring's diameter is passed in already scaled.
  EXPECT_FALSE(heartbeatScreenRingBeside(585, 240, 1.2));
}

TEST(HeartbeatScreenLayout, TheLockedDateIsReadOnlyFromAZonedDateAfterTheExactPrefixOfA409) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::optional<std::string> at;
  };
  // Builds the exception_ptr without throwing. The function under test looks only at the status
  // and the message, so the path is just filler.
  auto api = [](int status, const char* message) {
    return std::make_exception_ptr(ZelvaneApiException(status, message, "/heartbeat/frequency"));
  };
  // Expected dates are in UTC with milliseconds, as formatIso8601Utc writes them, so 11:00 at
  // +01:00 becomes 10:00Z. The StateError row carries a well-formed message, so its type alone
  // rules it out, and the last row is a null exception_ptr, which must not be rethrown.
  const std::vector<Case> cases{
      {"with a further part", api(409, "heartbeat_frequency_locked;available_at=2026-03-01T10:00:00Z;next=x"),
       "2026-03-01T10:00:00.000Z"},
      {"alone", api(409, "heartbeat_frequency_locked;available_at=2026-03-01T10:00:00Z"), "2026-03-01T10:00:00.000Z"},
      {"an offset", api(409, "heartbeat_frequency_locked;available_at=2026-03-01T11:00:00+01:00"),
       "2026-03-01T10:00:00.000Z"},
      {"blanks around", api(409, "  heartbeat_frequency_locked;available_at= 2026-03-01T10:00:00Z ;x "),
       "2026-03-01T10:00:00.000Z"},
      {"no zone", api(409, "heartbeat_frequency_locked;available_at=2026-03-01T10:00:00;next=x"), std::nullopt},
      {"not a date", api(409, "heartbeat_frequency_locked;available_at=soon"), std::nullopt},
      {"empty", api(409, "heartbeat_frequency_locked;available_at="), std::nullopt},
      {"the prefix in other case", api(409, "Heartbeat_frequency_locked;available_at=2026-03-01T10:00:00Z"),
       std::nullopt},
      {"another status", api(429, "heartbeat_frequency_locked;available_at=2026-03-01T10:00:00Z"), std::nullopt},
      {"another message", api(409, "frequency_locked"), std::nullopt},
      {"not an API failure",
       std::make_exception_ptr(StateError("heartbeat_frequency_locked;available_at=2026-03-01T10:00:00Z")),
       std::nullopt},
      {"nothing", nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<UtcInstant> at = heartbeatFrequencyLockedAvailableAt(c.error);
    // Has to be an ASSERT: once both sides agree on having a value, *c.at below can be read.
    ASSERT_EQ(at.has_value(), c.at.has_value());
    if (at) {
      EXPECT_EQ(formatIso8601Utc(*at), *c.at);
    }
  }
}

}  // namespace
}  // namespace zelvane
