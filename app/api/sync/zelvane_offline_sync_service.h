// Replays one user's queued encrypted-package operations against the server.
//
// One `flush` walks the queue once, in order. For each operation it attaches
// the owner-key escrow a Z7 upload needs, freezes the request as sent (durable
// before anything is sent, so a replay after a crash reuses the same
// operation id and body: the server's idempotency key), performs it with at
// most 2 immediate attempts, and then removes it (completed), parks it
// (permanently rejected), lets it wait (a per-asset condition the owner or the
// server must resolve first) or ends the whole flush (anything else).
// Operations of one asset keep their order: once one is parked, waiting or
// skipped, the later ones of that asset are skipped in the same flush.
//
// The service is short-lived: callers restore one for a user inside
// `synchronizeStore`, use it and drop it. Besides `flush` it enqueues stores
// and deletes, manages parked operations, and offers the conflict review
// that replaces an asset's stuck operations by one new operation based on
// what the server holds.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <QCoroTask>

#include "app/api/packages/zelvane_encrypted_package_endpoints.h"
#include "app/api/sync/persistent_zelvane_sync_queue.h"
#include "app/api/sync/zelvane_offline_sync_callbacks.h"
#include "app/api/sync/zelvane_sync_failure.h"
#include "app/api/sync/zelvane_sync_operation.h"
#include "app/core/async/named_locks.h"
#include "app/core/clock.h"
#include "app/records/offline/offline_store.h"

namespace zelvane {

// A legacy operation that can no longer be replayed.
// Text form: "Unsupported operation: <message>".
class ZelvaneUnsupportedSyncOperationError : public ZelvaneException {
 public:
  explicit ZelvaneUnsupportedSyncOperationError(std::string message)
      : ZelvaneException("Unsupported operation: " + message), message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

struct ZelvaneCompletedSyncOperation {
  ZelvaneSyncOperation operation;
  int attempts = 0;
  // "ZelvaneCompletedSyncOperation(<kind>, attempts: <n>)"
  std::string text() const;
};

struct ZelvaneRejectedSyncOperation {
  ZelvaneSyncOperation operation;  // the parked copy
  std::string message;             // safe
  // "ZelvaneRejectedSyncOperation(<kind>, message: <message>)"
  std::string text() const;
};

struct ZelvaneWaitingSyncOperation {
  ZelvaneSyncOperation operation;
  std::string reason;
  // "ZelvaneWaitingSyncOperation(<kind>, reason: <reason>)"
  std::string text() const;
};

struct ZelvaneSyncFlushReport {
  std::vector<ZelvaneCompletedSyncOperation> completed;
  std::vector<ZelvaneRejectedSyncOperation> rejected;
  std::vector<ZelvaneWaitingSyncOperation> waiting;
  std::size_t parkedOperationCount = 0;  // parked operations in the queue after the flush

  bool completedOperation(const std::string& operationId) const;
};

// A snapshot of an asset's stuck operations and the server's package for it.
// Valid only while the outbox is unchanged: a reconciliation from a stale
// review fails with OfflineStoreConflictException.
struct PackageConflictReview {
  std::string userId;
  std::string assetRef;
  std::vector<std::string> items;  // the outbox as read, metadata included
  std::optional<EncryptedPackageReceipt> serverPackage;

  // Absent when there is no server package or it is deleted, else a package
  // base with its id.
  EncryptedPackageBase reviewedBase() const;
};

struct ZelvaneOfflineSyncOptions {
  std::shared_ptr<ZelvaneOwnerKeyEscrowResolver> ownerKeyEscrowResolver{};
  std::shared_ptr<ZelvaneMessageOwnerKeyEscrowResolver> messageOwnerKeyEscrowResolver{};
  // Stamps completed observations; the system clock when none.
  std::shared_ptr<const Clock> clock{};
};

// The named options of a store enqueue. A base given as none stays none
// (the next flush parks such an operation with "package_original_base_unresolved").
struct ZelvaneSyncEnqueueStoreOptions {
  std::optional<std::string> assetRef{};
  std::optional<EncryptedPackageBase> base = EncryptedPackageBase::absent();
  std::optional<BeneficiaryMessageIdentity> contentIdentity{};
  std::optional<std::string> expectedMessageRef{};
  bool removeMessage = false;
  bool withdrawSealedVersions = false;
};

class ZelvaneOfflineSyncService {
 public:
  using Options = ZelvaneOfflineSyncOptions;
  using EnqueueStoreOptions = ZelvaneSyncEnqueueStoreOptions;

  // Loads the user's queue. `apiClient` and `store` must outlive the service;
  // the token provider is required (ArgumentError otherwise).
  static QCoro::Task<std::unique_ptr<ZelvaneOfflineSyncService>> restore(
      const ZelvaneEncryptedPackageEndpoints& apiClient, OfflineStore& store,
      std::shared_ptr<ZelvaneSyncSessionTokenProvider> sessionTokenProvider, std::string userId, Options options = {});

  ZelvaneOfflineSyncService(const ZelvaneOfflineSyncService&) = delete;
  ZelvaneOfflineSyncService& operator=(const ZelvaneOfflineSyncService&) = delete;

  // One pass over the queue. Fails with the first wait's ZelvaneSyncException
  // when something waited and nothing completed or was rejected; with a
  // ZelvaneSyncException when an operation fails otherwise; with the storage
  // failure when the outbox cannot be written. Earlier results stay durable.
  QCoro::Task<ZelvaneSyncFlushReport> flush();

  std::size_t pendingCount() const { return queue_.length(); }
  std::size_t parkedOperationCount() const;

  // ---- Entry points besides flush

  // Runs `action` (a callable returning a QCoro::Task) inside the store's
  // serial lock, after every action queued before it; a failing action fails
  // only its own caller.
  template <typename Action>
  static auto synchronizeStore(OfflineStore& store, Action action) {
    return offlineSyncLocks().runExclusive(lockKeyFor(store), std::move(action));
  }

  // Queue, persist and invalidate the acquisition; the new operation's id.
  QCoro::Task<std::string> enqueueStoreEncryptedPackage(std::string userId, std::string packageRef,
                                                        EncryptedPackageEnvelope envelope,
                                                        EnqueueStoreOptions options = {});
  QCoro::Task<std::string> enqueueDeleteEncryptedPackage(
      std::string userId, std::string assetRef,
      std::optional<EncryptedPackageBase> base = EncryptedPackageBase::absent());

  // The first queued operation with this id and user, or none.
  std::optional<ZelvaneSyncOperation> queuedOperation(const std::string& operationId, const std::string& userId) const;
  // Removes operations of other users (and those without a user); how many.
  QCoro::Task<std::size_t> discardOperationsForOtherUsers(std::string userId);
  // Removes parked operations; how many (0: nothing written).
  QCoro::Task<std::size_t> discardParkedOperations();
  // Unparks every parked operation (a sent one stays frozen) and always
  // persists; how many were parked.
  QCoro::Task<std::size_t> retryParkedOperations();

  // None when none of the asset's queued stores and deletes is parked or lacks
  // a base; otherwise reads the server's listing (one revision, ending with
  // its terminal page, else OfflineStoreConflictException).
  static QCoro::Task<std::optional<PackageConflictReview>> reviewPackageConflict(
      const ZelvaneEncryptedPackageEndpoints& apiClient, std::string assetRef, std::string sessionToken,
      OfflineStore& store, std::string userId);
  // Replace every queued store and delete of the reviewed asset by one new
  // operation on the reviewed base, recording the retired ones in the
  // package-sync metadata. OfflineStoreConflictException when the outbox
  // changed since the review or nothing is left to retire; no retry.
  static QCoro::Task<std::string> reconcileStoreEncryptedPackage(EncryptedPackageEnvelope envelope,
                                                                 std::string packageRef, PackageConflictReview review,
                                                                 OfflineStore& store);
  static QCoro::Task<std::string> reconcileDeleteEncryptedPackage(PackageConflictReview review, OfflineStore& store);

  // "offline-store:shared-preferences" for the preferences-backed store,
  // "offline-store:identity:<address>" for any other store object.
  static std::string lockKeyFor(const OfflineStore& store);

 private:
  // (user, is a beneficiary message, asset ref or beneficiary id)
  using AssetKey = std::tuple<std::optional<std::string>, bool, std::string>;
  struct FlushState;

  ZelvaneOfflineSyncService(const ZelvaneEncryptedPackageEndpoints& apiClient, PersistentZelvaneSyncQueue queue,
                            std::shared_ptr<ZelvaneSyncSessionTokenProvider> sessionTokenProvider, Options options);

  static NamedLocks& offlineSyncLocks();
  static std::optional<AssetKey> assetKeyOf(const ZelvaneSyncOperation& operation);
  static QCoro::Task<std::string> reconcilePackageMutation(ZelvaneSyncOperation operation, PackageConflictReview review,
                                                           OfflineStore& store);

  QCoro::Task<ZelvaneSyncFlushReport> flushQueue(FlushState& state);
  // Applies the wait or park rules to a failed operation; rethrows when neither applies.
  QCoro::Task<void> settleFailure(FlushState& state, ZelvaneSyncOperation operation, std::optional<AssetKey> assetKey,
                                  ZelvaneSyncException failure);
  QCoro::Task<ZelvaneSyncOperation> park(ZelvaneSyncOperation operation);
  QCoro::Task<int> runWithRetry(ZelvaneSyncOperation operation);
  QCoro::Task<void> runOperation(ZelvaneSyncOperation operation);
  QCoro::Task<std::string> sessionTokenFor(std::string userId);
  QCoro::Task<std::optional<EncryptedPackageOwnerKeyEscrow>> prepareOwnerKeyEscrowWithRetry(
      ZelvaneSyncOperation operation);
  QCoro::Task<std::optional<EncryptedPackageOwnerKeyEscrow>> ownerKeyEscrowFor(ZelvaneSyncOperation operation,
                                                                               std::string sessionToken);
  // Memory only: replaces the operation with the same user and id, or removes it.
  void replaceQueuedOperation(const ZelvaneSyncOperation& operation, std::optional<ZelvaneSyncOperation> replacement);

  const ZelvaneEncryptedPackageEndpoints* apiClient_;
  PersistentZelvaneSyncQueue queue_;
  ZelvaneSyncRetryPolicy retryPolicy_;
  std::shared_ptr<ZelvaneSyncSessionTokenProvider> sessionTokenProvider_;
  std::shared_ptr<ZelvaneOwnerKeyEscrowResolver> ownerKeyEscrowResolver_;
  std::shared_ptr<ZelvaneMessageOwnerKeyEscrowResolver> messageOwnerKeyEscrowResolver_;
};

}  // namespace zelvane
