// The second half of the level-2 owner-key release: the Share B sealed to the
// new installation and the time-locked Share A. Both are key material: the
// text form shows "<redacted>".
#pragma once

#include <iosfwd>
#include <string>

#include "app/api/recovery/zelvane_level2_recovery_records.h"
#include "app/core/json.h"

namespace zelvane {

class ZelvaneZ7Level2OwnerKeyRelease {
 public:
  // Exactly "authorization_id", "state", "sealed_share_b",
  // "share_b_reference", "share_b_commitment_sha256", "share_a",
  // "receipt_payload_sha256", "replayed". FormatException "Z7 Level 2
  // owner-key release state is invalid." (state other than
  // "OWNER_KEY_RELEASED"), "Z7 Level 2 release does not match its
  // authorization." (another authorization than `expectedAuthorizationId`),
  // or the readers' messages.
  static ZelvaneZ7Level2OwnerKeyRelease fromJson(const Json& object, const std::string& expectedAuthorizationId);

  const std::string& authorizationId() const { return authorizationId_; }
  // A copy of the sealed Share B object.
  Json sealedShareB() const { return sealedShareB_; }
  const std::string& shareBReference() const { return shareBReference_; }
  const std::string& shareBCommitmentSha256() const { return shareBCommitmentSha256_; }
  const ZelvaneZ7Level2ReleasedShareA& shareA() const { return shareA_; }
  bool replayed() const { return replayed_; }

  std::string text() const;

 private:
  ZelvaneZ7Level2OwnerKeyRelease() = default;

  std::string authorizationId_;
  Json sealedShareB_;
  std::string shareBReference_;
  std::string shareBCommitmentSha256_;
  ZelvaneZ7Level2ReleasedShareA shareA_;
  bool replayed_ = false;
};

std::ostream& operator<<(std::ostream& out, const ZelvaneZ7Level2OwnerKeyRelease& release);

}  // namespace zelvane
