/*
 * Maps durability states to and from their stored text and builds marks whose fields fit together.
 * A mark is filled in create, which checks each field and then whether operation id and generation
 * suit the state; withState copies the binding and goes through the same checks again.
 * hasSameBinding leaves out state, operation id and generation, so two marks of one package
 * version at different stages still match.
 */
#include "app/vault_crypto/durability/z7_asset_durability_readback.h"

#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"
#include "app/vault_crypto/vault_local_package_key.h"

namespace zelvane {

std::string_view z7AssetDurabilityStateWireValue(Z7AssetDurabilityState state) {
  switch (state) {
    case Z7AssetDurabilityState::pendingHeartbeat:
      return "PENDING_HEARTBEAT";
    case Z7AssetDurabilityState::localCleanupPending:
      return "LOCAL_CLEANUP_PENDING";
    case Z7AssetDurabilityState::committed:
      return "COMMITTED";
    case Z7AssetDurabilityState::safetyHold:
      return "SAFETY_HOLD";
  }
  // Reached only by a value outside the four enumerators.
  return "";
}

std::optional<Z7AssetDurabilityState> z7AssetDurabilityStateFromWireValue(std::string_view text) {
  for (Z7AssetDurabilityState state :
       {Z7AssetDurabilityState::pendingHeartbeat, Z7AssetDurabilityState::localCleanupPending,
        Z7AssetDurabilityState::committed, Z7AssetDurabilityState::safetyHold}) {
    // Reusing the forward mapping keeps both directions in step. The match is exact, so
    // "committed" in lower case gives nullopt, and a state absent from the list above could be
    // written but not read back.
    if (z7AssetDurabilityStateWireValue(state) == text) return state;
  }
  return std::nullopt;
}

Z7AssetDurabilityReadback Z7AssetDurabilityReadback::create(
    std::string userId, std::string packageReference, std::string packageKeyId, std::string ciphertextObjectSha256,
    std::int64_t ciphertextObjectSizeBytes, Z7AssetDurabilityState state,
    std::optional<std::string> heartbeatOperationId, std::optional<std::int64_t> ownerReleaseGeneration) {
  requireCanonicalZelvaneUuid(userId, "userId");
  if (!isZ7VaultPackageReference(packageReference) || !isZ7PackageKeyId(packageKeyId) ||
      ciphertextObjectSizeBytes < 1) {
    throw FormatException("Z7 asset durability binding is invalid.");
  }
  requireCanonicalZelvaneBase64Url(ciphertextObjectSha256, 32, "ciphertextObjectSha256");
  if (heartbeatOperationId.has_value()) requireCanonicalZelvaneUuid(*heartbeatOperationId, "heartbeatOperationId");
  const bool local =
      state == Z7AssetDurabilityState::pendingHeartbeat || state == Z7AssetDurabilityState::localCleanupPending;
  // pendingHeartbeat with a generation of 3 fails even without an operation id, and committed with
  // an id but generation 0 fails too. has_value is tested before the generation is dereferenced.
  const bool bindingValid =
      local ? (!heartbeatOperationId.has_value() && !ownerReleaseGeneration.has_value())
            : (heartbeatOperationId.has_value() && ownerReleaseGeneration.has_value() && *ownerReleaseGeneration >= 1);
  if (!bindingValid) throw FormatException("Z7 asset durability state binding is invalid.");
  // The strings are moved only from here on, after the checks have read them.
  Z7AssetDurabilityReadback mark;
  mark.userId_ = std::move(userId);
  mark.packageReference_ = std::move(packageReference);
  mark.packageKeyId_ = std::move(packageKeyId);
  mark.ciphertextObjectSha256_ = std::move(ciphertextObjectSha256);
  mark.ciphertextObjectSizeBytes_ = ciphertextObjectSizeBytes;
  mark.state_ = state;
  mark.heartbeatOperationId_ = std::move(heartbeatOperationId);
  mark.ownerReleaseGeneration_ = ownerReleaseGeneration;
  return mark;
}

bool Z7AssetDurabilityReadback::hasSameBinding(const Z7AssetDurabilityReadback& other) const {
  return userId_ == other.userId_ && packageReference_ == other.packageReference_ &&
         packageKeyId_ == other.packageKeyId_ && ciphertextObjectSha256_ == other.ciphertextObjectSha256_ &&
         ciphertextObjectSizeBytes_ == other.ciphertextObjectSizeBytes_;
}

Z7AssetDurabilityReadback Z7AssetDurabilityReadback::withState(
    Z7AssetDurabilityState state, std::optional<std::string> heartbeatOperationId,
    std::optional<std::int64_t> ownerReleaseGeneration) const {
  // An omitted id or generation is dropped, not carried over, so moving to committed or safetyHold
  // without both throws.
  return create(userId_, packageReference_, packageKeyId_, ciphertextObjectSha256_, ciphertextObjectSizeBytes_, state,
                std::move(heartbeatOperationId), ownerReleaseGeneration);
}

}  // namespace zelvane
