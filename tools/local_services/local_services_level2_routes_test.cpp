// The local app server's level-2 recovery, driven by the app's own API and
// hosted-auth clients: a public claim start reserves the authorization the
// bootstrap spends, the device step's recovery token hash is redeemed at the
// local hosted authentication, its recovery session begins the auth step,
// the new password's session completes it, and the target device is
// registered for the Z2 sessions, whose first session names the completed
// recovery's child authorization. Then the routes mounted on the local
// services' app server port.
#include "tools/local_services/local_services_level2_routes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/recovery/z7_level2_recovery_target.h"
#include "app/api/zelvane_api_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/crypto/ed25519.h"
#include "app/platform/http_client.h"
#include "app/recovery/current/recovery_public_link_route.h"
#include "app/recovery/level2/z7_level2_recovery_record.h"
#include "tests/support/api_test_harness.h"
#include "tests/support/p256_test_signer.h"
#include "tests/support/rigs/level2_drive_rig.h"
#include "tests/support/rigs/level2_root_completion_rig.h"
#include "tools/local_services/local_services.h"
#include "tools/local_services/local_services_commands.h"

namespace zelvane {
namespace {

constexpr char kEmail[] = "owner@example.com";
constexpr char kOldPassword[] = "Old-Password-1!";
constexpr char kNewPassword[] = "New-Password-2!";
constexpr char kTrigger[] = "0f000000-0000-4000-8000-000000000001";
constexpr char kTargetDevice[] = "0f000000-0000-4000-8000-0000000000d1";
constexpr char kTargetInstall[] = "0f000000-0000-4000-8000-0000000000d2";
constexpr char kLinkToken[] = "claim-link-token";
constexpr char kPreviousSession[] = "0f000000-0000-4000-8000-0000000000e1";

const Bytes kSeed(32, 0x3d);

std::string sign(const Bytes& message) { return base64UrlEncodeUnpadded(ed25519Sign(kSeed, message)); }

Z7Level2RecoveryTarget target() {
  return Z7Level2RecoveryTarget(kTargetDevice, kTargetInstall, 2, base64UrlEncodeUnpadded(ed25519PublicKey(kSeed)),
                                test::P256TestSigner::generate().publicJwk());
}

TEST(LocalServicesLevel2RoutesTest, AClaimedRecoveryIsDrivenThroughTheLocalHostedAuthentication) {
  ApiTestHarness h;
  const SystemClock clock;
  FakeHostedAuthServer hostedAuth(clock);
  FakeCurrentRecoveryRoutes claims(h.server, clock);
  FakeZ2SessionRoutes sessions(h.server, clock);
  LocalServicesLevel2Routes level2(h.server, clock, hostedAuth, claims, sessions);
  ZelvaneSupabaseAuthClient auth(ZelvaneSupabaseAuthConfig::fromValues(
                                     hostedAuth.baseUrl(), hostedAuth.publishableKey(), "", "app.zelvane.example"),
                                 h.scheduler, clock);
  const std::string userId = hostedAuth.addUser(kEmail, kOldPassword);
  level2.addAccount(kEmail, userId);
  claims.addLevel2Trigger(kTrigger, userId, 1);
  claims.setClaimLink(kTrigger, FakeCurrentRecoveryRoutes::ClaimLink{kLinkToken, std::nullopt});

  const RecoveryClaimSession claim =
      runToCompletion(h.client.startRecoveryClaimSessionWithToken(std::nullopt, target(), kLinkToken, kTrigger));
  const Z7Level2RecoveryBootstrap b = runToCompletion(h.client.bootstrapLevel2Recovery(claim.level2ResumeToken));
  EXPECT_EQ(b.authorizationId, claim.level2Recovery.authorizationId);
  EXPECT_EQ(b.userId, userId);
  EXPECT_EQ(b.targetDeviceId, kTargetDevice);
  EXPECT_EQ(b.currentAuthorityGeneration, 1);

  const Z7Level2DeviceAuthorization d = runToCompletion(h.client.authorizeLevel2RecoveryDevice(
      b.capability, b.challenge.challengeId(), "windows", sign(b.challenge.signingInput())));
  ASSERT_NE(sessions.deviceOf(userId), nullptr);
  EXPECT_EQ(sessions.deviceOf(userId)->deviceId, kTargetDevice);

  // The hash opens the recovery session at the hosted auth, once.
  const ZelvaneSupabaseAuthSession recovery =
      runToCompletion(auth.verifyRecoveryTokenHash(d.supabaseRecoveryTokenHash));
  EXPECT_ANY_THROW(runToCompletion(auth.verifyRecoveryTokenHash(d.supabaseRecoveryTokenHash)));
  // A token the hosted auth never issued is no session.
  try {
    runToCompletion(h.client.beginLevel2RecoveryAuth(d.authCapability, "not-a-hosted-auth-token"));
    ADD_FAILURE() << "began with an unknown token";
  } catch (const ZelvaneApiException& error) {
    EXPECT_EQ(error.statusCode(), 401);
  }
  const Z7Level2AuthCapability complete =
      runToCompletion(h.client.beginLevel2RecoveryAuth(d.authCapability, recovery.accessToken()));

  runToCompletion(auth.updatePassword(recovery.accessToken(), kNewPassword));
  const ZelvaneSupabaseAuthSession fresh = runToCompletion(auth.signInWithPassword(kEmail, kNewPassword));
  const std::optional<FakeLevel2RecoveryRoutes::HostedAuthSession> freshSession =
      FakeLevel2RecoveryRoutes::hostedAuthSessionOf(fresh.accessToken());
  ASSERT_TRUE(freshSession);
  EXPECT_EQ(freshSession->userId, userId);

  // The fresh sign-in is the password proof that reissues with the seal key.
  const Z7Level2ResponseResumeChallenge c = runToCompletion(h.client.startLevel2ResponseResumeChallenge(
      b.authorizationId, fresh.accessToken(), d.authCapability, ZelvaneZ7Level2CapabilityPhase::authBegin, userId));
  const Z7Level2ResponseResumeResult sealed = runToCompletion(
      h.client.completeLevel2ResponseResume(c.challengeId(), fresh.accessToken(), sign(c.signingInput())));
  EXPECT_TRUE(sealed.sessionSealKey);
  EXPECT_NE(sealed.capability, complete.authCapability);
  // The new installation's first Z2 session names the child authorization,
  // which the server takes only once the auth step completed.
  h.keys->installBoundKey(userId, kSeed, kTargetDevice, 1, kPreviousSession, kTargetInstall);
  h.server.addAccessToken(fresh.accessToken(), userId, kEmail);
  const auto challengeRefusal = [&](const std::string& authorizationId) {
    try {
      runToCompletion(h.client.startUserSessionChallenge(fresh.accessToken(), kTargetDevice, userId, std::nullopt,
                                                         authorizationId));
    } catch (const ZelvaneApiException& error) {
      return std::to_string(error.statusCode()) + " " + error.message();
    }
    return std::string();
  };
  EXPECT_EQ(challengeRefusal(b.childAuthorizationId), "403 recovery_authorization_invalid");

  const Z7Level2AuthCompletion completion =
      runToCompletion(h.client.completeLevel2RecoveryAuth(*sealed.capability, fresh.accessToken()));
  EXPECT_EQ(completion.authSessionId, freshSession->sessionId);
  EXPECT_EQ(completion.childAuthorizationId, b.childAuthorizationId);

  EXPECT_EQ(challengeRefusal(b.authorizationId), "403 recovery_authorization_invalid");
  const ZelvaneDeviceAuthorizationChallenge z2 = runToCompletion(h.client.startUserSessionChallenge(
      fresh.accessToken(), kTargetDevice, userId, std::nullopt, completion.childAuthorizationId));
  const std::string z2Signature = runToCompletion(h.client.signUserSessionChallenge(z2, userId));
  const ZelvaneUserSessionToken issued = runToCompletion(h.client.completeUserSessionChallenge(
      fresh.accessToken(), z2.challengeId(), z2Signature, userId, std::nullopt, completion.childAuthorizationId));
  EXPECT_EQ(issued.deviceId, kTargetDevice);
  EXPECT_EQ(sessions.issuedRecoveryAuthorizations(), std::vector<std::string>{completion.childAuthorizationId});

  // Once signed out, the session's token proves nothing.
  runToCompletion(auth.signOutLocal(fresh.accessToken()));
  try {
    runToCompletion(h.client.startLevel2ResponseResumeChallenge(b.authorizationId, fresh.accessToken(),
                                                                *sealed.capability,
                                                                ZelvaneZ7Level2CapabilityPhase::authComplete, userId));
    ADD_FAILURE() << "a signed-out session proved the password";
  } catch (const ZelvaneApiException& error) {
    EXPECT_EQ(error.statusCode(), 403);
    EXPECT_EQ(error.message(), "fresh_password_proof_required");
  }
}

// The whole program: a sign-up at the local hosted authentication makes the
// account recoverable, a claim started on the app server port reserves the
// authorization, and the hash of the device step opens the recovery session
// at the hosted-auth port.
TEST(LocalServicesLevel2RoutesTest, TheLocalServicesServeTheLevel2RecoveryOnTheirPorts) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    LocalServices services(27450, out);
    RealScheduler scheduler;
    const SystemClock clock;
    ZelvaneSupabaseAuthClient auth(
        ZelvaneSupabaseAuthConfig::fromValues("http://127.0.0.1:" + std::to_string(services.hostedAuthPort()),
                                              std::string(FakeHostedAuthServer::kDefaultPublishableKey), "",
                                              "app.zelvane.example"),
        scheduler, clock);
    auto keys = std::make_shared<FakeDeviceSigningKeyStore>();
    ZelvaneClientUpdateGate gate;
    ZelvaneApiClient::Dependencies d;
    d.deviceSigningKeyStore = keys;
    d.httpClient = std::make_shared<QtHttpClient>(scheduler);
    d.config = ZelvaneApiConfig::fromSetting("http://127.0.0.1:" + std::to_string(services.appServerPort()) + "/");
    d.clientHeaderValue = std::string(kApiTestClientHeader);
    d.updateGate = &gate;
    ZelvaneApiClient client(d);

    const std::optional<ZelvaneSupabaseAuthSession> signedUp =
        runToCompletion(auth.signUpWithPassword(kEmail, kOldPassword));
    ASSERT_TRUE(signedUp);
    const std::string userId = signedUp->user().id;
    services.recovery().routes().addLevel2Trigger(kTrigger, userId, 1);
    services.recovery().routes().setClaimLink(kTrigger, FakeCurrentRecoveryRoutes::ClaimLink{kLinkToken, std::nullopt});

    const RecoveryClaimSession claim =
        runToCompletion(client.startRecoveryClaimSessionWithToken(std::nullopt, target(), kLinkToken, kTrigger));
    const Z7Level2RecoveryBootstrap b = runToCompletion(client.bootstrapLevel2Recovery(claim.level2ResumeToken));
    EXPECT_EQ(b.userId, userId);
    const Z7Level2DeviceAuthorization device = runToCompletion(client.authorizeLevel2RecoveryDevice(
        b.capability, b.challenge.challengeId(), "windows", sign(b.challenge.signingInput())));
    const ZelvaneSupabaseAuthSession recovery =
        runToCompletion(auth.verifyRecoveryTokenHash(device.supabaseRecoveryTokenHash));
    EXPECT_EQ(recovery.user().id, userId);
    EXPECT_NO_THROW(runToCompletion(client.beginLevel2RecoveryAuth(device.authCapability, recovery.accessToken())));
    EXPECT_EQ(services.level2().routes().calls(), (std::vector<std::string>{"bootstrap", "device", "authBegin"}));
  }
  std::fclose(out);
}

// The app's own level-2 drive against the local services: a claim link of
// the signed-up account consumed on a fresh installation, then the real
// coordinator carries the trigger from its claim reservation through the
// device and auth steps, the password change at the local hosted
// authentication and the new installation's first Z2 session to the
// root's own owner-key completion (its Key Authority mount scripted; the
// completion over the real mount is level2/'s test), which takes the record
// and the session the drive hands it, and the committed record.
TEST(LocalServicesLevel2RoutesTest, TheAppsLevel2DriveRunsAgainstTheLocalServices) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    LocalServices services(27460, out);
    RealScheduler scheduler;
    const SystemClock clock;
    const std::string hostedAuthUrl = "http://127.0.0.1:" + std::to_string(services.hostedAuthPort());
    ZelvaneSupabaseAuthClient auth(
        ZelvaneSupabaseAuthConfig::fromValues(hostedAuthUrl, std::string(FakeHostedAuthServer::kDefaultPublishableKey),
                                              "", "app.zelvane.example"),
        scheduler, clock);
    const std::optional<ZelvaneSupabaseAuthSession> signedUp =
        runToCompletion(auth.signUpWithPassword(kEmail, kOldPassword));
    ASSERT_TRUE(signedUp);
    const std::string userId = signedUp->user().id;
    services.recovery().routes().addLevel2Trigger(kTrigger, userId, 1);
    services.recovery().routes().setClaimLink(kTrigger, FakeCurrentRecoveryRoutes::ClaimLink{kLinkToken, std::nullopt});

    test::Level2Installation installation(scheduler, clock);
    installation.start(
        test::Level2Installation::Endpoints{"http://127.0.0.1:" + std::to_string(services.appServerPort()),
                                            hostedAuthUrl, std::string(FakeHostedAuthServer::kDefaultPublishableKey)});
    test::Level2RootCompletion rootCompletion(installation);
    installation.reserveClaim(kTrigger, kLinkToken);
    const Z7Level2AuthCompletion completion = installation.drive();

    EXPECT_EQ(completion.userId, userId);
    // The record the local services built carried the whole owner-key
    // binding, and the completion mounted once for the new installation's
    // first session with its continuation open.
    const std::vector<std::string>& issued = services.sessions().issuedTokens();
    ASSERT_FALSE(issued.empty());
    EXPECT_EQ(rootCompletion.mounts,
              std::vector<std::string>{test::Level2RootCompletion::mountLine(issued.back(), userId)});
    EXPECT_FALSE(installation.process().runtime->defersHumanActivityRotation());
    const std::optional<Z7Level2RecoveryRecord> record = installation.record(kTrigger);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->stage(), Z7Level2RecoveryStage::ownerKeyCommitted);
    EXPECT_EQ(installation.level2Keys(), std::vector<std::string>{std::string(".record.") + kTrigger});
    const std::optional<FakeLevel2RecoveryRoutes::View> view =
        services.level2().routes().view(record->authorizationId().value_or(""));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->state, "AUTH_RESET_VERIFIED");
    EXPECT_EQ(view->childAuthorizationId, completion.childAuthorizationId);
    // The account now signs in with the new password only.
    EXPECT_NO_THROW(runToCompletion(auth.signInWithPassword(kEmail, test::Level2Installation::kNewPassword)));
    EXPECT_ANY_THROW(runToCompletion(auth.signInWithPassword(kEmail, kOldPassword)));
  }
  std::fclose(out);
}

// A current recovery on the local services from a fresh installation to the
// committed record: the account's owner on a new installation starts the
// recovery with the e-mail and proves it with the proof the services printed,
// which sends this installation's target with the signed request; the
// owner's continue link, consumed on the first installation, cancels it and
// the new installation asks again; the "recovery-grace"
// command moves it into its grace period and prints the claim link (the
// level-2 maturity is not scripted, so it counts as past); the link's claim
// is started through the current-recovery coordinator, pinned with the
// level-2 recovery, and the drive ends committed.
TEST(LocalServicesLevel2RoutesTest, ACurrentRecoveryRunsFromItsStartToTheCommittedRecord) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  const auto lastLineAfter = [out](const std::string& prefix) {
    std::fflush(out);
    std::rewind(out);
    std::string found;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, out) != nullptr) {
      std::string line(buffer);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      if (line.starts_with(prefix)) found = line.substr(prefix.size());
    }
    std::fseek(out, 0, SEEK_END);
    return found;
  };
  {
    LocalServices services(27470, out);
    RealScheduler scheduler;
    const SystemClock clock;
    const std::string hostedAuthUrl = "http://127.0.0.1:" + std::to_string(services.hostedAuthPort());
    ZelvaneSupabaseAuthClient auth(
        ZelvaneSupabaseAuthConfig::fromValues(hostedAuthUrl, std::string(FakeHostedAuthServer::kDefaultPublishableKey),
                                              "", "app.zelvane.example"),
        scheduler, clock);
    // The newcomer's account, with its first owner key at the Key Authority.
    const std::optional<ZelvaneSupabaseAuthSession> signedUp =
        runToCompletion(auth.signUpWithPassword(kEmail, kOldPassword));
    ASSERT_TRUE(signedUp);
    const std::string userId = signedUp->user().id;
    services.keyAuthority().owner(userId).authorityGeneration = 1;

    test::Level2Installation installation(scheduler, clock);
    installation.start(
        test::Level2Installation::Endpoints{"http://127.0.0.1:" + std::to_string(services.appServerPort()),
                                            hostedAuthUrl, std::string(FakeHostedAuthServer::kDefaultPublishableKey)});
    CurrentRecoveryCoordinator& current = *installation.process().current;
    const std::string origin = "http://localhost";

    EXPECT_EQ(runToCompletion(current.start(kEmail)).state(), "PENDING_EMAIL");
    const std::string proof = lastLineAfter(std::string("recovery e-mail proof for ") + kEmail + ": ");
    ASSERT_FALSE(proof.empty());
    // The proof verified, the installation's target goes with the signed request.
    EXPECT_EQ(runToCompletion(current.verifyEmail(proof)).state(), "RECOVERY_REQUESTED");

    // The owner is alive: the continue link of the mail, consumed on the
    // first installation, stops the request; the new installation's page
    // then shows it cancelled, and a restart there asks again.
    const std::string continueLink = lastLineAfter(std::string("recovery continue link for ") + kEmail + ": ");
    ASSERT_TRUE(continueLink.starts_with(origin)) << continueLink;
    const RecoveryPublicLinkRoute stop = RecoveryPublicLinkRoute::fromRouteName(continueLink.substr(origin.size()));
    {
      ZelvaneClientUpdateGate gate;
      ZelvaneApiClient::Dependencies d;
      d.deviceSigningKeyStore = std::make_shared<FakeDeviceSigningKeyStore>();
      d.httpClient = std::make_shared<QtHttpClient>(scheduler);
      d.config = ZelvaneApiConfig::fromSetting("http://127.0.0.1:" + std::to_string(services.appServerPort()) + "/");
      d.clientHeaderValue = std::string(kApiTestClientHeader);
      d.updateGate = &gate;
      const ZelvaneApiClient firstInstallation(d);
      runToCompletion(firstInstallation.continueRecoveryWithToken(stop.handle, stop.triggerId, stop.token));
      EXPECT_ANY_THROW(
          runToCompletion(firstInstallation.continueRecoveryWithToken(std::nullopt, stop.triggerId, "another-token")));
    }
    const std::optional<CurrentRecoveryIntakeRecord> cancelled = runToCompletion(current.refreshPage());
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->state(), "RECOVERY_CANCELLED");
    // The ended intake is cleared, and the recovery starts anew.
    EXPECT_FALSE(runToCompletion(current.restartAfterTerminal(cancelled->startId())));
    EXPECT_EQ(runToCompletion(current.start(kEmail)).state(), "PENDING_EMAIL");
    const std::string secondProof = lastLineAfter(std::string("recovery e-mail proof for ") + kEmail + ": ");
    ASSERT_NE(secondProof, proof);
    EXPECT_EQ(runToCompletion(current.verifyEmail(secondProof)).state(), "RECOVERY_REQUESTED");

    const LocalServicesCommandOutcome grace =
        runLocalServicesCommand(services, std::string("recovery-grace ") + kEmail);
    EXPECT_TRUE(grace.accepted) << grace.text;
    const std::string link = lastLineAfter(std::string("recovery claim link for ") + kEmail + ": ");
    ASSERT_TRUE(link.starts_with(origin)) << link;
    const RecoveryPublicLinkRoute route = RecoveryPublicLinkRoute::fromRouteName(link.substr(origin.size()));

    RecoveryClaimSession claim = runToCompletion(current.startClaim(route));
    EXPECT_EQ(claim.triggerId, route.triggerId);
    runToCompletion(installation.process().coordinator->persistClaimSession(std::move(claim)));
    const Z7Level2AuthCompletion completion = installation.drive();

    EXPECT_EQ(completion.userId, userId);
    const std::optional<Z7Level2RecoveryRecord> record = installation.record(route.triggerId);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->stage(), Z7Level2RecoveryStage::ownerKeyCommitted);
    EXPECT_EQ(installation.level2Keys(), std::vector<std::string>{".record." + route.triggerId});
    EXPECT_EQ(installation.ownerKeyCompletions.size(), 1u);
    EXPECT_NO_THROW(runToCompletion(auth.signInWithPassword(kEmail, test::Level2Installation::kNewPassword)));
  }
  std::fclose(out);
}

}  // namespace
}  // namespace zelvane
