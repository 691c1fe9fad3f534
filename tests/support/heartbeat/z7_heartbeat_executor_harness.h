// The check-in executor over the scripted world, as the executor's and the
// interrupted-check-in tests build it: the real journal on an in-memory secure
// store and the fake durability store (both kept across a cut), wrapped so that
// they refuse everything while the world is dead; one PENDING_HEARTBEAT mark per
// planned package; a restore latch on virtual time; fixed identifiers.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/async/scheduler_fake.h"
#include "app/core/errors.h"
#include "app/heartbeat/z7_heartbeat_executor.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/durability/z7_heartbeat_operation_journal.h"
#include "tests/support/heartbeat/fake_z7_asset_durability_store.h"
#include "tests/support/heartbeat/scripted_z7_heartbeat_world.h"

namespace zelvane::test {

// The world, the marks, the requests and the journal reads all use this owner; a test that uses
// another will not find these marks.
inline constexpr char kOwner[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
inline constexpr char kPath[] = "/v1/users/owner/key-authority/heartbeats";
// Virtual time begins here, and at() counts its seconds from here.
inline const UtcInstant kStart = UtcInstant::fromSeconds(1797000000);

// For example, 7 gives "aaaaaaaa-0000-4000-8000-000000000007". The 36 characters and the
// terminator fit the buffer.
inline std::string fixedUuid(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "aaaaaaaa-0000-4000-8000-%012d", n);
  return text;
}

// The journal as the executor sees it; refuses everything while the world is
// dead and logs every write into the world's events.
class WorldJournal final : public Z7HeartbeatOperationJournal {
 public:
  WorldJournal(ZelvaneSecureStorage& storage, ScriptedZ7HeartbeatWorld& world) : inner_(storage), world_(world) {}
  QCoro::Task<std::optional<Z7HeartbeatJournalRecord>> read(std::string userId) override {
    // The check runs inside the coroutine, so the refusal reaches the caller through the awaited
    // task, as a failing store's would.
    world_.requireAlive();
    co_return co_await inner_.read(userId);
  }
  QCoro::Task<void> writePrepared(Z7HeartbeatJournalRecord record, UtcInstant at) override {
    world_.requireAlive();
    // Checked before the event is logged, so a scripted failure leaves neither an event nor a
    // record.
    if (failWritePrepared) throw StateError("journal unavailable");
    world_.events.push_back("journal:prepared");
    co_await inner_.writePrepared(record, at);
  }
  QCoro::Task<void> markPrepareSent(UtcInstant at, std::string operationId, std::string userId) override {
    world_.requireAlive();
    // The event is logged before the write, here and in the methods below. It therefore shows the
    // order of attempts, and stays even if the inner journal then throws.
    world_.events.push_back("journal:prepareSent");
    co_await inner_.markPrepareSent(at, operationId, userId);
  }
  QCoro::Task<void> markRemotePrepared(UtcInstant at, std::string operationId, std::string userId) override {
    world_.requireAlive();
    world_.events.push_back("journal:remotePrepared");
    co_await inner_.markRemotePrepared(at, operationId, userId);
  }
  QCoro::Task<void> markKeyAuthorityCommitSent(UtcInstant at, std::string body, std::string digest,
                                               std::string operationId, std::string userId) override {
    // A commit attempted after a cut stops here, so the commit body is neither logged nor stored.
    world_.requireAlive();
    world_.events.push_back("journal:commitSent");
    co_await inner_.markKeyAuthorityCommitSent(at, body, digest, operationId, userId);
  }
  QCoro::Task<void> discard(std::string operationId, Z7HeartbeatJournalDiscardReason reason,
                            std::string userId) override {
    world_.requireAlive();
    world_.events.push_back("journal:discard");
    co_await inner_.discard(operationId, reason, userId);
  }
  QCoro::Task<void> clear(std::string operationId, std::string userId) override {
    world_.requireAlive();
    world_.events.push_back("journal:clear");
    co_await inner_.clear(operationId, userId);
  }
  // Not one-shot: each prepared write fails until the test clears it.
  bool failWritePrepared = false;

 private:
  // The records live in the storage passed in, which the harness keeps, so they are still there
  // for an executor built after a cut.
  SecureZ7HeartbeatOperationJournal inner_;
  ScriptedZ7HeartbeatWorld& world_;
};

// Puts the world's cut and event log around the two heartbeat marks, and hands the real work to
// the fake store.
class WorldDurability final : public Z7AssetDurabilityStore {
 public:
  explicit WorldDurability(ScriptedZ7HeartbeatWorld& world) : world_(world) {}
  // Passed straight on, with no check of the world and no event, as are the reads and the cleanup
  // calls below.
  QCoro::Task<Z7AssetDurabilityReadback> markPending(Z7StablePackageManifest manifest, std::string userId) override {
    return inner.markPending(std::move(manifest), std::move(userId));
  }
  QCoro::Task<void> markHeartbeatCommitted(std::vector<Z7HeartbeatJournalChild> children, std::string operationId,
                                           std::int64_t generation, std::string userId) override {
    world_.requireAlive();
    world_.events.push_back("durability:committed");
    co_await inner.markHeartbeatCommitted(children, operationId, generation, userId);
    // The marks are already written when the cut comes, and the dead world then refuses journal
    // calls. What the journal held at this moment is what the next executor finds beside the
    // committed marks.
    if (cutAfterCommittedMarks) {
      // Cleared before the throw, so the next executor can write its marks once the test has
      // revived the world.
      cutAfterCommittedMarks = false;
      world_.dead = true;
      throw StateError("the process was cut");
    }
  }
  QCoro::Task<void> markHeartbeatSafetyHold(std::vector<Z7HeartbeatJournalChild> children, std::string operationId,
                                            std::int64_t generation, std::string userId) override {
    world_.requireAlive();
    world_.events.push_back("durability:safetyHold");
    co_await inner.markHeartbeatSafetyHold(children, operationId, generation, userId);
  }
  QCoro::Task<std::optional<Z7AssetDurabilityReadback>> read(std::string reference, std::string userId) override {
    return inner.read(std::move(reference), std::move(userId));
  }
  QCoro::Task<std::vector<Z7AssetDurabilityReadback>> readLocalRecoveryCandidates(std::string userId) override {
    return inner.readLocalRecoveryCandidates(std::move(userId));
  }
  QCoro::Task<std::optional<Z7AssetDurabilityReadback>> beginLocalCleanup(Z7AssetDurabilityReadback mark,
                                                                          std::string userId) override {
    return inner.beginLocalCleanup(std::move(mark), std::move(userId));
  }
  QCoro::Task<void> completeLocalCleanup(Z7AssetDurabilityReadback mark, std::string userId) override {
    return inner.completeLocalCleanup(std::move(mark), std::move(userId));
  }
  // Public so that the harness can place and inspect marks directly, even while the world is dead.
  FakeZ7AssetDurabilityStore inner;
  // One-shot: the process dies right after the COMMITTED marks were written.
  bool cutAfterCommittedMarks = false;

 private:
  ScriptedZ7HeartbeatWorld& world_;
};

// Keeps everything that outlives a cut and builds executors on top of it. The journal, the latch
// and the callbacks refer to its members, so a harness must stay where it was built. A typical
// interrupted run sets the world's cut, calls run, inspects stored() and marks(), revives the
// world and runs again.
struct Harness {
  explicit Harness(std::int64_t generation = 7, int children = 2)
      : world(std::make_shared<ScriptedZ7HeartbeatWorld>(scheduler.clock(), &scheduler, kOwner, generation)),
        plans(std::make_shared<ScriptedZ7HeartbeatPlanFactory>(*world, children)),
        journal(std::make_shared<WorldJournal>(storage, *world)),
        durability(std::make_shared<WorldDurability>(*world)) {
    // The factory binds the same packages in every plan, so marks placed once here serve all later
    // check-ins.
    for (const Z7HeartbeatJournalPackage& package : plans->packages())
      durability->inner.put(Z7AssetDurabilityReadback::create(
          kOwner, package.assetRef(), package.packageKeyId(), package.ciphertextObjectSha256(),
          package.ciphertextObjectSizeBytes(), Z7AssetDurabilityState::pendingHeartbeat));
  }

  // A new executor, as the root builds one per check-in.
  std::shared_ptr<Z7ProductionHeartbeatExecutor> executor() {
    // Only the executor is new. World, journal, durability store, plan factory and latch are
    // shared, so it starts from what the last one left behind, as a restarted process would.
    Z7ProductionHeartbeatExecutor::Environment environment;
    environment.clock = &scheduler.clock();
    environment.scheduler = &scheduler;
    // The counter belongs to the harness, so a second executor goes on from the first one's ids.
    // They start at 1 and stay clear of the check-in ids, from 1000 on, while fewer than 1000 are
    // made.
    environment.newUuid = [this]() { return fixedUuid(++uuids); };
    environment.restoreLatch = &latch;
    Z7HeartbeatRestoreCallback restore = [this](std::string, Z7HeartbeatRunCredentials, std::string password,
                                                ZelvaneEmailOtpResolver) -> QCoro::Task<void> {
      // Records the password and the moment among the world's events, then succeeds without
      // restoring anything.
      restores.push_back(password);
      world->events.push_back("restore");
      co_return;
    };
    return Z7ProductionHeartbeatExecutor::create(durability, world, journal, plans, restore, environment);
  }

  // The generation is the caller's and is not read from the world, so a test can pass a stale one.
  // Serial 1 gives ids 1002 and 1003, serial 2 gives 1004 and 1005; the same serial again stands
  // for a retry of the same operation.
  Z7HeartbeatCheckIn checkIn(int serial, std::int64_t generation, std::string password = "") const {
    Z7HeartbeatCheckIn in;
    in.userId = kOwner;
    in.sessionToken = "session";
    in.stepUpAccessToken = "step-up";
    in.bearerToken = "step-up";
    in.operationId = fixedUuid(1000 + 2 * serial);
    in.idempotencyKey = fixedUuid(1001 + 2 * serial);
    in.expectedGeneration = generation;
    in.frequencyDays = 30;
    in.password = std::move(password);
    return in;
  }

  // "ok" with the result kept, or the failure's text.
  std::string run(Z7HeartbeatCheckIn in) {
    // Held in a local so that the executor lives until its task has been run.
    auto made = executor();
    // Both are cleared first, so after a failure no result of an earlier run is left to be
    // mistaken for this one's.
    result.reset();
    failure = nullptr;
    try {
      result = scheduler.runTaskUntilIdle(made->execute(std::move(in)));
      return "ok";
    } catch (const ZelvaneException& e) {
      // Kept whole for tests that need the type or more than the text. Exceptions of other types
      // are not caught and reach the test.
      failure = std::current_exception();
      return e.text();
    }
  }

  std::optional<Z7HeartbeatJournalRecord> stored() {
    // The journal wrapper refuses reads in a dead world, so the world is revived for this one read
    // and then put back as it was. This lets a test look at the record between a cut and the
    // revival.
    const bool wasDead = world->dead;
    world->dead = false;
    auto record = scheduler.runTaskUntilIdle(journal->read(kOwner));
    world->dead = wasDead;
    return record;
  }
  std::string storedState() {
    const auto record = stored();
    return record ? std::string(z7HeartbeatJournalStateWireValue(record->state())) : "none";
  }
  // The states of the marks, one per package.
  std::vector<std::string> marks() {
    std::vector<std::string> out;
    for (const Z7HeartbeatJournalPackage& package : plans->packages()) {
      // Read from the inner store, so this works while the world is dead. A package without a mark
      // gives "none", which keeps the list in step with the packages.
      const auto mark = durability->inner.stored(kOwner, package.assetRef());
      out.push_back(mark ? std::string(z7AssetDurabilityStateWireValue(mark->state())) : "none");
    }
    return out;
  }
  // The list marks() gives when each package is in the one state; with two packages, two equal
  // entries.
  std::vector<std::string> allMarks(const std::string& state) const {
    return std::vector<std::string>(static_cast<std::size_t>(plans->packages().size()), state);
  }

  // Moves virtual time to `seconds` after the start.
  void at(int seconds) {
    const Duration target = std::chrono::seconds(seconds);
    // Time never goes back: at(30) and then at(45) advances by 15 seconds, while at(10) after that
    // does nothing.
    if (scheduler.clock().now() - kStart < target) scheduler.advanceBy(target - (scheduler.clock().now() - kStart));
  }
  // Settlement run alone gets the same journal, marks and world as the executors, so it can take
  // up what an interrupted run left.
  Z7HeartbeatSettlementParts parts() {
    Z7HeartbeatSettlementParts p;
    p.durability = durability;
    p.port = world;
    p.journal = journal;
    p.clock = &scheduler.clock();
    return p;
  }

  // Declared first because the members below are built from its clock, and members are initialised
  // in the order of declaration.
  VirtualScheduler scheduler{kStart};
  InMemorySecureStore store;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{store, lifecycle};
  std::shared_ptr<ScriptedZ7HeartbeatWorld> world;
  std::shared_ptr<ScriptedZ7HeartbeatPlanFactory> plans;
  std::shared_ptr<WorldJournal> journal;
  std::shared_ptr<WorldDurability> durability;
  // One latch serves all executors of the harness, so what it holds carries over from one check-in
  // to the next.
  Z7HeartbeatRestoreLatch latch{scheduler.clock()};
  std::vector<std::string> restores;
  // Holds a value only if the last run returned "ok".
  std::optional<Z7HeartbeatExecutionResult> result;
  std::exception_ptr failure;
  int uuids = 0;
};

}  // namespace zelvane::test
