#include "app/root/owner_key/root_check_in.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/core/async/run_to_completion.h"
#include "app/key_authority/z7_heartbeat_errors.h"
#include "app/signin/auth_flow_diagnostics.h"
#include "tests/support/root_lease_rig.h"

namespace zelvane {
namespace {

using std::chrono::seconds;
using test::accessTokenWithPayload;
using test::RootLeaseRig;
using test::RootStateRig;

constexpr const char* kAccount = "11111111-1111-4111-8111-111111111111";
// The bearer of the lease rig's stored session.
constexpr const char* kRuntimeBearer = "z1.aGVhZA.c2ln";

const std::string kHostedToken = accessTokenWithPayload(
    R"({"sub":"11111111-1111-4111-8111-111111111111","session_id":"0c7d2f9e-4b1a-4c55-8e0f-2f6b9d3a1c44","aal":"aal2"})");

// The session the rig's runtime holds, with other ids where asked.
ZelvaneRuntimeSession sessionLike(const RootLeaseRig& rig, const std::string& sessionId, const std::string& bearer,
                                  std::int64_t deviceGeneration = 1) {
  ZelvaneUserSessionToken token = RootLeaseRig::tokenOfA(bearer, rig.initial->leaseExpiresAt());
  token.sessionId = sessionId;
  token.deviceGeneration = deviceGeneration;
  return ZelvaneRuntimeSession::fromZ2Token(token, rig.base.now());
}

// The hosted-auth service's refresh answer, literal.
std::string refreshAnswer(std::int64_t expiresAt) {
  return R"({"access_token":"renewed-access-token","token_type":"bearer","expires_in":3600,"expires_at":)" +
         std::to_string(expiresAt) + R"(,"refresh_token":"refresh-2","user":{"id":")" + kAccount +
         R"(","email":"ada@example.com"}})";
}

void rememberHostedSession(RootLeaseRig& rig, Duration validity) {
  const ZelvaneSupabaseAuthSession held(kHostedToken, "bearer", std::string("refresh-1"), rig.base.now() + validity,
                                        ZelvaneSupabaseUser{kAccount, "ada@example.com", {}});
  auto remembered = observe(rig.root().hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(
      held, rig.root().authenticationGeneration()));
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
    const ZelvaneRuntimeSession session = sessionLike(rig, c.sessionId, "z1.cm90YXRlZA.c2ln", c.deviceGeneration);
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
      EXPECT_THROW(fence(), ZelvaneVaultSessionSupersededException);
    }
  }
}

TEST(RootCheckIn, TheCurrentSuccessorIsTheRuntimesSessionOnlyWithinTheFamily) {
  RootLeaseRig rig;
  ASSERT_TRUE(rig.initial.has_value());
  const ZelvaneRuntimeSession rotated = sessionLike(rig, "22222222-2222-4222-8222-222222222222", "z1.b2xk.c2ln");
  EXPECT_EQ(rig.root().checkIn().currentSuccessorOf(rotated).sessionToken(), kRuntimeBearer);
  const ZelvaneRuntimeSession other = sessionLike(rig, "6a1f3c2e-9b4d-4e7a-8c55-0d2b7e9f1a34", "z1.b3RoZXI.c2ln");
  EXPECT_EQ(rig.root().checkIn().currentSuccessorOf(other).sessionToken(), "z1.b3RoZXI.c2ln");
}

TEST(RootCheckIn, RunCredentialsAreTheRuntimesSessionAndTheAccountsFreshStepUp) {
  struct Case {
    std::string name;
    std::optional<Duration> hostedValidity;
    std::optional<Duration> stepUpMinimum;
    std::string outcome;
  };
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
        outcome = "superseded";
      }
    } else {
      outcome = resolved->value->sessionToken + "|" + resolved->value->stepUpAccessToken.value_or("<none>");
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

}  // namespace
}  // namespace zelvane
