/*
 * Holds each user's durability marks in nested maps and moves them between states. markPending
 * starts a mark; from there a heartbeat takes it to committed or safety hold, or beginLocalCleanup
 * takes it to localCleanupPending and completeLocalCleanup erases it. The asynchronous operations
 * check their ids before they look at the fence, after which reads answer empty and writes throw.
 * writes_ counts operations that stored or erased something, not the marks they touched, and a
 * direct put by a test is not counted.
 */
#include "tests/support/heartbeat/fake_z7_asset_durability_store.h"

#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"
#include "app/vault_crypto/vault_local_package_key.h"

namespace zelvane {

// Callers run this after their argument checks, so a malformed id gives FormatException even for a
// fenced account.
void FakeZ7AssetDurabilityStore::requireOpen(const std::string& userId) const {
  if (fenced_.count(userId) > 0) throw StateError("Z7 account-local state has been purged.");
}

// Ignores the fence and uses find, so looking adds no entry for an unknown user. A test can still
// see a fenced user's marks here until one of the two read operations drops them.
std::optional<Z7AssetDurabilityReadback> FakeZ7AssetDurabilityStore::stored(const std::string& userId,
                                                                            const std::string& packageReference) const {
  const auto user = marks_.find(userId);
  if (user == marks_.end()) return std::nullopt;
  const auto mark = user->second.find(packageReference);
  if (mark == user->second.end()) return std::nullopt;
  return mark->second;
}

QCoro::Task<std::optional<Z7AssetDurabilityReadback>> FakeZ7AssetDurabilityStore::read(std::string packageReference,
                                                                                       std::string userId) {
  requireCanonicalZelvaneUuid(userId, "userId");
  if (!isZ7VaultPackageReference(packageReference)) throw FormatException("Z7 package reference is invalid.");
  // fence() only records the user; the marks themselves go at the first read after it. The caller
  // gets an empty result, not an error.
  if (fenced_.count(userId) > 0) {
    marks_.erase(userId);
    co_return std::nullopt;
  }
  co_return stored(userId, packageReference);
}

QCoro::Task<std::vector<Z7AssetDurabilityReadback>> FakeZ7AssetDurabilityStore::readLocalRecoveryCandidates(
    std::string userId) {
  requireCanonicalZelvaneUuid(userId, "userId");
  std::vector<Z7AssetDurabilityReadback> candidates;
  if (fenced_.count(userId) > 0) {
    marks_.erase(userId);
    co_return candidates;
  }
  // The map is sorted, so candidates come in order of package reference. Committed and held marks
  // are left out.
  for (const auto& [reference, mark] : marks_[userId]) {
    if (mark.state() == Z7AssetDurabilityState::pendingHeartbeat ||
        mark.state() == Z7AssetDurabilityState::localCleanupPending) {
      candidates.push_back(mark);
    }
  }
  co_return candidates;
}

QCoro::Task<std::optional<Z7AssetDurabilityReadback>> FakeZ7AssetDurabilityStore::beginLocalCleanup(
    Z7AssetDurabilityReadback mark, std::string userId) {
  requireCanonicalZelvaneUuid(userId, "userId");
  if (mark.userId() != userId) throw FormatException("Z7 asset cleanup owner binding is invalid.");
  requireOpen(userId);
  const std::optional<Z7AssetDurabilityReadback> current = stored(userId, mark.packageReference());
  // The stored mark decides, not the caller's copy: if it is gone or bound to another package
  // content, there is nothing this caller may clean up.
  if (!current.has_value() || !current->hasSameBinding(mark)) co_return std::nullopt;
  // Beginning again is allowed and counts no write, so an interrupted clean-up can be resumed.
  if (current->state() == Z7AssetDurabilityState::localCleanupPending) co_return current;
  // A committed or held mark must not be cleaned up, so it gives the same empty answer as a
  // missing one.
  if (current->state() != Z7AssetDurabilityState::pendingHeartbeat) co_return std::nullopt;
  Z7AssetDurabilityReadback cleanup = current->withState(Z7AssetDurabilityState::localCleanupPending);
  put(cleanup);
  ++writes_;
  co_return cleanup;
}

QCoro::Task<void> FakeZ7AssetDurabilityStore::completeLocalCleanup(Z7AssetDurabilityReadback mark, std::string userId) {
  requireCanonicalZelvaneUuid(userId, "userId");
  // The caller must pass the mark that beginLocalCleanup returned; its earlier copy, still in
  // pendingHeartbeat, is refused.
  if (mark.userId() != userId || mark.state() != Z7AssetDurabilityState::localCleanupPending) {
    throw FormatException("Z7 asset cleanup binding is invalid.");
  }
  requireOpen(userId);
  // The scripted failure works once and is used up only here, so a call refused by the checks
  // above leaves it armed for the next one.
  if (failNextCompletion_) {
    failNextCompletion_ = false;
    throw StateError("store unavailable");
  }
  const std::optional<Z7AssetDurabilityReadback> current = stored(userId, mark.packageReference());
  // A mark already erased counts as done, so repeating a finished clean-up succeeds without
  // another write.
  if (!current.has_value()) co_return;
  if (current->state() != Z7AssetDurabilityState::localCleanupPending || !current->hasSameBinding(mark)) {
    throw StateError("Z7 asset cleanup state changed before completion.");
  }
  marks_[userId].erase(mark.packageReference());
  ++writes_;
}

QCoro::Task<Z7AssetDurabilityReadback> FakeZ7AssetDurabilityStore::markPending(Z7StablePackageManifest manifest,
                                                                               std::string userId) {
  requireCanonicalZelvaneUuid(userId, "userId");
  requireOpen(userId);
  Z7AssetDurabilityReadback mark = Z7AssetDurabilityReadback::create(
      userId, manifest.packageReference, manifest.packageKeyId, manifest.ciphertextObjectSha256,
      manifest.ciphertextObjectSizeBytes, Z7AssetDurabilityState::pendingHeartbeat);
  const std::optional<Z7AssetDurabilityReadback> existing = stored(userId, manifest.packageReference);
  // Checked before any binding: while a clean-up is open, even a manifest with other content may
  // not take over the reference.
  if (existing && existing->state() == Z7AssetDurabilityState::localCleanupPending) {
    throw StateError("Z7 package local cleanup is still pending.");
  }
  // The stored mark is returned as it is, so it keeps the operation id and generation its check-in
  // gave it.
  if (existing &&
      (existing->state() == Z7AssetDurabilityState::committed ||
       existing->state() == Z7AssetDurabilityState::safetyHold) &&
      existing->hasSameBinding(mark)) {
    co_return *existing;
  }
  // Reached with no mark, with a pending one, or with a committed or held one of another binding;
  // the last goes back to pendingHeartbeat, since its check-in covered other content.
  put(mark);
  ++writes_;
  co_return mark;
}

// Shared by the two check-in marks below. It collects the bindings of all child packages first,
// then passes once over the user's marks.
void FakeZ7AssetDurabilityStore::markHeartbeat(const std::vector<Z7HeartbeatJournalChild>& children,
                                               const std::string& operationId, std::int64_t generation,
                                               bool fromSafetyHold, Z7AssetDurabilityState target,
                                               const std::string& userId) {
  requireCanonicalZelvaneUuid(userId, "userId");
  requireCanonicalZelvaneUuid(operationId, "operationId");
  if (generation < 1) throw FormatException("Z7 heartbeat durability generation is invalid.");
  requireOpen(userId);
  std::set<std::string> bindings;
  for (const auto& child : children) {
    for (const auto& package : child.packages()) {
      // The three parts form one key, such as "k1:d1:2048". The package reference is not among
      // them, so two marks with equal parts both move.
      bindings.insert(package.packageKeyId() + ":" + package.ciphertextObjectSha256() + ":" +
                      std::to_string(package.ciphertextObjectSizeBytes()));
    }
  }
  bool changed = false;
  for (auto& [reference, mark] : marks_[userId]) {
    // A mark in localCleanupPending is never a source, so a check-in cannot pull it out of its
    // clean-up; a committed one keeps its first operation and generation.
    const bool source = mark.state() == Z7AssetDurabilityState::pendingHeartbeat ||
                        (fromSafetyHold && mark.state() == Z7AssetDurabilityState::safetyHold);
    const std::string binding = mark.packageKeyId() + ":" + mark.ciphertextObjectSha256() + ":" +
                                std::to_string(mark.ciphertextObjectSizeBytes());
    if (source && bindings.count(binding) > 0) {
      mark = mark.withState(target, operationId, generation);
      changed = true;
    }
  }
  // One call counts as one write even if it moved three marks, and as none if nothing matched,
  // which is not an error.
  if (changed) ++writes_;
}

QCoro::Task<void> FakeZ7AssetDurabilityStore::markHeartbeatCommitted(std::vector<Z7HeartbeatJournalChild> children,
                                                                     std::string operationId,
                                                                     std::int64_t ownerReleaseGeneration,
                                                                     std::string userId) {
  // Passing true lets a later successful check-in release marks from safety hold.
  markHeartbeat(children, operationId, ownerReleaseGeneration, true, Z7AssetDurabilityState::committed, userId);
  co_return;
}

QCoro::Task<void> FakeZ7AssetDurabilityStore::markHeartbeatSafetyHold(std::vector<Z7HeartbeatJournalChild> children,
                                                                      std::string operationId,
                                                                      std::int64_t ownerReleaseGeneration,
                                                                      std::string userId) {
  // With false only pending marks move, so a mark already on hold keeps the operation and
  // generation that put it there.
  markHeartbeat(children, operationId, ownerReleaseGeneration, false, Z7AssetDurabilityState::safetyHold, userId);
  co_return;
}

}  // namespace zelvane
