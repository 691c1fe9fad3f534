/*
 * Drives the bridge against a scripted store on virtual time, so that waits of several seconds
 * pass at once and in a fixed order. Calls go straight to HandleStoreUpdateCall instead of through
 * the messenger, and each gets its own RecordedAnswer, which the test still holds after the bridge
 * has used or dropped the result. With the fake's default times the query ends 1 s after the call
 * and the install 5 s later, and the timed tests are built around those two points.
 */
#include "runner/channels/store_update_bridge.h"

#include <gtest/gtest.h>

#include "app/core/async/scheduler_fake.h"
#include "runner/channels/channel_test_support.h"
#include "runner/channels/store_service_fake.h"

namespace zelvane {
namespace {

using Kind = RecordedAnswer::Kind;

// Only the address is used: the fake records it and never reads through it.
int ownerWindow = 0;

// The bridge over a scripted store on virtual time; calls are answered into
// recorded answers that the test reads as time moves.
class StoreUpdateBridgeTest : public ::testing::Test {
 protected:
  StoreUpdateBridgeTest() { bridge_ = std::make_unique<StoreUpdateBridge>(messenger_, store_, &ownerWindow); }

  std::shared_ptr<RecordedAnswer> call(const std::string& method = "startUpdate", ChannelValue arguments = {}) {
    auto answer = std::make_shared<RecordedAnswer>();
    bridge_->HandleStoreUpdateCall(NativeMethodCall{method, std::move(arguments)},
                                   std::make_unique<RecordingMethodResult>(answer));
    return answer;
  }

  // Gives a marker that matches no real answer, so a missing or non-text answer shows up as a
  // plain comparison failure.
  static std::string textOf(const RecordedAnswer& answer) {
    if (answer.kind != Kind::success || !answer.value.is<std::string>()) return "<no text answer>";
    return *answer.value.get<std::string>();
  }

  // The order counts: the store needs the scheduler when it is built, and the bridge, being last,
  // goes before the store and messenger it refers to.
  VirtualScheduler scheduler_;
  FakeStoreService store_{scheduler_};
  InProcessMessenger messenger_;
  std::unique_ptr<StoreUpdateBridge> bridge_;
};

TEST_F(StoreUpdateBridgeTest, AnswersNotImplementedForOtherMethods) {
  // The match is exact: case, an underscore, an empty name and a trailing space all count as other
  // methods.
  for (const char* method : {"startupdate", "start_update", "", "startUpdate "}) {
    EXPECT_EQ(call(method)->kind, Kind::notImplemented) << method;
  }
  // Not even the package check ran, as the method name is tested first.
  EXPECT_TRUE(store_.calls.empty());
}

TEST_F(StoreUpdateBridgeTest, AnswersUnavailableAtOnceWithoutAStorePackage) {
  store_.storeSigned = false;
  auto answer = call("startUpdate", ChannelMap{{"ignored", true}});
  EXPECT_EQ(textOf(*answer), "unavailable");
  EXPECT_EQ(store_.calls, std::vector<std::string>{"IsStoreSignedPackage"});
  EXPECT_FALSE(bridge_->running());
}

TEST_F(StoreUpdateBridgeTest, TheLinuxStoreIsNeverAvailable) {
  UnavailableStoreService linux;
  StoreUpdateBridge bridge(messenger_, linux, &ownerWindow);
  auto answer = std::make_shared<RecordedAnswer>();
  bridge.HandleStoreUpdateCall(NativeMethodCall{"startUpdate", {}}, std::make_unique<RecordingMethodResult>(answer));
  EXPECT_EQ(textOf(*answer), "unavailable");
  EXPECT_EQ(answer->answers, 1);
}

TEST_F(StoreUpdateBridgeTest, MapsEachOutcomeOfTheTask) {
  struct Case {
    const char* name;
    std::function<void(FakeStoreService&)> script;
    std::string expected;
    std::vector<std::string> calls;
  };
  // Calls in the order the task makes them; a case that ends early expects a prefix of this list,
  // up to the last step reached.
  const std::vector<std::string> all = {"IsStoreSignedPackage", "InitializeContext",
                                        "GetAppAndOptionalStorePackageUpdates", "RegisterApplicationRestart",
                                        "RequestDownloadAndInstall"};
  const std::vector<std::string> untilQuery(all.begin(), all.begin() + 3);
  const std::vector<std::string> untilRestart(all.begin(), all.begin() + 4);
  const auto withState = [](StoreQueueState state) {
    return [state](FakeStoreService& store) { store.overallState = state; };
  };
  const Case cases[] = {
      {"completed", withState(StoreQueueState::completed), "started", all},
      {"canceled", withState(StoreQueueState::canceled), "canceled", all},
      {"pending", withState(StoreQueueState::pending), "unavailable", all},
      {"downloading", withState(StoreQueueState::downloading), "unavailable", all},
      {"deploying", withState(StoreQueueState::deploying), "unavailable", all},
      {"other error", withState(StoreQueueState::otherError), "unavailable", all},
      {"low battery", withState(StoreQueueState::errorLowBattery), "unavailable", all},
      {"wi-fi recommended", withState(StoreQueueState::errorWiFiRecommended), "unavailable", all},
      {"wi-fi required", withState(StoreQueueState::errorWiFiRequired), "unavailable", all},
      {"no updates", [](FakeStoreService& store) { store.updates.clear(); }, "unavailable", untilQuery},
      {"no store context", [](FakeStoreService& store) { store.initializeFails = true; }, "unavailable",
       std::vector<std::string>(all.begin(), all.begin() + 2)},
      {"query fails", [](FakeStoreService& store) { store.queryFails = true; }, "unavailable", untilQuery},
      {"restart registration fails", [](FakeStoreService& store) { store.restartFails = true; }, "unavailable",
       untilRestart},
      {"install fails", [](FakeStoreService& store) { store.installFails = true; }, "unavailable", all},
  };
  for (const Case& c : cases) {
    // Each case gets its own scheduler, store and bridge, so calls and flags do not carry over.
    VirtualScheduler scheduler;
    FakeStoreService store(scheduler);
    // Set before the case's script runs, so that "no updates" can clear it.
    store.updates = {{"Zelvane.App_8wekyb3d8bbwe"}, {"Zelvane.Extras_8wekyb3d8bbwe"}};
    c.script(store);
    StoreUpdateBridge bridge(messenger_, store, &ownerWindow);
    auto answer = std::make_shared<RecordedAnswer>();
    bridge.HandleStoreUpdateCall(NativeMethodCall{"startUpdate", {}}, std::make_unique<RecordingMethodResult>(answer));
    scheduler.runUntilIdle();
    EXPECT_EQ(textOf(*answer), c.expected) << c.name;
    EXPECT_EQ(answer->answers, 1) << c.name;
    EXPECT_EQ(store.calls, c.calls) << c.name;
    EXPECT_FALSE(bridge.running()) << c.name;
    // The details are checked only for the steps this case reached: two calls include
    // InitializeContext, four the restart registration, five the install.
    if (c.calls.size() >= 2) {
      EXPECT_EQ(store.owner, &ownerWindow) << c.name;
    }
    if (c.calls.size() >= 4) {
      EXPECT_EQ(store.restartFlags, std::optional<unsigned>(11)) << c.name;
    }
    if (c.calls.size() == 5) {
      ASSERT_EQ(store.requested.size(), 2u) << c.name;
      EXPECT_EQ(store.requested[1].packageFamilyName, "Zelvane.Extras_8wekyb3d8bbwe") << c.name;
    }
  }
}

TEST_F(StoreUpdateBridgeTest, ASecondCallWhileRunningIsAnsweredStartedAtOnce) {
  store_.updates = {{"Zelvane.App_8wekyb3d8bbwe"}};
  store_.overallState = StoreQueueState::canceled;
  auto first = call();
  // Half a second in, the query is still waiting.
  scheduler_.advanceBy(std::chrono::milliseconds(500));
  EXPECT_EQ(first->kind, Kind::none);
  EXPECT_TRUE(bridge_->running());
  // The second caller hears "started" at once, although the task later ends as canceled for the
  // first.
  auto second = call();
  EXPECT_EQ(textOf(*second), "started");
  // Now at 5.9 s, just short of the 6 s at which the install ends.
  scheduler_.advanceBy(std::chrono::milliseconds(5400));
  EXPECT_EQ(first->kind, Kind::none);
  // At 6.1 s the install has ended.
  scheduler_.advanceBy(std::chrono::milliseconds(200));
  EXPECT_EQ(textOf(*first), "canceled");
  EXPECT_FALSE(bridge_->running());
  // One task only: the store was asked once.
  EXPECT_EQ(std::count(store_.calls.begin(), store_.calls.end(), "RequestDownloadAndInstall"), 1);
}

TEST_F(StoreUpdateBridgeTest, ABridgeDestroyedDuringTheTaskSendsNoAnswer) {
  store_.updates = {{"Zelvane.App_8wekyb3d8bbwe"}};
  auto first = call();
  // At 2 s the query is over and the install is pending until 6 s.
  scheduler_.advanceBy(std::chrono::seconds(2));
  bridge_.reset();
  scheduler_.runUntilIdle();
  // The task ran to its end, saw alive as false and let the result go.
  EXPECT_EQ(first->kind, Kind::none);
  EXPECT_EQ(first->answers, 0);
  // A new window's bridge starts its own task.
  bridge_ = std::make_unique<StoreUpdateBridge>(messenger_, store_, &ownerWindow);
  auto next = call();
  scheduler_.runUntilIdle();
  EXPECT_EQ(textOf(*next), "started");
}

}  // namespace
}  // namespace zelvane
