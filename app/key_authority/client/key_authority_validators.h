// The checks every Key Authority request and answer shares. A value in the
// wrong form fails with its name followed by " is invalid."; every other
// refusal is "Key Authority protocol validation failed.". All failures are
// KeyAuthorityProtocolException.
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
#include "app/key_authority/client/key_authority_enums.h"

namespace zelvane::ka {

inline constexpr char kProtocolVersion[] = "z7-key-authority-v1";
inline constexpr std::size_t kMaxBodyBytes = 65536;
// The unpadded base64url length of kMaxBodyBytes.
inline constexpr std::size_t kMaxBodyTextLength = 87382;

// Lowercase canonical UUID, version 1 to 8, RFC variant.
void requireUuid(std::string_view value, const std::string& name);
// Canonical unpadded base64url of exactly `length` bytes.
void requireBase64Url(std::string_view value, const std::string& name, std::size_t length);
void requireDigest(std::string_view value, const std::string& name);
// Non-empty, no whitespace anywhere.
void requireBearerToken(std::string_view token);
std::string sha256Base64Url(ByteView bytes);

// Readers of one member of an answer object; the name in a form failure is
// the member's.
std::string requiredString(const Json& object, std::string_view member);
std::string requiredUuid(const Json& object, std::string_view member);
std::string requiredDigest(const Json& object, std::string_view member);
std::string requiredBase64Url(const Json& object, std::string_view member, std::size_t length);
// A JSON integer (no fraction, no exponent) >= 1, or >= 0.
std::int64_t requiredPositiveInt(const Json& object, std::string_view member);
std::int64_t requiredNonNegativeInt(const Json& object, std::string_view member);
// Exactly these members: the count matches and every name is present.
void requireExactKeys(const Json& object, std::initializer_list<std::string_view> names);
void requireExactKeys(const Json& object, std::span<const std::string_view> names);
bool isJsonObject(const Json& object, std::string_view member);
bool isJsonNull(const Json& object, std::string_view member);
// The member as a JSON integer, or none when it is absent or not an integer.
std::optional<std::int64_t> integerMember(const Json& object, std::string_view member);

// A server-authored body given as unpadded base64url text: 1 to 87382
// characters of the base64url alphabet decoding to 1 to 65536 bytes that
// re-encode to the text. "Canonical Key Authority request body is invalid."
Bytes decodeCanonicalRequestBody(std::string_view text);
// Strict UTF-8 JSON (no repeated names) holding an object, or none.
std::optional<Json> parseJsonObjectBytes(ByteView bytes);

// Operation id, idempotency key, owner id, device id and client install id
// as UUIDs, in this order, named "operationId" ... "clientInstallId".
void requireIdentityUuids(std::string_view operationId, std::string_view idempotencyKey, std::string_view ownerId,
                          std::string_view deviceId, std::string_view clientInstallId);

// Operation id, idempotency key, owner id, device id and client install id
// as UUIDs (named "operationId" ... "clientInstallId"), then both generations >= 1.
void validateCommon(std::string_view clientInstallId, std::int64_t deviceGeneration, std::string_view deviceId,
                    std::int64_t generation, std::string_view idempotencyKey, std::string_view operationId,
                    std::string_view ownerId);

// Issue and expiry of a challenge in whole seconds.
struct ChallengeBinding {
  std::int64_t issuedAt = 0;
  std::int64_t expiresAt = 0;
};

// issued >= 1, expires >= 1, issued <= now + 60, issued < expires,
// expires - issued <= 600, and now < expires (or, with allowExpiredReplay,
// now - issued <= 173100).
ChallengeBinding validateChallenge(UtcInstant expiresAt, UtcInstant issuedAt, UtcInstant now,
                                   bool allowExpiredReplay = false);
// The step-up e-mail rule of a challenge; the e-mail confirmation seconds, or
// none under mfa-aal2.
std::optional<std::int64_t> validateStepUpEmail(const ChallengeBinding& binding,
                                                std::optional<UtcInstant> emailConfirmedAt, UtcInstant now,
                                                KeyAuthorityStepUpPolicy policy);
// `expires_at` as an integer >= 1 strictly after now.
UtcInstant requiredFutureExpiry(const Json& object, UtcInstant now);

// Exactly "kty" "EC", "crv" "P-256", "x" and "y" (32 bytes each); a new
// object with the members in the order kty, crv, x, y.
Json requireP256PublicJwk(const Json& jwk);

// The RFC 7638 thumbprint of a validated P-256 JWK.
std::string p256PublicKeyThumbprint(const Json& jwk);

// "^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z$" that parses as a UTC time.
std::optional<UtcInstant> parseMicrosTimestamp(std::string_view text);
// An ISO-8601 UTC text equal to its canonical rendering (three fraction
// digits, six when there are microseconds beyond the millisecond, and "Z").
std::optional<UtcInstant> parseCanonicalIsoTimestamp(std::string_view text);

}  // namespace zelvane::ka
