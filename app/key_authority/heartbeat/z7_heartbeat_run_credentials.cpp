/*
 * Finds the session token and step-up token a check-in runs with, and makes sure they stay valid
 * long enough. A runtime session that is too short gets one wait for its lease renewal; a hosted
 * session that is too short gets one refresh, and the refresher lets callers queue behind a run in
 * progress instead of refreshing side by side. Because the signed-in user or attempt can change
 * while a coroutine is suspended, the checks for that are repeated after waiting. An invalidated
 * attempt is kept apart from ordinary failures, some of which only lead to an empty result or to
 * the tokens already at hand.
 */
#include "app/key_authority/heartbeat/z7_heartbeat_run_credentials.h"

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/iso8601.h"
#include "app/diagnostics/auth_flow_diagnostics.h"

namespace zelvane {

namespace {
std::string expiryText(const std::optional<UtcInstant>& expiry) { return expiry ? formatIso8601Utc(*expiry) : "none"; }
}  // namespace

// Only the expiry times are written, so printing the credentials does not put a token into the
// output.
std::string toString(const Z7HeartbeatRunCredentials& credentials) {
  return "Z7HeartbeatRunCredentials(sessionExpiresAt: " + expiryText(credentials.sessionExpiresAt) +
         ", stepUpExpiresAt: " + expiryText(credentials.stepUpExpiresAt) + ")";
}

std::ostream& operator<<(std::ostream& out, const Z7HeartbeatRunCredentials& credentials) {
  return out << toString(credentials);
}

std::string toString(const Z7HeartbeatStepUpToken& token) {
  return "Z7HeartbeatStepUpToken(expiresAt: " + formatIso8601Utc(token.expiresAt) + ")";
}

std::ostream& operator<<(std::ostream& out, const Z7HeartbeatStepUpToken& token) { return out << toString(token); }

namespace {

// Strips spaces, tabs and line ends only. Text made of nothing else becomes empty, which lets
// callers treat a blank token as a missing one.
std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  const auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// The token must outlive the deadline: an expiry exactly at the deadline, or none at all, is not
// enough.
std::optional<Z7HeartbeatStepUpToken> sufficientStepUpToken(const ZelvaneSupabaseAuthSession& session,
                                                            UtcInstant deadline) {
  std::string token = trimmed(session.accessToken());
  if (token.empty() || !session.expiresAt() || *session.expiresAt() <= deadline) return std::nullopt;
  return Z7HeartbeatStepUpToken{std::move(token), *session.expiresAt()};
}

// Either returns a session of the given user or throws, so callers may dereference the result
// without checking it.
std::optional<ZelvaneRuntimeSession> sessionOf(const Z7HeartbeatRunCredentialsSources& sources,
                                               const std::string& userId) {
  std::optional<ZelvaneRuntimeSession> session = sources.currentSession();
  if (!session || session->userId() != userId) {
    throw ZelvaneApiConfigurationException("Z7 heartbeat requires the current device session.");
  }
  return session;
}

}  // namespace

// The earlier of the two ends counts: a lease until 10:05 in a session until 11:00 gives 10:05.
UtcInstant z7HeartbeatRuntimeSessionExpiry(const ZelvaneRuntimeSession& session) {
  return session.leaseExpiresAt() < session.expiresAt() ? session.leaseExpiresAt() : session.expiresAt();
}

QCoro::Task<Z7HeartbeatRunCredentials> resolveZ7HeartbeatRunCredentials(Z7HeartbeatRunCredentialsSources sources,
                                                                        Duration minimumSessionValidity,
                                                                        std::optional<Duration> minimumStepUpValidity,
                                                                        std::string userId) {
  if (sources.requireCurrent) sources.requireCurrent();
  std::optional<ZelvaneRuntimeSession> session = sessionOf(sources, userId);
  // Remaining time equal to the minimum is enough. With a minimum of 5 minutes, 4 minutes left
  // leads to the renewal wait and 5 minutes does not.
  if (z7HeartbeatRuntimeSessionExpiry(*session) - sources.now() < minimumSessionValidity) {
    try {
      co_await sources.waitForQueuedLeaseRenewal();
    } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
      throw;
    } catch (...) {
      // A failed renewal shows in the session read below.
    }
    if (sources.requireCurrent) sources.requireCurrent();
    // Read again because the copy from before the wait still has the old expiry, and the user may
    // have changed meanwhile.
    session = sessionOf(sources, userId);
    if (z7HeartbeatRuntimeSessionExpiry(*session) - sources.now() < minimumSessionValidity) {
      throw ZelvaneApiConfigurationException("Z7 heartbeat could not renew the device session.");
    }
  }
  Z7HeartbeatRunCredentials credentials;
  credentials.sessionToken = session->sessionToken();
  credentials.sessionExpiresAt = z7HeartbeatRuntimeSessionExpiry(*session);
  // Without a minimum no step-up is asked for, and the step-up fields keep their defaults.
  if (minimumStepUpValidity) {
    const std::optional<Z7HeartbeatStepUpToken> stepUp = co_await sources.freshStepUp(*minimumStepUpValidity, userId);
    // Comes before the check for a missing token, so a change during the wait is reported as such
    // and not as a missing step-up.
    if (sources.requireCurrent) sources.requireCurrent();
    if (!stepUp) throw ZelvaneApiConfigurationException("Z7 heartbeat requires a fresh step-up session.");
    credentials.stepUpAccessToken = stepUp->accessToken;
    credentials.stepUpExpiresAt = stepUp->expiresAt;
  }
  co_return credentials;
}

// Returns the current token if it lasts, otherwise tries one refresh. The result is empty for a
// missing session, another user, a blank refresh token, a failed refresh or a renewed token that
// is still too short; only an invalidated attempt is thrown on from the refresh.
QCoro::Task<std::optional<Z7HeartbeatStepUpToken>> resolveFreshZ7HeartbeatStepUpToken(
    std::optional<ZelvaneSupabaseAuthSession> session, Duration minimumValidity, UtcInstant now,
    Z7HostedAuthRefresh refresh, Z7HostedAuthPublish publish, std::string userId) {
  if (!session || session->user().id != userId) co_return std::nullopt;
  // Fixed before the refresh, so the time the refresh takes does not move it: 12:00 plus 10
  // minutes stays 12:10 for the renewed token too.
  const UtcInstant deadline = now + minimumValidity;
  std::optional<Z7HeartbeatStepUpToken> current = sufficientStepUpToken(*session, deadline);
  if (current) co_return current;
  const std::string refreshToken = trimmed(session->refreshToken().value_or(""));
  if (refreshToken.empty()) co_return std::nullopt;
  std::optional<ZelvaneSupabaseAuthSession> renewed;
  try {
    renewed.emplace(co_await refresh(refreshToken));
  } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
    throw;
  } catch (...) {
    co_return std::nullopt;
  }
  // Must stay ahead of publish, or another user's session would be handed on.
  if (renewed->user().id != userId) co_return std::nullopt;
  // Published before its lifetime is judged, so a renewed session is passed on even when it is too
  // short for this caller.
  publish(*renewed);
  co_return sufficientStepUpToken(*renewed, deadline);
}

QCoro::Task<Z7HeartbeatInitialCredentials> resolveInitialZ7HeartbeatCredentials(
    std::optional<ZelvaneRuntimeSession> runtimeSession, std::function<void()> fence,
    std::function<QCoro::Task<Z7HeartbeatRunCredentials>(std::string sessionToken, std::string stepUpAccessToken)>
        resolve,
    std::string sessionToken, std::optional<std::string> stepUpAccessToken, std::string userId) {
  if (fence) fence();
  // The runtime session's token replaces the one passed in, but only when it belongs to the same
  // user.
  if (runtimeSession && runtimeSession->userId() == userId) sessionToken = runtimeSession->sessionToken();
  // The fallback pair is set before the attempt to resolve, and both tokens are replaced together
  // only when that succeeds.
  Z7HeartbeatInitialCredentials initial{sessionToken, stepUpAccessToken};
  try {
    const Z7HeartbeatRunCredentials resolved = co_await resolve(sessionToken, stepUpAccessToken.value_or(""));
    initial = Z7HeartbeatInitialCredentials{resolved.sessionToken, resolved.stepUpAccessToken};
  } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
    throw;
  } catch (...) {
    // The check-in starts with the tokens it has.
  }
  // Runs after a swallowed failure as well, so the fallback tokens are not returned without this
  // second check.
  if (fence) fence();
  co_return initial;
}

// fresh relies on shared_from_this, which needs an object already owned by a shared_ptr; creating
// it here provides that.
std::shared_ptr<Z7HeartbeatStepUpRefresher> Z7HeartbeatStepUpRefresher::create(Callbacks callbacks) {
  return std::shared_ptr<Z7HeartbeatStepUpRefresher>(new Z7HeartbeatStepUpRefresher(std::move(callbacks)));
}

void Z7HeartbeatStepUpRefresher::requireAttempt(std::int64_t attempt) const {
  if (callbacks_.currentAttempt() != attempt) throw ZelvaneAuthenticationAttemptInvalidatedException();
}

// The id keeps a late finisher from clearing a newer run: releasing run 3 does nothing once the
// slot holds run 4.
void Z7HeartbeatStepUpRefresher::releaseSlot(std::uint64_t id) {
  if (inFlight_ && inFlightId_ == id) inFlight_.reset();
}

// Takes the refresher as a shared_ptr so that it stays alive while this coroutine is suspended.
QCoro::Task<Z7HeartbeatStepUpRefresher::Outcome> Z7HeartbeatStepUpRefresher::refreshing(
    std::shared_ptr<Z7HeartbeatStepUpRefresher> self, Duration minimumValidity, std::int64_t attempt,
    std::string userId) {
  // resolveFreshZ7HeartbeatStepUpToken turns a failed refresh into an empty result, so this flag
  // is what still tells a failure from a plain lack of a token. It is shared because the lambda
  // holds its own copy of the pointer.
  auto failed = std::make_shared<bool>(false);
  // The refresh is fenced on the attempt: a change of attempt while it ran
  // turns its answer or failure into the invalidation.
  Z7HostedAuthRefresh fencedRefresh = [self, attempt,
                                       failed](std::string refreshToken) -> QCoro::Task<ZelvaneSupabaseAuthSession> {
    std::optional<ZelvaneSupabaseAuthSession> session;
    std::exception_ptr failure;
    try {
      session.emplace(co_await self->callbacks_.refresh(std::move(refreshToken)));
    } catch (...) {
      failure = std::current_exception();
    }
    self->requireAttempt(attempt);
    // Reached only with the attempt unchanged, so the flag marks real refresh failures and not
    // invalidations.
    if (failure) {
      *failed = true;
      std::rethrow_exception(failure);
    }
    co_return std::move(*session);
  };
  Z7HostedAuthPublish publish = [self, attempt](ZelvaneSupabaseAuthSession session) {
    self->callbacks_.publish(std::move(session), attempt);
  };
  // Read when the run starts and not when its caller began to wait, so it can pick up a session
  // that an earlier run published.
  std::optional<ZelvaneSupabaseAuthSession> hosted = self->callbacks_.currentHostedSession();
  const UtcInstant now = self->callbacks_.now();
  Outcome outcome;
  outcome.token = co_await resolveFreshZ7HeartbeatStepUpToken(std::move(hosted), minimumValidity, now, fencedRefresh,
                                                              publish, std::move(userId));
  outcome.refreshFailed = *failed;
  co_return outcome;
}

// Waits for any run in progress, then starts its own. It does not take over the other run's token,
// because that run may have had another minimum validity or user.
QCoro::Task<std::optional<Z7HeartbeatStepUpToken>> Z7HeartbeatStepUpRefresher::fresh(Duration minimumValidity,
                                                                                     std::string userId) {
  const std::shared_ptr<Z7HeartbeatStepUpRefresher> self = shared_from_this();
  const std::int64_t attempt = callbacks_.currentAttempt();
  while (self->inFlight_) {
    // A copy, since the slot may be cleared or refilled while this caller is suspended.
    const SharedTask<Outcome> running = *self->inFlight_;
    const std::uint64_t runningId = self->inFlightId_;
    bool failedOtherwise = false;
    try {
      const Outcome outcome = co_await running.get();
      failedOtherwise = outcome.refreshFailed;
    } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
    } catch (...) {
      failedOtherwise = true;
    }
    self->requireAttempt(attempt);
    // A refresh that just failed is not repeated by those who waited for it; they get an empty
    // result. An invalidation of the other run does not count here, as this caller's own attempt
    // has just been checked.
    if (failedOtherwise) co_return std::nullopt;
    // If two callers waited for run 1 and the first to resume started run 2, the second sees the
    // new id and waits again. A slot that is empty or still holds the finished run lets it go on.
    if (self->inFlight_ && self->inFlightId_ != runningId) continue;
    break;
  }
  self->requireAttempt(attempt);
  const std::uint64_t id = ++self->inFlightId_;
  self->inFlight_.emplace(refreshing(self, minimumValidity, attempt, userId));
  const SharedTask<Outcome> mine = *self->inFlight_;
  Outcome outcome;
  try {
    outcome = co_await mine.get();
  } catch (...) {
    self->releaseSlot(id);
    throw;
  }
  // The slot must be released: a finished run with refreshFailed set, if left there, would make
  // later calls return nothing without trying a refresh.
  self->releaseSlot(id);
  self->requireAttempt(attempt);
  co_return outcome.token;
}

}  // namespace zelvane
