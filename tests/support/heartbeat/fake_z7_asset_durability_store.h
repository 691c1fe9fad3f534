// An in-memory asset-durability store for tests, with the behaviour the
// package staging recovery relies on: per-user marks by package reference,
// the closure fence (a fenced account has no marks and refuses writes), the
// cleanup state machine, and a scripted failure of the next completion.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/vault_crypto/durability/z7_asset_durability_store.h"

namespace zelvane {

class FakeZ7AssetDurabilityStore final : public Z7AssetDurabilityStore {
 public:
  // The check-in operations: markPending puts a PENDING_HEARTBEAT mark (a
  // COMMITTED or SAFETY_HOLD mark of the same binding stays); the two
  // check-in marks move every mark of the user whose key id, digest and size
  // a child package carries.
  QCoro::Task<Z7AssetDurabilityReadback> markPending(Z7StablePackageManifest manifest, std::string userId) override;
  QCoro::Task<void> markHeartbeatCommitted(std::vector<Z7HeartbeatJournalChild> children, std::string operationId,
                                           std::int64_t ownerReleaseGeneration, std::string userId) override;
  QCoro::Task<void> markHeartbeatSafetyHold(std::vector<Z7HeartbeatJournalChild> children, std::string operationId,
                                            std::int64_t ownerReleaseGeneration, std::string userId) override;
  QCoro::Task<std::optional<Z7AssetDurabilityReadback>> read(std::string packageReference, std::string userId) override;
  QCoro::Task<std::vector<Z7AssetDurabilityReadback>> readLocalRecoveryCandidates(std::string userId) override;
  QCoro::Task<std::optional<Z7AssetDurabilityReadback>> beginLocalCleanup(Z7AssetDurabilityReadback mark,
                                                                          std::string userId) override;
  QCoro::Task<void> completeLocalCleanup(Z7AssetDurabilityReadback mark, std::string userId) override;

  // Test set-up and inspection.
  void put(const Z7AssetDurabilityReadback& mark) {
    marks_[mark.userId()].insert_or_assign(mark.packageReference(), mark);
  }
  std::optional<Z7AssetDurabilityReadback> stored(const std::string& userId, const std::string& packageReference) const;
  void fence(const std::string& userId) { fenced_.insert(userId); }
  // The next completeLocalCleanup fails with StateError "store unavailable"
  // before it changes anything.
  void failNextCompletion() { failNextCompletion_ = true; }
  int writes() const { return writes_; }

 private:
  void requireOpen(const std::string& userId) const;
  void markHeartbeat(const std::vector<Z7HeartbeatJournalChild>& children, const std::string& operationId,
                     std::int64_t generation, bool fromSafetyHold, Z7AssetDurabilityState target,
                     const std::string& userId);
  std::map<std::string, std::map<std::string, Z7AssetDurabilityReadback>> marks_;
  std::set<std::string> fenced_;
  bool failNextCompletion_ = false;
  int writes_ = 0;
};

}  // namespace zelvane
