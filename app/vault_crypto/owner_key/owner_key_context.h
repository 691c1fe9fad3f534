// The binding of one owner-key wrap to its owner, generation, live factor and
// password KDF digest.
#pragma once

#include <cstdint>
#include <string>

#include "app/vault_crypto/owner_key/owner_key_purpose.h"

namespace zelvane {

struct OwnerKeyContext {
  std::string ownerId;                 // owner-key UUID
  std::int64_t generation = 0;         // at least 1
  std::string factorReference;         // owner-key UUID of the live factor
  std::string factorCommitmentSha256;  // digest text of the 32 factor bytes
  std::string passwordKdfSha256;       // KDF metadata digest of the contribution
  OwnerKeyPurpose purpose = OwnerKeyPurpose::liveUnlock;

  // Checks ownerId, generation, factorReference, factorCommitmentSha256 and
  // passwordKdfSha256, in this order; the first bad one raises its argument
  // error.
  void validate() const;
};

}  // namespace zelvane
