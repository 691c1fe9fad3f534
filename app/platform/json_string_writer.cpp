#include "app/platform/json_string_writer.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "app/platform/utf8_text.h"

namespace zelvane {

namespace {

// What a byte needs: copied as it is, escaped, or read as the start of a
// multi-byte UTF-8 sequence.
enum class ByteClass : std::uint8_t { plain, escaped, multiByte };

constexpr std::array<ByteClass, 256> byteClasses = [] {
  std::array<ByteClass, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    if (c < 0x20 || c == '"' || c == '\\') {
      classes[c] = ByteClass::escaped;
    } else if (c >= 0x80) {
      classes[c] = ByteClass::multiByte;
    } else {
      classes[c] = ByteClass::plain;
    }
  }
  return classes;
}();

// The escape of a byte of the escaped class, as the JSON writer spells it,
// written at `out`; returns the end.
char* writeEscape(char* out, unsigned char c) {
  static constexpr char hex[] = "0123456789abcdef";
  *out++ = '\\';
  switch (c) {
    case '\b':
      *out++ = 'b';
      return out;
    case '\t':
      *out++ = 't';
      return out;
    case '\n':
      *out++ = 'n';
      return out;
    case '\f':
      *out++ = 'f';
      return out;
    case '\r':
      *out++ = 'r';
      return out;
    case '"':
      *out++ = '"';
      return out;
    case '\\':
      *out++ = '\\';
      return out;
    default:
      *out++ = 'u';
      *out++ = '0';
      *out++ = '0';
      *out++ = hex[c >> 4];
      *out++ = hex[c & 0x0f];
      return out;
  }
}

// The length of the escape of a byte of the escaped class.
std::size_t escapeLength(unsigned char c) {
  switch (c) {
    case '\b':
    case '\t':
    case '\n':
    case '\f':
    case '\r':
    case '"':
    case '\\':
      return 2;
    default:
      return 6;
  }
}

}  // namespace

namespace {

// Eight bytes at a time (most of a stored text is plain ASCII between quotes).
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
constexpr std::uint64_t kLowBits = 0x7f7f7f7f7f7f7f7fULL;
constexpr std::uint64_t kEach = 0x0101010101010101ULL;

std::uint64_t loadWord(const unsigned char* p) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The high bit of every byte of `x` that is zero, and no other bit.
std::uint64_t zeroBytes(std::uint64_t x) { return ~(((x & kLowBits) + kLowBits) | x | kLowBits); }

// For a word of ASCII bytes only: the high bit of every byte below 0x20.
std::uint64_t controlBytes(std::uint64_t asciiWord) { return ~(asciiWord + 0x6060606060606060ULL) & kHighBits; }

// How many bytes of an ASCII word without control characters need a
// backslash: the quotes and the backslashes. (The ones of both masks are
// summed by a multiplication: the baseline x86-64 has no popcount
// instruction, and its library call would cost more than the rest.)
std::uint64_t quotedBytes(std::uint64_t word) {
  const std::uint64_t marks = (zeroBytes(word ^ ('"' * kEach)) | zeroBytes(word ^ ('\\' * kEach))) >> 7;
  return (marks * kEach) >> 56;
}

}  // namespace

std::optional<std::size_t> jsonStringLength(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  std::size_t length = 2 + text.size();  // the quotes and every byte once
  while (p < end) {
    if (end - p >= 8) {
      const std::uint64_t word = loadWord(p);
      if ((word & kHighBits) == 0 && controlBytes(word) == 0) {
        length += static_cast<std::size_t>(quotedBytes(word));
        p += 8;
        continue;
      }
    }
    // One character the slow way: a control character or a multi-byte sequence.
    switch (byteClasses[*p]) {
      case ByteClass::plain:
        ++p;
        break;
      case ByteClass::multiByte: {
        const std::size_t sequence = utf8SequenceLength(p, end);
        if (sequence == 0) return std::nullopt;
        p += sequence;
        break;
      }
      case ByteClass::escaped:
        length += escapeLength(*p) - 1;
        ++p;
        break;
    }
  }
  return length;
}

char* writeJsonString(char* destination, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  char* out = destination;
  *out++ = '"';
  while (p < end) {
    if (end - p >= 8) {
      const std::uint64_t word = loadWord(p);
      if ((word & kHighBits) == 0 && controlBytes(word) == 0) {
        // ASCII without control characters: the plain bytes before the first
        // quote or backslash go at once, then that one with its backslash.
        const std::uint64_t marks = zeroBytes(word ^ ('"' * kEach)) | zeroBytes(word ^ ('\\' * kEach));
        std::memcpy(out, p, 8);
        if (marks == 0) {
          out += 8;
          p += 8;
          continue;
        }
        static_assert(std::endian::native == std::endian::little, "the first byte is the lowest of a word");
        const int plain = std::countr_zero(marks) / 8;
        out += plain;
        p += plain;
        *out++ = '\\';
        *out++ = static_cast<char>(*p++);
        continue;
      }
    }
    switch (byteClasses[*p]) {
      case ByteClass::plain:
        *out++ = static_cast<char>(*p++);
        break;
      case ByteClass::multiByte: {
        // Checked by jsonStringLength: copied as it stands.
        const std::size_t sequence = utf8SequenceLength(p, end);
        std::memcpy(out, p, sequence);
        out += sequence;
        p += sequence;
        break;
      }
      case ByteClass::escaped:
        out = writeEscape(out, *p++);
        break;
    }
  }
  *out++ = '"';
  return out;
}

bool appendJsonString(std::string& out, std::string_view text) {
  const std::optional<std::size_t> length = jsonStringLength(text);
  if (!length) return false;
  const std::size_t before = out.size();
  out.resize(before + *length);
  writeJsonString(out.data() + before, text);
  return true;
}

}  // namespace zelvane
