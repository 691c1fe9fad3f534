/*
 * Validates bearer tokens and reads session expiries, throwing when a value breaks a rule. The
 * configuration check and the answer reader both trim first and then apply the same yes-or-no
 * rule, but throw different exception types. The Z1 reader starts from the answer reader's token
 * and goes on from its form to the decoded parts, the claims and finally the times. That order
 * decides which message a token with several faults produces.
 */
#include "app/api/client/zelvane_bearer_token.h"

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/client/zelvane_api_fields.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

constexpr char kNotZ1[] = "API response field \"session_token\" must be a Z1 session token.";
constexpr char kNoClaims[] = "API response field \"session_token\" must contain Z1 session claims.";
constexpr char kClaimsMismatch[] = "API response field \"session_token\" Z1 claims do not match the session.";
constexpr char kOutsideWindow[] = "API response field \"session_token\" Z1 times are outside the allowed window.";

// Seconds the platform's date-time type can hold (100,000,000 days either way).
constexpr std::int64_t kMaxEpochSeconds = 8'640'000'000'000;

// A missing claim and a claim of another type both count as a mismatch; the type is tested before
// the value is read.
bool claimIs(const Json& claims, std::string_view key, std::string_view expected) {
  auto it = claims.find(key);
  return it != claims.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

bool claimIs(const Json& claims, std::string_view key, std::int64_t expected) {
  auto it = claims.find(key);
  return it != claims.end() && isJsonInteger(*it) && it->get<std::int64_t>() == expected;
}

}  // namespace

bool isValidZelvaneBearerToken(std::string_view token) {
  if (token.empty() || containsZelvaneWhitespace(token)) return false;
  return token != "change-me-before-deploy" && token != "replace-with-random-32-byte-token";
}

std::string validZelvaneBearerToken(std::string_view token, std::string_view label) {
  // Trimming has to come first because the rule refuses white space at any position: padding
  // around a token is forgiven, white space inside it is not.
  std::string trimmed = trimZelvaneText(token);
  if (!isValidZelvaneBearerToken(trimmed)) {
    throw ZelvaneApiConfigurationException(std::string(label) + " is required and must not be a placeholder");
  }
  return trimmed;
}

std::string requiredZelvaneBearerToken(const Json& answer) {
  std::string token = trimZelvaneText(api::requiredString(answer, "session_token"));
  if (!isValidZelvaneBearerToken(token)) {
    throw FormatException(api::fieldMessage("session_token", "must be a non-placeholder bearer token"));
  }
  return token;
}

std::string requiredZelvaneZ1SessionToken(const Json& answer, const ZelvaneZ1SessionExpectation& expected) {
  std::string token = requiredZelvaneBearerToken(answer);
  // `text` is a view into `token`, so `token` must stay unchanged until the last part has been cut
  // from it.
  std::string_view text = token;
  std::size_t first = text.find('.');
  // Without a first dot, `second` becomes npos too, so the one test below covers both missing
  // dots. In "z1.abc.def" `first` is 2 and `second` is 6, and a further dot is refused.
  std::size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos || text.find('.', second + 1) != std::string_view::npos ||
      text.substr(0, first) != "z1") {
    throw FormatException(kNotZ1);
  }
  Bytes payload = api::decodeCanonicalBase64Url(text.substr(first + 1, second - first - 1), "session_token.payload");
  Bytes signature = api::decodeCanonicalBase64Url(text.substr(second + 1), "session_token.signature");
  // Both parts are already decoded here, so the 32 counts bytes, not base64url characters.
  if (payload.empty() || signature.size() != 32) throw FormatException(kNotZ1);

  std::optional<Json> claims = tryParseJson(textOf(payload));
  if (!claims || !claims->is_object()) throw FormatException(kNoClaims);
  const std::int64_t expiry = expected.expiresAt.secondsSinceEpoch();
  // There is no expected value for iat, so the claims check asks only that it is present and an
  // integer; its range is tested afterwards. The test against end() must stand before the
  // dereference.
  auto iatMember = claims->find("iat");
  if (!claimIs(*claims, "iss", "zelvane-api") || !claimIs(*claims, "aud", "zelvane-api") ||
      !claimIs(*claims, "sub", expected.userId) || !claimIs(*claims, "sid", expected.sessionId) ||
      !claimIs(*claims, "device_id", expected.deviceId) ||
      !claimIs(*claims, "device_generation", expected.deviceGeneration) || iatMember == claims->end() ||
      !isJsonInteger(*iatMember) || !claimIs(*claims, "exp", expiry)) {
    throw FormatException(kClaimsMismatch);
  }
  const std::int64_t iat = iatMember->get<std::int64_t>();
  // The exp claim already equals `expiry` here, so the expected value serves for both. With expiry
  // 1000 and now 500, iat may run from 100 (1000 - 900) to 530 (500 + 30); at that now, an expiry
  // from 501 to 1430 is accepted.
  const std::int64_t now = expected.now.secondsSinceEpoch();
  // Written so that no subtraction involves the untrusted iat (no overflow).
  const bool inWindow = iat < expiry && iat >= expiry - 900 && iat <= now + 30 && now < expiry && expiry <= now + 930;
  if (!inWindow) throw FormatException(kOutsideWindow);
  return token;
}

UtcInstant requiredZelvaneZ2SessionExpiry(const Json& answer) {
  static const std::string kMessage =
      api::fieldMessage("expires_at", "must be a positive epoch timestamp or date-time");
  // An answer that is not an object is handled like one without the member and reaches the
  // FormatException at the end.
  auto it = answer.is_object() ? answer.find("expires_at") : answer.end();
  if (it != answer.end() && isJsonInteger(*it) && it->get<std::int64_t>() > 0) {
    std::int64_t seconds = it->get<std::int64_t>();
    // The limit itself passes: 8,640,000,000,000 / 86,400 seconds is exactly 100,000,000 days. One
    // second more throws before a UtcInstant is made.
    if (seconds > kMaxEpochSeconds) {
      throw ArgumentError("expires_at", "Value is outside the representable date range.", std::to_string(seconds));
    }
    return UtcInstant::fromSeconds(seconds);
  }
  if (it != answer.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
    return api::parseApiDateTime(it->get_ref<const std::string&>());
  }
  throw FormatException(kMessage);
}

}  // namespace zelvane
