/*
 * Converts between bytes and base64 text. The URL-safe form goes through the local encode and
 * decodeSymbols, while the padded and lenient forms are handed to the buffer functions of
 * base64_buffers. The two canonical readers decode first, then encode the bytes again and accept
 * the text only if both match.
 */
#include "app/core/base64.h"

#include <array>

#include "app/core/base64_buffers.h"

namespace zelvane {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(ByteView bytes, const char* alphabet, bool pad) {
  std::string out;
  // Room for the padded length, which is an upper bound without padding: 4 bytes reserve 8
  // characters and use 6.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, cut from the top into four sextets: "Man" is 0x4D616E, giving 19,
    // 22, 5, 46, or "TWFu".
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  std::size_t rest = bytes.size() - i;
  // One byte fills two symbols and leaves four zero spare bits: 0xFF gives 63 and 48, "_w" in the
  // URL-safe alphabet.
  if (rest == 1) {
    std::uint32_t v = bytes[i] << 16;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (pad) out.append("==");
  } else if (rest == 2) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    if (pad) out.push_back('=');
  }
  return out;
}

enum class Alphabet { standard, urlSafe, either };

// Gives 0 to 63, or -1 for a character outside the alphabet. "=" is among those, so decodeSymbols
// refuses padded text.
int sextet(char c, Alphabet alphabet) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  bool standard = alphabet != Alphabet::urlSafe;
  bool urlSafe = alphabet != Alphabet::standard;
  if (c == '+' && standard) return 62;
  if (c == '/' && standard) return 63;
  if (c == '-' && urlSafe) return 62;
  if (c == '_' && urlSafe) return 63;
  return -1;
}

// Decodes unpadded symbols; refuses a length that no byte string encodes to
// (one symbol left over) and, when `requireZeroSpareBits`, non-zero spare bits.
std::optional<Bytes> decodeSymbols(std::string_view text, Alphabet alphabet, bool requireZeroSpareBits) {
  if (text.size() % 4 == 1) return std::nullopt;
  Bytes out;
  out.reserve(text.size() * 3 / 4);
  // Never cleared: older bits shift out at the top, and only the lowest `bits` are still unread.
  // At most 6 remain after a symbol, so each symbol completes at most one byte.
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = sextet(c, alphabet);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  // "_w" leaves 0000 and passes; "_x" decodes to the same 0xFF but leaves 0001 and is refused.
  if (requireZeroSpareBits && bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string base64UrlEncodeUnpadded(ByteView bytes) { return encode(bytes, kUrlSafe, false); }

std::string base64EncodePadded(ByteView bytes) { return base64EncodePaddedSized(bytes); }

std::optional<Bytes> base64UrlDecodeCanonical(std::string_view text) {
  auto bytes = decodeSymbols(text, Alphabet::urlSafe, true);
  if (!bytes || base64UrlEncodeUnpadded(*bytes) != text) return std::nullopt;
  return bytes;
}

std::optional<Bytes> base64DecodeCanonicalPadded(std::string_view text) {
  // The lenient reader's bytes are canonical exactly when they encode back
  // to the text: that refuses the URL-safe symbols, missing padding and
  // non-zero spare bits.
  auto bytes = base64DecodeLenient(text);
  if (!bytes || base64EncodePaddedSized(*bytes) != text) return std::nullopt;
  return bytes;
}

std::optional<Bytes> base64DecodeLenient(std::string_view text) {
  // Looks only at length and padding; a bad character is found while decoding. The buffer must
  // have exactly this size, or base64DecodeLenientInto throws. Empty text gives empty bytes, not
  // std::nullopt.
  const std::optional<std::size_t> length = base64LenientLengthOfShape(text);
  if (!length) return std::nullopt;
  Bytes out(*length, 0);
  if (!base64DecodeLenientInto(text, out)) return std::nullopt;
  return out;
}

}  // namespace zelvane
