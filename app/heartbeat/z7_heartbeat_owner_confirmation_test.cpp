// The tokens a check-in starts with, and the heartbeat entry wrapped so that
// every check-in from a screen goes through that choice.
#include "app/heartbeat/z7_heartbeat_owner_confirmation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/async/scheduler_fake.h"
#include "app/diagnostics/auth_flow_diagnostics.h"

namespace zelvane {
namespace {

// Two different user ids, so that a runtime session can belong to someone other than the user
// checking in.
constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
constexpr char kOther[] = "9c0d1e2f-3a4b-4c5d-8e6f-7a8b9c0d1e2f";
const UtcInstant kNow = UtcInstant::fromSeconds(1766138400);

// Both time arguments lie one hour after kNow, the instant the schedulers start at, so neither has
// passed while a case runs.
ZelvaneRuntimeSession runtimeSession(const std::string& user, const std::string& token) {
  return ZelvaneRuntimeSession(user, "session-id", "device-id", 1, "zelvane-api", token,
                               kNow + std::chrono::seconds(3600), kNow + std::chrono::seconds(3600));
}

// Runs resolveInitialZ7HeartbeatCredentials over a table. Each row fixes the pair of tokens the
// resolution is asked with and the pair that comes out, or the exception text when the attempt is
// invalidated.
TEST(Z7HeartbeatInitialCredentialsTest, TheStartingTokensFollowTheRuntimeSessionAndTheResolution) {
  struct Case {
    std::string name;
    std::optional<ZelvaneRuntimeSession> runtime;
    std::optional<std::string> stepUp;
    // Null lets the resolution succeed; otherwise this exception is rethrown from inside it.
    std::exception_ptr resolveFailure;
    std::string resolvedWith;  // what resolve was given
    std::string outcome;
  };
  // In the second row the session belongs to kOther, so "other-token" is ignored and resolve sees
  // "given-token". In the fourth row a StateError is swallowed, and the answer falls back to the
  // pair that went in.
  const std::vector<Case> cases = {
      {"the user's runtime session", runtimeSession(kUser, "runtime-token"), std::string("step-up-given"), nullptr,
       "runtime-token step-up-given", "resolved-session resolved-step-up"},
      {"another user's runtime session keeps the given token", runtimeSession(kOther, "other-token"),
       std::string("step-up-given"), nullptr, "given-token step-up-given", "resolved-session resolved-step-up"},
      {"no step-up token is resolved from empty", std::nullopt, std::nullopt, nullptr, "given-token ",
       "resolved-session resolved-step-up"},
      {"a failed resolution keeps the given step-up token", runtimeSession(kUser, "runtime-token"),
       std::string("step-up-given"), std::make_exception_ptr(StateError("no step-up")), "runtime-token step-up-given",
       "runtime-token step-up-given"},
      {"a failed resolution without a step-up token", std::nullopt, std::nullopt,
       std::make_exception_ptr(StateError("no step-up")), "given-token ", "given-token <none>"},
      {"an invalidated attempt passes on", std::nullopt, std::nullopt,
       std::make_exception_ptr(ZelvaneAuthenticationAttemptInvalidatedException()), "given-token ",
       "ZelvaneAuthenticationAttemptInvalidatedException"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualScheduler scheduler(kNow);
    std::vector<std::string> resolvedWith;
    int fences = 0;
    // An absent step-up token arrives here as an empty string, which is why two expected pairs end
    // in a space.
    auto resolve = [&](std::string session, std::string stepUp) -> QCoro::Task<Z7HeartbeatRunCredentials> {
      resolvedWith.push_back(session + " " + stepUp);
      // The virtual sleep makes the resolution really suspend, so the code after it runs on a
      // later resumption and not in one straight call.
      co_await scheduler.sleepFor(std::chrono::seconds(1));
      if (c.resolveFailure) std::rethrow_exception(c.resolveFailure);
      co_return Z7HeartbeatRunCredentials{"resolved-session", "resolved-step-up", std::nullopt, std::nullopt};
    };
    std::string outcome;
    try {
      const Z7HeartbeatInitialCredentials initial = scheduler.runTaskUntilIdle(resolveInitialZ7HeartbeatCredentials(
          c.runtime, [&] { ++fences; }, resolve, "given-token", c.stepUp, kUser));
      // The placeholder keeps an absent step-up token apart from an empty one in the compared
      // text.
      outcome = initial.sessionToken + " " + initial.stepUpAccessToken.value_or("<none>");
    } catch (const ZelvaneException& e) {
      outcome = e.text();
    }
    EXPECT_EQ(outcome, c.outcome);
    // Comparing with a one-element list also proves that resolve ran exactly once.
    EXPECT_EQ(resolvedWith, std::vector<std::string>{c.resolvedWith});
    // The fence runs before and after the resolution. Only the invalidated case has an outcome
    // starting with "Zelvane", and there the exception leaves before the second fence, giving 1; a
    // swallowed StateError still reaches it, giving 2.
    EXPECT_EQ(fences, c.outcome.starts_with("Zelvane") ? 1 : 2);
  }
}

// Here the resolution succeeds and the second fence call throws, so the tokens already resolved
// must not be returned.
TEST(Z7HeartbeatInitialCredentialsTest, AFailingFenceStopsBeforeAnswering) {
  VirtualScheduler scheduler(kNow);
  int fences = 0;
  auto resolve = [](std::string, std::string) -> QCoro::Task<Z7HeartbeatRunCredentials> {
    co_return Z7HeartbeatRunCredentials{"resolved-session", "", std::nullopt, std::nullopt};
  };
  auto fence = [&] {
    if (++fences == 2) throw ZelvaneAuthenticationAttemptInvalidatedException();
  };
  EXPECT_THROW(scheduler.runTaskUntilIdle(
                   resolveInitialZ7HeartbeatCredentials(std::nullopt, fence, resolve, "t", std::nullopt, kUser)),
               ZelvaneAuthenticationAttemptInvalidatedException);
}

// Runs the wrapped entry twice with the same request: first without a step-up token or code
// callback, then with both, to show which values are replaced and which are kept.
TEST(Z7HeartbeatOwnerConfirmationTest, TheEntryRunsWithTheInitialCredentialsAndTheDefaultCodeCallback) {
  VirtualScheduler scheduler(kNow);
  std::vector<VaultReleaseHeartbeatRequest> seen;
  Z7HeartbeatEntry entry = [&](VaultReleaseHeartbeatRequest request) -> QCoro::Task<VaultReleaseHeartbeatExecution> {
    seen.push_back(request);
    ZelvaneZ7HeartbeatFinalReadback readback;
    // One above the request's expected generation of 8. Getting 9 back shows that the entry's
    // result travels through the wrapper unchanged.
    readback.ownerReleaseGeneration = 9;
    co_return Z7VaultReleaseHeartbeatExecution{Z7HeartbeatExecutionResult{readback}};
  };
  std::vector<std::string> asked;
  Z7HeartbeatInitialCredentialsResolver initial =
      [&](std::string user, std::string session,
          std::optional<std::string> stepUp) -> QCoro::Task<Z7HeartbeatInitialCredentials> {
    asked.push_back(user + " " + session + " " + stepUp.value_or("<none>"));
    co_return Z7HeartbeatInitialCredentials{"initial-session", std::string("initial-step-up")};
  };
  // Both resolvers answer the same, so only the identity of the pointer can tell which one the
  // entry received.
  auto defaultResolver = std::make_shared<const ZelvaneZ2EmailOtpResolver>(
      [](ZelvaneZ2EmailOtpRequest) -> QCoro::Task<std::optional<std::string>> { co_return std::nullopt; });
  auto ownResolver = std::make_shared<const ZelvaneZ2EmailOtpResolver>(
      [](ZelvaneZ2EmailOtpRequest) -> QCoro::Task<std::optional<std::string>> { co_return std::nullopt; });
  const Z7HeartbeatEntry wrapped = z7HeartbeatWithOwnerConfirmation(entry, defaultResolver, initial);

  VaultReleaseHeartbeatRequest request;
  request.userId = kUser;
  request.sessionToken = "screen-session";
  request.operationId = "3a4b5c6d-7e8f-4a0b-9c1d-2e3f4a5b6c7d";
  request.idempotencyKey = "5c6d7e8f-9a0b-4c2d-9e3f-4a5b6c7d8e9f";
  request.expectedGeneration = 8;
  request.frequencyDays = 60;
  request.password = "pw";
  // The task is a by-value parameter, so it lives in this coroutine's frame until its result has
  // been read.
  auto generationOf = [](QCoro::Task<VaultReleaseHeartbeatExecution> run) -> QCoro::Task<std::int64_t> {
    const VaultReleaseHeartbeatExecution execution = co_await std::move(run);
    co_return std::get<Z7VaultReleaseHeartbeatExecution>(execution).result.finalReadback.ownerReleaseGeneration;
  };
  // The request is passed as a copy, which leaves the local one unchanged for the second run.
  EXPECT_EQ(scheduler.runTaskUntilIdle(generationOf(wrapped(request))), 9);
  request.stepUpAccessToken = "screen-step-up";
  request.emailOtpResolver = ownResolver;
  EXPECT_EQ(scheduler.runTaskUntilIdle(generationOf(wrapped(request))), 9);

  // The resolver must see the screen's own tokens, from before the replacement.
  EXPECT_EQ(asked, (std::vector<std::string>{std::string(kUser) + " screen-session <none>",
                                             std::string(kUser) + " screen-session screen-step-up"}));
  // A fatal check, because seen[0] and seen[1] are indexed below.
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.userId, kUser);
    EXPECT_EQ(r.sessionToken, "initial-session");
    EXPECT_EQ(r.stepUpAccessToken, "initial-step-up");
    EXPECT_EQ(r.operationId, "3a4b5c6d-7e8f-4a0b-9c1d-2e3f4a5b6c7d");
    EXPECT_EQ(r.idempotencyKey, "5c6d7e8f-9a0b-4c2d-9e3f-4a5b6c7d8e9f");
    EXPECT_EQ(r.expectedGeneration, 8);
    EXPECT_EQ(r.frequencyDays, 60);
    EXPECT_EQ(r.password, "pw");
  }
  EXPECT_EQ(seen[0].emailOtpResolver, defaultResolver);
  EXPECT_EQ(seen[1].emailOtpResolver, ownResolver);
}

}  // namespace
}  // namespace zelvane
