/*
 * Runs RootPlatformStatus on the rig's virtual time, with a scripted monitor for the network and a
 * fake channel behind the native security. The tests start a refresh, move the clock to a point
 * before or after the answer, and look at the offline flag, the queue of started steps or the
 * permission. Two of them take the root away during the wait and expect the refresh to end without
 * applying its answer.
 */
#include "app/root/session/root_platform_status.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/platform/method_channel_fake.h"
#include "app/root/zelvane_app_state.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "tests/support/rigs/root_state_rig.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using test::RootStateRig;

// A monitor whose check answers the scripted status after 2 s.
class ScriptedMonitor final : public ZelvaneNetworkConnectivityMonitor {
 public:
  explicit ScriptedMonitor(Scheduler& scheduler) : scheduler_(scheduler) {}
  ZelvaneNetworkStatus next = ZelvaneNetworkStatus::online;
  int checks = 0;
  ZelvaneNetworkStatus currentStatus() const override { return next; }
  QCoro::Task<ZelvaneNetworkStatus> checkNow() override {
    ++checks;
    co_await scheduler_.sleepFor(2s);
    // Read after the sleep, so a test could still change the answer during the 2 s.
    co_return next;
  }
  void dispose() override {}

 private:
  Scheduler& scheduler_;
};

struct Fixture {
  // The members are initialised before this body runs, so the address handed to the root's
  // services is that of a finished object.
  Fixture() { rig.root->context().services.appState = &appState; }
  // Declared first because the app state and the monitor are built from its scheduler; it is also
  // destroyed last.
  RootStateRig rig;
  ZelvaneAppState appState{rig.scheduler.clock()};
  ScriptedMonitor monitor{rig.scheduler};
  std::vector<std::string> queue;
};

TEST(RootPlatformStatus, TheOfflineFlagFollowsTheNetworkAndOnlineFlushesTheOutbox) {
  Fixture f;
  RootPlatformStatus status(f.rig.root->context(), &f.monitor, nullptr);
  status.setOfflineQueue([&] { f.queue.push_back("flush"); }, [&] { f.queue.push_back("recount"); });

  f.monitor.next = ZelvaneNetworkStatus::offline;
  auto refresh = observe(status.refreshNetworkConnectivity());
  f.rig.scheduler.advanceBy(1s);
  // One of the monitor's two seconds has passed: the flag must not move before the answer.
  EXPECT_FALSE(f.appState.isOffline());
  f.rig.scheduler.advanceBy(1s);
  ASSERT_TRUE(refresh->done);
  EXPECT_TRUE(f.appState.isOffline());
  EXPECT_EQ(f.queue, std::vector<std::string>{"recount"});

  status.applyNetworkStatus(ZelvaneNetworkStatus::online);
  EXPECT_FALSE(f.appState.isOffline());
  // The queue still holds the recount from the offline step, so this shows that going online added
  // one flush and no second recount.
  EXPECT_EQ(f.queue, (std::vector<std::string>{"recount", "flush"}));

  // Without the offline queue's steps the status still shows.
  RootPlatformStatus bare(f.rig.root->context(), &f.monitor, nullptr);
  // Both steps are empty std::function objects here, and calling one would throw
  // std::bad_function_call.
  bare.applyNetworkStatus(ZelvaneNetworkStatus::offline);
  EXPECT_TRUE(f.appState.isOffline());
}

TEST(RootPlatformStatus, ARefreshThatEndsAfterTheRootWentAwayAppliesNothing) {
  Fixture f;
  RootPlatformStatus status(f.rig.root->context(), &f.monitor, nullptr);
  f.monitor.next = ZelvaneNetworkStatus::offline;
  auto refresh = observe(status.refreshNetworkConnectivity());
  // Falls within the monitor's 2 s. The coroutine still has to finish, which `done` shows, but the
  // offline answer must not reach the app state.
  f.rig.root->dispose();
  f.rig.scheduler.advanceBy(3s);
  ASSERT_TRUE(refresh->done);
  EXPECT_FALSE(f.appState.isOffline());
}

TEST(RootPlatformStatus, TheNativeSecurityAnswerIsHeldBackWhileItIsAskedFor) {
  Fixture f;
  // The desktop build has no native session security: sessions are allowed.
  ZelvaneNativeSessionSecurity desktop([]() -> QCoro::Task<void> { co_return; }, nullptr, false);
  RootPlatformStatus status(f.rig.root->context(), &f.monitor, &desktop);
  const int changesBefore = f.rig.rootChanges;
  EXPECT_TRUE(f.rig.scheduler.runTaskUntilIdle(status.refreshNativeSecuritySnapshot()));
  EXPECT_TRUE(status.nativeSecurityAllowsSession());
  // Two changes: one redraw when the permission is withdrawn, one when the answer is applied.
  EXPECT_EQ(f.rig.rootChanges, changesBefore + 2);

  // A platform whose snapshot blocks the session, answered after 5 s.
  FakeMethodChannel channel("zelvane/session_security");
  channel.setAsyncNativeHandler([&f](QString, QVariant) -> QCoro::Task<QVariant> {
    co_await f.rig.scheduler.sleepFor(5s);
    co_return QVariantMap{{"epoch", 1}, {"blocked", true}};
  });
  ZelvaneNativeSessionSecurity blocking([]() -> QCoro::Task<void> { co_return; }, &channel, true);
  RootPlatformStatus guarded(f.rig.root->context(), &f.monitor, &blocking);
  auto asked = observe(guarded.refreshNativeSecuritySnapshot());
  // The channel needs 5 s, so nothing has been answered yet and the session is held back.
  EXPECT_FALSE(guarded.nativeSecurityAllowsSession());
  f.rig.scheduler.advanceBy(6s);
  ASSERT_TRUE(asked->done);
  EXPECT_FALSE(*asked->value);

  // Allowed, but the root went away meanwhile: no.
  channel.setAsyncNativeHandler([&f](QString, QVariant) -> QCoro::Task<QVariant> {
    co_await f.rig.scheduler.sleepFor(5s);
    co_return QVariantMap{{"epoch", 2}, {"blocked", false}};
  });
  ZelvaneNativeSessionSecurity slow([]() -> QCoro::Task<void> { co_return; }, &channel, true);
  RootPlatformStatus leaving(f.rig.root->context(), &f.monitor, &slow);
  auto ended = observe(leaving.refreshNativeSecuritySnapshot());
  // Unmounting alone, without a disposal, is enough to discard the answer. The channel reports the
  // session as not blocked, so the refusal below comes from the missing root.
  f.rig.root->setMounted(false);
  f.rig.scheduler.advanceBy(6s);
  ASSERT_TRUE(ended->done);
  EXPECT_FALSE(*ended->value);
  EXPECT_FALSE(leaving.nativeSecurityAllowsSession());
}

}  // namespace
}  // namespace zelvane
