// The asset-durability marks of a user's Z7 packages, as the package staging
// recovery reads and cleans them up. Implementations run every operation
// under the user's account-closure lock; a closed account has no marks and
// refuses writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "app/vault_crypto/durability/z7_asset_durability_readback.h"
#include "app/vault_crypto/durability/z7_heartbeat_operation_journal.h"
#include "app/vault_crypto/z7_stable_package_manifest.h"

namespace zelvane {

class Z7AssetDurabilityStore {
 public:
  virtual ~Z7AssetDurabilityStore() = default;

  // Marks the manifest's package version PENDING_HEARTBEAT and answers the
  // mark now in force: a COMMITTED or SAFETY_HOLD mark of the same key id,
  // digest and size stays as it is. StateError "Z7 package local cleanup is
  // still pending." while the reference's cleanup runs.
  virtual QCoro::Task<Z7AssetDurabilityReadback> markPending(Z7StablePackageManifest manifest, std::string userId) = 0;
  // Moves the PENDING_HEARTBEAT and SAFETY_HOLD marks whose key id, digest
  // and size a package of the children carries to COMMITTED with the
  // operation id and generation. FormatException "Z7 heartbeat durability
  // generation is invalid." for a generation below 1.
  virtual QCoro::Task<void> markHeartbeatCommitted(std::vector<Z7HeartbeatJournalChild> children,
                                                   std::string operationId, std::int64_t ownerReleaseGeneration,
                                                   std::string userId) = 0;
  // As markHeartbeatCommitted, from PENDING_HEARTBEAT only, to SAFETY_HOLD.
  virtual QCoro::Task<void> markHeartbeatSafetyHold(std::vector<Z7HeartbeatJournalChild> children,
                                                    std::string operationId, std::int64_t ownerReleaseGeneration,
                                                    std::string userId) = 0;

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
