#include "app/root/session/hydration/root_offline_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/api/sync/zelvane_offline_sync_service.h"
#include "app/api/sync/zelvane_sync_failure.h"
#include "app/core/base64.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/records/offline/offline_store.h"
#include "app/records/offline/package_sync_metadata.h"
#include "tests/support/app_server/fake_encrypted_package_routes.h"
#include "tests/support/heartbeat/fake_z7_asset_durability_store.h"
#include "tests/support/offline_sync_harness.h"
#include "tests/support/rigs/root_session_rig.h"

namespace zelvane::test {
namespace {

using namespace std::chrono_literals;
using Kind = FakeEncryptedPackageRoutes::Kind;

constexpr char kPlainKey[] = "vault.pkey.v2.key-1";
constexpr char kZ7Key[] = "z7.kpack.v1.key-1";

// Answers the runtime's token for the rig's owner, as the root's own
// provider does; used only to fill the outbox before a test.
class OwnerTokens final : public ZelvaneSyncSessionTokenProvider {
 public:
  explicit OwnerTokens(std::string token) : token_(std::move(token)) {}
  QCoro::Task<std::optional<std::string>> sessionTokenFor(std::string) override {
    co_return std::optional<std::string>(token_);
  }

 private:
  std::string token_;
};

// Fails the first `absentTimes` escrows with "owner_absent", then answers one.
class ScriptedEscrow final : public ZelvaneOwnerKeyEscrowResolver {
 public:
  int absentTimes = 0;
  int calls = 0;
  QCoro::Task<std::optional<EncryptedPackageOwnerKeyEscrow>> resolveOwnerKeyEscrow(
      ZelvaneOwnerKeyEscrowRequest) override {
    ++calls;
    if (calls <= absentTimes) throw ZelvaneOwnerKeyEscrowUnavailableException("owner_absent");
    co_return std::optional<EncryptedPackageOwnerKeyEscrow>(sync_test::testEscrow());
  }
};

class QueueRig {
 public:
  QueueRig() {
    RootServices& services = rig.context().services;
    services.offlineStore = &offline;
    // Not owned: the test's store outlives the root.
    services.z7AssetDurabilityStore = std::shared_ptr<Z7AssetDurabilityStore>(std::shared_ptr<void>(), &durability);
    session = *rig.run(rig.runtime->ensureBootstrapped());
    queue().setEscrowResolvers([this](std::int64_t) { return RootSyncEscrowResolvers{escrow, nullptr}; });
    queue().setOwnerPresence([this] { return ownerPresent; });
  }

  RootOfflineQueue& queue() { return rig.root().offlineQueue(); }
  ZelvaneAppState& view() { return *rig.appState; }

  // Queues a store of a new asset for `userId` in the owner's outbox.
  void enqueueStore(const std::string& assetRef, const std::string& keyId,
                    const std::string& userId = kSessionRigUser) {
    auto tokens = std::make_shared<OwnerTokens>(session.sessionToken());
    std::unique_ptr<ZelvaneOfflineSyncService> service =
        rig.run(ZelvaneOfflineSyncService::restore(*rig.apiClient, offline, tokens, kSessionRigUser));
    ZelvaneSyncEnqueueStoreOptions options;
    options.assetRef = assetRef;
    rig.run(service->enqueueStoreEncryptedPackage(
        userId, "pkg-" + assetRef, EncryptedPackageEnvelope::fromJson(FakeEncryptedPackageRoutes::envelopeJson(keyId)),
        options));
  }
  std::vector<std::string> outbox() { return rig.run(offline.pendingSyncItems(kSessionRigUser)); }
  int packageRequests() const {
    const std::vector<std::string> requests = rig.serverRequests();
    return static_cast<int>(std::count_if(requests.begin(), requests.end(), [](const std::string& request) {
      return request.find("/encrypted-packages") != std::string::npos;
    }));
  }
  // Counters the flush or recount must not touch when they apply nothing.
  void seedCounters() {
    view().updatePackageSyncObservation(PackageSyncObservation::initialFor(kSessionRigUser), 5, 7, kSessionRigUser);
    view().setParkedSyncOperationCount(9);
  }

  RootSessionRig rig;
  FakeEncryptedPackageRoutes packages{rig.server, &rig.base.scheduler.clock()};
  SharedPreferencesOfflineStore offline{rig.storage, rig.preferences};
  FakeZ7AssetDurabilityStore durability;
  std::shared_ptr<ScriptedEscrow> escrow = std::make_shared<ScriptedEscrow>();
  bool ownerPresent = true;
  ZelvaneRuntimeSession session = *rig.storedSession;
};

TEST(RootOfflineQueue, AnEmptyOutboxSendsNothingAndRecountsToZero) {
  QueueRig q;
  q.seedCounters();
  q.rig.run(q.queue().flushPendingOfflineSyncQueue());
  EXPECT_EQ(q.packageRequests(), 0);
  EXPECT_EQ(q.view().parkedSyncOperationCount(), 0);
  EXPECT_EQ(q.view().pendingOfflineSyncOperationCount(), 0);
  EXPECT_EQ(q.view().queuedParkedOperationCount(), 0);
  EXPECT_FALSE(q.view().syncCountsReadFailed());
  EXPECT_EQ(q.view().ownerVaultChangeCount(), 0);
  EXPECT_FALSE(q.queue().flushInFlight());
}

TEST(RootOfflineQueue, ACompletedStoreCountsOneOwnerVaultChangeAndEmptiesTheCounters) {
  QueueRig q;
  q.enqueueStore("asset-1", kPlainKey);
  q.rig.run(q.queue().refreshPendingOfflineSyncCount());
  EXPECT_EQ(q.view().pendingOfflineSyncOperationCount(), 1);
  q.rig.run(q.queue().flushPendingOfflineSyncQueue());
  ASSERT_TRUE(q.packages.current(kSessionRigUser, "asset-1"));
  EXPECT_EQ(q.view().ownerVaultChangeCount(), 1);
  EXPECT_EQ(q.view().ownerInitiatedVaultChangeCount(), 0);
  EXPECT_EQ(q.view().pendingOfflineSyncOperationCount(), 0);
  EXPECT_EQ(q.view().parkedSyncOperationCount(), 0);
}

// A replay that drains the outbox after a vault change lists the server's
// packages again (each queued change marked the acquisition incomplete), once
// per change: a recount with nothing new, a listing still running, or an
// outbox still holding operations starts none.
TEST(RootOfflineQueue, ADrainedOutboxAfterAChangeListsTheServerAgainOncePerChange) {
  QueueRig q;
  std::vector<std::string> listings;
  std::function<void()> duringListing;
  q.queue().setReacquisition([&](ZelvaneRuntimeSession session, std::int64_t generation) -> QCoro::Task<void> {
    listings.push_back(session.userId() + "@" + std::to_string(generation));
    if (duringListing) duringListing();
    co_return;
  });
  const std::string expected =
      std::string(kSessionRigUser) + "@" + std::to_string(q.rig.context().authenticationGeneration);

  // Still queued (the server refuses for now): no listing.
  q.enqueueStore("asset-1", kPlainKey);
  q.packages.failNext(Kind::store, 2, 503, "unavailable");
  q.rig.run(q.queue().flushPendingOfflineSyncQueue());
  ASSERT_EQ(q.view().pendingOfflineSyncOperationCount(), 1);
  EXPECT_TRUE(listings.empty());

  // Drained: one listing, for the session's user and generation.
  q.rig.run(q.queue().flushPendingOfflineSyncQueue());
  ASSERT_EQ(q.view().pendingOfflineSyncOperationCount(), 0);
  EXPECT_EQ(listings, std::vector<std::string>{expected});

  // Nothing changed since: recounts start none.
  q.rig.run(q.queue().refreshPendingOfflineSyncCount());
  EXPECT_EQ(listings.size(), 1u);

  // The next replayed change: one more; the recount the listing itself ends
  // with starts none.
  q.enqueueStore("asset-2", kPlainKey);
  duringListing = [&] { q.rig.run(q.queue().refreshPendingOfflineSyncCount()); };
  q.rig.run(q.queue().flushPendingOfflineSyncQueue());
  EXPECT_EQ(listings.size(), 2u);

  // A save that uploaded at once (a change outside any replay) while the
  // acquisition is still marked incomplete: one more.
  q.view().noteOwnerVaultChange(true);
  q.rig.run(q.queue().refreshPendingOfflineSyncCount());
  EXPECT_EQ(listings.size(), 3u);
  q.rig.run(q.queue().refreshPendingOfflineSyncCount());
  EXPECT_EQ(listings.size(), 3u);
}

TEST(RootOfflineQueue, ARejectedStoreIsCountedParkedAfterTheReplay) {
  QueueRig q;
  q.enqueueStore("asset-1", kPlainKey);
  q.packages.failNext(Kind::store, 1, 400, "invalid_request");
  q.rig.run(q.queue().flushPendingOfflineSyncQueue());
  EXPECT_EQ(q.view().parkedSyncOperationCount(), 1);
  EXPECT_EQ(q.view().queuedParkedOperationCount(), 1);
  EXPECT_EQ(q.view().pendingOfflineSyncOperationCount(), 1);
  EXPECT_EQ(q.view().ownerVaultChangeCount(), 0);
}

TEST(RootOfflineQueue, OperationsOfAnotherUserAreDroppedBeforeTheReplay) {
  QueueRig q;
  q.enqueueStore("asset-mine", kPlainKey);
  q.enqueueStore("asset-theirs", kPlainKey, kSessionRigOtherUser);
  ASSERT_EQ(q.outbox().size(), 3u);  // two operations and the metadata
  q.rig.run(q.queue().flushPendingOfflineSyncQueue());
  EXPECT_EQ(q.packages.requestCount(Kind::store), 1);
  EXPECT_TRUE(q.packages.current(kSessionRigUser, "asset-mine"));
  EXPECT_FALSE(q.packages.current(kSessionRigOtherUser, "asset-theirs"));
  EXPECT_EQ(q.view().pendingOfflineSyncOperationCount(), 0);
}

// A store the server does not take (it answers 503 to every attempt) waits
// queued; the queue replays it by itself after 30 s, then after longer waits,
// and once the server takes it no replay is due any more. A parked store
// (refused for good) is not replayed by the timer.
TEST(RootOfflineQueue, WaitingOperationsAreReplayedByThemselvesWithLongerWaitsUntilTheServerTakesThem) {
  QueueRig q;
  VirtualScheduler& time = q.rig.base.scheduler;
  q.enqueueStore("asset-1", kPlainKey);
  q.packages.failNext(Kind::store, 4, 503, "unavailable");
  q.rig.run(q.queue().flushPendingOfflineSyncQueue());
  const int first = q.packages.requestCount(Kind::store);
  ASSERT_GE(first, 1);
  EXPECT_EQ(q.view().pendingOfflineSyncOperationCount(), 1);
  EXPECT_EQ(q.view().queuedParkedOperationCount(), 0);
  EXPECT_EQ(q.queue().retryDelay(), std::optional<Duration>(kOfflineRetryFirstDelay));

  // Nothing before its time; the replay at 30 s fails again and the next wait doubles.
  time.advanceBy(std::chrono::seconds(29));
  q.rig.drain(100ms);
  EXPECT_EQ(q.packages.requestCount(Kind::store), first);
  time.advanceBy(std::chrono::seconds(1));
  ASSERT_TRUE(
      q.rig.runUntil([&] { return q.packages.requestCount(Kind::store) > first && !q.queue().flushInFlight(); }));
  q.rig.drain(100ms);
  EXPECT_EQ(q.view().pendingOfflineSyncOperationCount(), 1);
  EXPECT_EQ(q.queue().retryDelay(), std::optional<Duration>(2 * kOfflineRetryFirstDelay));

  // The server is back (its scripted failures are used up): the next replay lands it.
  time.advanceBy(2 * kOfflineRetryFirstDelay);
  ASSERT_TRUE(q.rig.runUntil([&] { return q.packages.current(kSessionRigUser, "asset-1").has_value(); }));
  ASSERT_TRUE(q.rig.runUntil([&] { return q.view().pendingOfflineSyncOperationCount() == 0; }));
  q.rig.drain(100ms);
  EXPECT_EQ(q.queue().retryDelay(), std::nullopt);

  // A refused store is parked: no replay is due for it.
  q.enqueueStore("asset-2", kPlainKey);
  q.packages.failNext(Kind::store, 1, 400, "invalid_request");
  q.rig.run(q.queue().flushPendingOfflineSyncQueue());
  EXPECT_EQ(q.view().queuedParkedOperationCount(), 1);
  EXPECT_EQ(q.queue().retryDelay(), std::nullopt);
}

// A save that could not upload leaves its store queued outside any replay
// and only updates the counters: that arms the replay too, so the change
// reaches the server once it is back without the owner doing anything.
TEST(RootOfflineQueue, AStoreASaveLeftQueuedIsReplayedByItselfOnceTheServerIsBack) {
  QueueRig q;
  VirtualScheduler& time = q.rig.base.scheduler;
  q.rig.run(q.queue().flushPendingOfflineSyncQueue());
  EXPECT_EQ(q.queue().retryDelay(), std::nullopt);

  q.enqueueStore("asset-1", kPlainKey);
  q.view().updatePackageSyncObservation(q.view().packageSyncObservation(), 0, 1, kSessionRigUser);
  EXPECT_EQ(q.queue().retryDelay(), std::optional<Duration>(kOfflineRetryFirstDelay));
  EXPECT_EQ(q.packages.requestCount(Kind::store), 0);
  time.advanceBy(kOfflineRetryFirstDelay);
  ASSERT_TRUE(q.rig.runUntil([&] { return q.packages.current(kSessionRigUser, "asset-1").has_value(); }));
  ASSERT_TRUE(q.rig.runUntil([&] { return q.view().pendingOfflineSyncOperationCount() == 0; }));
  q.rig.drain(100ms);
  EXPECT_EQ(q.queue().retryDelay(), std::nullopt);
}

// The waits grow to five minutes and stay there.
TEST(RootOfflineQueue, TheWaitBetweenReplaysStopsGrowingAtFiveMinutes) {
  QueueRig q;
  VirtualScheduler& time = q.rig.base.scheduler;
  q.enqueueStore("asset-1", kPlainKey);
  q.packages.failNext(Kind::store, 1000, 503, "unavailable");
  q.rig.run(q.queue().flushPendingOfflineSyncQueue());
  std::vector<Duration> waits;
  // Five replays stay within the session's own lifetime (900 s); the wait
  // after the fifth is read without running it.
  for (int i = 0; i < 5; ++i) {
    const std::optional<Duration> wait = q.queue().retryDelay();
    ASSERT_TRUE(wait.has_value()) << i;
    waits.push_back(*wait);
    const int before = q.packages.requestCount(Kind::store);
    time.advanceBy(*wait);
    ASSERT_TRUE(
        q.rig.runUntil([&] { return q.packages.requestCount(Kind::store) > before && !q.queue().flushInFlight(); }));
    q.rig.drain(50ms);
  }
  waits.push_back(q.queue().retryDelay().value_or(Duration::zero()));
  const std::vector<Duration> expected = {std::chrono::seconds(30),  std::chrono::seconds(60),
                                          std::chrono::seconds(120), std::chrono::seconds(240),
                                          std::chrono::seconds(300), std::chrono::seconds(300)};
  EXPECT_EQ(waits, expected);
}

TEST(RootOfflineQueue, ASecondRequestDuringAFlushOnlyRecordsTheGeneration) {
  QueueRig q;
  q.enqueueStore("asset-1", kPlainKey);
  q.packages.setDelay(Kind::store, 300ms);
  QCoro::Task<void> first = q.queue().flushPendingOfflineSyncQueue();
  ASSERT_TRUE(q.rig.runUntil([&] { return q.packages.requestCount(Kind::store) == 1; }));
  ASSERT_TRUE(q.queue().flushInFlight());
  q.rig.run(q.queue().flushPendingOfflineSyncQueue());
  EXPECT_EQ(q.queue().flushRerunGeneration(), q.rig.root().authenticationGeneration());
  EXPECT_EQ(q.view().pendingOfflineSyncOperationCount(), 1);  // the second one only recounted
  q.rig.run(std::move(first));
  q.rig.drain(100ms);
  EXPECT_EQ(q.packages.requestCount(Kind::store), 1);
  EXPECT_FALSE(q.queue().flushInFlight());
  EXPECT_EQ(q.queue().flushRerunGeneration(), std::nullopt);
  EXPECT_EQ(q.view().pendingOfflineSyncOperationCount(), 0);
}

// A replay that leaves a Z7 upload waiting for the absent owner is rerun only
// when a request came in meanwhile for the current generation and the owner
// is present by the end of it.
TEST(RootOfflineQueue, AnOwnerAbsentWaitRerunsOnlyWhenAskedAgainAndTheOwnerIsPresent) {
  struct Row {
    const char* name;
    bool askedAgain;
    bool ownerPresent;
    bool generationMoved;
    bool rerun;
  };
  const Row rows[] = {
      {"asked again, owner present", true, true, false, true},
      {"not asked again", false, true, false, false},
      {"owner still absent", true, false, false, false},
      {"asked in an older generation", true, true, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QueueRig q;
    // A plain upload completes beside it, so that the replay ends with a
    // report (a replay whose only operation waits fails as a whole).
    q.enqueueStore("asset-plain", kPlainKey);
    q.enqueueStore("asset-z7", kZ7Key);
    q.escrow->absentTimes = 1;
    q.ownerPresent = row.ownerPresent;
    // The escrow is asked before the upload: hold the replay at its first
    // request by asking again from inside the escrow.
    QCoro::Task<void> first = q.queue().flushPendingOfflineSyncQueue();
    if (row.askedAgain) {
      ASSERT_TRUE(q.queue().flushInFlight());
      q.rig.run(q.queue().flushPendingOfflineSyncQueue());
    }
    if (row.generationMoved) q.rig.root().advanceAuthenticationGeneration();
    q.rig.run(std::move(first));
    q.rig.runUntil([&] { return q.escrow->calls >= 2 && !q.queue().flushInFlight(); }, 1500ms);
    q.rig.drain(100ms);
    EXPECT_EQ(q.escrow->calls, row.rerun ? 2 : 1);
    EXPECT_EQ(q.packages.requestCount(Kind::store), row.rerun ? 2 : 1);
    EXPECT_EQ(bool(q.packages.current(kSessionRigUser, "asset-z7")), row.rerun);
    EXPECT_FALSE(q.queue().flushInFlight());
  }
}

// The replay's own results (the parked count, the owner vault change) belong
// to the generation and the session that started it.
TEST(RootOfflineQueue, ASignOutOrALockDuringTheReplayWritesNoReplayCounters) {
  struct Row {
    const char* name;
    bool generationMoves;
    bool vaultLocks;
  };
  const Row rows[] = {{"signed out (new generation)", true, false}, {"vault locked (no current session)", false, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QueueRig q;
    q.enqueueStore("asset-1", kPlainKey);
    q.seedCounters();
    q.packages.setDelay(Kind::store, 300ms);
    QCoro::Task<void> flush = q.queue().flushPendingOfflineSyncQueue();
    ASSERT_TRUE(q.rig.runUntil([&] { return q.packages.requestCount(Kind::store) == 1; }));
    if (row.generationMoves) q.rig.root().advanceAuthenticationGeneration();
    if (row.vaultLocks) q.rig.run(q.rig.runtime->requireVaultUnlock(kSessionRigUser));
    q.rig.run(std::move(flush));
    EXPECT_TRUE(q.packages.current(kSessionRigUser, "asset-1"));  // the server got it
    EXPECT_EQ(q.view().parkedSyncOperationCount(), 9);
    EXPECT_EQ(q.view().ownerVaultChangeCount(), 0);
    EXPECT_FALSE(q.queue().flushInFlight());
  }
}

TEST(RootOfflineQueue, WithoutASessionTheFlushOnlyZeroesThePendingCount) {
  RootSessionRig rig(RootSessionRig::Options{.storedSession = false});
  SharedPreferencesOfflineStore offline{rig.storage, rig.preferences};
  rig.context().services.offlineStore = &offline;
  rig.appState->updatePackageSyncObservation(PackageSyncObservation::initialFor(kSessionRigUser), 5, 7,
                                             kSessionRigUser);
  rig.run(rig.root().offlineQueue().flushPendingOfflineSyncQueue());
  EXPECT_EQ(rig.appState->pendingOfflineSyncOperationCount(), 0);
  EXPECT_EQ(rig.appState->queuedParkedOperationCount(), 5);
  EXPECT_FALSE(rig.root().offlineQueue().flushInFlight());
}

TEST(RootOfflineQueue, TheRecountCountsAsPendingOnlyTheMarksThatStillNeedLocalWork) {
  // A version the server took stays PENDING_HEARTBEAT until a check-in
  // carries it (an asset assigned to nobody never is): that is no sync work.
  struct Row {
    const char* name;
    std::optional<Z7AssetDurabilityState> state;
    bool storeQueued;
    bool pending;
  };
  const Row rows[] = {{"awaiting a check-in, its upload queued", Z7AssetDurabilityState::pendingHeartbeat, true, true},
                      {"awaiting a check-in, uploaded", Z7AssetDurabilityState::pendingHeartbeat, false, false},
                      {"clean-up pending", Z7AssetDurabilityState::localCleanupPending, false, true},
                      {"no mark", std::nullopt, false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QueueRig q;
    q.view().setHasPendingDurabilityWork(!row.pending);
    // The queued store, when there is one, is of another package's key in
    // the uploaded row: only the mark's own key id counts.
    q.enqueueStore("asset-other", kZ7Key);
    const std::string markKey = "z7.kpack.v1." + std::string(43, 'A');
    if (row.storeQueued) q.enqueueStore("asset-1", markKey);
    if (row.state) {
      q.durability.put(Z7AssetDurabilityReadback::create(kSessionRigUser, "z7.vaultpkg.v1." + std::string(64, 'a'),
                                                         markKey, base64UrlEncodeUnpadded(Bytes(32, 7)), 120,
                                                         *row.state));
    }
    q.rig.run(q.queue().refreshPendingOfflineSyncCount());
    EXPECT_EQ(q.view().hasPendingDurabilityWork(), row.pending);
  }
}

TEST(RootOfflineQueue, TheRecountTakesTheObservationFromTheStoredMetadata) {
  QueueRig q;
  const std::string metadata = std::string("{\"kind\":\"encryptedPackageSyncMetadata\",\"version\":1,\"userId\":\"") +
                               kSessionRigUser + "\",\"observation\":{\"userId\":\"" + kSessionRigUser +
                               "\",\"lastCompletedAt\":null,\"revision\":3,\"acquisitionStarted\":true,"
                               "\"acquisitionComplete\":true,\"queueDrained\":false},\"projection\":{}}";
  q.rig.run(q.offline.replaceSyncItemsIfUnchanged({metadata}, {}, kSessionRigUser));
  q.rig.run(q.queue().refreshPendingOfflineSyncCount());
  const PackageSyncObservation observation = q.view().packageSyncObservation();
  EXPECT_EQ(observation.userId, std::optional<std::string>(kSessionRigUser));
  EXPECT_EQ(observation.revision, std::optional<std::int64_t>(3));
  EXPECT_TRUE(observation.acquisitionStarted);
  EXPECT_TRUE(observation.acquisitionComplete);
  EXPECT_FALSE(observation.queueDrained);
  EXPECT_EQ(q.view().pendingOfflineSyncOperationCount(), 0);
  EXPECT_FALSE(q.view().syncCountsReadFailed());
}

TEST(RootOfflineQueue, WithoutMetadataTheRecountShowsAFreshObservation) {
  QueueRig q;
  PackageSyncObservation earlier = PackageSyncObservation::initialFor(kSessionRigUser);
  earlier.revision = 4;
  earlier.acquisitionStarted = true;
  q.view().updatePackageSyncObservation(earlier, 0, 0, kSessionRigUser);
  q.rig.run(q.queue().refreshPendingOfflineSyncCount());
  EXPECT_EQ(q.view().packageSyncObservation(), PackageSyncObservation::initialFor(kSessionRigUser));
}

TEST(RootOfflineQueue, AnUndecodableItemKeepsTheCountersAndMarksTheReadFailed) {
  QueueRig q;
  q.enqueueStore("asset-1", kPlainKey);
  std::vector<std::string> items = q.outbox();
  const std::vector<std::string> expected = items;
  items.insert(items.begin(), R"({"kind":"storeEncryptedPackage"})");
  q.rig.run(q.offline.replaceSyncItemsIfUnchanged(items, expected, kSessionRigUser));
  q.seedCounters();
  q.rig.run(q.queue().refreshPendingOfflineSyncCount());
  EXPECT_TRUE(q.view().syncCountsReadFailed());
  EXPECT_EQ(q.view().pendingOfflineSyncOperationCount(), 7);
  EXPECT_EQ(q.view().queuedParkedOperationCount(), 5);
}

TEST(RootOfflineQueue, ARecountWhoseGenerationMovedWritesNothing) {
  QueueRig q;
  q.enqueueStore("asset-1", kPlainKey);
  q.seedCounters();
  QCoro::Task<void> recount = q.queue().refreshPendingOfflineSyncCount();
  q.rig.root().advanceAuthenticationGeneration();
  q.rig.run(std::move(recount));
  EXPECT_EQ(q.view().pendingOfflineSyncOperationCount(), 7);
  EXPECT_FALSE(q.view().syncCountsReadFailed());
}

// The root hands the flush to the platform status (online) and the recount
// (offline), and both to the authenticated hydration.
TEST(RootOfflineQueue, TheRootStartsTheFlushWhenOnlineAndTheRecountWhenOffline) {
  QueueRig q;
  q.enqueueStore("asset-1", kPlainKey);
  q.rig.root().platformStatus().applyNetworkStatus(ZelvaneNetworkStatus::offline);
  ASSERT_TRUE(q.rig.runUntil([&] { return q.view().pendingOfflineSyncOperationCount() == 1; }));
  EXPECT_EQ(q.packages.requestCount(Kind::store), 0);
  q.rig.root().platformStatus().applyNetworkStatus(ZelvaneNetworkStatus::online);
  ASSERT_TRUE(q.rig.runUntil([&] { return q.view().pendingOfflineSyncOperationCount() == 0; }));
  EXPECT_TRUE(q.packages.current(kSessionRigUser, "asset-1"));

  q.enqueueStore("asset-2", kPlainKey);
  RootHydrationHooks& hooks = q.rig.root().authenticatedHydration().hooks();
  ASSERT_TRUE(hooks.refreshPendingOfflineSyncCount);
  ASSERT_TRUE(hooks.flushPendingOfflineSyncQueue);
  q.rig.run(hooks.refreshPendingOfflineSyncCount());
  EXPECT_EQ(q.view().pendingOfflineSyncOperationCount(), 1);
  q.rig.run(hooks.flushPendingOfflineSyncQueue());
  EXPECT_TRUE(q.packages.current(kSessionRigUser, "asset-2"));
  EXPECT_EQ(q.view().pendingOfflineSyncOperationCount(), 0);
}

}  // namespace
}  // namespace zelvane::test

namespace zelvane::test {
namespace {

VaultAsset assetWithRef(const std::string& ref) {
  VaultAsset asset;
  asset.title = "Asset " + ref;
  asset.assetRef = ref;
  return asset;
}

std::vector<std::string> refsInView(ZelvaneAppState& view) {
  std::vector<std::string> refs;
  for (const VaultAsset& asset : view.vaultAssets()) {
    if (asset.assetRef) refs.push_back(*asset.assetRef);
  }
  return refs;
}

struct DeletionRig : QueueRig {
  DeletionRig() {
    std::vector<VaultAsset> assets;
    for (const char* ref : {"asset-1", "asset-2", "asset-3"}) {
      VaultAsset asset = assetWithRef(ref);
      asset.serverPackageId = packages
                                  .seedPackage(kSessionRigUser, ref, std::string("pkg-") + ref,
                                               FakeEncryptedPackageRoutes::envelopeJson(kPlainKey))
                                  .packageId;
      assets.push_back(asset);
    }
    view().mergeVaultAssets(assets);
  }
  std::string deleteFailure(std::set<std::string> refs) {
    try {
      rig.run(queue().deleteUnrecoverableVaultAssets(std::move(refs), rig.root().authenticationGeneration()));
    } catch (const std::exception& error) {
      return error.what();
    }
    return {};
  }
};

TEST(RootUnrecoverableAssetDeletion, EveryDeletionCompletedRemovesTheAssetsAndCountsAnOwnerChange) {
  DeletionRig d;
  EXPECT_EQ(d.deleteFailure({" asset-1 ", "asset-2", "  "}), "");
  EXPECT_TRUE(d.packages.current(kSessionRigUser, "asset-1")->isDeleted);
  EXPECT_TRUE(d.packages.current(kSessionRigUser, "asset-2")->isDeleted);
  EXPECT_FALSE(d.packages.current(kSessionRigUser, "asset-3")->isDeleted);
  EXPECT_EQ(refsInView(d.view()), std::vector<std::string>{"asset-3"});
  EXPECT_EQ(d.view().ownerInitiatedVaultChangeCount(), 1);
}

TEST(RootUnrecoverableAssetDeletion, OneDeletionTheServerDidNotCompleteKeepsBothInTheView) {
  DeletionRig d;
  d.packages.failNext(FakeEncryptedPackageRoutes::Kind::remove, 1, 409, "package_operation_mismatch");
  EXPECT_EQ(d.deleteFailure({"asset-1", "asset-2"}), "Bad state: Unrecoverable asset deletion was rejected.");
  EXPECT_EQ(refsInView(d.view()), (std::vector<std::string>{"asset-1", "asset-2", "asset-3"}));
  EXPECT_EQ(d.view().ownerInitiatedVaultChangeCount(), 0);
}

TEST(RootUnrecoverableAssetDeletion, BlankReferencesOrAnEndedAttemptDoNothing) {
  DeletionRig d;
  EXPECT_EQ(d.deleteFailure({" ", ""}), "");
  EXPECT_EQ(d.packageRequests(), 0);
  const std::int64_t stale = d.rig.root().authenticationGeneration();
  d.rig.root().advanceAuthenticationGeneration();
  try {
    d.rig.run(d.queue().deleteUnrecoverableVaultAssets({"asset-1"}, stale));
    ADD_FAILURE() << "ran for an ended attempt";
  } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
  }
  EXPECT_EQ(d.packageRequests(), 0);
  EXPECT_EQ(refsInView(d.view()).size(), 3U);
}

}  // namespace
}  // namespace zelvane::test
