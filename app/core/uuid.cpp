/*
 * Builds version-4 UUID texts from injected random bytes and checks texts for UUID form. The
 * checks share one shape test and differ in the digits they accept; the strictest then looks at
 * the version and variant digits.
 */
#include "app/core/uuid.h"

#include <array>

#include "app/core/ascii_text.h"
#include "app/core/hex.h"

namespace zelvane {

std::string generateUuidV4(SecureRandom& random) {
  std::array<std::uint8_t, 16> b{};
  random.fill(b);
  // The high four bits become the version, so 0xAB turns into 0x4B; the next line sets the top two
  // bits to 10, so 0xFF turns into 0xBF. 122 random bits remain.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  std::string hex = hexEncode(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

namespace {

template <typename IsDigit>
bool hasUuidShape(std::string_view text, IsDigit isDigit) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // The hyphen positions of 8-4-4-4-12, counted in the finished text.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!isDigit(c)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool isCanonicalUuid(std::string_view text) { return hasUuidShape(text, ascii::isLowerHexDigit); }

bool isUuidTextOfEitherCase(std::string_view text) { return hasUuidShape(text, ascii::isHexDigit); }

bool isCanonicalRfcUuid(std::string_view text) {
  if (!isCanonicalUuid(text)) return false;
  // The first digits after the second and third hyphens; the shape check above guarantees that
  // these indices exist.
  char version = text[14];
  char variant = text[19];
  return version >= '1' && version <= '8' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

}  // namespace zelvane
