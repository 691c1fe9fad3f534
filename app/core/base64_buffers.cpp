#include "app/core/base64_buffers.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstring>

#include "app/core/base64.h"
#include "app/core/errors.h"
#include "app/core/parallel_ranges.h"

namespace zelvane {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;
constexpr std::uint8_t kInvalidBit = 0x80;  // set only in kInvalid, never in a sextet

// The sextet of each character under the lenient reader: both alphabets
// ("+" and "-" are 62, "/" and "_" are 63); every other character is invalid.
constexpr std::array<std::uint8_t, 256> kSextets = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kStandard[i])] = static_cast<std::uint8_t>(i);
  table[static_cast<unsigned char>('-')] = 62;
  table[static_cast<unsigned char>('_')] = 63;
  return table;
}();

// The two symbols of each 12-bit value, first symbol in the first byte.
constexpr std::array<std::array<char, 2>, 4096> kSymbolPairs = [] {
  std::array<std::array<char, 2>, 4096> table{};
  for (int i = 0; i < 4096; ++i) table[i] = {kStandard[i >> 6], kStandard[i & 63]};
  return table;
}();

// Each symbol's sextet at its place in the three bytes of its group, for
// each of the group's four places: the bits of the little-endian word whose
// first three bytes are the group's bytes. kPlacedInvalid for every byte
// that is no symbol. The OR of a group's four entries is its bytes.
constexpr std::uint32_t kPlacedInvalid = 0x01000000;
constexpr std::array<std::array<std::uint32_t, 256>, 4> kPlaced = [] {
  std::array<std::array<std::uint32_t, 256>, 4> table{};
  for (int c = 0; c < 256; ++c) {
    const std::uint32_t v = kSextets[c];
    if ((v & kInvalidBit) != 0) {
      for (auto& place : table) place[c] = kPlacedInvalid;
      continue;
    }
    table[0][c] = v << 2;                                // byte 0: its high six bits
    table[1][c] = (v >> 4) | ((v & 0x0F) << 12);         // byte 0: low two; byte 1: high four
    table[2][c] = ((v >> 2) << 8) | ((v & 0x03) << 22);  // byte 1: low four; byte 2: high two
    table[3][c] = v << 16;                               // byte 2: low six
  }
  return table;
}();

std::uint32_t placedGroup(const unsigned char* in) {
  return kPlaced[0][in[0]] | kPlaced[1][in[1]] | kPlaced[2][in[2]] | kPlaced[3][in[3]];
}

// 0 for the symbols of the standard alphabet, kInvalid for every other byte.
constexpr std::array<std::uint8_t, 256> kStandardOnly = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kStandard[i])] = 0;
  return table;
}();

// The OR of `table`'s entries for the bytes of `text`. Eight bytes are read
// at once and looked up into eight accumulators, so that the lookups do not
// wait for one another (a text runs to tens of megabytes).
std::uint8_t orOfTableInOne(const std::array<std::uint8_t, 256>& table, std::string_view text) {
  const auto* at = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::uint8_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0, s6 = 0, s7 = 0;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, at + i, 8);
    s0 |= table[word & 0xFF];
    s1 |= table[(word >> 8) & 0xFF];
    s2 |= table[(word >> 16) & 0xFF];
    s3 |= table[(word >> 24) & 0xFF];
    s4 |= table[(word >> 32) & 0xFF];
    s5 |= table[(word >> 40) & 0xFF];
    s6 |= table[(word >> 48) & 0xFF];
    s7 |= table[word >> 56];
  }
  for (; i < size; ++i) s0 |= table[at[i]];
  return static_cast<std::uint8_t>(s0 | s1 | s2 | s3 | s4 | s5 | s6 | s7);
}

// orOfTableInOne, for a text from 16 MiB on in ranges side by side.
std::uint8_t orOfTable(const std::array<std::uint8_t, 256>& table, std::string_view text) {
  constexpr std::size_t kBytesPerRange = std::size_t{8} << 20;
  if (text.size() < 2 * kBytesPerRange) return orOfTableInOne(table, text);
  std::array<std::uint8_t, kMaxParallelRanges> ors{};
  forEachRange(text.size(), kBytesPerRange, 8, [&](std::size_t index, std::size_t begin, std::size_t end) {
    ors[index] = orOfTableInOne(table, text.substr(begin, end - begin));
  });
  std::uint8_t all = 0;
  for (const std::uint8_t one : ors) all |= one;
  return all;
}

[[noreturn]] void wrongLength() { throw ArgumentError("out", "Wrong base64 buffer length."); }

// The symbols of a lenient text without its padding, or std::nullopt when the
// padding is misplaced, too long, or does not complete the text to a multiple
// of four; a body that leaves a single symbol over is refused too.
std::optional<std::string_view> lenientBody(std::string_view text) {
  std::size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string_view body = text.substr(0, text.size() - padding);
  if (padding > 0) {
    if (padding > 2 || text.size() % 4 != 0) return std::nullopt;
    if (body.size() % 4 + padding != 4) return std::nullopt;
  }
  if (body.size() % 4 == 1) return std::nullopt;
  return body;
}

std::size_t decodedLength(std::string_view body) {
  const std::size_t rest = body.size() % 4;
  return body.size() / 4 * 3 + (rest == 0 ? 0 : rest - 1);
}

}  // namespace

std::size_t base64PaddedLength(std::size_t byteCount) { return (byteCount + 2) / 3 * 4; }

void base64EncodePaddedInto(ByteView bytes, std::span<std::uint8_t> out) {
  if (out.size() != base64PaddedLength(bytes.size())) wrongLength();
  const std::uint8_t* in = bytes.data();
  std::uint8_t* to = out.data();
  const std::size_t whole = bytes.size() / 3;
  for (std::size_t i = 0; i < whole; ++i, in += 3, to += 4) {
    const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    std::memcpy(to, kSymbolPairs[v >> 12].data(), 2);
    std::memcpy(to + 2, kSymbolPairs[v & 0xFFF].data(), 2);
  }
  const std::size_t rest = bytes.size() - whole * 3;
  if (rest == 0) return;
  const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (rest == 2 ? std::uint32_t{in[1]} << 8 : 0);
  to[0] = static_cast<std::uint8_t>(kStandard[v >> 18]);
  to[1] = static_cast<std::uint8_t>(kStandard[(v >> 12) & 63]);
  to[2] = rest == 2 ? static_cast<std::uint8_t>(kStandard[(v >> 6) & 63]) : std::uint8_t{'='};
  to[3] = '=';
}

std::string base64EncodePaddedSized(ByteView bytes) {
  std::string text(base64PaddedLength(bytes.size()), '\0');
  base64EncodePaddedInto(bytes, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  return text;
}

std::optional<std::size_t> base64LenientDecodedLength(std::string_view text) {
  auto body = lenientBody(text);
  if (!body) return std::nullopt;
  if ((orOfTable(kSextets, *body) & kInvalidBit) != 0) return std::nullopt;
  return decodedLength(*body);
}

bool isStandardBase64Symbols(std::string_view text) { return orOfTable(kStandardOnly, text) == 0; }

std::optional<Base64Continuation> base64PaddedContinuation(std::string_view text, ByteView tail) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  const std::optional<Bytes> last = base64DecodeCanonicalPadded(text.substr(text.size() - 4));
  if (!last || !isStandardBase64Symbols(text.substr(0, text.size() - 4))) return std::nullopt;
  // The last group holds 1 to 3 bytes; a whole one is kept as it is too.
  const bool lastWhole = last->size() == 3;
  Bytes rest;
  rest.reserve(3 + tail.size());
  if (!lastWhole) rest.insert(rest.end(), last->begin(), last->end());
  rest.insert(rest.end(), tail.begin(), tail.end());
  return Base64Continuation{lastWhole ? text.size() : text.size() - 4, base64EncodePadded(rest)};
}

std::optional<std::size_t> base64LenientLengthOfShape(std::string_view text) {
  auto body = lenientBody(text);
  if (!body) return std::nullopt;
  return decodedLength(*body);
}

namespace {

// Decodes `whole` groups of four symbols at `in` into three bytes each at
// `to`; false at the first group that holds another character.
bool decodeGroups(const unsigned char* in, std::uint8_t* to, std::size_t whole) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Two groups a turn, each written as a four-byte word whose fourth byte
    // the next write replaces; at least one group is left to the loop
    // below, so no word is written past the groups' end.
    for (; i + 2 < whole; i += 2, in += 8, to += 6) {
      const std::uint32_t first = placedGroup(in);
      const std::uint32_t second = placedGroup(in + 4);
      if (((first | second) & kPlacedInvalid) != 0) return false;
      std::memcpy(to, &first, 4);
      std::memcpy(to + 3, &second, 4);
    }
  }
  for (; i < whole; ++i, in += 4, to += 3) {
    const std::uint8_t a = kSextets[in[0]], b = kSextets[in[1]], c = kSextets[in[2]], d = kSextets[in[3]];
    if (((a | b | c | d) & kInvalidBit) != 0) return false;
    const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
    to[0] = static_cast<std::uint8_t>(v >> 16);
    to[1] = static_cast<std::uint8_t>(v >> 8);
    to[2] = static_cast<std::uint8_t>(v);
  }
  return true;
}

// From this many groups (4 MiB of text) on, the groups are decoded in
// ranges side by side: a package's ciphertext runs to tens of megabytes.
constexpr std::size_t kGroupsPerRange = std::size_t{1} << 20;

}  // namespace

bool base64DecodeLenientInto(std::string_view text, std::span<std::uint8_t> out) {
  auto body = lenientBody(text);
  if (!body) return false;
  if (out.size() != decodedLength(*body)) wrongLength();
  const auto* in = reinterpret_cast<const unsigned char*>(body->data());
  std::uint8_t* to = out.data();
  const std::size_t whole = body->size() / 4;
  if (whole < 2 * kGroupsPerRange) {
    if (!decodeGroups(in, to, whole)) return false;
  } else {
    std::atomic<bool> decoded{true};
    forEachRange(whole, kGroupsPerRange, 1, [&](std::size_t, std::size_t begin, std::size_t end) {
      if (!decodeGroups(in + 4 * begin, to + 3 * begin, end - begin)) decoded = false;
    });
    if (!decoded) return false;
  }
  in += 4 * whole;
  to += 3 * whole;
  const std::size_t rest = body->size() % 4;
  if (rest == 0) return true;
  // Two or three symbols left: one or two bytes; spare bits are ignored, as
  // the lenient reader does.
  const std::uint8_t a = kSextets[in[0]], b = kSextets[in[1]], c = rest == 3 ? kSextets[in[2]] : std::uint8_t{0};
  if (((a | b | c) & kInvalidBit) != 0) return false;
  const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6);
  to[0] = static_cast<std::uint8_t>(v >> 16);
  if (rest == 3) to[1] = static_cast<std::uint8_t>(v >> 8);
  return true;
}

}  // namespace zelvane
