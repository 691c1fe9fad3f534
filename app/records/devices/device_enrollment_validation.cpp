/*
 * Checks JSON values one field at a time and hands back plain strings, integers or bytes, or
 * throws FormatException. The small checks (object, exact member set, UUID, integer, base64url)
 * stand alone and keep no state. The P-256 functions are built from them: the thumbprint first
 * obtains the checked public key, which in turn checks the member set before it reads any member.
 */
#include "app/records/devices/device_enrollment_validation.h"

#include <algorithm>

#include "app/core/base64.h"
#include "app/core/crypto/p256.h"
#include "app/core/crypto/sha256.h"
#include "app/core/errors.h"
#include "app/core/uuid.h"

namespace zelvane {
namespace {

[[noreturn]] void fail(std::string_view message) { throw FormatException(std::string(message)); }

[[noreturn]] void failInvalid(std::string_view name) { throw FormatException(std::string(name) + " is invalid."); }

// Empty text counts as no match, so a zero-length byte string never decodes; the padding sign and
// whitespace fall outside the alphabet too.
bool isBase64UrlText(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

}  // namespace

const Json& deviceEnrollmentObject(const Json& value) {
  if (!value.is_object()) fail(kDeviceEnrollmentObjectInvalid);
  return value;
}

void deviceEnrollmentRequireKeys(const Json& object, std::span<const std::string_view> keys) {
  if (!object.is_object() || object.size() != keys.size()) fail(kDeviceEnrollmentUnexpectedFields);
  // With equal counts, one unlisted name is enough to prove a listed one is absent. For keys x and
  // y, the object {x, z} passes the count of 2 and fails here on z.
  for (const auto& member : object.items()) {
    if (std::find(keys.begin(), keys.end(), member.key()) == keys.end()) fail(kDeviceEnrollmentUnexpectedFields);
  }
}

std::string deviceEnrollmentRequireUuid(const Json& value, std::string_view name) {
  if (!value.is_string()) failInvalid(name);
  const auto& text = value.get_ref<const std::string&>();
  if (!isCanonicalRfcUuid(text)) failInvalid(name);
  return text;
}

std::int64_t deviceEnrollmentPositiveInt(const Json& value, std::string_view name) {
  if (!isJsonInteger(value)) failInvalid(name);
  const auto number = value.get<std::int64_t>();
  // The lower bound also catches an unsigned value of 2^63 or more, which turns negative in the
  // conversion: 18446744073709551615 becomes -1.
  if (number < 1 || number > kDeviceEnrollmentMaxInteger) failInvalid(name);
  return number;
}

Bytes deviceEnrollmentDecodeBase64(const Json& value, std::optional<std::size_t> length, std::string_view name) {
  if (!value.is_string()) failInvalid(name);
  const auto& text = value.get_ref<const std::string&>();
  // The size is tested first, so overlong text is refused before its characters are scanned or
  // decoded.
  if (text.size() > kDeviceEnrollmentMaxBase64Length || !isBase64UrlText(text)) failInvalid(name);
  auto bytes = base64UrlDecodeCanonical(text);
  if (!bytes) failInvalid(name);
  if (length && bytes->size() != *length) failInvalid(name);
  // The move is needed because the bytes sit inside an optional; returning the dereferenced value
  // directly would copy them.
  return std::move(*bytes);
}

std::string deviceEnrollmentBase64(ByteView bytes) { return base64UrlEncodeUnpadded(bytes); }

std::string deviceEnrollmentDigest(ByteView bytes) { return base64UrlEncodeUnpadded(sha256(bytes)); }

Json deviceEnrollmentP256PublicJwk(const Json& jwk) {
  static constexpr std::string_view kKeys[] = {"kty", "crv", "x", "y"};
  deviceEnrollmentObject(jwk);
  // Must come before the lookups below: reading an absent member of a const object with [] is
  // undefined.
  deviceEnrollmentRequireKeys(jwk, kKeys);
  if (!isJsonText(jwk["kty"], "EC") || !isJsonText(jwk["crv"], "P-256")) fail("P-256 public key is invalid.");
  Bytes x = deviceEnrollmentDecodeBase64(jwk["x"], p256CoordinateLength, "x");
  Bytes y = deviceEnrollmentDecodeBase64(jwk["y"], p256CoordinateLength, "y");
  try {
    // Refuses coordinates at or above the field prime and points off the curve.
    (void)P256PublicKey::fromJwkCoordinates(x, y);
  } catch (const ArgumentError&) {
    // Rethrown as FormatException so that a bad point reaches the caller as the same exception
    // type as a bad field.
    fail("P-256 public point is invalid.");
  }
  Json canonical = Json::object();
  canonical["kty"] = "EC";
  canonical["crv"] = "P-256";
  canonical["x"] = jwk["x"];
  canonical["y"] = jwk["y"];
  return canonical;
}

std::string deviceEnrollmentP256Thumbprint(const Json& jwk) {
  Json canonical = deviceEnrollmentP256PublicJwk(jwk);
  // RFC 7638: the required members in lexicographic order, no whitespace.
  Json thumbprintInput = Json::object();
  // Adding the members already sorted gives the same text whether Json keeps insertion order or
  // sorts by name.
  thumbprintInput["crv"] = "P-256";
  thumbprintInput["kty"] = "EC";
  thumbprintInput["x"] = canonical["x"];
  thumbprintInput["y"] = canonical["y"];
  return deviceEnrollmentDigest(bytesOf(writeJson(thumbprintInput)));
}

// For example, {"a":1,"a":2} fails the strict parse but is accepted as JSON, so it reports
// unexpected fields, while the cut-off text {"a": fails both and raises the caller's message.
Json deviceEnrollmentParseJson(std::string_view text, std::string_view invalidJsonMessage) {
  if (auto value = tryParseJson(text)) return std::move(*value);
  // The strict parse refuses repeated member names; a text that is otherwise
  // well-formed JSON therefore had one, which is a wrong member set.
  if (Json::accept(text.begin(), text.end())) fail(kDeviceEnrollmentUnexpectedFields);
  fail(invalidJsonMessage);
}

// The type test guards get_ref, which throws on a non-string; a number or null just gives false.
bool isJsonText(const Json& value, std::string_view expected) {
  return value.is_string() && value.get_ref<const std::string&>() == expected;
}

bool sameDeviceEnrollmentJson(const Json& a, const Json& b) { return writeJson(a) == writeJson(b); }

}  // namespace zelvane
