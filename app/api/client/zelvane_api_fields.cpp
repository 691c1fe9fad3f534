/*
 * Reads single members out of server answers and turns a broken rule into a FormatException. Most
 * readers go through present, which folds a missing member and a null into nullptr, then check the
 * JSON type before touching the value and report through fail. The required readers often build on
 * the optional ones, so a change to an optional reader reaches its required twin. Nothing here
 * keeps state. The two checks of app-supplied values at the end raise ArgumentError instead, so
 * callers can tell a bad argument from a bad answer.
 */
#include "app/api/client/zelvane_api_fields.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "app/api/client/zelvane_api_text.h"
#include "app/api/client/zelvane_uri.h"
#include "app/core/ascii_text.h"
#include "app/core/base64.h"
#include "app/core/canonical_encoding.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/errors.h"
#include "app/core/hex.h"
#include "app/core/iso8601.h"

namespace zelvane::api {
namespace {

// Shared by the key-set checks and by present, so an answer that is not an object reads the same
// as one with wrong keys.
constexpr char kContractMismatch[] = "API response fields do not match contract.";

// The member, or nullptr when it is missing or null.
const Json* present(const Json& object, std::string_view key) {
  // Without this check an array or a text would look like an object with no members, and the
  // optional readers would report absent instead of failing.
  if (!object.is_object()) throw FormatException(kContractMismatch);
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  // Points into the caller's object, so it is valid only while that object lives and is not
  // changed.
  return &*it;
}

// Being noreturn, it lets readers dereference a pointer or an optional right after a failed check
// without a further return.
[[noreturn]] void fail(std::string_view key, std::string_view rule) { throw FormatException(fieldMessage(key, rule)); }

}  // namespace

std::string fieldMessage(std::string_view key, std::string_view rule) {
  return "API response field \"" + std::string(key) + "\" " + std::string(rule);
}

UtcInstant parseApiDateTime(std::string_view text) {
  std::optional<UtcInstant> instant = parseIso8601(text, Iso8601ReadOptions{.allowLocalTime = true});
  if (!instant) throw FormatException("Invalid date format");
  return *instant;
}

std::string requiredString(const Json& object, std::string_view key) {
  const Json* value = present(object, key);
  // The order matters: get_ref on a value that is not text throws the JSON library's own
  // exception, so the null and type tests have to come first.
  if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) {
    fail(key, "must be a non-empty string");
  }
  return value->get<std::string>();
}

std::optional<std::string> optionalString(const Json& object, std::string_view key) {
  const Json* value = present(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) fail(key, "must be a string");
  std::string trimmed = trimZelvaneText(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::string> lenientOptionalString(const Json& object, std::string_view key) {
  // Does not use present, which would throw for an answer that is not an object.
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  std::string trimmed = trimZelvaneText(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<bool> optionalBool(const Json& object, std::string_view key) {
  const Json* value = present(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_boolean()) fail(key, "must be a boolean");
  return value->get<bool>();
}

bool requiredBool(const Json& object, std::string_view key) {
  std::optional<bool> value = optionalBool(object, key);
  if (!value) fail(key, "must be a boolean");
  return *value;
}

std::optional<std::int64_t> optionalInt(const Json& object, std::string_view key) {
  const Json* value = present(object, key);
  if (value == nullptr) return std::nullopt;
  // Tests how the number was written, not its value: 7 passes, while 7.0 and 7e0 are refused. A
  // plain get would convert all three without complaint.
  if (!isJsonInteger(*value)) fail(key, "must be an integer");
  return value->get<std::int64_t>();
}

std::int64_t requiredInt(const Json& object, std::string_view key) {
  std::optional<std::int64_t> value = optionalInt(object, key);
  if (!value) fail(key, "must be an integer");
  return *value;
}

std::int64_t requiredPositiveGeneration(const Json& object, std::string_view key) {
  std::int64_t value = requiredInt(object, key);
  // A 0 passes requiredInt and fails here, while 1.5 already failed there with the integer
  // message.
  if (value < 1) fail(key, "must be positive");
  return value;
}

std::optional<double> optionalDouble(const Json& object, std::string_view key) {
  const Json* value = present(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_number()) fail(key, "must be numeric");
  double number = value->get<double>();
  // An infinity can sit in a Json value built in code, so being a number is not enough.
  if (!std::isfinite(number)) fail(key, "must be numeric");
  return number;
}

std::optional<UtcInstant> optionalDateTime(const Json& object, std::string_view key) {
  const Json* value = present(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string() || value->get_ref<const std::string&>().empty()) fail(key, "must be a date-time");
  return parseApiDateTime(value->get_ref<const std::string&>());
}

UtcInstant requiredDateTime(const Json& object, std::string_view key) {
  // A missing member therefore fails with the non-empty string message, and only an unreadable
  // text gives "Invalid date format".
  return parseApiDateTime(requiredString(object, key));
}

UtcInstant requiredUtcSecondsInstant(const Json& object, std::string_view key) {
  // Stricter than requiredDateTime: the text must end in Z, so even the equal offset +00:00 is
  // refused.
  std::optional<UtcInstant> instant = tryParseUtcSecondsInstant(requiredString(object, key));
  if (!instant) fail(key, "must be a UTC instant");
  return *instant;
}

const Json* optionalObjectIn(const Json& object, std::string_view key) {
  const Json* value = present(object, key);
  if (value != nullptr && !value->is_object()) fail(key, "must be an object");
  return value;
}

std::optional<Json> optionalObject(const Json& object, std::string_view key) {
  const Json* value = present(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_object()) fail(key, "must be an object");
  // Copies the object, so the result may outlive the answer, unlike the pointer from
  // optionalObjectIn.
  return *value;
}

const Json& requiredObject(const Json& object, std::string_view key) {
  const Json* value = present(object, key);
  if (value == nullptr || !value->is_object()) fail(key, "must be an object");
  return *value;
}

std::optional<std::string> optionalUri(const Json& object, std::string_view key) {
  std::optional<std::string> text = optionalString(object, key);
  if (!text) return std::nullopt;
  std::optional<ZelvaneUri> uri = tryParseZelvaneUri(*text);
  if (!uri || !uri->scheme || !uri->hasAuthority || uri->host.empty()) fail(key, "must be an absolute URL");
  return text;
}

std::string requiredZ7Digest(const Json& object, std::string_view key) {
  // 32 bytes take 43 characters in unpadded base64url; requiredString has already refused a
  // missing or empty member.
  return requireCanonicalZelvaneBase64Url(requiredString(object, key), 32, key);
}

std::optional<std::string> nullableCanonicalDigest(const Json& object, std::string_view key) {
  const Json* value = present(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) fail(key, "must be a digest or null");
  // Only a missing member or null counts as absent. An empty text still goes to the canonical
  // check.
  return requireCanonicalZelvaneBase64Url(value->get_ref<const std::string&>(), 32, key);
}

std::optional<std::string> nullableCanonicalUuid(const Json& object, std::string_view key) {
  const Json* value = present(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) fail(key, "must be a UUID or null");
  return requireCanonicalZelvaneUuid(value->get_ref<const std::string&>(), key);
}

void requireExactJsonKeys(const Json& object, std::initializer_list<std::string_view> keys) {
  // Building the span explicitly selects the other overload; passing the list on as it is would
  // call this function again.
  requireExactJsonKeys(object, std::span<const std::string_view>(keys.begin(), keys.size()));
}

void requireExactJsonKeys(const Json& object, std::span<const std::string_view> keys) {
  if (!object.is_object()) throw FormatException(kContractMismatch);
  std::set<std::string_view> expected(keys.begin(), keys.end());
  // Equal sizes plus every object key being expected prove the two sets equal, so no search for
  // missing keys is needed. With a and b expected, {"a","c"} passes the size test and fails on c.
  // The set also drops a key listed twice by the caller.
  if (expected.size() != object.size()) throw FormatException(kContractMismatch);
  for (const auto& [key, value] : object.items()) {
    if (!expected.contains(key)) throw FormatException(kContractMismatch);
  }
}

void requireJsonKeysWithOptional(const Json& object, std::initializer_list<std::string_view> required,
                                 std::initializer_list<std::string_view> optional) {
  if (!object.is_object()) throw FormatException(kContractMismatch);
  for (const auto& [key, value] : object.items()) {
    bool known = std::find(required.begin(), required.end(), key) != required.end() ||
                 std::find(optional.begin(), optional.end(), key) != optional.end();
    if (!known) throw FormatException(kContractMismatch);
  }
  // The loop above only rules out unknown keys; this one finds a required key that is missing.
  // Optional keys are never demanded.
  for (std::string_view key : required) {
    if (!object.contains(key)) throw FormatException(kContractMismatch);
  }
}

Bytes decodeCanonicalBase64Url(std::string_view text, std::string_view name) {
  // Empty text is turned into none before decoding, so it fails with the same message as malformed
  // text.
  std::optional<Bytes> bytes = text.empty() ? std::nullopt : base64UrlDecodeCanonical(text);
  if (!bytes || bytes->empty()) throw FormatException(fieldMessage(name, "must be canonical base64url."));
  return std::move(*bytes);
}

std::optional<UtcInstant> tryParseUtcSecondsInstant(std::string_view text) {
  // "YYYY-MM-DDTHH:MM:SS", then "." and one or more digits or nothing, then "Z".
  constexpr std::string_view kSeconds = "####-##-##T##:##:##";
  // The shape takes 19 characters and the Z one more, so anything under 20 is refused before the
  // cuts below are made.
  if (text.size() < kSeconds.size() + 1 || !ascii::hasDigitShape(text.substr(0, kSeconds.size()), kSeconds) ||
      !text.ends_with('Z')) {
    return std::nullopt;
  }
  // What lies between the seconds and the Z, dot included: ".5" for "2024-05-01T08:00:00.5Z" (22 -
  // 19 - 1 = 2 characters), and empty when there is no fraction.
  const std::string_view fraction = text.substr(kSeconds.size(), text.size() - kSeconds.size() - 1);
  if (!fraction.empty() &&
      (fraction.front() != '.' || !ascii::isRunOf(fraction.substr(1), 1, fraction.size(), ascii::isDigit))) {
    return std::nullopt;
  }
  // The shape says nothing about the calendar, so the parser still has to refuse a date such as
  // 2024-02-30.
  return parseIso8601(text);
}

bool constantTimeBytesEqual(ByteView a, ByteView b) { return constantTimeEquals(a, b); }

std::string uuidBase64Url(std::string_view uuid) {
  std::string digits;
  for (char c : uuid) {
    if (c == '-') continue;
    // Only A to F are lowered, because the decoder takes lower-case digits; any other character is
    // kept and makes the decoding fail.
    digits.push_back(static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c));
  }
  // Dashes are skipped wherever they stand, so the count of 32 digits, not the grouping, decides
  // whether the text is accepted.
  std::optional<Bytes> bytes = digits.size() == 32 ? hexDecodeLowerCase(digits) : std::nullopt;
  if (!bytes) throw FormatException("UUID must have 32 hexadecimal digits.");
  return base64UrlEncodeUnpadded(*bytes);
}

std::string requiredNonEmptyClientString(std::string_view value, std::string_view name) {
  std::string trimmed = trimZelvaneText(value);
  if (trimmed.empty()) {
    // The error carries the value as it was given, before trimming.
    throw ArgumentError(std::string(name), std::string(name) + " must not be empty", std::string(value));
  }
  return trimmed;
}

std::int64_t requirePositiveClientInt(std::int64_t candidateGeneration) {
  if (candidateGeneration <= 0) {
    throw ArgumentError("candidateGeneration", "must be positive", std::to_string(candidateGeneration));
  }
  return candidateGeneration;
}

}  // namespace zelvane::api
