// The asset-durability marks of a user in the secure store: one entry per
// user holding the JSON array of the marks, sorted by package reference.
// Every operation but the purge reads the whole list under the user's
// account-closure lock and writes it whole or not at all, so two instances
// never lose each other's updates.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>

#include "app/core/json.h"
#include "app/storage/z7_local_account_closure_fence.h"
#include "app/vault_crypto/durability/z7_asset_durability_store.h"

namespace zelvane {

class ZelvaneSecureStorage;

inline constexpr char kZ7AssetDurabilityKeyName[] = "zelvane.vault.z7AssetDurability.v1";

class Z7AssetDurabilityAccountClosurePurger {
 public:
  virtual ~Z7AssetDurabilityAccountClosurePurger() = default;
  virtual QCoro::Task<void> purgeZ7AssetDurabilityForAccount(std::string userId) = 0;
};

// The nine keys of a stored mark, in their order, and back.
Json z7AssetDurabilityMarkToJson(const Z7AssetDurabilityReadback& mark);
Z7AssetDurabilityReadback z7AssetDurabilityMarkFromJson(const Json& json);

// "zelvane.user.<id>.vault.z7AssetDurability.v1.<id>" for the normalised id.
std::string z7AssetDurabilityStorageKey(std::string_view userId);

class SecureZ7AssetDurabilityStore final : public Z7AssetDurabilityStore, public Z7AssetDurabilityAccountClosurePurger {
 public:
  // The storage must outlive the store.
  explicit SecureZ7AssetDurabilityStore(ZelvaneSecureStorage& storage) : storage_(storage), fence_(storage) {}

  QCoro::Task<Z7AssetDurabilityReadback> markPending(Z7StablePackageManifest manifest, std::string userId) override;
  QCoro::Task<void> markHeartbeatCommitted(std::vector<Z7HeartbeatJournalChild> children, std::string operationId,
                                           std::int64_t ownerReleaseGeneration, std::string userId) override;
  QCoro::Task<void> markHeartbeatSafetyHold(std::vector<Z7HeartbeatJournalChild> children, std::string operationId,
                                            std::int64_t ownerReleaseGeneration, std::string userId) override;
  QCoro::Task<std::optional<Z7AssetDurabilityReadback>> beginLocalCleanup(Z7AssetDurabilityReadback mark,
                                                                          std::string userId) override;
  QCoro::Task<void> completeLocalCleanup(Z7AssetDurabilityReadback mark, std::string userId) override;
  QCoro::Task<std::optional<Z7AssetDurabilityReadback>> read(std::string packageReference, std::string userId) override;
  QCoro::Task<std::vector<Z7AssetDurabilityReadback>> readLocalRecoveryCandidates(std::string userId) override;
  QCoro::Task<void> purgeZ7AssetDurabilityForAccount(std::string userId) override;

 private:
  QCoro::Task<std::vector<Z7AssetDurabilityReadback>> readAll(std::string userId);
  QCoro::Task<void> writeAll(std::vector<Z7AssetDurabilityReadback> marks, std::string userId);
  QCoro::Task<void> requireNotFenced(std::string userId);
  QCoro::Task<bool> purgeIfFenced(std::string userId);
  QCoro::Task<Z7AssetDurabilityReadback> markPendingLocked(Z7StablePackageManifest manifest, std::string userId);
  QCoro::Task<void> markHeartbeat(std::vector<Z7HeartbeatJournalChild> children, std::string operationId,
                                  std::int64_t ownerReleaseGeneration, bool fromSafetyHold,
                                  Z7AssetDurabilityState target, std::string userId);
  QCoro::Task<void> markHeartbeatLocked(std::vector<Z7HeartbeatJournalChild> children, std::string operationId,
                                        std::int64_t ownerReleaseGeneration, bool fromSafetyHold,
                                        Z7AssetDurabilityState target, std::string userId);
  QCoro::Task<std::optional<Z7AssetDurabilityReadback>> beginLocalCleanupLocked(Z7AssetDurabilityReadback mark,
                                                                                std::string userId);
  QCoro::Task<void> completeLocalCleanupLocked(Z7AssetDurabilityReadback mark, std::string userId);
  QCoro::Task<std::optional<Z7AssetDurabilityReadback>> readLocked(std::string packageReference, std::string userId);
  QCoro::Task<std::vector<Z7AssetDurabilityReadback>> readCandidatesLocked(std::string userId);
  QCoro::Task<void> purgeLocked(std::string userId);

  ZelvaneSecureStorage& storage_;
  Z7LocalAccountClosureFence fence_;
};

// The store over `storage` (which must outlive it).
std::shared_ptr<SecureZ7AssetDurabilityStore> createZ7AssetDurabilityStore(ZelvaneSecureStorage& storage);

}  // namespace zelvane
