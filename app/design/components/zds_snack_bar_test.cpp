// The snack bar's display time on a fake clock: 60 s without an action, no
// time-out with one.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zelvane
