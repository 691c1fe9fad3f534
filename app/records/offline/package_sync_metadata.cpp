#include "app/records/offline/package_sync_metadata.h"

#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/records/record_text.h"

namespace zelvane {
namespace {

constexpr char kInvalidObservation[] = "Invalid package sync observation.";
constexpr char kInvalidMetadata[] = "Invalid package synchronization metadata.";
constexpr char kInvalidPointer[] = "Invalid canonical package pointer.";
constexpr char kItemNotJson[] = "Offline outbox item is not valid JSON.";
constexpr char kInvalidDate[] = "Invalid date format";
constexpr char kItemNotUtf8[] = "Offline outbox item must be UTF-8 text.";

bool isMetadataObject(const Json& value) {
  if (!value.is_object()) return false;
  auto kind = value.find("kind");
  return kind != value.end() && kind->is_string() && kind->get_ref<const std::string&>() == kPackageSyncMetadataKind;
}

// Both lists hold the same texts at the same positions (the very same list
// without a look at its items, the very same item without a look at its text).
bool same(const SyncItemList& first, const SyncItemList& second) {
  return first == second || sameSyncItems(*first, *second);
}

const std::string& textOf(const std::string& item) { return item; }
const std::string& textOf(const SyncItem& item) { return *item; }

// A member that is absent counts as null, as everywhere in the app's readers.
const Json* memberOrNull(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

bool observationFlag(const Json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || !it->is_boolean()) throw FormatException(kInvalidObservation);
  return it->get<bool>();
}

}  // namespace

PackageSyncObservation PackageSyncObservation::initialFor(std::string userId) {
  PackageSyncObservation observation;
  observation.userId = std::move(userId);
  return observation;
}

Json PackageSyncObservation::toJson() const {
  Json object = Json::object();
  object["userId"] = userId ? Json(*userId) : Json(nullptr);
  object["lastCompletedAt"] = lastCompletedAt ? Json(formatIso8601Utc(*lastCompletedAt)) : Json(nullptr);
  object["revision"] = revision ? Json(*revision) : Json(nullptr);
  object["acquisitionStarted"] = acquisitionStarted;
  object["acquisitionComplete"] = acquisitionComplete;
  object["queueDrained"] = queueDrained;
  return object;
}

PackageSyncObservation PackageSyncObservation::fromJson(const Json& json) {
  if (!json.is_object()) throw FormatException(kInvalidObservation);
  PackageSyncObservation observation;
  auto userId = json.find("userId");
  if (userId == json.end() || !userId->is_string() || userId->get_ref<const std::string&>().empty()) {
    throw FormatException(kInvalidObservation);
  }
  observation.userId = userId->get<std::string>();
  if (const Json* completed = memberOrNull(json, "lastCompletedAt")) {
    if (!completed->is_string()) throw FormatException(kInvalidObservation);
    std::optional<UtcInstant> instant =
        parseIso8601(completed->get_ref<const std::string&>(), {.allowLocalTime = true});
    if (!instant) throw FormatException(kInvalidDate);
    observation.lastCompletedAt = *instant;
  }
  if (const Json* revision = memberOrNull(json, "revision")) {
    if (!isJsonInteger(*revision) || revision->get<std::int64_t>() < 0) throw FormatException(kInvalidObservation);
    observation.revision = revision->get<std::int64_t>();
  }
  observation.acquisitionStarted = observationFlag(json, "acquisitionStarted");
  observation.acquisitionComplete = observationFlag(json, "acquisitionComplete");
  observation.queueDrained = observationFlag(json, "queueDrained");
  return observation;
}

bool isPackageSyncMetadata(std::string_view item) { return isMetadataObject(parseJson(item, kItemNotJson)); }

namespace {

template <typename Item>
std::optional<Json> metadataIn(const std::vector<Item>& items, std::string_view userId) {
  std::optional<Json> found;
  for (const Item& item : items) {
    Json parsed = parseJson(textOf(item), kItemNotJson);
    if (!isMetadataObject(parsed)) continue;
    // A second item, or one for another user, is corruption, not something to skip.
    const Json* version = memberOrNull(parsed, "version");
    const Json* owner = memberOrNull(parsed, "userId");
    const Json* projection = memberOrNull(parsed, "projection");
    const Json* observation = memberOrNull(parsed, "observation");
    bool valid = version != nullptr && version->is_number() && *version == 1 && owner != nullptr &&
                 owner->is_string() && owner->get_ref<const std::string&>() == userId && !found &&
                 projection != nullptr && projection->is_object() && observation != nullptr && observation->is_object();
    if (!valid) throw FormatException(kInvalidMetadata);
    PackageSyncObservation::fromJson(*observation);
    found = std::move(parsed);
  }
  return found;
}

template <typename Item>
std::optional<std::string> draftKeyIn(const std::vector<Item>& items, std::string_view userId, std::string_view key) {
  std::optional<Json> metadata = metadataIn(items, userId);
  if (!metadata) return std::string(key);
  const Json& projection = metadata->at("projection");
  auto pointer = projection.find(std::string(key));
  if (pointer == projection.end()) return std::string(key);
  if (pointer->is_object()) {
    const Json* packageRef = memberOrNull(*pointer, "packageRef");
    // No current package (the latest server package is a deletion): no draft.
    if (packageRef == nullptr) return std::nullopt;
    if (packageRef->is_string()) return packageRef->get<std::string>();
  }
  throw FormatException(kInvalidPointer);
}

}  // namespace

std::optional<Json> packageSyncMetadata(const std::vector<std::string>& items, std::string_view userId) {
  return metadataIn(items, userId);
}

std::optional<Json> sharedPackageSyncMetadata(const std::vector<SyncItem>& items, std::string_view userId) {
  return metadataIn(items, userId);
}

namespace {

// The write of both entry points; without positions every item is parsed.
// Answers the list written.
QCoro::Task<SyncItemList> persistMetadata(SyncItemList expectedItems,
                                          std::optional<std::vector<std::size_t>> metadataPositions,
                                          PackageSyncObservation observation, OfflineStore& store, std::string userId,
                                          std::optional<Json> projection) {
  if (projection && !projection->is_object()) {
    throw ArgumentError("projection", "Package sync projection must be a JSON object.");
  }
  SyncItemList current = co_await store.pendingSyncItemList(userId);
  if (!same(current, expectedItems)) throw OfflineStoreConflictException();
  std::optional<Json> existing;
  std::vector<SyncItem> candidates;
  if (!metadataPositions) {
    existing = sharedPackageSyncMetadata(*current, userId);
  } else {
    // Only the items that may be metadata are looked into.
    for (std::size_t position : *metadataPositions) {
      if (position >= current->size()) throw OfflineStoreConflictException();
      candidates.push_back((*current)[position]);
    }
    existing = sharedPackageSyncMetadata(candidates, userId);
  }
  // A rewrite keeps the stored item's member order and its other members.
  Json metadata = existing ? std::move(*existing) : Json::object();
  metadata["kind"] = kPackageSyncMetadataKind;
  metadata["version"] = 1;
  metadata["userId"] = userId;
  metadata["observation"] = observation.toJson();
  if (projection) {
    metadata["projection"] = std::move(*projection);
  } else if (!metadata.contains("projection")) {
    metadata["projection"] = Json::object();
  }
  auto text = std::make_shared<const std::string>(writeRecordJson(metadata, kItemNotUtf8));
  // The one metadata item is last and already holds this text (an enqueue
  // marks an acquisition that is marked already): the outbox would be
  // written as it stands, so it is left as it is.
  if (metadataPositions && metadataPositions->size() == 1 && metadataPositions->front() + 1 == current->size() &&
      *current->back() == *text) {
    co_return current;
  }
  // The items kept are the very texts of the list read.
  auto next = std::make_shared<std::vector<SyncItem>>();
  next->reserve(current->size() + 1);
  if (!metadataPositions) {
    for (const SyncItem& item : *current) {
      if (!isPackageSyncMetadata(*item)) next->push_back(item);
    }
  } else {
    std::vector<bool> candidate(current->size(), false);
    for (std::size_t position : *metadataPositions) candidate[position] = true;
    for (std::size_t i = 0; i < current->size(); ++i) {
      if (!candidate[i] || !isPackageSyncMetadata(*(*current)[i])) next->push_back((*current)[i]);
    }
  }
  next->push_back(std::move(text));
  SyncItemList written = std::move(next);
  co_await store.replaceSyncItemListIfUnchanged(written, std::move(current), std::move(userId));
  co_return written;
}

}  // namespace

QCoro::Task<void> persistPackageSyncMetadata(std::vector<std::string> expectedItems, PackageSyncObservation observation,
                                             OfflineStore& store, std::string userId, std::optional<Json> projection) {
  auto expected = std::make_shared<const std::vector<SyncItem>>(shareSyncItems(std::move(expectedItems)));
  // The observation is an aggregate: the call is made outside the co_await expression.
  QCoro::Task<SyncItemList> write = persistMetadata(std::move(expected), std::nullopt, std::move(observation), store,
                                                    std::move(userId), std::move(projection));
  co_await std::move(write);
}

QCoro::Task<SyncItemList> persistPackageSyncMetadataOfKnownItems(SyncItemList expectedItems,
                                                                 std::vector<std::size_t> metadataPositions,
                                                                 PackageSyncObservation observation,
                                                                 OfflineStore& store, std::string userId,
                                                                 std::optional<Json> projection) {
  QCoro::Task<SyncItemList> write =
      persistMetadata(std::move(expectedItems), std::move(metadataPositions), std::move(observation), store,
                      std::move(userId), std::move(projection));
  co_return co_await std::move(write);
}

std::optional<std::string> canonicalPackageDraftKey(const std::vector<std::string>& items, std::string_view userId,
                                                    std::string_view key) {
  return draftKeyIn(items, userId, key);
}

std::optional<std::string> sharedCanonicalPackageDraftKey(const std::vector<SyncItem>& items, std::string_view userId,
                                                          std::string_view key) {
  return draftKeyIn(items, userId, key);
}

PackageSyncPhase choosePackageSyncPhase(const PackageSyncPhaseInputs& inputs) {
  if (inputs.readFailed) return PackageSyncPhase::readFailure;
  if (inputs.conflicted) return PackageSyncPhase::conflicted;
  if (inputs.pending) return PackageSyncPhase::pending;
  if (inputs.offline) return PackageSyncPhase::offline;
  PackageSyncObservation observation =
      inputs.observation.userId == inputs.accountUserId ? inputs.observation : PackageSyncObservation{};
  if (!observation.acquisitionComplete) {
    return observation.acquisitionStarted ? PackageSyncPhase::incomplete : PackageSyncPhase::unknown;
  }
  if (observation.queueDrained) {
    return observation.lastCompletedAt ? PackageSyncPhase::complete : PackageSyncPhase::unknown;
  }
  return PackageSyncPhase::pending;
}

}  // namespace zelvane
