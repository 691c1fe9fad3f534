// One asset-durability mark: how far the newest version of one Z7 package
// (by reference, key id and ciphertext object) has got towards a committed
// check-in. Immutable; every construction checks the whole mark.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvane {

enum class Z7AssetDurabilityState { pendingHeartbeat, localCleanupPending, committed, safetyHold };

// "PENDING_HEARTBEAT", "LOCAL_CLEANUP_PENDING", "COMMITTED", "SAFETY_HOLD".
std::string_view z7AssetDurabilityStateWireValue(Z7AssetDurabilityState state);
std::optional<Z7AssetDurabilityState> z7AssetDurabilityStateFromWireValue(std::string_view text);

class Z7AssetDurabilityReadback {
 public:
  // FormatExceptions: the user id as `userId` and the operation id as
  // `heartbeatOperationId` must be canonical UUIDs; "Z7 asset durability
  // binding is invalid." for a reference, key id or size (at least 1) of the
  // wrong form; the digest must be 32 bytes of canonical base64url (as
  // `ciphertextObjectSha256`); "Z7 asset durability state binding is invalid."
  // unless the operation id and generation are both absent (pending and
  // cleanup states) or both present with a generation of at least 1.
  static Z7AssetDurabilityReadback create(std::string userId, std::string packageReference, std::string packageKeyId,
                                          std::string ciphertextObjectSha256, std::int64_t ciphertextObjectSizeBytes,
                                          Z7AssetDurabilityState state,
                                          std::optional<std::string> heartbeatOperationId = std::nullopt,
                                          std::optional<std::int64_t> ownerReleaseGeneration = std::nullopt);

  const std::string& userId() const { return userId_; }
  const std::string& packageReference() const { return packageReference_; }
  const std::string& packageKeyId() const { return packageKeyId_; }
  const std::string& ciphertextObjectSha256() const { return ciphertextObjectSha256_; }
  std::int64_t ciphertextObjectSizeBytes() const { return ciphertextObjectSizeBytes_; }
  Z7AssetDurabilityState state() const { return state_; }
  const std::optional<std::string>& heartbeatOperationId() const { return heartbeatOperationId_; }
  const std::optional<std::int64_t>& ownerReleaseGeneration() const { return ownerReleaseGeneration_; }

  // Equal user, reference, key id, digest and size.
  bool hasSameBinding(const Z7AssetDurabilityReadback& other) const;
  // The same binding in another state, without operation id or generation
  // unless given.
  Z7AssetDurabilityReadback withState(Z7AssetDurabilityState state,
                                      std::optional<std::string> heartbeatOperationId = std::nullopt,
                                      std::optional<std::int64_t> ownerReleaseGeneration = std::nullopt) const;

  bool operator==(const Z7AssetDurabilityReadback&) const = default;

 private:
  Z7AssetDurabilityReadback() = default;
  std::string userId_;
  std::string packageReference_;
  std::string packageKeyId_;
  std::string ciphertextObjectSha256_;
  std::int64_t ciphertextObjectSizeBytes_ = 0;
  Z7AssetDurabilityState state_ = Z7AssetDurabilityState::pendingHeartbeat;
  std::optional<std::string> heartbeatOperationId_;
  std::optional<std::int64_t> ownerReleaseGeneration_;
};

}  // namespace zelvane
