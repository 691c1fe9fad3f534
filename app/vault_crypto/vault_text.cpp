/*
 * Trims vault white space from UTF-8 text, views text as bytes, wipes it and hashes it. Trimming
 * decodes one code point at a time, forwards from the start and then backwards from the end, and
 * stops at the first one that is not white space or does not decode; what lies between is copied
 * unchanged.
 */
#include "app/vault_crypto/vault_text.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "app/core/crypto/secure_memory.h"
#include "app/core/crypto/sha256.h"
#include "app/core/hex.h"

namespace zelvane {
namespace {

// The code point that starts at `at` and its length in bytes, or none when the
// bytes there are not a well-formed sequence.
struct Decoded {
  char32_t codePoint;
  std::size_t length;
};

// The lead byte gives the length and the top bits, and each continuation byte adds six more: C2 A0
// becomes 2 * 64 + 32 = A0 hex, the no-break space. The caller must pass an `at` inside the text.
std::optional<Decoded> decodeAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) return Decoded{lead, 1};
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return std::nullopt;
  }
  // Keeps a sequence cut off by the end of the text from being read past it.
  if (at + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  return Decoded{value, length};
}

// The start of the code point that ends just before `end`, when the bytes
// before it are one well-formed sequence.
std::optional<Decoded> decodeBefore(std::string_view text, std::size_t end) {
  for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
    auto decoded = decodeAt(text, end - length);
    // The length must match exactly. For E3 80 80 (U+3000), lengths 1 and 2 start on a
    // continuation byte and fail, and length 3 fits.
    if (decoded && decoded->length == length) return decoded;
  }
  return std::nullopt;
}

}  // namespace

bool isVaultWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 ||
         c == 0xFEFF;
}

std::string trimVaultText(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto decoded = decodeAt(text, begin);
    if (!decoded || !isVaultWhiteSpace(decoded->codePoint)) break;
    begin += decoded->length;
  }
  std::size_t end = text.size();
  // Stopping at begin makes a text of white space alone come out empty.
  while (end > begin) {
    auto decoded = decodeBefore(text, end);
    if (!decoded || !isVaultWhiteSpace(decoded->codePoint)) break;
    end -= decoded->length;
  }
  return std::string(text.substr(begin, end - begin));
}

ByteView bytesView(std::string_view text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void wipeVaultText(std::string& text) {
  // Must come before clear(), which sets the size to 0 and would leave nothing to overwrite.
  wipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  text.clear();
}

std::string sha256LowerHex(std::string_view text) { return hexEncode(sha256(bytesView(text))); }

}  // namespace zelvane
