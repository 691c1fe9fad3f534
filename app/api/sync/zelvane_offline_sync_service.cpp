/*
 * Keeps package uploads and deletions in a durable outbox and replays them against the server. The
 * enqueue calls append an operation and persist it without sending anything. A flush takes queued
 * operations in order, has an owner-key escrow sealed where one is needed, freezes and persists
 * the request, sends it, and removes the operation after success. A failure leaves the operation
 * waiting, parks it or ends the flush, and a waiting or parked operation holds back later ones on
 * its asset. Conflict review and reconciliation work on the stored items directly: the review must
 * come first, since reconciliation replaces the outbox only while it still equals what the review
 * read.
 */
#include "app/api/sync/zelvane_offline_sync_service.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <utility>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/core/async/on_worker.h"
#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/records/offline/package_sync_metadata.h"
#include "app/records/record_text.h"

namespace zelvane {

namespace {

// Writes one of an operation's kept texts (`write` reads it) on a worker
// when the operation's envelope is large (tens of megabytes would hold the UI
// thread), else at once. A failure to write it is thrown here either way.
QCoro::Task<void> writeOnWorkerIfLarge(const ZelvaneSyncOperation& operation,
                                       void (*write)(const ZelvaneSyncOperation&)) {
  // The bound is exclusive: an envelope of exactly kWriteTextsOnWorkerFromBytes already goes to
  // the worker.
  if (operation.envelopeTextSize() < PersistentZelvaneSyncQueue::kWriteTextsOnWorkerFromBytes) {
    write(operation);
    co_return;
  }
  // Named before the co_await (g++ 12 destroys a lambda temporary in one twice).
  auto writing = [operation, write] { write(operation); };
  // The closure owns a copy of the operation, so the worker does not depend on the caller's
  // object. The parameter itself is a reference held by this coroutine, so callers must keep the
  // operation alive until the await ends, as the three callers here do with a local one.
  co_await runOnWorker(std::move(writing));
}

// The texts written so: the storage item, the request identity with its
// digest, and the digests a check of the frozen request compares.
void writeStorageItem(const ZelvaneSyncOperation& operation) { static_cast<void>(operation.toStorageItem()); }
void writeRequestIdentitySha256(const ZelvaneSyncOperation& operation) {
  static_cast<void>(operation.requestIdentitySha256());
}
// The answer is dropped here on purpose: flushQueue asks canonicalRequestMatches() again right
// afterwards and acts on it there.
void writeCanonicalRequestDigests(const ZelvaneSyncOperation& operation) {
  static_cast<void>(operation.canonicalRequestMatches());
}

constexpr char kMissingToken[] = "Offline sync requires a Zelvane z1 session token.";
constexpr char kHeartbeatNotReplayable[] =
    "Heartbeat sync cannot be replayed offline without a current owner release generation.";
constexpr char kCreateUserNotReplayable[] = "Offline user creation is disabled; sign in with Supabase before syncing.";
constexpr char kRequestChanged[] = "Previously sent operation request changed.";
// The rejection message for a package operation that has no base. It is parked without a request
// being made.
constexpr char kBaseUnresolved[] = "package_original_base_unresolved";

// The same (userId, operationId), compared in place.
bool sameKey(const ZelvaneSyncOperation& first, const ZelvaneSyncOperation& second) {
  // The user is optional, so an operation without one matches only another without one.
  return first.operationId() == second.operationId() && first.userId() == second.userId();
}

// Just these two kinds are frozen, parked or reconciled. For a heartbeat or a user creation
// settleFailure has no such way out, so their failure ends the flush and they stay in the queue.
bool isPackageMutation(const ZelvaneSyncOperation& operation) {
  return operation.kind() == ZelvaneSyncOperationKind::storeEncryptedPackage ||
         operation.kind() == ZelvaneSyncOperationKind::deleteEncryptedPackage;
}

// A store whose package key needs an owner-key escrow sealed for the upload.
bool needsOwnerKeyEscrow(const ZelvaneSyncOperation& operation) {
  // The envelope is tested before its key id is read. Taking a message away needs no escrow, even
  // when the operation's envelope has a key with this prefix.
  return operation.kind() == ZelvaneSyncOperationKind::storeEncryptedPackage && !operation.removeMessage() &&
         operation.envelope() && operation.envelope()->keyId().starts_with(kZelvaneZ7PackageKeyPrefix);
}

// Stores waiting for one of these reasons enter FlushState::retirable, which flushQueue hands to
// retireWaitingStores when a later delete of the same asset comes up. Stores waiting for another
// reason are left out of that set.
bool isServerRefusedUploadWait(const std::string& reason) {
  return reason == "z7_uploads_disabled" || reason == "owner_key_escrow_refused" || reason == "z7_owner_key_transition";
}

// One reference of the "retiredOperations" list.
Json retiredPackageReference(const ZelvaneSyncOperation& operation) {
  // The digest stands for the whole request, so the metadata can name a retired operation without
  // holding its envelope. References the operation lacks are left out, not written as null.
  Json reference = Json::object();
  reference["operationId"] = operation.operationId();
  reference["requestIdentitySha256"] = operation.requestIdentitySha256();
  if (operation.packageRef()) reference["packageRef"] = *operation.packageRef();
  if (operation.assetRef()) reference["assetRef"] = *operation.assetRef();
  return reference;
}

}  // namespace

// ---------------------------------------------------------------------------
// Report and review

std::string ZelvaneCompletedSyncOperation::text() const {
  return "ZelvaneCompletedSyncOperation(" + std::string(wireName(operation.kind())) +
         ", attempts: " + std::to_string(attempts) + ")";
}

std::string ZelvaneRejectedSyncOperation::text() const {
  return "ZelvaneRejectedSyncOperation(" + std::string(wireName(operation.kind())) + ", message: " + message + ")";
}

std::string ZelvaneWaitingSyncOperation::text() const {
  return "ZelvaneWaitingSyncOperation(" + std::string(wireName(operation.kind())) + ", reason: " + reason + ")";
}

// Matches by operation id alone, whereas queuedOperation also compares the user.
bool ZelvaneSyncFlushReport::completedOperation(const std::string& operationId) const {
  return std::any_of(completed.begin(), completed.end(), [&operationId](const ZelvaneCompletedSyncOperation& entry) {
    return entry.operation.operationId() == operationId;
  });
}

// The base that a reconciling operation will state. A package missing from the listing and one
// marked deleted both count as absent: a live receipt with packageId "p7" gives package("p7"), the
// same receipt with isDeleted set gives absent().
EncryptedPackageBase PackageConflictReview::reviewedBase() const {
  if (!serverPackage || serverPackage->isDeleted) return EncryptedPackageBase::absent();
  return EncryptedPackageBase::package(serverPackage->packageId);
}

// ---------------------------------------------------------------------------
// Restore and simple entry points

ZelvaneOfflineSyncService::ZelvaneOfflineSyncService(const ZelvaneEncryptedPackageEndpoints& apiClient,
                                                     PersistentZelvaneSyncQueue queue,
                                                     std::shared_ptr<ZelvaneSyncSessionTokenProvider> provider,
                                                     Options options)
    : apiClient_(&apiClient),
      queue_(std::move(queue)),
      sessionTokenProvider_(std::move(provider)),
      ownerKeyEscrowResolver_(std::move(options.ownerKeyEscrowResolver)),
      messageOwnerKeyEscrowResolver_(std::move(options.messageOwnerKeyEscrowResolver)) {}

// The service keeps a pointer to apiClient, so the client must outlive it. Both references are
// also held across the queue load and must stay valid until the task ends.
QCoro::Task<std::unique_ptr<ZelvaneOfflineSyncService>> ZelvaneOfflineSyncService::restore(
    const ZelvaneEncryptedPackageEndpoints& apiClient, OfflineStore& store,
    std::shared_ptr<ZelvaneSyncSessionTokenProvider> sessionTokenProvider, std::string userId, Options options) {
  // Tested before the outbox is loaded: sessionTokenFor calls the provider without a test of its
  // own.
  if (!sessionTokenProvider) {
    throw ArgumentError("sessionTokenProvider", "Offline sync requires a session token provider.");
  }
  // The clock is taken from options here, before options is moved into the constructor below.
  PersistentZelvaneSyncQueue queue = co_await PersistentZelvaneSyncQueue::load(store, userId, options.clock);
  std::unique_ptr<ZelvaneOfflineSyncService> service(
      new ZelvaneOfflineSyncService(apiClient, std::move(queue), std::move(sessionTokenProvider), std::move(options)));
  co_return service;
}

std::size_t ZelvaneOfflineSyncService::parkedOperationCount() const {
  std::size_t count = 0;
  for (const ZelvaneSyncOperation& operation : queue_.snapshot()) {
    if (operation.parked()) ++count;
  }
  return count;
}

// One registry for the whole process, created on first use, so that services which work on the
// same store can meet at the same named lock.
NamedLocks& ZelvaneOfflineSyncService::offlineSyncLocks() {
  static NamedLocks locks;
  return locks;
}

// All SharedPreferencesOfflineStore objects share one key, so separate instances exclude each
// other. Other stores are told apart by address: one at address 4096 gives
// "offline-store:identity:4096". Such a key has meaning only while that object lives, since a
// later store may get the same address.
std::string ZelvaneOfflineSyncService::lockKeyFor(const OfflineStore& store) {
  if (dynamic_cast<const SharedPreferencesOfflineStore*>(&store) != nullptr) {
    return "offline-store:shared-preferences";
  }
  return "offline-store:identity:" + std::to_string(reinterpret_cast<std::uintptr_t>(&store));
}

QCoro::Task<std::string> ZelvaneOfflineSyncService::enqueueStoreEncryptedPackage(std::string userId,
                                                                                 std::string packageRef,
                                                                                 EncryptedPackageEnvelope envelope,
                                                                                 EnqueueStoreOptions options) {
  ZelvaneSyncOperation::StoreOptions storeOptions;
  storeOptions.contentIdentity = std::move(options.contentIdentity);
  storeOptions.expectedMessageRef = std::move(options.expectedMessageRef);
  storeOptions.removeMessage = options.removeMessage;
  storeOptions.withdrawSealedVersions = options.withdrawSealedVersions;
  ZelvaneSyncOperation operation = ZelvaneSyncOperation::storeEncryptedPackage(
      std::move(userId), std::move(packageRef), std::move(envelope), std::move(options.assetRef),
      std::move(options.base), std::move(storeOptions));
  // Encoded before it joins the queue: an operation that cannot be written
  // (a text that is not UTF-8) fails here, and queue and outbox stay as they were.
  co_await writeOnWorkerIfLarge(operation, writeStorageItem);
  // Read before the operation is moved into the queue. The caller can use the id later with
  // queuedOperation or with a report's completedOperation.
  std::string operationId = operation.operationId();
  queue_.add(std::move(operation));
  co_await queue_.persist();
  co_await queue_.invalidateAcquisition();
  co_return operationId;
}

// Written at once and not on a worker, since a delete carries no large envelope. A delete that
// reaches the flush without a base is parked there instead of being sent.
QCoro::Task<std::string> ZelvaneOfflineSyncService::enqueueDeleteEncryptedPackage(
    std::string userId, std::string assetRef, std::optional<EncryptedPackageBase> base) {
  ZelvaneSyncOperation operation =
      ZelvaneSyncOperation::deleteEncryptedPackage(std::move(userId), std::move(assetRef), std::move(base));
  static_cast<void>(operation.toStorageItem());  // as for a store
  std::string operationId = operation.operationId();
  queue_.add(std::move(operation));
  co_await queue_.persist();
  co_await queue_.invalidateAcquisition();
  co_return operationId;
}

// Returns a copy, which does not follow later changes such as freezing or parking. The user is
// compared as given, without the trimming that discardOperationsForOtherUsers does.
std::optional<ZelvaneSyncOperation> ZelvaneOfflineSyncService::queuedOperation(const std::string& operationId,
                                                                               const std::string& userId) const {
  for (const ZelvaneSyncOperation& operation : queue_.snapshot()) {
    if (operation.operationId() == operationId && operation.userId() == userId) return operation;
  }
  return std::nullopt;
}

// Operations without a user count as belonging to others and go too. With entries of "u1", "u2"
// and no user, a call for "u1" keeps the first and returns 2. When nothing is removed, the queue
// is neither replaced nor persisted.
QCoro::Task<std::size_t> ZelvaneOfflineSyncService::discardOperationsForOtherUsers(std::string userId) {
  const std::string trimmed = trimZelvaneText(userId);
  std::vector<ZelvaneSyncOperation> kept;
  std::size_t removed = 0;
  for (const ZelvaneSyncOperation& operation : queue_.snapshot()) {
    if (operation.userId() == trimmed) {
      kept.push_back(operation);
    } else {
      ++removed;
    }
  }
  if (removed > 0) {
    queue_.replaceAll(std::move(kept));
    co_await queue_.persist();
  }
  co_return removed;
}

// Drops the parked operations without a further request to the server and returns how many there
// were. The others keep their order, and a queue with nothing parked is not written again.
QCoro::Task<std::size_t> ZelvaneOfflineSyncService::discardParkedOperations() {
  std::vector<ZelvaneSyncOperation> kept;
  std::size_t removed = 0;
  for (const ZelvaneSyncOperation& operation : queue_.snapshot()) {
    if (operation.parked()) {
      ++removed;
    } else {
      kept.push_back(operation);
    }
  }
  if (removed == 0) co_return std::size_t{0};
  queue_.replaceAll(std::move(kept));
  co_await queue_.persist();
  co_return removed;
}

// Clears the parked flag in place, so the order of the queue stays the same, and returns how many
// were parked. Nothing is sent here; the next flush picks the operations up. One that was already
// frozen is then replayed as frozen, without a new escrow.
QCoro::Task<std::size_t> ZelvaneOfflineSyncService::retryParkedOperations() {
  std::vector<ZelvaneSyncOperation> next;
  std::size_t parked = 0;
  for (const ZelvaneSyncOperation& operation : queue_.snapshot()) {
    if (operation.parked()) {
      ++parked;
      next.push_back(operation.copy(std::nullopt, false));
    } else {
      next.push_back(operation);
    }
  }
  queue_.replaceAll(std::move(next));
  co_await queue_.persist();
  co_return parked;
}

// Swaps the first entry with the same key for the replacement at the same position, or removes it
// when there is none. It starts from the queue as it is now, not from an earlier snapshot, so
// entries added meanwhile survive. Without a match the entries stay as they are. Only the queue in
// memory changes: the caller must persist afterwards, as each caller here does.
void ZelvaneOfflineSyncService::replaceQueuedOperation(const ZelvaneSyncOperation& operation,
                                                       std::optional<ZelvaneSyncOperation> replacement) {
  std::vector<ZelvaneSyncOperation> next;
  bool replaced = false;
  for (ZelvaneSyncOperation& queued : queue_.snapshot()) {
    if (!replaced && sameKey(queued, operation)) {
      replaced = true;
      if (replacement) next.push_back(*replacement);
      continue;
    }
    next.push_back(std::move(queued));
  }
  queue_.replaceAll(std::move(next));
}

// The key under which a flush keeps operations in order. The flag separates beneficiary messages
// from assets, so beneficiary "a1" gives {user, true, "a1"} and asset "a1" gives {user, false,
// "a1"}, and neither blocks the other. A content identity takes precedence over an asset
// reference. An operation with neither has no key and holds nothing back.
std::optional<ZelvaneOfflineSyncService::AssetKey> ZelvaneOfflineSyncService::assetKeyOf(
    const ZelvaneSyncOperation& operation) {
  if (operation.contentIdentity()) {
    return AssetKey{operation.userId(), true, operation.contentIdentity()->beneficiaryId()};
  }
  if (operation.assetRef()) return AssetKey{operation.userId(), false, *operation.assetRef()};
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Flush

namespace {

// The operations a flush has reached, by (userId, operationId); looked up in
// place, without building a key, since every step looks through the queue.
class OperationSet {
 public:
  bool contains(const ZelvaneSyncOperation& operation) const {
    auto users = byId_.find(operation.operationId());
    return users != byId_.end() && users->second.contains(operation.userId());
  }
  void insert(const ZelvaneSyncOperation& operation) { byId_[operation.operationId()].insert(operation.userId()); }

 private:
  // Operation id to the users seen with it; the user may be none, as in the operation itself.
  std::map<std::string, std::set<std::optional<std::string>>> byId_;
};

}  // namespace

// What one flush has learnt so far. It belongs to flush() and not to flushQueue, so it is still
// readable after flushQueue has thrown. A key in waitingAssets or parkedAssets is also in blocked,
// and code that changes one of the sets must keep that true.
struct ZelvaneOfflineSyncService::FlushState {
  // Holds operations that were reached, whatever became of them, not only the finished ones.
  OperationSet processed;
  std::set<AssetKey> blocked;
  std::set<AssetKey> waitingAssets;
  std::set<AssetKey> parkedAssets;
  std::set<std::string> attempted;
  // The ids of stores that wait for an escrow reason other than "owner_absent"; flush() passes
  // them to recordFlush together with the attempted ids.
  std::set<std::string> escrowWaits;
  std::set<std::string> retirable;
  std::vector<ZelvaneCompletedSyncOperation> completed;
  std::vector<ZelvaneRejectedSyncOperation> rejected;
  std::vector<ZelvaneWaitingSyncOperation> waiting;
  // Kept so that flush() has something to throw when waiting was all that happened.
  std::optional<ZelvaneSyncException> firstWaitFailure;

  void blockParked(const std::optional<AssetKey>& assetKey) {
    if (!assetKey) return;
    blocked.insert(*assetKey);
    parkedAssets.insert(*assetKey);
  }
};

QCoro::Task<ZelvaneSyncFlushReport> ZelvaneOfflineSyncService::flush() {
  FlushState state;
  std::exception_ptr failure;
  std::optional<ZelvaneSyncFlushReport> report;
  try {
    report.emplace(co_await flushQueue(state));
  } catch (...) {
    // Held back instead of thrown on, so that recordFlush below also runs for a flush that broke
    // off midway.
    failure = std::current_exception();
  }
  ZelvaneOwnerKeyEscrowWaits::recordFlush(state.attempted, queue_.snapshot(), state.escrowWaits);
  if (failure) std::rethrow_exception(failure);
  // A flush that neither completed nor rejected anything reports its first wait as an exception.
  // With one store waiting and nothing else done the caller gets that exception; with one store
  // waiting and another completed it gets the report, which lists the wait.
  if (state.firstWaitFailure && state.completed.empty() && state.rejected.empty()) {
    throw ZelvaneSyncException(*state.firstWaitFailure);
  }
  // The report is set at this point, because a failure that kept it empty has been rethrown above.
  ZelvaneSyncFlushReport result = std::move(*report);
  co_return result;
}

// Reads the queue anew on each turn, because it can change while this coroutine is suspended:
// operations are enqueued, and persisting may merge in another writer's version. The first entry
// not yet reached is next. With A and B queued and A left waiting, the second turn passes over A
// and takes B; the loop ends when every entry has been reached.
QCoro::Task<ZelvaneSyncFlushReport> ZelvaneOfflineSyncService::flushQueue(FlushState& state) {
  for (;;) {
    const std::vector<ZelvaneSyncOperation> snapshot = queue_.snapshot();
    std::optional<ZelvaneSyncOperation> next;
    for (const ZelvaneSyncOperation& operation : snapshot) {
      if (!state.processed.contains(operation)) {
        next = operation;
        break;
      }
    }
    if (!next) break;
    ZelvaneSyncOperation operation = std::move(*next);
    // Marked before the outcome is known. A waiting or parked operation stays in the queue, and
    // without the mark the loop would pick it again without end.
    state.processed.insert(operation);
    const std::optional<AssetKey> assetKey = assetKeyOf(operation);

    if (operation.parked() || (assetKey && state.blocked.contains(*assetKey))) {
      // A delete may overtake the stores before it only if they merely wait. Store S of asset "a"
      // waits and delete D of "a" follows: D may retire S. If a parked operation of "a" was met
      // before D, the asset is in parkedAssets and D stays queued.
      const bool mayRetire = operation.kind() == ZelvaneSyncOperationKind::deleteEncryptedPackage &&
                             !operation.parked() && assetKey && state.waitingAssets.contains(*assetKey) &&
                             !state.parkedAssets.contains(*assetKey);
      if (!mayRetire) {
        if (assetKey) state.blocked.insert(*assetKey);
        if (operation.parked() && assetKey) state.parkedAssets.insert(*assetKey);
        continue;
      }
      std::optional<PersistentZelvaneSyncQueue::Retirement> retirement =
          co_await queue_.retireWaitingStores(operation, snapshot, state.retirable);
      if (!retirement) continue;  // the delete stays queued behind its waiting store
      // The flush goes on with the delete as the retirement returned it, not with the copy picked
      // above. The stores it dropped must also leave the waiting list, or the report would show
      // them as still waiting.
      operation = retirement->deletion;
      std::set<std::string> dropped;
      for (const ZelvaneSyncOperation& store : retirement->dropped) dropped.insert(store.operationId());
      std::erase_if(state.waiting, [&dropped](const ZelvaneWaitingSyncOperation& entry) {
        return dropped.contains(entry.operation.operationId());
      });
      // The delete now goes ahead, so later operations on the asset are no longer held back,
      // unless the delete itself is rejected and blocks the asset again.
      state.blocked.erase(*assetKey);
      state.waitingAssets.erase(*assetKey);
    }

    // Recorded after the blocking test, so an operation that was merely passed over does not count
    // as attempted in recordFlush.
    state.attempted.insert(operation.operationId());

    if (isPackageMutation(operation)) {
      // runOperation hands the base on without testing it, so a mutation that lacks one has to be
      // stopped here. It is parked, and its asset is blocked for the rest of the flush.
      if (!operation.base()) {
        ZelvaneSyncOperation parked = co_await park(operation);
        state.rejected.push_back(ZelvaneRejectedSyncOperation{std::move(parked), kBaseUnresolved});
        state.blockParked(assetKey);
        continue;
      }
      // The sent flag means that the request is frozen, not that the server has it: it is set
      // below before the first attempt. An operation restored with the flag skips the escrow and
      // the freeze, and its earlier request is replayed.
      if (!operation.sent()) {
        std::optional<EncryptedPackageOwnerKeyEscrow> escrow;
        std::exception_ptr escrowFailure;
        try {
          escrow = co_await prepareOwnerKeyEscrowWithRetry(operation);
        } catch (...) {
          // C++ forbids co_await inside a catch handler, so the failure is carried out of it and
          // settled below.
          escrowFailure = std::current_exception();
        }
        if (escrowFailure) {
          ZelvaneSyncException failure =
              ZelvaneSyncException::from(1, escrowFailure, ZelvaneSyncRetryPolicy::isPermanentRejection(escrowFailure),
                                         ZelvaneSyncRetryPolicy::isTransient(escrowFailure), operation);
          co_await settleFailure(state, operation, assetKey, std::move(failure));
          continue;
        }
        // Frozen: from here on the operation is replayed with exactly this
        // request, and the freeze is durable before anything is sent.
        // The item keeps the digest of the request, not a second copy of it.
        ZelvaneSyncOperation withEscrow = operation.copy(std::move(escrow));
        // Done before the digest is read, so that for a large envelope the identity text is
        // written on the worker and not by the next line on this thread.
        co_await writeOnWorkerIfLarge(withEscrow, writeRequestIdentitySha256);
        std::string digest = withEscrow.requestIdentitySha256();
        ZelvaneSyncOperation frozen =
            withEscrow.copy(std::nullopt, std::nullopt, true, std::nullopt, std::move(digest));
        replaceQueuedOperation(operation, frozen);
        co_await queue_.persist();
        // The merge may have taken another writer's version, or dropped it.
        std::optional<ZelvaneSyncOperation> current;
        for (const ZelvaneSyncOperation& queued : queue_.snapshot()) {
          if (sameKey(queued, operation)) {
            current = queued;
            break;
          }
        }
        // Another writer has removed the operation, so it is neither sent nor listed in the
        // report.
        if (!current) continue;
        // Another writer has parked it. The asset is blocked like after a rejection here, but no
        // rejection is reported, since this flush did not refuse it.
        if (current->parked()) {
          state.blockParked(assetKey);
          continue;
        }
        operation = std::move(*current);
      }
      co_await writeOnWorkerIfLarge(operation, writeCanonicalRequestDigests);
      // Holds for newly frozen and for replayed operations alike: a request that differs from the
      // frozen one must not go out under the same operation id. The exception is not settled like
      // a server failure; it ends the whole flush and leaves the operation queued.
      if (!operation.canonicalRequestMatches()) throw FormatException(kRequestChanged);
    }

    int attempts = 0;
    std::optional<ZelvaneSyncException> failure;
    try {
      attempts = co_await runWithRetry(operation);
    } catch (const ZelvaneSyncException& e) {
      failure = e;
    }
    if (failure) {
      co_await settleFailure(state, operation, assetKey, std::move(*failure));
      continue;
    }
    // Removed only after success, and persisted before the next operation is taken. If the process
    // stops between the server's answer and this write, the outbox still holds the frozen
    // operation, and the next flush sends the same request with the same operation id.
    replaceQueuedOperation(operation, std::nullopt);
    co_await queue_.persist();
    state.completed.push_back(ZelvaneCompletedSyncOperation{std::move(operation), attempts});
  }

  // Reached only when the loop has run to its end; a flush that throws records no observation.
  co_await queue_.recordQueueObservation();
  ZelvaneSyncFlushReport report;
  report.completed = state.completed;
  report.rejected = state.rejected;
  report.waiting = state.waiting;
  // Counts the whole queue, so it includes operations parked by earlier flushes, while rejected
  // lists those of this flush.
  report.parkedOperationCount = parkedOperationCount();
  co_return report;
}

// Sorts a failure into one of three outcomes. A store with a wait reason stays queued and holds
// back its asset. A permanent failure of a store or delete parks the operation. Everything else is
// thrown, which ends the flush with the operation still in the queue, for instance a transient
// failure that outlasted its attempts.
QCoro::Task<void> ZelvaneOfflineSyncService::settleFailure(FlushState& state, ZelvaneSyncOperation operation,
                                                           std::optional<AssetKey> assetKey,
                                                           ZelvaneSyncException failure) {
  if (failure.waitReason() && assetKey && operation.kind() == ZelvaneSyncOperationKind::storeEncryptedPackage) {
    const std::string reason = *failure.waitReason();
    if (isServerRefusedUploadWait(reason)) state.retirable.insert(operation.operationId());
    state.blocked.insert(*assetKey);
    state.waitingAssets.insert(*assetKey);
    // An absent owner is an ordinary wait: it appears in the report but is kept out of the ids
    // that recordFlush receives as escrow waits.
    if (failure.escrowReason() && *failure.escrowReason() != "owner_absent") {
      state.escrowWaits.insert(operation.operationId());
    }
    // The operation is moved away here, so the sets above must take its id first.
    state.waiting.push_back(ZelvaneWaitingSyncOperation{std::move(operation), reason});
    if (!state.firstWaitFailure) state.firstWaitFailure = std::move(failure);
    co_return;
  }
  if (failure.permanent() && isPackageMutation(operation)) {
    std::string message = failure.message();
    ZelvaneSyncOperation parked = co_await park(operation);
    state.rejected.push_back(ZelvaneRejectedSyncOperation{std::move(parked), std::move(message)});
    state.blockParked(assetKey);
    co_return;
  }
  throw failure;
}

// Parking keeps the operation in the queue but makes flushes pass over it until
// retryParkedOperations clears the flag. The parked copy is returned for the report once the
// change is persisted.
QCoro::Task<ZelvaneSyncOperation> ZelvaneOfflineSyncService::park(ZelvaneSyncOperation operation) {
  ZelvaneSyncOperation parked = operation.copy(std::nullopt, true);
  replaceQueuedOperation(operation, parked);
  co_await queue_.persist();
  co_return parked;
}

// Returns the number of the attempt that succeeded. Only transient failures are repeated, at once
// and without a pause: two of them followed by a success give 3, if maxAttempts allows that many.
// A failure that is not transient is thrown after its first occurrence, wrapped with the attempt
// count. Each attempt asks for the session token again, so a renewed token is picked up.
QCoro::Task<int> ZelvaneOfflineSyncService::runWithRetry(ZelvaneSyncOperation operation) {
  for (int attempts = 1;; ++attempts) {
    std::exception_ptr failure;
    try {
      co_await runOperation(operation);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) co_return attempts;
    const bool transient = ZelvaneSyncRetryPolicy::isTransient(failure);
    if (transient && attempts < ZelvaneSyncRetryPolicy::maxAttempts) continue;
    throw ZelvaneSyncException::from(attempts, failure, ZelvaneSyncRetryPolicy::isPermanentRejection(failure),
                                     transient, operation);
  }
}

// Makes one attempt. A delete must have a user and an asset reference, a store a user, a package
// reference and an envelope; they are read here without a test.
QCoro::Task<void> ZelvaneOfflineSyncService::runOperation(ZelvaneSyncOperation operation) {
  switch (operation.kind()) {
    case ZelvaneSyncOperationKind::heartbeat:
      throw ZelvaneApiConfigurationException(kHeartbeatNotReplayable);
    case ZelvaneSyncOperationKind::createUser:
      throw ZelvaneUnsupportedSyncOperationError(kCreateUserNotReplayable);
    case ZelvaneSyncOperationKind::deleteEncryptedPackage: {
      std::string token = co_await sessionTokenFor(*operation.userId());
      co_await apiClient_->deleteEncryptedPackage(*operation.assetRef(), operation.base(), operation.operationId(),
                                                  std::move(token), *operation.userId());
      co_return;
    }
    case ZelvaneSyncOperationKind::storeEncryptedPackage: {
      std::string token = co_await sessionTokenFor(*operation.userId());
      // Normally flushQueue has attached the escrow before this point. An operation restored as
      // already sent skips that step, so the test here keeps one that lacks its escrow from being
      // uploaded.
      if (needsOwnerKeyEscrow(operation) && !operation.ownerKeyEscrow()) {
        throw ZelvaneOwnerKeyEscrowUnavailableException("escrow_binding_invalid");
      }
      // A frozen operation's request identity is its body's text (the
      // endpoint sends it for an asset's store): shared, not written again.
      std::shared_ptr<const std::string> identity;
      // In the other modes bodyText stays null. The acquire load makes a text that a worker thread
      // published fully visible to this one.
      if (operation.packageMode() == EncryptedPackageMode::directBeneficiary) {
        identity = operation.shared_->requestIdentity.load(std::memory_order_acquire);
      }
      EncryptedPackageStoreRequest request{
          .assetRef = operation.assetRef(),
          .base = operation.base(),
          .bodyText = std::move(identity),
          .contentIdentity = operation.contentIdentity(),
          .envelope = *operation.envelope(),
          .expectedMessageRef = operation.expectedMessageRef(),
          .operationId = operation.operationId(),
          .ownerKeyEscrow = operation.ownerKeyEscrow(),
          .packageRef = *operation.packageRef(),
          .removeMessage = operation.removeMessage(),
          .withdrawSealedVersions = operation.withdrawSealedVersions(),
      };
      // The request is an aggregate: the call is made outside the co_await expression.
      QCoro::Task<EncryptedPackageReceipt> storing =
          apiClient_->storeEncryptedPackage(std::move(request), std::move(token), *operation.userId());
      co_await std::move(storing);
      co_return;
    }
  }
}

// No token and a blank token are treated alike, so no request goes out with an empty one. The
// caller gets the trimmed text.
QCoro::Task<std::string> ZelvaneOfflineSyncService::sessionTokenFor(std::string userId) {
  std::optional<std::string> token = co_await sessionTokenProvider_->sessionTokenFor(userId);
  std::string trimmed = token ? trimZelvaneText(*token) : std::string();
  if (trimmed.empty()) throw ZelvaneApiConfigurationException(kMissingToken);
  co_return trimmed;
}

// Returns none at once for an operation that needs no escrow. Otherwise each attempt fetches a new
// session token and then asks for the escrow; the last failure is thrown unwrapped, and flushQueue
// turns it into a ZelvaneSyncException.
QCoro::Task<std::optional<EncryptedPackageOwnerKeyEscrow>> ZelvaneOfflineSyncService::prepareOwnerKeyEscrowWithRetry(
    ZelvaneSyncOperation operation) {
  if (!needsOwnerKeyEscrow(operation)) co_return std::nullopt;
  for (int attempt = 1;; ++attempt) {
    std::exception_ptr failure;
    std::optional<EncryptedPackageOwnerKeyEscrow> escrow;
    try {
      std::string token = co_await sessionTokenFor(*operation.userId());
      escrow = co_await ownerKeyEscrowFor(operation, std::move(token));
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) co_return escrow;
    // An unavailable escrow, a configuration error and an API error that is not transient end the
    // attempts early, since asking again at once would not help. Other exception types are
    // repeated until maxAttempts, unlike in runWithRetry, which repeats only transient failures.
    bool final = attempt >= ZelvaneSyncRetryPolicy::maxAttempts;
    try {
      std::rethrow_exception(failure);
    } catch (const ZelvaneOwnerKeyEscrowUnavailableException&) {
      final = true;
    } catch (const ZelvaneApiConfigurationException&) {
      final = true;
    } catch (const ZelvaneApiException&) {
      if (!ZelvaneSyncRetryPolicy::isTransient(failure)) final = true;
    } catch (...) {
    }
    if (final) std::rethrow_exception(failure);
  }
}

QCoro::Task<std::optional<EncryptedPackageOwnerKeyEscrow>> ZelvaneOfflineSyncService::ownerKeyEscrowFor(
    ZelvaneSyncOperation operation, std::string sessionToken) {
  // An escrow the operation already carries is used again, so no resolver is called for it.
  if (operation.ownerKeyEscrow()) co_return std::optional<EncryptedPackageOwnerKeyEscrow>(*operation.ownerKeyEscrow());
  if (!needsOwnerKeyEscrow(operation)) co_return std::nullopt;
  std::optional<EncryptedPackageOwnerKeyEscrow> escrow;
  // The content identity decides which resolver is asked: with one it is a beneficiary message,
  // without one a vault asset, which must then have an asset reference that is not blank.
  if (!operation.contentIdentity()) {
    if (!operation.assetRef() || trimZelvaneText(*operation.assetRef()).empty()) {
      throw ZelvaneOwnerKeyEscrowUnavailableException("asset_ref_missing");
    }
    if (!ownerKeyEscrowResolver_) throw ZelvaneOwnerKeyEscrowUnavailableException("resolver_missing");
    ZelvaneOwnerKeyEscrowRequest request{
        .userId = *operation.userId(),
        .packageKeyId = operation.envelope()->keyId(),
        .packageRef = *operation.packageRef(),
        .assetRef = *operation.assetRef(),
        .sessionToken = std::move(sessionToken),
    };
    // This local pointer keeps the resolver alive while its task is suspended.
    std::shared_ptr<ZelvaneOwnerKeyEscrowResolver> resolver = ownerKeyEscrowResolver_;
    QCoro::Task<std::optional<EncryptedPackageOwnerKeyEscrow>> resolving =
        resolver->resolveOwnerKeyEscrow(std::move(request));
    escrow = co_await std::move(resolving);
  } else {
    if (!messageOwnerKeyEscrowResolver_) throw ZelvaneOwnerKeyEscrowUnavailableException("resolver_missing");
    ZelvaneMessageOwnerKeyEscrowRequest request{
        .userId = *operation.userId(),
        .packageKeyId = operation.envelope()->keyId(),
        .packageRef = *operation.packageRef(),
        .contentIdentity = *operation.contentIdentity(),
        .sessionToken = std::move(sessionToken),
    };
    std::shared_ptr<ZelvaneMessageOwnerKeyEscrowResolver> resolver = messageOwnerKeyEscrowResolver_;
    QCoro::Task<std::optional<EncryptedPackageOwnerKeyEscrow>> resolving =
        resolver->resolveMessageOwnerKeyEscrow(std::move(request));
    escrow = co_await std::move(resolving);
  }
  // A resolver may answer none. That becomes a failure here, so that flushQueue never freezes a
  // store without the escrow it needs.
  if (!escrow) throw ZelvaneOwnerKeyEscrowUnavailableException("escrow_missing");
  co_return escrow;
}

// ---------------------------------------------------------------------------
// Conflict review and reconciliation

QCoro::Task<std::optional<PackageConflictReview>> ZelvaneOfflineSyncService::reviewPackageConflict(
    const ZelvaneEncryptedPackageEndpoints& apiClient, std::string assetRef, std::string sessionToken,
    OfflineStore& store, std::string userId) {
  // Kept exactly as read, metadata items included, because reconciliation compares the outbox with
  // this list.
  std::vector<std::string> items = co_await store.pendingSyncItems(userId);
  bool stuck = false;
  for (const std::string& item : items) {
    if (isZelvaneSyncMetadataItem(item)) continue;
    ZelvaneSyncOperation operation = ZelvaneSyncOperation::fromStorageItem(item);
    if (operation.userId() != userId || operation.assetRef() != assetRef || !isPackageMutation(operation)) continue;
    // A review is offered only if a mutation of this asset is parked or lacks a base. Otherwise
    // the function returns none below, before it makes a request to the server.
    if (operation.parked() || !operation.base()) stuck = true;
  }
  if (!stuck) co_return std::nullopt;

  std::optional<std::int64_t> revision;
  std::optional<EncryptedPackageReceipt> found;
  bool terminal = false;
  {
    // Leaving this scope, also by a failure, drops the listing and stops its requests.
    QCoro::AsyncGenerator<EncryptedPackagePage> pages = apiClient.listEncryptedPackages(sessionToken, userId);
    for (auto it = co_await pages.begin(); it != pages.end(); co_await ++it) {
      const EncryptedPackagePage& page = *it;
      // The pages must all describe the same state of the server. If the first page has revision
      // 41 and the next one 42, a package could have been missed or seen twice in between, so the
      // review fails and has to be started again.
      if (!revision) {
        revision = page.revision;
      } else if (page.revision != *revision) {
        throw OfflineStoreConflictException();
      }
      for (const EncryptedPackageReceipt& receipt : page.items) {
        // The first receipt for the asset counts. The loop still reads on, to check the revision
        // of the remaining pages and to reach the terminal one.
        if (!found && receipt.assetRef == assetRef) found = receipt;
      }
      if (page.isTerminal()) terminal = true;
    }
  }
  // Without a terminal page the listing may be incomplete, and a package not found in it could not
  // be taken as absent.
  if (!terminal) throw OfflineStoreConflictException();
  PackageConflictReview review{std::move(userId), std::move(assetRef), std::move(items), std::move(found)};
  co_return std::optional<PackageConflictReview>(std::move(review));
}

QCoro::Task<std::string> ZelvaneOfflineSyncService::reconcileStoreEncryptedPackage(EncryptedPackageEnvelope envelope,
                                                                                   std::string packageRef,
                                                                                   PackageConflictReview review,
                                                                                   OfflineStore& store) {
  // Built before the review is moved into the call below, since it needs the review's user, asset
  // reference and base.
  ZelvaneSyncOperation operation = ZelvaneSyncOperation::storeEncryptedPackage(
      review.userId, std::move(packageRef), std::move(envelope), review.assetRef, review.reviewedBase());
  // The review is an aggregate: the call is made outside the co_await expression.
  QCoro::Task<std::string> reconciling = reconcilePackageMutation(std::move(operation), std::move(review), store);
  co_return co_await std::move(reconciling);
}

QCoro::Task<std::string> ZelvaneOfflineSyncService::reconcileDeleteEncryptedPackage(PackageConflictReview review,
                                                                                    OfflineStore& store) {
  ZelvaneSyncOperation operation =
      ZelvaneSyncOperation::deleteEncryptedPackage(review.userId, review.assetRef, review.reviewedBase());
  // The review is an aggregate: the call is made outside the co_await expression.
  QCoro::Task<std::string> reconciling = reconcilePackageMutation(std::move(operation), std::move(review), store);
  co_return co_await std::move(reconciling);
}

// Replaces all queued mutations of the reviewed asset, not only the stuck ones, with the one
// given, in a single conditional write. It works on the store and does not touch the queue that a
// running service holds in memory.
QCoro::Task<std::string> ZelvaneOfflineSyncService::reconcilePackageMutation(ZelvaneSyncOperation operation,
                                                                             PackageConflictReview review,
                                                                             OfflineStore& store) {
  std::vector<std::string> items = co_await store.pendingSyncItems(review.userId);
  // The decision rests on what the review showed, so an outbox that has changed since then needs a
  // new review.
  if (!PersistentZelvaneSyncQueue::stringListsEqual(items, review.items)) throw OfflineStoreConflictException();

  std::vector<std::string> kept;
  std::vector<ZelvaneSyncOperation> retired;
  for (const std::string& item : items) {
    // The old metadata item is left out of the kept ones, because its updated form is added again
    // at the end; keeping both would leave two.
    if (isZelvaneSyncMetadataItem(item)) continue;
    ZelvaneSyncOperation queued = ZelvaneSyncOperation::fromStorageItem(item);
    if (queued.userId() == review.userId && queued.assetRef() == review.assetRef && isPackageMutation(queued)) {
      retired.push_back(std::move(queued));
    } else {
      kept.push_back(item);
    }
  }
  // With nothing to replace, the review no longer describes a conflict, and the new operation is
  // not added on its own.
  if (retired.empty()) throw OfflineStoreConflictException();

  std::optional<Json> existing = packageSyncMetadata(items, review.userId);
  Json metadata = existing ? *existing : Json::object();
  PackageSyncObservation observation = existing ? PackageSyncObservation::fromJson(existing->at("observation"))
                                                : PackageSyncObservation::initialFor(review.userId);
  // The outbox now holds a new operation that has not been sent, so the observation may claim
  // neither a drained queue nor a complete acquisition.
  observation.acquisitionStarted = true;
  observation.acquisitionComplete = false;
  observation.queueDrained = false;
  Json retiredList = Json::array();
  if (existing && existing->contains("retiredOperations")) {
    retiredList = existing->at("retiredOperations");
    if (!retiredList.is_array()) throw FormatException("Invalid package synchronization metadata.");
  }
  // Appended to the references from earlier reconciliations, which stay in the list.
  for (const ZelvaneSyncOperation& queued : retired) retiredList.push_back(retiredPackageReference(queued));
  metadata["kind"] = kPackageSyncMetadataKind;
  metadata["version"] = 1;
  metadata["userId"] = review.userId;
  // Carried over unchanged, or empty when there was no metadata yet.
  metadata["projection"] = existing ? existing->at("projection") : Json::object();
  metadata["observation"] = observation.toJson();
  metadata["retiredOperations"] = std::move(retiredList);

  // Kept items go first in their old order and text, then the new operation, then the metadata.
  // From [A, parked B, metadata], with B on the reviewed asset, this makes [A, new operation,
  // updated metadata].
  std::vector<std::string> next = std::move(kept);
  next.push_back(operation.toStorageItem());
  next.push_back(writeRecordJson(metadata, "Offline outbox item must be UTF-8 text."));
  std::string operationId = operation.operationId();
  // The store compares with review.items once more as it writes, which covers a change made after
  // the read above. The id is returned only after this write has succeeded.
  co_await store.replaceSyncItemsIfUnchanged(std::move(next), review.items, review.userId);
  co_return operationId;
}

}  // namespace zelvane
