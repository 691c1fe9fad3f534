/*
 * Checks the deadline formulas, the failure classes and the retry loop at their boundaries. The
 * formulas and classifiers are pure, so tables of inputs and expected results cover them. The
 * retry tests run on virtual time: runStep hands a StepScript to scriptedAttempt, which plays one
 * entry per attempt and records when it started, its cancellation mark and whether it ended late.
 * The script is shared by pointer, so an attempt that outlives its time-out can still write its
 * record.
 */
#include "app/key_authority/heartbeat/z7_heartbeat_deadlines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "app/platform/http_client.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

// 2026-01-01 00:00:00 UTC.
constexpr std::int64_t kMidnight = 1767225600;

UtcInstant at(int hour, int minute, int second) {
  return UtcInstant::fromSeconds(kMidnight + hour * 3600 + minute * 60 + second);
}

// The two token strings are fillers: the deadline functions read only the expiries.
Z7HeartbeatRunCredentials credentials(std::optional<UtcInstant> session, std::optional<UtcInstant> stepUp) {
  return Z7HeartbeatRunCredentials{"session", "step-up", session, stepUp};
}

TEST(Z7HeartbeatDeadlinesTest, TheWorkedExampleGivesItsDeadlinesAndItsLastStart) {
  const UtcInstant prepared = at(12, 0, 0);
  const auto creds = credentials(at(12, 30, 0), at(12, 15, 0));
  const std::optional<UtcInstant> email = at(11, 58, 0);
  const auto policy = KeyAuthorityStepUpPolicy::deviceEmailRecent;

  // The candidates are 12:06:00 from the cap, 12:28:45 from the session, 12:13:45 from the step-up
  // and 11:58:00 + 10 min − 75 s = 12:06:45 from the e-mail. The cap wins here; without it the
  // e-mail term gives the Key Authority deadline, and the session alone gives the post-receipt
  // one.
  const UtcInstant run = z7HeartbeatRunDeadline(creds, email, prepared, policy);
  const UtcInstant keyAuthority = z7HeartbeatKeyAuthorityDeadline(creds, email, run, policy);
  const UtcInstant postReceipt = z7HeartbeatPostReceiptDeadline(creds, keyAuthority);
  EXPECT_EQ(run, at(12, 6, 0));
  EXPECT_EQ(keyAuthority, at(12, 6, 45));
  EXPECT_EQ(postReceipt, at(12, 28, 45));

  const Duration d = z7HeartbeatMeasuredChildDuration(0s);
  EXPECT_EQ(d, 1500ms);
  // Three plans count as four units of work: 60 s + 4 × 1.5 s = 66 s.
  EXPECT_EQ(z7HeartbeatKeyAuthorityStartBudget(3, d), 66s);
  // The 90 s window binds before R − B = 12:04:54.
  EXPECT_TRUE(z7HeartbeatKeyAuthorityMayStart(at(12, 1, 30), prepared, run, 3, d));
  // At this moment 270 s remain until the run deadline, far more than the 66 s budget, so only the
  // 90 s window can refuse.
  EXPECT_FALSE(z7HeartbeatKeyAuthorityMayStart(at(12, 1, 30) + 1us, prepared, run, 3, d));
}

TEST(Z7HeartbeatDeadlinesTest, TheFormulasCoverEveryInput) {
  struct Case {
    const char* title;
    Z7HeartbeatRunCredentials creds;
    std::optional<UtcInstant> email;
    KeyAuthorityStepUpPolicy policy;
    UtcInstant run;
    UtcInstant keyAuthority;
    UtcInstant postReceipt;
  };
  const UtcInstant t = at(12, 0, 0);
  // Each row lets a different term bind. In the chain row the confirmation is three hours old, yet
  // 09:00:00 + 4 h − 75 s = 12:58:45 leaves the cap in force; a 600 s window would have put the
  // run deadline at 09:08:45. In the last row the session term, 12:02:00 − 75 s = 12:00:45, is the
  // earliest throughout, so all three deadlines coincide.
  const std::vector<Case> cases = {
      {"no resolver: only the cap and the e-mail window", credentials(std::nullopt, std::nullopt), at(11, 58, 0),
       KeyAuthorityStepUpPolicy::deviceEmailRecent, at(12, 6, 0), at(12, 6, 0), at(12, 6, 0)},
      {"no resolver, an older e-mail confirmation binds", credentials(std::nullopt, std::nullopt), at(11, 52, 0),
       KeyAuthorityStepUpPolicy::deviceEmailRecent, at(12, 0, 45), at(12, 0, 45), at(12, 0, 45)},
      {"mfa-aal2: no e-mail term", credentials(at(13, 0, 0), at(12, 20, 0)), std::nullopt,
       KeyAuthorityStepUpPolicy::mfaAal2, at(12, 6, 0), at(12, 18, 45), at(12, 58, 45)},
      {"e-mail chain window of four hours", credentials(at(13, 0, 0), at(14, 0, 0)), at(9, 0, 0),
       KeyAuthorityStepUpPolicy::deviceEmailChain, at(12, 6, 0), at(12, 58, 45), at(12, 58, 45)},
      {"session known, step-up unknown: K is R, P the session", credentials(at(12, 40, 0), std::nullopt), std::nullopt,
       KeyAuthorityStepUpPolicy::mfaAal2, at(12, 6, 0), at(12, 6, 0), at(12, 38, 45)},
      {"step-up known, session unknown: K and P are R", credentials(std::nullopt, at(12, 3, 0)), std::nullopt,
       KeyAuthorityStepUpPolicy::mfaAal2, at(12, 1, 45), at(12, 1, 45), at(12, 1, 45)},
      {"an early session expiry binds R, K never earlier", credentials(at(12, 2, 0), at(12, 30, 0)), std::nullopt,
       KeyAuthorityStepUpPolicy::mfaAal2, at(12, 0, 45), at(12, 0, 45), at(12, 0, 45)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const UtcInstant run = z7HeartbeatRunDeadline(c.creds, c.email, t, c.policy);
    // The computed run deadline is passed on, not the expected one, so the chain is tested as a
    // caller would use it.
    const UtcInstant keyAuthority = z7HeartbeatKeyAuthorityDeadline(c.creds, c.email, run, c.policy);
    const UtcInstant postReceipt = z7HeartbeatPostReceiptDeadline(c.creds, keyAuthority);
    EXPECT_EQ(run, c.run);
    EXPECT_EQ(keyAuthority, c.keyAuthority);
    EXPECT_EQ(postReceipt, c.postReceipt);
    // The order of the three deadlines is checked apart from the table, so a row with wrongly
    // ordered expectations fails too.
    EXPECT_GE(keyAuthority, run);
    EXPECT_GE(postReceipt, keyAuthority);
  }
}

TEST(Z7HeartbeatDeadlinesTest, TheEarliestEmailConfirmationSpansTheHeartbeatAndItsShares) {
  ZelvaneZ7PreparedHeartbeat prepared;
  EXPECT_EQ(z7HeartbeatEarliestEmailConfirmedAt(prepared), std::nullopt);
  prepared.context.emailConfirmedAt = at(11, 58, 0);
  // Share 0 stays without a confirmation, so the search has to step over an empty entry before it
  // finds 11:57:00 in share 1.
  prepared.deathShares.resize(3);
  prepared.deathShares[1].context.emailConfirmedAt = at(11, 57, 0);
  prepared.deathShares[2].context.emailConfirmedAt = at(11, 59, 0);
  EXPECT_EQ(z7HeartbeatEarliestEmailConfirmedAt(prepared), at(11, 57, 0));
  // With the heartbeat's own time and share 1 cleared, the search starts empty and must take its
  // value from share 2.
  prepared.context.emailConfirmedAt.reset();
  prepared.deathShares[1].context.emailConfirmedAt.reset();
  EXPECT_EQ(z7HeartbeatEarliestEmailConfirmedAt(prepared), at(11, 59, 0));
}

TEST(Z7HeartbeatDeadlinesTest, TheMeasuredDurationAndTheStartBudget) {
  struct Case {
    Duration elapsed;
    Duration measured;
  };
  // The floor stops binding between 375 ms, where four times the work equals 1500 ms, and 376 ms,
  // which gives 1504 ms.
  for (const auto& c :
       std::vector<Case>{{0s, 1500ms}, {300ms, 1500ms}, {375ms, 1500ms}, {376ms, 1504ms}, {500ms, 2s}, {10s, 40s}}) {
    EXPECT_EQ(z7HeartbeatMeasuredChildDuration(c.elapsed), c.measured) << c.elapsed.count();
  }
  // 60 s + 140 × 1.5 s = 270 s.
  EXPECT_EQ(z7HeartbeatKeyAuthorityStartBudget(139, 1500ms), 270s);
  // With no plans one unit of work is still reserved: 60 s + 2 s.
  EXPECT_EQ(z7HeartbeatKeyAuthorityStartBudget(0, 2s), 62s);
}

TEST(Z7HeartbeatDeadlinesTest, TheCommitMayStartOnlyInsideItsWindowAndWithItsBudget) {
  const UtcInstant t = at(12, 0, 0);
  struct Case {
    const char* title;
    UtcInstant now;
    UtcInstant run;
    std::int64_t plans;
    bool mayStart;
  };
  // The budget for three plans is 66 s. The fourth and fifth rows sit on both sides of it: exactly
  // 66 s left may start, one microsecond less may not. The third row has nearly an hour left and
  // fails on the window alone, while the last has 269 s left for a budget of 270 s.
  const std::vector<Case> cases = {
      {"right after the prepare", t, at(12, 6, 0), 3, true},
      {"90 s after the prepare", t + 90s, at(12, 6, 0), 3, true},
      {"past the 90 s window although R is far", t + 91s, at(13, 0, 0), 3, false},
      {"the budget exactly left", t + 30s, t + 30s + 66s, 3, true},
      {"one microsecond short of the budget", t + 30s + 1us, t + 30s + 66s, 3, false},
      {"139 plans need 270 s", t, t + 269s, 139, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(z7HeartbeatKeyAuthorityMayStart(c.now, t, c.run, c.plans, 1500ms), c.mayStart);
  }
}

// E must be the concrete exception type, because make_exception_ptr stores the object under that
// static type and the classifiers' catch clauses match on it.
template <typename E, typename... A>
std::exception_ptr failure(A... args) {
  return std::make_exception_ptr(E(args...));
}

TEST(Z7HeartbeatDeadlinesTest, FailuresAreClassified) {
  struct Case {
    const char* title;
    std::exception_ptr failure;
    bool ambiguousPrepare;
    bool definitive;
    bool ambiguousStep;
    bool replayConflict;
  };
  const auto api = [](int status) { return failure<ZelvaneApiException>(status, std::string("x"), std::string("/p")); };
  const auto ka = [](std::optional<int> status) { return failure<KeyAuthorityTransportException>(status); };
  // The same status can fall into different classes depending on who answered: a 409 from the app
  // server is a definitive rejection, one from the Key Authority a replay conflict. Key Authority
  // failures are never ambiguous for the prepare, only for a step. The rows that are false in all
  // four columns, such as api 302 and Key Authority 400, show that a failure may belong to no
  // class; in a step these end it at once.
  const std::vector<Case> cases = {
      {"network failure", failure<HttpTransportException>(HttpTransportException::Kind::connectionFailed, "x"), true,
       false, true, false},
      {"time-out", failure<AsyncTimeoutException>(Duration(60s)), true, false, true, false},
      {"api 408", api(408), true, false, true, false},
      {"api 429", api(429), true, false, true, false},
      {"api 500", api(500), true, false, true, false},
      {"api 503", api(503), true, false, true, false},
      {"api 400", api(400), false, true, false, false},
      {"api 404", api(404), false, true, false, false},
      {"api 409", api(409), false, true, false, false},
      {"api 422", api(422), false, true, false, false},
      {"api 499", api(499), false, true, false, false},
      {"api 302", api(302), false, false, false, false},
      {"key authority without an answer", ka(std::nullopt), false, false, true, false},
      {"key authority 408", ka(408), false, false, true, false},
      {"key authority 429", ka(429), false, false, true, false},
      {"key authority 502", ka(502), false, false, true, false},
      {"key authority 401", ka(401), false, false, false, true},
      {"key authority 403", ka(403), false, false, false, true},
      {"key authority 409", ka(409), false, false, false, true},
      {"key authority 400", ka(400), false, false, false, false},
      {"configuration", failure<ZelvaneApiConfigurationException>(std::string("x")), false, false, false, false},
      {"abandoned", failure<Z7HeartbeatAttemptAbandoned>(), false, false, false, false},
      {"window closed", failure<Z7HeartbeatKeyAuthorityWindowClosed>(), false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(isAmbiguousZ7PrepareError(c.failure), c.ambiguousPrepare);
    EXPECT_EQ(isDefinitiveZ7PrepareRejection(c.failure), c.definitive);
    EXPECT_EQ(isAmbiguousZ7HeartbeatStepError(c.failure), c.ambiguousStep);
    EXPECT_EQ(isZ7HeartbeatReplayConflict(c.failure), c.replayConflict);
  }
}

// One scripted attempt: it waits `takes`, then fails with `failure` or
// returns its number.
struct ScriptedAttempt {
  // Virtual time. Zero skips the sleep altogether, and anything above 60 s runs into the attempt
  // time-out.
  Duration takes = 0s;
  // Null means that the attempt succeeds.
  std::exception_ptr failure;
};

struct StepScript {
  // Not owned, and null until runStep sets it; scriptedAttempt dereferences it unchecked.
  VirtualScheduler* scheduler = nullptr;
  std::vector<ScriptedAttempt> attempts;
  // One entry per attempt, so its size is also the number of attempts started.
  std::vector<std::int64_t> startedAtMs;
  std::vector<std::shared_ptr<Z7HeartbeatAttemptCancellation>> cancellations;
  std::vector<std::string> lateOutcomes;
};

// Both pointers are taken by value, so the coroutine's frame keeps the script and the mark alive.
QCoro::Task<int> scriptedAttempt(std::shared_ptr<StepScript> script,
                                 std::shared_ptr<Z7HeartbeatAttemptCancellation> cancellation) {
  // The number of starts so far is this attempt's index, so it has to be read before the push
  // below.
  const std::size_t index = script->startedAtMs.size();
  script->startedAtMs.push_back(
      std::chrono::duration_cast<std::chrono::milliseconds>(script->scheduler->elapsed()).count());
  script->cancellations.push_back(cancellation);
  // Attempts beyond the end of the script succeed at once, so a loop that retries too often shows
  // up as an unexpected value instead of running on.
  const ScriptedAttempt attempt = index < script->attempts.size() ? script->attempts[index] : ScriptedAttempt{};
  if (attempt.takes > 0s) co_await script->scheduler->sleepFor(attempt.takes);
  // The late ending is recorded before check(), which throws once the mark is set and would skip
  // the record. A cancelled attempt therefore never reaches its scripted failure or its value.
  if (cancellation->isCancelled()) script->lateOutcomes.push_back("attempt " + std::to_string(index) + " ended late");
  cancellation->check();
  if (attempt.failure) std::rethrow_exception(attempt.failure);
  co_return static_cast<int>(index);
}

// One of the two is filled: a value with an empty failure text, or no value and the text of the
// exception that ended the step.
struct StepOutcome {
  std::optional<int> value;
  std::string failure;
};

StepOutcome runStep(VirtualScheduler& scheduler, std::shared_ptr<StepScript> script, Z7HeartbeatStepPolicy policy) {
  script->scheduler = &scheduler;
  std::function<QCoro::Task<int>(std::shared_ptr<Z7HeartbeatAttemptCancellation>)> operation =
      [script](std::shared_ptr<Z7HeartbeatAttemptCancellation> cancellation) {
        // The lambda is a plain function that copies the script pointer into the coroutine, so the
        // attempt does not depend on the lambda's captures staying alive.
        return scriptedAttempt(script, std::move(cancellation));
      };
  StepOutcome outcome;
  try {
    outcome.value =
        scheduler.runTaskUntilIdle(retryZ7HeartbeatStep<int>(scheduler.clock(), scheduler, operation, policy));
  } catch (const ZelvaneException& e) {
    outcome.failure = e.text();
  }
  return outcome;
}

std::exception_ptr kaFailure(std::optional<int> status) {
  return std::make_exception_ptr(KeyAuthorityTransportException(status));
}

TEST(Z7HeartbeatRetryTest, RetriesAmbiguousFailuresWithGrowingWaitsUntilTheDeadline) {
  VirtualScheduler scheduler;
  auto script = std::make_shared<StepScript>();
  // Ten failures are more than the deadline admits, so it is the deadline that ends the step and
  // not the end of the script.
  for (int i = 0; i < 10; ++i) script->attempts.push_back({0s, kaFailure(503)});
  const auto outcome = runStep(scheduler, script, {scheduler.clock().now() + 10s, true, false, {}});
  // Attempts fail at once, so the starts show the bare waits of 1 s, 3 s and 5 s. After the fourth
  // failure the loop still waits 5 s, finds itself at 14 s, past the 10 s deadline, and rethrows
  // the last 503.
  EXPECT_EQ(script->startedAtMs, (std::vector<std::int64_t>{0, 1000, 4000, 9000}));
  EXPECT_EQ(outcome.failure, KeyAuthorityTransportException(503).text());
}

TEST(Z7HeartbeatRetryTest, AReplayConflictIsRetriedOnlyAfterAnAmbiguousFailure) {
  struct Case {
    const char* title;
    bool retryReplayConflicts;
    std::vector<ScriptedAttempt> attempts;
    std::vector<std::int64_t> startedAtMs;
    std::optional<int> value;
    std::string failure;
    bool firstCancelled;
  };
  // In the second row the first attempt is cut off at 60 s and the waits of 1 s, 3 s and 5 s give
  // starts at 61, 64 and 69 s. The time-out need not directly precede each conflict: once an
  // ambiguous failure was seen, the 409 and the 403 are both retried, and the fourth attempt
  // returns its index 3. In the first row nothing ambiguous came before, so the same 409 is final.
  const std::vector<Case> cases = {
      {"a 409 on the first attempt ends the step",
       true,
       {{0s, kaFailure(409)}},
       {0},
       std::nullopt,
       KeyAuthorityTransportException(409).text(),
       false},
      {"a 409 after a time-out is retried, and again after that",
       true,
       {{120s, nullptr}, {0s, kaFailure(409)}, {0s, kaFailure(403)}, {0s, nullptr}},
       {0, 61000, 64000, 69000},
       3,
       "",
       true},
      {"a 401 after a 502 is retried",
       true,
       {{0s, kaFailure(502)}, {0s, kaFailure(401)}, {0s, nullptr}},
       {0, 1000, 4000},
       2,
       "",
       false},
      {"without replay retries a 409 after a time-out ends the step",
       false,
       {{120s, nullptr}, {0s, kaFailure(409)}},
       {0, 61000},
       std::nullopt,
       KeyAuthorityTransportException(409).text(),
       true},
      {"a definitive refusal after an ambiguous failure ends the step",
       true,
       {{0s, kaFailure(std::nullopt)}, {0s, kaFailure(400)}},
       {0, 1000},
       std::nullopt,
       KeyAuthorityTransportException(400).text(),
       false},
      {"an api 404 is not retried",
       true,
       {{0s, std::make_exception_ptr(ZelvaneApiException(404, "HTTP 404", "/p"))}},
       {0},
       std::nullopt,
       ZelvaneApiException(404, "HTTP 404", "/p").text(),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    VirtualScheduler scheduler;
    auto script = std::make_shared<StepScript>();
    script->attempts = c.attempts;
    const auto outcome =
        runStep(scheduler, script, {scheduler.clock().now() + 600s, c.retryReplayConflicts, false, {}});
    EXPECT_EQ(script->startedAtMs, c.startedAtMs);
    EXPECT_EQ(outcome.value, c.value);
    EXPECT_EQ(outcome.failure, c.failure);
    // An assertion that stops the test, since front() on an empty vector is undefined.
    ASSERT_FALSE(script->cancellations.empty());
    // Only a time-out sets the mark. An attempt that failed by itself has already ended and leaves
    // it unset.
    EXPECT_EQ(script->cancellations.front()->isCancelled(), c.firstCancelled);
  }
}

TEST(Z7HeartbeatRetryTest, ATimedOutAttemptIsCancelledAndItsLateAnswerChangesNothing) {
  VirtualScheduler scheduler;
  auto script = std::make_shared<StepScript>();
  // The first attempt is abandoned at 60 s but wakes at 70 s, while the second, running from 61 s
  // to 91 s, is still in flight. This is the overlap the cancellation mark exists for.
  script->attempts = {{70s, nullptr}, {30s, nullptr}};
  const auto outcome = runStep(scheduler, script, {scheduler.clock().now() + 600s, true, false, {}});
  EXPECT_EQ(script->startedAtMs, (std::vector<std::int64_t>{0, 61000}));
  // The result is the second attempt's index; a 0 would mean that the late answer had been taken.
  EXPECT_EQ(outcome.value, 1);
  EXPECT_EQ(script->lateOutcomes, (std::vector<std::string>{"attempt 0 ended late"}));
  EXPECT_TRUE(script->cancellations[0]->isCancelled());
  EXPECT_FALSE(script->cancellations[1]->isCancelled());
}

TEST(Z7HeartbeatRetryTest, DeadlineAndStartConditionDecideBeforeEachAttempt) {
  struct Case {
    const char* title;
    Duration deadlineFromNow;
    bool guaranteeFirstAttempt;
    bool mayStart;
    std::size_t attempts;
    std::string failure;
  };
  const std::string windowClosed = Z7HeartbeatKeyAuthorityWindowClosed().text();
  const std::string unavailable = KeyAuthorityTransportException(503).text();
  // The guarantee lifts only the deadline and only for the first attempt. In the second row that
  // attempt fails, and the next round finds the deadline passed, so the step ends with the 503
  // itself and not with the closed window. The start condition has no such exemption, so a no
  // prevents even a guaranteed attempt.
  const std::vector<Case> cases = {
      {"a passed deadline without guarantee: no attempt", -1s, false, true, 0, windowClosed},
      {"a passed deadline with guarantee: exactly one attempt", -1s, true, true, 1, unavailable},
      {"the start condition says no: no attempt", 600s, false, false, 0, windowClosed},
      {"the start condition says no even when guaranteed", 600s, true, false, 0, windowClosed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    VirtualScheduler scheduler;
    auto script = std::make_shared<StepScript>();
    // More failures than any row should use, so an attempt too many shows in the count.
    for (int i = 0; i < 5; ++i) script->attempts.push_back({0s, kaFailure(503)});
    const bool mayStart = c.mayStart;
    Z7HeartbeatStepPolicy policy{scheduler.clock().now() + c.deadlineFromNow, true, c.guaranteeFirstAttempt,
                                 [mayStart] { return mayStart; }};
    const auto outcome = runStep(scheduler, script, policy);
    EXPECT_EQ(script->startedAtMs.size(), c.attempts);
    EXPECT_EQ(outcome.failure, c.failure);
  }
}

}  // namespace
}  // namespace zelvane
