/*
 * Supplies the Z7 package code with base64url digests and random tokens, and with checks that
 * throw Z7PackageCryptoException naming the refused field. What z7Digest writes has the form
 * z7RequireDigest accepts.
 */
#include "app/vault_crypto/z7_package_crypto_routines.h"

#include "app/core/base64.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/crypto/sha256.h"
#include "app/core/secure_random.h"
#include "app/core/uuid.h"
#include "app/vault_crypto/z7_package_crypto_exception.h"

namespace zelvane {
namespace {

[[noreturn]] void refuseField(std::string_view field) {
  throw Z7PackageCryptoException("Z7 " + std::string(field) + " is invalid.");
}

bool isDigestCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::string z7Base64Url(ByteView bytes) { return base64UrlEncodeUnpadded(bytes); }

std::string z7Digest(ByteView bytes) { return z7Base64Url(sha256(bytes)); }

Bytes z7RandomBytes(SecureRandom& random, std::size_t count) { return random.bytes(count); }

std::string z7RandomToken(SecureRandom& random) {
  Bytes bytes(16);
  // Clears the raw bytes on every way out, also when fill() throws. The returned token has 22
  // characters for the 16 bytes.
  WipeOnExit wipe(bytes);
  random.fill(bytes);
  return z7Base64Url(bytes);
}

void z7RequireDigest(std::string_view text, std::string_view field) {
  // A SHA-256 digest has 32 bytes, and 256 bits at 6 per character need 43 characters without
  // padding.
  if (text.size() != 43) refuseField(field);
  for (char c : text) {
    if (!isDigestCharacter(c)) refuseField(field);
  }
}

void z7RequireUuid(std::string_view text, std::string_view field) {
  if (!isCanonicalUuid(text)) refuseField(field);
}

Bytes z7DecodeCanonicalBase64(std::string_view text, std::string_view field, std::optional<std::size_t> exactLength) {
  auto decoded = base64DecodeLenient(text);
  const auto refuse = [&]() {
    // Decoded bytes are wiped before each refusal.
    if (decoded) wipeBytes(*decoded);
    throw Z7PackageCryptoException("Z7 package " + std::string(field) + " is invalid.");
  };
  // Must precede the re-encoding, which dereferences decoded.
  if (!decoded) refuse();
  // The re-encoding has the length of the text; its comparison is not secret
  // (the text is stored ciphertext), but the encoding is wiped all the same.
  std::string reencoded = base64EncodePadded(*decoded);
  // The lenient decoder may accept several spellings of the same bytes; only the padded standard
  // one equals its re-encoding.
  const bool canonical = reencoded == text;
  wipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(reencoded.data()), reencoded.size()));
  if (!canonical) refuse();
  if (exactLength && decoded->size() != *exactLength) refuse();
  return std::move(*decoded);
}

}  // namespace zelvane
