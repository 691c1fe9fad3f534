// One asset-form launch per navigator, on virtual time: a second add while
// the first runs opens nothing and returns at once; a launch that fails frees
// its navigator; other navigators are independent.
#include "app/vault/form/asset_form_launch.h"

#include <gtest/gtest.h>

#include <QObject>

#include <memory>

#include "app/core/async/scheduler_fake.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

// A failed task sets both flags, so success reads as done without failed.
struct Observed {
  bool done = false;
  bool failed = false;
};

// Swallows the failure and records it, so a test can check flags instead of catching. The flags
// are shared because both the coroutine and the test hold them.
QCoro::Task<void> observe(QCoro::Task<void> task, std::shared_ptr<Observed> observed) {
  try {
    co_await std::move(task);
  } catch (...) {
    observed->failed = true;
  }
  observed->done = true;
}

TEST(AssetFormLaunchTest, ASecondLaunchOnTheSameNavigatorIsDroppedAtOnce) {
  VirtualScheduler scheduler;
  QObject navigator;
  QObject otherNavigator;
  int opened = 0;
  // Sleeps on the virtual clock, so the launch counts as running until the test advances the
  // scheduler.
  AssetFormLaunch launch = [&]() -> QCoro::Task<void> {
    ++opened;
    co_await scheduler.sleepFor(std::chrono::seconds(5));
  };
  auto first = std::make_shared<Observed>();
  auto second = std::make_shared<Observed>();
  auto other = std::make_shared<Observed>();
  auto firstTask = observe(runAssetFormLaunchSingleFlight(&navigator, launch), first);
  // A QCoro task starts at once, and this one finds the first launch's entry and returns without
  // suspending. So second is done before the clock moves, and opened stays at 1.
  auto secondTask = observe(runAssetFormLaunchSingleFlight(&navigator, launch), second);
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(second->done);
  EXPECT_FALSE(first->done);
  EXPECT_TRUE(assetFormLaunchRunning(&navigator));
  auto otherTask = observe(runAssetFormLaunchSingleFlight(&otherNavigator, launch), other);
  EXPECT_EQ(opened, 2);

  // Both launches began at the same virtual time, so one step of 5 s ends the two together.
  scheduler.advanceBy(std::chrono::seconds(5));
  EXPECT_TRUE(first->done);
  EXPECT_FALSE(first->failed);
  EXPECT_TRUE(other->done);
  EXPECT_FALSE(assetFormLaunchRunning(&navigator));
  // The navigator is free again.
  auto third = std::make_shared<Observed>();
  auto thirdTask = observe(runAssetFormLaunchSingleFlight(&navigator, launch), third);
  EXPECT_EQ(opened, 3);
  scheduler.runUntilIdle();
  EXPECT_TRUE(third->done);
}

TEST(AssetFormLaunchTest, AFailedLaunchFreesItsNavigator) {
  VirtualScheduler scheduler;
  QObject navigator;
  int opened = 0;
  // Throws after a suspension, so the failure arrives when the scheduler resumes the launch and
  // not during the first call.
  AssetFormLaunch failing = [&]() -> QCoro::Task<void> {
    ++opened;
    co_await scheduler.sleepFor(std::chrono::seconds(1));
    throw StateError("protocol unresolved");
  };
  auto first = std::make_shared<Observed>();
  auto firstTask = observe(runAssetFormLaunchSingleFlight(&navigator, failing), first);
  scheduler.runUntilIdle();
  EXPECT_TRUE(first->done);
  EXPECT_TRUE(first->failed);
  EXPECT_FALSE(assetFormLaunchRunning(&navigator));
  auto next = std::make_shared<Observed>();
  auto nextTask = observe(runAssetFormLaunchSingleFlight(&navigator, failing), next);
  // The count reaches 2 only if the failed launch gave up its entry; otherwise the second call
  // would have been dropped.
  EXPECT_EQ(opened, 2);
  scheduler.runUntilIdle();
  EXPECT_TRUE(next->failed);
}

TEST(AssetFormLaunchTest, ADestroyedNavigatorDropsItsEntry) {
  VirtualScheduler scheduler;
  auto navigator = std::make_unique<QObject>();
  // Kept as a map key for the checks after the reset; it is not dereferenced.
  const QObject* address = navigator.get();
  AssetFormLaunch launch = [&]() -> QCoro::Task<void> { co_await scheduler.sleepFor(std::chrono::seconds(1)); };
  auto observed = std::make_shared<Observed>();
  auto task = observe(runAssetFormLaunchSingleFlight(navigator.get(), launch), observed);
  EXPECT_TRUE(assetFormLaunchRunning(address));
  // The destroyed signal runs inside the destructor, so the entry is gone while the launch still
  // sleeps.
  navigator.reset();
  EXPECT_FALSE(assetFormLaunchRunning(address));
  // The launch then ends normally: its own forget finds no entry and returns.
  scheduler.runUntilIdle();
  EXPECT_TRUE(observed->done);
}

}  // namespace
}  // namespace zelvane
