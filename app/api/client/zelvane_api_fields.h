// The strict readers of server answers. Each enforces one rule on one member
// of an answer object and, when the rule fails, raises a FormatException whose
// message names the member: "API response field \"<key>\" must be ...".
// A missing member and a JSON null are the same (absent) for every reader; an
// integer is a JSON number written without fraction or exponent.
//
// Records read their answers with these, key-set check first, then fields in
// the record's order; the first failure ends decoding.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/core/bytes.h"
#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane::api {

// "API response field \"<key>\" <rule>"
std::string fieldMessage(std::string_view key, std::string_view rule);

// Text of at least one character, returned as sent (white space counts).
std::string requiredString(const Json& object, std::string_view key);
// Absent or text; the trimmed text, absent when blank.
std::optional<std::string> optionalString(const Json& object, std::string_view key);
// Never fails: text gives the trimmed text (absent when blank), anything else absent.
std::optional<std::string> lenientOptionalString(const Json& object, std::string_view key);
std::optional<bool> optionalBool(const Json& object, std::string_view key);
bool requiredBool(const Json& object, std::string_view key);
std::int64_t requiredInt(const Json& object, std::string_view key);
std::optional<std::int64_t> optionalInt(const Json& object, std::string_view key);
// requiredInt, then at least 1 ("must be positive").
std::int64_t requiredPositiveGeneration(const Json& object, std::string_view key);
// Absent or a finite number, integer or not ("must be numeric").
std::optional<double> optionalDouble(const Json& object, std::string_view key);
// Absent or non-empty ISO-8601 text ("must be a date-time"), converted to UTC;
// a text without zone is local time. A text the parser refuses raises
// FormatException("Invalid date format").
std::optional<UtcInstant> optionalDateTime(const Json& object, std::string_view key);
// requiredString, then parsed as optionalDateTime parses.
UtcInstant requiredDateTime(const Json& object, std::string_view key);
// requiredString, then tryParseUtcSecondsInstant ("must be a UTC instant").
UtcInstant requiredUtcSecondsInstant(const Json& object, std::string_view key);
// Absent or a JSON object ("must be an object"); a copy.
std::optional<Json> optionalObject(const Json& object, std::string_view key);
// The same object in place (no copy); null when absent or null.
const Json* optionalObjectIn(const Json& object, std::string_view key);
const Json& requiredObject(const Json& object, std::string_view key);
// optionalString; a present text must be a URI with scheme and authority
// ("must be an absolute URL"). The trimmed text.
std::optional<std::string> optionalUri(const Json& object, std::string_view key);
// requiredString, then canonical unpadded base64url of 32 bytes (messages of
// requireCanonicalZelvaneBase64Url with the key as name).
std::string requiredZ7Digest(const Json& object, std::string_view key);
// Absent, or such a digest; a non-text value: "must be a digest or null".
std::optional<std::string> nullableCanonicalDigest(const Json& object, std::string_view key);
// Absent, or a canonical lowercase UUID (requireCanonicalZelvaneUuid with the
// key as name); a non-text value: "must be a UUID or null".
std::optional<std::string> nullableCanonicalUuid(const Json& object, std::string_view key);

// The object's keys are exactly these; else FormatException("API response fields do not match contract.").
void requireExactJsonKeys(const Json& object, std::initializer_list<std::string_view> keys);
void requireExactJsonKeys(const Json& object, std::span<const std::string_view> keys);
// Every key is required or optional and every required key is present; same message.
void requireJsonKeysWithOptional(const Json& object, std::initializer_list<std::string_view> required,
                                 std::initializer_list<std::string_view> optional);

// Canonical unpadded base64url of at least one byte; else
// FormatException("API response field \"<name>\" must be canonical base64url.").
// Callers wipe the bytes when they hold key material.
Bytes decodeCanonicalBase64Url(std::string_view text, std::string_view name);
// "YYYY-MM-DDTHH:MM:SS" with an optional "." and one or more fraction digits,
// then "Z", read as a UTC instant (fraction digits past the sixth dropped,
// however many there are); else none.
std::optional<UtcInstant> tryParseUtcSecondsInstant(std::string_view text);
// Same length and bytes, in time that depends only on the lengths.
bool constantTimeBytesEqual(ByteView a, ByteView b);
// The 16 bytes of a UUID text (dashes dropped) as 22 characters of unpadded
// base64url. FormatException("UUID must have 32 hexadecimal digits.") otherwise.
std::string uuidBase64Url(std::string_view uuid);

// Checks of values the app supplies (ArgumentError, never FormatException).
// The trimmed text, or ArgumentError(name, "<name> must not be empty", value).
std::string requiredNonEmptyClientString(std::string_view value, std::string_view name);
// The value when above 0, else ArgumentError("candidateGeneration", "must be positive").
std::int64_t requirePositiveClientInt(std::int64_t candidateGeneration);

// ISO-8601 text as the answer readers read it: converted to UTC, local time
// when no zone is given. FormatException("Invalid date format") otherwise.
UtcInstant parseApiDateTime(std::string_view text);

}  // namespace zelvane::api
