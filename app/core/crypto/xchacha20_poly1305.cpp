#include "app/core/crypto/xchacha20_poly1305.h"

#include <sodium.h>

#include "app/core/crypto/crypto_support.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/errors.h"

namespace zelvane {

static_assert(xchacha20Poly1305KeyLength == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
static_assert(xchacha20Poly1305NonceLength == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(xchacha20Poly1305TagLength == crypto_aead_xchacha20poly1305_ietf_ABYTES);

namespace {

void checkSizes(ByteView key, ByteView nonce) {
  crypto_support::requireLength(key, xchacha20Poly1305KeyLength, "key");
  crypto_support::requireLength(nonce, xchacha20Poly1305NonceLength, "nonce");
}

}  // namespace

AeadDetached xchacha20Poly1305EncryptDetached(ByteView key32, ByteView nonce24, ByteView plaintext, ByteView aad) {
  checkSizes(key32, nonce24);
  if (plaintext.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX) {
    throw ArgumentError("plaintext", "Is longer than XChaCha20-Poly1305 allows.");
  }
  crypto_support::ensureSodium();
  AeadDetached out{Bytes(plaintext.size()), Bytes(xchacha20Poly1305TagLength)};
  unsigned long long tagLength = 0;
  // libsodium declares the ciphertext pointer non-null even for empty input.
  std::uint8_t scratch = 0;
  std::uint8_t* ciphertext = out.ciphertext.empty() ? &scratch : out.ciphertext.data();
  crypto_aead_xchacha20poly1305_ietf_encrypt_detached(ciphertext, out.tag.data(), &tagLength, plaintext.data(),
                                                      plaintext.size(), aad.data(), aad.size(), nullptr, nonce24.data(),
                                                      key32.data());
  return out;
}

std::optional<Bytes> xchacha20Poly1305DecryptDetached(ByteView key32, ByteView nonce24, ByteView ciphertext,
                                                      ByteView tag16, ByteView aad) {
  checkSizes(key32, nonce24);
  crypto_support::requireLength(tag16, xchacha20Poly1305TagLength, "tag");
  crypto_support::ensureSodium();
  Bytes plaintext(ciphertext.size());
  // libsodium checks the tag before it decrypts; the buffer is wiped anyway
  // on failure so nothing unauthenticated is left behind.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
          plaintext.data(), nullptr, crypto_support::dataOrEmpty(ciphertext), ciphertext.size(), tag16.data(),
          aad.data(), aad.size(), nonce24.data(), key32.data()) != 0) {
    wipeBytes(plaintext);
    return std::nullopt;
  }
  return plaintext;
}

}  // namespace zelvane
