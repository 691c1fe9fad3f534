// The local identity-verification start, driven by the app's own API client:
// a processing session without a hosted flow, the same answer for the same
// idempotency key, a profile in processing that the app reads as under review
// from the start on, and a verified profile after the delay.
#include "tools/local_services/local_services_identity_routes.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>

#include <vector>

#include "app/api/account/kyc_profile.h"
#include "app/api/account/kyc_provider_session.h"
#include "app/core/async/run_to_completion.h"
#include "tests/support/api_test_harness.h"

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
  EXPECT_EQ(runToCompletion(h.client.getKycProfile(h.token, h.userId())).toAppProfileState().status,
            ZelvaneKycOperationalStatus::verified);
  EXPECT_EQ(profile.at("user_id"), h.userId());
  EXPECT_EQ(lines,
            (std::vector<std::string>{"identity verification started for user " + h.userId() + ": verified in 0 s",
                                      "identity verification verified for user " + h.userId()}));
}

TEST(LocalServicesIdentityRoutesTest, SessionAnswerIsProcessingWithoutHostedFlow) {
  const KycProviderSession session = KycProviderSession::fromJson(LocalServicesIdentityRoutes::sessionAnswer("vs_1"));
  EXPECT_EQ(session.provider, "stripe_identity");
  EXPECT_EQ(session.startDisposition(), KycStartDisposition::processing);
  EXPECT_FALSE(session.verificationUrl.has_value());
}

}  // namespace
}  // namespace zelvane
