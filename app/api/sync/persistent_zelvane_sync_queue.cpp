#include "app/api/sync/persistent_zelvane_sync_queue.h"

#include <map>
#include <utility>

#include "app/api/client/zelvane_api_text.h"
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

struct IndexedOperation {
  ZelvaneSyncOperation operation;
  std::string itemText;  // the item as it stands in the list
};

struct OperationIndex {
  std::map<OperationKey, IndexedOperation> byKey;
  std::vector<OperationKey> order;  // first appearance

  const IndexedOperation* find(const OperationKey& key) const {
    auto it = byKey.find(key);
    return it == byKey.end() ? nullptr : &it->second;
  }
};

bool isMetadataJson(const Json& json) {
  if (!json.is_object()) return false;
  auto kind = json.find("kind");
  return kind != json.end() && kind->is_string() && kind->get_ref<const std::string&>() == kPackageSyncMetadataKind;
}

}  // namespace

// The operation of an item, or none for a metadata item; each item is parsed once.
std::optional<ZelvaneSyncOperation> PersistentZelvaneSyncQueue::decodeItem(const std::string& item) {
  std::optional<Json> parsed = tryParseJson(item);
  if (!parsed) return ZelvaneSyncOperation::fromStorageItem(item);  // its failure
  if (isMetadataJson(*parsed)) return std::nullopt;
  return ZelvaneSyncOperation::fromStorageJson(*parsed);
}

namespace {

OperationIndex indexOperations(const std::vector<std::string>& items) {
  OperationIndex index;
  for (const std::string& item : items) {
    std::optional<ZelvaneSyncOperation> decoded = PersistentZelvaneSyncQueue::decodeItem(item);
    if (!decoded) continue;
    ZelvaneSyncOperation operation = std::move(*decoded);
    OperationKey key = keyOf(operation);
    auto existing = index.byKey.find(key);
    if (existing == index.byKey.end()) {
      index.order.push_back(key);
      index.byKey.emplace(std::move(key), IndexedOperation{std::move(operation), item});
      continue;
    }
    if (existing->second.operation.requestIdentity() != operation.requestIdentity()) {
      throw FormatException(kDuplicateIdentity);
    }
    existing->second = IndexedOperation{std::move(operation), item};
  }
  return index;
}

std::string identityWithoutEscrow(const std::string& identity) {
  Json json = parseJsonObject(identity, kBodyChanged);
  json.erase("owner_key_escrow");
  return writeJson(json);
}

std::vector<std::string> metadataItems(const std::vector<std::string>& items) {
  std::vector<std::string> metadata;
  for (const std::string& item : items) {
    if (isZelvaneSyncMetadataItem(item)) metadata.push_back(item);
  }
  return metadata;
}

std::vector<std::string> itemsFor(const std::vector<ZelvaneSyncOperation>& operations,
                                  const std::vector<std::string>& metadata) {
  std::vector<std::string> items;
  items.reserve(operations.size() + metadata.size());
  for (const ZelvaneSyncOperation& operation : operations) items.push_back(operation.toStorageItem());
  items.insert(items.end(), metadata.begin(), metadata.end());
  return items;
}

std::vector<ZelvaneSyncOperation> decodeOperations(const std::vector<std::string>& items) {
  std::vector<ZelvaneSyncOperation> operations;
  for (const std::string& item : items) {
    std::optional<ZelvaneSyncOperation> decoded = PersistentZelvaneSyncQueue::decodeItem(item);
    if (decoded) operations.push_back(std::move(*decoded));
  }
  return operations;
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

QCoro::Task<PersistentZelvaneSyncQueue> PersistentZelvaneSyncQueue::load(OfflineStore& store, std::string userId,
                                                                         std::shared_ptr<const Clock> clock) {
  if (!clock) clock = std::make_shared<SystemClock>();
  PersistentZelvaneSyncQueue queue(store, userId, clock);
  const std::string trimmedUserId = trimZelvaneText(userId);
  for (int attempt = 1;; ++attempt) {
    std::vector<std::string> items = co_await store.pendingSyncItems(userId);
    std::vector<ZelvaneSyncOperation> kept;
    bool dropped = false;
    for (const std::string& item : items) {
      std::optional<ZelvaneSyncOperation> decoded = decodeItem(item);
      if (!decoded) continue;
      ZelvaneSyncOperation operation = std::move(*decoded);
      const bool otherUser = !trimmedUserId.empty() && operation.userId() != trimmedUserId;
      if (operation.kind() == ZelvaneSyncOperationKind::heartbeat || otherUser) {
        dropped = true;
        continue;
      }
      kept.push_back(std::move(operation));
    }
    std::vector<std::string> next = itemsFor(kept, metadataItems(items));
    if (dropped || !stringListsEqual(next, items)) {
      bool conflicted = false;
      try {
        co_await store.replaceSyncItemsIfUnchanged(next, items, userId);
      } catch (const OfflineStoreConflictException&) {
        if (attempt >= kMaxWriteAttempts) throw;
        conflicted = true;
      }
      if (conflicted) continue;
    }
    queue.queue_.assign(kept.begin(), kept.end());
    queue.lastWrittenItems_ = std::move(next);
    co_return queue;
  }
}

std::vector<ZelvaneSyncOperation> PersistentZelvaneSyncQueue::mergeOperationsWithDurableState(
    const std::vector<std::string>& lastWritten, const std::vector<std::string>& durable,
    const std::vector<ZelvaneSyncOperation>& queue) {
  const OperationIndex last = indexOperations(lastWritten);
  const OperationIndex stored = indexOperations(durable);
  std::vector<ZelvaneSyncOperation> merged;
  std::set<OperationKey> taken;

  for (const ZelvaneSyncOperation& q : queue) {
    const OperationKey key = keyOf(q);
    const IndexedOperation* l = last.find(key);
    const IndexedOperation* d = stored.find(key);
    if (l != nullptr && d == nullptr) continue;  // another writer removed it
    if (d != nullptr) {
      const std::string queuedItem = q.toStorageItem();
      const bool sameItem = queuedItem == d->itemText;
      const std::string durableIdentity = sameItem ? std::string() : d->operation.requestIdentity();
      const std::string queuedIdentity = sameItem ? std::string() : q.requestIdentity();
      if (durableIdentity != queuedIdentity) {
        if (identityWithoutEscrow(durableIdentity) != identityWithoutEscrow(queuedIdentity)) {
          throw FormatException(kBodyChanged);
        }
        if (d->operation.sent()) {
          if (taken.insert(key).second) merged.push_back(d->operation);
          continue;
        }
        // The only difference allowed: the escrow this queue attached when it
        // froze the operation, not yet durable in that copy.
        const bool frozenHere = q.sent() && !d->operation.ownerKeyEscrow() && q.ownerKeyEscrow() &&
                                q.canonicalRequest() == queuedIdentity && l != nullptr &&
                                l->itemText == d->operation.toStorageItem();
        if (!frozenHere) throw FormatException(kBodyChanged);
      }
      // The same text as last written is the same operation; only a
      // different text needs the canonical encoding compared.
      if (l == nullptr || (d->itemText != l->itemText && d->operation.toStorageItem() != l->itemText)) {
        // The durable version changed since this queue last saw it.
        if (taken.insert(key).second) merged.push_back(d->operation);
        continue;
      }
    }
    if (taken.insert(key).second) merged.push_back(q);
  }

  // Operations another writer added go after this queue's own.
  for (const OperationKey& key : stored.order) {
    if (last.find(key) != nullptr || taken.contains(key)) continue;
    taken.insert(key);
    merged.push_back(stored.find(key)->operation);
  }
  return merged;
}

QCoro::Task<void> PersistentZelvaneSyncQueue::persist() {
  for (int attempt = 1;; ++attempt) {
    std::vector<std::string> durable = co_await store_->pendingSyncItems(userId_);
    std::vector<ZelvaneSyncOperation> merged = mergeOperationsWithDurableState(lastWrittenItems_, durable, snapshot());
    std::vector<std::string> next = itemsFor(merged, metadataItems(durable));
    bool conflicted = false;
    try {
      co_await store_->replaceSyncItemsIfUnchanged(next, durable, userId_);
    } catch (const OfflineStoreConflictException&) {
      if (attempt >= kMaxWriteAttempts) throw;
      conflicted = true;
    }
    if (conflicted) continue;
    queue_.assign(merged.begin(), merged.end());
    lastWrittenItems_ = std::move(next);
    co_return;
  }
}

void PersistentZelvaneSyncQueue::add(ZelvaneSyncOperation operation) { queue_.push_back(std::move(operation)); }

void PersistentZelvaneSyncQueue::replaceAll(std::vector<ZelvaneSyncOperation> operations) {
  queue_.assign(std::make_move_iterator(operations.begin()), std::make_move_iterator(operations.end()));
}

PackageSyncObservation PersistentZelvaneSyncQueue::observationIn(const std::vector<std::string>& items) const {
  std::optional<Json> metadata = packageSyncMetadata(items, userId_);
  if (!metadata) return PackageSyncObservation::initialFor(userId_);
  return PackageSyncObservation::fromJson(metadata->at("observation"));
}

QCoro::Task<void> PersistentZelvaneSyncQueue::invalidateAcquisition() {
  std::vector<std::string> items = co_await store_->pendingSyncItems(userId_);
  PackageSyncObservation observation = observationIn(items);
  observation.acquisitionStarted = true;
  observation.acquisitionComplete = false;
  observation.queueDrained = false;
  // The observation is an aggregate: the call is made outside the co_await expression.
  QCoro::Task<void> write = persistPackageSyncMetadata(std::move(items), std::move(observation), *store_, userId_);
  co_await std::move(write);
}

QCoro::Task<void> PersistentZelvaneSyncQueue::recordQueueObservation() {
  std::vector<std::string> items = co_await store_->pendingSyncItems(userId_);
  PackageSyncObservation observation = observationIn(items);
  bool drained = true;
  for (const std::string& item : items) {
    if (!isZelvaneSyncMetadataItem(item)) drained = false;
  }
  observation.queueDrained = drained;
  if (drained && observation.acquisitionComplete) observation.lastCompletedAt = clock_->now();
  // The observation is an aggregate: the call is made outside the co_await expression.
  QCoro::Task<void> write = persistPackageSyncMetadata(std::move(items), std::move(observation), *store_, userId_);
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
    if (deletion.sent() || deletion.canonicalRequest()) return std::nullopt;
    std::set<std::string> visited;
    EncryptedPackageBase base = *deletion.base();
    while (base.kind() == EncryptedPackageBase::Kind::operation) {
      auto found = candidateById.find(base.id());
      if (found == candidateById.end()) return std::nullopt;
      const ZelvaneSyncOperation& candidate = *found->second;
      if (!visited.insert(candidate.operationId()).second) return std::nullopt;
      if (candidate.sent() || candidate.canonicalRequest() || !candidate.base()) return std::nullopt;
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
    std::vector<std::string> items = co_await store_->pendingSyncItems(userId_);
    std::vector<ZelvaneSyncOperation> durable = decodeOperations(items);

    bool matches = true;
    for (const ZelvaneSyncOperation& operation : snapshot) {
      if (operation.userId() != deletion.userId() || operation.assetRef() != deletion.assetRef()) continue;
      const std::string text = operation.toStorageItem();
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
      lastWrittenItems_ = std::move(items);
      co_return std::nullopt;
    }

    std::vector<std::string> next = itemsFor(retirement->retained, metadataItems(items));
    bool conflicted = false;
    try {
      co_await store_->replaceSyncItemsIfUnchanged(next, items, userId_);
    } catch (const OfflineStoreConflictException&) {
      if (attempt >= kMaxWriteAttempts) throw;
      conflicted = true;
    }
    if (conflicted) continue;
    queue_.assign(retirement->retained.begin(), retirement->retained.end());
    lastWrittenItems_ = std::move(next);
    co_return retirement;
  }
}

}  // namespace zelvane
