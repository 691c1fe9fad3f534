/*
 * Seals and opens messages with AES-256-GCM through OpenSSL, with the tag stored right behind the
 * ciphertext. Both directions check the sizes, let startCipher load key, nonce and aad, and then
 * run the text through; encryption reads the tag at the end, decryption sets it before the final
 * step. A failed authentication returns nullopt, while other OpenSSL failures throw.
 */
#include "app/core/crypto/aes256_gcm.h"

#include <openssl/evp.h>

#include <climits>
#include <cstdint>

#include "app/core/crypto/crypto_support.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/errors.h"

namespace zelvane {

namespace {

using CipherContextHandle = crypto_support::OpenSslHandle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

// GCM encrypts at most 2^39 - 256 bits under one nonce.
constexpr std::uint64_t maxPlaintextLength = (std::uint64_t{1} << 36) - 32;

// Must run before startCipher: EVP_CipherInit_ex gets bare pointers without lengths and would read
// past a short key or nonce.
void checkSizes(ByteView key, ByteView nonce) {
  crypto_support::requireLength(key, aes256GcmKeyLength, "key");
  crypto_support::requireLength(nonce, aes256GcmNonceLength, "nonce");
}

CipherContextHandle startCipher(bool encrypt, ByteView key, ByteView nonce, ByteView aad) {
  CipherContextHandle context(EVP_CIPHER_CTX_new());
  if (!context) crypto_support::throwOpenSslFailure("AES-256-GCM");
  // Two calls are needed because the nonce length has to be set after the cipher is chosen and
  // before the nonce is loaded. The null cipher in the second call keeps the one already chosen.
  if (EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_CipherInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data(), encrypt ? 1 : 0) != 1) {
    crypto_support::throwOpenSslFailure("AES-256-GCM");
  }
  // A null output marks these bytes as aad: authenticated but not encrypted. GCM takes them before
  // any text.
  if (!crypto_support::cipherUpdateInPieces(context.get(), aad, nullptr)) {
    crypto_support::throwOpenSslFailure("AES-256-GCM");
  }
  return context;
}

}  // namespace

Bytes aes256GcmEncrypt(ByteView key32, ByteView nonce12, ByteView plaintext, ByteView aad) {
  checkSizes(key32, nonce12);
  if (plaintext.size() > maxPlaintextLength) {
    throw ArgumentError("plaintext", "Is longer than AES-GCM allows under one nonce.");
  }
  auto context = startCipher(true, key32, nonce12, aad);
  Bytes out(plaintext.size() + aes256GcmTagLength);
  int finalLength = 0;
  // The order matters: the tag exists only after the final call, which adds no bytes in GCM, hence
  // the check for zero.
  if (!crypto_support::cipherUpdateInPieces(context.get(), plaintext, out.data()) ||
      EVP_CipherFinal_ex(context.get(), out.data() + plaintext.size(), &finalLength) != 1 || finalLength != 0 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(aes256GcmTagLength),
                          out.data() + plaintext.size()) != 1) {
    crypto_support::throwOpenSslFailure("AES-256-GCM encryption");
  }
  return out;
}

std::optional<Bytes> aes256GcmDecrypt(ByteView key32, ByteView nonce12, ByteView ciphertextAndTag, ByteView aad) {
  checkSizes(key32, nonce12);
  // Without this check the subtraction below would wrap round to a huge length.
  if (ciphertextAndTag.size() < aes256GcmTagLength) return std::nullopt;
  const std::size_t ciphertextLength = ciphertextAndTag.size() - aes256GcmTagLength;
  const ByteView ciphertext = ciphertextAndTag.first(ciphertextLength);
  Bytes tag(ciphertextAndTag.begin() + static_cast<std::ptrdiff_t>(ciphertextLength), ciphertextAndTag.end());

  auto context = startCipher(false, key32, nonce12, aad);
  // OpenSSL writes plaintext before the tag is checked: it is wiped unless the
  // tag matches.
  Bytes plaintext(ciphertextLength);
  if (!crypto_support::cipherUpdateInPieces(context.get(), ciphertext, plaintext.data()) ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), tag.data()) != 1) {
    wipeBytes(plaintext);
    crypto_support::throwOpenSslFailure("AES-256-GCM decryption");
  }
  std::uint8_t finalBlock[16];
  int finalLength = 0;
  if (EVP_CipherFinal_ex(context.get(), finalBlock, &finalLength) != 1) {
    wipeBytes(plaintext);
    // A mismatch is an expected result here, so its queued errors are dropped and cannot be taken
    // for the cause of a later failure.
    crypto_support::clearOpenSslErrors();
    return std::nullopt;
  }
  return plaintext;
}

}  // namespace zelvane
