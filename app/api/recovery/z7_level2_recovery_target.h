// The new installation as the target of a recovery: the device and install
// it will be, the owner-key authority generation it will hold, its Ed25519
// signing key and its P-256 sealing key. Both recoveries (the current one and
// the level-2 claim) send it to the server in the same JSON form.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "app/core/json.h"

namespace zelvane {

class Z7Level2RecoveryTarget {
 public:
  // Checks, in order: both ids canonical UUIDs ("targetDeviceId",
  // "targetClientInstallId"); the generation above 0 (ArgumentError
  // "candidateGeneration", "must be positive"); the signing key canonical
  // base64url of 32 bytes ("targetSigningPublicKey must decode to 32
  // bytes."); the sealing key a public P-256 JWK (kept as a validated copy).
  Z7Level2RecoveryTarget(std::string targetDeviceId, std::string targetClientInstallId,
                         std::int64_t candidateGeneration, std::string targetSigningPublicKey,
                         const Json& targetSealingPublicJwk);

  const std::string& targetDeviceId() const { return targetDeviceId_; }
  const std::string& targetClientInstallId() const { return targetClientInstallId_; }
  std::int64_t candidateGeneration() const { return candidateGeneration_; }
  const std::string& targetSigningPublicKey() const { return targetSigningPublicKey_; }
  // A copy: nothing a caller does to it reaches the target.
  Json targetSealingPublicJwk() const { return targetSealingPublicJwk_; }

  // "target_device_id", "target_client_install_id", "candidate_generation",
  // "target_signing_public_key", "target_sealing_public_jwk", in that order.
  Json toJson() const;

  bool operator==(const Z7Level2RecoveryTarget&) const = default;

 private:
  std::string targetDeviceId_;
  std::string targetClientInstallId_;
  std::int64_t candidateGeneration_;
  std::string targetSigningPublicKey_;
  Json targetSealingPublicJwk_;
};

std::ostream& operator<<(std::ostream& out, const Z7Level2RecoveryTarget& target);

}  // namespace zelvane
