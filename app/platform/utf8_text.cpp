/*
 * Validates UTF-8 in one forward pass: isUtf8Text skips ASCII itself and hands every other lead
 * byte to utf8SequenceLength, whose result is either the step forward or, when 0, the rejection.
 */
#include "app/platform/utf8_text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zelvane {

bool isUtf8Text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      // ASCII runs (most of every stored text) eight bytes at a time.
      std::uint64_t word = 0;
      while (i + sizeof word <= text.size()) {
        std::memcpy(&word, text.data() + i, sizeof word);
        // The mask tests the top bit of all eight bytes, so byte order does not matter; on a hit
        // `i` stays put and the outer loop goes on from there.
        if ((word & 0x8080808080808080ULL) != 0) break;
        i += sizeof word;
      }
      continue;
    }
    const auto* start = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t length = utf8SequenceLength(start + i, start + text.size());
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::size_t utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = *p;
  std::size_t length = 0;
  unsigned char low = 0x80;  // the allowed range of the second byte
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    // After E0, a second byte below A0 would be an overlong form; after ED, one above 9F would be
    // a surrogate.
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  // Must come before p[1] is read: a sequence cut off by the end gives 0.
  if (static_cast<std::size_t>(end - p) < length) return 0;
  if (p[1] < low || p[1] > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (p[k] < 0x80 || p[k] > 0xbf) return 0;
  }
  return length;
}

}  // namespace zelvane
