// The snack bar's display time on a fake clock: 60 s without an action, no
// time-out with one; the messenger's queue shows one bar at a time, in order,
// drops a bar that waited longer than its display time, and drops the bars of
// a page that was left.
#include <gtest/gtest.h>

#include <QList>
#include <QStringList>

#include <functional>
#include <vector>

#include "app/design/components/zds_snack_bar.h"

namespace zelvane {
namespace {

TEST(ZdsSnackBarTimerTest, ActionBarsPersistOthersCloseAfterSixtySeconds) {
  struct Case {
    bool hasAction;
    bool openAfter60s;
  };
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    qint64 now = 0;
    ZdsSnackBarTimer bar;
    bar.setClock([&] { return now; });
    bar.setHasAction(c.hasAction);
    int timedOut = 0;
    QObject::connect(&bar, &ZdsSnackBarTimer::timedOut, [&] { ++timedOut; });
    bar.show();
    now = 59999;
    bar.check();
    EXPECT_TRUE(bar.open());
    now = 60000;
    bar.check();
    EXPECT_EQ(bar.open(), c.openAfter60s);
    EXPECT_EQ(timedOut, c.openAfter60s ? 0 : 1);
  }
}

TEST(ZdsSnackBarTimerTest, ClosedEarlierOrReplacedRestartsNothingStale) {
  qint64 now = 0;
  ZdsSnackBarTimer bar;
  bar.setClock([&] { return now; });
  bar.show();
  now = 30000;
  bar.close();
  EXPECT_FALSE(bar.open());
  bar.show();  // a replacement gets its own 60 s
  now = 80000;
  bar.check();
  EXPECT_TRUE(bar.open());
  now = 90000;
  bar.check();
  EXPECT_FALSE(bar.open());
}

struct MessengerProbe {
  qint64 now = 0;
  ZdsSnackBarMessenger messenger;
  QStringList shown;
  QList<std::pair<int, bool>> closed;
  MessengerProbe() {
    messenger.setClock([this] { return now; });
    QObject::connect(&messenger, &ZdsSnackBarMessenger::changed, [this] {
      if (messenger.showing() && (shown.isEmpty() || shown.back() != messenger.message())) shown << messenger.message();
    });
    QObject::connect(&messenger, &ZdsSnackBarMessenger::closed, [this](int id, bool timedOut) {
      closed.append({id, timedOut});
    });
  }
  void advanceTo(qint64 ms) {
    now = ms;
    messenger.check();
  }
};

TEST(ZdsSnackBarMessengerTest, ShowsOneBarAtATimeInOrder) {
  MessengerProbe probe;
  const int first = probe.messenger.show(ZdsSnackBarRequest{"first", {}, {}});
  const int second = probe.messenger.show(ZdsSnackBarRequest{"second", {}, {}});
  EXPECT_EQ(probe.messenger.message(), "first");
  EXPECT_EQ(probe.messenger.currentId(), first);
  EXPECT_EQ(probe.messenger.queued(), 1);
  probe.advanceTo(59999);
  EXPECT_EQ(probe.messenger.message(), "first");
  const int third = probe.messenger.show(ZdsSnackBarRequest{"third", {}, {}});
  EXPECT_EQ(probe.messenger.queued(), 2);
  probe.advanceTo(60000);
  EXPECT_EQ(probe.messenger.message(), "second");
  EXPECT_EQ(probe.messenger.currentId(), second);
  // The next bar gets its own 60 s from when it shows.
  probe.advanceTo(119999);
  EXPECT_EQ(probe.messenger.message(), "second");
  probe.messenger.hideCurrent();
  EXPECT_EQ(probe.messenger.currentId(), third);
  probe.advanceTo(179998);
  EXPECT_TRUE(probe.messenger.showing());
  probe.advanceTo(179999);
  EXPECT_FALSE(probe.messenger.showing());
  EXPECT_EQ(probe.shown, (QStringList{"first", "second", "third"}));
  EXPECT_EQ(probe.closed, (QList<std::pair<int, bool>>{{first, true}, {second, false}, {third, true}}));
}

TEST(ZdsSnackBarMessengerTest, ABarWithAnActionStaysUntilItsActionOrADismissal) {
  MessengerProbe probe;
  int actions = 0;
  probe.messenger.show(ZdsSnackBarRequest{"paired", "Undo", [&] { ++actions; }});
  probe.advanceTo(10 * 60000);
  probe.messenger.show(ZdsSnackBarRequest{"after", {}, {}});
  EXPECT_EQ(probe.messenger.message(), "paired");
  EXPECT_EQ(probe.messenger.actionLabel(), "Undo");
  probe.messenger.triggerAction();
  EXPECT_EQ(actions, 1);
  EXPECT_EQ(probe.messenger.message(), "after");
  // The bar without an action leaves after its time.
  probe.advanceTo(11 * 60000);
  EXPECT_FALSE(probe.messenger.showing());
  // An action on a bar without one does nothing.
  probe.messenger.show(ZdsSnackBarRequest{"plain", {}, {}});
  probe.messenger.triggerAction();
  EXPECT_EQ(probe.messenger.message(), "plain");
  probe.messenger.clear();
  EXPECT_FALSE(probe.messenger.showing());
  EXPECT_EQ(probe.messenger.queued(), 0);
}

TEST(ZdsSnackBarMessengerTest, TheKeysAreThoseOfTheBarShownNow) {
  MessengerProbe probe;
  ZdsSnackBarRequest keyed{"seal", "Seal", [] {}};
  keyed.key = "seal-prompt";
  keyed.actionKey = "seal-prompt-action";
  probe.messenger.show(keyed);
  probe.messenger.show(ZdsSnackBarRequest{"plain", {}, {}});
  EXPECT_EQ(probe.messenger.key(), "seal-prompt");
  EXPECT_EQ(probe.messenger.actionKey(), "seal-prompt-action");
  probe.messenger.triggerAction();
  EXPECT_EQ(probe.messenger.message(), "plain");
  EXPECT_EQ(probe.messenger.key(), QString());
  EXPECT_EQ(probe.messenger.actionKey(), QString());
  probe.messenger.clear();
  EXPECT_EQ(probe.messenger.key(), QString());
}

TEST(ZdsSnackBarMessengerTest, ABarThatWaitedLongerThanItsDisplayTimeIsDroppedUnseen) {
  // The bar in front persists (it has an action) and is closed after
  // `closedAt`; the plain bar behind it was queued at 0.
  struct Case {
    qint64 closedAt;
    bool behindShows;
  };
  for (const Case c : {Case{59999, true}, Case{60000, true}, Case{60001, false}, Case{5 * 60000, false}}) {
    MessengerProbe probe;
    probe.messenger.show(ZdsSnackBarRequest{"signed in", "Open", [] {}});
    const int behind = probe.messenger.show(ZdsSnackBarRequest{"code sent", {}, {}});
    probe.advanceTo(c.closedAt);
    probe.messenger.hideCurrent();
    EXPECT_EQ(probe.messenger.showing(), c.behindShows) << c.closedAt;
    EXPECT_EQ(probe.messenger.holds(behind), c.behindShows) << c.closedAt;
    EXPECT_EQ(probe.shown.contains("code sent"), c.behindShows) << c.closedAt;
    // A bar asked for now still shows, whatever waited before it.
    probe.messenger.clear();
    probe.messenger.show(ZdsSnackBarRequest{"ticket opened", {}, {}});
    EXPECT_EQ(probe.messenger.message(), "ticket opened") << c.closedAt;
  }
}

TEST(ZdsSnackBarMessengerTest, LeavingAPageDropsTheBarsItAskedForShownOrQueued) {
  // Bars asked for on the page, on the navigator's page and for the window,
  // in that order; what stays after each way of leaving.
  struct Case {
    ZdsSnackBarReach left;
    QStringList staying;
  };
  for (const Case& c : {Case{ZdsSnackBarReach::page, {"route", "window"}}, Case{ZdsSnackBarReach::route, {"window"}}}) {
    MessengerProbe probe;
    for (const auto& [text, reach] :
         {std::pair{"page", ZdsSnackBarReach::page}, std::pair{"route", ZdsSnackBarReach::route},
          std::pair{"window", ZdsSnackBarReach::window}}) {
      ZdsSnackBarRequest request{text, {}, {}};
      request.reach = reach;
      probe.messenger.show(std::move(request));
    }
    probe.messenger.show(ZdsSnackBarRequest{"second on the page", {}, {}});
    ASSERT_EQ(probe.messenger.message(), "page");
    probe.messenger.leave(c.left);
    QStringList staying;
    while (probe.messenger.showing()) {
      staying << probe.messenger.message();
      probe.messenger.hideCurrent();
    }
    EXPECT_EQ(staying, c.staying);
    // A bar asked for after the page was left belongs to the next page.
    probe.messenger.show(ZdsSnackBarRequest{"next page", {}, {}});
    EXPECT_EQ(probe.messenger.message(), "next page");
  }
}

TEST(ZdsSnackBarMessengerTest, ANewOutcomeTakesThePlaceOfThePlainBarsShownOrQueued) {
  // What shows and waits before the outcome; what shows after it, in order.
  struct Case {
    const char* name;
    std::vector<ZdsSnackBarRequest> before;
    QStringList after;
  };
  const std::function<void()> act = [] {};
  for (const Case& c : {
           Case{"nothing", {}, {"edited"}},
           Case{"a plain bar shown", {{"saved", {}, {}}}, {"edited"}},
           Case{"plain bars shown and queued", {{"saved", {}, {}}, {"synced", {}, {}}}, {"edited"}},
           Case{"a bar with an action shown",
                {{"pair this device", "Pair", act}, {"saved", {}, {}}},
                {"pair this device", "edited"}},
           Case{"a bar with an action queued", {{"saved", {}, {}}, {"seal now", "Seal", act}}, {"seal now", "edited"}},
       }) {
    MessengerProbe probe;
    for (const ZdsSnackBarRequest& request : c.before) probe.messenger.show(request);
    probe.messenger.dropPlainBars();
    probe.messenger.show(ZdsSnackBarRequest{"edited", {}, {}});
    QStringList after;
    while (probe.messenger.showing()) {
      after << probe.messenger.message();
      probe.messenger.hideCurrent();
    }
    EXPECT_EQ(after, c.after) << c.name;
  }
}

}  // namespace
}  // namespace zelvane
