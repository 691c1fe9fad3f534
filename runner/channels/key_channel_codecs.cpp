/*
 * Decodes and checks the texts and keys the key channels receive, and wraps the crypto's hashing
 * and ES256 check so that their failures surface as a few fixed exceptions. Bad input throws
 * std::invalid_argument and a failing platform std::runtime_error. Coordinates, messages and
 * signatures all pass through the one base64url decoder with bounds on their decoded length.
 */
#include "runner/channels/key_channel_codecs.h"

#include <stdexcept>

#include "app/core/base64.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/uuid.h"

namespace zelvane {

namespace {

// 32 bytes without padding: 4 * 10 characters for 30 bytes, then 3 for the last 2.
constexpr std::size_t jwkCoordinateTextLength = 43;

}  // namespace

bool IsCanonicalUuid(std::string_view text) { return isCanonicalRfcUuid(text); }

std::string Base64UrlEncode(ByteView bytes) { return base64UrlEncodeUnpadded(bytes); }

Bytes DecodeCanonicalBase64Url(std::string_view text, std::uint64_t minimum, std::uint64_t maximum,
                               const std::string& failure) {
  // Wrong bounds are a mistake of the calling code, hence a logic_error and not the caller's
  // `failure` text.
  if (maximum < minimum || maximum > maximumCodecLength) throw std::logic_error("invalid base64 bounds");
  // Rounded up to whole groups, so it only turns away long texts before decoding. For a maximum of
  // 32 it gives 4 * 11 = 44, and 44 characters can hold 33 bytes; the check on the decoded size
  // settles the exact limit.
  const std::uint64_t longest = 4 * ((maximum + 2) / 3);
  if (text.empty() || text.size() > longest || text.size() > maximumCodecLength) {
    throw std::invalid_argument(failure);
  }
  // The decoder refuses any character outside the alphabet and any text that
  // does not re-encode to itself.
  std::optional<Bytes> decoded = base64UrlDecodeCanonical(text);
  if (!decoded) throw std::invalid_argument(failure);
  if (decoded->size() < minimum || decoded->size() > maximum) {
    // The refused bytes may be key material, so they are wiped before the throw.
    WipeBytes(*decoded);
    throw std::invalid_argument(failure);
  }
  // Moves the bytes out; returning `*decoded` plainly would leave a second copy in memory.
  return std::move(*decoded);
}

Bytes DecodeJwkCoordinate(std::string_view text) {
  if (text.size() != jwkCoordinateTextLength) throw std::invalid_argument("invalid coordinate");
  return DecodeCanonicalBase64Url(text, p256CoordinateLength, p256CoordinateLength, "invalid coordinate");
}

Bytes Sha256(KeyChannelCrypto& crypto, ByteView bytes) {
  Bytes digest;
  try {
    digest = crypto.digestSha256(bytes);
  } catch (const std::exception&) {
    throw std::runtime_error("sha256 unavailable");
  }
  // A digest of another length counts as a failed hash, so callers can rely on 32 bytes.
  if (digest.size() != 32) {
    WipeBytes(digest);
    throw std::runtime_error("sha256 unavailable");
  }
  return digest;
}

Bytes Sha256(KeyChannelCrypto& crypto, std::string_view text) {
  if (text.size() > maximumCodecLength) throw std::invalid_argument("sha256 input too large");
  return Sha256(crypto, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

P256PublicKey ImportEs256PublicKey(const Es256PublicJwk& jwk) {
  const std::string failure = "invalid ES256 public key";
  // Exact, case-sensitive matches, made before any coordinate is decoded.
  if (jwk.kty != "EC" || jwk.crv != "P-256" || jwk.alg != "ES256" || jwk.use != "sig") {
    throw std::invalid_argument(failure);
  }
  Bytes x = DecodeCanonicalBase64Url(jwk.x, p256CoordinateLength, p256CoordinateLength, failure);
  WipeOnExit wipeX(x);
  Bytes y = DecodeCanonicalBase64Url(jwk.y, p256CoordinateLength, p256CoordinateLength, failure);
  WipeOnExit wipeY(y);
  try {
    // Refuses points off the curve, as the platform's import does.
    return P256PublicKey::fromJwkCoordinates(x, y);
  } catch (const std::exception&) {
    throw std::invalid_argument(failure);
  }
}

// Returns false only for a signature that was checked and did not match; malformed input and
// platform trouble throw.
bool VerifyEs256(KeyChannelCrypto& crypto, const Es256PublicJwk& jwk, std::string_view message,
                 std::string_view signature) {
  Bytes messageBytes = DecodeCanonicalBase64Url(message, 1, es256MessageMaximumLength, "invalid ES256 message");
  WipeOnExit wipeMessage(messageBytes);
  Bytes signatureBytes =
      DecodeCanonicalBase64Url(signature, es256SignatureLength, es256SignatureLength, "invalid ES256 signature");
  WipeOnExit wipeSignature(signatureBytes);
  const P256PublicKey key = ImportEs256PublicKey(jwk);
  // The platform hashes the message with SHA-256 and checks the signature over that digest.
  switch (crypto.verifyEs256(key, messageBytes, signatureBytes)) {
    case Es256Status::valid:
      return true;
    case Es256Status::invalidSignature:
      return false;
    case Es256Status::unavailable:
      throw std::runtime_error("ES256 unavailable");
    case Es256Status::failed:
      break;
  }
  throw std::runtime_error("ES256 verification failed");
}

void WipeBytes(std::span<std::uint8_t> bytes) { wipeBytes(bytes); }

}  // namespace zelvane
