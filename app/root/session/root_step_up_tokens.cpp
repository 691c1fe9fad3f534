/*
 * Checks a remembered hosted-auth session against a user and an instant and returns its trimmed
 * access token. Both functions share `expired`; one answers none where the other throws, and the
 * throwing one can also demand aal2.
 */
#include "app/root/session/root_step_up_tokens.h"

#include "app/records/record_text.h"
#include "app/vault_crypto/release/key_authority_bridge_exception.h"

namespace zelvane {

namespace {

// A session without an expiry never counts as expired. One that expires exactly at `now` does,
// since the expiry must lie strictly later.
bool expired(const ZelvaneSupabaseAuthSession& session, UtcInstant now) {
  return session.expiresAt() && !(*session.expiresAt() > now);
}

}  // namespace

std::optional<std::string> resolveZ7StepUpAccessToken(const ZelvaneSupabaseAuthSession* session,
                                                      const std::string& userId, UtcInstant now) {
  // The null test comes first because the later checks dereference the session.
  if (session == nullptr || session->user().id != userId || expired(*session, now)) return std::nullopt;
  std::string token = trimText(session->accessToken());
  if (token.empty()) return std::nullopt;
  return token;
}

std::string requireFreshZ7StepUpAccessToken(const ZelvaneSupabaseAuthSession& session, bool requireAal2,
                                            const std::string& userId, UtcInstant now) {
  // Trimmed before the checks, so a token of blanks alone is refused as empty.
  std::string token = trimText(session.accessToken());
  if (session.user().id != userId ||
      (requireAal2 && session.authenticatorAssuranceLevel() != ZelvaneSupabaseAuthenticatorAssuranceLevel::aal2) ||
      expired(session, now) || token.empty()) {
    throw KeyAuthorityBridgeException(std::string(kZ7FreshStepUpSessionRequired));
  }
  return token;
}

}  // namespace zelvane
