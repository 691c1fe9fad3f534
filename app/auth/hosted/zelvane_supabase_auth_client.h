// The app's one client of the hosted authentication service (Supabase Auth),
// over its REST interface under "/auth/v1/": password sign-in and sign-up,
// refresh, the user with its factors, TOTP enrolment, challenge, verification
// and removal, password change, password-recovery tokens and local sign-out.
// It holds no session: each call is given the token or session it needs.
//
// Every call checks its arguments, then the configuration, sends one request
// and reads the reply; a non-success reply is a ZelvaneSupabaseAuthException.
// Nothing is retried except one renamed TOTP enrolment after a friendly-name
// conflict. Requests keep the HTTP layer's time limit (60 s) and body cap, so
// a stalled service fails the call with HttpTransportException (timeout).
// Calls may overlap; the client keeps no per-call state.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QCoroTask>

#include "app/api/client/zelvane_auth_platform_context.h"
#include "app/auth/hosted/zelvane_supabase_auth_config.h"
#include "app/auth/hosted/zelvane_supabase_auth_exception.h"
#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/auth/hosted/zelvane_supabase_mfa_records.h"
#include "app/auth/hosted/zelvane_supabase_user.h"
#include "app/core/json.h"
#include "app/platform/http_client.h"

namespace zelvane {

class Clock;
class Scheduler;

class ZelvaneSupabaseAuthClient {
 public:
  // Uses `httpClient`; the clock (which must outlive the client) dates
  // "expires_in" replies and renamed enrolments. Building never fails.
  ZelvaneSupabaseAuthClient(ZelvaneSupabaseAuthConfig config, std::shared_ptr<HttpClient> httpClient,
                            const Clock& clock,
                            std::optional<ZelvaneAuthPlatformContext> platform = currentZelvaneAuthPlatformContext());
  // With an HTTP client of its own over the scheduler (which must outlive it).
  ZelvaneSupabaseAuthClient(ZelvaneSupabaseAuthConfig config, Scheduler& scheduler, const Clock& clock);

  bool isConfigured() const { return config_.isConfigured(); }
  const ZelvaneSupabaseAuthConfig& config() const { return config_; }

  // POST /auth/v1/token?grant_type=password with {"email" (trimmed), "password"}.
  QCoro::Task<ZelvaneSupabaseAuthSession> signInWithPassword(std::string email, std::string password);
  // Password policy first; POST /auth/v1/signup?redirect_to=<redirect URL
  // with "platform">. None while the e-mail confirmation is pending.
  QCoro::Task<std::optional<ZelvaneSupabaseAuthSession>> signUpWithPassword(std::string email, std::string password);
  // POST /auth/v1/token?grant_type=refresh_token with {"refresh_token"}.
  QCoro::Task<ZelvaneSupabaseAuthSession> refreshSession(std::string refreshToken);
  // GET /auth/v1/user with the access token as bearer.
  QCoro::Task<ZelvaneSupabaseUser> getUser(std::string accessToken);
  // The user read with the session's token, handed off with the session.
  QCoro::Task<ZelvaneSupabaseMfaHandoff> createMfaHandoff(ZelvaneSupabaseAuthSession session);
  // POST /auth/v1/logout?scope=local without a body.
  QCoro::Task<void> signOutLocal(std::string accessToken);
  // Password policy first; PUT /auth/v1/user with {"password"}.
  QCoro::Task<ZelvaneSupabaseUser> updatePassword(std::string accessToken, std::string newPassword);
  // POST /auth/v1/verify with {"token_hash", "type": "recovery"}.
  QCoro::Task<ZelvaneSupabaseAuthSession> verifyRecoveryTokenHash(std::string tokenHash);
  // POST /auth/v1/factors with {"factor_type": "totp", "friendly_name"
  // (left out when empty)}; once more with "<name> <epoch ms>" after a
  // friendly-name conflict. The enrolment's account label is the user's e-mail.
  QCoro::Task<ZelvaneSupabaseTotpEnrollment> enrollTotpFactor(std::string friendlyName,
                                                              ZelvaneSupabaseAuthSession session);
  // POST /auth/v1/factors/<id>/challenge with {"factorId"}.
  QCoro::Task<ZelvaneSupabaseMfaChallenge> createMfaChallenge(std::string factorId, ZelvaneSupabaseAuthSession session);
  // POST /auth/v1/factors/<id>/verify with {"challenge_id", "code" (its digits only)}.
  QCoro::Task<ZelvaneSupabaseAuthSession> verifyMfaChallenge(std::string challengeId, std::string code,
                                                             std::string factorId, ZelvaneSupabaseAuthSession session);
  // DELETE /auth/v1/factors/<id>.
  QCoro::Task<void> unenrollMfaFactor(std::string factorId, ZelvaneSupabaseAuthSession session);

  // Lets go of the HTTP client; later calls fail with its "closed" error.
  void close();

  // The sign-up's "redirect_to" value: the redirect URL with its query
  // replaced by "platform" = this client's platform (unchanged without one).
  std::string authRedirectTarget() const;

 private:
  using QueryParameters = std::vector<std::pair<std::string, std::string>>;
  struct Request {
    std::string method;
    std::string path;
    QueryParameters query;
    std::optional<std::string> accessToken;  // else the publishable key is the bearer
    std::optional<Json> body;
  };

  // Sends the request; answers the reply object (an empty object for an empty
  // body, nothing read when `readBody` is false) or raises the service's refusal.
  QCoro::Task<Json> send(Request request, bool readBody = true);
  QCoro::Task<Json> postTotpEnrollment(std::string friendlyName, std::string accessToken);

  ZelvaneSupabaseAuthConfig config_;
  std::shared_ptr<HttpClient> http_;
  const Clock& clock_;
  std::optional<ZelvaneAuthPlatformContext> platform_;
};

// The failure of a non-success reply: message, code and weak-password reasons
// read from the body (see the client). Exposed for its refusal tables.
ZelvaneSupabaseAuthException zelvaneSupabaseAuthExceptionFromReply(int statusCode, ByteView body, std::string path);

}  // namespace zelvane
