// The bearer-token rules of the API client and the readers of the Z1 session
// token and the Z2 session expiry that the server issues. The client never
// builds a Z1 token and does not check the server's signature on it; it
// checks the form, the claims against the session it expects, and the times.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

inline constexpr std::string_view kZelvaneZ1TokenPrefix = "z1.";

// Not empty, no white space anywhere (so none around it either), and not
// one of the placeholders "change-me-before-deploy" and
// "replace-with-random-32-byte-token". Applied to the text as given.
bool isValidZelvaneBearerToken(std::string_view token);

// The trimmed token when it is valid; else ZelvaneApiConfigurationException
// "<label> is required and must not be a placeholder".
std::string validZelvaneBearerToken(std::string_view token, std::string_view label);

// The answer's "session_token" (requiredString, trimmed) when it is a valid
// bearer token; else FormatException "API response field \"session_token\"
// must be a non-placeholder bearer token".
std::string requiredZelvaneBearerToken(const Json& answer);

// What a Z1 token issued for a session must say about it.
struct ZelvaneZ1SessionExpectation {
  std::int64_t deviceGeneration = 0;
  std::string deviceId;
  UtcInstant expiresAt;
  UtcInstant now;  // when the answer is read
  std::string sessionId;
  std::string userId;
};

// The answer's "session_token" when it is "z1." + canonical base64url of a
// JSON claims object + "." + canonical base64url of 32 bytes, whose claims
// name this session (iss and aud "zelvane-api", sub, sid, device_id,
// device_generation, an integer iat, exp = the expiry in seconds) and whose
// times satisfy 0 < exp - iat <= 900, iat <= now + 30, now < exp <= now + 930.
// FormatException with the message of the first failed step otherwise.
std::string requiredZelvaneZ1SessionToken(const Json& answer, const ZelvaneZ1SessionExpectation& expected);

// The answer's "expires_at": an integer above 0 (seconds since the epoch) or
// a non-empty ISO-8601 text. FormatException "API response field
// \"expires_at\" must be a positive epoch timestamp or date-time" otherwise;
// an unparsable text fails with the date parser's FormatException and an
// epoch beyond the representable range with ArgumentError.
UtcInstant requiredZelvaneZ2SessionExpiry(const Json& answer);

}  // namespace zelvane
