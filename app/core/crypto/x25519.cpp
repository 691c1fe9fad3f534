/*
 * Computes X25519 public keys and shared secrets with libsodium's scalar multiplication, after
 * checking the lengths that libsodium itself cannot see.
 */
#include "app/core/crypto/x25519.h"

#include <sodium.h>

#include "app/core/crypto/crypto_support.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/errors.h"

namespace zelvane {

// libsodium takes bare pointers and reads and writes its own fixed sizes, so buffers of
// x25519KeyLength bytes must match them exactly.
static_assert(x25519KeyLength == crypto_scalarmult_curve25519_BYTES);
static_assert(x25519KeyLength == crypto_scalarmult_curve25519_SCALARBYTES);

Bytes x25519PublicKey(ByteView privateKey32) {
  crypto_support::requireLength(privateKey32, x25519KeyLength, "privateKey");
  crypto_support::ensureSodium();
  Bytes publicKey(x25519KeyLength);
  if (crypto_scalarmult_curve25519_base(publicKey.data(), privateKey32.data()) != 0) {
    throw ArgumentError("privateKey", "Does not give a valid X25519 public key.");
  }
  return publicKey;
}

Bytes x25519SharedSecret(ByteView privateKey32, ByteView peerPublicKey32) {
  crypto_support::requireLength(privateKey32, x25519KeyLength, "privateKey");
  crypto_support::requireLength(peerPublicKey32, x25519KeyLength, "peerPublicKey");
  crypto_support::ensureSodium();
  Bytes shared(x25519KeyLength);
  // libsodium returns non-zero when the product is all zeros. Clamping makes the scalar a multiple
  // of 8, so a peer point of small order ends there whatever the private key.
  if (crypto_scalarmult_curve25519(shared.data(), privateKey32.data(), peerPublicKey32.data()) != 0) {
    wipeBytes(shared);
    throw ArgumentError("peerPublicKey", "Is an X25519 point of small order.");
  }
  return shared;
}

}  // namespace zelvane
