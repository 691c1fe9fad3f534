/*
 * Tests the coordinator against a fake view model, scripted hooks and a virtual clock, so debounce
 * and read delays pass without real waiting. The hooks and the seal reader append to one log, and
 * most tests compare that log with the exact expected sequence of reads, silent seals and prompts.
 * CoordinatorFixture holds the switches that script the server state, the user and the hook
 * results; they are read when a hook runs, so a test can change them between passes.
 */
#include "app/key_authority/heartbeat/z7_release_seal_coordinator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/async/scheduler_fake.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

constexpr char kUser[] = "7d000000-0000-4000-8000-000000000001";
constexpr char kOtherUser[] = "7d000000-0000-4000-8000-000000000002";

// In-memory view model that calls its listeners synchronously, inside the call that made the
// change.
class FakeViewModel final : public Z7ReleaseSealViewModel {
 public:
  std::int64_t ownerVaultChangeCounter() const override { return vault; }
  std::int64_t ownerInitiatedChangeCounter() const override { return ownerInitiated; }
  bool isOffline() const override { return offline; }
  std::optional<ZelvaneZ7ReleaseSeal> releaseSeal() const override { return seal; }
  void setReleaseSeal(ZelvaneZ7ReleaseSeal value) override {
    // Counted before the equality check, so writes shows every attempt to store a seal, including
    // one that changes nothing and notifies nobody.
    ++writes;
    if (seal == value) return;
    seal = value;
    notify();
  }
  std::uint64_t addChangeListener(std::function<void()> listener) override {
    listeners[++nextId] = std::move(listener);
    return nextId;
  }
  void removeChangeListener(std::uint64_t id) override { listeners.erase(id); }

  void noteOwnerVaultChange(bool byOwner) {
    ++vault;
    if (byOwner) ++ownerInitiated;
    notify();
  }
  void setOffline(bool value) {
    offline = value;
    notify();
  }
  void notify() {
    // Iterates over a copy, so a listener may add or remove listeners while it runs without
    // invalidating the loop.
    auto copy = listeners;
    for (auto& [id, listener] : copy) listener();
  }

  std::int64_t vault = 0;
  std::int64_t ownerInitiated = 0;
  bool offline = false;
  std::optional<ZelvaneZ7ReleaseSeal> seal;
  int writes = 0;
  std::map<std::uint64_t, std::function<void()>> listeners;
  std::uint64_t nextId = 0;
};

ZelvaneZ7ReleaseSeal sealIn(ZelvaneZ7ReleaseSealState state, std::int64_t generation = 4) {
  ZelvaneZ7ReleaseSeal seal;
  seal.ownerReleaseGeneration = generation;
  seal.state = state;
  return seal;
}

// One coordinator with its surroundings. Passing the same prompted set to two fixtures imitates
// two coordinators in one process; without one, each fixture gets its own empty set.
struct CoordinatorFixture {
  explicit CoordinatorFixture(std::shared_ptr<std::set<std::string>> prompted = nullptr)
      : viewModel(std::make_shared<FakeViewModel>()),
        promptedUsers(prompted ? prompted : std::make_shared<std::set<std::string>>()) {}

  // The lambdas capture this, so the fixture must stay in place and outlive the work it starts.
  std::shared_ptr<Z7ReleaseSealCoordinator> make(bool withSilentSeal = true) {
    Z7ReleaseSealCoordinator::Hooks hooks;
    hooks.resolveSession = [this]() -> QCoro::Task<std::optional<Z7ReleaseSealSession>> {
      if (!user) co_return std::nullopt;
      co_return Z7ReleaseSealSession{*user, "session-token"};
    };
    hooks.showPrompt = [this](ZelvaneZ7ReleaseSeal seal) -> QCoro::Task<bool> {
      // The counter in the entry is the one at the moment of the prompt, which shows that a burst
      // was over before anyone was asked.
      log.push_back("prompt " + std::string(wireValue(seal.state)) + " at change " + std::to_string(viewModel->vault));
      co_return promptCanShow;
    };
    if (withSilentSeal) {
      hooks.trySilentSeal = [this](ZelvaneZ7ReleaseSeal) -> QCoro::Task<bool> {
        log.push_back("silent seal at change " + std::to_string(viewModel->vault));
        // A successful silent seal also changes what the next read returns, as the follow-up pass
        // expects to find.
        if (silentSeals) serverState = ZelvaneZ7ReleaseSealState::sealed;
        co_return silentSeals;
      };
    }
    Z7ReleaseSealCoordinator::SealReader reader = [this](std::string,
                                                         std::string userId) -> QCoro::Task<ZelvaneZ7ReleaseSeal> {
      log.push_back("read for " + std::string(userId == kUser ? "user" : "other"));
      if (readTakes > 0s) co_await scheduler.sleepFor(readTakes);
      // Switches after the session was resolved but before the read returns, the gap that the
      // check after the read covers.
      if (switchUserDuringRead) user = kOtherUser;
      co_return sealIn(serverState);
    };
    // The fixture keeps the owning pointer. The listener and the scheduled calls hold only weak
    // ones, so without it they would find no coordinator and do nothing.
    coordinator = Z7ReleaseSealCoordinator::create(reader, viewModel, hooks, promptedUsers, scheduler);
    return coordinator;
  }

  // Declared first and so destroyed last: the coordinator holds a reference to the scheduler.
  VirtualScheduler scheduler;
  std::shared_ptr<FakeViewModel> viewModel;
  std::shared_ptr<std::set<std::string>> promptedUsers;
  std::shared_ptr<Z7ReleaseSealCoordinator> coordinator;
  std::optional<std::string> user = std::string(kUser);
  ZelvaneZ7ReleaseSealState serverState = ZelvaneZ7ReleaseSealState::changesPending;
  bool promptCanShow = true;
  bool silentSeals = false;
  bool switchUserDuringRead = false;
  Duration readTakes = 0s;
  std::vector<std::string> log;
};

// The second fixture has a new coordinator and view model but the same set, so it still reads the
// seal and does not prompt.
TEST(Z7ReleaseSealCoordinatorTest, TheStartupPromptIsShownOncePerUserPerProcess) {
  auto prompted = std::make_shared<std::set<std::string>>();
  {
    CoordinatorFixture f(prompted);
    f.make()->start();
    f.scheduler.runUntilIdle();
    EXPECT_EQ(f.log, (std::vector<std::string>{"read for user", "prompt CHANGES_PENDING at change 0"}));
    EXPECT_EQ(f.viewModel->seal, sealIn(ZelvaneZ7ReleaseSealState::changesPending));
    f.coordinator->dispose();
  }
  CoordinatorFixture rebuilt(prompted);
  rebuilt.make()->start();
  rebuilt.scheduler.runUntilIdle();
  EXPECT_EQ(rebuilt.log, (std::vector<std::string>{"read for user"}));
}

TEST(Z7ReleaseSealCoordinatorTest, AStartupPromptThatCouldNotBeShownIsShownByTheNextPass) {
  CoordinatorFixture f;
  f.promptCanShow = false;
  f.make()->start();
  f.scheduler.runUntilIdle();
  f.promptCanShow = true;
  // A plain refresh with no flags prompts here only because the failed startup prompt was put back
  // as a sticky request. The next one just reads, since the user is now in the set.
  f.scheduler.runTaskUntilIdle(f.coordinator->refresh());
  f.scheduler.runTaskUntilIdle(f.coordinator->refresh());
  EXPECT_EQ(f.log, (std::vector<std::string>{"read for user", "prompt CHANGES_PENDING at change 0", "read for user",
                                             "prompt CHANGES_PENDING at change 0", "read for user"}));
  EXPECT_TRUE(f.promptedUsers->contains(kUser));
}

// Five changes 500 ms apart must end in one pass, whose log depends on whether any change was the
// owner's and whether the silent seal works.
TEST(Z7ReleaseSealCoordinatorTest, ABurstOfVaultChangesGivesOneOwnerChangePass) {
  struct Case {
    const char* title;
    bool anyByOwner;
    bool silentSeals;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"not owner initiated: the prompt, no silent seal",
       false,
       false,
       {"read for user", "prompt CHANGES_PENDING at change 5"}},
      {"owner initiated, the silent seal fails: then the prompt",
       true,
       false,
       {"read for user", "silent seal at change 5", "prompt CHANGES_PENDING at change 5"}},
      {"owner initiated, the silent seal seals: one more read, no prompt",
       true,
       true,
       {"read for user", "silent seal at change 5", "read for user"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    CoordinatorFixture f;
    f.promptedUsers->insert(kUser);  // the startup prompt is out of the way
    // The startup pass finds a sealed state and uses up its request, so the burst starts with
    // nothing left over.
    f.serverState = ZelvaneZ7ReleaseSealState::sealed;
    f.make()->start();
    f.scheduler.runUntilIdle();
    f.log.clear();
    f.serverState = ZelvaneZ7ReleaseSealState::changesPending;
    f.silentSeals = c.silentSeals;
    for (int i = 0; i < 5; ++i) {
      // Only the third change is the owner's; the two after it must not erase that.
      f.viewModel->noteOwnerVaultChange(c.anyByOwner && i == 2);
      f.scheduler.advanceBy(500ms);
    }
    EXPECT_TRUE(f.log.empty());
    // The last change falls at 2000 ms and the loop ends at 2500 ms. This step reaches 4999 ms,
    // and the timer is due at 5000 ms.
    f.scheduler.advanceBy(2499ms);  // 1 ms before 3 s after the last change
    EXPECT_TRUE(f.log.empty());
    f.scheduler.runUntilIdle();
    EXPECT_EQ(f.log, c.log);
    // The same change counter is never prompted or silently sealed again.
    f.log.clear();
    // Counter 5 is already booked, so even an owner-initiated request only reads. In the
    // silent-seal case the sealed state alone ends the pass.
    f.scheduler.runTaskUntilIdle(f.coordinator->refresh(true, true, false));
    EXPECT_EQ(f.log, (std::vector<std::string>{"read for user"}));
  }
}

TEST(Z7ReleaseSealCoordinatorTest, ARefreshDuringAPassCausesExactlyOneMorePass) {
  CoordinatorFixture f;
  f.promptedUsers->insert(kUser);
  f.readTakes = 2s;
  // Not started, so there is no listener and no startup pass to add reads to the log.
  f.make();
  auto first = observe(f.coordinator->refresh());
  f.scheduler.advanceBy(500ms);
  // Both calls arrive at 500 ms, while the first read runs until 2 s. They share one follow-up
  // pass, which reads from 2 s to 4 s.
  auto second = observe(f.coordinator->refresh(true, false, false));
  auto third = observe(f.coordinator->refresh(false, false, true));
  f.scheduler.runUntilIdle();
  EXPECT_TRUE(first->done && second->done && third->done);
  // The follow-up pass carried the merged owner-change flag: it prompted.
  EXPECT_EQ(f.log, (std::vector<std::string>{"read for user", "read for user", "prompt CHANGES_PENDING at change 0"}));
}

// The offline startup pass returns before resolving a session, yet leaves its sticky flag behind;
// the return online then starts a pass without flags that still prompts.
TEST(Z7ReleaseSealCoordinatorTest, OfflineNothingIsReadAndComingOnlineRefreshes) {
  CoordinatorFixture f;
  f.viewModel->offline = true;
  f.make()->start();
  f.scheduler.runUntilIdle();
  EXPECT_TRUE(f.log.empty());
  f.viewModel->setOffline(false);
  f.scheduler.runUntilIdle();
  // The startup request made while offline was kept for this pass.
  EXPECT_EQ(f.log, (std::vector<std::string>{"read for user", "prompt CHANGES_PENDING at change 0"}));
}

TEST(Z7ReleaseSealCoordinatorTest, OnlyPendingOrBlockedSealsPrompt) {
  struct Case {
    ZelvaneZ7ReleaseSealState state;
    bool prompts;
  };
  for (const Case& c : std::vector<Case>{{ZelvaneZ7ReleaseSealState::sealed, false},
                                         {ZelvaneZ7ReleaseSealState::noPackages, false},
                                         {ZelvaneZ7ReleaseSealState::changesPending, true},
                                         {ZelvaneZ7ReleaseSealState::blocked, true}}) {
    SCOPED_TRACE(std::string(wireValue(c.state)));
    CoordinatorFixture f;
    f.serverState = c.state;
    f.make()->start();
    f.scheduler.runUntilIdle();
    EXPECT_EQ(f.viewModel->seal, sealIn(c.state));
    // Two entries are the read and the prompt; one is the read alone. The seal is written to the
    // view model in all four states.
    EXPECT_EQ(f.log.size(), c.prompts ? 2u : 1u);
  }
}

// The read was made for the first user, but the session now names the other, so the result is
// neither written nor prompted for.
TEST(Z7ReleaseSealCoordinatorTest, WorkForAnotherUserIsDropped) {
  CoordinatorFixture f;
  f.switchUserDuringRead = true;
  f.make()->start();
  f.scheduler.runUntilIdle();
  EXPECT_EQ(f.viewModel->writes, 0);
  EXPECT_EQ(f.log, (std::vector<std::string>{"read for user"}));
}

TEST(Z7ReleaseSealCoordinatorTest, AfterDisposeNoTimerFiresAndNothingIsWritten) {
  {
    CoordinatorFixture f;
    f.promptedUsers->insert(kUser);
    f.make()->start();
    f.scheduler.runUntilIdle();
    f.log.clear();
    const int writes = f.viewModel->writes;
    // Arms the debounce timer, which dispose() must cancel; otherwise running until idle would
    // reach it and log a read.
    f.viewModel->noteOwnerVaultChange(true);
    f.coordinator->dispose();
    f.scheduler.runUntilIdle();
    EXPECT_TRUE(f.log.empty());
    EXPECT_EQ(f.viewModel->writes, writes);
    EXPECT_TRUE(f.viewModel->listeners.empty());
    f.scheduler.runTaskUntilIdle(f.coordinator->refresh());
    EXPECT_TRUE(f.log.empty());
  }
  {
    // Disposed while a pass is reading: the pass stops without writing.
    CoordinatorFixture f;
    f.readTakes = 2s;
    f.make()->start();
    // One second into a two-second read. The read still completes at 2 s, and the check right
    // after it ends the pass.
    f.scheduler.advanceBy(1s);
    f.coordinator->dispose();
    f.scheduler.runUntilIdle();
    EXPECT_EQ(f.viewModel->writes, 0);
    EXPECT_EQ(f.log, (std::vector<std::string>{"read for user"}));
  }
}

}  // namespace
}  // namespace zelvane
