// The strict reader that every answer of the account assistant passes, and
// the field readers its records are built from. Every check fails closed with
// a FormatException whose message is fixed; nothing is repaired or defaulted.
//
// The reader accepts exactly one JSON object: no arrays anywhere, no key twice
// in one object (compared after unescaping), objects nested at most 12 levels
// below the root, white space only as space, tab, carriage return and line feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

inline constexpr std::size_t kAccountJsonMaxBytes = 1048576;
// The largest integer the assistant's records accept (2^53 - 1).
inline constexpr std::int64_t kAccountMaxSafeInteger = 9007199254740991;

// The answer's JSON object. "Oversize Account JSON" when the text is longer
// than `maxBytes` bytes of UTF-8; the structural messages ("Invalid JSON",
// "Account arrays are not allowed", "Duplicate JSON key", ...) when the text
// breaks a rule; "Invalid Account JSON" when anything but white space follows
// the root object; "Invalid Account object" when the result is no object.
Json decodeAccountObject(std::string_view text, std::size_t maxBytes = kAccountJsonMaxBytes);

using AccountKeySet = std::set<std::string, std::less<>>;

// The object has exactly these keys, else "Invalid Account response shape".
void accountExact(const Json& object, const AccountKeySet& keys);
// A non-empty text, else "Invalid Account string".
std::string accountString(const Json& object, std::string_view key);
// A boolean, else "Invalid Account boolean".
bool accountBoolean(const Json& object, std::string_view key);
// A JSON integer from 0 to 2^53 - 1, else "Invalid Account integer".
std::int64_t accountInteger(const Json& object, std::string_view key);
// accountString ending in "Z" ("Invalid Account UTC clock"), read as ISO-8601
// ("Invalid date format" when it does not parse).
UtcInstant accountDate(const Json& object, std::string_view key);
// accountString that is the canonical unpadded base64url text of exactly 32
// bytes (43 characters), else "Invalid Account coordinate".
std::string accountCoordinate(const Json& object, std::string_view key);
// False without "contractVersion", true for the integer 2, else "Unsupported Account contract".
bool accountV2(const Json& object);
// {"contractVersion", "lifetime"} for version 2, {"expiresAt"} for version 1.
AccountKeySet accountLifetimeKeys(const Json& object);
// The conversation's expiry: "expiresAt" in version 1; in version 2 none for
// an "unlimited" lifetime and the lifetime's "expiresAt" for "legacyIssued".
std::optional<UtcInstant> accountUsageExpiry(const Json& object);
// "Invalid Account deadline" when the expiry is more than 600 s after the
// server time, or, while active, not after it.
void accountLifetime(UtcInstant expiresAt, UtcInstant serverNow, bool active = true);

}  // namespace zelvane
