// The pre-auth store over the in-memory preferences store, and the root's
// side of the pages (route views, dwell measurement, the two ways out).
#include "app/signin/zelvane_pre_auth_preference_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/clock_fake.h"
#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/platform/preferences_store_fake.h"
#include "app/signin/zelvane_pre_auth_pages.h"

namespace zelvane {
namespace {

// Drives the pre-auth store and flow through their public calls and compares what ends up stored,
// mostly as exact text. StoreRig puts the real store over in-memory preferences; FlowRig adds a
// fake clock and a flow on top of the same store, so a record written by the flow is read back
// through that store. Coroutines are run to their end by runToCompletion, which lets a test check
// the result on the next line. FailingStore stands in where the flow has to go on although its
// store throws.
const std::string kEvents(kPreAuthDwellEventsKey);
const std::string kSeen(kPreAuthSeenPrequelKey);

// 2026-03-01T10:00:00Z.
constexpr std::int64_t kStartSeconds = 1772359200;

// The end is fixed at five seconds after the start, so eventAt(kStartSeconds) is expected in the
// store as 10:00:00 to 10:00:05 with a duration of 5.
ZelvanePreAuthDwellEvent eventAt(std::int64_t startSeconds, std::string route = "/", std::string outcome = "login") {
  ZelvanePreAuthDwellEvent event;
  event.startedAtUtc = UtcInstant::fromSeconds(startSeconds);
  event.endedAtUtc = UtcInstant::fromSeconds(startSeconds + 5);
  event.entryRoute = std::move(route);
  event.outcome = std::move(outcome);
  return event;
}

// Puts the expected text together by hand instead of calling toJson(), so the key order and the
// lack of spaces are checked too. Nothing is escaped: the arguments must not contain quotes or
// backslashes.
std::string storedLine(std::string started, std::string ended, int seconds, std::string route, std::string outcome) {
  return "{\"started_at_utc\":\"" + started + "\",\"ended_at_utc\":\"" + ended +
         "\",\"duration_seconds\":" + std::to_string(seconds) + ",\"entry_route\":\"" + route + "\",\"outcome\":\"" +
         outcome + "\"}";
}

// The member order matters: `preferences` is built before the store that is given it, and
// destroyed after it.
struct StoreRig {
  InMemoryPreferencesStore preferences;
  SharedPreferencesZelvanePreAuthPreferenceStore store{preferences};
  // The marker text tells a key that was not written apart from one that holds an empty string.
  std::string text() const { return preferences.getString(kEvents).value_or("<none>"); }
};

TEST(ZelvanePreAuthPreferenceStoreTest, TheEventIsWrittenWithItsKeysInOrderAndMicrosecondsWhenPresent) {
  StoreRig rig;
  ZelvanePreAuthDwellEvent event;
  // The start has a fraction of 123456 microseconds and is written with six digits, the end has
  // 999000 and is written with three. The 42.875544 seconds between them are stored as 42.
  event.startedAtUtc = UtcInstant::fromMicroseconds(kStartSeconds * 1000000LL + 123456);
  event.endedAtUtc = UtcInstant::fromMicroseconds(kStartSeconds * 1000000LL + 42999000);
  event.entryRoute = "/register/trust";
  event.outcome = "register";
  runToCompletion(rig.store.appendDwellEvent(event));
  EXPECT_EQ(
      rig.text(),
      "[" + storedLine("2026-03-01T10:00:00.123456Z", "2026-03-01T10:00:42.999Z", 42, "/register/trust", "register") +
          "]");
  const std::vector<ZelvanePreAuthDwellEvent> read = runToCompletion(rig.store.readDwellEvents());
  ASSERT_EQ(read.size(), 1u);
  // Equality after the round trip shows that the microseconds survive being written as text.
  EXPECT_EQ(read[0], event);
}

TEST(ZelvanePreAuthPreferenceStoreTest, AnEndBeforeTheStartHasZeroDuration) {
  ZelvanePreAuthDwellEvent event = eventAt(kStartSeconds);
  // An end 90 seconds before the start would give -90; the duration stops at zero instead.
  event.endedAtUtc = UtcInstant::fromSeconds(kStartSeconds - 90);
  EXPECT_EQ(event.duration(), Duration::zero());
  EXPECT_EQ(event.toJson()["duration_seconds"], 0);
  // 1.999999 seconds become 1: the stored seconds are cut off, not rounded.
  event.endedAtUtc = UtcInstant::fromMicroseconds(kStartSeconds * 1000000LL + 1999999);
  EXPECT_EQ(event.toJson()["duration_seconds"], 1);
}

TEST(ZelvanePreAuthPreferenceStoreTest, FiftyStoredAndOneMoreKeepsTheLastFifty) {
  StoreRig rig;
  // The starts lie a minute apart, so every event is distinct and the checks below can tell which
  // one was dropped.
  for (int i = 0; i < 50; ++i) runToCompletion(rig.store.appendDwellEvent(eventAt(kStartSeconds + i * 60)));
  ASSERT_EQ(runToCompletion(rig.store.readDwellEvents()).size(), 50u);
  runToCompletion(rig.store.appendDwellEvent(eventAt(kStartSeconds + 50 * 60, "/register", "register")));
  const std::vector<ZelvanePreAuthDwellEvent> read = runToCompletion(rig.store.readDwellEvents());
  ASSERT_EQ(read.size(), 50u);
  // The event at kStartSeconds is gone and the one at +60 seconds is now the oldest; the new one,
  // at +3000 seconds, stands last.
  EXPECT_EQ(read.front(), eventAt(kStartSeconds + 60));
  EXPECT_EQ(read.back(), eventAt(kStartSeconds + 50 * 60, "/register", "register"));
}

TEST(ZelvanePreAuthPreferenceStoreTest, StoredTextsThatReadAsNoEventsOrDropElements) {
  const std::string kept = storedLine("2026-03-01T09:00:00.000Z", "2026-03-01T09:00:03.000Z", 3, "/", "login");
  const std::string added =
      "[" + storedLine("2026-03-01T10:00:00.000Z", "2026-03-01T10:00:05.000Z", 5, "/", "login") + "]";
  const std::string keptAndAdded =
      "[" + kept + "," + storedLine("2026-03-01T10:00:00.000Z", "2026-03-01T10:00:05.000Z", 5, "/", "login") + "]";
  // `readCount` is what a read finds before the append, `afterAppend` the whole stored text after
  // it.
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::size_t readCount;
    std::string afterAppend;
  };
  // A missing or blank text, or JSON that is not an array, counts as no events, and the append
  // replaces it with a list of one. Within an array, elements that are not objects are dropped: of
  // the five in the mixed case one is read, and the next append writes the list without the other
  // four. In the last case 10:00:00+01:00 becomes 09:00:00Z, and the absent seconds are written as
  // 3.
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
    // The missing case leaves the key unset, which is not the same as storing an empty text.
    if (c.stored) rig.preferences.setString(kEvents, *c.stored);
    EXPECT_EQ(runToCompletion(rig.store.readDwellEvents()).size(), c.readCount);
    runToCompletion(rig.store.appendDwellEvent(eventAt(kStartSeconds)));
    EXPECT_EQ(rig.text(), c.afterAppend);
  }
}

TEST(ZelvanePreAuthPreferenceStoreTest, ADamagedRecordFailsTheReadAndTheAppendWritesNothing) {
  // Two texts that do not parse, then objects with a missing outcome, a start that is not a
  // string, and a start that is not a time. Unlike an element of another type, a faulty object is
  // not skipped but fails the whole read.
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
    EXPECT_THROW(runToCompletion(rig.store.appendDwellEvent(eventAt(kStartSeconds))), FormatException);
    // The append fails before it writes, so the damaged text is not replaced by a shorter list.
    EXPECT_EQ(rig.text(), text);
  }
}

TEST(ZelvanePreAuthPreferenceStoreTest, TheSeenFlagIsFalseUntilSavedAndARefusedWriteFails) {
  StoreRig rig;
  EXPECT_FALSE(runToCompletion(rig.store.readSeenPrequel()));
  runToCompletion(rig.store.saveSeenPrequel());
  EXPECT_EQ(rig.preferences.getBool(kSeen), true);
  EXPECT_TRUE(runToCompletion(rig.store.readSeenPrequel()));

  StoreRig refusing;
  // No events are stored here, so the append gets past its read, and the StateError comes from the
  // refused write.
  refusing.preferences.backing()->writable = false;
  EXPECT_THROW(runToCompletion(refusing.store.saveSeenPrequel()), StateError);
  EXPECT_THROW(runToCompletion(refusing.store.appendDwellEvent(eventAt(kStartSeconds))), StateError);
}

TEST(ZelvanePreAuthViewTest, WhatEachRouteShows) {
  using View = ZelvanePreAuthView;
  const ZelvanePreAuthRouteState loading{};
  const ZelvanePreAuthRouteState fresh{.seenLoaded = true};
  const ZelvanePreAuthRouteState seen{.seenLoaded = true, .seen = true};
  // This state and the next two differ from `fresh` in one field each, so that field alone
  // explains why their routes show nothing.
  const ZelvanePreAuthRouteState live{.deviceSessionLive = true, .seenLoaded = true};
  const ZelvanePreAuthRouteState gate{.vaultUnlockGateSet = true, .seenLoaded = true};
  const ZelvanePreAuthRouteState noHosted{.hostedSignInRequired = false, .seenLoaded = true};
  struct Case {
    const char* route;
    ZelvanePreAuthRouteState state;
    View view;
  };
  const std::vector<Case> cases = {
      {"/", loading, View::progress},
      {"/register/trust", loading, View::progress},
      {"/", fresh, View::welcome},
      {"/register", fresh, View::welcome},
      {"/register/trust", fresh, View::trust},
      {"/", seen, View::signIn},
      {"/register/trust", seen, View::signIn},
      {"/login", fresh, View::none},
      {"/", live, View::none},
      {"/register", gate, View::none},
      {"/register/trust", noHosted, View::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    EXPECT_EQ(zelvanePreAuthViewFor(c.route, c.state), c.view);
  }
}

// A store whose every operation fails, to show that the flow ignores it.
class FailingStore final : public ZelvanePreAuthPreferenceStore {
 public:
  QCoro::Task<bool> readSeenPrequel() override {
    throw StateError("read");
    // Not reached, but the keyword makes the function a coroutine: the exception is kept in the
    // task and comes out where the task is awaited, not at the call.
    co_return false;
  }
  QCoro::Task<void> saveSeenPrequel() override {
    ++saves;
    throw StateError("save");
    co_return;
  }
  QCoro::Task<void> appendDwellEvent(ZelvanePreAuthDwellEvent) override {
    ++appends;
    throw StateError("append");
    co_return;
  }
  QCoro::Task<std::vector<ZelvanePreAuthDwellEvent>> readDwellEvents() override {
    throw StateError("events");
    co_return {};
  }
  // Both counters are raised before the throw, so they count attempts, not successes.
  int saves = 0;
  int appends = 0;
};

// `stored` and `clock` stand before `flow`, which keeps references to the store and the clock;
// they are built first and destroyed last.
struct FlowRig {
  StoreRig stored;
  FakeClock clock{UtcInstant::fromSeconds(kStartSeconds)};
  ZelvanePreAuthFlow flow{stored.store, clock};
  std::vector<std::string> replaced;
  // The callback captures the rig's address, so it must not be used after the rig is gone.
  ZelvanePreAuthFlow::ReplaceStack replace() {
    return [this](const std::string& route) { replaced.push_back(route); };
  }
  std::vector<ZelvanePreAuthDwellEvent> events() { return runToCompletion(stored.store.readDwellEvents()); }
};

TEST(ZelvanePreAuthFlowTest, TheEntryRouteRules) {
  struct Case {
    std::vector<std::string> shown;
    std::string entry;
  };
  // A held "/" gives way once, to the first other route: "/", "/register", "/register/trust" ends
  // with "/register". A held route other than "/" stays, even when "/" is shown later.
  const std::vector<Case> cases = {
      {{"/", "/register/trust"}, "/register/trust"},
      {{"/register/trust", "/"}, "/register/trust"},
      {{"/", "/"}, "/"},
      {{"/register", "/register/trust"}, "/register"},
      {{"/", "/register", "/register/trust"}, "/register"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    FlowRig rig;
    for (const std::string& route : c.shown) {
      rig.flow.pageShown(route);
      // The clock moves after each page, so three pages end the measurement 12 seconds after a
      // start that the later pages did not move.
      rig.clock.advance(std::chrono::seconds(4));
    }
    EXPECT_EQ(rig.flow.measuredStart(), UtcInstant::fromSeconds(kStartSeconds));
    runToCompletion(rig.flow.completeToLogin(rig.replace()));
    const std::vector<ZelvanePreAuthDwellEvent> events = rig.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].entryRoute, c.entry);
    EXPECT_EQ(events[0].startedAtUtc, UtcInstant::fromSeconds(kStartSeconds));
    EXPECT_EQ(events[0].endedAtUtc, UtcInstant::fromSeconds(kStartSeconds + 4 * c.shown.size()));
  }
}

TEST(ZelvanePreAuthFlowTest, EachWayOutRecordsItsOutcomeMarksSeenAndReplacesTheStack) {
  FlowRig rig;
  runToCompletion(rig.flow.loadSeenPrequel());
  EXPECT_TRUE(rig.flow.seenLoaded());
  EXPECT_FALSE(rig.flow.seen());
  rig.flow.pageShown("/register/trust");
  // 7.5 seconds show both forms in the stored line: the end keeps its .500, the duration is 7.
  rig.clock.advance(std::chrono::milliseconds(7500));
  runToCompletion(rig.flow.completeToRegister(rig.replace()));
  EXPECT_EQ(rig.replaced, (std::vector<std::string>{"/register"}));
  EXPECT_TRUE(rig.flow.seen());
  EXPECT_EQ(rig.stored.preferences.getBool(kSeen), true);
  EXPECT_EQ(
      rig.stored.text(),
      "[" + storedLine("2026-03-01T10:00:00.000Z", "2026-03-01T10:00:07.500Z", 7, "/register/trust", "register") + "]");
  // The measurement was reset: a choice without one is one instant entered through "/register".
  EXPECT_FALSE(rig.flow.measuredStart());
  runToCompletion(rig.flow.completeToLogin(rig.replace()));
  EXPECT_EQ(rig.replaced, (std::vector<std::string>{"/register", "/login"}));
  const std::vector<ZelvanePreAuthDwellEvent> events = rig.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].startedAtUtc, events[1].endedAtUtc);
  // The clock has not moved since the first choice, so the second event starts and ends at that
  // same instant, 7.5 seconds after the rig's start.
  EXPECT_EQ(events[1].startedAtUtc, UtcInstant::fromMilliseconds(kStartSeconds * 1000 + 7500));
  EXPECT_EQ(events[1].entryRoute, "/register");
  EXPECT_EQ(events[1].outcome, "login");
}

TEST(ZelvanePreAuthFlowTest, ASeenFlagLoadsAndStoreFailuresAreIgnored) {
  FlowRig seen;
  seen.stored.preferences.setBool(kSeen, true);
  runToCompletion(seen.flow.loadSeenPrequel());
  EXPECT_TRUE(seen.flow.seen());

  FailingStore failing;
  FakeClock clock{UtcInstant::fromSeconds(kStartSeconds)};
  ZelvanePreAuthFlow flow(failing, clock);
  runToCompletion(flow.loadSeenPrequel());
  // A failed read still counts as loaded; otherwise the routes would go on showing the progress
  // view.
  EXPECT_TRUE(flow.seenLoaded());
  EXPECT_FALSE(flow.seen());
  flow.pageShown("/");
  std::vector<std::string> replaced;
  auto replace = [&replaced](const std::string& route) { replaced.push_back(route); };
  runToCompletion(flow.completeToLogin(replace));
  EXPECT_EQ(failing.appends, 1);
  // The save is tried although the append before it threw.
  EXPECT_EQ(failing.saves, 1);
  // The flag in memory is set even though saving it failed, so this flow treats the pages as seen.
  EXPECT_TRUE(flow.seen());
  EXPECT_FALSE(flow.measuredStart());
  EXPECT_EQ(replaced, (std::vector<std::string>{"/login"}));
}

TEST(ZelvanePreAuthFlowTest, ADamagedRecordStaysAndTheChoiceStillLeads) {
  FlowRig rig;
  // This text makes the append throw a FormatException. The seen flag has its own key and is still
  // stored.
  rig.stored.preferences.setString(kEvents, "[{");
  rig.flow.pageShown("/");
  runToCompletion(rig.flow.completeToRegister(rig.replace()));
  EXPECT_EQ(rig.stored.text(), "[{");
  EXPECT_EQ(rig.replaced, (std::vector<std::string>{"/register"}));
  EXPECT_EQ(rig.stored.preferences.getBool(kSeen), true);
}

}  // namespace
}  // namespace zelvane
