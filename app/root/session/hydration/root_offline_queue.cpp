/*
 * Runs the outbox replay, the recount and the deletion of unrecoverable assets as coroutines on
 * one RootContext, which may change or go away during a wait. These three take the alive token,
 * the generation and the session before waiting, and compare them again before they write to the
 * view model. Replay and deletion both enter the store through synchronizeStore. Control forms a
 * loop: a replay ends in a recount, the recount updates the view model's counters, and
 * scheduleRetry reads those counters to arm a timer that starts the next replay. The two in-flight
 * flags keep replays and package listings to one at a time.
 */
#include "app/root/session/hydration/root_offline_queue.h"

#include <algorithm>
#include <map>
#include <utility>

#include "app/api/packages/encrypted_package_base.h"
#include "app/api/sync/zelvane_offline_sync_service.h"
#include "app/api/sync/zelvane_outbox_counts.h"
#include "app/api/sync/zelvane_sync_operation.h"
#include "app/api/zelvane_api_client.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/launch_detached.h"
#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/records/offline/offline_store.h"
#include "app/records/offline/package_sync_metadata.h"
#include "app/records/record_text.h"
#include "app/root/session/authentication_attempts.h"
#include "app/root/zelvane_app_state.h"
#include "app/vault_crypto/durability/z7_asset_durability_store.h"

namespace zelvane {

namespace {

// Compared with the reason the sync report gives for a waiting operation, so it has to match that
// text exactly; otherwise a replay is not rerun at once for an owner who has come back.
constexpr char kOwnerAbsent[] = "owner_absent";

// The runtime's current session token, for the asked user only.
class RuntimeSessionTokens final : public ZelvaneSyncSessionTokenProvider {
 public:
  explicit RuntimeSessionTokens(const ZelvaneDeviceBoundSessionRuntime& runtime) : runtime_(runtime) {}

  // Asks the runtime on each call instead of keeping a token, so a replay that lasts beyond a
  // token change goes on with the current one. A session of another user yields no token.
  QCoro::Task<std::optional<std::string>> sessionTokenFor(std::string userId) override {
    const std::optional<ZelvaneRuntimeSession> current = runtime_.currentSession();
    if (!current || current->userId() != userId) co_return std::nullopt;
    co_return std::optional<std::string>(current->sessionToken());
  }

 private:
  const ZelvaneDeviceBoundSessionRuntime& runtime_;
};

// An empty `report` means that nothing was pending and no flush ran, which differs from a flush
// that completed nothing.
struct ReplayResult {
  std::size_t parkedOperationCount = 0;
  std::optional<ZelvaneSyncFlushReport> report;
};

// One replay inside the offline store's lock.
QCoro::Task<ReplayResult> replayOutbox(const ZelvaneApiClient* apiClient, OfflineStore* store,
                                       std::shared_ptr<ZelvaneSyncSessionTokenProvider> tokens,
                                       RootSyncEscrowResolvers resolvers, std::string userId) {
  ZelvaneOfflineSyncOptions options;
  options.ownerKeyEscrowResolver = std::move(resolvers.asset);
  options.messageOwnerKeyEscrowResolver = std::move(resolvers.message);
  std::unique_ptr<ZelvaneOfflineSyncService> service =
      co_await ZelvaneOfflineSyncService::restore(*apiClient, *store, std::move(tokens), userId, std::move(options));
  // Comes before the pending count is read, so that what it discards neither starts a flush nor is
  // counted as parked.
  co_await service->discardOperationsForOtherUsers(userId);
  ReplayResult result;
  if (service->pendingCount() > 0) result.report = co_await service->flush();
  // Read after the flush, so the number describes what the flush left behind.
  result.parkedOperationCount = service->parkedOperationCount();
  co_return result;
}

// True as soon as one package was stored or deleted. Completed operations of other kinds do not
// count, because the caller uses the answer to note a change of the vault.
bool completedPackageChange(const ZelvaneSyncFlushReport& report) {
  for (const ZelvaneCompletedSyncOperation& done : report.completed) {
    const ZelvaneSyncOperationKind kind = done.operation.kind();
    if (kind == ZelvaneSyncOperationKind::storeEncryptedPackage ||
        kind == ZelvaneSyncOperationKind::deleteEncryptedPackage) {
      return true;
    }
  }
  return false;
}

bool waitsForAbsentOwner(const std::optional<ZelvaneSyncFlushReport>& report) {
  if (!report) return false;
  for (const ZelvaneWaitingSyncOperation& waiting : report->waiting) {
    if (waiting.reason == kOwnerAbsent) return true;
  }
  return false;
}

constexpr char kUnrecoverableDeletionRejected[] = "Unrecoverable asset deletion was rejected.";

// The runtime's current session token while the deletion's generation is
// current and the session is the user's, of the deletion's family.
class DeletionSessionTokens final : public ZelvaneSyncSessionTokenProvider {
 public:
  // Keeps its own share of the alive token, because the context is held by reference only and the
  // token must be readable even after the root is gone.
  DeletionSessionTokens(const RootContext& context, ZelvaneRuntimeSession session, std::int64_t generation)
      : context_(context), alive_(context.alive), session_(std::move(session)), generation_(generation) {}

  QCoro::Task<std::optional<std::string>> sessionTokenFor(std::string userId) override {
    // The alive test has to stay first: the tests after it read the context, which may no longer
    // exist once the token says so.
    if (!alive_->isAlive() || !context_.isCurrentGeneration(generation_) || !context_.services.sessionRuntime) {
      co_return std::nullopt;
    }
    const std::optional<ZelvaneRuntimeSession> current = context_.services.sessionRuntime->currentSession();
    if (!current || current->userId() != userId || !current->sameSessionFamily(session_)) co_return std::nullopt;
    co_return std::optional<std::string>(current->sessionToken());
  }

 private:
  const RootContext& context_;
  std::shared_ptr<RootAliveToken> alive_;
  ZelvaneRuntimeSession session_;
  std::int64_t generation_;
};

// One deletion job inside the offline store's lock: the deletions queued,
// then one flush; `deletionCheck` throws once the deletion went stale.
QCoro::Task<ZelvaneSyncFlushReport> deleteThroughOutbox(const ZelvaneApiClient* apiClient, OfflineStore* store,
                                                        std::shared_ptr<ZelvaneSyncSessionTokenProvider> tokens,
                                                        RootSyncEscrowResolvers resolvers, std::string userId,
                                                        std::vector<std::string> refs,
                                                        std::map<std::string, EncryptedPackageBase> bases,
                                                        std::function<void()> deletionCheck) {
  // The job may have waited for the store's lock, so the deletion is checked again here, before
  // anything is read or queued.
  deletionCheck();
  ZelvaneOfflineSyncOptions options;
  options.ownerKeyEscrowResolver = std::move(resolvers.asset);
  options.messageOwnerKeyEscrowResolver = std::move(resolvers.message);
  std::unique_ptr<ZelvaneOfflineSyncService> service =
      co_await ZelvaneOfflineSyncService::restore(*apiClient, *store, std::move(tokens), userId, std::move(options));
  deletionCheck();
  for (const std::string& ref : refs) {
    const auto known = bases.find(ref);
    // An asset about which the view model knew neither an operation nor a package has no entry in
    // `bases` and is queued with an absent base.
    std::optional<EncryptedPackageBase> base = known != bases.end() ? known->second : EncryptedPackageBase::absent();
    co_await service->enqueueDeleteEncryptedPackage(userId, ref, std::move(base));
    // Repeated after each wait, so a sign-out halfway through the list stops the loop and the
    // flush below is not reached.
    deletionCheck();
  }
  co_return co_await service->flush();
}

}  // namespace

RootOfflineQueue::RootOfflineQueue(RootContext& context) : context_(context) {}

// Both the signal's handler and the timer's callback hold `this`, so they are cut off here.
// Coroutines that are already waiting are not stopped; they find out through the alive token when
// they resume.
RootOfflineQueue::~RootOfflineQueue() {
  QObject::disconnect(countsWatch_);
  retry_.cancel();
}

bool RootOfflineQueue::mountedAndAlive() const {
  return context_.mounted && !context_.disposed && context_.alive->isAlive();
}

QCoro::Task<void> RootOfflineQueue::flushPendingOfflineSyncQueue() {
  const ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  if (runtime == nullptr || !runtime->heldSession()) {
    co_await refreshPendingOfflineSyncCount();
    co_return;
  }
  // A replay is already running, so only the wish for another is kept. It is honoured when that
  // replay ends waiting for an absent owner and the recorded generation is still the current one.
  if (flushInFlight_) {
    flushRerunGeneration_ = context_.authenticationGeneration;
    co_await refreshPendingOfflineSyncCount();
    co_return;
  }
  // No wait lies between the test above and this line, so a second call made during any later wait
  // finds the flag set.
  flushInFlight_ = true;
  const std::shared_ptr<RootAliveToken> alive = context_.alive;
  const std::int64_t g = context_.authenticationGeneration;
  bool ownerAbsent = false;
  const std::optional<ZelvaneRuntimeSession> s = runtime->currentSession();
  // A session can be held without being current. There is then nothing to replay with, but control
  // still runs on to the lines below that release the flag.
  if (!s) {
    co_await refreshPendingOfflineSyncCount();
  } else if (context_.services.apiClient != nullptr && context_.services.offlineStore != nullptr) {
    try {
      RootSyncEscrowResolvers resolvers = escrowResolvers_ ? escrowResolvers_(g) : RootSyncEscrowResolvers{};
      auto tokens = std::make_shared<RuntimeSessionTokens>(*runtime);
      OfflineStore* store = context_.services.offlineStore;
      // A plain function that returns the coroutine, not a coroutine itself: replayOutbox takes
      // its arguments by value, so they live in its own frame and survive the end of this lambda.
      // The captures are moved out, so the action serves for one run.
      auto action = [apiClient = context_.services.apiClient, store, tokens, resolvers,
                     userId = s->userId()]() mutable -> QCoro::Task<ReplayResult> {
        return replayOutbox(apiClient, store, std::move(tokens), std::move(resolvers), std::move(userId));
      };
      const ReplayResult result = co_await ZelvaneOfflineSyncService::synchronizeStore(*store, std::move(action));
      // Once the root is gone no member may be touched, not even the in-flight flag, so this
      // leaves directly.
      if (!alive->isAlive()) co_return;
      const bool absent = waitsForAbsentOwner(result.report);
      const std::optional<ZelvaneRuntimeSession> now = runtime->currentSession();
      // The session is compared by family, not by token, so a token replaced during the replay
      // does not discard the result, while another sign-in does.
      if (context_.mounted && context_.isCurrentGeneration(g) && now && now->sameSessionFamily(*s) &&
          context_.services.appState != nullptr) {
        context_.services.appState->setParkedSyncOperationCount(static_cast<qint64>(result.parkedOperationCount));
        if (result.report && completedPackageChange(*result.report)) {
          context_.services.appState->noteOwnerVaultChange(false);
        }
      }
      // Set even when the results above were not applied. Say a replay started at generation 4 and
      // a request at generation 5 arrived meanwhile: the old counters are dropped, but the
      // recorded 5 can still start the rerun below.
      ownerAbsent = absent;
    } catch (...) {
      if (!alive->isAlive()) co_return;
      ownerAbsent = false;
    }
  }
  // Taken and cleared in one step, so a request recorded during this replay cannot trigger a rerun
  // after a later one.
  const std::optional<std::int64_t> taken = std::exchange(flushRerunGeneration_, std::nullopt);
  // Has to be released before the rerun is launched, or the new call would take the in-flight
  // branch and merely record itself.
  flushInFlight_ = false;
  // Without a recorded request `taken` is empty and equals no generation, so no rerun starts. The
  // owner's presence is asked last and now, since the report only tells of the time of the replay.
  if (ownerAbsent && taken == context_.authenticationGeneration && mountedAndAlive() && runtime->heldSession() &&
      ownerPresent_ && ownerPresent_()) {
    launchDetached(flushPendingOfflineSyncQueue(), "Offline outbox flush");
    co_return;
  }
  // The recount has to finish first, because scheduleRetry decides from the counters it writes.
  co_await refreshPendingOfflineSyncCount();
  if (!alive->isAlive()) co_return;
  scheduleRetry();
}

void RootOfflineQueue::scheduleRetry() {
  const ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  ZelvaneAppState* appState = context_.services.appState;
  Scheduler* scheduler = context_.services.scheduler;
  // The connection object tests false until it is made, so repeated calls connect once.
  if (appState != nullptr && !countsWatch_) {
    // A save that could not upload queues its store outside any replay and
    // only updates the counters: the replay is armed from them too.
    countsWatch_ = QObject::connect(appState, &ZelvaneAppState::changed, appState, [this, alive = context_.alive] {
      // Changes during a replay are ignored, as the replay itself ends in a rerun or in this
      // method.
      if (alive->isAlive() && !flushInFlight_) scheduleRetry();
    });
  }
  // The pending count includes parked operations, and those are not retried: 3 pending with 1
  // parked arms a replay, 3 pending with 3 parked does not. Counters marked as failed to read are
  // not relied on and arm nothing.
  const bool waiting = appState != nullptr && !appState->syncCountsReadFailed() &&
                       appState->pendingOfflineSyncOperationCount() > appState->queuedParkedOperationCount();
  // With nothing to wait for or no means to replay, the timer is dropped and the delay starts
  // over, so the next outage begins at 30 seconds again.
  if (!waiting || scheduler == nullptr || runtime == nullptr || !runtime->heldSession() || !mountedAndAlive()) {
    retry_.cancel();
    retryArmed_ = false;
    retryDelay_ = kOfflineRetryFirstDelay;
    return;
  }
  // A replay already due keeps its time; the one after it waits longer.
  if (retryArmed_) return;
  retryArmed_ = true;
  retry_ = scheduler->callAfter(retryDelay_, [this, alive = context_.alive] {
    if (!alive->isAlive()) return;
    // Cleared before the replay starts, so that the end of that replay can arm the next one.
    retryArmed_ = false;
    // Doubles when the timer fires, not when it is armed, so successive waits are 30, 60, 120 and
    // 240 seconds and then 300, where 480 would exceed the cap.
    retryDelay_ = std::min(retryDelay_ * 2, kOfflineRetryLongestDelay);
    launchDetached(flushPendingOfflineSyncQueue(), "Offline outbox retry");
  });
}

QCoro::Task<void> RootOfflineQueue::refreshPendingOfflineSyncCount() {
  const ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  ZelvaneAppState* appState = context_.services.appState;
  const std::optional<ZelvaneRuntimeSession> s =
      runtime != nullptr ? runtime->currentSession() : std::optional<ZelvaneRuntimeSession>();
  if (!s) {
    if (appState != nullptr) appState->updatePendingOfflineSyncOperations();
    co_return;
  }
  const std::shared_ptr<RootAliveToken> alive = context_.alive;
  const std::int64_t g = context_.authenticationGeneration;
  // Stricter than the check after a replay: the very same token instance must still be current, so
  // a recount that overlaps a token change is dropped and writes nothing. The captured references
  // stay valid because the lambda is used only inside this coroutine.
  const auto stillCurrent = [this, runtime, &s, &alive, g] {
    if (!alive->isAlive() || !context_.mounted || !context_.isCurrentGeneration(g)) return false;
    const std::optional<ZelvaneRuntimeSession> now = runtime->currentSession();
    return now && now->sameTokenInstance(*s);
  };
  const std::string userId = s->userId();
  try {
    OfflineStore* store = context_.services.offlineStore;
    Z7AssetDurabilityStore* durability = context_.services.z7AssetDurabilityStore.get();
    // Awaited into named locals: a co_await inside a conditional expression
    // miscompiles here.
    std::vector<std::string> items;
    if (store != nullptr) items = co_await store->pendingSyncItems(userId);
    std::vector<Z7AssetDurabilityReadback> marks;
    if (durability != nullptr) marks = co_await durability->readLocalRecoveryCandidates(userId);
    if (!stillCurrent() || appState == nullptr) co_return;
    const ZelvaneOutboxCounts counts = zelvaneOutboxCounts(items, userId);
    // Local work waits while a clean-up has begun and not finished, or while
    // a staged version's upload is still queued. A version the server took
    // stays PENDING_HEARTBEAT until a check-in carries it, and one assigned
    // to nobody never is carried: that awaits a check-in, not a sync, so it
    // leaves the status alone.
    bool pendingDurability = false;
    // One matching mark is enough. A mark qualifies through its own state or through its package
    // key being among the queued ones.
    for (const Z7AssetDurabilityReadback& mark : marks) {
      if (mark.state() == Z7AssetDurabilityState::localCleanupPending ||
          counts.queuedPackageKeyIds.contains(mark.packageKeyId()))
        pendingDurability = true;
    }
    appState->setHasPendingDurabilityWork(pendingDurability);
    appState->updatePackageSyncObservation(counts.observation, counts.parked, counts.operations, userId);
    // No wait lies between the check above and this call, so the session and generation handed on
    // are still the current ones.
    reacquireIfDrainedAfterAChange(*s, g, counts);
  } catch (...) {
    if (!stillCurrent() || appState == nullptr) co_return;
    // Writes the view model's own values back and only sets the failure mark, so the last known
    // numbers stay visible. scheduleRetry then arms no replay from them.
    appState->updatePackageSyncObservation(appState->packageSyncObservation(), appState->queuedParkedOperationCount(),
                                           appState->pendingOfflineSyncOperationCount(), userId, true);
  }
}

void RootOfflineQueue::reacquireIfDrainedAfterAChange(const ZelvaneRuntimeSession& session, std::int64_t generation,
                                                      const ZelvaneOutboxCounts& counts) {
  const ZelvaneAppState* appState = context_.services.appState;
  // Parked operations count here as well, so a single parked one holds the listing back: the
  // outbox must be entirely empty.
  if (!reacquire_ || reacquireInFlight_ || appState == nullptr || counts.operations != 0) return;
  if (!counts.observation.acquisitionStarted || counts.observation.acquisitionComplete) return;
  const std::int64_t changes = appState->ownerVaultChangeCount();
  // Both counts equal means that a listing was already started for this change, or that no change
  // has happened yet, as the remembered count starts at 0.
  if (changes == reacquiredAtChange_) return;
  // Remembered before the listing runs, so its outcome does not matter: at change 3 one listing
  // starts, later recounts at 3 return above, and change 4 allows the next.
  reacquiredAtChange_ = changes;
  reacquireInFlight_ = true;
  // The lambda captures nothing and gets everything as parameters, because parameters are kept in
  // the coroutine's frame, while captures would vanish with the temporary lambda at the first
  // wait.
  launchDetached(
      [](RootOfflineQueue* self, std::shared_ptr<RootAliveToken> alive, ZelvaneRuntimeSession pinned,
         std::int64_t g) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
          co_await self->reacquire_(std::move(pinned), g);
        } catch (...) {
          failure = std::current_exception();
        }
        // The failure is held back until here so that the flag is released after a failed listing
        // too; otherwise no further listing would ever start.
        if (alive->isAlive()) self->reacquireInFlight_ = false;
        if (failure) std::rethrow_exception(failure);
      }(this, context_.alive, session, generation),
      "Package listing after a drained outbox");
}

// Counts with the same function as the recount, so both agree on what an operation is, but leaves
// the view model alone.
QCoro::Task<std::int64_t> RootOfflineQueue::queuedOperationCount() {
  // Read before the wait: the queue may be gone when the read returns.
  const ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  OfflineStore* store = context_.services.offlineStore;
  const std::optional<ZelvaneRuntimeSession> s =
      runtime != nullptr ? runtime->currentSession() : std::optional<ZelvaneRuntimeSession>();
  if (!s || store == nullptr) co_return 0;
  const std::string userId = s->userId();
  const std::vector<std::string> items = co_await store->pendingSyncItems(userId);
  co_return zelvaneOutboxCounts(items, userId).operations;
}

}  // namespace zelvane

namespace zelvane {

std::function<QCoro::Task<void>(std::set<std::string>)> RootOfflineQueue::deleteUnrecoverableVaultAssetsForGeneration(
    std::int64_t generation) {
  return [this, alive = context_.alive, generation](std::set<std::string> assetRefs) -> QCoro::Task<void> {
    // The returned function can be kept longer than the root, so `this` is used only after this
    // test. A root that is gone is reported just like a superseded session.
    if (!alive->isAlive()) throw ZelvaneVaultSessionSupersededException();
    co_await deleteUnrecoverableVaultAssets(std::move(assetRefs), generation);
  };
}

QCoro::Task<void> RootOfflineQueue::deleteUnrecoverableVaultAssets(std::set<std::string> assetRefs,
                                                                   std::int64_t generation) {
  requireCurrentAuthenticationAttempt(context_, generation);
  const ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  const std::optional<ZelvaneRuntimeSession> session =
      runtime != nullptr ? runtime->currentSession() : std::optional<ZelvaneRuntimeSession>();
  if (!session) throw ZelvaneVaultSessionSupersededException();
  const std::shared_ptr<RootAliveToken> alive = context_.alive;
  RootContext* context = &context_;
  // Holds copies, so it works inside the job and after it. The alive token is tested first because
  // the context pointer may otherwise lead nowhere.
  auto deletionCheck = [context, alive, runtime, generation, family = *session] {
    if (!alive->isAlive() || !context->mounted || !isCurrentAuthenticationAttempt(*context, generation)) {
      throw ZelvaneVaultSessionSupersededException();
    }
    const std::optional<ZelvaneRuntimeSession> current = runtime->currentSession();
    if (!current || !current->sameSessionFamily(family)) throw ZelvaneVaultSessionSupersededException();
  };

  std::vector<std::string> refs;
  // The set is free of duplicates only before trimming: " a", "a" and " " become the single
  // reference "a".
  for (const std::string& ref : assetRefs) {
    std::string trimmed = trimText(ref);
    if (!trimmed.empty() && std::find(refs.begin(), refs.end(), trimmed) == refs.end()) refs.push_back(trimmed);
  }
  // Placed before the service check, so a request with nothing to delete succeeds even without a
  // store or a client.
  if (refs.empty()) co_return;
  const ZelvaneApiClient* apiClient = context_.services.apiClient;
  OfflineStore* store = context_.services.offlineStore;
  if (apiClient == nullptr || store == nullptr) throw StateError(kUnrecoverableDeletionRejected);

  const std::string userId = session->userId();
  RootSyncEscrowResolvers resolvers = escrowResolvers_ ? escrowResolvers_(generation) : RootSyncEscrowResolvers{};
  auto tokens = std::make_shared<DeletionSessionTokens>(context_, *session, generation);
  // Each delete is made against what the view model knows of the asset: its
  // queued operation, else its server package. With an absent base the
  // server refuses to delete a package that exists.
  std::map<std::string, EncryptedPackageBase> bases;
  if (const ZelvaneAppState* view = context_.services.appState) {
    for (const VaultAsset& asset : view->vaultAssets()) {
      if (!asset.assetRef || std::find(refs.begin(), refs.end(), *asset.assetRef) == refs.end()) continue;
      if (asset.pendingOperationId) {
        bases.insert_or_assign(*asset.assetRef, EncryptedPackageBase::operation(*asset.pendingOperationId));
      } else if (asset.serverPackageId) {
        bases.insert_or_assign(*asset.assetRef, EncryptedPackageBase::package(*asset.serverPackageId));
      }
    }
  }
  // Copies `refs` and `userId` into the job, since both are needed again below to judge the
  // report.
  auto job = [apiClient, store, tokens, resolvers, userId, refs, bases, deletionCheck]() mutable {
    return deleteThroughOutbox(apiClient, store, std::move(tokens), std::move(resolvers), std::move(userId),
                               std::move(refs), std::move(bases), std::move(deletionCheck));
  };
  const ZelvaneSyncFlushReport report = co_await ZelvaneOfflineSyncService::synchronizeStore(*store, std::move(job));
  // The session may have changed during the flush, so this throws before any result reaches the
  // view model.
  deletionCheck();
  ZelvaneAppState* view = context_.services.appState;
  if (view != nullptr) view->setParkedSyncOperationCount(static_cast<qint64>(report.parkedOperationCount));

  std::set<std::string> deleted;
  for (const ZelvaneCompletedSyncOperation& done : report.completed) {
    const ZelvaneSyncOperation& operation = done.operation;
    // The flush can report other finished work of the outbox, so only deletions made for this user
    // count.
    if (operation.kind() == ZelvaneSyncOperationKind::deleteEncryptedPackage &&
        operation.userId() == std::optional<std::string>(userId) && operation.assetRef()) {
      deleted.insert(*operation.assetRef());
    }
  }
  // All or nothing: if "a" and "b" were asked for and only "a" completed, this throws and both
  // stay in the view model.
  for (const std::string& ref : refs) {
    if (!deleted.contains(ref)) {
      // Started before the throw, since the failed job may have changed the outbox and the
      // counters should show it.
      launchDetached(refreshPendingOfflineSyncCount(), "Offline outbox recount");
      throw StateError(kUnrecoverableDeletionRejected);
    }
  }
  if (view != nullptr) {
    // Removal and the noted change come before the recount is launched, because a recount that
    // finds the outbox empty looks at the change count.
    view->removeVaultAssetsByRef(std::set<std::string>(refs.begin(), refs.end()));
    view->noteOwnerVaultChange(true);
  }
  launchDetached(refreshPendingOfflineSyncCount(), "Offline outbox recount");
}

}  // namespace zelvane
