// A recovery target with the two digests that the recovery signing input and
// the server's receipts bind: the SHA-256 of the Ed25519 signing key and the
// RFC 7638 thumbprint of the P-256 sealing key (both unpadded base64url).
#pragma once

#include <iosfwd>
#include <string>

#include "app/api/recovery/z7_level2_recovery_target.h"
#include "app/core/json.h"

namespace zelvane {

class CurrentRecoveryTarget {
 public:
  // The digests computed from a target built on this installation.
  explicit CurrentRecoveryTarget(Z7Level2RecoveryTarget target);

  // Exactly the five target keys; the three texts non-empty, the generation an
  // integer, the JWK an object; then the target's own checks.
  static CurrentRecoveryTarget fromLevel2Json(const Json& object);
  // The five keys plus "target_device_generation" (the number 1),
  // "target_signing_key_sha256" and "target_sealing_key_sha256" (equal to the
  // computed digests), else "Recovery receipt changed its key binding.".
  static CurrentRecoveryTarget fromReceiptJson(const Json& object);

  const Z7Level2RecoveryTarget& target() const { return target_; }
  const std::string& signingKeySha256() const { return signingKeySha256_; }
  const std::string& sealingKeySha256() const { return sealingKeySha256_; }

  // Same device, install, candidate generation and both digests.
  bool matches(const CurrentRecoveryTarget& other) const;

  // The level-2 target's JSON form.
  Json toJson() const;
  // That form followed by "target_device_generation": 1 and the two digests.
  Json toReceiptJson() const;

  bool operator==(const CurrentRecoveryTarget&) const = default;

 private:
  Z7Level2RecoveryTarget target_;
  std::string signingKeySha256_;
  std::string sealingKeySha256_;
};

std::ostream& operator<<(std::ostream& out, const CurrentRecoveryTarget& target);

}  // namespace zelvane
