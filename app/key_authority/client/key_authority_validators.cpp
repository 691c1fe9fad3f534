/*
 * Checks the values that Key Authority requests and answers are made of, and throws through
 * failKeyAuthority at the first one that breaks a rule. The JSON readers are layered: a lookup
 * tells absent from present, requiredString demands non-empty text, and the UUID, digest and
 * base64url readers add a form check on top. The time rules work in whole seconds, and the binding
 * that validateChallenge returns is the input of validateStepUpEmail. Nothing here keeps state
 * between calls.
 */
#include "app/key_authority/client/key_authority_validators.h"

#include <limits>

#include "app/api/owner_key/zelvane_z7_public_jwk.h"
#include "app/core/base64.h"
#include "app/core/crypto/sha256.h"
#include "app/core/iso8601.h"
#include "app/core/uuid.h"
#include "app/key_authority/client/key_authority_errors.h"

namespace zelvane::ka {

namespace {

bool isBase64UrlAlphabet(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Null means absent or not an object; a member holding JSON null still yields a pointer. The
// pointer refers into the given object, so it must not outlive it.
const Json* member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(name));
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

void requireUuid(std::string_view value, const std::string& name) {
  if (!isCanonicalRfcUuid(value)) failKeyAuthority(name + " is invalid.");
}

// The length counts decoded bytes, not characters: 32 bytes take 43 characters of unpadded text.
// Padding such as "=" already fails the alphabet test.
void requireBase64Url(std::string_view value, const std::string& name, std::size_t length) {
  if (!isBase64UrlAlphabet(value)) failKeyAuthority(name + " is invalid.");
  auto decoded = base64UrlDecodeCanonical(value);
  if (!decoded || decoded->size() != length) failKeyAuthority(name + " is invalid.");
}

void requireDigest(std::string_view value, const std::string& name) { requireBase64Url(value, name, 32); }

void requireBearerToken(std::string_view token) {
  if (token.empty()) failKeyAuthority(kKeyAuthorityValidationFailed);
  for (unsigned char c : token) {
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) failKeyAuthority(kKeyAuthorityValidationFailed);
  }
}

std::string sha256Base64Url(ByteView bytes) { return base64UrlEncodeUnpadded(sha256(bytes)); }

std::string requiredString(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) {
    failKeyAuthority(kKeyAuthorityValidationFailed);
  }
  return value->get<std::string>();
}

std::string requiredUuid(const Json& object, std::string_view name) {
  auto text = requiredString(object, name);
  requireUuid(text, std::string(name));
  return text;
}

std::string requiredDigest(const Json& object, std::string_view name) {
  auto text = requiredString(object, name);
  requireDigest(text, std::string(name));
  return text;
}

std::string requiredBase64Url(const Json& object, std::string_view name, std::size_t length) {
  auto text = requiredString(object, name);
  requireBase64Url(text, std::string(name), length);
  return text;
}

std::optional<std::int64_t> integerMember(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  if (value == nullptr || !isJsonInteger(*value)) return std::nullopt;
  // An unsigned value above the int64 maximum would turn negative in the conversion below.
  // 9223372036854775808 therefore counts as no integer instead of becoming the lowest int64.
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return value->get<std::int64_t>();
}

std::int64_t requiredPositiveInt(const Json& object, std::string_view name) {
  auto value = integerMember(object, name);
  if (!value || *value < 1) failKeyAuthority(kKeyAuthorityValidationFailed);
  return *value;
}

std::int64_t requiredNonNegativeInt(const Json& object, std::string_view name) {
  auto value = integerMember(object, name);
  if (!value || *value < 0) failKeyAuthority(kKeyAuthorityValidationFailed);
  return *value;
}

void requireExactKeys(const Json& object, std::initializer_list<std::string_view> names) {
  // The span is built explicitly from pointer and size, which also selects the overload below
  // instead of calling this one again.
  requireExactKeys(object, std::span<const std::string_view>(names.begin(), names.size()));
}

void requireExactKeys(const Json& object, std::span<const std::string_view> names) {
  // Equal counts plus the presence of each name leave no room for an extra member, provided the
  // names are distinct. A key object with kty, crv, x, y and d has five members and fails against
  // four names.
  if (!object.is_object() || object.size() != names.size()) failKeyAuthority(kKeyAuthorityValidationFailed);
  for (auto name : names) {
    if (member(object, name) == nullptr) failKeyAuthority(kKeyAuthorityValidationFailed);
  }
}

bool isJsonObject(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  return value != nullptr && value->is_object();
}

// An absent member gives false, so callers can tell a missing member from an explicit null.
bool isJsonNull(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  return value != nullptr && value->is_null();
}

Bytes decodeCanonicalRequestBody(std::string_view text) {
  static const std::string kInvalid = "Canonical Key Authority request body is invalid.";
  // The length is tested before decoding, which bounds the work. 87382 characters hold 21845
  // groups of four (65535 bytes) and two more characters for one byte, 65536 in all.
  if (text.empty() || text.size() > kMaxBodyTextLength || !isBase64UrlAlphabet(text)) failKeyAuthority(kInvalid);
  auto decoded = base64UrlDecodeCanonical(text);
  if (!decoded || decoded->empty() || decoded->size() > kMaxBodyBytes) failKeyAuthority(kInvalid);
  return std::move(*decoded);
}

std::optional<Json> parseJsonObjectBytes(ByteView bytes) {
  auto parsed = tryParseJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

void requireIdentityUuids(std::string_view operationId, std::string_view idempotencyKey, std::string_view ownerId,
                          std::string_view deviceId, std::string_view clientInstallId) {
  // The order decides which name is reported when several ids are malformed.
  requireUuid(operationId, "operationId");
  requireUuid(idempotencyKey, "idempotencyKey");
  requireUuid(ownerId, "ownerId");
  requireUuid(deviceId, "deviceId");
  requireUuid(clientInstallId, "clientInstallId");
}

void validateCommon(std::string_view clientInstallId, std::int64_t deviceGeneration, std::string_view deviceId,
                    std::int64_t generation, std::string_view idempotencyKey, std::string_view operationId,
                    std::string_view ownerId) {
  // The ids are passed on in another order than they arrive. All five have the same type, so the
  // compiler would not notice a swap.
  requireIdentityUuids(operationId, idempotencyKey, ownerId, deviceId, clientInstallId);
  if (deviceGeneration < 1 || generation < 1) failKeyAuthority(kKeyAuthorityValidationFailed);
}

ChallengeBinding validateChallenge(UtcInstant expiresAt, UtcInstant issuedAt, UtcInstant now, bool allowExpiredReplay) {
  const std::int64_t issued = issuedAt.secondsSinceEpoch();
  const std::int64_t expires = expiresAt.secondsSinceEpoch();
  const std::int64_t n = now.secondsSinceEpoch();
  // With issued 1000 and expires 1600, a now of 940 passes through the 60 second clock allowance,
  // 1599 passes and 1600 is too late. With allowExpiredReplay the last accepted now is 174100.
  // Both times are known to be at least 1 before they are subtracted, so expires - issued cannot
  // overflow.
  const bool ok = issued >= 1 && expires >= 1 && issued <= n + 60 &&
                  (allowExpiredReplay ? n - issued <= 173100 : n < expires) && issued < expires &&
                  expires - issued <= 600;
  if (!ok) failKeyAuthority(kKeyAuthorityValidationFailed);
  return {issued, expires};
}

std::optional<std::int64_t> validateStepUpEmail(const ChallengeBinding& binding,
                                                std::optional<UtcInstant> emailConfirmedAt, UtcInstant now,
                                                KeyAuthorityStepUpPolicy policy) {
  if (policy == KeyAuthorityStepUpPolicy::mfaAal2) {
    // A confirmation time is refused under this policy, not ignored.
    if (emailConfirmedAt) failKeyAuthority(kKeyAuthorityValidationFailed);
    return std::nullopt;
  }
  if (!emailConfirmedAt) failKeyAuthority(kKeyAuthorityValidationFailed);
  const std::int64_t e = emailConfirmedAt->secondsSinceEpoch();
  const std::int64_t n = now.secondsSinceEpoch();
  const std::int64_t issued = binding.issuedAt;
  // The chain policy wants a confirmation no later than the issue, the other one no earlier. With
  // issued 20000 and now 20100, the chain accepts 5700 to 20000, since the age against now is the
  // tighter limit; the other policy accepts 20000 to 20160.
  const bool ok = policy == KeyAuthorityStepUpPolicy::deviceEmailChain
                      ? e >= 1 && e <= issued && e <= n + 60 && issued - e <= 14400 && n - e <= 14400
                      : e >= 1 && e >= issued && e <= n + 60 && n - e <= 600;
  if (!ok) failKeyAuthority(kKeyAuthorityValidationFailed);
  return e;
}

UtcInstant requiredFutureExpiry(const Json& object, UtcInstant now) {
  const auto seconds = requiredPositiveInt(object, "expires_at");
  // Keeps seconds times 1000000 within int64: 9223372036854 is the largest value that gets
  // through.
  if (seconds > std::numeric_limits<std::int64_t>::max() / 1000000) failKeyAuthority(kKeyAuthorityValidationFailed);
  const auto expiry = UtcInstant::fromSeconds(seconds);
  // An expiry equal to now already counts as expired.
  if (!(expiry > now)) failKeyAuthority(kKeyAuthorityValidationFailed);
  return expiry;
}

Json requireP256PublicJwk(const Json& jwk) {
  // Refusing extra members first means a key that also carries a private "d" is rejected, not
  // silently trimmed.
  requireExactKeys(jwk, {"kty", "crv", "x", "y"});
  if (requiredString(jwk, "kty") != "EC" || requiredString(jwk, "crv") != "P-256") {
    failKeyAuthority(kKeyAuthorityValidationFailed);
  }
  Json out = Json::object();
  out["kty"] = "EC";
  out["crv"] = "P-256";
  out["x"] = requiredBase64Url(jwk, "x", 32);
  out["y"] = requiredBase64Url(jwk, "y", 32);
  return out;
}

std::string p256PublicKeyThumbprint(const Json& jwk) { return api::z7P256PublicJwkThumbprint(jwk); }

std::optional<UtcInstant> parseMicrosTimestamp(std::string_view text) {
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.ddddddZ";
  if (text.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    // A 'd' in the shape stands for one digit; every other character must match literally. Ranges
    // are not looked at, so month 13 passes here and is left to the parser.
    if (kShape[i] == 'd' ? !isDigit(text[i]) : text[i] != kShape[i]) return std::nullopt;
  }
  return parseIso8601(text);
}

std::optional<UtcInstant> parseCanonicalIsoTimestamp(std::string_view text) {
  auto instant = parseIso8601(text);
  // The round trip refuses other spellings of the same instant, such as ".120000Z" where the
  // rendering is ".120Z".
  if (!instant || formatIso8601Utc(*instant) != text) return std::nullopt;
  return instant;
}

}  // namespace zelvane::ka
