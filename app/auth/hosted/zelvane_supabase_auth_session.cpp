/*
 * Turns a decoded auth reply into a session, and later reads the assurance level back out of the
 * stored access token. Both JSON entry points share one parser; they differ only in whether a
 * reply without a token is an empty result or an exception. The two halves treat bad input
 * differently: a malformed reply throws FormatException, while an unreadable token payload becomes
 * an empty object, which then counts as aal1.
 */
#include "app/auth/hosted/zelvane_supabase_auth_session.h"

#include "app/api/client/zelvane_api_text.h"
#include "app/auth/hosted/zelvane_supabase_auth_fields.h"
#include "app/core/base64.h"
#include "app/core/errors.h"

namespace zelvane {
namespace {

// The result points into `object`, so it must not outlive it. Null means the key is absent; a JSON
// null comes back as a pointer to a null value, which callers test separately.
const Json* member(const Json& object, std::string_view key) {
  const auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::string_view wireValue(ZelvaneSupabaseAuthenticatorAssuranceLevel level) {
  return level == ZelvaneSupabaseAuthenticatorAssuranceLevel::aal2 ? "aal2" : "aal1";
}

Json zelvaneSafeJwtPayload(std::string_view token) {
  try {
    // Exactly two dots are accepted. For "a.b.c" they sit at 1 and 3, so the middle part is the
    // single character at 2; "a.b" and "a.b.c.d" both give the empty object.
    const std::size_t first = token.find('.');
    if (first == std::string_view::npos) return Json::object();
    const std::size_t second = token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
      return Json::object();
    }
    // JWT parts omit their base64 padding, so it is restored up to a multiple of four: 6
    // characters gain two '=', 7 gain one.
    std::string middle(token.substr(first + 1, second - first - 1));
    while (middle.size() % 4 != 0) middle += '=';
    const std::optional<Bytes> bytes = base64DecodeLenient(middle);
    if (!bytes) return Json::object();
    std::optional<Json> payload =
        tryParseJson(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!payload || !payload->is_object()) return Json::object();
    return *payload;
  } catch (...) {
    return Json::object();
  }
}

ZelvaneSupabaseAuthSession::ZelvaneSupabaseAuthSession(std::string accessToken, std::string tokenType,
                                                       std::optional<std::string> refreshToken,
                                                       std::optional<UtcInstant> expiresAt, ZelvaneSupabaseUser user)
    : accessToken_(std::move(accessToken)),
      tokenType_(std::move(tokenType)),
      refreshToken_(std::move(refreshToken)),
      expiresAt_(expiresAt),
      user_(std::move(user)) {}

// The token is examined first, so a reply without one returns nullopt before its user or expiry is
// checked. A token that is present but blank or not a string is an error, not an empty result.
std::optional<ZelvaneSupabaseAuthSession> ZelvaneSupabaseAuthSession::maybeFromJson(const Json& reply, UtcInstant now) {
  if (!reply.is_object()) throw FormatException("Supabase auth response must be a JSON object");
  const Json* accessToken = member(reply, "access_token");
  if (accessToken == nullptr || accessToken->is_null()) return std::nullopt;
  if (!accessToken->is_string() || trimZelvaneText(accessToken->get<std::string>()).empty()) {
    throw FormatException("Supabase auth response access_token must be a non-empty string");
  }
  std::optional<std::string> tokenType = optionalSupabaseString(reply, "token_type");
  const Json* user = member(reply, "user");
  if (user == nullptr || !user->is_object()) throw FormatException("Supabase auth response user must be an object");
  std::optional<std::string> refreshToken = optionalSupabaseString(reply, "refresh_token");
  std::optional<UtcInstant> expiresAt;
  if (const Json* at = member(reply, "expires_at")) expiresAt = supabaseUnixSecondsInstant(*at, "expires_at");
  // "expires_in" counts only when "expires_at" gave no instant. If it is not an integer, such as
  // the text "3600", it is skipped and the session has no expiry.
  if (!expiresAt) {
    if (const Json* in = member(reply, "expires_in"); in != nullptr && in->is_number_integer()) {
      expiresAt = supabaseInstantAfter(now, *in, "expires_in");
    }
  }
  ZelvaneSupabaseUser parsedUser = ZelvaneSupabaseUser::fromJson(*user);
  return ZelvaneSupabaseAuthSession(trimZelvaneText(accessToken->get<std::string>()),
                                    tokenType ? *tokenType : std::string("bearer"), std::move(refreshToken), expiresAt,
                                    std::move(parsedUser));
}

ZelvaneSupabaseAuthSession ZelvaneSupabaseAuthSession::fromJson(const Json& reply, UtcInstant now) {
  std::optional<ZelvaneSupabaseAuthSession> session = maybeFromJson(reply, now);
  if (!session) throw FormatException(std::string(kSupabaseNoAccessTokenMessage));
  return std::move(*session);
}

ZelvaneSupabaseAuthenticatorAssuranceLevel ZelvaneSupabaseAuthSession::authenticatorAssuranceLevel() const {
  const Json payload = zelvaneSafeJwtPayload(accessToken_);
  const auto aal = payload.find("aal");
  // The type test must precede the get, which throws on a non-string. The comparison is exact, so
  // "AAL2" yields aal1.
  if (aal != payload.end() && aal->is_string() && aal->get<std::string>() == "aal2") {
    return ZelvaneSupabaseAuthenticatorAssuranceLevel::aal2;
  }
  return ZelvaneSupabaseAuthenticatorAssuranceLevel::aal1;
}

}  // namespace zelvane
