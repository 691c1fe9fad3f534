#include "app/core/base64.h"

#include <array>

namespace zelvane {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(ByteView bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  std::size_t rest = bytes.size() - i;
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
  if (requireZeroSpareBits && bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// Splits off trailing "=" padding; answers std::nullopt when it is misplaced or
// does not complete the text to a multiple of four.
std::optional<std::string_view> stripPadding(std::string_view text, bool required) {
  std::size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string_view body = text.substr(0, text.size() - padding);
  if (padding == 0) {
    if (required && text.size() % 4 != 0) return std::nullopt;
    return body;
  }
  if (padding > 2 || text.size() % 4 != 0) return std::nullopt;
  if (body.size() % 4 + padding != 4) return std::nullopt;
  return body;
}

}  // namespace

std::string base64UrlEncodeUnpadded(ByteView bytes) { return encode(bytes, kUrlSafe, false); }

std::string base64EncodePadded(ByteView bytes) { return encode(bytes, kStandard, true); }

std::optional<Bytes> base64UrlDecodeCanonical(std::string_view text) {
  auto bytes = decodeSymbols(text, Alphabet::urlSafe, true);
  if (!bytes || base64UrlEncodeUnpadded(*bytes) != text) return std::nullopt;
  return bytes;
}

std::optional<Bytes> base64DecodeCanonicalPadded(std::string_view text) {
  auto body = stripPadding(text, true);
  if (!body) return std::nullopt;
  auto bytes = decodeSymbols(*body, Alphabet::standard, true);
  if (!bytes || base64EncodePadded(*bytes) != text) return std::nullopt;
  return bytes;
}

std::optional<Bytes> base64DecodeLenient(std::string_view text) {
  auto body = stripPadding(text, false);
  if (!body) return std::nullopt;
  return decodeSymbols(*body, Alphabet::either, false);
}

}  // namespace zelvane
