// The local account-closure purge over nine scripted stores on virtual time:
// the fixed order, one store's failure never stopping the next, the failure
// count and its text, and failures raised before a task exists.
#include "app/key_authority/z7_local_account_purge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/core/async/scheduler_fake.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";

// The two plain failures differ in timing: failLater fails inside the awaited task, throwAtOnce
// before there is a task.
enum class Behaviour { succeed, failLater, throwAtOnce, refuseNonCanonicalId };

// One store's purge: notes its start and end in the shared log, takes one
// virtual second, and behaves as scripted.
struct Step {
  std::string name;
  // The scheduler and both lists belong to the fixture and are shared by its steps, so the log
  // shows the order across stores.
  VirtualScheduler& scheduler;
  std::vector<std::string>& log;
  std::vector<std::string>& userIds;
  Behaviour behaviour = Behaviour::succeed;

  // Deliberately a plain function and not a coroutine: in a coroutine the throw would be stored in
  // the task, and the case of a call that fails before giving a task would not be tested.
  QCoro::Task<void> run(std::string userId) {
    // Noted before any failure, so each step that is called leaves its id here, whatever its
    // behaviour.
    userIds.push_back(userId);
    if (behaviour == Behaviour::throwAtOnce) {
      log.push_back(name + " threw");
      throw StateError(name + " cannot start.");
    }
    return body(std::move(userId));
  }

  QCoro::Task<void> body(std::string userId) {
    log.push_back(name + " start");
    co_await scheduler.sleepFor(1s);
    // Logged before the failures below, so a step that fails late leaves the same two lines as one
    // that succeeds.
    log.push_back(name + " end");
    if (behaviour == Behaviour::failLater) throw StateError(name + " left data.");
    if (behaviour == Behaviour::refuseNonCanonicalId && userId != kUser) {
      throw FormatException("userId must be a canonical lowercase UUID.");
    }
  }
};

// This and the following adapters only forward their store's purge to the scripted step, which
// must outlive them. The interfaces differ, so each store needs its own type.
struct OwnerKeys final : Z7AuthorizedOwnerKeyAccountClosurePurger {
  Step& step;
  explicit OwnerKeys(Step& s) : step(s) {}
  QCoro::Task<void> purgeZ7OwnerKeysForAccount(std::string userId) override { return step.run(std::move(userId)); }
};
struct PackageKeys final : Z7VaultPackageKeyStore {
  Step& step;
  explicit PackageKeys(Step& s) : step(s) {}
  // Required by the interface but no part of a purge; a call would surface as a failure.
  QCoro::Task<VaultLocalPackageKey> readOrCreateZ7PackageKey(std::string, std::string) override {
    throw StateError("not used");
  }
  QCoro::Task<void> purgeZ7PackageKeysForAccount(std::string userId) override { return step.run(std::move(userId)); }
};
struct Offline final : OfflineAccountClosurePurger {
  Step& step;
  explicit Offline(Step& s) : step(s) {}
  QCoro::Task<void> purgeOfflineDataForAccount(std::string userId) override { return step.run(std::move(userId)); }
};
struct OwnerKeyJournal final : Z7OwnerKeyOperationJournalAccountClosurePurger {
  Step& step;
  explicit OwnerKeyJournal(Step& s) : step(s) {}
  QCoro::Task<void> purgeZ7OwnerKeyJournalForAccount(std::string userId) override {
    return step.run(std::move(userId));
  }
};
struct HeartbeatJournal final : Z7HeartbeatOperationJournalAccountClosurePurger {
  Step& step;
  explicit HeartbeatJournal(Step& s) : step(s) {}
  QCoro::Task<void> purgeZ7HeartbeatJournalForAccount(std::string userId) override {
    return step.run(std::move(userId));
  }
};
struct Durability final : Z7AssetDurabilityAccountClosurePurger {
  Step& step;
  explicit Durability(Step& s) : step(s) {}
  QCoro::Task<void> purgeZ7AssetDurabilityForAccount(std::string userId) override {
    return step.run(std::move(userId));
  }
};
struct Level2Journal final : Z7Level2RecoveryJournalAccountClosurePurger {
  Step& step;
  explicit Level2Journal(Step& s) : step(s) {}
  QCoro::Task<void> purgeForAccountClosure(std::string userId) override { return step.run(std::move(userId)); }
};
struct CurrentRecovery final : CurrentRecoveryJournalAccountClosurePurger {
  Step& step;
  explicit CurrentRecovery(Step& s) : step(s) {}
  QCoro::Task<void> purgeForAccountClosure(std::string userId) override { return step.run(std::move(userId)); }
};

// The position is the run order and the index into Fixture::steps. Index 7 is the
// expired-onboarding callable and index 8 the current recovery journal.
const std::vector<std::string> kNames = {"owner keys",        "package keys",       "offline data",
                                         "owner-key journal", "heartbeat journal",  "asset durability",
                                         "level-2 journal",   "expired onboarding", "current recovery"};

// Declaration order matters: the steps bind references to the scheduler and the lists, the
// adapters refer to the steps, and the purger refers to the adapters. Moving a member above one it
// uses would bind it to something not yet constructed.
struct Fixture {
  VirtualScheduler scheduler;
  std::vector<std::string> log;
  std::vector<std::string> userIds;
  // Built before the stores below, which hold them.
  std::vector<std::unique_ptr<Step>> steps = makeSteps();
  std::vector<std::unique_ptr<Step>> makeSteps() {
    std::vector<std::unique_ptr<Step>> out;
    // Each step is allocated separately, so its address stays the same when the vector grows or is
    // moved.
    for (const auto& name : kNames) out.push_back(std::make_unique<Step>(Step{name, scheduler, log, userIds}));
    return out;
  }
  OwnerKeys ownerKeys{*steps[0]};
  PackageKeys packageKeys{*steps[1]};
  Offline offline{*steps[2]};
  OwnerKeyJournal ownerKeyJournal{*steps[3]};
  HeartbeatJournal heartbeatJournal{*steps[4]};
  Durability durability{*steps[5]};
  Level2Journal level2{*steps[6]};
  // Takes index 8, because index 7 has no adapter: it is captured by the callable in the purger
  // below.
  CurrentRecovery currentRecovery{*steps[8]};
  Z7LocalAccountClosurePurger purger = Z7LocalAccountClosurePurger::fromStores({
      .z7AuthorizedOwnerKeyStore = ownerKeys,
      .z7VaultPackageKeyStore = packageKeys,
      .offlineStore = offline,
      .z7OwnerKeyOperationJournal = ownerKeyJournal,
      .z7HeartbeatOperationJournal = heartbeatJournal,
      .z7AssetDurabilityStore = durability,
      .z7Level2RecoveryJournal = level2,
      .currentRecoveryJournal = currentRecovery,
      .expiredOnboardingPurge = [step = steps[7].get()](std::string userId) { return step->run(std::move(userId)); },
  });

  // "ok", or the text form of the failure and its count.
  std::string purge(const std::string& userId) {
    // Only the purge's own exception becomes text. Any other one escapes and fails the test.
    try {
      scheduler.runTaskUntilIdle(purger.purge(userId));
      return "ok";
    } catch (const Z7LocalAccountClosurePurgeException& e) {
      return std::string(e.what()) + " [" + std::to_string(e.failedStores()) + "]";
    }
  }
  // Each step once, in order, never two at once.
  std::vector<std::string> expectedLog() const {
    // An end directly after its start is what rules out overlap: two steps running together would
    // log two starts in a row. A step that throws at once has one line instead of two.
    std::vector<std::string> out;
    for (const auto& step : steps) {
      if (step->behaviour == Behaviour::throwAtOnce) {
        out.push_back(step->name + " threw");
      } else {
        out.push_back(step->name + " start");
        out.push_back(step->name + " end");
      }
    }
    return out;
  }
};

TEST(Z7LocalAccountClosurePurger, BuildingThePurgerCallsNoStore) {
  Fixture f;
  EXPECT_TRUE(f.log.empty());
}

// Each step sleeps one virtual second, so nine in sequence take 9s; started together they would
// take about 1s.
TEST(Z7LocalAccountClosurePurger, RunsTheNineStoresInTheirOrderOneAfterAnother) {
  Fixture f;
  EXPECT_EQ(f.purge(kUser), "ok");
  EXPECT_EQ(f.log, f.expectedLog());
  EXPECT_EQ(f.userIds, std::vector<std::string>(9, kUser));
  EXPECT_EQ(f.scheduler.elapsed(), 9s);  // one after another, never in parallel
}

// Two kinds of failure at nine positions make 18 runs, each on a new fixture. The full log is
// compared, so the steps after the failing one must have run as well.
TEST(Z7LocalAccountClosurePurger, EachFailingStoreIsCountedAndTheOthersStillRun) {
  for (const auto behaviour : {Behaviour::failLater, Behaviour::throwAtOnce}) {
    for (std::size_t failing = 0; failing < kNames.size(); ++failing) {
      Fixture f;
      f.steps[failing]->behaviour = behaviour;
      EXPECT_EQ(f.purge(kUser), "Z7 local account-closure purge failed in 1 store(s). [1]") << kNames[failing];
      EXPECT_EQ(f.log, f.expectedLog()) << kNames[failing];
    }
  }
}

TEST(Z7LocalAccountClosurePurger, CountsEveryFailingStore) {
  Fixture f;
  for (std::size_t i = 0; i < f.steps.size(); ++i) {
    // Even positions fail late (0, 2, 4, 6, 8) and odd ones throw at once (1, 3, 5, 7): 5 + 4
    // gives the expected count of 9.
    f.steps[i]->behaviour = i % 2 == 0 ? Behaviour::failLater : Behaviour::throwAtOnce;
  }
  EXPECT_EQ(f.purge(kUser), "Z7 local account-closure purge failed in 9 store(s). [9]");
  EXPECT_EQ(f.log, f.expectedLog());

  Fixture two;
  // One failure of each kind with successes before, between and after them: the count must be 2,
  // not the position of a failing step.
  two.steps[2]->behaviour = Behaviour::failLater;
  two.steps[6]->behaviour = Behaviour::throwAtOnce;
  EXPECT_EQ(two.purge(kUser), "Z7 local account-closure purge failed in 2 store(s). [2]");
}

TEST(Z7LocalAccountClosurePurger, PassesTheUserIdUnchangedAndCountsTheStoresThatRefuseIt) {
  Fixture f;
  for (const std::size_t i : {0, 3, 7}) f.steps[i]->behaviour = Behaviour::refuseNonCanonicalId;
  // The same id as kUser but in upper case and with a space at each end. Trimming or lower-casing
  // in the purger would change the recorded ids; passed as given, it is refused by the three steps
  // set above.
  const std::string odd = " 6F1C2A34-8B7D-4E21-9C3F-0A1B2C3D4E5F ";
  EXPECT_EQ(f.purge(odd), "Z7 local account-closure purge failed in 3 store(s). [3]");
  EXPECT_EQ(f.userIds, std::vector<std::string>(9, odd));
  EXPECT_EQ(f.log, f.expectedLog());
}

// The failure count starts at 0 in each run, so the same purger succeeds once the store does. The
// log is cleared in between because the fixture only appends to it.
TEST(Z7LocalAccountClosurePurger, KeepsNoStateBetweenRuns) {
  Fixture f;
  f.steps[4]->behaviour = Behaviour::failLater;
  EXPECT_EQ(f.purge(kUser), "Z7 local account-closure purge failed in 1 store(s). [1]");
  f.steps[4]->behaviour = Behaviour::succeed;
  f.log.clear();
  EXPECT_EQ(f.purge(kUser), "ok");
  EXPECT_EQ(f.log, f.expectedLog());
}

// A null callable is accepted when the purger is built. Calling it throws std::bad_function_call,
// which counts as one failed store.
TEST(Z7LocalAccountClosurePurger, AMissingExpiredOnboardingPurgeCountsAsAFailedStore) {
  Fixture f;
  auto purger = Z7LocalAccountClosurePurger::fromStores({
      .z7AuthorizedOwnerKeyStore = f.ownerKeys,
      .z7VaultPackageKeyStore = f.packageKeys,
      .offlineStore = f.offline,
      .z7OwnerKeyOperationJournal = f.ownerKeyJournal,
      .z7HeartbeatOperationJournal = f.heartbeatJournal,
      .z7AssetDurabilityStore = f.durability,
      .z7Level2RecoveryJournal = f.level2,
      .currentRecoveryJournal = f.currentRecovery,
      .expiredOnboardingPurge = nullptr,
  });
  try {
    f.scheduler.runTaskUntilIdle(purger.purge(kUser));
    // Reached only when the purge ends without an exception, which would otherwise let the test
    // pass unnoticed.
    ADD_FAILURE() << "no failure";
  } catch (const Z7LocalAccountClosurePurgeException& e) {
    EXPECT_EQ(e.failedStores(), 1);
  }
  // The current recovery step comes right after the missing one, so its end as the last entry
  // shows that the run went on.
  EXPECT_EQ(f.log.back(), "current recovery end");
}

}  // namespace
}  // namespace zelvane
