/*
 * Tests the root's check-in on a rig whose scheduler the tests move by hand: the session fence,
 * the successor of a rotated session, the credentials of a run, the screen's entry and the mounted
 * run behind it. The tests of coroutines start one through observe, advance the scheduler, and
 * turn the result or exception into text to compare. Where a moved generation is tested, the
 * fence, entry, request or refresh is created first and the generation moves afterwards, so that
 * order must stay.
 */
#include "app/root/owner_key/root_check_in.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/core/async/run_to_completion.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/vault_crypto/release/vault_release_protocol_router.h"
#include "tests/support/rigs/root_lease_rig.h"

namespace zelvane {
namespace {

using std::chrono::seconds;
using test::accessTokenWithPayload;
using test::RootLeaseRig;
using test::RootStateRig;

constexpr const char* kAccount = "11111111-1111-4111-8111-111111111111";
// The bearer of the lease rig's stored session.
constexpr const char* kRuntimeBearer = "z1.aGVhZA.c2ln";

// The sub claim repeats kAccount, so the token belongs to the account the tests ask for.
const std::string kHostedToken = accessTokenWithPayload(
    R"({"sub":"11111111-1111-4111-8111-111111111111","session_id":"0c7d2f9e-4b1a-4c55-8e0f-2f6b9d3a1c44","aal":"aal2"})");

// The session the rig's runtime holds, with other ids where asked.
ZelvaneRuntimeSession sessionLike(const RootLeaseRig& rig, const std::string& sessionId, const std::string& bearer,
                                  std::int64_t deviceGeneration = 1) {
  // The expiry is that of the rig's initial lease, and tokenOfA fills the rest; the two lines
  // below then set the ids a case wants to vary.
  ZelvaneUserSessionToken token = RootLeaseRig::tokenOfA(bearer, rig.initial->leaseExpiresAt());
  token.sessionId = sessionId;
  token.deviceGeneration = deviceGeneration;
  return ZelvaneRuntimeSession::fromZ2Token(token, rig.base.now());
}

// The hosted-auth service's refresh answer, literal.
std::string refreshAnswer(std::int64_t expiresAt) {
  // expires_at is an absolute epoch second, so a caller adds the lifetime to the rig's clock;
  // expires_in stays 3600 whatever it passes.
  return R"({"access_token":"renewed-access-token","token_type":"bearer","expires_in":3600,"expires_at":)" +
         std::to_string(expiresAt) + R"(,"refresh_token":"refresh-2","user":{"id":")" + kAccount +
         R"(","email":"ada@example.com"}})";
}

// Stores a hosted session that ends validity after the rig's present time, under the current
// generation. An ASSERT failing here ends only this helper, not the test that called it.
void rememberHostedSession(RootLeaseRig& rig, Duration validity) {
  const ZelvaneSupabaseAuthSession held(kHostedToken, "bearer", std::string("refresh-1"), rig.base.now() + validity,
                                        ZelvaneSupabaseUser{kAccount, "ada@example.com", {}});
  auto remembered = observe(rig.root().hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(
      held, rig.root().authenticationGeneration()));
  // Advancing by zero lets work that is already due finish without moving the clock, so the
  // validity just set is not used up.
  rig.base.scheduler.advanceBy(Duration(0));
  ASSERT_TRUE(remembered->done && !remembered->error);
}

TEST(RootCheckIn, TheMountedSessionFenceHoldsOnlyForTheGenerationAndTheSessionFamily) {
  enum class Change { none, generationMoved, noRuntime, rootGone };
  struct Case {
    std::string name;
    std::string sessionId;
    std::int64_t deviceGeneration;
    Change change;
    bool passes;
  };
  const std::string family = "22222222-2222-4222-8222-222222222222";
  const std::vector<Case> cases = {
      {"the runtime's own session", family, 1, Change::none, true},
      {"a rotated token of the same family", family, 1, Change::none, true},
      {"another session family", "6a1f3c2e-9b4d-4e7a-8c55-0d2b7e9f1a34", 1, Change::none, false},
      {"another device generation", family, 2, Change::none, false},
      {"the generation moved on", family, 1, Change::generationMoved, false},
      {"no session runtime", family, 1, Change::noRuntime, false},
      {"the root went away", family, 1, Change::rootGone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootLeaseRig rig;
    ASSERT_TRUE(rig.initial.has_value());
    // The bearer here is not the runtime's in any row, so the passing rows show that the fence
    // matches session id and device generation and leaves the token text out of it.
    const ZelvaneRuntimeSession session = sessionLike(rig, c.sessionId, "z1.cm90YXRlZA.c2ln", c.deviceGeneration);
    // Built before the change below, so the fence holds the generation as it was here and has to
    // look at the runtime and the root when it is called.
    const std::function<void()> fence =
        rig.root().checkIn().heartbeatMountedSessionFence(session, rig.root().authenticationGeneration());
    switch (c.change) {
      case Change::none:
        break;
      case Change::generationMoved:
        rig.root().advanceAuthenticationGeneration();
        break;
      case Change::noRuntime:
        rig.root().context().services.sessionRuntime = nullptr;
        break;
      case Change::rootGone:
        rig.root().context().alive->end();
        break;
    }
    if (c.passes) {
      EXPECT_NO_THROW(fence());
    } else {
      // The failing rows share one exception type, so a caller of the fence need not tell the
      // reasons apart.
      EXPECT_THROW(fence(), ZelvaneVaultSessionSupersededException);
    }
  }
}

TEST(RootCheckIn, TheCurrentSuccessorIsTheRuntimesSessionOnlyWithinTheFamily) {
  RootLeaseRig rig;
  ASSERT_TRUE(rig.initial.has_value());
  const ZelvaneRuntimeSession rotated = sessionLike(rig, "22222222-2222-4222-8222-222222222222", "z1.b2xk.c2ln");
  // Same session id as the runtime's: the given token is dropped in favour of the runtime's
  // bearer.
  EXPECT_EQ(rig.root().checkIn().currentSuccessorOf(rotated).sessionToken(), kRuntimeBearer);
  const ZelvaneRuntimeSession other = sessionLike(rig, "6a1f3c2e-9b4d-4e7a-8c55-0d2b7e9f1a34", "z1.b3RoZXI.c2ln");
  // Another session id: its own token comes back, so a foreign family does not pick up the
  // runtime's bearer.
  EXPECT_EQ(rig.root().checkIn().currentSuccessorOf(other).sessionToken(), "z1.b3RoZXI.c2ln");
}

TEST(RootCheckIn, RunCredentialsAreTheRuntimesSessionAndTheAccountsFreshStepUp) {
  struct Case {
    std::string name;
    std::optional<Duration> hostedValidity;
    std::optional<Duration> stepUpMinimum;
    std::string outcome;
  };
  // 3600 s of hosted validity covers the 900 s minimum, so the held token is returned as it is.
  // Without a minimum the step-up half is empty, and no hosted session is needed.
  const std::vector<Case> cases = {
      {"a step-up valid long enough", seconds(3600), seconds(900), "z1.aGVhZA.c2ln|" + kHostedToken},
      {"no step-up asked for", std::nullopt, std::nullopt, "z1.aGVhZA.c2ln|"},
      {"no hosted-auth session", std::nullopt, seconds(900),
       "configuration:Z7 heartbeat requires a fresh step-up session."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootLeaseRig rig;
    ASSERT_TRUE(rig.initial.has_value());
    if (c.hostedValidity) rememberHostedSession(rig, *c.hostedValidity);
    int checks = 0;
    // The lambda refers to checks on this stack frame, so the coroutine has to finish before the
    // row ends; the ASSERT on done holds that.
    auto resolved = observe(rig.root().checkIn().resolveZ7HeartbeatRunCredentials(
        seconds(120), c.stepUpMinimum, [&checks] { ++checks; }, kAccount));
    rig.base.scheduler.advanceBy(Duration(0));
    ASSERT_TRUE(resolved->done);
    std::string outcome;
    if (resolved->error) {
      try {
        std::rethrow_exception(resolved->error);
      } catch (const ZelvaneApiConfigurationException& e) {
        outcome = std::string("configuration:") + e.message();
      }
    } else {
      outcome = resolved->value->sessionToken + "|" + resolved->value->stepUpAccessToken;
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_GT(checks, 0);  // the caller's check is asked
  }
}

TEST(RootCheckIn, InitialCredentialsAreResolvedOrFallBackToTheRuntimeTokenAndTheGivenStepUp) {
  struct Case {
    std::string name;
    bool runtimeSession;
    bool hosted;
    bool generationMovesDuringRefresh;
    std::string outcome;
  };
  // The two fallbacks differ: in the second row the runtime's token is used though no step-up
  // could be resolved, while in the third both given tokens stay even though a hosted session is
  // held.
  const std::vector<Case> cases = {
      {"resolved", true, true, false, "z1.aGVhZA.c2ln|" + kHostedToken},
      {"no step-up to resolve keeps the runtime token and the given step-up", true, false, false,
       "z1.aGVhZA.c2ln|screen-step-up"},
      {"no runtime session keeps the given tokens", false, true, false, "screen-session|screen-step-up"},
      {"a changed attempt is not swallowed", true, true, true, "invalidated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootLeaseRig rig;
    ASSERT_TRUE(rig.initial.has_value());
    // Short of the 120 s the check-in asks for when the attempt moves on
    // during the refresh.
    if (c.hosted) rememberHostedSession(rig, c.generationMovesDuringRefresh ? seconds(60) : seconds(3600));
    // The refresh answer takes 5 s. The generation moves at 1 s, while the answer is still on its
    // way, and the later advance of 5 s takes the clock to 6 s, past the answer.
    if (c.generationMovesDuringRefresh) {
      rig.base.hostedAuth->answer(200, refreshAnswer(rig.base.now().secondsSinceEpoch() + 3600), seconds(5));
    }
    if (!c.runtimeSession) rig.root().context().services.sessionRuntime = nullptr;
    auto resolved = observe(
        rig.root().checkIn().initialZ7HeartbeatCredentials(kAccount, "screen-session", std::string("screen-step-up")));
    if (c.generationMovesDuringRefresh) {
      rig.base.scheduler.advanceBy(seconds(1));
      rig.root().advanceAuthenticationGeneration();
    }
    rig.base.scheduler.advanceBy(seconds(5));
    ASSERT_TRUE(resolved->done);
    std::string outcome;
    if (resolved->error) {
      try {
        std::rethrow_exception(resolved->error);
      } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
        outcome = "invalidated";
      } catch (const ZelvaneVaultSessionSupersededException&) {
        // A superseded session gets its own text, so it cannot pass for the invalidated attempt
        // the last row expects.
        outcome = "superseded";
      }
    } else {
      outcome = resolved->value->sessionToken + "|" + resolved->value->stepUpAccessToken.value_or("<none>");
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

// For preCutover the other fields keep their defaults; every other state gets a ready runtime, so
// a test has only to choose the account state.
ZelvaneZ7RuntimeReadback readbackOf(ZelvaneZ7AccountState state) {
  ZelvaneZ7RuntimeReadback readback;
  readback.accountState = state;
  if (state != ZelvaneZ7AccountState::preCutover) {
    readback.runtimeState = ZelvaneZ7RuntimeState::ready;
    readback.protocolReady = true;
    readback.currentGeneration = 3;
  }
  return readback;
}

TEST(RootCheckIn, TheScreensCheckInRunsTheMountedCheckInOfItsGenerationWithTheInitialCredentials) {
  enum class Setup { plain, blankPassword, noResolverAnywhere, preCutover, runUnset, generationMoved };
  struct Case {
    std::string name;
    Setup setup;
    std::string outcome;
    // generation|session|step-up|bearer|password|resolver, or empty: no run.
    std::string run;
  };
  const std::string runtime = kRuntimeBearer;
  // The hosted token appears twice, as step-up and as bearer, and the screen's own tokens in no
  // row, because the resolved credentials replace them. The last row builds its entry at
  // generation 1, moves the root to 2, and still expects 1 in the run.
  const std::vector<Case> cases = {
      {"a Z7 check-in", Setup::plain, "z7:8",
       "1|" + runtime + "|" + kHostedToken + "|" + kHostedToken + "|vault-password|resolver"},
      {"a blank password counts as none", Setup::blankPassword, "z7:8",
       "1|" + runtime + "|" + kHostedToken + "|" + kHostedToken + "|<none>|resolver"},
      {"no e-mail code callback anywhere", Setup::noResolverAnywhere, "z7:8",
       "1|" + runtime + "|" + kHostedToken + "|" + kHostedToken + "|vault-password|<none>"},
      {"before onboarding without materials", Setup::preCutover,
       "refused:Vault release materials are unavailable before Z7 onboarding.", ""},
      {"no mounted run set", Setup::runUnset, "state:Z7 mounted heartbeat is not configured.", ""},
      {"the entry keeps the generation it was built for", Setup::generationMoved, "z7:8",
       "1|" + runtime + "|" + kHostedToken + "|" + kHostedToken + "|vault-password|resolver"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootLeaseRig rig;
    ASSERT_TRUE(rig.initial.has_value());
    rememberHostedSession(rig, seconds(3600));
    RootServices& services = rig.root().context().services;
    const ZelvaneZ7AccountState state =
        c.setup == Setup::preCutover ? ZelvaneZ7AccountState::preCutover : ZelvaneZ7AccountState::current;
    std::vector<std::string> readbacks;
    services.readZ7RuntimeReadback = [state, &readbacks](std::string token,
                                                         std::string user) -> QCoro::Task<ZelvaneZ7RuntimeReadback> {
      readbacks.push_back(token + "|" + user);
      co_return readbackOf(state);
    };
    std::vector<std::string> runs;
    if (c.setup == Setup::runUnset) {
      // An empty function counts as no run set; the entry can still be built and fails only when
      // it is called.
      rig.root().checkIn().setRunMountedZ7Heartbeat({});
    } else {
      rig.root().checkIn().setRunMountedZ7Heartbeat(
          [&runs](RootMountedHeartbeatRequest request) -> QCoro::Task<Z7HeartbeatExecutionResult> {
            // EXPECT and not ASSERT: a failed ASSERT uses a plain return, which a coroutine cannot
            // contain.
            EXPECT_EQ(request.operationId, "op-1");
            EXPECT_EQ(request.idempotencyKey, "idem-1");
            EXPECT_EQ(request.expectedGeneration, 7);
            EXPECT_EQ(request.frequencyDays, 30);
            EXPECT_FALSE(request.accessChainMode.has_value());
            runs.push_back(std::to_string(request.authenticationGeneration) + "|" + request.sessionToken + "|" +
                           request.stepUpAccessToken + "|" + request.bearerToken + "|" +
                           request.password.value_or("<none>") + "|" +
                           (request.emailOtpResolver ? "resolver" : "<none>"));
            Z7HeartbeatExecutionResult result;
            result.finalReadback.ownerReleaseGeneration = 8;
            co_return result;
          });
    }
    const std::int64_t generation = rig.root().advanceAuthenticationGeneration();
    // The expected run texts have this 1 written into them, so another starting generation would
    // break every row that runs.
    ASSERT_EQ(generation, 1);
    ZelvaneZ2EmailOtpResolverPtr defaultResolver;
    if (c.setup != Setup::noResolverAnywhere) {
      defaultResolver = std::make_shared<const ZelvaneZ2EmailOtpResolver>(
          [](ZelvaneZ2EmailOtpRequest) -> QCoro::Task<std::optional<std::string>> { co_return std::nullopt; });
    }
    const Z7HeartbeatEntry checkIn = rig.root().checkIn().checkInForGeneration(generation, defaultResolver);
    if (c.setup == Setup::generationMoved) rig.root().advanceAuthenticationGeneration();
    VaultReleaseHeartbeatRequest request;
    request.userId = kAccount;
    // Differs from the runtime's token, so a request passed on without resolving would show up in
    // the run text and in the readback.
    request.sessionToken = "screen-session";
    request.operationId = "op-1";
    request.idempotencyKey = "idem-1";
    request.expectedGeneration = 7;
    request.frequencyDays = 30;
    // Three spaces, not an empty string: the check-in has to look past blanks to turn this into no
    // password.
    request.password = c.setup == Setup::blankPassword ? "   " : "vault-password";
    request.stepUpAccessToken = std::string("screen-step-up");
    auto answered = observe(checkIn(request));
    rig.base.scheduler.advanceBy(Duration(0));
    ASSERT_TRUE(answered->done);
    std::string outcome;
    if (answered->error) {
      try {
        std::rethrow_exception(answered->error);
      } catch (const VaultReleaseProtocolException& e) {
        outcome = "refused:" + e.message();
      } catch (const StateError& e) {
        outcome = "state:" + e.message();
      }
    } else {
      const auto* z7 = std::get_if<Z7VaultReleaseHeartbeatExecution>(&*answered->value);
      ASSERT_NE(z7, nullptr);
      outcome = "z7:" + std::to_string(z7->result.finalReadback.ownerReleaseGeneration);
    }
    EXPECT_EQ(outcome, c.outcome);
    // An empty text means an empty list, so this also fails when a refused row still runs or a
    // good one runs twice.
    EXPECT_EQ(runs, c.run.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.run});
    // The router reads the account's runtime with the resolved session token.
    EXPECT_EQ(readbacks, std::vector<std::string>{runtime + "|" + kAccount});
  }
}

TEST(RootCheckIn, AMountedCheckInRefusesBeforeAnyRequestWhenItCannotRun) {
  enum class Setup { generationMoved, noRuntimeSession, servicesMissing };
  struct Case {
    std::string name;
    Setup setup;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"a check-in of an earlier generation", Setup::generationMoved, "invalidated"},
      {"no runtime session", Setup::noRuntimeSession, "configuration:Z7 requires the current exact Z2 session."},
      {"the check-in's stores missing", Setup::servicesMissing, "state:Z7 check-in services are unavailable."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootLeaseRig rig;
    ASSERT_TRUE(rig.initial.has_value());
    int readbacks = 0;
    rig.root().context().services.readZ7RuntimeReadback =
        [&readbacks](std::string, std::string) -> QCoro::Task<ZelvaneZ7RuntimeReadback> {
      ++readbacks;
      co_return readbackOf(ZelvaneZ7AccountState::current);
    };
    RootMountedHeartbeatRequest request;
    // Taken before the moves below, so in the generationMoved row the request carries the earlier
    // generation.
    request.authenticationGeneration = rig.root().authenticationGeneration();
    request.userId = kAccount;
    request.sessionToken = kRuntimeBearer;
    // The servicesMissing setup has no branch here: the rig as built already lacks what the
    // check-in needs.
    if (c.setup == Setup::generationMoved) rig.root().advanceAuthenticationGeneration();
    if (c.setup == Setup::noRuntimeSession) rig.root().context().services.sessionRuntime = nullptr;
    // Nothing was set through setRunMountedZ7Heartbeat, so this calls the run the root came with.
    auto ran = observe(rig.root().checkIn().runMountedZ7Heartbeat()(request));
    rig.base.scheduler.advanceBy(Duration(0));
    ASSERT_TRUE(ran->done);
    // Has to hold before the rethrow below, because rethrowing a null exception_ptr is undefined.
    ASSERT_TRUE(ran->error);
    std::string outcome;
    try {
      std::rethrow_exception(ran->error);
    } catch (const ZelvaneAuthenticationAttemptInvalidatedException&) {
      outcome = "invalidated";
    } catch (const ZelvaneApiConfigurationException& e) {
      outcome = std::string("configuration:") + e.message();
    } catch (const StateError& e) {
      outcome = "state:" + e.message();
    }
    EXPECT_EQ(outcome, c.outcome);
    // The counter stays at 0 in each row, which pins the refusal ahead of the runtime readback.
    EXPECT_EQ(readbacks, 0);
  }
}

}  // namespace
}  // namespace zelvane
