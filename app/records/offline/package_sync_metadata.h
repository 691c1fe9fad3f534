// The package-sync metadata: one extra item in an account's outbox recording
// what the device last learned about the account's packages on the server
// (the observation), which package each asset currently points to (the
// projection) and which queued operations a conflict review retired. Living
// inside the outbox, every change to it goes through the outbox's
// compare-and-swap, so an observation always describes the outbox it was
// written with.
#pragma once

#include <QCoroTask>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/json.h"
#include "app/core/utc_instant.h"
#include "app/records/offline/offline_store.h"

namespace zelvane {

inline constexpr std::string_view kPackageSyncMetadataKind = "encryptedPackageSyncMetadata";

struct PackageSyncObservation {
  // Absent only in the view model's empty default.
  std::optional<std::string> userId;
  // When an acquisition last completed with the queue drained.
  std::optional<UtcInstant> lastCompletedAt;
  // The server package revision seen at the last acquisition (≥ 0).
  std::optional<std::int64_t> revision;
  bool acquisitionStarted = false;
  bool acquisitionComplete = false;
  bool queueDrained = false;

  // The observation of an account that has no metadata item yet.
  static PackageSyncObservation initialFor(std::string userId);

  // Exactly "userId", "lastCompletedAt", "revision", "acquisitionStarted",
  // "acquisitionComplete", "queueDrained", in this order; absent values null.
  Json toJson() const;
  // FormatException "Invalid package sync observation." unless "userId" is a
  // non-empty string, "lastCompletedAt" null or a string (an ISO 8601
  // date-time; the date reader's error otherwise), "revision" null or an
  // integer ≥ 0, and the three flags booleans.
  static PackageSyncObservation fromJson(const Json& json);

  bool operator==(const PackageSyncObservation&) const = default;
};

// Whether the item is a JSON object whose "kind" is the metadata kind. An item
// that is not JSON fails with the parser's FormatException.
bool isPackageSyncMetadata(std::string_view item);

// The account's metadata object, or none when no item is a metadata item. A
// metadata item of another version or user, a second one, or one whose
// projection or observation is malformed fails with FormatException "Invalid
// package synchronization metadata." (or the observation's own error); so
// does an item that is not JSON (the parser's error).
std::optional<Json> packageSyncMetadata(const std::vector<std::string>& items, std::string_view userId);
// The same over shared items.
std::optional<Json> sharedPackageSyncMetadata(const std::vector<SyncItem>& items, std::string_view userId);

// Rewrites the account's metadata item through the store's compare-and-swap:
// OfflineStoreConflictException when the outbox is not `expectedItems`. Keeps
// every other item in order and every other member of the stored metadata
// (such as "retiredOperations"); the projection is replaced only when one is
// given. The metadata item always ends up last. `store` must outlive the call.
QCoro::Task<void> persistPackageSyncMetadata(std::vector<std::string> expectedItems, PackageSyncObservation observation,
                                             OfflineStore& store, std::string userId,
                                             std::optional<Json> projection = std::nullopt);

// The same write for a caller that knows the items it expects: given as the
// shared list it read, with the positions in it of its metadata items; every
// other item must be an operation item (a JSON object of another kind),
// which is then not parsed again, so the cost does not grow with the parsing
// of every queued operation. Answers the list it wrote; when the one metadata
// item is last and already holds the text it would write, nothing is written
// and the list read is the answer.
QCoro::Task<SyncItemList> persistPackageSyncMetadataOfKnownItems(SyncItemList expectedItems,
                                                                 std::vector<std::size_t> metadataPositions,
                                                                 PackageSyncObservation observation,
                                                                 OfflineStore& store, std::string userId,
                                                                 std::optional<Json> projection = std::nullopt);

// The draft key to read for `key`: the key itself unless the projection has a
// member named by it, whose "packageRef" (a string, or null: no draft) is the
// answer; any other member fails with FormatException "Invalid canonical
// package pointer.".
std::optional<std::string> canonicalPackageDraftKey(const std::vector<std::string>& items, std::string_view userId,
                                                    std::string_view key);
// The same over shared items.
std::optional<std::string> sharedCanonicalPackageDraftKey(const std::vector<SyncItem>& items, std::string_view userId,
                                                          std::string_view key);

// The summary of package synchronisation shown to the owner.
enum class PackageSyncPhase { unknown, readFailure, pending, conflicted, incomplete, complete, offline };

struct PackageSyncPhaseInputs {
  // The last read of the outbox failed.
  bool readFailed = false;
  // One or more queued operations are parked for conflict review.
  bool conflicted = false;
  // An operation is queued, or an asset's durability record is not committed.
  bool pending = false;
  bool offline = false;
  PackageSyncObservation observation{};
  // The signed-in account; an observation of another account counts as none.
  std::string accountUserId{};
};

PackageSyncPhase choosePackageSyncPhase(const PackageSyncPhaseInputs& inputs);

}  // namespace zelvane
