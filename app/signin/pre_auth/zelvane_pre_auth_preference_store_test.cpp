// The pre-auth store over the in-memory preferences store.
#include "app/signin/pre_auth/zelvane_pre_auth_preference_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/clock_fake.h"
#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/platform/preferences_store_fake.h"

namespace zelvane {
namespace {

const std::string kEvents(kPreAuthDwellEventsKey);
const std::string kSeen(kPreAuthSeenPrequelKey);

// 2026-03-01T10:00:00Z.
constexpr std::int64_t kStartSeconds = 1772359200;

// The end is fixed at five seconds after the start, which is the 5 in the expected texts further
// down.
ZelvanePreAuthDwellEvent eventAt(std::int64_t startSeconds, std::string route = "/", std::string outcome = "login") {
  ZelvanePreAuthDwellEvent event;
  event.startedAtUtc = UtcInstant::fromSeconds(startSeconds);
  event.endedAtUtc = UtcInstant::fromSeconds(startSeconds + 5);
  event.entryRoute = std::move(route);
  event.outcome = std::move(outcome);
  return event;
}

// Builds the expected text by hand and not through toJson, so the key order and the spelling of
// the values are really checked. Nothing is escaped: a route or outcome with a quote or backslash
// would give broken JSON.
std::string storedLine(std::string started, std::string ended, int seconds, std::string route, std::string outcome) {
  return "{\"started_at_utc\":\"" + started + "\",\"ended_at_utc\":\"" + ended +
         "\",\"duration_seconds\":" + std::to_string(seconds) + ",\"entry_route\":\"" + route + "\",\"outcome\":\"" +
         outcome + "\"}";
}

// The store keeps a reference to the preferences, so they are declared first: members are built in
// this order and destroyed in reverse.
struct StoreRig {
  InMemoryPreferencesStore preferences;
  SharedPreferencesZelvanePreAuthPreferenceStore store{preferences};
  // The marker tells an entry that was never written from one that holds an empty text.
  std::string text() const { return preferences.getString(kEvents).value_or("<none>"); }
};

TEST(ZelvanePreAuthPreferenceStoreTest, TheEventIsWrittenWithItsKeysInOrderAndMicrosecondsWhenPresent) {
  StoreRig rig;
  ZelvanePreAuthDwellEvent event;
  event.startedAtUtc = UtcInstant::fromMicroseconds(kStartSeconds * 1000000LL + 123456);
  // The visit lasts 42.999 - 0.123456 = 42.875544 seconds, written as 42. The start needs six
  // decimals and the end three, so both spellings appear in one text.
  event.endedAtUtc = UtcInstant::fromMicroseconds(kStartSeconds * 1000000LL + 42999000);
  event.entryRoute = "/register/trust";
  event.outcome = "register";
  runToCompletion(rig.store.appendDwellEvent(event));
  EXPECT_EQ(
      rig.text(),
      "[" + storedLine("2026-03-01T10:00:00.123456Z", "2026-03-01T10:00:42.999Z", 42, "/register/trust", "register") +
          "]");
  // The times come back exact to the microsecond, although the seconds in the text were cut: they
  // are taken from the two time texts alone.
  const std::vector<ZelvanePreAuthDwellEvent> read = runToCompletion(rig.store.readDwellEvents());
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0], event);
}

TEST(ZelvanePreAuthPreferenceStoreTest, AnEndBeforeTheStartHasZeroDuration) {
  ZelvanePreAuthDwellEvent event = eventAt(kStartSeconds);
  event.endedAtUtc = UtcInstant::fromSeconds(kStartSeconds - 90);
  EXPECT_EQ(event.duration(), Duration::zero());
  EXPECT_EQ(event.toJson()["duration_seconds"], 0);
  // 1.999999 seconds must give 1, which tells dropping the fraction from rounding it.
  event.endedAtUtc = UtcInstant::fromMicroseconds(kStartSeconds * 1000000LL + 1999999);
  EXPECT_EQ(event.toJson()["duration_seconds"], 1);
}

TEST(ZelvanePreAuthPreferenceStoreTest, FiftyStoredAndOneMoreKeepsTheLastFifty) {
  StoreRig rig;
  // Fills the list exactly to its limit, with nothing dropped yet. The starts lie 60 seconds
  // apart, so each event can be told from its neighbours.
  for (int i = 0; i < 50; ++i) runToCompletion(rig.store.appendDwellEvent(eventAt(kStartSeconds + i * 60)));
  ASSERT_EQ(runToCompletion(rig.store.readDwellEvents()).size(), 50u);
  runToCompletion(rig.store.appendDwellEvent(eventAt(kStartSeconds + 50 * 60, "/register", "register")));
  const std::vector<ZelvanePreAuthDwellEvent> read = runToCompletion(rig.store.readDwellEvents());
  ASSERT_EQ(read.size(), 50u);
  // The event of i = 0 is gone, so the list now begins with that of i = 1, which started 60
  // seconds later.
  EXPECT_EQ(read.front(), eventAt(kStartSeconds + 60));
  EXPECT_EQ(read.back(), eventAt(kStartSeconds + 50 * 60, "/register", "register"));
}

TEST(ZelvanePreAuthPreferenceStoreTest, StoredTextsThatReadAsNoEventsOrDropElements) {
  // This is how a three-second visit at 09:00 looks once the store has written it: whole seconds
  // still carry three decimals.
  const std::string kept = storedLine("2026-03-01T09:00:00.000Z", "2026-03-01T09:00:03.000Z", 3, "/", "login");
  const std::string added =
      "[" + storedLine("2026-03-01T10:00:00.000Z", "2026-03-01T10:00:05.000Z", 5, "/", "login") + "]";
  const std::string keptAndAdded =
      "[" + kept + "," + storedLine("2026-03-01T10:00:00.000Z", "2026-03-01T10:00:05.000Z", 5, "/", "login") + "]";
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::size_t readCount;
    // The exact text expected after one more event, at 10:00:00, has been appended to the stored
    // one.
    std::string afterAppend;
  };
  // In the mixed array, 7, "text", null and [] are neither counted nor written back. In the offset
  // case 10:00 at +01:00 is 09:00 UTC, so the rewritten text equals the kept line; its object has
  // no seconds at all, and the append adds them.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, 0, added},
      {"blank", std::string(" \n\t"), 0, added},
      {"object", std::string("{}"), 0, added},
      {"string", std::string("\"x\""), 0, added},
      {"number among the objects", "[7," + kept + ",\"text\",null,[]]", 1, keptAndAdded},
      // The seconds are not read: a wrong value is rewritten from the times.
      {"seconds not read",
       "[" + storedLine("2026-03-01T09:00:00.000Z", "2026-03-01T09:00:03.000Z", 99, "/", "login") + "]", 1,
       keptAndAdded},
      {"offset turned into UTC",
       std::string(R"([{"started_at_utc":"2026-03-01T10:00:00+01:00","ended_at_utc":"2026-03-01T10:00:03+01:00",)"
                   R"("entry_route":"/","outcome":"login"}])"),
       1, keptAndAdded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreRig rig;
    if (c.stored) rig.preferences.setString(kEvents, *c.stored);
    EXPECT_EQ(runToCompletion(rig.store.readDwellEvents()).size(), c.readCount);
    // Appending after the read shows that both treat the stored text alike, and that an unusable
    // text is replaced rather than extended.
    runToCompletion(rig.store.appendDwellEvent(eventAt(kStartSeconds)));
    EXPECT_EQ(rig.text(), c.afterAppend);
  }
}

TEST(ZelvanePreAuthPreferenceStoreTest, ADamagedRecordFailsTheReadAndTheAppendWritesNothing) {
  // The first two texts fail as JSON. The others parse, but their object lacks the outcome, has a
  // number for a time, or has a time text that is no date.
  const std::vector<std::string> damaged = {
      "[{",
      "not json",
      R"([{"started_at_utc":"2026-03-01T10:00:00Z","ended_at_utc":"2026-03-01T10:00:03Z","entry_route":"/"}])",
      R"([{"started_at_utc":1,"ended_at_utc":"2026-03-01T10:00:03Z","entry_route":"/","outcome":"login"}])",
      R"([{"started_at_utc":"yesterday","ended_at_utc":"2026-03-01T10:00:03Z","entry_route":"/","outcome":"login"}])",
  };
  for (const std::string& text : damaged) {
    SCOPED_TRACE(text);
    StoreRig rig;
    rig.preferences.setString(kEvents, text);
    EXPECT_THROW(runToCompletion(rig.store.readDwellEvents()), FormatException);
    // The append reads the old events first, so it fails with the same exception as the read and
    // never gets as far as writing.
    EXPECT_THROW(runToCompletion(rig.store.appendDwellEvent(eventAt(kStartSeconds))), FormatException);
    EXPECT_EQ(rig.text(), text);
  }
}

TEST(ZelvanePreAuthPreferenceStoreTest, TheSeenFlagIsFalseUntilSavedAndARefusedWriteFails) {
  StoreRig rig;
  EXPECT_FALSE(runToCompletion(rig.store.readSeenPrequel()));
  runToCompletion(rig.store.saveSeenPrequel());
  // Looks at the entry itself under its key, so the check does not lean on readSeenPrequel.
  EXPECT_EQ(rig.preferences.getBool(kSeen), true);
  EXPECT_TRUE(runToCompletion(rig.store.readSeenPrequel()));

  StoreRig refusing;
  refusing.preferences.backing()->writable = false;
  EXPECT_THROW(runToCompletion(refusing.store.saveSeenPrequel()), StateError);
  // Nothing is stored here, so the reading half of the append succeeds and the StateError can come
  // only from the refused write.
  EXPECT_THROW(runToCompletion(refusing.store.appendDwellEvent(eventAt(kStartSeconds))), StateError);
}

}  // namespace
}  // namespace zelvane
