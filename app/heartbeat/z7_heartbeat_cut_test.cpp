// A check-in cut at every durable step, as if the process had died there:
// each secure-store write and removal (the journal and its marks of
// progress), each durability mark, each call to the app server and each post
// to the Key Authority of the first check-in fails from a chosen step on,
// before that step acts or after it acted with its answer lost. New processes
// then check in over the same stores and servers. The real executor, journal,
// plan factory, vault key store and Key Authority callbacks run against the
// fake app server and the fake Key Authority, on virtual time.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/canonical_encoding.h"
#include "app/core/json.h"
#include "app/heartbeat/z7_heartbeat_authority.h"
#include "app/heartbeat/z7_heartbeat_executor.h"
#include "app/heartbeat/z7_heartbeat_plan.h"
#include "app/heartbeat/z7_heartbeat_restore_latch.h"
#include "app/key_authority/heartbeat/z7_heartbeat_outcomes.h"
#include "app/key_authority/z7_key_authority_callbacks.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/durability/z7_heartbeat_operation_journal.h"
#include "app/vault_crypto/secure_vault_key_store.h"
#include "tests/support/drand/fake_time_lock_share_provider.h"
#include "tests/support/durable_step_cut.h"
#include "tests/support/heartbeat/fake_z7_asset_durability_store.h"
#include "tests/support/heartbeat/fake_z7_heartbeat_app_server.h"
#include "tests/support/heartbeat/z7_check_in_packs.h"
#include "tests/support/key_authority/key_authority_harness.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using test::DurableStepCut;
using test::FakeZ7HeartbeatAppServer;
using test::kKaBearer;
using test::kKaOwnerId;
using Route = FakeZ7HeartbeatAppServer::Route;

constexpr int kBeneficiaries = 2;
constexpr int kPackagesEach = 2;

std::string routeName(Route route) {
  switch (route) {
    case Route::challenge:
      return "challenge";
    case Route::prepare:
      return "prepare";
    case Route::intent:
      return "intent";
    case Route::finalize:
      return "finalize";
    case Route::shareBFinalize:
      return "Share B finalize";
    case Route::safetyHold:
      return "safety hold";
    case Route::readback:
      return "readback";
    case Route::adoption:
      return "adoption";
    case Route::adoptionFinalize:
      return "adoption finalize";
    case Route::heartbeat:
      return "heartbeat state";
  }
  return "?";
}

// The durability marks, each mark a durable step of the cut.
class CutDurability final : public Z7AssetDurabilityStore {
 public:
  CutDurability(FakeZ7AssetDurabilityStore& inner, DurableStepCut& cut) : inner_(inner), cut_(cut) {}
  QCoro::Task<Z7AssetDurabilityReadback> markPending(Z7StablePackageManifest manifest, std::string userId) override {
    cut_.enter("mark pending");
    Z7AssetDurabilityReadback mark = co_await inner_.markPending(std::move(manifest), std::move(userId));
    cut_.leave("mark pending");
    co_return mark;
  }
  QCoro::Task<void> markHeartbeatCommitted(std::vector<Z7HeartbeatJournalChild> children, std::string operationId,
                                           std::int64_t generation, std::string userId) override {
    cut_.enter("mark committed");
    co_await inner_.markHeartbeatCommitted(std::move(children), std::move(operationId), generation, std::move(userId));
    cut_.leave("mark committed");
  }
  QCoro::Task<void> markHeartbeatSafetyHold(std::vector<Z7HeartbeatJournalChild> children, std::string operationId,
                                            std::int64_t generation, std::string userId) override {
    cut_.enter("mark safety hold");
    co_await inner_.markHeartbeatSafetyHold(std::move(children), std::move(operationId), generation, std::move(userId));
    cut_.leave("mark safety hold");
  }
  QCoro::Task<std::optional<Z7AssetDurabilityReadback>> read(std::string reference, std::string userId) override {
    return inner_.read(std::move(reference), std::move(userId));
  }
  QCoro::Task<std::vector<Z7AssetDurabilityReadback>> readLocalRecoveryCandidates(std::string userId) override {
    return inner_.readLocalRecoveryCandidates(std::move(userId));
  }
  QCoro::Task<std::optional<Z7AssetDurabilityReadback>> beginLocalCleanup(Z7AssetDurabilityReadback mark,
                                                                          std::string userId) override {
    cut_.enter("mark cleanup");
    std::optional<Z7AssetDurabilityReadback> begun = co_await inner_.beginLocalCleanup(std::move(mark), userId);
    cut_.leave("mark cleanup");
    co_return begun;
  }
  QCoro::Task<void> completeLocalCleanup(Z7AssetDurabilityReadback mark, std::string userId) override {
    cut_.enter("mark cleanup done");
    co_await inner_.completeLocalCleanup(std::move(mark), std::move(userId));
    cut_.leave("mark cleanup done");
  }

 private:
  FakeZ7AssetDurabilityStore& inner_;
  DurableStepCut& cut_;
};

const Bytes kOwnerKey(32, 0x5a);

class FixedOwnerKeyAccess final : public Z7HeartbeatOwnerKeyAccess {
 public:
  QCoro::Task<void> withCurrentOwnerKey(std::function<QCoro::Task<void>(SensitiveBytes&)> action, std::string,
                                        std::string) override {
    SensitiveBytes key{kOwnerKey};
    co_await action(key);
  }
};

// What stays across a cut: the device's secure store and preferences, the
// durability marks, the app server and the Key Authority.
struct CutWorld {
  // One running installation over the world: everything in it is made anew
  // at each start and shares nothing in memory with the one before.
  struct Process {
    explicit Process(CutWorld& w)
        : storage(w.store, w.lifecycle),
          keys(storage, w.preferences, w.h.random),
          journal(createZ7HeartbeatOperationJournal(storage)),
          durability(std::make_shared<CutDurability>(w.marks, w.cut)),
          latch(w.h.scheduler.clock()) {
      auto client = std::shared_ptr<KeyAuthorityClient>(w.h.client.get(), [](KeyAuthorityClient*) {});
      callbacks = Z7KeyAuthorityCallbacks::create(w.server, client, w.h.scheduler.clock(), w.h.scheduler, w.h.random);
      auto port = std::make_shared<MountedZ7HeartbeatAuthority>(w.server, callbacks);
      CutWorld* world = &w;
      Z7ProductionHeartbeatPlanFactory::AssignmentsReader reader =
          [world](std::string, std::string) -> QCoro::Task<ZelvaneZ7PackAssignments> {
        world->cut.enter("app assignments");
        ZelvaneZ7PackAssignments served;
        served.ownerReleaseGeneration = world->h.fake.owner(kKaOwnerId).releaseGeneration;
        served.assignments = world->assignments;
        world->cut.leave("app assignments");
        co_return served;
      };
      auto plans = std::make_shared<Z7ProductionHeartbeatPlanFactory>(
          reader, std::make_shared<FixedOwnerKeyAccess>(), keys, w.timeLock, w.h.random,
          [world]() { return z7HeartbeatNewUuidV4(world->h.random); });
      Z7ProductionHeartbeatExecutor::Environment environment;
      environment.clock = &w.h.scheduler.clock();
      environment.scheduler = &w.h.scheduler;
      environment.newUuid = [world]() { return z7HeartbeatNewUuidV4(world->h.random); };
      environment.restoreLatch = &latch;
      Z7HeartbeatRestoreCallback restore = [](std::string, Z7HeartbeatRunCredentials, std::string,
                                              ZelvaneEmailOtpResolver) -> QCoro::Task<void> { co_return; };
      executor = Z7ProductionHeartbeatExecutor::create(durability, port, journal, plans, restore, environment);
    }

    ZelvaneSecureStorage storage;
    SecureVaultKeyStore keys;
    std::shared_ptr<SecureZ7HeartbeatOperationJournal> journal;
    std::shared_ptr<CutDurability> durability;
    Z7HeartbeatRestoreLatch latch;
    std::shared_ptr<Z7KeyAuthorityCallbacks> callbacks;
    std::shared_ptr<Z7ProductionHeartbeatExecutor> executor;
  };

  CutWorld() {
    h.fake.owner(kKaOwnerId).authorityGeneration = 3;
    h.fake.owner(kKaOwnerId).releaseGeneration = 4;
    server = std::make_shared<FakeZ7HeartbeatAppServer>(h.fake, kKaOwnerId, h.scheduler.clock(), h.scheduler);
    server->onCall = [this](Route route, bool acted) {
      const std::string label = "app " + routeName(route);
      if (acted) {
        cut.leave(label);
      } else {
        cut.enter(label);
      }
    };
    h.fake.setPostHook([this](const std::string& action, bool answered) {
      const std::string label = "Key Authority " + action;
      if (answered) {
        cut.leave(label);
      } else {
        cut.enter(label);
      }
    });
    // The packages, their keys on the device and their marks.
    ZelvaneSecureStorage storage(store, lifecycle);
    SecureVaultKeyStore keys(storage, preferences, h.random);
    for (int b = 1; b <= kBeneficiaries; ++b) {
      std::vector<ZelvaneZ7PackAssignmentPackage> packages;
      for (int p = 1; p <= kPackagesEach; ++p) {
        ZelvaneZ7PackAssignmentPackage package = test::z7CheckInPackage(b, p);
        VaultLocalPackageKey key =
            VaultLocalPackageKey::fromBytes(Bytes(32, test::z7CheckInKeySeed(b, p)), package.keyId);
        h.run(keys.writeZ7PackageKeyById(key, kKaOwnerId));
        marks.put(Z7AssetDurabilityReadback::create(kKaOwnerId, test::z7CheckInMarkReference(package), package.keyId,
                                                    package.ciphertextObjectSha256, package.ciphertextObjectSizeBytes,
                                                    Z7AssetDurabilityState::pendingHeartbeat));
        packages.push_back(std::move(package));
      }
      assignments.push_back(test::z7CheckInAssignment(b, std::move(packages)));
    }
  }

  // A check-in of a new process, from the owner's release generation: "ok"
  // or the failure's text.
  std::string checkIn(int serial) {
    Process process(*this);
    Z7HeartbeatCheckIn in;
    in.userId = kKaOwnerId;
    in.sessionToken = "session-token";
    in.stepUpAccessToken = kKaBearer;
    in.bearerToken = kKaBearer;
    in.operationId = test::z7CheckInUuid(40, 2 * serial);
    in.idempotencyKey = test::z7CheckInUuid(40, 2 * serial + 1);
    in.expectedGeneration = h.fake.owner(kKaOwnerId).releaseGeneration;
    in.frequencyDays = 30;
    try {
      const Z7HeartbeatExecutionResult result = h.run(process.executor->execute(std::move(in)));
      last = result.finalReadback;
      return "ok";
    } catch (const ZelvaneException& e) {
      return e.text();
    }
  }

  std::optional<Z7HeartbeatJournalRecord> journalRecord() {
    Process process(*this);
    return h.run(process.journal->read(kKaOwnerId));
  }

  // Every package key on the device reads back as the key it was given.
  bool everyPackageKeyOpens() {
    Process process(*this);
    auto read = [](SecureVaultKeyStore& keys, std::string keyId) -> QCoro::Task<std::optional<Bytes>> {
      std::optional<VaultLocalPackageKey> key = co_await keys.readZ7PackageKeyById(std::move(keyId), kKaOwnerId);
      if (!key) co_return std::nullopt;
      co_return key->copyBytes();
    };
    for (int b = 1; b <= kBeneficiaries; ++b) {
      for (int p = 1; p <= kPackagesEach; ++p) {
        const ZelvaneZ7PackAssignmentPackage package = test::z7CheckInPackage(b, p);
        const std::optional<Bytes> key = h.run(read(process.keys, package.keyId));
        if (key != Bytes(32, test::z7CheckInKeySeed(b, p))) return false;
      }
    }
    return true;
  }

  // The states of the marks of every package, and the generations they name.
  std::vector<std::string> markStates() const {
    std::vector<std::string> out;
    for (const auto& assignment : assignments) {
      for (const auto& package : assignment.packages) {
        const auto mark = marks.stored(kKaOwnerId, test::z7CheckInMarkReference(package));
        out.push_back(mark ? std::string(z7AssetDurabilityStateWireValue(mark->state())) : "none");
      }
    }
    return out;
  }
  std::set<std::int64_t> markGenerations() const {
    std::set<std::int64_t> out;
    for (const auto& assignment : assignments) {
      for (const auto& package : assignment.packages) {
        const auto mark = marks.stored(kKaOwnerId, test::z7CheckInMarkReference(package));
        if (mark && mark->ownerReleaseGeneration()) out.insert(*mark->ownerReleaseGeneration());
      }
    }
    return out;
  }

  // The Key Authority's generation commits: per release generation, the
  // distinct commit bodies it took.
  std::map<std::int64_t, std::set<std::string>> keyAuthorityCommits() const {
    std::map<std::int64_t, std::set<std::string>> out;
    for (const auto& post : h.fake.posts()) {
      if (post.answeredStatus != 200) continue;
      const std::optional<Json> body = tryParseJson(textOf(post.bodyAtArrival));
      if (!body || body->value("action", std::string()) != "commit_heartbeat_generation") continue;
      out[body->at("release_generation").get<std::int64_t>()].insert(textOf(post.bodyAtArrival));
    }
    return out;
  }

  test::KeyAuthorityHarness h;
  DurableStepCut cut;
  InMemorySecureStore memory;
  test::CutSecureStore store{memory, cut};
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  InMemoryPreferencesStore preferences;
  FakeZ7AssetDurabilityStore marks;
  test::FakeTimeLockShareProvider timeLock;
  std::shared_ptr<FakeZ7HeartbeatAppServer> server;
  std::vector<ZelvaneZ7PackAssignment> assignments;
  std::optional<ZelvaneZ7HeartbeatFinalReadback> last;
};

const std::string kSettling = Z7HeartbeatSettlingException().text();

TEST(Z7HeartbeatCut, ACheckInCutAtAnyDurableStepLeavesNoStateThatStopsTheNextOne) {
  // The durable steps of one check-in that nothing cuts.
  std::vector<std::string> steps;
  {
    CutWorld w;
    w.cut.revive();
    ASSERT_EQ(w.checkIn(1), "ok");
    steps = w.cut.steps();
  }
  const std::string journalWrite = "store write " + z7HeartbeatJournalStorageKey(kKaOwnerId);
  const std::vector<std::string> perShare = {"app intent", "Key Authority prepare_death_share_b",
                                             "app Share B finalize"};
  std::vector<std::string> expected = {"app assignments",
                                       journalWrite,  // LOCAL_PREPARED
                                       "app challenge",
                                       journalWrite,  // PREPARE_SENT
                                       "app prepare",
                                       journalWrite,  // REMOTE_PREPARED
                                       "app intent",
                                       journalWrite,  // KEY_AUTHORITY_COMMIT_SENT with the body
                                       "Key Authority commit_heartbeat_generation",
                                       "app finalize"};
  for (int b = 0; b < kBeneficiaries; ++b) expected.insert(expected.end(), perShare.begin(), perShare.end());
  expected.insert(expected.end(),
                  {"app readback", "mark committed", "store remove " + z7HeartbeatJournalStorageKey(kKaOwnerId)});
  ASSERT_EQ(steps, expected);

  for (std::size_t step = 0; step < steps.size(); ++step) {
    for (DurableStepCut::At at : {DurableStepCut::At::before, DurableStepCut::At::after}) {
      SCOPED_TRACE("step " + std::to_string(step) + (at == DurableStepCut::At::before ? ", before " : ", after ") +
                   steps[step]);
      CutWorld w;
      w.cut.arm(step, at);
      const std::string cutRun = w.checkIn(1);
      ASSERT_TRUE(w.cut.fired());
      ASSERT_EQ(w.cut.steps()[step], steps[step]);
      w.cut.revive();

      // New processes over the same stores and servers. The owner may be
      // told to wait while the earlier check-in settles; once its windows
      // have passed, the check-in commits.
      std::vector<std::string> outcomes;
      int serial = 2;
      while (outcomes.size() < 8 && (outcomes.empty() || outcomes.back() != "ok")) {
        outcomes.push_back(w.checkIn(serial++));
        if (outcomes.back() == kSettling) w.h.scheduler.advanceBy(5min);
      }
      std::string trail = "cut run: " + cutRun;
      for (const auto& outcome : outcomes) trail += " | " + outcome;
      SCOPED_TRACE(trail);
      ASSERT_EQ(outcomes.back(), "ok");
      for (std::size_t i = 0; i + 1 < outcomes.size(); ++i) EXPECT_EQ(outcomes[i], kSettling);
      // The next check-in commits at once.
      EXPECT_EQ(w.checkIn(serial++), "ok");

      const std::int64_t generation = w.h.fake.owner(kKaOwnerId).releaseGeneration;
      EXPECT_EQ(w.last->ownerReleaseGeneration, generation);
      EXPECT_FALSE(w.journalRecord().has_value());
      EXPECT_EQ(w.markStates(), std::vector<std::string>(kBeneficiaries * kPackagesEach, "COMMITTED"));
      EXPECT_TRUE(w.everyPackageKeyOpens());
      // One commit per generation: the server committed one check-in for
      // each, and the Key Authority took one commit body for each.
      std::map<std::int64_t, int> serverCommits;
      for (const auto& [id, operation] : w.server->operations) {
        if (operation.committed) ++serverCommits[operation.expectedReleaseGeneration + 1];
      }
      for (const auto& [committed, count] : serverCommits) EXPECT_EQ(count, 1) << "generation " << committed;
      for (const auto& [committed, bodies] : w.keyAuthorityCommits())
        EXPECT_EQ(bodies.size(), 1u) << "generation " << committed;
      EXPECT_EQ(serverCommits.rbegin()->first, generation);
      // The marks name the one check-in that first committed the packages.
      const std::set<std::int64_t> markedAt = w.markGenerations();
      ASSERT_EQ(markedAt.size(), 1u);
      EXPECT_TRUE(serverCommits.contains(*markedAt.begin()));
      // The last check-in's Share B are all at the Key Authority.
      for (const auto& child : w.last->children)
        EXPECT_TRUE(w.h.fake.owner(kKaOwnerId).deathShares.contains(child.materialId));
    }
  }
}

}  // namespace
}  // namespace zelvane
