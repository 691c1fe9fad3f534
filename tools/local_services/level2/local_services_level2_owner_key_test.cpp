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
// installation: the same key bytes the first set-up made. Then the same run
// with the new installation's process dying at each of its Key Authority
// posts, before the post acts and after it acted, and the program started
// again over its stores.
#include "tools/local_services/level2/local_services_level2_owner_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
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

using test::DurableStepCut;

constexpr std::uint16_t kFirstPort = 27480;
constexpr char kEmail[] = "newcomer@example.com";
constexpr char kPassword[] = "Correct-Horse-Battery-9";
constexpr char kFirstDevice[] = "0e000000-0000-4000-8000-0000000000a1";
constexpr char kFirstInstall[] = "0e000000-0000-4000-8000-0000000000a2";
constexpr char kFirstSession[] = "0e000000-0000-4000-8000-0000000000a3";
constexpr char kOrigin[] = "http://localhost";

std::string urlOf(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& failure) {
    return failure.what();
  }
  return "";
}

// The local services, the newcomer's account with its first owner key, and
// a fresh installation whose root completes a level-2 recovery.
struct LocalRecovery {
  LocalRecovery()
      : out(std::tmpfile()),
        services(kFirstPort, out),
        auth(ZelvaneSupabaseAuthConfig::fromValues(urlOf(services.hostedAuthPort()),
                                                   std::string(FakeHostedAuthServer::kDefaultPublishableKey), "",
                                                   "app.zelvane.example"),
             scheduler, clock) {}
  ~LocalRecovery() { std::fclose(out); }

  // The text after `prefix` of the last line the services printed with it.
  std::string lastLineAfter(const std::string& prefix) {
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

  // The sign-up, then the first set-up on the first installation, whose
  // device holds the account's first session.
  void setUpFirstOwnerKey() {
    const std::optional<ZelvaneSupabaseAuthSession> signedUp =
        runToCompletion(auth.signUpWithPassword(kEmail, kPassword));
    ASSERT_TRUE(signedUp);
    userId = signedUp->user().id;
    stepUpToken = signedUp->accessToken();
    first = std::make_unique<test::LocalFirstOwnerKey>(
        scheduler, clock,
        test::LocalFirstOwnerKey::Endpoints{urlOf(services.appServerPort()), urlOf(services.keyAuthorityPort()),
                                            library},
        services.keyAuthority().receiptSigner().publicKey(), test::FakeKeyAuthority::kReceiptKeyVersion, userId,
        kFirstDevice, kFirstInstall, kFirstSession);
    services.sessions().registerDevice(
        userId, FakeZ2SessionRoutes::Device{kFirstDevice, first->signingPublicKey(), kFirstInstall});
    firstToken = services.appServer().issueSession(userId, kFirstSession, kFirstDevice, 1, first->signingPublicKey());
    ASSERT_EQ(first->setUp(firstToken, stepUpToken, kPassword, 30), "ok");
    before = runToCompletion(first->client().getZ7CurrentOwnerKeyMaterial(firstToken, userId));
    ownerKey = first->storedCurrent(before.ownerKeyId, 1);
    ASSERT_TRUE(ownerKey);
  }

  // A fresh installation runs the current recovery to its claim, pinned for
  // the level-2 drive.
  void claimOnANewInstallation() {
    installation = std::make_unique<test::Level2Installation>(scheduler, clock);
    installation->start(test::Level2Installation::Endpoints{urlOf(services.appServerPort()),
                                                            urlOf(services.hostedAuthPort()),
                                                            std::string(FakeHostedAuthServer::kDefaultPublishableKey)});
    completion = std::make_unique<test::Level2LocalOwnerKey>(
        *installation,
        test::Level2LocalOwnerKey::Endpoints{urlOf(services.keyAuthorityPort()), urlOf(services.drandRelayPort()),
                                             services.receiptKeyPin(), library});
    CurrentRecoveryCoordinator& current = *installation->process().current;
    ASSERT_EQ(runToCompletion(current.start(kEmail)).state(), "PENDING_EMAIL");
    const std::string proof = lastLineAfter(std::string("recovery e-mail proof for ") + kEmail + ": ");
    ASSERT_FALSE(proof.empty());
    ASSERT_EQ(runToCompletion(current.verifyEmail(proof)).state(), "RECOVERY_REQUESTED");
    const LocalServicesCommandOutcome grace =
        runLocalServicesCommand(services, std::string("recovery-grace ") + kEmail);
    ASSERT_TRUE(grace.accepted) << grace.text;
    const std::string link = lastLineAfter(std::string("recovery claim link for ") + kEmail + ": ");
    ASSERT_TRUE(link.starts_with(kOrigin)) << link;
    const RecoveryPublicLinkRoute route =
        RecoveryPublicLinkRoute::fromRouteName(link.substr(std::string(kOrigin).size()));
    triggerId = route.triggerId;
    RecoveryClaimSession claim = runToCompletion(current.startClaim(route));
    runToCompletion(installation->process().coordinator->persistClaimSession(std::move(claim)));
  }

  // The candidates the local Key Authority committed: "<purpose> <generation>".
  std::vector<std::string> committedCandidates() {
    std::vector<std::string> committed;
    for (const auto& [operationId, candidate] : services.keyAuthority().owner(userId).candidates) {
      if (candidate.state == "COMMITTED") {
        committed.push_back(candidate.purpose + " " + std::to_string(candidate.proposedGeneration));
      }
    }
    std::sort(committed.begin(), committed.end());
    return committed;
  }
  int releaseCalls(const std::string& route) {
    int count = 0;
    for (const test::FakeLevel2OwnerKeyRoutes::Call& call : services.level2OwnerKey().calls()) {
      count += call.route == route;
    }
    return count;
  }

  // The recovery ended committed, and the owner key with it, once, as
  // generation 2 at the local Key Authority; the app server's CURRENT
  // material names generation 2 with the re-key verifier of generation 1:
  // the same owner key. The new password signs in, the old one no more.
  void expectTheOwnerKeyCommittedAsGenerationTwo() {
    const std::optional<Z7Level2RecoveryRecord> record = installation->record(triggerId);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->stage(), Z7Level2RecoveryStage::ownerKeyCommitted);
    EXPECT_EQ(services.keyAuthority().owner(userId).authorityGeneration, 2);
    EXPECT_EQ(committedCandidates(), (std::vector<std::string>{"level2-recovery 2", "onboarding 1"}));
    const ZelvaneZ7CurrentOwnerKeyMaterial after =
        runToCompletion(first->client().getZ7CurrentOwnerKeyMaterial(firstToken, userId));
    EXPECT_EQ(after.generation, 2);
    EXPECT_EQ(after.ownerKeyId, record->candidateAuthorityOwnerKeyId().value_or(""));
    EXPECT_EQ(after.sourceOperationId, record->operationId().value_or(""));
    EXPECT_EQ(after.rekeyVerifierSha256, before.rekeyVerifierSha256) << "another owner key";
    EXPECT_NO_THROW(runToCompletion(auth.signInWithPassword(kEmail, test::Level2Installation::kNewPassword)));
    EXPECT_ANY_THROW(runToCompletion(auth.signInWithPassword(kEmail, kPassword)));
  }

  const char* library = std::getenv("ZELVANE_TLOCK_LIBRARY");
  std::FILE* out;
  RealScheduler scheduler;
  const SystemClock clock;
  LocalServices services;
  ZelvaneSupabaseAuthClient auth;
  std::string userId;
  std::string stepUpToken;
  std::string firstToken;
  std::unique_ptr<test::LocalFirstOwnerKey> first;
  ZelvaneZ7CurrentOwnerKeyMaterial before;
  std::optional<Bytes> ownerKey;
  std::unique_ptr<test::Level2Installation> installation;
  std::unique_ptr<test::Level2LocalOwnerKey> completion;
  std::string triggerId;
};

TEST(LocalServicesLevel2OwnerKeyTest, ARecoveredInstallationCommitsTheAccountsOwnerKeyAsItsNextGeneration) {
  ASSERT_NE(std::getenv("ZELVANE_TLOCK_LIBRARY"), nullptr) << "ZELVANE_TLOCK_LIBRARY is not set";
  LocalRecovery w;
  ASSERT_NO_FATAL_FAILURE(w.setUpFirstOwnerKey());
  EXPECT_EQ(w.services.keyAuthority().owner(w.userId).authorityGeneration, 1);
  EXPECT_EQ(w.before.generation, 1);
  EXPECT_EQ(w.ownerKey->size(), 32u);
  // Share A went to the app server locked to the relay's beacon round.
  const std::optional<Json> shareA = w.services.level2OwnerKey().shareARegistration(w.userId, 1);
  ASSERT_TRUE(shareA);
  EXPECT_EQ(shareA->value("time_lock_round", std::int64_t{0}), FakeDrandRelay::kBeaconRound);
  EXPECT_EQ(w.first->timeLock().lockedFrequencies, std::vector<std::int64_t>{30});
  // No recovery authorized the first installation's device: it gets no release.
  try {
    runToCompletion(w.first->client().prepareZ7Level2OwnerKeyRelease(
        "0e000000-0000-4000-8000-0000000000b1", base64UrlEncodeUnpadded(Bytes(64, 0x5a)),
        "0e000000-0000-4000-8000-0000000000b2", w.firstToken, w.stepUpToken, w.first->recipientPublicJwk(),
        w.first->signingPublicKey(), w.userId));
    ADD_FAILURE() << "a device no recovery authorized was released Share B";
  } catch (const ZelvaneApiException& refusal) {
    EXPECT_EQ(refusal.statusCode(), 404);
  }

  ASSERT_NO_FATAL_FAILURE(w.claimOnANewInstallation());
  const Z7Level2AuthCompletion done = w.installation->drive();
  EXPECT_EQ(done.userId, w.userId);
  EXPECT_EQ(w.completion->completions, 1);
  EXPECT_EQ(w.completion->failures, std::vector<std::string>{});
  // Share B was released once, to the new installation.
  EXPECT_EQ(w.releaseCalls("prepare"), 1);
  EXPECT_EQ(w.releaseCalls("finalize"), 1);
  ASSERT_NO_FATAL_FAILURE(w.expectTheOwnerKeyCommittedAsGenerationTwo());
  // The new installation stores the account's own owner key as CURRENT.
  const std::optional<Z7Level2RecoveryRecord> record = w.installation->record(w.triggerId);
  EXPECT_EQ(w.completion->storedCurrent(w.userId, record->candidateAuthorityOwnerKeyId().value_or(""), 2), w.ownerKey);
}

// The new installation's process dies at each Key Authority post of the
// completion, before the post acts and after it acted (its answer lost); the
// next start of the program resumes (or finds the recovery committed) and
// ends with the owner key committed once as generation 2.
TEST(LocalServicesLevel2OwnerKeyTest, AProcessDeathAtEachKeyAuthorityPostResumesToOneCommittedOwnerKey) {
  ASSERT_NE(std::getenv("ZELVANE_TLOCK_LIBRARY"), nullptr) << "ZELVANE_TLOCK_LIBRARY is not set";
  std::vector<std::size_t> posts;
  std::vector<std::string> steps;
  {
    LocalRecovery w;
    ASSERT_NO_FATAL_FAILURE(w.setUpFirstOwnerKey());
    ASSERT_NO_FATAL_FAILURE(w.claimOnANewInstallation());
    w.installation->cut.arm(std::numeric_limits<std::size_t>::max(), DurableStepCut::At::before);
    w.installation->drive();
    steps = w.installation->cut.steps();
  }
  for (std::size_t step = 0; step < steps.size(); ++step) {
    if (steps[step].starts_with("key authority ")) posts.push_back(step);
  }
  ASSERT_FALSE(posts.empty());
  EXPECT_EQ(steps[posts.front()], "key authority recover_owner_key_share");
  for (const std::size_t step : posts) {
    for (const auto at : {DurableStepCut::At::before, DurableStepCut::At::after}) {
      SCOPED_TRACE(std::to_string(step) + (at == DurableStepCut::At::before ? " before " : " after ") + steps[step]);
      LocalRecovery w;
      ASSERT_NO_FATAL_FAILURE(w.setUpFirstOwnerKey());
      ASSERT_NO_FATAL_FAILURE(w.claimOnANewInstallation());
      w.installation->cut.arm(step, at);
      EXPECT_NE(failureOf([&] { w.installation->drive(); }), "");
      EXPECT_TRUE(w.installation->cut.fired());

      w.completion->restart();
      if (runToCompletion(w.installation->process().journal->readActiveTriggerId())) {
        ASSERT_EQ(failureOf([&] { w.installation->drive(); }), "")
            << (w.completion->failures.empty() ? "" : w.completion->failures.back());
      }
      w.expectTheOwnerKeyCommittedAsGenerationTwo();
    }
  }
}

}  // namespace
}  // namespace zelvane
