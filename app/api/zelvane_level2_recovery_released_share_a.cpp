/*
 * Reads a released Share A and checks that its ciphertext agrees with the digest sent beside it.
 * The ciphertext is decoded only for that check; the result keeps the encoded text, and the digest
 * is not stored.
 */
#include "app/api/zelvane_level2_recovery_released_share_a.h"

#include <ostream>

#include "app/api/zelvane_api_fields.h"
#include "app/api/zelvane_release_state_endpoints.h"
#include "app/auth/canonical_encoding.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

// Both limits count decoded bytes, not characters; 65536 bytes take about 87,000 characters of
// base64url.
constexpr std::size_t kMinimumCiphertextBytes = 1;
constexpr std::size_t kMaximumCiphertextBytes = 65536;

}  // namespace

ZelvaneZ7Level2ReleasedShareA ZelvaneZ7Level2ReleasedShareA::fromJson(const Json& object) {
  api::requireExactJsonKeys(object, {"material_format", "drand_network", "time_lock_round", "not_before",
                                     "ciphertext_base64url", "ciphertext_sha256", "share_a_commitment_sha256"});
  ZelvaneZ7Level2ReleasedShareA out;
  out.timeLockRound = api::requiredInt(object, "time_lock_round");
  if (out.timeLockRound < 1) throw FormatException("Z7 Level 2 Share-A round must be positive.");
  out.notBefore = api::requiredDateTime(object, "not_before");
  const Json& ciphertext = object.at("ciphertext_base64url");
  // A value that is not a string becomes an empty one, which falls below the minimum of one byte,
  // so it is refused by the ciphertext check rather than by a JSON type error.
  out.ciphertextBase64Url = ciphertext.is_string() ? ciphertext.get<std::string>() : std::string();
  Bytes bytes = requireCanonicalZ7Ciphertext(out.ciphertextBase64Url, "ciphertext_base64url", kMaximumCiphertextBytes,
                                             kMinimumCiphertextBytes);
  const std::string digest = api::requiredZ7Digest(object, "ciphertext_sha256");
  // The digest covers the decoded bytes. The result is kept in a flag so that the bytes are wiped
  // before a mismatch throws.
  const bool same = zelvaneBodySha256Base64Url(bytes) == digest;
  wipeBytes(bytes);
  if (!same) throw FormatException("Z7 Level 2 Share-A ciphertext digest does not match.");
  out.materialFormat = api::requiredString(object, "material_format");
  out.drandNetwork = api::requiredString(object, "drand_network");
  // Only its form is checked here; it is not compared with the ciphertext.
  out.shareACommitmentSha256 = api::requiredZ7Digest(object, "share_a_commitment_sha256");
  return out;
}

std::string ZelvaneZ7Level2ReleasedShareA::text() const {
  return "ZelvaneZ7Level2ReleasedShareA(drandNetwork: " + drandNetwork +
         ", timeLockRound: " + std::to_string(timeLockRound) + ", ciphertext: <redacted>)";
}

std::ostream& operator<<(std::ostream& out, const ZelvaneZ7Level2ReleasedShareA& shareA) {
  return out << shareA.text();
}

}  // namespace zelvane
