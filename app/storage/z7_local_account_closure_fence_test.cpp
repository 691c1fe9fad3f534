/*
 * Exercises the per-user locks and the closure fence against an in-memory store. Logged actions
 * give up the event loop between start and end, so the order of log entries shows whether two of
 * them were kept apart. The fence tests write, read back and reopen the store, then try wrong
 * values and a store that loses writes. Lock state is process-wide rather than part of Stores, so
 * a lock left held would carry over to later tests.
 */
#include <gtest/gtest.h>

#include <QCoroTimer>

#include <memory>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/async/when_all.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/z7_local_account_closure_fence.h"

namespace zelvane {
namespace {

// A zero-length sleep still suspends, which lets other ready tasks run before this one goes on.
QCoro::Task<void> nextTurn() { co_await QCoro::sleepFor(std::chrono::milliseconds(0)); }

using Log = std::shared_ptr<std::vector<std::string>>;

// An action that logs its start, yields to the event loop twice (so anything
// not excluded can interleave), then logs its end and optionally fails.
auto loggingAction(Log log, std::string label, bool fail = false) {
  // The coroutine reads its captures from this closure after each suspension, so the closure must
  // live until the task ends.
  return [log, label, fail]() -> QCoro::Task<std::string> {
    log->push_back(label + " start");
    co_await nextTurn();
    co_await nextTurn();
    log->push_back(label + " end");
    if (fail) throw StateError(label + " failed");
    co_return label;
  };
}

// Waits for a task and records its value or failure text.
QCoro::Task<void> record(QCoro::Task<std::string> task, Log outcomes) {
  // A failure becomes text here, so a failing action does not make this task fail. Entries appear
  // in completion order.
  try {
    outcomes->push_back(co_await std::move(task));
  } catch (const ZelvaneException& e) {
    outcomes->push_back(e.text());
  }
}

// storage is constructed from the two members above it, so it must stay declared after them.
struct Stores {
  InMemorySecureStore store;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{store, lifecycle};
};

TEST(Z7LocalLocks, OneUserSerialisesAcrossFenceObjectsEvenWhenAnActionFails) {
  Stores s;
  Z7LocalAccountClosureFence first(s.storage);
  Z7LocalAccountClosureFence second(s.storage);
  auto log = std::make_shared<std::vector<std::string>>();
  auto outcomes = std::make_shared<std::vector<std::string>>();
  std::vector<QCoro::Task<void>> tasks;
  tasks.push_back(record(first.synchronized(loggingAction(log, "a", /*fail=*/true), "u1"), outcomes));
  // Nothing starts inside the call that queues it.
  EXPECT_TRUE(log->empty());
  // A different fence object and a padded id still give the name z7-local-account-closure:u1, so b
  // waits for a.
  tasks.push_back(record(second.synchronized(loggingAction(log, "b"), " u1 "), outcomes));
  tasks.push_back(record(first.synchronized(loggingAction(log, "c"), "u1"), outcomes));
  EXPECT_TRUE(Z7LocalCrossContextLock::isHeld("z7-local-account-closure:u1"));
  runToCompletion(whenAll(std::move(tasks)));
  // a throws after its end entry, and b still starts next.
  EXPECT_EQ(*log, (std::vector<std::string>{"a start", "a end", "b start", "b end", "c start", "c end"}));
  EXPECT_EQ(*outcomes, (std::vector<std::string>{"Bad state: a failed", "b", "c"}));
  EXPECT_FALSE(Z7LocalCrossContextLock::isHeld("z7-local-account-closure:u1"));
}

TEST(Z7LocalLocks, DifferentNamesInterleave) {
  Stores s;
  Z7LocalAccountClosureFence closure(s.storage);
  Z7LocalOwnerKeyUsageFence ownerKey;
  auto log = std::make_shared<std::vector<std::string>>();
  auto outcomes = std::make_shared<std::vector<std::string>>();
  std::vector<QCoro::Task<void>> tasks;
  // The lock names are the closure prefix with u1, the closure prefix with u2 and the owner-key
  // prefix with u1, so none waits for another. Each action suspends twice, which lets all three
  // starts come before the first end.
  tasks.push_back(record(closure.synchronized(loggingAction(log, "u1"), "u1"), outcomes));
  tasks.push_back(record(closure.synchronized(loggingAction(log, "u2"), "u2"), outcomes));
  tasks.push_back(record(ownerKey.synchronized(loggingAction(log, "key u1"), "u1"), outcomes));
  runToCompletion(whenAll(std::move(tasks)));
  ASSERT_EQ(log->size(), 6u);
  // All three started before any finished.
  EXPECT_EQ((*log)[0], "u1 start");
  EXPECT_EQ((*log)[1], "u2 start");
  EXPECT_EQ((*log)[2], "key u1 start");
}

TEST(Z7LocalLocks, OwnerKeyUsageMayEncloseAccountClosure) {
  Stores s;
  Z7LocalAccountClosureFence closure(s.storage);
  Z7LocalOwnerKeyUsageFence ownerKey;
  auto log = std::make_shared<std::vector<std::string>>();
  // The inner lock has the same user but another prefix, so it does not wait for the outer one.
  // With the same name it would wait for an action that is itself waiting, and never finish.
  auto outer = [&closure, log]() -> QCoro::Task<std::string> {
    auto inner = loggingAction(log, "closure");
    std::string value = co_await closure.synchronized(inner, "u1");
    co_return "outer:" + value;
  };
  EXPECT_EQ(runToCompletion(ownerKey.synchronized(outer, "u1")), "outer:closure");
}

TEST(Z7LocalLocks, InvalidUserIdFailsBeforeAnyLock) {
  Stores s;
  Z7LocalAccountClosureFence fence(s.storage);
  auto log = std::make_shared<std::vector<std::string>>();
  for (const char* id : {"", "   ", "-x"}) {
    try {
      // synchronized normalises the id before it builds a task, so the exception leaves this call
      // directly and the action is never queued.
      auto task = fence.synchronized(loggingAction(log, "x"), id);
      runToCompletion(std::move(task));
      ADD_FAILURE() << "accepted " << id;
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.text(), "Invalid argument(s) (userId): User-scoped storage keys require a stable user id.");
    }
  }
  EXPECT_TRUE(log->empty());
}

TEST(Z7AccountClosureFence, MarkAndReadAcrossObjectsAndRestarts) {
  Stores s;
  Z7LocalAccountClosureFence fence(s.storage);
  EXPECT_FALSE(runToCompletion(fence.isFenced("u1")));
  EXPECT_FALSE(runToCompletion(fence.isFencedForCleanup("u1")));
  runToCompletion(fence.markFenced(" u1 "));
  runToCompletion(fence.markFenced("u1"));  // marking again succeeds
  EXPECT_TRUE(runToCompletion(fence.isFenced("u1")));
  EXPECT_FALSE(runToCompletion(fence.isFenced("u2")));

  // A new process: fresh store objects over the same stored entries.
  InMemorySecureStore reopened(s.store.backing());
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage(reopened, lifecycle);
  Z7LocalAccountClosureFence later(storage);
  EXPECT_TRUE(runToCompletion(later.isFenced("u1")));
  EXPECT_TRUE(runToCompletion(later.isFencedForCleanup("u1")));
  // Marking with " u1 " and then with "u1" wrote the same key, so one entry remains.
  EXPECT_EQ(s.store.backing()->entries.size(), 1u);
  EXPECT_EQ(s.store.backing()->entries.begin()->first, Z7LocalAccountClosureFence::fenceKey("u1"));
}

TEST(Z7AccountClosureFence, KeyIsTheLabelAndTheDigestOfTheNormalisedId) {
  // SHA-256 of "u1" as unpadded base64url.
  EXPECT_EQ(Z7LocalAccountClosureFence::fenceKey(" u1\t"),
            "zelvane.z7.level2-account-closure-fence.v1.u4IDDbwryroyqQvy4geoSoVvxfAzt3xICDarb3f0Dxk");
  EXPECT_THROW(Z7LocalAccountClosureFence::fenceKey(""), ArgumentError);
}

TEST(Z7AccountClosureFence, OtherStoredValuesAreInvalid) {
  // The value is compared exactly: another letter case or a trailing space is an error, not an
  // unfenced account.
  for (const char* value : {"purged", "", "PURGED ", "true"}) {
    SCOPED_TRACE(value);
    Stores s;
    s.store.backing()->entries[Z7LocalAccountClosureFence::fenceKey("u1")] = value;
    Z7LocalAccountClosureFence fence(s.storage);
    // The first pass uses isFenced and the second the cleanup read, where the error has to travel
    // out of an inspector.
    for (int cleanup = 0; cleanup < 2; ++cleanup) {
      try {
        runToCompletion(cleanup ? fence.isFencedForCleanup("u1") : fence.isFenced("u1"));
        ADD_FAILURE() << "accepted";
      } catch (const StateError& e) {
        EXPECT_EQ(e.message(), "Z7 local account-closure fence is invalid.");
      }
    }
  }
}

// A store that accepts writes and forgets them.
class DroppingSecureStore final : public SecureStore {
 public:
  // Reads find nothing after any write, so the check in markFenced sees no value and refuses to
  // report success.
  QCoro::Task<std::optional<std::string>> read(std::string) override { co_return std::nullopt; }
  QCoro::Task<void> write(std::string, std::string) override { co_return; }
  QCoro::Task<void> remove(std::string) override { co_return; }
  QCoro::Task<bool> contains(std::string) override { co_return false; }
  QCoro::Task<std::map<std::string, std::string>> readAll() override { co_return {}; }
};

TEST(Z7AccountClosureFence, AFenceThatIsNotRetainedFails) {
  DroppingSecureStore store;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage(store, lifecycle);
  Z7LocalAccountClosureFence fence(storage);
  try {
    runToCompletion(fence.markFenced("u1"));
    ADD_FAILURE() << "no failure";
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), "Z7 local account-closure fence was not retained.");
  }
}

}  // namespace
}  // namespace zelvane
