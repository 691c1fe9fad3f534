// The hosted-auth access token that owner-key operations take as their
// step-up credential, in two forms: the lenient one answers none when the
// remembered session cannot serve, the strict one refuses with one message.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/core/utc_instant.h"

namespace zelvane {

inline constexpr std::string_view kZ7FreshStepUpSessionRequired =
    "Z7 owner-key initialization requires the current fresh authorized step-up session.";

// The session of `userId` whose expiry (when it has one) lies after `now`: its
// trimmed access token, none when that is empty. No lifetime margin and no
// assurance level is asked.
std::optional<std::string> resolveZ7StepUpAccessToken(const ZelvaneSupabaseAuthSession* session,
                                                      const std::string& userId, UtcInstant now);
// The same session with aal2 when `requireAal2`: its trimmed access token.
// KeyAuthorityBridgeException "Z7 owner-key initialization requires the
// current fresh authorized step-up session." for any failed check.
std::string requireFreshZ7StepUpAccessToken(const ZelvaneSupabaseAuthSession& session, bool requireAal2,
                                            const std::string& userId, UtcInstant now);

}  // namespace zelvane
