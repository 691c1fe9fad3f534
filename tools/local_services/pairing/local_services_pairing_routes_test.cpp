// The pair-device routes in the whole program: a pairing start of a
// signed-up account on the app server port reaches them (and is refused
// there: the account has no device to authorize with), and a pairing's
// e-mail code is the run's printed one.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/zelvane_api_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/core/async/run_to_completion.h"
#include "app/platform/http_client.h"
#include "tests/support/api_test_harness.h"
#include "tests/support/app_server/device_enrollment_fixtures.h"
#include "tools/local_services/local_services.h"

namespace zelvane {
namespace {

constexpr char kEmail[] = "pairing@example.com";
constexpr char kPassword[] = "Pairing-Password-1!";
constexpr char kInstallId[] = "0e000000-0000-4000-8000-000000000108";
// The id sent as the authorizing device. The test enrols no device under it, which is what gets
// the start refused.
constexpr char kAuthorizer[] = "0e000000-0000-4000-8000-000000000105";

TEST(LocalServicesPairingRoutesTest, APairingStartReachesThePairDeviceRoutesWithTheRunsCode) {
  // Takes what the services print. It is opened before the inner block and closed after it, so the
  // stream is still open while the services are destroyed.
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    LocalServices services(27480, out);
    EXPECT_EQ(services.pairing().routes().emailCode, services.sessions().emailCode);
    RealScheduler scheduler;
    const SystemClock clock;
    ZelvaneSupabaseAuthClient auth(
        ZelvaneSupabaseAuthConfig::fromValues("http://127.0.0.1:" + std::to_string(services.hostedAuthPort()),
                                              std::string(FakeHostedAuthServer::kDefaultPublishableKey), "",
                                              "app.zelvane.example"),
        scheduler, clock);
    auto keys = std::make_shared<FakeDeviceSigningKeyStore>();
    // The client gets only a pointer to the gate, so the gate is declared first and destroyed
    // after it.
    ZelvaneClientUpdateGate gate;
    ZelvaneApiClient::Dependencies d;
    d.deviceSigningKeyStore = keys;
    d.httpClient = std::make_shared<QtHttpClient>(scheduler);
    d.config = ZelvaneApiConfig::fromSetting("http://127.0.0.1:" + std::to_string(services.appServerPort()) + "/");
    d.clientHeaderValue = std::string(kApiTestClientHeader);
    d.updateGate = &gate;
    ZelvaneApiClient client(d);

    // This signs up with the hosted auth server alone: the account gets an access token and a user
    // id, but no device is registered for it here.
    const std::optional<ZelvaneSupabaseAuthSession> signedUp =
        runToCompletion(auth.signUpWithPassword(kEmail, kPassword));
    ASSERT_TRUE(signedUp);
    ZelvaneDeviceAuthorizationStartOptions options;
    options.authorizingDeviceId = std::string(kAuthorizer);
    // The refusal arrives as an exception. ADD_FAILURE records an unexpected answer without
    // leaving the test, so the checks on the routes below still run.
    try {
      runToCompletion(client.startDeviceAuthorizationChallenge(
          signedUp->accessToken(), kInstallId, "New laptop", test::enrollmentTargetSigningPublicKey(),
          ZelvaneDeviceAuthorizationPurpose::pairDevice, signedUp->user().id, options));
      ADD_FAILURE() << "a pairing without an authorizing device of the account was answered";
    } catch (const ZelvaneApiException& e) {
      EXPECT_GE(e.statusCode(), 400);
    }
    // An error status alone could come from another route on the same path, so the recorded start
    // is what shows that the request got here. ASSERT, because the next lines index the first
    // entry.
    ASSERT_EQ(services.pairing().routes().starts().size(), 1u);
    EXPECT_EQ(services.pairing().routes().starts()[0].bearerKind, "access-token");
    // A start with another purpose would be declined by the pairing routes and never recorded; a
    // missing member reads as "" and fails here.
    EXPECT_EQ(services.pairing().routes().starts()[0].body.value("purpose", ""), "pair_device");
    EXPECT_EQ(services.pairing().routes().refusals().size(), 1u);
  }
  std::fclose(out);
}

}  // namespace
}  // namespace zelvane
