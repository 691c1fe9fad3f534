/*
 * Counts the operation items, the parked ones and the distinct key ids of queued stores in one
 * pass that skips metadata items, then reads the observation from the same list in a second lookup
 * for the given user.
 */
#include "app/api/sync/zelvane_outbox_counts.h"

#include <optional>

#include "app/api/sync/zelvane_sync_operation.h"
#include "app/core/json.h"

namespace zelvane {

namespace {
constexpr char kInvalidMetadata[] = "Invalid package synchronization metadata.";
}  // namespace

ZelvaneOutboxCounts zelvaneOutboxCounts(const std::vector<std::string>& items, const std::string& userId) {
  ZelvaneOutboxCounts counts;
  for (const std::string& item : items) {
    if (isPackageSyncMetadata(item)) continue;
    const ZelvaneSyncOperation operation = ZelvaneSyncOperation::fromStorageItem(item);
    ++counts.operations;
    if (operation.parked()) ++counts.parked;
    // The key ids form a set, so two queued stores with one key id add a single entry, though
    // operations grows by two.
    if (operation.kind() == ZelvaneSyncOperationKind::storeEncryptedPackage && operation.envelope().has_value())
      counts.queuedPackageKeyIds.insert(operation.envelope()->keyId());
  }
  const std::optional<Json> metadata = packageSyncMetadata(items, userId);
  counts.observation =
      metadata ? PackageSyncObservation::fromJson(requireObjectMember(*metadata, "observation", kInvalidMetadata))
               : PackageSyncObservation::initialFor(userId);
  return counts;
}

}  // namespace zelvane
