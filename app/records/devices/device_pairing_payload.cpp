/*
 * Turns a JSON object into unpadded base64url text and back, and supplies the strict checks for
 * the fields inside it. Decoding strips white space, checks the alphabet, decodes the bytes,
 * parses the JSON and insists on an object, in that order, because each step relies on the one
 * before. The remaining functions then test key sets, types and value formats on such an object or
 * on single values. A failed check throws a FormatException through one helper, and no state is
 * kept between calls.
 */
#include "app/records/devices/device_pairing_payload.h"

#include <algorithm>

#include "app/core/base64.h"
#include "app/core/errors.h"
#include "app/core/uuid.h"

namespace zelvane {
namespace {

// Never returns, which is why callers can use an optional or a pointer straight after the check
// that calls it. Messages are built from field names and expected lengths and do not repeat the
// rejected value.
[[noreturn]] void fail(std::string message) { throw FormatException(std::move(message)); }

// White space as pasted text may carry it: ASCII white space, no-break and
// typographic spaces, line and paragraph separators and the byte-order mark.
bool isWhitespace(char32_t c) {
  // Compares code points, not bytes: a no-break space arrives as the bytes c2 a0 and has to be
  // decoded first, while a lone a0 byte is malformed and does not match.
  return c == 0x20 || (c >= 0x09 && c <= 0x0d) || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
         c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000 || c == 0xfeff;
}

// The length of the UTF-8 sequence at `i` and its code point; a malformed
// byte counts as a one-byte sequence that is no white space.
std::size_t codePointAt(std::string_view text, std::size_t i, char32_t& codePoint) {
  const auto lead = static_cast<unsigned char>(text[i]);
  // The high bits of the first byte give the length; 0 marks a continuation byte or another value
  // that cannot start a sequence.
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
  if (length == 0 || i + length > text.size()) {
    codePoint = 0xfffd;
    return 1;
  }
  // The mask keeps the payload bits of the first byte: 0x1f, 0x0f or 0x07 for lengths 2, 3 and 4.
  // For e2 80 89 the value grows from 0x2 to 0x80 to 0x2009, a thin space.
  codePoint = length == 1 ? lead : lead & (0xff >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    // Reporting one byte instead of the announced length makes the caller resume at the next byte,
    // so a valid character after a broken start is not swallowed.
    if ((next & 0xc0) != 0x80) {
      codePoint = 0xfffd;
      return 1;
    }
    codePoint = (codePoint << 6) | (next & 0x3f);
  }
  return length;
}

// Removes white space inside the text too, so a payload wrapped over several lines is joined
// again. Malformed bytes are kept, leaving the alphabet check to refuse them.
std::string withoutWhitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t c;
    const std::size_t length = codePointAt(text, i, c);
    if (!isWhitespace(c)) out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

bool isTrimmed(std::string_view text) {
  if (text.empty()) return true;
  char32_t c;
  codePointAt(text, 0, c);
  if (isWhitespace(c)) return false;
  // Steps back over continuation bytes to the start of the last character. For "x" followed by c2
  // a0 it moves from index 2 to 1 and recognises the no-break space.
  std::size_t last = text.size() - 1;
  while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xc0) == 0x80) --last;
  codePointAt(text, last, c);
  return !isWhitespace(c);
}

// Refuses empty text, and also "=", "+" and "/", so padded or standard base64 does not pass.
bool isBase64UrlText(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// The pointer refers into the payload and is valid only while that object lives unchanged. Null
// means the key is absent, which callers test before looking at the type.
const Json* member(const Json& payload, std::string_view key) {
  auto it = payload.find(key);
  return it == payload.end() ? nullptr : &*it;
}

}  // namespace

std::string encodeDevicePairingPayload(const Json& object) {
  return base64UrlEncodeUnpadded(bytesOf(writeJson(object)));
}

Json decodeDevicePairingPayload(std::string_view payload) {
  const std::string text = withoutWhitespace(payload);
  // Tested after stripping, so a payload of nothing but spaces counts as missing.
  if (text.empty()) fail("device pairing payload is required");
  if (!isBase64UrlText(text)) fail("device pairing payload must be unpadded base64url");
  // Spare bits in the last character are tolerated here: the payload is a
  // transport form, and every value inside it is checked strictly.
  auto bytes = base64DecodeLenient(text);
  if (!bytes) fail("device pairing payload is invalid");
  const std::string json = textOf(*bytes);
  auto value = tryParseJson(json);
  if (!value) {
    // Well-formed JSON refused by the strict reader repeats a member name.
    if (Json::accept(json.begin(), json.end())) fail("device pairing payload contains an unexpected field");
    fail("device pairing payload is invalid");
  }
  if (!value->is_object()) fail("device pairing payload must be an object");
  return std::move(*value);
}

void devicePairingRequireCanonicalUuid(std::string_view text, std::string_view name) {
  if (!isCanonicalUuid(text)) fail(std::string(name) + " must be a canonical lowercase UUID");
}

void devicePairingRequireCanonicalBase64Url(std::string_view text, std::size_t byteLength, std::string_view name) {
  if (!isBase64UrlText(text)) fail(std::string(name) + " must be canonical unpadded base64url");
  auto bytes = base64DecodeLenient(text);
  if (!bytes) fail(std::string(name) + " must be valid base64url");
  // Encoding again catches a second spelling of the same bytes. With a length of 1, "AA" and "AB"
  // both decode to a zero byte, but only "AA" is what the encoder produces, so "AB" is refused.
  if (bytes->size() != byteLength || base64UrlEncodeUnpadded(*bytes) != text) {
    fail(std::string(name) + " must encode exactly " + std::to_string(byteLength) + " bytes");
  }
}

void devicePairingRequireSupportedClientType(std::string_view clientType) {
  if (clientType != "pwa_browser" && clientType != "android" && clientType != "ios" && clientType != "desktop") {
    fail("client_type is not supported");
  }
}

void devicePairingRequireSupportedClientOs(std::string_view clientType, const std::optional<std::string>& clientOs) {
  // An absent system is accepted for any client type, desktop included; a present one must fit, so
  // "android" with "windows" fails.
  if (!clientOs) return;
  if (clientType != "desktop" || (*clientOs != "windows" && *clientOs != "macos")) fail("client_os is not supported");
}

UtcInstant devicePairingNormalizeExpiry(UtcInstant expiresAt) {
  const std::int64_t seconds = expiresAt.secondsSinceEpoch();
  if (seconds < 1) fail("expires_at must be positive");
  // Rebuilding from whole seconds drops any finer part, matching the integer form of expires_at.
  return UtcInstant::fromSeconds(seconds);
}

void devicePairingRequireExactKeys(const Json& payload, std::span<const std::string_view> keys) {
  // Equal sizes plus each key being present means equal sets, provided the caller's keys hold no
  // duplicates. A missing key gives the same message as an extra one.
  bool exact = payload.is_object() && payload.size() == keys.size();
  for (auto key : keys) exact = exact && payload.contains(key);
  if (!exact) fail("device pairing payload contains an unexpected field");
}

void devicePairingRequireExactValue(const Json& payload, std::string_view key, std::string_view expected) {
  const Json* value = member(payload, key);
  if (!value || !value->is_string() || value->get_ref<const std::string&>() != expected) {
    fail("invalid device pairing " + std::string(key));
  }
}

std::string devicePairingRequiredString(const Json& payload, std::string_view key) {
  const Json* value = member(payload, key);
  // A value with outer white space is refused, not trimmed: " a" fails, while "a b" passes and is
  // returned unchanged.
  if (!value || !value->is_string() || value->get_ref<const std::string&>().empty() ||
      !isTrimmed(value->get_ref<const std::string&>())) {
    fail(std::string(key) + " is required");
  }
  return value->get<std::string>();
}

std::int64_t devicePairingRequiredInt(const Json& payload, std::string_view key) {
  const Json* value = member(payload, key);
  // The type is tested before the conversion, because get would silently turn 1.5 into 1.
  if (!value || !isJsonInteger(*value)) fail(std::string(key) + " must be an integer");
  return value->get<std::int64_t>();
}

bool devicePairingRequiredBool(const Json& payload, std::string_view key) {
  const Json* value = member(payload, key);
  if (!value || !value->is_boolean()) fail(std::string(key) + " must be a boolean");
  return value->get<bool>();
}

std::int64_t devicePairingRequiredExpiry(const Json& payload) {
  const std::int64_t seconds = devicePairingRequiredInt(payload, "expires_at");
  if (seconds < 1) fail("expires_at must be positive");
  // Both bounds are inclusive: 1 and the maximum itself are accepted.
  if (seconds > kDevicePairingMaxExpirySeconds) fail("expires_at is outside the supported range");
  return seconds;
}

}  // namespace zelvane
