/*
 * Recognises white space in raw UTF-8 by decoding one character at a given byte position, and
 * builds both trimming and searching on that test. Trimming first moves a start index forward,
 * then moves an end index backward without passing the start, and copies the bytes between them. A
 * sequence that is cut off or has a wrong continuation byte is not white space, so it stops the
 * trimming and stays in the text.
 */
#include "app/api/client/zelvane_api_text.h"

#include <cstdint>

#include "app/core/canonical_encoding.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

bool isWhitespaceCodePoint(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f ||
         cp == 0x3000 || cp == 0xfeff;
}

// The length of the white space character that starts at `i`, or 0.
std::size_t whitespaceAt(std::string_view text, std::size_t i) {
  auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) return isWhitespaceCodePoint(b0) ? 1 : 0;
  // A continuation byte (0x80 to 0xbf) gets length 0, so a position in the middle of a character
  // does not match.
  std::size_t length = b0 >= 0xf0 ? 4 : b0 >= 0xe0 ? 3 : b0 >= 0xc0 ? 2 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  // The mask keeps the lead byte's payload bits: 0x1f for length 2, 0x0f for 3, 0x07 for 4. The
  // bytes E2 80 83 give 0x2, then 0x80, then 0x2003, which is white space of length 3.
  std::uint32_t cp = b0 & (0x7f >> length);
  for (std::size_t k = 1; k < length; ++k) {
    auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3f);
  }
  return isWhitespaceCodePoint(cp) ? length : 0;
}

// The length of the white space character that ends just before `end`, or 0.
std::size_t whitespaceBefore(std::string_view text, std::size_t end) {
  for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
    // The character must end exactly at `end`. For a text ending in C2 A0, length 1 sees only the
    // continuation byte and fails, and length 2 matches. A space followed by a letter gives 1
    // where 2 is needed, so the letter is not cut off.
    if (whitespaceAt(text, end - length) == length) return length;
  }
  return 0;
}

}  // namespace

std::string trimZelvaneText(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = whitespaceAt(text, begin);
    if (length == 0) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t length = whitespaceBefore(text, end);
    if (length == 0 || end - length < begin) break;
    end -= length;
  }
  return std::string(text.substr(begin, end - begin));
}

bool containsZelvaneWhitespace(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (whitespaceAt(text, i) != 0) return true;
  }
  return false;
}

std::string encodeZelvanePathSegment(std::string_view value, std::string_view name) {
  if (value.empty() || value == "." || value == "..") {
    throw ArgumentError(std::string(name), "Path segment must not be empty or a dot segment.", std::string(value));
  }
  // The query component encoding keeps exactly the unreserved characters.
  return encodeQueryComponent(value);
}

}  // namespace zelvane
