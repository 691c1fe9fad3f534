/*
 * Runs settle() on a root rig with a fake server and checks the outcome, the session the runtime
 * then holds and the number of challenges sent. The table test restores a session, remembers a
 * hosted-auth session where the case has one, changes the server behind the app's back and only
 * then settles. The second test starts two settlements before running either to its end and
 * expects one challenge for both.
 */
#include "app/root/session/root_refused_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/core/utc_instant.h"
#include "tests/support/rigs/root_session_rig.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using test::kSessionRigAccessToken;
using test::kSessionRigDevice;
using test::kSessionRigUser;
using test::RootSessionRig;
using Outcome = ZelvaneRefusedSessionOutcome;

std::string challengesPath() {
  return std::string("/v1/users/") + kSessionRigUser + "/devices/" + kSessionRigDevice + "/session-challenges";
}

// The session challenges the app server was asked for.
long challengesAsked(const RootSessionRig& rig) {
  // Requests are compared whole, as method, space and path, so those for another device or route
  // do not count.
  const std::vector<std::string> requests = rig.serverRequests();
  return std::count(requests.begin(), requests.end(), "POST " + challengesPath());
}

LoopbackHttpResponse jsonAnswer(int status, const std::string& body) {
  LoopbackHttpResponse answer;
  answer.statusCode = status;
  answer.headers = {{"Content-Type", "application/json"}};
  answer.body = Bytes(body.begin(), body.end());
  return answer;
}

// The restored session of the owner, refused by the server in one of the
// ways a refusal of a live session comes about; the root settles it.
TEST(RootRefusedSession, ALiveSessionTheServerRefusedIsSettledByTheDevicesOwnChallenge) {
  struct Case {
    const char* name;
    // What happened on the server after the app last heard from it.
    std::function<void(RootSessionRig&, const ZelvaneRuntimeSession&)> meanwhile;
    // When false, settling() stops at the missing hosted session and sends no challenge.
    bool hostedSession;
    Outcome expected;
    // The session held afterwards: the same family under the server's new token.
    bool continued;
    // Tells the cases without continuation apart: true expects no session in the runtime, false
    // expects the held one unchanged.
    bool signedOutToLogin;
  };
  // Replaces the token on the server alone, so the app goes on holding the one from before.
  const auto rotatedWithTheAnswerLost = [](RootSessionRig& rig, const ZelvaneRuntimeSession& held) {
    // Within the same second the new token could equal the held one, and the comparison of the two
    // below would fail.
    rig.base.scheduler.advanceBy(1s);  // the server stamps tokens to the second
    const FakeZ2SessionRoutes::Device* device = rig.routes.deviceOf(kSessionRigUser, kSessionRigDevice);
    // ASSERT_NE returns from this lambda only; the case itself goes on after a failure here.
    ASSERT_NE(device, nullptr);
    rig.routes.issueSession(kSessionRigUser, held.sessionId(), *device);
  };
  const std::vector<Case> cases = {
      {"a renewal rotated the token and its answer was lost", rotatedWithTheAnswerLost, true, Outcome::resumed, true,
       false},
      {"the device was removed",
       [](RootSessionRig& rig, const ZelvaneRuntimeSession&) {
         rig.server.enqueueAnswer("POST", challengesPath(), jsonAnswer(404, R"({"error":"active device not found"})"));
       },
       true, Outcome::ended, false, true},
      {"the family was signed out",
       [](RootSessionRig& rig, const ZelvaneRuntimeSession& held) { rig.server.revokeSession(held.sessionId()); }, true,
       Outcome::refused, false, false},
      {"the server fails",
       [](RootSessionRig& rig, const ZelvaneRuntimeSession&) {
         // A 503 is still an answer: the server was reached, so the outcome is `refused` and not
         // `unreachable`.
         rig.server.enqueueAnswer("POST", challengesPath(), jsonAnswer(503, R"({"error":"unavailable"})"));
       },
       true, Outcome::refused, false, false},
      {"the connection drops before the answer",
       [](RootSessionRig& rig, const ZelvaneRuntimeSession&) {
         // One byte of body under an announced length of 400, then a close: 399 bytes never come,
         // which has to count as a lost connection and not as an answer.
         LoopbackHttpResponse cut = jsonAnswer(200, "{");
         cut.headers.emplace_back("Content-Length", "400");
         cut.closeAfterAnswer = true;
         rig.server.enqueueAnswer("POST", challengesPath(), cut);
       },
       true, Outcome::unreachable, false, false},
      {"no hosted-auth session to continue it with", rotatedWithTheAnswerLost, false, Outcome::refused, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own rig, so that a queued answer or a revoked session cannot reach the
    // next one.
    RootSessionRig rig;
    rig.context().mounted = true;
    const ZelvaneRuntimeSession held = *rig.run(rig.runtime->ensureBootstrapped());
    if (c.hostedSession) {
      // The user id has to be that of the held session; with another one settling() returns
      // `refused` before it asks for a step-up token.
      const ZelvaneSupabaseAuthSession hosted(kSessionRigAccessToken, "bearer", std::string("refresh-rig"),
                                              rig.base.now() + 1h,
                                              ZelvaneSupabaseUser{kSessionRigUser, "owner@example.com", {}});
      rig.run(rig.root().hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(
          hosted, rig.root().authenticationGeneration()));
    }
    c.meanwhile(rig, held);
    // Counted after the bootstrap and the server's change, so the difference below holds only what
    // settle() asked for.
    const long challengesBefore = challengesAsked(rig);

    const Outcome outcome = rig.run(rig.root().refusedSession().settle());
    EXPECT_EQ(outcome, c.expected);
    const std::optional<ZelvaneRuntimeSession> now = rig.runtime->currentSession();
    if (c.continued) {
      ASSERT_TRUE(now.has_value());
      EXPECT_TRUE(now->sameSessionFamily(held));
      EXPECT_NE(now->sessionToken(), held.sessionToken());
      // A different token is not enough: it has to be the one the server now has for this family.
      EXPECT_EQ(now->sessionToken(), rig.routes.currentToken(held.sessionId()));
    } else if (!c.signedOutToLogin) {
      // Nothing settled: the held session stays as it was (the lifecycle logs out).
      ASSERT_TRUE(now.has_value());
      EXPECT_EQ(now->sessionToken(), held.sessionToken());
    } else {
      EXPECT_FALSE(now.has_value());
    }
    // One challenge also where it fails: settle() does not try again by itself.
    EXPECT_EQ(challengesAsked(rig) - challengesBefore, c.hostedSession ? 1 : 0);
  }
}

// Two callers at once (the renewal and the devices list) share one settlement.
TEST(RootRefusedSession, CallersAtOnceShareOneSettlement) {
  RootSessionRig rig;
  rig.context().mounted = true;
  const ZelvaneRuntimeSession held = *rig.run(rig.runtime->ensureBootstrapped());
  const ZelvaneSupabaseAuthSession hosted(kSessionRigAccessToken, "bearer", std::string("refresh-rig"),
                                          rig.base.now() + 1h,
                                          ZelvaneSupabaseUser{kSessionRigUser, "owner@example.com", {}});
  rig.run(rig.root().hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(
      hosted, rig.root().authenticationGeneration()));
  rig.base.scheduler.advanceBy(1s);
  rig.routes.issueSession(kSessionRigUser, held.sessionId(), *rig.routes.deviceOf(kSessionRigUser, kSessionRigDevice));

  // A QCoro task starts running when it is called, so the second call finds the first settlement
  // under way and joins it.
  QCoro::Task<Outcome> first = rig.root().refusedSession().settle();
  QCoro::Task<Outcome> second = rig.root().refusedSession().settle();
  EXPECT_EQ(rig.run(std::move(first)), Outcome::resumed);
  EXPECT_EQ(rig.run(std::move(second)), Outcome::resumed);
  // The count covers the whole life of the rig, so the bootstrap may not add a challenge either.
  EXPECT_EQ(challengesAsked(rig), 1);
}

}  // namespace
}  // namespace zelvane
