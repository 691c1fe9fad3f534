// The first pages' notice of a recovery waiting on this installation: shown
// only when the probe answers true, asked once, its button opening the
// recovery only while shown, its texts following the locale.
#include "app/signin/pending_recovery/zelvane_pending_recovery_notice.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/core/async/scheduler_fake.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

// How the probe behaves in a case; `unset` leaves the function empty, so there is nothing to call.
enum class Probe { yes, no, fails, unset };

TEST(ZelvanePendingRecoveryNoticeTest, ShownOnlyWhenTheProbeSaysARecoveryWaits) {
  struct Case {
    const char* name;
    Probe probe;
    bool shown;
  };
  const Case cases[] = {
      {"a recovery waits", Probe::yes, true},
      {"none waits", Probe::no, false},
      {"the probe fails", Probe::fails, false},
      {"no probe", Probe::unset, false},
  };
  for (const Case& c : cases) {
    // Puts the case's name into each failure message of this pass.
    SCOPED_TRACE(c.name);
    VirtualScheduler scheduler;
    int asked = 0;
    int opened = 0;
    ZelvanePendingRecoveryInputs inputs;
    if (c.probe != Probe::unset) {
      // `probe` is copied, while the counters and the scheduler are captured by reference and live
      // until the pass ends.
      inputs.pendingRecovery = [&, probe = c.probe]() -> QCoro::Task<bool> {
        // Counted before the sleep, so this is the number of calls, not of answers.
        ++asked;
        // Keeps the first probe unanswered while the second check() arrives, which is when the
        // once-only rule matters.
        co_await scheduler.sleepFor(1s);
        if (probe == Probe::fails) throw std::runtime_error("journal unreadable");
        co_return probe == Probe::yes;
      };
    }
    inputs.openRecovery = [&] { ++opened; };
    inputs.locale = ZelvaneLocale(QStringLiteral("en"));
    ZelvanePendingRecoveryNotice notice(std::move(inputs));
    notice.open();
    EXPECT_EQ(opened, 0) << "nothing before the answer";
    notice.check();
    notice.check();
    scheduler.runUntilIdle();
    // Two checks but one call, and no call without a probe.
    EXPECT_EQ(asked, c.probe == Probe::unset ? 0 : 1);
    EXPECT_EQ(notice.shown(), c.shown);
    // The same press as before the answer; now it opens the recovery in the first case alone.
    notice.open();
    EXPECT_EQ(opened, c.shown ? 1 : 0);
  }
}

TEST(ZelvanePendingRecoveryNoticeTest, TheTextsFollowTheLocale) {
  ZelvanePendingRecoveryInputs inputs;
  inputs.locale = ZelvaneLocale(QStringLiteral("en"));
  ZelvanePendingRecoveryNotice notice(std::move(inputs));
  // The texts can be read without check(), as they depend on the locale and not on the answer.
  EXPECT_EQ(notice.message(), QStringLiteral("A recovery started on this installation is waiting to go on."));
  EXPECT_EQ(notice.actionLabel(), QStringLiteral("Continue recovery"));
  notice.setLocale(ZelvaneLocale(QStringLiteral("it")));
  EXPECT_EQ(notice.actionLabel(), QStringLiteral("Continua il recupero"));
}

}  // namespace
}  // namespace zelvane
