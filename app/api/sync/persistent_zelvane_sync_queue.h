// One user's sync operations in replay order, kept in step with the durable
// outbox of the offline store. Every change is written back at once with the
// store's compare-and-swap, and every write first merges the in-memory queue
// with whatever another writer (another service, a screen, the conflict
// review) put into the outbox since this queue last read or wrote it.
//
// The queue has no lock of its own: callers work inside the sync's per-store
// serial lock, and the merge keeps several queues of one user consistent.
// Package-sync metadata items are never decoded as operations; a rewrite puts
// the operation items first, in queue order, then the metadata items.
//
// Cost: the queue keeps what it last read or wrote as the operations
// themselves (each knows its storage item), so a persist decodes only item
// texts it has not seen; when the outbox is still what it wrote and the queue
// holds those operations in their order less some (the flush's shape), the
// merge needs no index either. The lists it hands to the store hold the
// operations' own storage items (shared texts, never copied), so the store
// matches the items it kept with those it is given by identity. A flush step
// then costs a few passes over the outbox text, not a decoding of every item.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <QCoroTask>

#include "app/api/sync/zelvane_sync_operation.h"
#include "app/core/clock.h"
#include "app/records/offline/offline_store.h"
#include "app/records/offline/package_sync_metadata.h"

namespace zelvane {

class PersistentZelvaneSyncQueue {
 public:
  // What a retirement of waiting stores gives back.
  struct Retirement {
    ZelvaneSyncOperation deletion;               // the delete to send
    std::vector<ZelvaneSyncOperation> dropped;   // the retired stores
    std::vector<ZelvaneSyncOperation> retained;  // the new queue
  };

  // Reads and normalises the outbox: drops heartbeat operations and, for a
  // non-blank user id, every operation of another user (so createUser too),
  // and rewrites the items canonically when anything changed (at most 4
  // compare-and-swap attempts). A bad item fails the load. `store` must
  // outlive the queue; the clock stamps completed observations (the system
  // clock when none is given).
  static QCoro::Task<PersistentZelvaneSyncQueue> load(OfflineStore& store, std::string userId,
                                                      std::shared_ptr<const Clock> clock = nullptr);

  // Merges with the durable outbox and writes the result (always, at most 4
  // attempts); on success the queue holds the merged operations.
  QCoro::Task<void> persist();

  // Memory only; callers persist next.
  void add(ZelvaneSyncOperation operation);
  void replaceAll(std::vector<ZelvaneSyncOperation> operations);

  std::vector<ZelvaneSyncOperation> snapshot() const { return {queue_.begin(), queue_.end()}; }
  std::size_t length() const { return queue_.size(); }
  const std::string& userId() const { return userId_; }
  OfflineStore& store() const { return *store_; }

  // A package mutation was queued: acquisition started, not complete, queue
  // not drained. No retry on a conflict.
  QCoro::Task<void> invalidateAcquisition();
  // Queue drained when the outbox holds only metadata; then, with a complete
  // acquisition, the completion time is now. No retry on a conflict.
  QCoro::Task<void> recordQueueObservation();

  // Tries to retire the waiting stores of `deletion`'s asset that the delete
  // makes pointless; none when the durable outbox no longer matches the
  // snapshot or the rule does not allow it (the queue then holds the durable
  // operations).
  QCoro::Task<std::optional<Retirement>> retireWaitingStores(ZelvaneSyncOperation deletion,
                                                             std::vector<ZelvaneSyncOperation> snapshot,
                                                             std::set<std::string> retirableOperationIds);

  // The operation of an outbox item, or none for a metadata item.
  static std::optional<ZelvaneSyncOperation> decodeItem(const std::string& item);

  static bool stringListsEqual(const std::vector<std::string>& first, const std::vector<std::string>& second);

  // The rule of a retirement applied to the durable operations (pure).
  static std::optional<Retirement> waitingStoreRetirement(const std::vector<ZelvaneSyncOperation>& durable,
                                                          const ZelvaneSyncOperation& deletion,
                                                          const std::set<std::string>& retirableOperationIds);

  // The merge of the last written items, the durable items and the queue.
  static std::vector<ZelvaneSyncOperation> mergeOperationsWithDurableState(
      const std::vector<std::string>& lastWritten, const std::vector<std::string>& durable,
      const std::vector<ZelvaneSyncOperation>& queue);

  // From this envelope size on (a megabyte) an operation's texts are
  // written on a worker: writing tens of megabytes would hold the UI thread.
  static constexpr std::size_t kWriteTextsOnWorkerFromBytes = 1 << 20;

 private:
  // What an item holds: its operation, or none for a metadata item.
  using DecodedItem = std::optional<ZelvaneSyncOperation>;
  class OperationIndex;
  struct OperationIndexEntry {
    ZelvaneSyncOperation operation;
    const std::string* itemText;  // the item as it stands in its list
  };

  PersistentZelvaneSyncQueue(OfflineStore& store, std::string userId, std::shared_ptr<const Clock> clock)
      : store_(&store), userId_(std::move(userId)), clock_(std::move(clock)) {}

  // One item as this queue last read or wrote it: what it holds, and the
  // very text that stood in the list (for an operation it wrote, the
  // operation's own storage item).
  struct LastItem {
    DecodedItem operation;
    SyncItem item;
    const std::string& text() const { return *item; }
  };

  // The items decoded; a text this queue last read or wrote is not decoded
  // again (an operation's storage item is canonical: decoding it gives that
  // operation back, as the item round-trip guarantees).
  std::vector<DecodedItem> decodeItems(const std::vector<SyncItem>& items) const;
  // The items are the last read or written ones (each the very same text, or
  // equal bytes).
  bool sameAsLast(const std::vector<SyncItem>& items) const;
  OperationIndex indexOfLast() const;
  static OperationIndex indexOf(const std::vector<SyncItem>& items, const std::vector<DecodedItem>& decoded);
  static std::vector<SyncItem> metadataOf(const std::vector<SyncItem>& items, const std::vector<DecodedItem>& decoded);
  // Which copy of an operation the merge keeps: the queued one, or the
  // durable one `d` (with `l` its last written copy, if any); throws when the
  // merge must refuse.
  enum class Pick { queued, durable };
  static Pick pick(const ZelvaneSyncOperation& q, const OperationIndexEntry* l, const OperationIndexEntry& d);
  // The same merge when the durable items are the last written ones and the
  // queue holds them in their order, less some, and then operations new to
  // them (an enqueue's shape); none for any other shape. `added` counts the
  // new operations at the end of the merge.
  std::optional<std::vector<ZelvaneSyncOperation>> mergeInOrder(const std::vector<ZelvaneSyncOperation>& queue,
                                                                std::size_t& added) const;
  static bool uniqueKeys(const std::vector<ZelvaneSyncOperation>& operations);
  // The merge over indexed lists; `storedIsLast` when the durable items are
  // the last written ones (then `stored` is `last`).
  static std::vector<ZelvaneSyncOperation> merge(const OperationIndex& last, const OperationIndex& stored,
                                                 bool storedIsLast, const std::vector<ZelvaneSyncOperation>& queue);
  // What this queue wrote (`written`: the operations' items, then the
  // metadata items).
  void setWritten(const std::vector<ZelvaneSyncOperation>& operations, std::vector<SyncItem> metadata, bool keysUnique,
                  SyncItemList written);
  // What this queue read (and left as it was).
  void setRead(SyncItemList read, std::vector<DecodedItem> decoded);

  // When `items` are the ones this queue last read or wrote: the positions of
  // their metadata items (every other item is an operation it knows).
  std::optional<std::vector<std::size_t>> metadataPositionsIn(const SyncItemList& items) const;
  // The user's observation in `items`, or the initial one; with known
  // positions only the metadata items are parsed.
  PackageSyncObservation observationIn(const std::vector<SyncItem>& items,
                                       const std::optional<std::vector<std::size_t>>& metadataPositions) const;
  // Writes the observation by the metadata's compare-and-swap against `items`.
  QCoro::Task<void> writeObservation(SyncItemList items, std::optional<std::vector<std::size_t>> metadataPositions,
                                     PackageSyncObservation observation);

  // The storage items and request identities of the large operations that
  // are not written yet, written on a worker: the merge compares them and
  // the store keeps them. Small ones are written when first used, without a
  // suspension.
  QCoro::Task<void> writeLargeTextsOnWorker() const;

  OfflineStore* store_;
  std::string userId_;
  std::shared_ptr<const Clock> clock_;
  // The items as this queue last read or wrote them: the reference of the merge.
  std::vector<LastItem> last_;
  // The same items as the list handed to or got from the store: while the
  // store answers with this very list, nothing changed (no text compared).
  SyncItemList lastList_;
  bool lastKeysUnique_ = true;  // no two operations of last_ share a key
  // Every operation id of last_ (and maybe ids of operations it no longer
  // holds), built when first needed and grown by each enqueue, so that an
  // enqueue tells a new operation from a queued one without an index of
  // the whole queue; none when not known.
  mutable std::optional<std::unordered_set<std::string>> lastIds_;
  std::deque<ZelvaneSyncOperation> queue_;
};

// Whether the item is a package-sync metadata item; an item that is not JSON
// is not (it then fails as an operation item).
bool isZelvaneSyncMetadataItem(const std::string& item);

}  // namespace zelvane
