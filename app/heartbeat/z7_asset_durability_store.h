// The asset-durability marks of a user's Z7 packages, as the package staging
// recovery reads and cleans them up. Implementations run every operation
// under the user's account-closure lock; a closed account has no marks and
// refuses writes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "app/heartbeat/z7_asset_durability_readback.h"

namespace zelvane {

class Z7AssetDurabilityStore {
 public:
  virtual ~Z7AssetDurabilityStore() = default;

  // The mark of the reference (a Z7 package reference, else FormatException
  // "Z7 package reference is invalid."), or none.
  virtual QCoro::Task<std::optional<Z7AssetDurabilityReadback>> read(std::string packageReference,
                                                                     std::string userId) = 0;
  // The marks in PENDING_HEARTBEAT or LOCAL_CLEANUP_PENDING, by reference.
  virtual QCoro::Task<std::vector<Z7AssetDurabilityReadback>> readLocalRecoveryCandidates(std::string userId) = 0;
  // Moves a PENDING_HEARTBEAT mark of the same binding to
  // LOCAL_CLEANUP_PENDING (or answers one already there); none otherwise.
  // FormatException "Z7 asset cleanup owner binding is invalid." for a mark of
  // another user.
  virtual QCoro::Task<std::optional<Z7AssetDurabilityReadback>> beginLocalCleanup(Z7AssetDurabilityReadback mark,
                                                                                  std::string userId) = 0;
  // Removes the LOCAL_CLEANUP_PENDING mark of the same binding; nothing when
  // no mark is stored; StateError "Z7 asset cleanup state changed before
  // completion." for anything else. FormatException "Z7 asset cleanup binding
  // is invalid." unless the mark is the user's and LOCAL_CLEANUP_PENDING.
  virtual QCoro::Task<void> completeLocalCleanup(Z7AssetDurabilityReadback mark, std::string userId) = 0;
};

}  // namespace zelvane
