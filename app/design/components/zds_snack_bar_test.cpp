// The snack bar's display time on a fake clock: 60 s without an action, no
// time-out with one; the messenger's queue shows one bar at a time, in order.
#include <gtest/gtest.h>

#include <QList>
#include <QStringList>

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
  const int third = probe.messenger.show(ZdsSnackBarRequest{"third", {}, {}});
  EXPECT_EQ(probe.messenger.message(), "first");
  EXPECT_EQ(probe.messenger.currentId(), first);
  EXPECT_EQ(probe.messenger.queued(), 2);
  probe.advanceTo(59999);
  EXPECT_EQ(probe.messenger.message(), "first");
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
  probe.messenger.show(ZdsSnackBarRequest{"after", {}, {}});
  probe.advanceTo(10 * 60000);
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

}  // namespace
}  // namespace zelvane
