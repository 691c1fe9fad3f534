// The CURRENT owner key's material as the server holds it: the owner-key
// wrapper (opened only by the owner-key wrap of the vault cryptography) and
// the digests that bind it. Read strictly; the wrapper's context fields are
// checked against the record, and every decoded copy of key material is
// wiped, whether reading succeeds or fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/core/json.h"

namespace zelvane {

struct ZelvaneZ7CurrentOwnerKeyMaterial {
  std::string ownerKeyId;
  std::int64_t generation = 1;  // >= 1
  std::string sourceOperationId;
  std::string wrapper;  // "z7.kowner.v1." + canonical base64url of the envelope
  std::string wrapperSha256;
  std::string factorReference;
  std::string factorCommitmentSha256;
  std::string passwordKdfSha256;
  std::string rekeyVerifierPublicKey;  // canonical base64url of 32 bytes
  std::string rekeyVerifierSha256;
  std::string packageRootSha256;
  std::string deathMaterialRootSha256;
  std::string authIntentSha256;

  // Exactly the seventeen members of "z7-current-owner-key-material-v1"; the
  // wrapper must be the owner's (`expectedOwnerId`, a canonical UUID) at this
  // generation and factor, and the re-key verifier must match its digest.
  // FormatExceptions with the reader and "Z7 ..." messages.
  static ZelvaneZ7CurrentOwnerKeyMaterial fromJson(const Json& json, std::string_view expectedOwnerId);

  bool operator==(const ZelvaneZ7CurrentOwnerKeyMaterial&) const = default;
};

namespace api {

// The wrapper text of "wrapper_ciphertext_base64url" once it holds 1 to 8192
// bytes whose SHA-256 is `wrapperSha256`, starts with "z7.kowner.v1." and
// carries a 1 to 4096 byte JSON envelope whose sixteen members bind it to the
// owner, generation, factor and KDF digest given. FormatException
// "Z7 owner-key wrapper does not match its digest.", "Z7 owner-key wrapper
// prefix is invalid.", "Z7 owner-key envelope is invalid.", "Z7 owner-key
// wrapper context is invalid." (or a reader message). Decoded bytes are wiped.
std::string decodeAndValidateZ7OwnerKeyWrapper(std::string_view wrapperField, std::string_view factorCommitmentSha256,
                                               std::string_view factorReference, std::int64_t generation,
                                               std::string_view expectedOwnerId, std::string_view passwordKdfSha256,
                                               std::string_view wrapperSha256);

}  // namespace api
}  // namespace zelvane
