/*
 * Drives RootStepUp through a full root rig with a scripted hosted-auth service and a scheduler
 * the test advances by hand. The first test walks a table of session states and refresh outcomes
 * and checks the answer, the requests sent and what is remembered afterwards. The other two check
 * that the refresher is shared between calls and that a refresh overtaken by a new authentication
 * generation leaves no trace. Coroutines are started with `observe` and make progress when the
 * scheduler is advanced, so each result is read after an advance.
 */
#include "app/root/session/root_step_up.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/core/async/run_to_completion.h"
#include "tests/support/rigs/root_lease_rig.h"

namespace zelvane {
namespace {

using std::chrono::seconds;
using test::accessTokenWithPayload;
using test::RootLeaseRig;
using test::RootStateRig;

// The account of the lease rig's stored device-bound session.
constexpr const char* kAccount = "11111111-1111-4111-8111-111111111111";
// Serves as the foreign user and, in that case's token, also as the session id, where its value
// does not matter.
constexpr const char* kOtherAccount = "9a4e1c77-3f20-4d8b-b6a1-52c0e9d4f308";

// Puts the user, the session id and aal2 into the token's payload, so tokens for different session
// ids differ as strings.
std::string tokenOf(const std::string& userId, const std::string& sessionId) {
  return accessTokenWithPayload(R"({"sub":")" + userId + R"(","session_id":")" + sessionId + R"(","aal":"aal2"})");
}

// Both tokens belong to the same account and differ in the session id alone, so comparing strings
// tells whether an answer came from the held session or from the refresh.
const std::string kHeldToken = tokenOf(kAccount, "0c7d2f9e-4b1a-4c55-8e0f-2f6b9d3a1c44");
const std::string kRenewedToken = tokenOf(kAccount, "6e2b8d41-0a9c-4f7e-9b35-d81c4a7f2e60");

// The hosted-auth service's refresh answer, literal.
std::string refreshAnswer(const std::string& accessToken, std::int64_t expiresAt) {
  // Always names kAccount as the user and carries a new refresh token, "refresh-2", in place of
  // the held "refresh-1".
  return R"({"access_token":")" + accessToken + R"(","token_type":"bearer","expires_in":3600,"expires_at":)" +
         std::to_string(expiresAt) + R"(,"refresh_token":"refresh-2","user":{"id":")" + kAccount +
         R"(","email":"ada@example.com"}})";
}

TEST(RootStepUp, TheAccountDeletionStepUpIsAFreshTokenOfTheSessionsAccountOrNone) {
  // `none` means that no request may be sent at all; the other values pick the service's scripted
  // reply.
  enum class Refresh { none, renewed, renewedTooShort, refused, unreachable };
  struct Case {
    std::string name;
    bool runtimeSession;
    std::optional<std::string> hostedUser;
    Duration hostedValidity;
    Refresh refresh;
    std::optional<std::string> answer;
  };
  // The 901 s and 900 s rows pin the boundary: a token must outlast 900 s to be used as it is, so
  // exactly 900 s already costs a refresh. A session of another account is neither used nor
  // refreshed.
  const std::vector<Case> cases = {
      {"no device-bound session", false, kAccount, seconds(3600), Refresh::none, std::nullopt},
      {"no hosted-auth session", true, std::nullopt, seconds(3600), Refresh::none, std::nullopt},
      {"a hosted-auth session of another account", true, kOtherAccount, seconds(3600), Refresh::none, std::nullopt},
      {"valid for 901 s", true, kAccount, seconds(901), Refresh::none, kHeldToken},
      {"valid for exactly 900 s", true, kAccount, seconds(900), Refresh::renewed, kRenewedToken},
      {"expiring in 10 s", true, kAccount, seconds(10), Refresh::renewed, kRenewedToken},
      {"renewed but still too short", true, kAccount, seconds(10), Refresh::renewedTooShort, std::nullopt},
      {"the refresh refused", true, kAccount, seconds(10), Refresh::refused, std::nullopt},
      {"the service unreachable", true, kAccount, seconds(10), Refresh::unreachable, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RootLeaseRig rig;
    RootStateRig& base = rig.base;
    ASSERT_TRUE(rig.initial.has_value());
    // Without a runtime there is no current session, so the resolver returns before it makes the
    // refresher, although a usable hosted-auth session is remembered.
    if (!c.runtimeSession) rig.root().context().services.sessionRuntime = nullptr;
    if (c.hostedUser) {
      // Remembered with more than the refresh lead, then left to age.
      const std::string token = *c.hostedUser == kAccount ? kHeldToken : tokenOf(*c.hostedUser, kOtherAccount);
      // The extra 120 s are used up by the advance below. For the 901 s row the session is stored
      // with 1021 s to live and has 901 s left when the step-up is asked for.
      const ZelvaneSupabaseAuthSession held(token, "bearer", std::string("refresh-1"),
                                            base.now() + c.hostedValidity + seconds(120),
                                            ZelvaneSupabaseUser{*c.hostedUser, "ada@example.com", {}});
      auto remembered = observe(rig.root().hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(
          held, rig.root().authenticationGeneration()));
      // A zero advance runs the work that is already due without moving the clock, so the
      // remembering finishes with the full validity still ahead.
      base.scheduler.advanceBy(Duration(0));
      ASSERT_TRUE(remembered->done && !remembered->error);
      base.scheduler.advanceBy(seconds(120));
    }
    // Read after the ageing, so the expiry of a scripted answer counts from the moment of the
    // refresh.
    const std::int64_t later = base.now().secondsSinceEpoch();
    switch (c.refresh) {
      case Refresh::none:
        break;
      case Refresh::renewed:
        base.hostedAuth->answer(200, refreshAnswer(kRenewedToken, later + 3600));
        break;
      case Refresh::renewedTooShort:
        // 600 s is under the required 900 s: the renewed token is not handed out, yet the session
        // is still remembered, as checked at the end of the loop.
        base.hostedAuth->answer(200, refreshAnswer(kRenewedToken, later + 600));
        break;
      case Refresh::refused:
        base.hostedAuth->answer(500, R"({"error":"server_error"})");
        break;
      case Refresh::unreachable:
        base.hostedAuth->failNetwork();
        break;
    }
    // Remembering a session must not make the refresher; the first step-up request does.
    EXPECT_FALSE(rig.root().stepUp().hasZ7HeartbeatStepUpRefresher());
    auto resolved = observe(rig.root().stepUp().resolveAccountDeletionStepUp());
    base.scheduler.advanceBy(Duration(0));
    ASSERT_TRUE(resolved->done);
    ASSERT_FALSE(resolved->error);  // every failure answers none
    EXPECT_EQ(*resolved->value, c.answer);
    // The exact list also proves that a failed or too short refresh is not tried a second time.
    const bool refreshes = c.refresh != Refresh::none;
    EXPECT_EQ(base.hostedAuth->requests(),
              refreshes ? std::vector<std::string>{"POST /auth/v1/token?grant_type=refresh_token"}
                        : std::vector<std::string>{});
    // Made at the first use, and only when a session asks for a step-up.
    EXPECT_EQ(rig.root().stepUp().hasZ7HeartbeatStepUpRefresher(), c.runtimeSession);
    // Publishing is separate from answering, so the too short renewal is checked here as well.
    if (c.refresh == Refresh::renewed || c.refresh == Refresh::renewedTooShort) {
      // The renewed session is remembered: in memory and in the stored record.
      ASSERT_TRUE(rig.root().hostedAuthSession().supabaseAuthSession());
      EXPECT_EQ(rig.root().hostedAuthSession().supabaseAuthSession()->accessToken(), kRenewedToken);
      ASSERT_TRUE(base.storedHostedAuthSession().has_value());
      EXPECT_NE(base.storedHostedAuthSession()->find(kRenewedToken), std::string::npos);
    }
  }
}

// Both calls must give the same shared pointer, since a second refresher could run a refresh
// alongside the first.
TEST(RootStepUp, TheRefresherIsMadeOnceAndLivesWithTheRootState) {
  RootLeaseRig rig;
  const auto first = rig.root().stepUp().z7HeartbeatStepUpRefresher();
  const auto second = rig.root().stepUp().z7HeartbeatStepUpRefresher();
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
}

// The held session has 100 s left, under the required 900 s, so the resolver has to refresh. The
// generation moves on at 1 s, before the reply that is due at 5 s.
TEST(RootStepUp, ARefreshThatOutlivesItsAttemptAnswersNoneAndPublishesNothing) {
  RootLeaseRig rig;
  RootStateRig& base = rig.base;
  const ZelvaneSupabaseAuthSession held(kHeldToken, "bearer", std::string("refresh-1"), base.now() + seconds(100),
                                        ZelvaneSupabaseUser{kAccount, "ada@example.com", {}});
  auto remembered = observe(rig.root().hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(
      held, rig.root().authenticationGeneration()));
  base.scheduler.advanceBy(Duration(0));
  ASSERT_TRUE(remembered->done && !remembered->error);
  base.hostedAuth->answer(200, refreshAnswer(kRenewedToken, base.now().secondsSinceEpoch() + 3600), seconds(5));
  auto resolved = observe(rig.root().stepUp().resolveAccountDeletionStepUp());
  base.scheduler.advanceBy(seconds(1));
  rig.root().advanceAuthenticationGeneration();  // a sign-out while the refresh runs
  // Brings the clock to 6 s, past the delayed reply, so the refresh has completed and its result
  // has been dropped, not merely left pending.
  base.scheduler.advanceBy(seconds(5));
  ASSERT_TRUE(resolved->done);
  ASSERT_FALSE(resolved->error);
  EXPECT_EQ(*resolved->value, std::nullopt);
  // The held session stays in memory and the renewed token must not reach the stored record
  // either.
  EXPECT_EQ(rig.root().hostedAuthSession().supabaseAuthSession()->accessToken(), kHeldToken);
  EXPECT_EQ(base.storedHostedAuthSession()->find(kRenewedToken), std::string::npos);
}

}  // namespace
}  // namespace zelvane
