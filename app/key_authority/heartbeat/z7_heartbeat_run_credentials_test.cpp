// The check-in's run credentials: the minimum validities of the device
// session and the step-up token, the one-at-a-time hosted-auth refresh bound
// to the authentication attempt, all on virtual time, and text forms that
// show only expiries.
#include "app/key_authority/heartbeat/z7_heartbeat_run_credentials.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/iso8601.h"
#include "app/diagnostics/auth_flow_diagnostics.h"

namespace zelvane {
namespace {

// Sessions in these tests belong to one of two owners: kUser is the id each call is made for, and
// kOther appears only as the owner of a session that must be turned down.
constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
constexpr char kOther[] = "9c0d1e2f-3a4b-4c5d-8e6f-7a8b9c0d1e2f";
// 2025-12-19T10:00:00Z.
const UtcInstant kNow = UtcInstant::fromSeconds(1766138400);

// Both durations count from kNow, and the shorter one decides how long the session is usable: 3600
// s of session with 480 s of lease ends at 10:08:00, not 11:00:00.
ZelvaneRuntimeSession runtimeSession(const std::string& user, const std::string& token, Duration sessionLeft,
                                     Duration leaseLeft) {
  return ZelvaneRuntimeSession(user, "session-id", "device-id", 1, "zelvane-api", token, kNow + sessionLeft,
                               kNow + leaseLeft);
}

// The default refresh token is usable, so a session made without the last argument can be renewed;
// a case that must not refresh has to pass nullopt or a blank string. A missing `expiresAt` stands
// for an unknown expiry, which is not the same as an expired one but also leads to a refresh.
ZelvaneSupabaseAuthSession hosted(const std::string& user, const std::string& accessToken,
                                  std::optional<UtcInstant> expiresAt,
                                  std::optional<std::string> refreshToken = std::string("refresh-1")) {
  return ZelvaneSupabaseAuthSession(accessToken, "bearer", std::move(refreshToken), expiresAt,
                                    ZelvaneSupabaseUser{user, "owner@example.com", {}});
}

// Turns the result of a call into text for one comparison. A call that completes gives "ok", so an
// expected failure that never comes shows up as a mismatch. Exceptions outside the
// ZelvaneException family are not caught here and fail the test by themselves.
std::string textOf(const std::function<void()>& action) {
  try {
    action();
    return "ok";
  } catch (const ZelvaneException& e) {
    return e.text();
  }
}

TEST(Z7HeartbeatRunCredentialsTest, TextFormsShowOnlyExpiries) {
  // Both token values contain "secret", so the single search at the end of the test covers either
  // one leaking into the text. The missing step-up expiry exercises the "none" form.
  const Z7HeartbeatRunCredentials credentials{"session-secret", "step-up-secret", kNow, std::nullopt};
  EXPECT_EQ(toString(credentials),
            "Z7HeartbeatRunCredentials(sessionExpiresAt: 2025-12-19T10:00:00.000Z, stepUpExpiresAt: none)");
  std::ostringstream out;
  // 1500 microseconds does not fit into whole milliseconds, so the expected text has six
  // fractional digits (.001500), while the whole second above prints with three (.000).
  out << credentials << " " << Z7HeartbeatStepUpToken{"step-up-secret", kNow + std::chrono::microseconds(1500)};
  EXPECT_EQ(out.str(),
            "Z7HeartbeatRunCredentials(sessionExpiresAt: 2025-12-19T10:00:00.000Z, stepUpExpiresAt: none) "
            "Z7HeartbeatStepUpToken(expiresAt: 2025-12-19T10:00:00.001500Z)");
  EXPECT_EQ(out.str().find("secret"), std::string::npos);
}

// Covers a lease that is shorter than, equal to and longer than the session. With 1000 s on both
// sides either choice gives the same instant; in the other two the earlier end wins, 100 s and 500
// s.
TEST(Z7HeartbeatRunCredentialsTest, ARuntimeSessionEndsWithItsLeaseWhenTheLeaseEndsFirst) {
  using std::chrono::seconds;
  EXPECT_EQ(z7HeartbeatRuntimeSessionExpiry(runtimeSession(kUser, "t", seconds(1000), seconds(100))),
            kNow + seconds(100));
  EXPECT_EQ(z7HeartbeatRuntimeSessionExpiry(runtimeSession(kUser, "t", seconds(1000), seconds(1000))),
            kNow + seconds(1000));
  EXPECT_EQ(z7HeartbeatRuntimeSessionExpiry(runtimeSession(kUser, "t", seconds(500), seconds(1000))),
            kNow + seconds(500));
}

// The session before and after the wait for queued renewals, and the outcome.
TEST(Z7HeartbeatRunCredentialsTest, TheSessionMustStayValidForTheMinimum) {
  using std::chrono::seconds;
  // `before` is what the session source answers until the renewal wait begins, `after` what it
  // answers from then on. `waitFailure`, when set, is thrown out of the wait, and `waits` is the
  // number of waits expected.
  struct Case {
    std::string name;
    std::optional<ZelvaneRuntimeSession> before;
    std::optional<ZelvaneRuntimeSession> after;
    std::exception_ptr waitFailure;
    bool stepUpKnown;
    std::string outcome;
    int waits;
  };
  const auto plenty = runtimeSession(kUser, "session-1", seconds(3600), seconds(3600));
  const auto renewed = runtimeSession(kUser, "session-2", seconds(3600), seconds(3600));
  // The lease ends at 10:08:00, exactly the 480 s asked for below. That still suffices, so this
  // session is used without a wait; `justShort`, one microsecond less, must trigger one.
  const auto exact = runtimeSession(kUser, "session-1", seconds(3600), seconds(480));
  const auto justShort = ZelvaneRuntimeSession(kUser, "s", "d", 1, "zelvane-api", "session-1", kNow + seconds(3600),
                                               kNow + seconds(480) - std::chrono::microseconds(1));
  const auto shortLease = runtimeSession(kUser, "session-1", seconds(3600), seconds(100));
  const auto invalidated = std::make_exception_ptr(ZelvaneAuthenticationAttemptInvalidatedException());
  // The expected text joins session token, session expiry, step-up token and step-up expiry: 10:00
  // plus 3600 s is 11:00, and 10:00 plus 1200 s is 10:20.
  const std::string ok = "session-1 2025-12-19T11:00:00.000Z step-up-1 2025-12-19T10:20:00.000Z";
  // The two failing waits differ on purpose in outcome: an ordinary error such as StateError is
  // swallowed and the session read again, so a renewal that happened anyway still counts, whereas
  // an invalidated attempt ends the call even though a renewed session is there.
  const std::vector<Case> cases = {
      {"long enough", plenty, plenty, nullptr, true, ok, 0},
      {"exactly the minimum", exact, exact, nullptr, true,
       "session-1 2025-12-19T10:08:00.000Z step-up-1 2025-12-19T10:20:00.000Z", 0},
      {"a microsecond short, renewed", justShort, renewed, nullptr, true,
       "session-2 2025-12-19T11:00:00.000Z step-up-1 2025-12-19T10:20:00.000Z", 1},
      {"lease short, renewed", shortLease, renewed, nullptr, true,
       "session-2 2025-12-19T11:00:00.000Z step-up-1 2025-12-19T10:20:00.000Z", 1},
      {"lease short, not renewed", shortLease, shortLease, nullptr, true,
       "ZelvaneApiConfigurationException: Z7 heartbeat could not renew the device session.", 1},
      {"renewal wait failed, renewed anyway", shortLease, renewed, std::make_exception_ptr(StateError("queue")), true,
       "session-2 2025-12-19T11:00:00.000Z step-up-1 2025-12-19T10:20:00.000Z", 1},
      {"renewal wait invalidated", shortLease, renewed, invalidated, true,
       "ZelvaneAuthenticationAttemptInvalidatedException", 1},
      {"no session", std::nullopt, std::nullopt, nullptr, true,
       "ZelvaneApiConfigurationException: Z7 heartbeat requires the current device session.", 0},
      {"another user's session", runtimeSession(kOther, "x", seconds(3600), seconds(3600)), std::nullopt, nullptr, true,
       "ZelvaneApiConfigurationException: Z7 heartbeat requires the current device session.", 0},
      {"gone after the wait", shortLease, std::nullopt, nullptr, true,
       "ZelvaneApiConfigurationException: Z7 heartbeat requires the current device session.", 1},
      {"no step-up token", plenty, plenty, nullptr, false,
       "ZelvaneApiConfigurationException: Z7 heartbeat requires a fresh step-up session.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new scheduler for each case puts the clock back to kNow; a wait in an earlier row would
    // otherwise have moved it on by two seconds and shortened the validities of the next.
    VirtualScheduler scheduler(kNow);
    int waits = 0;
    std::vector<std::string> stepUpAsks;
    Z7HeartbeatRunCredentialsSources sources;
    // The wait counter doubles as the switch between the two sessions. It rises before the wait
    // suspends, so any read after that point sees `after`.
    sources.currentSession = [&] { return waits == 0 ? c.before : c.after; };
    sources.now = [&] { return scheduler.clock().now(); };
    sources.waitForQueuedLeaseRenewal = [&]() -> QCoro::Task<void> {
      ++waits;
      co_await scheduler.sleepFor(seconds(2));
      // Thrown after the sleep, so the failure reaches the caller while it is suspended on the
      // wait and not at the moment of the call.
      if (c.waitFailure) std::rethrow_exception(c.waitFailure);
    };
    sources.freshStepUp = [&](Duration minimum,
                              std::string user) -> QCoro::Task<std::optional<Z7HeartbeatStepUpToken>> {
      // Noted as whole seconds and user id, for example "900 " followed by kUser, which shows that
      // the step-up minimum is passed on and not the session's 480.
      stepUpAsks.push_back(std::to_string(std::chrono::duration_cast<seconds>(minimum).count()) + " " + user);
      if (!c.stepUpKnown) co_return std::nullopt;
      co_return Z7HeartbeatStepUpToken{"step-up-1", kNow + seconds(1200)};
    };
    // The wait takes two virtual seconds; the session's remaining time is
    // measured at the start (the table's instants are relative to kNow).
    std::string outcome;
    try {
      const Z7HeartbeatRunCredentials credentials =
          scheduler.runTaskUntilIdle(resolveZ7HeartbeatRunCredentials(sources, seconds(480), seconds(900), kUser));
      // Dereferencing both expiries relies on a step-up minimum having been given; without one the
      // step-up expiry is absent, as the next test checks.
      outcome = credentials.sessionToken + " " + formatIso8601Utc(*credentials.sessionExpiresAt) + " " +
                credentials.stepUpAccessToken + " " + formatIso8601Utc(*credentials.stepUpExpiresAt);
    } catch (const ZelvaneException& e) {
      outcome = e.text();
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(waits, c.waits);
    // Only the "long enough" row has exactly this outcome, so the recorded step-up requests are
    // compared for that row alone.
    if (c.outcome == ok) {
      EXPECT_EQ(stepUpAsks, std::vector<std::string>{"900 " + std::string(kUser)});
    }
  }
}

TEST(Z7HeartbeatRunCredentialsTest, WithoutAStepUpMinimumNoStepUpIsAskedFor) {
  VirtualScheduler scheduler(kNow);
  int asks = 0;
  Z7HeartbeatRunCredentialsSources sources;
  sources.currentSession = [] {
    return std::optional(runtimeSession(kUser, "session-1", std::chrono::seconds(3600), std::chrono::seconds(3600)));
  };
  sources.now = [&] { return scheduler.clock().now(); };
  sources.waitForQueuedLeaseRenewal = []() -> QCoro::Task<void> { co_return; };
  // Answers none, so a resolver that did ask would have no token to return; the counter also
  // catches a request whose answer is ignored.
  sources.freshStepUp = [&](Duration, std::string) -> QCoro::Task<std::optional<Z7HeartbeatStepUpToken>> {
    ++asks;
    co_return std::nullopt;
  };
  const Z7HeartbeatRunCredentials credentials = scheduler.runTaskUntilIdle(
      resolveZ7HeartbeatRunCredentials(sources, std::chrono::seconds(60), std::nullopt, kUser));
  EXPECT_EQ(credentials.sessionToken, "session-1");
  EXPECT_EQ(credentials.stepUpAccessToken, "");
  EXPECT_FALSE(credentials.stepUpExpiresAt.has_value());
  EXPECT_EQ(asks, 0);
}

TEST(Z7HeartbeatRunCredentialsTest, TheRequireCurrentCheckRunsAroundEveryWait) {
  VirtualScheduler scheduler(kNow);
  int checks = 0;
  int failAt = 0;
  Z7HeartbeatRunCredentialsSources sources;
  // The lease has 10 s left against the 480 s asked for, and the source never offers a longer one.
  // The call therefore goes through the wait and, if no check stopped it, would end with the
  // "could not renew" message, which differs from the text expected below.
  sources.currentSession = [] {
    return std::optional(runtimeSession(kUser, "session-1", std::chrono::seconds(3600), std::chrono::seconds(10)));
  };
  sources.now = [&] { return scheduler.clock().now(); };
  sources.waitForQueuedLeaseRenewal = []() -> QCoro::Task<void> { co_return; };
  sources.freshStepUp = [&](Duration, std::string) -> QCoro::Task<std::optional<Z7HeartbeatStepUpToken>> {
    co_return Z7HeartbeatStepUpToken{"step-up-1", kNow + std::chrono::seconds(1200)};
  };
  sources.requireCurrent = [&] {
    // Compares for equality, so exactly one check fails in each run; with `failAt` at 0 none
    // would, since the count starts at 1.
    if (++checks == failAt) throw ZelvaneAuthenticationAttemptInvalidatedException();
  };
  // Session too short: checks at the start and after the wait, then it fails
  // to renew; each of the checks, when it fails, ends the call with its failure.
  for (int at = 1; at <= 2; ++at) {
    SCOPED_TRACE(at);
    checks = 0;
    failAt = at;
    EXPECT_EQ(textOf([&] {
                scheduler.runTaskUntilIdle(
                    resolveZ7HeartbeatRunCredentials(sources, std::chrono::seconds(480), std::nullopt, kUser));
              }),
              "ZelvaneAuthenticationAttemptInvalidatedException");
  }
  // Session long enough: the third check follows the step-up answer.
  sources.currentSession = [] {
    return std::optional(runtimeSession(kUser, "session-1", std::chrono::seconds(3600), std::chrono::seconds(3600)));
  };
  // The loop leaves the count at 2. Without this reset the next check would be number 3 and could
  // never equal `failAt`.
  checks = 0;
  failAt = 2;
  EXPECT_EQ(textOf([&] {
              scheduler.runTaskUntilIdle(resolveZ7HeartbeatRunCredentials(sources, std::chrono::seconds(480),
                                                                          std::chrono::seconds(900), kUser));
            }),
            "ZelvaneAuthenticationAttemptInvalidatedException");
}

// ----- the step-up token -----

TEST(Z7HeartbeatRunCredentialsTest, AStepUpTokenMustOutliveTheMinimumStrictly) {
  using std::chrono::seconds;
  struct Case {
    std::string name;
    std::optional<ZelvaneSupabaseAuthSession> session;
    std::function<ZelvaneSupabaseAuthSession()> refreshed;  // none: the refresh fails
    std::string outcome;
    int refreshes;
    int publishes;
  };
  // The padded access token must come back as "fresh-token", so the rows using it also prove that
  // a refreshed token is trimmed.
  const auto good = [] { return hosted(kUser, " fresh-token ", kNow + seconds(3600), std::string("refresh-2")); };
  // With 900 s asked for at 10:00:00 the deadline is 10:15:00. A token ending at 10:15:01 is
  // handed out, one ending at 10:15:00 is refreshed; this is stricter than the device session,
  // where the exact minimum suffices. The last two rows separate publishing from answering:
  // another user's session is not published at all, while one with only 600 s left is published
  // although the answer is none.
  const std::vector<Case> cases = {
      {"valid strictly after the deadline", hosted(kUser, " token-1 ", kNow + seconds(901)), good,
       "token-1 2025-12-19T10:15:01.000Z", 0, 0},
      {"expiring exactly at the deadline", hosted(kUser, "token-1", kNow + seconds(900)), good,
       "fresh-token 2025-12-19T11:00:00.000Z", 1, 1},
      {"no expiry", hosted(kUser, "token-1", std::nullopt), good, "fresh-token 2025-12-19T11:00:00.000Z", 1, 1},
      {"blank token", hosted(kUser, "  ", kNow + seconds(3600)), good, "fresh-token 2025-12-19T11:00:00.000Z", 1, 1},
      {"no session", std::nullopt, good, "none", 0, 0},
      {"another user's session", hosted(kOther, "token-1", kNow + seconds(3600)), good, "none", 0, 0},
      {"no refresh token", hosted(kUser, "token-1", kNow, std::nullopt), good, "none", 0, 0},
      {"blank refresh token", hosted(kUser, "token-1", kNow, std::string(" ")), good, "none", 0, 0},
      {"refresh fails", hosted(kUser, "token-1", kNow), nullptr, "none", 1, 0},
      {"refreshed for another user", hosted(kUser, "token-1", kNow),
       [] { return hosted(kOther, "fresh-token", kNow + seconds(3600)); }, "none", 1, 0},
      {"refreshed but still short", hosted(kUser, "token-1", kNow),
       [] { return hosted(kUser, "fresh-token", kNow + seconds(600)); }, "none", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualScheduler scheduler(kNow);
    int refreshes = 0;
    int publishes = 0;
    std::vector<std::string> refreshTokens;
    Z7HostedAuthRefresh refresh = [&](std::string token) -> QCoro::Task<ZelvaneSupabaseAuthSession> {
      ++refreshes;
      refreshTokens.push_back(token);
      co_await scheduler.sleepFor(seconds(1));
      // A refused refresh must become the answer "none" and not an exception; a throw out of the
      // call would end the test here.
      if (!c.refreshed) throw ZelvaneApiException(400, "invalid_grant", "/token");
      co_return c.refreshed();
    };
    Z7HostedAuthPublish publish = [&](ZelvaneSupabaseAuthSession) { ++publishes; };
    const auto token = scheduler.runTaskUntilIdle(
        resolveFreshZ7HeartbeatStepUpToken(c.session, seconds(900), kNow, refresh, publish, kUser));
    EXPECT_EQ(token ? token->accessToken + " " + formatIso8601Utc(token->expiresAt) : "none", c.outcome);
    EXPECT_EQ(refreshes, c.refreshes);
    EXPECT_EQ(publishes, c.publishes);
    // Comparing the whole list checks both the token sent and that there was just one attempt,
    // even where the refreshed token is still too short.
    if (refreshes > 0) {
      EXPECT_EQ(refreshTokens, std::vector<std::string>{"refresh-1"});
    }
  }
}

TEST(Z7HeartbeatRunCredentialsTest, AnInvalidatedRefreshPassesThrough) {
  VirtualScheduler scheduler(kNow);
  Z7HostedAuthRefresh refresh = [](std::string) -> QCoro::Task<ZelvaneSupabaseAuthSession> {
    throw ZelvaneAuthenticationAttemptInvalidatedException();
    // Never reached, but the co_return is what makes this lambda a coroutine. Without it the
    // exception would be thrown by the plain call; with it the exception is kept in the task and
    // appears when the task is awaited.
    co_return hosted(kUser, "x", std::nullopt);
  };
  Z7HostedAuthPublish publish = [](ZelvaneSupabaseAuthSession) {};
  EXPECT_EQ(textOf([&] {
              scheduler.runTaskUntilIdle(resolveFreshZ7HeartbeatStepUpToken(
                  hosted(kUser, "t", kNow), std::chrono::seconds(900), kNow, refresh, publish, kUser));
            }),
            "ZelvaneAuthenticationAttemptInvalidatedException");
}

// ----- the refresher -----

struct RefresherStack {
  VirtualScheduler scheduler{kNow};
  std::int64_t attempt = 1;
  // Expires at kNow, so no validity is left and the first call for 900 s has to refresh.
  std::optional<ZelvaneSupabaseAuthSession> current = hosted(kUser, "expired", kNow);
  bool refreshFails = false;
  int refreshes = 0;
  std::vector<std::int64_t> publishedFor;
  // Runs when the hosted service answers, before the answer is used.
  std::function<void()> onAnswer;
  // Declared last and so released first, before the scheduler and the state its callbacks refer
  // to.
  std::shared_ptr<Z7HeartbeatStepUpRefresher> refresher;

  RefresherStack() {
    Z7HeartbeatStepUpRefresher::Callbacks callbacks;
    callbacks.currentAttempt = [this] { return attempt; };
    callbacks.currentHostedSession = [this] { return current; };
    callbacks.now = [this] { return scheduler.clock().now(); };
    callbacks.refresh = [this](std::string) -> QCoro::Task<ZelvaneSupabaseAuthSession> {
      ++refreshes;
      // The five virtual seconds keep the refresh in flight long enough for a second caller to
      // find it.
      co_await scheduler.sleepFor(std::chrono::seconds(5));
      if (onAnswer) onAnswer();
      if (refreshFails) throw ZelvaneApiException(503, "unavailable", "/token");
      co_return hosted(kUser, "fresh-token", scheduler.clock().now() + std::chrono::seconds(3600));
    };
    callbacks.publish = [this](ZelvaneSupabaseAuthSession session, std::int64_t forAttempt) {
      publishedFor.push_back(forAttempt);
      // Stores the new session as the hosted service's current one, so a later call can be served
      // from it without a refresh.
      current = std::move(session);
    };
    refresher = Z7HeartbeatStepUpRefresher::create(std::move(callbacks));
  }

  // Starts a call now; its answer lands in `out` ("none", the token, or the failure's text).
  QCoro::Task<void> call(std::string& out) {
    try {
      const auto token = co_await refresher->fresh(std::chrono::seconds(900), kUser);
      out = token ? token->accessToken : "none";
    } catch (const ZelvaneException& e) {
      out = e.text();
    }
  }
};

// QCoro tasks start running when they are created, so both calls are already under way when this
// function awaits the first. Which argument is evaluated first is up to the language
// implementation; the tests therefore expect the same answer from either caller.
QCoro::Task<void> both(QCoro::Task<void> first, QCoro::Task<void> second) {
  co_await first;
  co_await second;
}

TEST(Z7HeartbeatRunCredentialsTest, TwoCallersShareOneRefresh) {
  RefresherStack s;
  std::string first;
  std::string second;
  s.scheduler.runTaskUntilIdle(both(s.call(first), s.call(second)));
  EXPECT_EQ(first, "fresh-token");
  EXPECT_EQ(second, "fresh-token");
  EXPECT_EQ(s.refreshes, 1);
  EXPECT_EQ(s.publishedFor, std::vector<std::int64_t>{1});
  // The slot must be free again after the shared refresh, or later callers would keep finding a
  // finished one.
  EXPECT_FALSE(s.refresher->isRefreshing());
}

TEST(Z7HeartbeatRunCredentialsTest, WhenTheSharedRefreshFailsTheSecondCallerAnswersNoneWithoutRefreshingAgain) {
  RefresherStack s;
  s.refreshFails = true;
  std::string first;
  std::string second;
  s.scheduler.runTaskUntilIdle(both(s.call(first), s.call(second)));
  EXPECT_EQ(first, "none");
  EXPECT_EQ(second, "none");
  EXPECT_EQ(s.refreshes, 1);
  EXPECT_TRUE(s.publishedFor.empty());
  // A later call refreshes anew.
  s.refreshFails = false;
  std::string third;
  s.scheduler.runTaskUntilIdle(s.call(third));
  EXPECT_EQ(third, "fresh-token");
  EXPECT_EQ(s.refreshes, 2);
}

TEST(Z7HeartbeatRunCredentialsTest, ARefreshEndingAfterASignOutIsInvalidatedThoughTheServiceAnswered) {
  RefresherStack s;
  // Runs after the five seconds but before the answer is returned, so both callers started under
  // attempt 1 and a valid session arrives under attempt 2. It must be dropped: nothing is
  // published and the stored session stays "expired".
  s.onAnswer = [&] { s.attempt = 2; };  // the owner signed out while the refresh ran
  std::string first;
  std::string second;
  s.scheduler.runTaskUntilIdle(both(s.call(first), s.call(second)));
  EXPECT_EQ(first, "ZelvaneAuthenticationAttemptInvalidatedException");
  EXPECT_EQ(second, "ZelvaneAuthenticationAttemptInvalidatedException");
  EXPECT_EQ(s.refreshes, 1);
  EXPECT_TRUE(s.publishedFor.empty());
  EXPECT_FALSE(s.refresher->isRefreshing());
  EXPECT_EQ(s.current->accessToken(), "expired");
}

// The first refresh ends at 10:00:05 and its token lasts until 11:00:05. The second call finds
// that published session with far more than 900 s left and uses it as it is.
TEST(Z7HeartbeatRunCredentialsTest, AStillValidRefreshedTokenNeedsNoSecondRefresh) {
  RefresherStack s;
  std::string first;
  s.scheduler.runTaskUntilIdle(s.call(first));
  std::string second;
  s.scheduler.runTaskUntilIdle(s.call(second));
  EXPECT_EQ(first, "fresh-token");
  EXPECT_EQ(second, "fresh-token");
  EXPECT_EQ(s.refreshes, 1);
}

}  // namespace
}  // namespace zelvane
