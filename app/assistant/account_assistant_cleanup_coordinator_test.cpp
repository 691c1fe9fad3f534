// The cleanup coordinator against the scripted gateway on virtual time: the
// records of pending creates and required stops, the one stop attempt per
// account and what `reconcile` settles before a create.
#include "app/assistant/account_assistant_cleanup_coordinator.h"

#include <gtest/gtest.h>

#include "app/assistant/account_assistant_gateway_fake.h"
#include "app/core/async/scheduler_fake.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
constexpr const char* kConversation = FakeAccountAssistantGateway::kConversation;

// Members are built in order: the gateway needs the scheduler, and the coordinator needs both.
// They are destroyed in reverse, so the coordinator goes first.
struct Rig {
  VirtualScheduler scheduler;
  FakeAccountAssistantGateway gateway{scheduler};
  AccountAssistantCleanupCoordinator cleanup{gateway, scheduler};
  const std::string account = gateway.account;

  int stopsSent() const {
    int count = 0;
    // Finding the text at position 0 makes this a prefix test, so a "current" call is not counted.
    for (const auto& call : gateway.calls) count += call.rfind("stop ", 0) == 0 ? 1 : 0;
    return count;
  }
  std::optional<AccountCurrentConversation> active() {
    return gateway.currentFor(kConversation, gateway.stateFor("text", true));
  }
  std::optional<AccountCurrentConversation> ended() {
    return gateway.currentFor(kConversation, gateway.stateFor("text", false));
  }
};

// With no stop asked for, created returns true and erases the record, which is why the pending id
// is gone as well.
TEST(AccountAssistantCleanupCoordinatorTest, ACreateWithoutAStopIsUsableAndLeavesNoRecord) {
  Rig rig;
  rig.cleanup.beginCreate(rig.account, "request-1", "en");
  EXPECT_EQ(rig.cleanup.pendingRequest(rig.account), "request-1");
  EXPECT_EQ(rig.cleanup.pendingLocale(rig.account), "en");
  EXPECT_TRUE(rig.cleanup.created(rig.account, kConversation));
  EXPECT_FALSE(rig.cleanup.hasRecord(rig.account));
  EXPECT_EQ(rig.cleanup.pendingRequest(rig.account), std::nullopt);
}

TEST(AccountAssistantCleanupCoordinatorTest, AStopAskedDuringACreateStopsWhatItProduces) {
  Rig rig;
  rig.cleanup.beginCreate(rig.account, "request-1", "en");
  rig.cleanup.requireStop(rig.account, std::nullopt);
  // The attempt starts and ends without a call, because the record is still marked as creating and
  // has no conversation id.
  rig.scheduler.runTaskUntilIdle(rig.cleanup.attemptStop(rig.account));
  EXPECT_EQ(rig.stopsSent(), 0);  // never while the create is in flight
  EXPECT_FALSE(rig.cleanup.created(rig.account, kConversation));
  // created only launched the stop detached; this lets it run to its end.
  rig.scheduler.runUntilIdle();
  EXPECT_EQ(rig.stopsSent(), 1);
  EXPECT_TRUE(rig.cleanup.stopConfirmed(rig.account));
  EXPECT_EQ(rig.cleanup.pendingRequest(rig.account), std::nullopt);
}

TEST(AccountAssistantCleanupCoordinatorTest, ReconcileRefusesWhileACreateIsInFlight) {
  Rig rig;
  rig.cleanup.beginCreate(rig.account, "request-1", "en");
  try {
    rig.scheduler.runTaskUntilIdle(rig.cleanup.reconcile(rig.account));
    FAIL() << "reconcile passed";
  } catch (const AccountAssistantException& e) {
    EXPECT_EQ(e.failure(), AccountAssistantFailure::cleanup);
  }
  // The refusal comes before the first await of reconcile, so not even the current conversation
  // was asked for.
  EXPECT_TRUE(rig.gateway.calls.empty());
}

TEST(AccountAssistantCleanupCoordinatorTest, ALostCreateTheServerCarriedOutIsStoppedAndItsRequestIdDropped) {
  Rig rig;
  rig.cleanup.beginCreate(rig.account, "request-1", "en");
  rig.cleanup.createFailed(rig.account);
  EXPECT_EQ(rig.cleanup.pendingRequest(rig.account), "request-1");  // kept for a replay
  // The create has failed, but its request id is still pending, so this also sets stopAfterCreate.
  // That flag is what lets reconcile drop the id once it sees an active conversation.
  rig.cleanup.requireStop(rig.account, std::nullopt);
  // The two answers serve the two reads in reconcile: active before the stop, ended after it.
  rig.gateway.currents.then([&] { return rig.active(); });
  rig.gateway.currents.then([&] { return rig.ended(); });
  const auto current = rig.scheduler.runTaskUntilIdle(rig.cleanup.reconcile(rig.account));
  EXPECT_EQ(rig.gateway.calls, (std::vector<std::string>{"current", std::string("stop ") + kConversation, "current"}));
  ASSERT_TRUE(current.has_value());
  EXPECT_FALSE(current->state.active);
  EXPECT_EQ(rig.cleanup.pendingRequest(rig.account), std::nullopt);
  EXPECT_EQ(rig.cleanup.pendingLocale(rig.account), std::nullopt);
}

TEST(AccountAssistantCleanupCoordinatorTest, ReconcileFailsWithCleanupWhenTheStopDoesNotTake) {
  struct Case {
    std::string name;
    std::function<void(Rig&)> script;
  };
  // Each case breaks another step. The first three leave the stop unconfirmed; the timeout case
  // answers after 61 s, one more than the 60 s of stopTimeout. In the last the stop is confirmed,
  // but the second read of the current conversation still shows it active.
  const std::vector<Case> cases = {
      {"stop answers a still active state",
       [](Rig& rig) { rig.gateway.stops.then([&rig] { return rig.gateway.stateFor("text", true); }); }},
      {"stop fails",
       [](Rig& rig) {
         rig.gateway.stops.then([]() -> AccountConversationState { throw FormatException("Invalid Account JSON"); });
       }},
      {"stop times out", [](Rig& rig) { rig.gateway.stops.then(rig.gateway.stops.byDefault, 61s); }},
      {"still active after the stop", [](Rig& rig) { rig.gateway.currents.then([&rig] { return rig.active(); }); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.cleanup.requireStop(rig.account, kConversation);
    // Queued before the case's own script, so it answers the first read in reconcile; the last
    // case adds the answer for the second.
    rig.gateway.currents.then([&rig] { return rig.active(); });
    c.script(rig);
    try {
      rig.scheduler.runTaskUntilIdle(rig.cleanup.reconcile(rig.account));
      // Records the failure without leaving the function, so the remaining cases still run.
      ADD_FAILURE() << "reconcile passed";
    } catch (const AccountAssistantException& e) {
      EXPECT_EQ(e.failure(), AccountAssistantFailure::cleanup);
    }
  }
}

TEST(AccountAssistantCleanupCoordinatorTest, ConcurrentStopsShareOneAttemptAndAConfirmedStopIsNotRepeated) {
  Rig rig;
  rig.cleanup.requireStop(rig.account, kConversation);
  // The delay of 2 s keeps the first attempt in flight when the second caller arrives, which then
  // joins it instead of sending another stop.
  rig.gateway.stops.then(rig.gateway.stops.byDefault, 2s);
  auto first = observe(rig.cleanup.attemptStop(rig.account));
  auto second = observe(rig.cleanup.attemptStop(rig.account));
  rig.scheduler.runUntilIdle();
  EXPECT_TRUE(first->done);
  EXPECT_TRUE(second->done);
  EXPECT_EQ(rig.stopsSent(), 1);
  // The record is marked stopped by now, so attemptStop returns before it starts an attempt.
  rig.scheduler.runTaskUntilIdle(rig.cleanup.attemptStop(rig.account));
  EXPECT_EQ(rig.stopsSent(), 1);
  // With the stop confirmed and the server showing it ended, reconcile passes without a stop.
  rig.gateway.currents.then([&] { return rig.ended(); });
  const auto current = rig.scheduler.runTaskUntilIdle(rig.cleanup.reconcile(rig.account));
  EXPECT_TRUE(current.has_value());
  EXPECT_EQ(rig.stopsSent(), 1);
}

TEST(AccountAssistantCleanupCoordinatorTest, ForgetDropsTheRecordAndANewRequestIdClearsStopAfterCreate) {
  Rig rig;
  rig.cleanup.beginCreate(rig.account, "request-1", "en");
  rig.cleanup.requireStop(rig.account, std::nullopt);
  rig.cleanup.createFailed(rig.account);
  // The stop wish belonged to "request-1". The new id clears it, so created below returns true
  // although no stop was ever sent.
  rig.cleanup.beginCreate(rig.account, "request-2", "en");
  EXPECT_TRUE(rig.cleanup.created(rig.account, kConversation));
  // created has erased the record, so this opens a new one for forget to drop.
  rig.cleanup.requireStop(rig.account, kConversation);
  rig.cleanup.forget(rig.account);
  EXPECT_FALSE(rig.cleanup.hasRecord(rig.account));
}

}  // namespace
}  // namespace zelvane
