// The hosted-auth session: its tokens, expiry and user. The assurance level is
// read from the access token's payload without checking its signature; the
// service and the app's server check that. A session holds secrets and has
// no text form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/auth/hosted/zelvane_supabase_user.h"
#include "app/core/json.h"
#include "app/core/utc_instant.h"

namespace zelvane {

enum class ZelvaneSupabaseAuthenticatorAssuranceLevel { aal1, aal2 };

// "aal1", "aal2".
std::string_view wireValue(ZelvaneSupabaseAuthenticatorAssuranceLevel level);

// The payload of a three-part token as a JSON object; an empty object for
// anything else or any decoding failure. Never fails.
Json zelvaneSafeJwtPayload(std::string_view token);

class ZelvaneSupabaseAuthSession {
 public:
  ZelvaneSupabaseAuthSession(std::string accessToken, std::string tokenType, std::optional<std::string> refreshToken,
                             std::optional<UtcInstant> expiresAt, ZelvaneSupabaseUser user);

  // None when "access_token" is absent or null (sign-up waiting for the
  // e-mail confirmation). `now` dates an "expires_in" reply.
  static std::optional<ZelvaneSupabaseAuthSession> maybeFromJson(const Json& reply, UtcInstant now);
  // As maybeFromJson; a reply without access token is the FormatException
  // "Supabase auth response did not include an access token".
  static ZelvaneSupabaseAuthSession fromJson(const Json& reply, UtcInstant now);

  const std::string& accessToken() const { return accessToken_; }
  const std::string& tokenType() const { return tokenType_; }
  const std::optional<std::string>& refreshToken() const { return refreshToken_; }
  const std::optional<UtcInstant>& expiresAt() const { return expiresAt_; }
  const ZelvaneSupabaseUser& user() const { return user_; }

  // aal2 when the access token's payload claim "aal" is "aal2"; computed at every call.
  ZelvaneSupabaseAuthenticatorAssuranceLevel authenticatorAssuranceLevel() const;

 private:
  std::string accessToken_;
  std::string tokenType_;
  std::optional<std::string> refreshToken_;
  std::optional<UtcInstant> expiresAt_;
  ZelvaneSupabaseUser user_;
};

inline constexpr std::string_view kSupabaseNoAccessTokenMessage =
    "Supabase auth response did not include an access token";

}  // namespace zelvane
