/*
 * Draws new owner keys and derives an Ed25519 key pair from an existing one through HKDF-SHA256.
 * The pair lives for the length of one callback, and the verifier is read through that same
 * callback, so only public text leaves it.
 */
#include "app/vault_crypto/owner_key/z7_rekey_key.h"

#include <exception>

#include "app/core/base64.h"
#include "app/core/crypto/ed25519.h"
#include "app/core/crypto/hkdf_sha256.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/crypto/sha256.h"
#include "app/vault_crypto/owner_key/owner_key_protocol_exception.h"
#include "app/vault_crypto/z7_package_crypto_routines.h"

namespace zelvane {

std::unique_ptr<SensitiveBytes> generateZ7OwnerKey(SecureRandom& random) {
  Bytes bytes = z7RandomBytes(random, 32);
  auto holder = std::make_unique<SensitiveBytes>(bytes);
  // This buffer is still the function's own after the holder is built, so it needs its own wipe.
  wipeBytes(bytes);
  return holder;
}

QCoro::Task<void> withZ7RekeyKey(SensitiveBytes& ownerKey,
                                 std::function<void(ByteView seed, ByteView publicKey)> action) {
  auto borrowed = [&action](std::span<std::uint8_t> key) -> QCoro::Task<void> {
    if (key.size() != 32) throw OwnerKeyProtocolException("Owner key must contain exactly 32 bytes.");
    Bytes salt = sha256(bytesOf(kZ7RekeySaltLabel));
    Bytes seed;
    Bytes publicKey;
    // A failure is kept until the three wipes have run and is then rethrown, so success and
    // failure share one cleanup.
    std::exception_ptr failure;
    try {
      seed = hkdfSha256(key, salt, bytesOf(kZ7RekeySeedInfo), 32);
      publicKey = ed25519PublicKey(seed);
      action(seed, publicKey);
    } catch (...) {
      failure = std::current_exception();
    }
    wipeBytes(seed);
    wipeBytes(salt);
    wipeBytes(publicKey);
    if (failure) std::rethrow_exception(failure);
    co_return;
  };
  co_await ownerKey.use(borrowed);
}

QCoro::Task<Z7RekeyVerifier> deriveZ7RekeyVerifier(SensitiveBytes& ownerKey) {
  Z7RekeyVerifier verifier;
  auto read = [&verifier](ByteView, ByteView publicKey) {
    // The view points into a buffer that is wiped once this callback returns, so the text is made
    // here.
    verifier.publicKeyBase64Url = base64UrlEncodeUnpadded(publicKey);
    verifier.publicKeySha256 = z7Digest(publicKey);
  };
  co_await withZ7RekeyKey(ownerKey, read);
  co_return verifier;
}

}  // namespace zelvane
