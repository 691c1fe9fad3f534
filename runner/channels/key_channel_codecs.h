// The strict routines that the runner's key channels share: the identifier
// rule, the unpadded base64url encoder and its canonical decoders, SHA-256,
// the ES256 public key of a JWK and the check of an ES256 signature, and the
// zero-filling of buffers. Each decoder accepts exactly one text for each byte
// string, so nothing that is hashed, signed or compared can be spelled in two
// ways.
//
// Failures are exceptions whose text is the reason: std::invalid_argument for
// refused input, std::runtime_error for the platform, std::logic_error for
// impossible bounds asked by a caller.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/core/bytes.h"
#include "app/core/crypto/p256.h"
#include "runner/channels/key_channel_crypto.h"

namespace zelvane {

// The largest byte count and text length the codecs take (the platform's 32-bit bound).
inline constexpr std::uint64_t maximumCodecLength = 4'294'967'295;

inline constexpr std::size_t es256MessageMaximumLength = 65'536;

// A lowercase canonical identifier: 8-4-4-4-12 lowercase hexadecimal digits
// joined by hyphens, version digit 1 to 8, variant digit 8, 9, a or b.
bool IsCanonicalUuid(std::string_view text);

// The bytes as unpadded base64url (RFC 4648 section 5, no "=", no line break).
std::string Base64UrlEncode(ByteView bytes);

// The bytes of a canonical unpadded base64url text of `minimum` to `maximum`
// bytes. The length is bounded before anything is decoded; padding, white
// space, "+" and "/", and non-zero spare bits in the last character are
// refused, as is every other text that does not re-encode to itself. Fails
// with `failure`, or with "invalid base64 bounds" for bounds no input can meet.
Bytes DecodeCanonicalBase64Url(std::string_view text, std::uint64_t minimum, std::uint64_t maximum,
                               const std::string& failure);

// A JWK coordinate of a peer key: exactly 43 characters giving 32 bytes;
// fails with "invalid coordinate".
Bytes DecodeJwkCoordinate(std::string_view text);

// SHA-256 through the platform; "sha256 unavailable" when it fails, and for a
// text first "sha256 input too large" beyond the 32-bit length.
Bytes Sha256(KeyChannelCrypto& crypto, ByteView bytes);
Bytes Sha256(KeyChannelCrypto& crypto, std::string_view text);

// An ES256 public key as a JWK carries it.
struct Es256PublicJwk {
  std::string kty;
  std::string crv;
  std::string alg;
  std::string use;
  std::string x;
  std::string y;
};

// The key of the JWK: "kty", "crv", "alg" and "use" exactly "EC", "P-256",
// "ES256", "sig"; "x" and "y" canonical 32-byte coordinates of a point of the
// curve. Fails with "invalid ES256 public key".
P256PublicKey ImportEs256PublicKey(const Es256PublicJwk& jwk);

// Whether the signature text (86 characters: r then s) verifies over the
// message text (1 to 65,536 bytes) under the key. False means only that a
// well-formed signature did not verify under a well-formed key; malformed
// input and platform failures throw ("invalid ES256 message", "invalid ES256
// signature", "invalid ES256 public key", "ES256 unavailable", "ES256
// verification failed").
bool VerifyEs256(KeyChannelCrypto& crypto, const Es256PublicJwk& jwk, std::string_view message,
                 std::string_view signature);

// Sets every byte of the buffer to zero, keeping its length.
void WipeBytes(std::span<std::uint8_t> bytes);

}  // namespace zelvane
