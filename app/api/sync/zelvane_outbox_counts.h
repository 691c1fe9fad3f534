// What an account's outbox holds, as the sync status shows it: its queued
// operations, how many of them are parked, the package keys of its queued
// package stores, and the package-sync observation of its metadata item (an
// observation with every flag false when there is none).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "app/records/offline/package_sync_metadata.h"

namespace zelvane {

struct ZelvaneOutboxCounts {
  std::int64_t operations = 0;
  std::int64_t parked = 0;
  // The key ids of the queued package stores: uploads not yet taken by the
  // server.
  std::set<std::string> queuedPackageKeyIds;
  PackageSyncObservation observation;
};

// The counts of the outbox items read for `userId`. An operation item that
// does not decode, or a metadata observation that does not, fails as its
// reader does.
ZelvaneOutboxCounts zelvaneOutboxCounts(const std::vector<std::string>& items, const std::string& userId);

}  // namespace zelvane
