// The local app server's profile-update start, driven by the app's own API
// client over loopback HTTP: the pending candidate beside CURRENT, CURRENT
// advancing after the delay, the completed key's 409 and the other purposes
// left to the routes before. Then the identity documents section itself over
// the same client: it starts a profile update and adopts the pending profile,
// once with a given hosted session and once through the fake hosted auth's
// password sign-in and TOTP challenge.
#include "tools/local_services/profile_update/local_services_profile_update_routes.h"

#include <gtest/gtest.h>

#include <QTest>

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/api/account/kyc_profile.h"
#include "app/api/client/zelvane_api_exception.h"
#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler.h"
#include "app/core/clock_fake.h"
#include "app/settings/identity/identity_documents_section_rig_fake.h"
#include "tests/support/api_test_harness.h"
#include "tests/support/hosted_auth/fake_hosted_auth_server.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

// Sent as the step-up token by Rig::start and also put into the hosted session given to the
// section below.
constexpr char kStepUp[] = "eyJhbGciOiJub25lIn0.eyJhYWwiOiJhYWwxIn0.c2ln";
constexpr char kKey[] = "1b2c3d4e-5f60-4a7b-8c9d-0e1f2a3b4c5d";

// The member order matters: the profiles and routes need the server inside the harness, and the
// report callback writes to lines. Destruction runs backwards, so the routes go first and take a
// waiting timer with them before lines and profiles disappear. The 300 ms delay leaves time to
// look at the pending state and still keeps the tests short.
struct Rig {
  ApiTestHarness h;
  test::FakeRootHydrationRoutes profiles{h.server};
  std::vector<std::string> lines;
  LocalServicesProfileUpdateRoutes routes{h.server, profiles,
                                          [this](const std::string& line) { lines.push_back(line); }, 300ms};

  // Blocks until the client's call is done; a refusal by the server comes out as an exception,
  // which failureOf can catch.
  KycProviderSession start(const char* key, KycPurpose purpose = KycPurpose::profileUpdate) {
    return runToCompletion(
        h.client.kycStart(key, "en", purpose, h.token, h.userId(), std::string("IT"), std::string(kStepUp)));
  }
  // Reads over the client and not from the map, so the JSON of profileText also has to pass the
  // client's own parsing.
  ZelvaneKycProfileState profile() {
    return runToCompletion(h.client.getKycProfile(h.token, h.userId())).toAppProfileState();
  }
};

// Null means that the call threw nothing. Any exception type is caught, and the caller rethrows
// the pointer to look at its type and contents.
std::exception_ptr failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// The profile read and the repeated start have to finish within 300 ms of the first start, or the
// pending candidate would already be gone.
TEST(LocalServicesProfileUpdateRoutesTest, AStartShowsThePendingUpdateAndCurrentAdvancesAfterTheDelay) {
  Rig rig;
  const KycProviderSession session = rig.start(kKey);
  EXPECT_EQ(session.startDisposition(), KycStartDisposition::processing);
  EXPECT_FALSE(session.verificationUrl);
  // The whole list is compared, so an extra line would fail too. The rig's 300 ms divided by 1000
  // gives the 0.
  EXPECT_EQ(rig.lines, (std::vector<std::string>{"profile update started for user " + rig.h.userId() +
                                                 ": CURRENT advances in 0 s"}));

  const ZelvaneKycProfileState pending = rig.profile();
  ASSERT_TRUE(pending.ownerIdentity.current);
  EXPECT_EQ(pending.ownerIdentity.current->versionId, LocalServicesProfileUpdateRoutes::versionIdOf(1));
  ASSERT_TRUE(pending.ownerIdentity.pending);
  EXPECT_EQ(pending.ownerIdentity.pending->purpose, "PROFILE_UPDATE");
  EXPECT_EQ(pending.ownerIdentity.pending->intentState, "PROVIDER_PENDING");
  // The same key again while pending: the same session.
  EXPECT_EQ(rig.start(kKey), session);

  // Longer than the 300 ms delay, and qWait processes Qt events meanwhile; a plain sleep would
  // keep the timer from firing.
  QTest::qWait(500);
  const ZelvaneKycProfileState advanced = rig.profile();
  ASSERT_TRUE(advanced.ownerIdentity.current);
  EXPECT_EQ(advanced.ownerIdentity.current->versionId, LocalServicesProfileUpdateRoutes::versionIdOf(2));
  // By profileText, generation 1 was reconciled at 09:00 and generation 2 at 10:00 on the same
  // day.
  EXPECT_GT(advanced.ownerIdentity.current->archiveReconciledAt, pending.ownerIdentity.current->archiveReconciledAt);
  EXPECT_FALSE(advanced.ownerIdentity.pending);
  EXPECT_EQ(rig.lines.back(), "profile update reconciled for user " + rig.h.userId() + ": CURRENT version 2");

  // The key now belongs to a completed intent.
  const std::exception_ptr refusal = failureOf([&] { rig.start(kKey); });
  ASSERT_TRUE(refusal);
  // Only the API exception is caught here; any other type leaves the test body and fails the test.
  try {
    std::rethrow_exception(refusal);
  } catch (const ZelvaneApiException& error) {
    EXPECT_EQ(error.statusCode(), 409);
    EXPECT_EQ(error.message(), "idempotency_key belongs to a completed identity intent");
  }
  // A new key starts the next update on the advanced CURRENT.
  rig.start("2c3d4e5f-6071-4b8c-9d0e-1f2a3b4c5d6e");
  // Starting does not move CURRENT: it stays at 2 while the candidate carries generation 3, until
  // the second timer fires.
  EXPECT_EQ(rig.profile().ownerIdentity.current->versionId, LocalServicesProfileUpdateRoutes::versionIdOf(2));
  EXPECT_TRUE(rig.profile().ownerIdentity.pending);
}

// The start fails because nothing here accepts that purpose. The empty lines and the absent
// profile entry show that these routes declined before changing any state.
TEST(LocalServicesProfileUpdateRoutesTest, OtherPurposesAreLeftToTheRoutesBefore) {
  Rig rig;
  EXPECT_TRUE(failureOf([&] { rig.start(kKey, KycPurpose::onboarding); }));
  EXPECT_TRUE(rig.lines.empty());
  EXPECT_FALSE(rig.profiles.kycProfiles.contains(rig.h.userId()));
}

// The section's services with the device session of the harness and the API
// client's KYC calls; the rest stays the rig's.
IdentityDocumentsServices overClient(Rig& rig, testing::IdentityDocumentsRig& section) {
  // Begins with the rig's services and replaces only the calls set below, so both rigs must
  // outlive the result and whatever uses it.
  IdentityDocumentsServices services = section.services();
  const ZelvaneRuntimeSession device(rig.h.userId(), rig.h.sessionId(), rig.h.deviceId(), rig.h.deviceGeneration(),
                                     "zelvane-api", rig.h.token, UtcInstant::fromSeconds(4102444800),
                                     UtcInstant::fromSeconds(4102444800));
  // The session is built once and copied into the closure, so the section gets the harness's
  // identity and token without any bootstrap.
  services.ensureBootstrapped = [device]() -> QCoro::Task<std::optional<ZelvaneRuntimeSession>> { co_return device; };
  services.matchesRuntimeSession = [](const ZelvaneRuntimeSession&) { return true; };
  // Ignores the step-up arguments and returns the same device session, so a refresh changes
  // neither the token nor the user.
  services.refreshWithSupabaseStepUp = [device](std::string, ZelvaneZ2EmailOtpResolverPtr, std::string,
                                                std::string) -> QCoro::Task<ZelvaneRuntimeSession> {
    co_return device;
  };
  // The closures copy this pointer and not a reference to a local, so they stay valid after this
  // function returns, as long as the rig lives.
  const ZelvaneApiClient* client = &rig.h.client;
  services.kycStart = [client](std::string key, std::string locale, KycPurpose purpose, std::string token,
                               std::string user, std::optional<std::string> routing,
                               std::optional<std::string> stepUp) {
    return client->kycStart(std::move(key), std::move(locale), purpose, std::move(token), std::move(user),
                            std::move(routing), std::move(stepUp));
  };
  // A coroutine, unlike kycStart above, because the client's answer must be converted to the app's
  // profile state before it is returned.
  services.readKycProfile = [client](std::string token, std::string user) -> QCoro::Task<ZelvaneKycProfileState> {
    auto read = client->getKycProfile(std::move(token), std::move(user));
    const KycProfile profile = co_await std::move(read);
    co_return profile.toAppProfileState();
  };
  return services;
}

// Alternates the rig's own running with a short real wait in which Qt events are processed,
// because the section depends on both. It gives up after 40 rounds, about 0.8 s of real waiting,
// and returns even if the section is still busy, so the caller has to check the outcome.
void runWhileBusy(testing::IdentityDocumentsRig& section, IdentityDocumentsSection& identity) {
  for (int i = 0; i < 40 && identity.busy(); ++i) {
    section.runFor(1s);
    QTest::qWait(20);
  }
}

TEST(LocalServicesProfileUpdateRoutesTest, TheIdentitySectionStartsAProfileUpdateOverTheClient) {
  Rig rig;
  // Before a first start the map has no entry for the user. Generation 1 is also what start()
  // assumes for a new user, so the seeded identity and the later pending text agree.
  rig.profiles.kycProfiles[rig.h.userId()] = LocalServicesProfileUpdateRoutes::profileText(rig.h.userId(), 1, false);

  testing::IdentityDocumentsRig section;
  // A snapshot from before the start, without a candidate; the pending check below therefore
  // proves that the section passed on a newer profile.
  section.profile = rig.profile();
  section.givenSession = testing::hostedSession(testing::kIdentityEmail, kStepUp, false);
  IdentityDocumentsServices services = overClient(rig, section);
  IdentityDocumentsSection identity(services, ZelvaneLocale(QStringLiteral("en")),
                                    [] { return UtcInstant::fromSeconds(testing::kIdentityNowSeconds); });
  identity.startProfileUpdate();
  runWhileBusy(section, identity);
  EXPECT_FALSE(identity.busy());
  EXPECT_EQ(section.snacks, (std::vector<std::string>{"Identity update started."}));
  ASSERT_TRUE(section.profile.ownerIdentity.pending);
  EXPECT_EQ(section.profile.ownerIdentity.pending->purpose, "PROFILE_UPDATE");
  ASSERT_FALSE(rig.lines.empty());
  // The front line and not the last, since the 300 ms timer may already have added the reconciled
  // line while the section was busy.
  EXPECT_EQ(rig.lines.front(), "profile update started for user " + rig.h.userId() + ": CURRENT advances in 0 s");
}

TEST(LocalServicesProfileUpdateRoutesTest, ThePasswordAndTotpStepUpGoesThroughTheHostedAuth) {
  Rig rig;
  rig.profiles.kycProfiles[rig.h.userId()] = LocalServicesProfileUpdateRoutes::profileText(rig.h.userId(), 1, false);
  // Shared by the auth server and its client, and moved only by advance(), so the TOTP codes
  // computed below match the server's time.
  FakeClock clock(UtcInstant::fromSeconds(1'800'000'000));
  RealScheduler scheduler;
  FakeHostedAuthServer hostedAuth(clock);
  const std::string password = "Correct-horse-1";
  hostedAuth.addUser(testing::kIdentityEmail, password);
  ZelvaneSupabaseAuthClient hosted(ZelvaneSupabaseAuthConfig::fromValues(
                                       hostedAuth.baseUrl(), hostedAuth.publishableKey(), "", "app.zelvane.example"),
                                   scheduler, clock);
  // The owner enrolled an authenticator earlier.
  const auto enrolling = runToCompletion(hosted.signInWithPassword(testing::kIdentityEmail, password));
  const auto enrollment = runToCompletion(hosted.enrollTotpFactor("Phone", enrolling));
  const auto first = runToCompletion(hosted.createMfaChallenge(enrollment.factor.id, enrolling));
  // Answering this first challenge confirms the factor, so that the later password sign-in is
  // followed by a request for a code.
  runToCompletion(hosted.verifyMfaChallenge(
      first.id, FakeHostedAuthServer::totpCode(enrollment.secret, clock.now().secondsSinceEpoch()),
      enrollment.factor.id, enrolling));
  // Moves past the usual 30-second TOTP step, so the code typed later belongs to another step than
  // the one used for enrolling.
  clock.advance(std::chrono::seconds(60));

  testing::IdentityDocumentsRig section;
  section.profile = rig.profile();
  IdentityDocumentsServices services = overClient(rig, section);
  // The four hosted calls below go to the real client through this pointer; hosted is declared
  // before the section and so outlives it.
  ZelvaneSupabaseAuthClient* client = &hosted;
  services.signInWithPassword = [client](std::string email, std::string typed) {
    return client->signInWithPassword(std::move(email), std::move(typed));
  };
  services.createMfaHandoff = [client](ZelvaneSupabaseAuthSession session) {
    return client->createMfaHandoff(std::move(session));
  };
  services.createMfaChallenge = [client](std::string factorId, ZelvaneSupabaseAuthSession session) {
    return client->createMfaChallenge(std::move(factorId), std::move(session));
  };
  services.verifyMfaChallenge = [client](std::string challengeId, std::string code, std::string factorId,
                                         ZelvaneSupabaseAuthSession session) {
    return client->verifyMfaChallenge(std::move(challengeId), std::move(code), std::move(factorId), std::move(session));
  };
  // Captured by reference below, so it has to be declared before the section that may call the
  // closure.
  std::string stepUpToken;
  services.rememberHostedSession = [&stepUpToken](ZelvaneSupabaseAuthSession session,
                                                  std::int64_t) -> QCoro::Task<void> {
    stepUpToken = session.accessToken();
    co_return;
  };
  IdentityDocumentsSection identity(services, ZelvaneLocale(QStringLiteral("en")),
                                    [] { return UtcInstant::fromSeconds(testing::kIdentityNowSeconds); });
  identity.startProfileUpdate();
  // Waits up to about 400 ms for the prompt. The loop ends silently either way, and the assertion
  // after it turns a missing prompt into a failure.
  for (int i = 0; i < 40 && identity.promptKind() != "password"; ++i) QTest::qWait(10);
  ASSERT_EQ(identity.promptKind(), "password");
  identity.submitPrompt(QString::fromStdString(password));
  for (int i = 0; i < 40 && identity.promptKind() != "mfa"; ++i) QTest::qWait(10);
  ASSERT_EQ(identity.promptKind(), "mfa");
  // The code is typed with a space in front, and the update still has to start.
  identity.submitPrompt(
      QString::fromStdString(" " + FakeHostedAuthServer::totpCode(enrollment.secret, clock.now().secondsSinceEpoch())));
  runWhileBusy(section, identity);

  EXPECT_EQ(section.snacks, (std::vector<std::string>{"Identity update started."}));
  // The root got the stepped-up session, and its token went with the start.
  ASSERT_FALSE(stepUpToken.empty());
  // Rebuilds a session from the bare token, so the level is read from the token itself; aal2 is
  // the level Supabase gives after a second factor.
  EXPECT_EQ(
      ZelvaneSupabaseAuthSession(stepUpToken, "bearer", std::nullopt, std::nullopt, {}).authenticatorAssuranceLevel(),
      ZelvaneSupabaseAuthenticatorAssuranceLevel::aal2);
  ASSERT_TRUE(section.profile.ownerIdentity.pending);
  EXPECT_EQ(section.profile.ownerIdentity.pending->purpose, "PROFILE_UPDATE");
}

}  // namespace
}  // namespace zelvane
