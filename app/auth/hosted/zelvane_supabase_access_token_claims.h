// The strictly read claims of a hosted-auth access token, used where the
// identity behind a hosted-auth session matters (level-2 recovery). Only the
// payload is read; the signature is the service's and the server's to check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/utc_instant.h"

namespace zelvane {

struct ZelvaneSupabaseAccessTokenClaims {
  std::string subject;                   // "sub"
  std::optional<std::string> sessionId;  // "session_id"
  std::optional<std::int64_t> expiry;    // "exp", Unix seconds

  std::optional<UtcInstant> expiresAtUtc() const;

  // FormatException with the first failed rule's message: "Supabase access
  // token is not a JWT.", "... payload is invalid.", "... has no subject.",
  // "... session is invalid.", "Supabase access token claim "<iat|exp>" is
  // invalid." (also for a time no instant can hold), "... amr is invalid.".
  static ZelvaneSupabaseAccessTokenClaims decode(std::string_view accessToken);
};

}  // namespace zelvane
