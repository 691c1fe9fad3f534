// The tests' launcher of zelvane-local-services: its reading of the lines the
// program prints, a new user signed up through the real hosted-auth and API
// clients with the e-mail code and the TOTP code the program printed, and the
// program's end with the launcher in each path. Each test has ports of its
// own (CTest runs them side by side).
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/zelvane_api_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler.h"
#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/key_authority/enrollment/device_enrollment_journal.h"
#include "app/platform/http_client.h"
#include "app/platform/preferences_store_fake.h"
#include "tests/support/app_server/fake_app_server.h"
#include "tests/support/local_services_process.h"

namespace zelvane {
namespace {

using test::LocalServicesLine;
using test::LocalServicesProcess;
using Kind = LocalServicesLine::Kind;

constexpr char kPublishableKey[] = "sb_publishable_fakeHostedAuthKey0123456789ABCDEFGHIJ";
constexpr char kInstallId[] = "7e000000-0000-4000-8000-000000000001";

LocalServicesProcess::Options programOn(std::uint16_t firstPort) {
  LocalServicesProcess::Options options;
  options.program = ZELVANE_LOCAL_SERVICES_FILE;
  options.firstPort = firstPort;
  return options;
}

bool ended(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH; }

TEST(LocalServicesLineTest, ReadsTheLinesTheProgramPrints) {
  struct Case {
    const char* text;
    Kind kind;
    const char* subject;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"zelvane-local-services ready", Kind::ready, "", ""},
      {"e-mail code for user 6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f: 048213", Kind::emailCode,
       "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f", "048213"},
      {"TOTP factor f-1 enrolled; code now: 123456", Kind::totpEnrolled, "f-1", "123456"},
      {"TOTP code of factor f-1: 654321", Kind::totpCode, "f-1", "654321"},
      {"identity verification verified for user u-1", Kind::identityVerification, "u-1", ""},
      // Not a code of six digits, or not one of its lines.
      {"e-mail code for user u-1: 12345", Kind::other, "", ""},
      {"e-mail code for user u-1: 1234567", Kind::other, "", ""},
      {"TOTP code of factor f-1: 12a456", Kind::other, "", ""},
      {"identity verification started for user u-1: verified in 5 s", Kind::other, "", ""},
      {"zelvane-local-services ready ", Kind::other, "", ""},
      {"app server:        http://127.0.0.1:47100", Kind::other, "", ""},
      {"", Kind::other, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const LocalServicesLine line = LocalServicesLine::parse(c.text);
    EXPECT_EQ(line.kind, c.kind);
    EXPECT_EQ(line.subject, c.subject);
    EXPECT_EQ(line.code, c.code);
    EXPECT_EQ(line.text, c.text);
  }
}

// Sign-up with the hosted service, the account on the app server, the
// installation registered with the e-mailed code the program printed (a
// wrong code refused first), then a TOTP factor verified with the code the
// program printed for it: the session reaches aal2.
TEST(LocalServicesProcessTest, ANewUserSignsUpWithThePrintedCodes) {
  LocalServicesProcess services(programOn(27360));
  SystemClock clock;
  RealScheduler scheduler;
  auto http = std::make_shared<QtHttpClient>(scheduler);
  ZelvaneSupabaseAuthClient auth(
      ZelvaneSupabaseAuthConfig::fromValues(services.hostedAuthUrl(), kPublishableKey, "", "app.zelvane.example"), http,
      clock);
  ASSERT_TRUE(auth.isConfigured());
  const std::optional<ZelvaneSupabaseAuthSession> signedUp =
      runToCompletion(auth.signUpWithPassword("newcomer@example.com", "Correct-horse-1"));
  ASSERT_TRUE(signedUp.has_value());
  const std::string userId = signedUp->user().id;
  const std::string accessToken = signedUp->accessToken();

  auto keys = std::make_shared<FakeDeviceSigningKeyStore>();
  ZelvaneClientUpdateGate gate;
  ZelvaneApiClient::Dependencies d;
  d.deviceSigningKeyStore = keys;
  d.httpClient = http;
  d.config = ZelvaneApiConfig::fromSetting(services.appServerUrl() + "/");
  d.clientHeaderValue = std::string("windows/0.1.0+920");
  d.updateGate = &gate;
  InMemoryPreferencesStore preferences;
  d.deviceEnrollmentJournal = std::make_shared<DeviceEnrollmentJournal>(preferences);
  ZelvaneApiClient client(d);
  EXPECT_EQ(runToCompletion(client.createUser(accessToken, "en-US")).email, "newcomer@example.com");

  const std::string publicKey = keys->installUnboundKey(userId, Bytes(32, 0x7e), kInstallId);
  // The printed code, or with `wrong` another code of six digits.
  const auto register_ = [&](bool wrong) {
    const std::size_t from = services.lines().size();
    ZelvaneDeviceAuthorizationChallenge challenge = runToCompletion(
        client.startDeviceAuthorizationChallenge(accessToken, kInstallId, "Test machine", publicKey,
                                                 ZelvaneDeviceAuthorizationPurpose::registerInitial, userId));
    const std::optional<std::string> printed = services.waitForEmailCode(userId, from);
    EXPECT_TRUE(printed.has_value());
    const std::string signature = runToCompletion(client.signCandidateDeviceAuthorizationChallenge(challenge, userId));
    std::string code = printed.value_or("000000");
    if (wrong) code.back() = code.back() == '9' ? '0' : static_cast<char>(code.back() + 1);
    std::optional<ZelvaneUserSessionToken> issued;
    const ZelvaneDevice device = runToCompletion(client.completeDeviceAuthorizationChallenge(
        accessToken, signature, challenge, code, "Test machine",
        [&issued](const ZelvaneUserSessionToken& token) { issued = token; }, userId));
    EXPECT_EQ(device.publicKey, publicKey);
    return issued;
  };
  EXPECT_THROW(register_(true), ZelvaneApiException);
  const std::optional<ZelvaneUserSessionToken> session = register_(false);
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->userId, userId);

  const std::size_t from = services.lines().size();
  const ZelvaneSupabaseTotpEnrollment enrolment = runToCompletion(auth.enrollTotpFactor("Zelvane", *signedUp));
  const std::optional<std::string> totp = services.waitForTotpCode(enrolment.factor.id, from);
  ASSERT_TRUE(totp.has_value());
  const ZelvaneSupabaseMfaChallenge challenge =
      runToCompletion(auth.createMfaChallenge(enrolment.factor.id, *signedUp));
  const ZelvaneSupabaseAuthSession verified =
      runToCompletion(auth.verifyMfaChallenge(challenge.id, *totp, enrolment.factor.id, *signedUp));
  EXPECT_EQ(verified.authenticatorAssuranceLevel(), ZelvaneSupabaseAuthenticatorAssuranceLevel::aal2);

  EXPECT_TRUE(services.stop());
  EXPECT_FALSE(services.running());
}

// The program ends with the launcher, and a launcher whose program cannot
// get ready (its ports are taken) throws and leaves no process behind.
TEST(LocalServicesProcessTest, TheProgramEndsWithTheLauncherInEveryPath) {
  qint64 pid = 0;
  {
    LocalServicesProcess services(programOn(27365));
    pid = services.processId();
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(ended(pid));
    try {
      LocalServicesProcess second(programOn(27365));
      ADD_FAILURE() << "a second copy got ready on the same ports";
    } catch (const StateError& error) {
      EXPECT_NE(std::string(error.what()).find("cannot listen on 127.0.0.1:"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(services.running());
  }
  EXPECT_TRUE(ended(pid));

  // A program that ends before it is ready (sleep refuses the port option).
  try {
    LocalServicesProcess::Options options;
    options.program = "/bin/sleep";
    options.firstPort = 27370;
    LocalServicesProcess silent(options);
    ADD_FAILURE() << "sleep got ready";
  } catch (const StateError& error) {
    EXPECT_NE(std::string(error.what()).find("was not ready"), std::string::npos) << error.what();
  }
}

// With --commands-on-stdin the program takes the commands the launcher
// writes: each accepted one acknowledged, a malformed one refused on its
// error output; without the option its standard input is not read.
TEST(LocalServicesProcessTest, TakesCommandsOnItsStandardInputOnlyWithTheOption) {
  LocalServicesProcess::Options options = programOn(27380);
  options.arguments = {"--commands-on-stdin"};
  LocalServicesProcess services(options);
  const std::size_t from = services.lines().size();
  EXPECT_TRUE(services.command("fail-next package-store 1 422 invalid_request"));
  EXPECT_FALSE(services.command("fail-next package-store 0 422 invalid_request"));
  EXPECT_EQ(services.errorOutput(),
            "zelvane-local-services: command refused: the count is a whole number from 1 to 1000\n");
  EXPECT_TRUE(services.command("fail-next package-store 2 503 Z7 package uploads are not enabled"));
  std::vector<std::string> printed;
  for (std::size_t i = from; i < services.lines().size(); ++i) printed.push_back(services.lines()[i].text);
  EXPECT_EQ(printed, (std::vector<std::string>{
                         "scripted: the next 1 package store answers 422 invalid_request",
                         "scripted: the next 2 package stores answer 503 Z7 package uploads are not enabled",
                     }));
  EXPECT_TRUE(services.running());

  LocalServicesProcess deaf(programOn(27385));
  EXPECT_FALSE(deaf.command("fail-next package-store 1 422 invalid_request", std::chrono::seconds(2)));
  EXPECT_EQ(deaf.errorOutput(), "");
  EXPECT_TRUE(deaf.running());
}

}  // namespace
}  // namespace zelvane
