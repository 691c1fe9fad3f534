// The credentials one check-in runs under: the device session and the
// step-up access token, each with its expiry when known, and the functions
// that supply them with a guaranteed remaining validity. A token never
// appears in a text form: the records print only their expiries.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <QCoroTask>

#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/core/async/shared_task.h"
#include "app/core/utc_instant.h"

namespace zelvane {

struct Z7HeartbeatRunCredentials {
  std::string sessionToken;
  // Empty when no step-up token is known.
  std::string stepUpAccessToken;
  // Absent when the credentials were built from bare tokens.
  std::optional<UtcInstant> sessionExpiresAt;
  std::optional<UtcInstant> stepUpExpiresAt;
};

// "Z7HeartbeatRunCredentials(sessionExpiresAt: <ISO time or none>,
// stepUpExpiresAt: <ISO time or none>)"; never a token.
std::string toString(const Z7HeartbeatRunCredentials& credentials);
std::ostream& operator<<(std::ostream& out, const Z7HeartbeatRunCredentials& credentials);

// A hosted-auth access token (trimmed) valid until `expiresAt`.
struct Z7HeartbeatStepUpToken {
  std::string accessToken;
  UtcInstant expiresAt;
};

// "Z7HeartbeatStepUpToken(expiresAt: <ISO time>)"; never the token.
std::string toString(const Z7HeartbeatStepUpToken& token);
std::ostream& operator<<(std::ostream& out, const Z7HeartbeatStepUpToken& token);

// The minimum remaining validities the check-in asks for.
inline constexpr Duration kZ7HeartbeatInitialSessionValidity = std::chrono::seconds(120);
inline constexpr Duration kZ7HeartbeatInitialStepUpValidity = std::chrono::seconds(120);
inline constexpr Duration kZ7HeartbeatPendingResolutionSessionValidity = std::chrono::seconds(120);
inline constexpr Duration kZ7HeartbeatReplaySessionValidity = std::chrono::seconds(120);
inline constexpr Duration kZ7HeartbeatReplayStepUpValidity = std::chrono::seconds(120);
inline constexpr Duration kZ7HeartbeatRestoreSessionValidity = std::chrono::seconds(480);
inline constexpr Duration kZ7HeartbeatRestoreStepUpValidity = std::chrono::seconds(900);
inline constexpr Duration kZ7HeartbeatPrepareSessionValidity = std::chrono::seconds(480);
inline constexpr Duration kZ7HeartbeatPrepareStepUpValidity = std::chrono::seconds(900);
inline constexpr Duration kZ7HeartbeatRecoverySessionValidity = std::chrono::seconds(60);

// Supplied by the application: renews the device session when it would
// expire within `minimumSessionValidity`, and supplies a step-up access
// token valid for at least `minimumStepUpValidity`, with both expiry times.
class Z7HeartbeatRunCredentialsResolver {
 public:
  virtual ~Z7HeartbeatRunCredentialsResolver() = default;
  virtual QCoro::Task<Z7HeartbeatRunCredentials> resolve(std::string userId, Z7HeartbeatRunCredentials current,
                                                         Duration minimumSessionValidity,
                                                         Duration minimumStepUpValidity) = 0;
};

// The lease expiry when it lies strictly before the session expiry, else the
// session expiry.
UtcInstant z7HeartbeatRuntimeSessionExpiry(const ZelvaneRuntimeSession& session);

struct Z7HeartbeatRunCredentialsSources {
  // The current runtime session of the device, or none.
  std::function<std::optional<ZelvaneRuntimeSession>()> currentSession;
  // A step-up token valid for at least the given time, or none.
  std::function<QCoro::Task<std::optional<Z7HeartbeatStepUpToken>>(Duration minimumValidity, std::string userId)>
      freshStepUp;
  std::function<UtcInstant()> now;
  // Waits for queued lease renewals and session rotations.
  std::function<QCoro::Task<void>()> waitForQueuedLeaseRenewal;
  // Optional: fails when the authentication the caller started under is no
  // longer the current one.
  std::function<void()> requireCurrent;
};

// Both tokens, each valid for at least its minimum (exactly the minimum
// suffices for the session). ZelvaneApiConfigurationException "Z7 heartbeat
// requires the current device session.", "Z7 heartbeat could not renew the
// device session." or "Z7 heartbeat requires a fresh step-up session.";
// ZelvaneAuthenticationAttemptInvalidatedException from the wait passes on.
// Without a step-up minimum no step-up token is asked for: the answer has an
// empty step-up token and no step-up expiry.
QCoro::Task<Z7HeartbeatRunCredentials> resolveZ7HeartbeatRunCredentials(Z7HeartbeatRunCredentialsSources sources,
                                                                        Duration minimumSessionValidity,
                                                                        std::optional<Duration> minimumStepUpValidity,
                                                                        std::string userId);

using Z7HostedAuthRefresh = std::function<QCoro::Task<ZelvaneSupabaseAuthSession>(std::string refreshToken)>;
using Z7HostedAuthPublish = std::function<void(ZelvaneSupabaseAuthSession session)>;

// The session's token when it expires strictly after now + minimum; else one
// refresh (with the trimmed refresh token), the new session published, and
// its token when that one suffices. None for another user's session, no
// refresh token or a failed refresh;
// ZelvaneAuthenticationAttemptInvalidatedException passes on.
QCoro::Task<std::optional<Z7HeartbeatStepUpToken>> resolveFreshZ7HeartbeatStepUpToken(
    std::optional<ZelvaneSupabaseAuthSession> session, Duration minimumValidity, UtcInstant now,
    Z7HostedAuthRefresh refresh, Z7HostedAuthPublish publish, std::string userId);

// The tokens a check-in starts with.
struct Z7HeartbeatInitialCredentials {
  std::string sessionToken;
  std::optional<std::string> stepUpAccessToken;
};

// The runtime session's token when that session is the user's (else the
// given one), resolved with the given step-up token (or none) through
// `resolve`. A failed resolution keeps those tokens, so the check-in still
// starts and refreshes them at its own steps;
// ZelvaneAuthenticationAttemptInvalidatedException passes on. `fence`, when
// given, runs first and again before answering.
QCoro::Task<Z7HeartbeatInitialCredentials> resolveInitialZ7HeartbeatCredentials(
    std::optional<ZelvaneRuntimeSession> runtimeSession, std::function<void()> fence,
    std::function<QCoro::Task<Z7HeartbeatRunCredentials>(std::string sessionToken, std::string stepUpAccessToken)>
        resolve,
    std::string sessionToken, std::optional<std::string> stepUpAccessToken, std::string userId);

// Hands out step-up tokens with at most one hosted-auth refresh at a time,
// each bound to the authentication attempt it started under.
class Z7HeartbeatStepUpRefresher : public std::enable_shared_from_this<Z7HeartbeatStepUpRefresher> {
 public:
  struct Callbacks {
    std::function<std::int64_t()> currentAttempt;
    std::function<std::optional<ZelvaneSupabaseAuthSession>()> currentHostedSession;
    std::function<UtcInstant()> now;
    Z7HostedAuthRefresh refresh;
    std::function<void(ZelvaneSupabaseAuthSession session, std::int64_t attempt)> publish;
  };

  static std::shared_ptr<Z7HeartbeatStepUpRefresher> create(Callbacks callbacks);

  // A token valid for at least `minimumValidity`, or none;
  // ZelvaneAuthenticationAttemptInvalidatedException once the attempt it
  // started under is no longer current. A caller that finds a refresh in
  // flight waits for it; when that refresh failed it answers none without
  // refreshing again.
  QCoro::Task<std::optional<Z7HeartbeatStepUpToken>> fresh(Duration minimumValidity, std::string userId);

  bool isRefreshing() const { return inFlight_.has_value(); }

 private:
  struct Outcome {
    std::optional<Z7HeartbeatStepUpToken> token;
    // The hosted-auth refresh itself failed (not because of a changed attempt).
    bool refreshFailed = false;
  };
  explicit Z7HeartbeatStepUpRefresher(Callbacks callbacks) : callbacks_(std::move(callbacks)) {}
  void requireAttempt(std::int64_t attempt) const;
  static QCoro::Task<Outcome> refreshing(std::shared_ptr<Z7HeartbeatStepUpRefresher> self, Duration minimumValidity,
                                         std::int64_t attempt, std::string userId);
  void releaseSlot(std::uint64_t id);

  Callbacks callbacks_;
  std::optional<SharedTask<Outcome>> inFlight_;
  std::uint64_t inFlightId_ = 0;
};

}  // namespace zelvane
