// The local identity-verification start, driven by the app's own API client:
// a processing session without a hosted flow, the same answer for the same
// idempotency key, a profile in processing that the app reads as under review
// from the start on, and a verified profile after the delay. A recovery
// claim's verification URL on the server itself, which completes the
// claim's verification when a browser opens it.
#include "tools/local_services/local_services_identity_routes.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>

#include <vector>

#include "app/api/account/kyc_profile.h"
#include "app/api/account/kyc_provider_session.h"
#include "app/auth/intents/profile_update_intent_state_store.h"
#include "app/core/async/run_to_completion.h"
#include "app/platform/http_client.h"
#include "app/platform/preferences_store_fake.h"
#include "tests/support/api_test_harness.h"
#include "tools/local_services/profile_update/local_services_profile_update_routes.h"

namespace zelvane {
namespace {

constexpr char kKey[] = "8c3e1f2a-4b5d-4e6f-9a7b-0c1d2e3f4a5b";

TEST(LocalServicesIdentityRoutesTest, AStartIsProcessingThenVerifiedAfterTheDelay) {
  ApiTestHarness h;
  test::FakeRootHydrationRoutes profiles(h.server);
  std::vector<std::string> lines;
  LocalServicesIdentityRoutes routes(
      h.server, profiles, [&](const std::string& line) { lines.push_back(line); }, std::chrono::milliseconds(100));

  const KycProviderSession first =
      runToCompletion(h.client.kycStart(kKey, "it-IT", KycPurpose::onboarding, h.token, h.userId(), "it"));
  EXPECT_EQ(first.startDisposition(), KycStartDisposition::processing);
  EXPECT_FALSE(first.verificationUrl.has_value());
  // Right after the start the status read answers, in processing: the
  // screen waits for the verification instead of reporting no status.
  const KycProfile processing = runToCompletion(h.client.getKycProfile(h.token, h.userId()));
  EXPECT_EQ(processing.status, "processing");
  EXPECT_EQ(processing.userId, h.userId());
  EXPECT_EQ(processing.toAppProfileState().status, ZelvaneKycOperationalStatus::inReview);

  // The same key again: answered like the first start, and no second timer.
  const KycProviderSession again =
      runToCompletion(h.client.kycStart(kKey, "it-IT", KycPurpose::onboarding, h.token, h.userId(), "it"));
  EXPECT_EQ(again, first);

  QElapsedTimer timer;
  timer.start();
  const auto verified = [&] {
    return profiles.kycProfiles.contains(h.userId()) &&
           parseJson(profiles.kycProfiles.at(h.userId()), "profile").at("status") == "verified";
  };
  while (!verified() && timer.elapsed() < 5000) QTest::qWait(20);
  ASSERT_TRUE(verified());
  const Json profile = parseJson(profiles.kycProfiles.at(h.userId()), "profile");
  EXPECT_EQ(profile.at("status"), "verified");
  const ZelvaneKycProfileState state = runToCompletion(h.client.getKycProfile(h.token, h.userId())).toAppProfileState();
  EXPECT_EQ(state.status, ZelvaneKycOperationalStatus::verified);
  // The CURRENT version's id is a UUID: a profile update stores it as its baseline.
  ASSERT_TRUE(state.ownerIdentity.current.has_value());
  EXPECT_EQ(state.ownerIdentity.current->versionId, LocalServicesProfileUpdateRoutes::versionIdOf(1));
  InMemoryPreferencesStore preferences;
  SharedPreferencesProfileUpdateIntentStateStore intents(preferences);
  EXPECT_NO_THROW(runToCompletion(intents.write(
      {kKey, state.ownerIdentity.current->versionId, state.ownerIdentity.current->archiveReconciledAt}, h.userId())));
  EXPECT_EQ(profile.at("user_id"), h.userId());
  EXPECT_EQ(lines,
            (std::vector<std::string>{"identity verification started for user " + h.userId() + ": verified in 0 s",
                                      "identity verification verified for user " + h.userId()}));
}

TEST(LocalServicesIdentityRoutesTest, AClaimsVerificationUrlIsOnTheServerAndCompletesItWhenOpened) {
  ApiTestHarness h;
  test::FakeRootHydrationRoutes profiles(h.server);
  const SystemClock clock;
  FakeCurrentRecoveryRoutes claims(h.server, clock);
  std::vector<std::string> lines;
  LocalServicesIdentityRoutes routes(h.server, profiles, [&](const std::string& line) { lines.push_back(line); });
  std::vector<std::string> earlier;
  claims.editAnswer = [&](FakeCurrentRecoveryRoutes::Route, Json&) { earlier.push_back("earlier"); };
  routes.serveClaimVerifications(claims, "http://127.0.0.1:29100");

  // Only a claim start's answer names the address, after the earlier edit.
  using Route = FakeCurrentRecoveryRoutes::Route;
  for (const Route route : {Route::claimStart, Route::pinnedClaimStart, Route::progress}) {
    Json answer = Json{{"claim_id", "claim-7"}, {"verification_url", "https://verify.example.test/session"}};
    claims.editAnswer(route, answer);
    EXPECT_EQ(answer.at("verification_url"), route == Route::progress
                                                 ? "https://verify.example.test/session"
                                                 : "http://127.0.0.1:29100/identity/claims/claim-7/verify");
  }
  EXPECT_EQ(earlier.size(), 3u);
  EXPECT_FALSE(routes.claimVerified("claim-7"));

  // A browser opens it (twice): the claim is verified once; an unknown claim is not found.
  QtHttpClient http(h.scheduler);
  const auto get = [&](const std::string& path) {
    HttpRequest request;
    request.method = "GET";
    request.url = h.server.baseUrl();
    request.pathAndQuery = path;
    return runToCompletion(http.send(std::move(request)));
  };
  for (int time = 0; time < 2; ++time) {
    const HttpResponse opened = get("/identity/claims/claim-7/verify");
    EXPECT_EQ(opened.statusCode, 200);
    EXPECT_NE(textOf(opened.body).find("Identity verified."), std::string::npos);
  }
  EXPECT_TRUE(routes.claimVerified("claim-7"));
  EXPECT_EQ(get("/identity/claims/claim-8/verify").statusCode, 404);
  EXPECT_FALSE(routes.claimVerified("claim-8"));
  EXPECT_EQ(lines, (std::vector<std::string>{"identity verification of recovery claim claim-7 verified"}));
}

TEST(LocalServicesIdentityRoutesTest, SessionAnswerIsProcessingWithoutHostedFlow) {
  const KycProviderSession session = KycProviderSession::fromJson(LocalServicesIdentityRoutes::sessionAnswer("vs_1"));
  EXPECT_EQ(session.provider, "stripe_identity");
  EXPECT_EQ(session.startDisposition(), KycStartDisposition::processing);
  EXPECT_FALSE(session.verificationUrl.has_value());
}

}  // namespace
}  // namespace zelvane
