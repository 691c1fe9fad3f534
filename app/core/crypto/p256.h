// NIST P-256 public keys from JWK coordinates, ECDH, ES256 verification and
// RFC 7638 thumbprints, through OpenSSL 3.
#pragma once

#include <cstddef>
#include <string>

#include "app/core/bytes.h"

namespace zelvane {
class SecureRandom;
}

namespace zelvane {

inline constexpr std::size_t p256CoordinateLength = 32;
inline constexpr std::size_t p256ScalarLength = 32;
inline constexpr std::size_t es256SignatureLength = 64;

// A P-256 public key known to be a valid point: on the curve, not the point at
// infinity, coordinates below the field prime.
class P256PublicKey {
 public:
  // The key of a JWK's "x" and "y" (32 bytes each, big-endian, already
  // base64url-decoded). Throws ArgumentError for other lengths and unless the
  // point lies on the curve.
  static P256PublicKey fromJwkCoordinates(ByteView x, ByteView y);

  const Bytes& x() const { return x_; }
  const Bytes& y() const { return y_; }

  bool operator==(const P256PublicKey&) const = default;

 private:
  P256PublicKey(Bytes x, Bytes y) : x_(std::move(x)), y_(std::move(y)) {}
  friend class P256PrivateKey;

  Bytes x_;
  Bytes y_;
};

// A P-256 private key. The scalar is wiped when the key is destroyed; a
// moved-from key holds nothing and refuses to be used.
class P256PrivateKey {
 public:
  // The key with the 32-byte big-endian scalar d. Throws ArgumentError unless
  // 1 <= d < n (the group order). The tests build their published keys with it.
  static P256PrivateKey fromScalar(ByteView scalar32);
  // A new key: 32-byte candidates drawn from `random` until one lies in
  // 1 <= d < n (almost always the first), each refused candidate wiped.
  static P256PrivateKey generate(SecureRandom& random);

  ~P256PrivateKey();
  P256PrivateKey(P256PrivateKey&& other) noexcept;
  P256PrivateKey& operator=(P256PrivateKey&& other) noexcept;
  P256PrivateKey(const P256PrivateKey&) = delete;
  P256PrivateKey& operator=(const P256PrivateKey&) = delete;

  const P256PublicKey& publicKey() const { return publicKey_; }

 private:
  P256PrivateKey(Bytes scalar, P256PublicKey publicKey);
  friend Bytes p256EcdhSharedSecret(const P256PrivateKey&, const P256PublicKey&);

  Bytes scalar_;
  P256PublicKey publicKey_;
};

// The 32-byte ECDH shared secret (the x-coordinate of d·Q). Throws StateError
// for a moved-from private key.
Bytes p256EcdhSharedSecret(const P256PrivateKey& privateKey, const P256PublicKey& peerPublicKey);

// Whether the ES256 signature (raw r‖s, 32 bytes each, as JWS carries it) is
// valid for the message under the key. Malformed signatures (wrong length, r or
// s zero or not below the group order) answer false; nothing throws for them.
bool es256Verify(const P256PublicKey& publicKey, ByteView message, ByteView signature);

// The RFC 7638 thumbprint input of the key: exactly
// {"crv":"P-256","kty":"EC","x":"<base64url x>","y":"<base64url y>"}.
std::string p256JwkThumbprintJson(const P256PublicKey& publicKey);

// The RFC 7638 thumbprint: SHA-256 of p256JwkThumbprintJson (32 bytes).
Bytes p256JwkThumbprint(const P256PublicKey& publicKey);

}  // namespace zelvane
