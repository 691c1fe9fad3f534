// The onboarding screen's gateway over the real session runtime and API
// client against the fake app server's Z2 routes: both calls run inside a
// continuation with the current session's token and a proof, and a session
// that has gone (a local sign-out, the vault-unlock gate) sends nothing.
#include "app/signin/kyc/zelvane_kyc_onboarding_gateway.h"

#include <gtest/gtest.h>

#include <string>

#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "tests/support/app_server/fake_root_hydration_routes.h"
#include "tests/support/z2_session_scenario_harness.h"

namespace zelvane {
namespace {

using namespace session_test;

// A signed-in device plus the two KYC routes, which note the token and body they receive. The
// route handlers capture `this`, so a rig has to stay where it was built; the tests create it as a
// local and never move it.
struct GatewayRig {
  GatewayRig() {
    s.bindDevice(start);
    // Replaces the session built by the member initializer with the one the runtime really holds,
    // which the tests compare against.
    session = runToCompletion(
        start.runtime->bootstrapWithSupabaseAccessToken(kOwnerEmail, kAccessToken, std::string(kUserA)));
    const std::string user = "/v1/users/" + std::string(kUserA);
    s.server.route("GET", user + "/kyc-profile", FakeAppServer::Access::session,
                   [this](const FakeAppServerRequest& request) {
                     seenTokens.push_back(request.session ? request.session->token : std::string("<none>"));
                     return FakeAppServer::json(200, Json::parse(test::FakeRootHydrationRoutes::kycProfileText(
                                                         std::string(kUserA), "processing", "stripe_identity")));
                   });
    s.server.route(
        "POST", user + "/kyc/start", FakeAppServer::Access::session, [this](const FakeAppServerRequest& request) {
          seenTokens.push_back(request.session ? request.session->token : std::string("<none>"));
          startBodies.push_back(request.body ? writeJson(*request.body) : std::string("<none>"));
          return FakeAppServer::json(
              201, Json::parse(R"({"session_id":"vs_1","provider":"stripe_identity",)"
                               R"("status":"requires_input","verification_url":"https://verify.example/s/1"})"));
        });
  }

  Z2Scenario s;
  // Declaration order matters: this reference comes from `s`, and the next member reads the clock
  // of `s`, so `s` has to be built first.
  Z2Scenario::Start& start = s.start();
  ZelvaneRuntimeSession session = ZelvaneRuntimeSession::fromZ2Token(tokenFor(kUserA), s.scheduler.clock().now());
  std::vector<std::string> seenTokens;
  std::vector<std::string> startBodies;
};

constexpr char kKey[] = "0d9c8b7a-6f5e-4d3c-8b2a-1f0e9d8c7b6a";

TEST(ZelvaneKycOnboardingGatewayTest, BothCallsGoOutWithTheContinuationsSessionAndAProof) {
  GatewayRig rig;
  auto gateway = std::make_shared<RuntimeZelvaneKycOnboardingGateway>(*rig.start.runtime, *rig.start.client);
  const std::optional<ZelvaneRuntimeSession> bootstrapped = runToCompletion(gateway->ensureBootstrapped());
  ASSERT_EQ(bootstrapped, rig.session);
  const auto continuation = gateway->beginContinuation(*bootstrapped);
  ASSERT_NE(continuation, nullptr);
  EXPECT_EQ(continuation->currentSession(), rig.session);

  const KycProfile profile = runToCompletion(continuation->getKycProfile());
  // The route answers "processing", which the app's profile state reports as `inReview`.
  EXPECT_EQ(profile.toAppProfileState().status, ZelvaneKycOperationalStatus::inReview);
  // Looks at the latest request, so it has to run before the next call adds a record of its own.
  EXPECT_TRUE(rig.s.server.records().back().proofVerified);
  const KycProviderSession started = runToCompletion(continuation->kycStart(kKey, "it"));
  // The scripted answer is "requires_input" with a verification address, which counts as a flow to
  // open in the browser.
  EXPECT_EQ(started.startDisposition(), KycStartDisposition::requiresHostedFlow);
  EXPECT_TRUE(rig.s.server.records().back().proofVerified);
  ASSERT_EQ(rig.startBodies.size(), 1u);
  // Compares the whole body as text, so an added field or a changed field order fails as well as a
  // wrong value.
  EXPECT_EQ(rig.startBodies[0], std::string(R"({"idempotency_key":")") + kKey +
                                    R"(","purpose":"ONBOARDING","origin_app":"windows","provider":"stripe_identity",)"
                                    R"("locale":"it"})");
  // Two entries, one for the profile read and one for the start, both with the token from the
  // bootstrap.
  EXPECT_EQ(rig.seenTokens, (std::vector<std::string>{rig.session.sessionToken(), rig.session.sessionToken()}));
  continuation->close();
  // The runtime still has its session here; closing is enough to make the continuation give none.
  EXPECT_EQ(continuation->currentSession(), std::nullopt);
}

TEST(ZelvaneKycOnboardingGatewayTest, AGoneOrLockedSessionSendsNothing) {
  // Both passes open the continuation while the session is good and take the session away
  // afterwards, so they test the check at call time and not the one at opening.
  for (const bool signOut : {true, false}) {
    SCOPED_TRACE(signOut ? "signed out" : "vault locked");
    GatewayRig rig;
    auto gateway = std::make_shared<RuntimeZelvaneKycOnboardingGateway>(*rig.start.runtime, *rig.start.client);
    const auto continuation = gateway->beginContinuation(rig.session);
    ASSERT_NE(continuation, nullptr);
    if (signOut) {
      runToCompletion(rig.start.runtime->signOutLocal(std::string(kUserA)));
    } else {
      runToCompletion(rig.start.runtime->requireVaultUnlock(std::string(kUserA)));
    }
    EXPECT_EQ(continuation->currentSession(), std::nullopt);
    // Counted after the sign-out or lock, so requests made by those steps do not enter the
    // comparison below.
    const std::size_t before = rig.s.server.records().size();
    try {
      runToCompletion(continuation->kycStart(kKey, "it"));
      // Without this a start that returned normally would leave the try block unnoticed.
      ADD_FAILURE() << "the start went out";
    } catch (const StateError& e) {
      // `StateError` puts "Bad state: " in front of the message it was thrown with.
      EXPECT_EQ(e.text(), "Bad state: Identity verification session was superseded.");
    }
    EXPECT_THROW(runToCompletion(continuation->getKycProfile()), StateError);
    EXPECT_EQ(rig.s.server.records().size(), before);
    // Covers the whole pass, while the record count covers the time since `before`: neither KYC
    // route was reached at all.
    EXPECT_TRUE(rig.seenTokens.empty());
    // A session that is not the runtime's opens no continuation.
    if (signOut) {
      EXPECT_EQ(gateway->beginContinuation(rig.session), nullptr);
    }
  }
}

}  // namespace
}  // namespace zelvane
