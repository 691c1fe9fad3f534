#include "app/core/crypto/xchacha20_poly1305.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "app/core/crypto/crypto_support.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/errors.h"

namespace zelvane {

static_assert(xchacha20Poly1305KeyLength == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
static_assert(xchacha20Poly1305NonceLength == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(xchacha20Poly1305TagLength == crypto_aead_xchacha20poly1305_ietf_ABYTES);
static_assert(crypto_core_hchacha20_OUTPUTBYTES == 32 && crypto_core_hchacha20_INPUTBYTES == 16);

// XChaCha20-Poly1305 is ChaCha20-Poly1305 (RFC 8439) under a subkey that
// HChaCha20 derives from the key and the nonce's first 16 bytes, with the
// nonce's last 8 bytes behind four zero bytes as its 12-byte nonce. The
// subkey comes from libsodium and the AEAD from OpenSSL, whose ChaCha20 and
// Poly1305 run about three times faster over tens of megabytes than
// libsodium's (the bytes are the same, as the published vector shows).
namespace {

using CipherContextHandle = crypto_support::OpenSslHandle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

// The 32-bit block counter starts at 1 (block 0 gives the Poly1305 key).
constexpr std::uint64_t maxPlaintextLength = ((std::uint64_t{1} << 32) - 1) * 64;

void checkSizes(ByteView key, ByteView nonce) {
  crypto_support::requireLength(key, xchacha20Poly1305KeyLength, "key");
  crypto_support::requireLength(nonce, xchacha20Poly1305NonceLength, "nonce");
}

// The ChaCha20-Poly1305 context under the subkey, the AAD taken in. The
// subkey is wiped once OpenSSL has expanded it.
CipherContextHandle startCipher(bool encrypt, ByteView key, ByteView nonce, ByteView aad) {
  crypto_support::ensureSodium();
  Bytes subkey(crypto_core_hchacha20_OUTPUTBYTES);
  const WipeOnExit wipeSubkey(subkey);
  crypto_core_hchacha20(subkey.data(), nonce.data(), key.data(), nullptr);
  std::array<std::uint8_t, 12> shortNonce{};
  std::memcpy(shortNonce.data() + 4, nonce.data() + 16, 8);

  CipherContextHandle context(EVP_CIPHER_CTX_new());
  if (!context) crypto_support::throwOpenSslFailure("XChaCha20-Poly1305");
  if (EVP_CipherInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, subkey.data(), shortNonce.data(),
                        encrypt ? 1 : 0) != 1) {
    crypto_support::throwOpenSslFailure("XChaCha20-Poly1305");
  }
  if (!crypto_support::cipherUpdateInPieces(context.get(), aad, nullptr)) {
    crypto_support::throwOpenSslFailure("XChaCha20-Poly1305");
  }
  return context;
}

}  // namespace

AeadDetached xchacha20Poly1305EncryptDetached(ByteView key32, ByteView nonce24, ByteView plaintext, ByteView aad) {
  checkSizes(key32, nonce24);
  if (plaintext.size() > maxPlaintextLength) {
    throw ArgumentError("plaintext", "Is longer than XChaCha20-Poly1305 allows.");
  }
  auto context = startCipher(true, key32, nonce24, aad);
  AeadDetached out{Bytes(plaintext.size()), Bytes(xchacha20Poly1305TagLength)};
  std::uint8_t finalBlock[16];
  int finalLength = 0;
  if (!crypto_support::cipherUpdateInPieces(context.get(), plaintext, out.ciphertext.data()) ||
      EVP_CipherFinal_ex(context.get(), finalBlock, &finalLength) != 1 || finalLength != 0 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(xchacha20Poly1305TagLength),
                          out.tag.data()) != 1) {
    crypto_support::throwOpenSslFailure("XChaCha20-Poly1305 encryption");
  }
  return out;
}

std::optional<Bytes> xchacha20Poly1305DecryptDetached(ByteView key32, ByteView nonce24, ByteView ciphertext,
                                                      ByteView tag16, ByteView aad) {
  checkSizes(key32, nonce24);
  crypto_support::requireLength(tag16, xchacha20Poly1305TagLength, "tag");
  if (ciphertext.size() > maxPlaintextLength) return std::nullopt;
  auto context = startCipher(false, key32, nonce24, aad);
  // OpenSSL writes plaintext before the tag is checked: it is wiped unless the
  // tag matches, so nothing unauthenticated is left behind.
  Bytes plaintext(ciphertext.size());
  std::uint8_t tag[xchacha20Poly1305TagLength];
  std::memcpy(tag, tag16.data(), sizeof tag);
  if (!crypto_support::cipherUpdateInPieces(context.get(), ciphertext, plaintext.data()) ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(sizeof tag), tag) != 1) {
    wipeBytes(plaintext);
    crypto_support::throwOpenSslFailure("XChaCha20-Poly1305 decryption");
  }
  std::uint8_t finalBlock[16];
  int finalLength = 0;
  if (EVP_CipherFinal_ex(context.get(), finalBlock, &finalLength) != 1) {
    wipeBytes(plaintext);
    crypto_support::clearOpenSslErrors();
    return std::nullopt;
  }
  return plaintext;
}

}  // namespace zelvane
