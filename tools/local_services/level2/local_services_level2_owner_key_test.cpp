// The level-2 owner-key release on the local services, end to end: the
// newcomer's account signs up at the local hosted authentication and sets up
// its first owner key on its first installation (generation 1 at the local
// Key Authority, Share A time-locked to the round whose beacon the local
// drand relay serves); then a fresh installation runs the current recovery
// (its start, the printed e-mail proof, the signed request, the
// "recovery-grace" command and the printed claim link), and the level-2 drive
// hands over to the root's own owner-key completion over the real Key
// Authority mount: Share B released by the local Key Authority, Share A
// opened by the app's real time lock, the owner key rebuilt and committed
// under the new password as generation 2, stored as CURRENT on the new
// installation: the same key bytes the first set-up made.
#include "tools/local_services/level2/local_services_level2_owner_key.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/zelvane_api_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler.h"
#include "app/core/base64.h"
#include "app/core/clock.h"
#include "app/recovery/current/recovery_public_link_route.h"
#include "app/recovery/level2/z7_level2_recovery_record.h"
#include "tests/support/drand/fake_drand_relay.h"
#include "tests/support/rigs/level2_drive_rig.h"
#include "tests/support/rigs/level2_local_owner_key_rig.h"
#include "tools/local_services/local_services.h"
#include "tools/local_services/local_services_commands.h"

namespace zelvane {
namespace {

constexpr std::uint16_t kFirstPort = 27480;
constexpr char kEmail[] = "newcomer@example.com";
constexpr char kPassword[] = "Correct-Horse-Battery-9";
constexpr char kFirstDevice[] = "0e000000-0000-4000-8000-0000000000a1";
constexpr char kFirstInstall[] = "0e000000-0000-4000-8000-0000000000a2";
constexpr char kFirstSession[] = "0e000000-0000-4000-8000-0000000000a3";
constexpr char kOrigin[] = "http://localhost";

std::string urlOf(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

// The text after `prefix` of the last line the services printed with it.
std::string lastLineAfter(std::FILE* out, const std::string& prefix) {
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
}

TEST(LocalServicesLevel2OwnerKeyTest, ARecoveredInstallationCommitsTheAccountsOwnerKeyAsItsNextGeneration) {
  const char* library = std::getenv("ZELVANE_TLOCK_LIBRARY");
  ASSERT_NE(library, nullptr) << "ZELVANE_TLOCK_LIBRARY is not set";
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    LocalServices services(kFirstPort, out);
    RealScheduler scheduler;
    const SystemClock clock;
    const std::string hostedAuthUrl = urlOf(services.hostedAuthPort());
    ZelvaneSupabaseAuthClient auth(
        ZelvaneSupabaseAuthConfig::fromValues(hostedAuthUrl, std::string(FakeHostedAuthServer::kDefaultPublishableKey),
                                              "", "app.zelvane.example"),
        scheduler, clock);

    // The newcomer signs up; its first installation's device holds the
    // first session and sets up the owner key.
    const std::optional<ZelvaneSupabaseAuthSession> signedUp =
        runToCompletion(auth.signUpWithPassword(kEmail, kPassword));
    ASSERT_TRUE(signedUp);
    const std::string userId = signedUp->user().id;
    test::LocalFirstOwnerKey first(scheduler, clock,
                                   test::LocalFirstOwnerKey::Endpoints{urlOf(services.appServerPort()),
                                                                       urlOf(services.keyAuthorityPort()), library},
                                   services.keyAuthority().receiptSigner().publicKey(),
                                   test::FakeKeyAuthority::kReceiptKeyVersion, userId, kFirstDevice, kFirstInstall,
                                   kFirstSession);
    services.sessions().registerDevice(
        userId, FakeZ2SessionRoutes::Device{kFirstDevice, first.signingPublicKey(), kFirstInstall});
    const std::string firstToken =
        services.appServer().issueSession(userId, kFirstSession, kFirstDevice, 1, first.signingPublicKey());
    ASSERT_EQ(first.setUp(firstToken, signedUp->accessToken(), kPassword, 30), "ok");
    ASSERT_EQ(services.keyAuthority().owner(userId).authorityGeneration, 1);
    const ZelvaneZ7CurrentOwnerKeyMaterial before =
        runToCompletion(first.client().getZ7CurrentOwnerKeyMaterial(firstToken, userId));
    EXPECT_EQ(before.generation, 1);
    const std::optional<Bytes> ownerKey = first.storedCurrent(before.ownerKeyId, 1);
    ASSERT_TRUE(ownerKey);
    ASSERT_EQ(ownerKey->size(), 32u);
    // Share A went to the app server locked to the relay's beacon round.
    const std::optional<Json> shareA = services.level2OwnerKey().shareARegistration(userId, 1);
    ASSERT_TRUE(shareA);
    EXPECT_EQ(shareA->value("time_lock_round", std::int64_t{0}), FakeDrandRelay::kBeaconRound);
    EXPECT_EQ(first.timeLock().lockedFrequencies, std::vector<std::int64_t>{30});
    // No recovery authorized this device: it gets no release.
    try {
      runToCompletion(first.client().prepareZ7Level2OwnerKeyRelease(
          "0e000000-0000-4000-8000-0000000000b1", base64UrlEncodeUnpadded(Bytes(64, 0x5a)),
          "0e000000-0000-4000-8000-0000000000b2", firstToken, signedUp->accessToken(), first.recipientPublicJwk(),
          first.signingPublicKey(), userId));
      ADD_FAILURE() << "a device no recovery authorized was released Share B";
    } catch (const ZelvaneApiException& refusal) {
      EXPECT_EQ(refusal.statusCode(), 404);
    }

    // A fresh installation recovers the account.
    test::Level2Installation installation(scheduler, clock);
    installation.start(test::Level2Installation::Endpoints{urlOf(services.appServerPort()), hostedAuthUrl,
                                                           std::string(FakeHostedAuthServer::kDefaultPublishableKey)});
    test::Level2LocalOwnerKey completion(
        installation,
        test::Level2LocalOwnerKey::Endpoints{urlOf(services.keyAuthorityPort()), urlOf(services.drandRelayPort()),
                                             services.receiptKeyPin(), library});
    CurrentRecoveryCoordinator& current = *installation.process().current;
    EXPECT_EQ(runToCompletion(current.start(kEmail)).state(), "PENDING_EMAIL");
    const std::string proof = lastLineAfter(out, std::string("recovery e-mail proof for ") + kEmail + ": ");
    ASSERT_FALSE(proof.empty());
    EXPECT_EQ(runToCompletion(current.verifyEmail(proof)).state(), "RECOVERY_REQUESTED");
    const LocalServicesCommandOutcome grace =
        runLocalServicesCommand(services, std::string("recovery-grace ") + kEmail);
    ASSERT_TRUE(grace.accepted) << grace.text;
    const std::string link = lastLineAfter(out, std::string("recovery claim link for ") + kEmail + ": ");
    ASSERT_TRUE(link.starts_with(kOrigin)) << link;
    const RecoveryPublicLinkRoute route =
        RecoveryPublicLinkRoute::fromRouteName(link.substr(std::string(kOrigin).size()));
    RecoveryClaimSession claim = runToCompletion(current.startClaim(route));
    runToCompletion(installation.process().coordinator->persistClaimSession(std::move(claim)));
    const Z7Level2AuthCompletion done = installation.drive();
    EXPECT_EQ(done.userId, userId);

    const std::optional<Z7Level2RecoveryRecord> record = installation.record(route.triggerId);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->stage(), Z7Level2RecoveryStage::ownerKeyCommitted);
    EXPECT_EQ(completion.completions, 1);
    // Committed at the local Key Authority as generation 2, and the app
    // server's CURRENT material follows.
    EXPECT_EQ(services.keyAuthority().owner(userId).authorityGeneration, 2);
    EXPECT_TRUE(completion.failures.empty()) << completion.failures.front();
    const auto committed = [&] {
      for (const auto& [operationId, candidate] : services.keyAuthority().owner(userId).candidates) {
        if (candidate.state == "COMMITTED" && candidate.proposedGeneration == 2) return candidate.purpose;
      }
      return std::string("none");
    };
    EXPECT_EQ(committed(), "level2-recovery");
    // Share B was released once, for the new installation.
    int prepares = 0;
    int finalizes = 0;
    for (const test::FakeLevel2OwnerKeyRoutes::Call& call : services.level2OwnerKey().calls()) {
      prepares += call.route == "prepare";
      finalizes += call.route == "finalize";
    }
    EXPECT_EQ(prepares, 1);
    EXPECT_EQ(finalizes, 1);
    // The new installation stores the account's own owner key as CURRENT.
    const std::string authorityOwnerKeyId = record->candidateAuthorityOwnerKeyId().value_or("");
    ASSERT_FALSE(authorityOwnerKeyId.empty());
    EXPECT_EQ(completion.storedCurrent(userId, authorityOwnerKeyId, 2), ownerKey);
    // The account signs in with the new password only.
    EXPECT_NO_THROW(runToCompletion(auth.signInWithPassword(kEmail, test::Level2Installation::kNewPassword)));
    EXPECT_ANY_THROW(runToCompletion(auth.signInWithPassword(kEmail, kPassword)));
  }
  std::fclose(out);
}

}  // namespace
}  // namespace zelvane
