#include "app/api/sync/persistent_zelvane_sync_queue.h"

#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "app/api/client/zelvane_api_text.h"
#include "app/core/async/on_worker.h"
#include "app/core/errors.h"
#include "app/core/json.h"

namespace zelvane {

namespace {

constexpr int kMaxWriteAttempts = 4;
constexpr char kDuplicateIdentity[] = "Duplicate durable operation identity has different bodies.";
constexpr char kBodyChanged[] = "Durable operation body changed under the same identity.";

// (userId, operationId): how an operation is known in the queue and the outbox.
using OperationKey = std::pair<std::optional<std::string>, std::string>;

OperationKey keyOf(const ZelvaneSyncOperation& operation) { return {operation.userId(), operation.operationId()}; }

bool isMetadataJson(const Json& json) {
  if (!json.is_object()) return false;
  auto kind = json.find("kind");
  return kind != json.end() && kind->is_string() && kind->get_ref<const std::string&>() == kPackageSyncMetadataKind;
}

// The set of operation keys seen so far. The ids are viewed in the
// operations' own (shared, immutable) fields, which the caller keeps alive.
class KeySet {
 public:
  explicit KeySet(std::size_t capacity) { ids_.reserve(capacity); }
  // True when the key was not in the set yet.
  bool insert(const ZelvaneSyncOperation& operation) {
    auto [first, last] = ids_.equal_range(operation.operationId());
    for (auto it = first; it != last; ++it) {
      if (*it->second == operation.userId()) return false;
    }
    ids_.emplace(operation.operationId(), &operation.userId());
    return true;
  }
  bool contains(const ZelvaneSyncOperation& operation) const {
    auto [first, last] = ids_.equal_range(operation.operationId());
    for (auto it = first; it != last; ++it) {
      if (*it->second == operation.userId()) return true;
    }
    return false;
  }

 private:
  std::unordered_multimap<std::string_view, const std::optional<std::string>*> ids_;
};

}  // namespace

// The operations of an item list by key, in order of first appearance; a
// later item with the same key replaces the earlier one.
class PersistentZelvaneSyncQueue::OperationIndex {
 public:
  using Entry = OperationIndexEntry;

  explicit OperationIndex(std::size_t capacity) { entries_.reserve(capacity); }

  // Two items with one key whose request identities differ fail with
  // "Duplicate durable operation identity has different bodies.".
  void add(const ZelvaneSyncOperation& operation, const std::string& itemText) {
    if (Entry* existing = findEntry(operation)) {
      if (existing->operation.requestIdentity() != operation.requestIdentity()) {
        throw FormatException(kDuplicateIdentity);
      }
      replaced_.push_back(existing->operation);  // its id stays viewed by the map
      *existing = Entry{operation, &itemText};
      return;
    }
    const std::size_t position = entries_.size();
    entries_.push_back(Entry{operation, &itemText});
    byId_.emplace(entries_.back().operation.operationId(), position);
  }

  const Entry* find(const ZelvaneSyncOperation& operation) const {
    return const_cast<OperationIndex*>(this)->findEntry(operation);
  }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  Entry* findEntry(const ZelvaneSyncOperation& operation) {
    auto [first, last] = byId_.equal_range(operation.operationId());
    for (auto it = first; it != last; ++it) {
      Entry& entry = entries_[it->second];
      if (entry.operation.userId() == operation.userId()) return &entry;
    }
    return nullptr;
  }

  std::vector<Entry> entries_;
  std::unordered_multimap<std::string_view, std::size_t> byId_;
  std::vector<ZelvaneSyncOperation> replaced_;
};

// The operation of an item, or none for a metadata item; each item is parsed once.
std::optional<ZelvaneSyncOperation> PersistentZelvaneSyncQueue::decodeItem(const std::string& item) {
  std::optional<Json> parsed = tryParseJson(item);
  if (!parsed) return ZelvaneSyncOperation::fromStorageItem(item);  // its failure
  if (isMetadataJson(*parsed)) return std::nullopt;
  return ZelvaneSyncOperation::fromStorageJson(*parsed);
}

namespace {

// The operations' own storage items, then the metadata items: no text is
// copied, and every item kept from the list before is its very text.
SyncItemList itemsFor(const std::vector<ZelvaneSyncOperation>& operations, const std::vector<SyncItem>& metadata) {
  auto items = std::make_shared<std::vector<SyncItem>>();
  items->reserve(operations.size() + metadata.size());
  for (const ZelvaneSyncOperation& operation : operations) items->push_back(operation.sharedStorageItem());
  items->insert(items->end(), metadata.begin(), metadata.end());
  return items;
}

}  // namespace

bool isZelvaneSyncMetadataItem(const std::string& item) {
  std::optional<Json> parsed = tryParseJson(item);
  return parsed && isMetadataJson(*parsed);
}

bool PersistentZelvaneSyncQueue::stringListsEqual(const std::vector<std::string>& first,
                                                  const std::vector<std::string>& second) {
  if (first.size() != second.size()) return false;
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (first[i] != second[i]) return false;
  }
  return true;
}

std::vector<PersistentZelvaneSyncQueue::DecodedItem> PersistentZelvaneSyncQueue::decodeItems(
    const std::vector<SyncItem>& items) const {
  // Texts this queue last read or wrote are known already; only the others
  // are parsed and decoded.
  std::unordered_map<std::string_view, const LastItem*> known;
  known.reserve(last_.size());
  for (const LastItem& item : last_) known.emplace(item.text(), &item);
  std::vector<DecodedItem> decoded;
  decoded.reserve(items.size());
  for (const SyncItem& item : items) {
    auto it = known.find(*item);
    decoded.push_back(it != known.end() ? it->second->operation : decodeItem(*item));
  }
  return decoded;
}

bool PersistentZelvaneSyncQueue::uniqueKeys(const std::vector<ZelvaneSyncOperation>& operations) {
  KeySet keys(operations.size());
  for (const ZelvaneSyncOperation& operation : operations) {
    if (!keys.insert(operation)) return false;
  }
  return true;
}

bool PersistentZelvaneSyncQueue::sameAsLast(const std::vector<SyncItem>& items) const {
  if (items.size() != last_.size()) return false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!sameSyncItem(items[i], last_[i].item)) return false;
  }
  return true;
}

PersistentZelvaneSyncQueue::OperationIndex PersistentZelvaneSyncQueue::indexOfLast() const {
  OperationIndex index(last_.size());
  for (const LastItem& item : last_) {
    if (item.operation) index.add(*item.operation, item.text());
  }
  return index;
}

PersistentZelvaneSyncQueue::OperationIndex PersistentZelvaneSyncQueue::indexOf(
    const std::vector<SyncItem>& items, const std::vector<DecodedItem>& decoded) {
  OperationIndex index(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (decoded[i]) index.add(*decoded[i], *items[i]);
  }
  return index;
}

std::vector<SyncItem> PersistentZelvaneSyncQueue::metadataOf(const std::vector<SyncItem>& items,
                                                             const std::vector<DecodedItem>& decoded) {
  std::vector<SyncItem> metadata;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!decoded[i]) metadata.push_back(items[i]);
  }
  return metadata;
}

void PersistentZelvaneSyncQueue::setWritten(const std::vector<ZelvaneSyncOperation>& operations,
                                            std::vector<SyncItem> metadata, bool keysUnique, SyncItemList written) {
  lastKeysUnique_ = keysUnique;
  lastIds_.reset();
  last_.clear();
  last_.reserve(operations.size() + metadata.size());
  // `written` holds the operations' items, then the metadata items; its own
  // texts are kept (the store's list when nothing needed writing).
  const std::vector<SyncItem>& items = *written;
  for (std::size_t i = 0; i < operations.size(); ++i) last_.push_back(LastItem{operations[i], items[i]});
  for (std::size_t i = 0; i < metadata.size(); ++i) {
    last_.push_back(LastItem{std::nullopt, items[operations.size() + i]});
  }
  lastList_ = std::move(written);
}

void PersistentZelvaneSyncQueue::setRead(SyncItemList read, std::vector<DecodedItem> decoded) {
  const std::vector<SyncItem>& items = *read;
  lastList_ = read;
  std::vector<ZelvaneSyncOperation> operations;
  for (const DecodedItem& item : decoded) {
    if (item) operations.push_back(*item);
  }
  lastKeysUnique_ = uniqueKeys(operations);
  lastIds_.reset();
  last_.clear();
  last_.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) last_.push_back(LastItem{std::move(decoded[i]), items[i]});
}

QCoro::Task<PersistentZelvaneSyncQueue> PersistentZelvaneSyncQueue::load(OfflineStore& store, std::string userId,
                                                                         std::shared_ptr<const Clock> clock) {
  if (!clock) clock = std::make_shared<SystemClock>();
  PersistentZelvaneSyncQueue queue(store, userId, clock);
  const std::string trimmedUserId = trimZelvaneText(userId);
  for (int attempt = 1;; ++attempt) {
    SyncItemList items = co_await store.pendingSyncItemList(userId);
    std::vector<DecodedItem> decoded;
    decoded.reserve(items->size());
    for (const SyncItem& item : *items) decoded.push_back(decodeItem(*item));
    std::vector<ZelvaneSyncOperation> kept;
    bool dropped = false;
    for (const DecodedItem& item : decoded) {
      if (!item) continue;
      const bool otherUser = !trimmedUserId.empty() && item->userId() != trimmedUserId;
      if (item->kind() == ZelvaneSyncOperationKind::heartbeat || otherUser) {
        dropped = true;
        continue;
      }
      kept.push_back(*item);
    }
    std::vector<SyncItem> metadata = metadataOf(*items, decoded);
    SyncItemList next = itemsFor(kept, metadata);
    if (dropped || !sameSyncItems(*next, *items)) {
      bool conflicted = false;
      try {
        co_await store.replaceSyncItemListIfUnchanged(next, items, userId);
      } catch (const OfflineStoreConflictException&) {
        if (attempt >= kMaxWriteAttempts) throw;
        conflicted = true;
      }
      if (conflicted) continue;
    } else {
      next = items;  // the store's own list: the next read is known by its pointer
    }
    queue.queue_.assign(kept.begin(), kept.end());
    queue.setWritten(kept, std::move(metadata), uniqueKeys(kept), std::move(next));
    co_return queue;
  }
}

PersistentZelvaneSyncQueue::Pick PersistentZelvaneSyncQueue::pick(const ZelvaneSyncOperation& q,
                                                                  const OperationIndexEntry* l,
                                                                  const OperationIndexEntry& d) {
  const bool sameItem = &q.toStorageItem() == d.itemText || q.toStorageItem() == *d.itemText;
  if (!sameItem && d.operation.requestIdentity() != q.requestIdentity()) {
    if (d.operation.requestIdentityWithoutEscrow() != q.requestIdentityWithoutEscrow()) {
      throw FormatException(kBodyChanged);
    }
    if (d.operation.sent()) return Pick::durable;
    // The only difference allowed: the escrow this queue attached when it
    // froze the operation, not yet durable in that copy.
    const bool frozenHere = q.sent() && !d.operation.ownerKeyEscrow() && q.ownerKeyEscrow() &&
                            q.canonicalRequestMatches() && l != nullptr && *l->itemText == d.operation.toStorageItem();
    if (!frozenHere) throw FormatException(kBodyChanged);
  }
  // The same text as last written is the same operation; only a different
  // text needs the canonical encoding compared.
  if (l == nullptr || (*d.itemText != *l->itemText && d.operation.toStorageItem() != *l->itemText)) {
    return Pick::durable;  // the durable version changed since this queue last saw it
  }
  return Pick::queued;
}

std::vector<ZelvaneSyncOperation> PersistentZelvaneSyncQueue::merge(const OperationIndex& last,
                                                                    const OperationIndex& stored, bool storedIsLast,
                                                                    const std::vector<ZelvaneSyncOperation>& queue) {
  std::vector<ZelvaneSyncOperation> merged;
  merged.reserve(queue.size() + (storedIsLast ? 0 : stored.entries().size()));
  KeySet taken(queue.size() + stored.entries().size());
  auto take = [&merged, &taken](const ZelvaneSyncOperation& operation) {
    // Ids are viewed in the operation's own fields, which `merged` keeps.
    if (taken.contains(operation)) return;
    merged.push_back(operation);
    taken.insert(merged.back());
  };

  for (const ZelvaneSyncOperation& q : queue) {
    const OperationIndex::Entry* l = last.find(q);
    const OperationIndex::Entry* d = storedIsLast ? l : stored.find(q);
    if (l != nullptr && d == nullptr) continue;  // another writer removed it
    if (d != nullptr && pick(q, l, *d) == Pick::durable) {
      take(d->operation);
      continue;
    }
    take(q);
  }

  // Operations another writer added go after this queue's own.
  if (!storedIsLast) {
    for (const OperationIndex::Entry& entry : stored.entries()) {
      if (last.find(entry.operation) != nullptr) continue;
      take(entry.operation);
    }
  }
  return merged;
}

std::optional<std::vector<ZelvaneSyncOperation>> PersistentZelvaneSyncQueue::mergeInOrder(
    const std::vector<ZelvaneSyncOperation>& queue, std::size_t& added) const {
  // The durable items are the last written ones, and each queued operation
  // is, in order, one of the last written operations a few items further on
  // (this queue only replaced and removed some since): each one's durable
  // copy is then the last written one, found without an index. With keys
  // unique in the last written items, no two picks share a key.
  if (!lastKeysUnique_) return std::nullopt;
  constexpr std::size_t lookAhead = 8;
  std::vector<ZelvaneSyncOperation> merged;
  merged.reserve(queue.size());
  std::size_t next = 0;
  std::size_t position = 0;
  for (; position < queue.size(); ++position) {
    const ZelvaneSyncOperation& q = queue[position];
    const LastItem* l = nullptr;
    for (std::size_t k = next; k < last_.size() && k < next + lookAhead; ++k) {
      const DecodedItem& candidate = last_[k].operation;
      // The very record (one pointer compare, the usual case) has its key;
      // only another record's key needs its texts compared.
      if (candidate && (candidate->sameRecord(q) ||
                        (candidate->operationId() == q.operationId() && candidate->userId() == q.userId()))) {
        l = &last_[k];
        next = k + 1;
        break;
      }
    }
    if (l == nullptr) break;  // from here on only new operations fit this shape
    if (l->operation->sameRecord(q)) {
      merged.push_back(q);
      continue;
    }
    const OperationIndex::Entry entry{*l->operation, &l->text()};
    merged.push_back(pick(q, &entry, entry) == Pick::durable ? entry.operation : q);
  }
  // The rest were queued since the last write: each is new to the outbox
  // when its id is none of the last written ones nor another's of the rest,
  // and the merge then takes it as it is, after the others.
  added = queue.size() - position;
  if (added == 0) return merged;
  if (!lastIds_) {
    lastIds_.emplace();
    lastIds_->reserve(last_.size() + added);
    for (const LastItem& item : last_) {
      if (item.operation) lastIds_->insert(item.operation->operationId());
    }
  }
  std::unordered_set<std::string_view> newIds;
  for (; position < queue.size(); ++position) {
    const ZelvaneSyncOperation& q = queue[position];
    if (lastIds_->contains(q.operationId()) || !newIds.insert(q.operationId()).second) {
      return std::nullopt;  // another shape: the indexed merge decides
    }
    merged.push_back(q);
  }
  return merged;
}

std::vector<ZelvaneSyncOperation> PersistentZelvaneSyncQueue::mergeOperationsWithDurableState(
    const std::vector<std::string>& lastWritten, const std::vector<std::string>& durable,
    const std::vector<ZelvaneSyncOperation>& queue) {
  const std::vector<SyncItem> lastItems = shareSyncItems(lastWritten);
  std::vector<DecodedItem> lastDecoded;
  for (const std::string& item : lastWritten) lastDecoded.push_back(decodeItem(item));
  const OperationIndex last = indexOf(lastItems, lastDecoded);
  const std::vector<SyncItem> durableItems = shareSyncItems(durable);
  std::vector<DecodedItem> durableDecoded;
  for (const std::string& item : durable) durableDecoded.push_back(decodeItem(item));
  const OperationIndex stored = indexOf(durableItems, durableDecoded);
  return merge(last, stored, false, queue);
}

QCoro::Task<void> PersistentZelvaneSyncQueue::writeLargeTextsOnWorker() const {
  std::vector<ZelvaneSyncOperation> large;
  const auto take = [&large](const ZelvaneSyncOperation& operation) {
    if (operation.envelopeTextSize() >= kWriteTextsOnWorkerFromBytes && operation.hasUnwrittenTexts()) {
      large.push_back(operation);
    }
  };
  for (const ZelvaneSyncOperation& operation : queue_) take(operation);
  for (const LastItem& item : last_) {
    if (item.operation) take(*item.operation);
  }
  if (large.empty()) co_return;
  // Named before the co_await (g++ 12 destroys a lambda temporary in one twice).
  auto write = [large = std::move(large)] {
    for (const ZelvaneSyncOperation& operation : large) operation.writeTexts();
  };
  co_await runOnWorker(std::move(write));
}

QCoro::Task<void> PersistentZelvaneSyncQueue::persist() {
  co_await writeLargeTextsOnWorker();
  for (int attempt = 1;; ++attempt) {
    SyncItemList durable = co_await store_->pendingSyncItemList(userId_);
    const std::vector<ZelvaneSyncOperation> queued = snapshot();
    std::vector<ZelvaneSyncOperation> merged;
    std::vector<SyncItem> metadata;
    // Nobody wrote since this queue did (the usual case): the durable items
    // are the ones it knows, and need no decoding; in the flush's shape they
    // need no index either.
    const bool unchanged = durable == lastList_ || sameAsLast(*durable);
    std::optional<std::vector<ZelvaneSyncOperation>> inOrder;
    std::size_t added = 0;
    if (unchanged) inOrder = mergeInOrder(queued, added);
    if (inOrder) {
      merged = std::move(*inOrder);
    } else if (unchanged) {
      const OperationIndex last = indexOfLast();
      merged = merge(last, last, true, queued);
    } else {
      const OperationIndex last = indexOfLast();
      const std::vector<DecodedItem> decoded = decodeItems(*durable);
      const OperationIndex stored = indexOf(*durable, decoded);
      merged = merge(last, stored, false, queued);
      metadata = metadataOf(*durable, decoded);
    }
    if (unchanged) {
      for (const LastItem& item : last_) {
        if (!item.operation) metadata.push_back(item.item);
      }
    }
    SyncItemList next = itemsFor(merged, metadata);
    bool conflicted = false;
    try {
      co_await store_->replaceSyncItemListIfUnchanged(next, std::move(durable), userId_);
    } catch (const OfflineStoreConflictException&) {
      if (attempt >= kMaxWriteAttempts) throw;
      conflicted = true;
    }
    if (conflicted) continue;
    queue_.assign(merged.begin(), merged.end());
    // The ids known stay true of what the in-order merge wrote (it only
    // dropped some and added the last `added`).
    std::optional<std::unordered_set<std::string>> ids;
    if (inOrder) ids = std::move(lastIds_);
    // The merge never keeps two operations of one key.
    setWritten(merged, std::move(metadata), true, std::move(next));
    if (ids) {
      for (std::size_t i = merged.size() - added; i < merged.size(); ++i) ids->insert(merged[i].operationId());
      lastIds_ = std::move(ids);
    }
    co_return;
  }
}

void PersistentZelvaneSyncQueue::add(ZelvaneSyncOperation operation) { queue_.push_back(std::move(operation)); }

void PersistentZelvaneSyncQueue::replaceAll(std::vector<ZelvaneSyncOperation> operations) {
  queue_.assign(std::make_move_iterator(operations.begin()), std::make_move_iterator(operations.end()));
}

std::optional<std::vector<std::size_t>> PersistentZelvaneSyncQueue::metadataPositionsIn(
    const SyncItemList& items) const {
  if (items != lastList_ && !sameAsLast(*items)) return std::nullopt;
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < last_.size(); ++i) {
    if (!last_[i].operation) positions.push_back(i);
  }
  return positions;
}

PackageSyncObservation PersistentZelvaneSyncQueue::observationIn(
    const std::vector<SyncItem>& items, const std::optional<std::vector<std::size_t>>& metadataPositions) const {
  std::optional<Json> metadata;
  if (metadataPositions) {
    // The other items are operations this queue knows: only these are read.
    std::vector<SyncItem> candidates;
    for (std::size_t position : *metadataPositions) candidates.push_back(items[position]);
    metadata = sharedPackageSyncMetadata(candidates, userId_);
  } else {
    metadata = sharedPackageSyncMetadata(items, userId_);
  }
  if (!metadata) return PackageSyncObservation::initialFor(userId_);
  return PackageSyncObservation::fromJson(metadata->at("observation"));
}

QCoro::Task<void> PersistentZelvaneSyncQueue::writeObservation(
    SyncItemList items, std::optional<std::vector<std::size_t>> metadataPositions, PackageSyncObservation observation) {
  if (metadataPositions) {
    QCoro::Task<SyncItemList> write = persistPackageSyncMetadataOfKnownItems(
        std::move(items), std::move(*metadataPositions), std::move(observation), *store_, userId_);
    SyncItemList written = co_await std::move(write);
    // The operations are the ones last written, in their order, and the
    // merge ignores metadata items: knowing the new metadata text changes no
    // merge, and lets the next persist find the outbox as this queue left it.
    std::vector<LastItem> operations;
    operations.reserve(last_.size());
    for (LastItem& item : last_) {
      if (item.operation) operations.push_back(std::move(item));
    }
    operations.push_back(LastItem{std::nullopt, written->back()});
    last_ = std::move(operations);
    lastList_ = std::move(written);
  } else {
    QCoro::Task<void> write =
        persistPackageSyncMetadata(syncItemTexts(*items), std::move(observation), *store_, userId_);
    co_await std::move(write);
  }
}

QCoro::Task<void> PersistentZelvaneSyncQueue::invalidateAcquisition() {
  SyncItemList items = co_await store_->pendingSyncItemList(userId_);
  std::optional<std::vector<std::size_t>> positions = metadataPositionsIn(items);
  PackageSyncObservation observation = observationIn(*items, positions);
  observation.acquisitionStarted = true;
  observation.acquisitionComplete = false;
  observation.queueDrained = false;
  // The observation is an aggregate: the call is made outside the co_await expression.
  QCoro::Task<void> write = writeObservation(std::move(items), std::move(positions), std::move(observation));
  co_await std::move(write);
}

QCoro::Task<void> PersistentZelvaneSyncQueue::recordQueueObservation() {
  SyncItemList items = co_await store_->pendingSyncItemList(userId_);
  std::optional<std::vector<std::size_t>> positions = metadataPositionsIn(items);
  PackageSyncObservation observation = observationIn(*items, positions);
  bool drained = true;
  if (positions) {
    drained = positions->size() == items->size();
  } else {
    for (const SyncItem& item : *items) {
      if (!isZelvaneSyncMetadataItem(*item)) drained = false;
    }
  }
  observation.queueDrained = drained;
  if (drained && observation.acquisitionComplete) observation.lastCompletedAt = clock_->now();
  // The observation is an aggregate: the call is made outside the co_await expression.
  QCoro::Task<void> write = writeObservation(std::move(items), std::move(positions), std::move(observation));
  co_await std::move(write);
}

std::optional<PersistentZelvaneSyncQueue::Retirement> PersistentZelvaneSyncQueue::waitingStoreRetirement(
    const std::vector<ZelvaneSyncOperation>& durable, const ZelvaneSyncOperation& deletion,
    const std::set<std::string>& retirableOperationIds) {
  auto sameAsset = [&deletion](const ZelvaneSyncOperation& operation) {
    return operation.userId() == deletion.userId() && operation.assetRef() == deletion.assetRef();
  };
  const OperationKey deletionKey = keyOf(deletion);
  std::size_t deletionIndex = durable.size();
  for (std::size_t i = 0; i < durable.size(); ++i) {
    if (keyOf(durable[i]) == deletionKey) {
      deletionIndex = i;
      break;
    }
  }

  std::vector<ZelvaneSyncOperation> candidates;
  std::map<std::string, const ZelvaneSyncOperation*> candidateById;
  for (std::size_t i = 0; i < deletionIndex; ++i) {
    const ZelvaneSyncOperation& operation = durable[i];
    if (!sameAsset(operation) || operation.parked() ||
        operation.kind() != ZelvaneSyncOperationKind::storeEncryptedPackage || operation.contentIdentity()) {
      continue;
    }
    if (operation.sent() && !retirableOperationIds.contains(operation.operationId())) continue;
    candidates.push_back(operation);
  }
  for (const ZelvaneSyncOperation& candidate : candidates) candidateById[candidate.operationId()] = &candidate;
  if (candidates.empty() || !deletion.base()) return std::nullopt;
  for (const ZelvaneSyncOperation& operation : durable) {
    if (!sameAsset(operation) || operation.kind() != ZelvaneSyncOperationKind::storeEncryptedPackage) continue;
    if (operation.parked() || (operation.sent() && !retirableOperationIds.contains(operation.operationId()))) {
      return std::nullopt;
    }
  }

  auto namesCandidate = [&candidateById](const std::optional<EncryptedPackageBase>& base) {
    return base && base->kind() == EncryptedPackageBase::Kind::operation && candidateById.contains(base->id());
  };

  std::optional<ZelvaneSyncOperation> rebased;
  if (namesCandidate(deletion.base())) {
    if (deletion.sent() || deletion.hasCanonicalRequest()) return std::nullopt;
    std::set<std::string> visited;
    EncryptedPackageBase base = *deletion.base();
    while (base.kind() == EncryptedPackageBase::Kind::operation) {
      auto found = candidateById.find(base.id());
      if (found == candidateById.end()) return std::nullopt;
      const ZelvaneSyncOperation& candidate = *found->second;
      if (!visited.insert(candidate.operationId()).second) return std::nullopt;
      if (candidate.sent() || candidate.hasCanonicalRequest() || !candidate.base()) return std::nullopt;
      base = *candidate.base();
    }
    rebased = ZelvaneSyncOperation::deleteEncryptedPackage(*deletion.userId(), *deletion.assetRef(), base,
                                                           deletion.operationId());
  } else {
    rebased = deletion;
  }

  std::set<OperationKey> candidateKeys;
  for (const ZelvaneSyncOperation& candidate : candidates) candidateKeys.insert(keyOf(candidate));
  std::vector<ZelvaneSyncOperation> retained;
  for (const ZelvaneSyncOperation& operation : durable) {
    if (candidateKeys.contains(keyOf(operation))) continue;
    retained.push_back(keyOf(operation) == deletionKey ? *rebased : operation);
  }
  for (const ZelvaneSyncOperation& operation : retained) {
    if (operation.userId() == deletion.userId() && namesCandidate(operation.base())) return std::nullopt;
  }
  return Retirement{*rebased, candidates, retained};
}

QCoro::Task<std::optional<PersistentZelvaneSyncQueue::Retirement>> PersistentZelvaneSyncQueue::retireWaitingStores(
    ZelvaneSyncOperation deletion, std::vector<ZelvaneSyncOperation> snapshot,
    std::set<std::string> retirableOperationIds) {
  for (int attempt = 1;; ++attempt) {
    SyncItemList items = co_await store_->pendingSyncItemList(userId_);
    std::vector<DecodedItem> decoded = decodeItems(*items);
    std::vector<ZelvaneSyncOperation> durable;
    for (const DecodedItem& item : decoded) {
      if (item) durable.push_back(*item);
    }

    bool matches = true;
    for (const ZelvaneSyncOperation& operation : snapshot) {
      if (operation.userId() != deletion.userId() || operation.assetRef() != deletion.assetRef()) continue;
      const std::string& text = operation.toStorageItem();
      bool found = false;
      for (const ZelvaneSyncOperation& stored : durable) {
        if (stored.toStorageItem() == text) {
          found = true;
          break;
        }
      }
      if (!found) matches = false;
    }
    std::optional<Retirement> retirement;
    if (matches) retirement = waitingStoreRetirement(durable, deletion, retirableOperationIds);
    if (!retirement) {
      queue_.assign(durable.begin(), durable.end());
      setRead(std::move(items), std::move(decoded));
      co_return std::nullopt;
    }

    std::vector<SyncItem> metadata = metadataOf(*items, decoded);
    SyncItemList next = itemsFor(retirement->retained, metadata);
    bool conflicted = false;
    try {
      co_await store_->replaceSyncItemListIfUnchanged(next, std::move(items), userId_);
    } catch (const OfflineStoreConflictException&) {
      if (attempt >= kMaxWriteAttempts) throw;
      conflicted = true;
    }
    if (conflicted) continue;
    queue_.assign(retirement->retained.begin(), retirement->retained.end());
    setWritten(retirement->retained, std::move(metadata), uniqueKeys(retirement->retained), std::move(next));
    co_return retirement;
  }
}

}  // namespace zelvane
