/*
 * Turns a three-part token into claims by decoding its middle part as JSON and checking the fields
 * one after another, throwing at the first that fails. Optional fields may be absent or null, but
 * a present value of the wrong shape rejects the whole token. Some claims are checked and then
 * dropped, so a caller gets the subject, session id and expiry.
 */
#include "app/auth/hosted/zelvane_supabase_access_token_claims.h"

#include <algorithm>
#include <vector>

#include "app/auth/hosted/zelvane_supabase_auth_fields.h"
#include "app/core/base64.h"
#include "app/core/errors.h"
#include "app/core/json.h"

namespace zelvane {
namespace {

bool isBase64UrlText(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Keeps empty pieces, so "a..b" gives three parts and a trailing dot adds an empty one; the count
// is one more than the number of dots. The views point into the token's own storage.
std::vector<std::string_view> splitOnDots(std::string_view token) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = token.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(token.substr(start));
      return parts;
    }
    parts.push_back(token.substr(start, dot - start));
    start = dot + 1;
  }
}

// The pointer refers into the object and is good only while that object lives unchanged.
const Json* member(const Json& object, std::string_view key) {
  const auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

bool isAbsentOrNull(const Json* value) { return value == nullptr || value->is_null(); }

bool isNonEmptyText(const Json& value) { return value.is_string() && !value.get<std::string>().empty(); }

}  // namespace

std::optional<UtcInstant> ZelvaneSupabaseAccessTokenClaims::expiresAtUtc() const {
  // decode admits only seconds an instant can hold.
  if (!expiry) return std::nullopt;
  return UtcInstant::fromSeconds(*expiry);
}

ZelvaneSupabaseAccessTokenClaims ZelvaneSupabaseAccessTokenClaims::decode(std::string_view accessToken) {
  const std::vector<std::string_view> parts = splitOnDots(accessToken);
  // A middle part that already carries padding is refused, since "=" is outside the accepted
  // alphabet.
  if (parts.size() != 3 || parts[0].empty() || parts[2].empty() || !isBase64UrlText(parts[1])) {
    throw FormatException("Supabase access token is not a JWT.");
  }
  // Restores the padding a JWT leaves out: 6 characters get two "=" to reach 8.
  std::string middle(parts[1]);
  while (middle.size() % 4 != 0) middle += '=';
  const std::optional<Bytes> bytes = base64DecodeLenient(middle);
  std::optional<Json> payload;
  if (bytes) payload = tryParseJson(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!payload || !payload->is_object()) throw FormatException("Supabase access token payload is invalid.");

  ZelvaneSupabaseAccessTokenClaims claims;
  const Json* subject = member(*payload, "sub");
  if (subject == nullptr || !isNonEmptyText(*subject)) throw FormatException("Supabase access token has no subject.");
  claims.subject = subject->get<std::string>();

  const Json* sessionId = member(*payload, "session_id");
  if (!isAbsentOrNull(sessionId)) {
    if (!isNonEmptyText(*sessionId)) throw FormatException("Supabase access token session is invalid.");
    claims.sessionId = sessionId->get<std::string>();
  }

  // Both times are validated, but only exp is stored; a bad iat still rejects the token.
  for (std::string_view name : {std::string_view("iat"), std::string_view("exp")}) {
    const Json* value = member(*payload, name);
    if (isAbsentOrNull(value)) continue;
    const std::optional<std::int64_t> seconds = wholeUnixSeconds(*value);
    if (!seconds) throw FormatException("Supabase access token claim \"" + std::string(name) + "\" is invalid.");
    if (name == "exp") claims.expiry = seconds;
  }

  const Json* amr = member(*payload, "amr");
  if (!isAbsentOrNull(amr)) {
    bool valid = amr->is_array();
    if (valid) {
      // An empty list passes. Each entry needs a non-empty method, while its timestamp may be
      // absent or null. Nothing from amr is kept.
      for (const Json& entry : *amr) {
        const Json* method = entry.is_object() ? member(entry, "method") : nullptr;
        const Json* timestamp = entry.is_object() ? member(entry, "timestamp") : nullptr;
        if (method == nullptr || !isNonEmptyText(*method) ||
            (!isAbsentOrNull(timestamp) && !wholeUnixSeconds(*timestamp))) {
          valid = false;
          break;
        }
      }
    }
    if (!valid) throw FormatException("Supabase access token amr is invalid.");
  }
  return claims;
}

}  // namespace zelvane
