// The RFC 6238 code of a TOTP secret (RFC 4648 base32, HMAC-SHA1 over
// OpenSSL, six digits, 30 s steps), as an authenticator app computes it from
// the secret the enrolment shows; the tests type it where the owner would.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvane::test {

// RFC 4648 base32 (upper case, no padding) to bytes; none for another character.
inline std::optional<std::vector<unsigned char>> base32Decode(const std::string& text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::vector<unsigned char> bytes;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const std::size_t value = kAlphabet.find(c);
    if (value == std::string::npos) return std::nullopt;
    buffer = (buffer << 5) | static_cast<std::uint32_t>(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<unsigned char>((buffer >> bits) & 0xFF));
    }
  }
  return bytes;
}

// The six-digit RFC 6238 code of the secret for the 30 s step of `unixSeconds`.
inline std::string totpAt(const std::string& base32Secret, std::int64_t unixSeconds) {
  const std::optional<std::vector<unsigned char>> key = base32Decode(base32Secret);
  if (!key) return {};
  std::uint64_t counter = static_cast<std::uint64_t>(unixSeconds / 30);
  unsigned char message[8];
  for (int i = 7; i >= 0; --i) {
    message[i] = static_cast<unsigned char>(counter & 0xFF);
    counter >>= 8;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha1(), key->data(), static_cast<int>(key->size()), message, sizeof message, digest, &length) ==
      nullptr) {
    return {};
  }
  const int offset = digest[length - 1] & 0x0F;
  const std::uint32_t binary = (static_cast<std::uint32_t>(digest[offset] & 0x7F) << 24) |
                               (static_cast<std::uint32_t>(digest[offset + 1]) << 16) |
                               (static_cast<std::uint32_t>(digest[offset + 2]) << 8) |
                               static_cast<std::uint32_t>(digest[offset + 3]);
  std::string code = std::to_string(binary % 1'000'000);
  return std::string(6 - code.size(), '0') + code;
}

}  // namespace zelvane::test
