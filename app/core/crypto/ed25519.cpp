/*
 * Wraps libsodium's Ed25519 calls so that callers handle only the 32-byte seed. Deriving the
 * public key and signing both expand the seed into a short-lived key pair that is wiped on return;
 * verifying needs the public key alone.
 */
#include "app/core/crypto/ed25519.h"

#include <sodium.h>

#include <array>

#include "app/core/crypto/crypto_support.h"
#include "app/core/crypto/secure_memory.h"

namespace zelvane {

// libsodium reads and writes these buffers through bare pointers, so a constant that differed from
// its sizes would mean access out of bounds.
static_assert(ed25519SeedLength == crypto_sign_ed25519_SEEDBYTES);
static_assert(ed25519PublicKeyLength == crypto_sign_ed25519_PUBLICKEYBYTES);
static_assert(ed25519SignatureLength == crypto_sign_ed25519_BYTES);

namespace {

// libsodium's 64-byte secret key (seed‖public key), wiped when it goes out of scope.
struct ExpandedKey {
  std::array<std::uint8_t, crypto_sign_ed25519_SECRETKEYBYTES> secretKey{};
  Bytes publicKey = Bytes(ed25519PublicKeyLength);

  explicit ExpandedKey(ByteView seed) {
    // Must come first, as the key pair call reads 32 bytes whatever the view holds. If it throws,
    // the destructor does not run, but `secretKey` is still all zeros.
    crypto_support::requireLength(seed, ed25519SeedLength, "seed");
    crypto_support::ensureSodium();
    crypto_sign_ed25519_seed_keypair(publicKey.data(), secretKey.data(), seed.data());
  }
  ~ExpandedKey() { wipeBytes(secretKey); }
  // A copy would be a second secret key in memory.
  ExpandedKey(const ExpandedKey&) = delete;
  ExpandedKey& operator=(const ExpandedKey&) = delete;
};

}  // namespace

Bytes ed25519PublicKey(ByteView seed32) {
  ExpandedKey key(seed32);
  // Only the public half leaves; the secret half is wiped as `key` goes out of scope.
  return std::move(key.publicKey);
}

Bytes ed25519Sign(ByteView seed32, ByteView message) {
  ExpandedKey key(seed32);
  Bytes signature(ed25519SignatureLength);
  crypto_sign_ed25519_detached(signature.data(), nullptr, message.data(), message.size(), key.secretKey.data());
  return signature;
}

bool ed25519Verify(ByteView publicKey32, ByteView message, ByteView signature) {
  crypto_support::requireLength(publicKey32, ed25519PublicKeyLength, "publicKey");
  // The call below is given no signature length and reads 64 bytes. The key is checked earlier, so
  // a wrong key size throws even when the signature is malformed too.
  if (signature.size() != ed25519SignatureLength) return false;
  crypto_support::ensureSodium();
  return crypto_sign_ed25519_verify_detached(signature.data(), message.data(), message.size(), publicKey32.data()) == 0;
}

}  // namespace zelvane
