// The root's check-in on a device that holds no CURRENT owner key, the
// owner giving the password: the owner key a real onboarding committed is
// restored first through the root's own mount (a live factor lease, the real
// unwrap), then the check-in moves the release generation on. A password that
// does not open the key, or a run whose attempt ends during the restore,
// stores nothing and sends no check-in.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"
#include "app/root/owner_key/root_check_in.h"
#include "app/root/session/sign_out/root_sign_out.h"
#include "app/vault_crypto/release/vault_release_services.h"
#include "tests/support/rigs/root_check_in_rig.h"

namespace zelvane {
namespace {

using test::RootCheckInRig;
constexpr auto errorText = &RootCheckInRig::errorText;
using Route = test::FakeZ7HeartbeatRoutes::Route;

constexpr char kWrongPassword[] = "correct horse battery stapler";

RootCheckInRig::Options onboardedWithoutStoredKey(int beneficiaries = 3) {
  RootCheckInRig::Options options;
  options.onboarded = true;
  options.storeOwnerKey = false;
  options.beneficiaries = beneficiaries;
  return options;
}

// A check-in as the screen asks for it, with the owner's password.
VaultReleaseHeartbeatRequest passwordRequest(RootCheckInRig& rig, std::string password) {
  VaultReleaseHeartbeatRequest request = rig.checkInRequest(rig.sessionToken());
  request.password = std::move(password);
  return request;
}

using Entry = RootCheckInRig::Entry;

// Nothing of a check-in reached the server or the device.
void expectNoCheckIn(RootCheckInRig& rig) {
  EXPECT_EQ(rig.routes->hits(Route::prepare), 0);
  EXPECT_EQ(rig.routes->hits(Route::intent), 0);
  EXPECT_EQ(rig.routes->hits(Route::commit), 0);
  EXPECT_TRUE(rig.routes->checkIns().empty());
  EXPECT_EQ(rig.ka.owner(rig.userId()).releaseGeneration, RootCheckInRig::kReleaseGeneration);
  auto journaled = rig.drive(rig.journal->read(rig.userId()));
  ASSERT_TRUE(journaled->done && !journaled->error);
  EXPECT_FALSE(journaled->value->has_value());
  EXPECT_EQ(rig.durability->writes(), 0);
}

TEST(RootCheckInPassword, ThePasswordRestoresTheOwnerKeyFirstThenTheCheckInMovesTheGenerationOn) {
  struct Case {
    std::string name;
    int beneficiaries;
    Entry entry;
  };
  const std::vector<Case> cases = {
      {"three beneficiaries, one with a message, from the screen", 3, Entry::screen},
      {"three beneficiaries through the release heartbeat", 3, Entry::releaseHeartbeat},
      {"no beneficiaries from the screen", 0, Entry::screen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootCheckInRig rig(onboardedWithoutStoredKey(c.beneficiaries));
    ASSERT_TRUE(rig.initial.has_value());
    ASSERT_TRUE(rig.committedKey.has_value());
    ASSERT_FALSE(rig.storedCurrentKey().has_value()) << "nothing stored before the run";

    const Z7HeartbeatEntry checkIn = rig.entry(c.entry);
    auto outcome = rig.drive(checkIn(passwordRequest(rig, test::kZ7FlowPassword)));
    ASSERT_TRUE(outcome->done);
    ASSERT_EQ(errorText(outcome->error), "ok") << rig.ka.lastRefusal();

    // The committed owner key is stored as CURRENT, restored through one
    // live factor lease before any check-in was prepared.
    EXPECT_EQ(rig.storedCurrentKey(), rig.committedKey);
    EXPECT_EQ(rig.factorLeaseCodes, std::vector<std::optional<std::string>>{std::nullopt});
    EXPECT_EQ(rig.factorLeasePrepares, std::vector<int>{0});
    EXPECT_EQ(rig.bridge->openCalls, 1);

    // Then G to G+1.
    const auto* z7 = std::get_if<Z7VaultReleaseHeartbeatExecution>(&*outcome->value);
    ASSERT_NE(z7, nullptr);
    EXPECT_EQ(z7->result.finalReadback.ownerReleaseGeneration, RootCheckInRig::kReleaseGeneration + 1);
    EXPECT_EQ(rig.ka.owner(rig.userId()).releaseGeneration, RootCheckInRig::kReleaseGeneration + 1);
    ASSERT_EQ(rig.routes->checkIns().size(), 1u);
    const auto& held = rig.routes->checkIns().begin()->second;
    EXPECT_EQ(held.state, "COMMITTED");
    EXPECT_EQ(held.children.size(), static_cast<std::size_t>(c.beneficiaries));
    EXPECT_EQ(rig.committedMarks(), c.beneficiaries);
    EXPECT_EQ(rig.countRefreshes, std::vector<std::int64_t>{RootCheckInRig::kReleaseGeneration + 1});
    // One runtime mounted for the run, disposed.
    EXPECT_EQ(rig.bridgesMade, 1);
    EXPECT_EQ(rig.bridge->disposeCalls, 1);
  }
}

TEST(RootCheckInPassword, APasswordThatCannotRestoreStoresNothingAndSendsNoCheckIn) {
  struct Case {
    std::string name;
    std::string password;
    std::string outcome;
    // Live factor leases the restore took.
    std::size_t leases;
  };
  const std::vector<Case> cases = {
      {"a wrong password", kWrongPassword, "OwnerKeyProtocolException: Owner key envelope failed integrity checks.", 1},
      {"a blank password counts as none", "  ",
       "Z7OwnerKeyOrchestrationException: CURRENT K_owner is unavailable on this authorized device.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (Entry entry : {Entry::screen, Entry::releaseHeartbeat}) {
      SCOPED_TRACE(entry == Entry::screen ? "from the screen" : "through the release heartbeat");
      RootCheckInRig rig(onboardedWithoutStoredKey());
      ASSERT_TRUE(rig.initial.has_value());
      const std::map<std::string, std::string> entriesBefore = rig.secureBacking->entries;

      const Z7HeartbeatEntry checkIn = rig.entry(entry);
      auto outcome = rig.drive(checkIn(passwordRequest(rig, c.password)));
      ASSERT_TRUE(outcome->done);
      EXPECT_EQ(errorText(outcome->error), c.outcome);

      EXPECT_FALSE(rig.storedCurrentKey().has_value());
      EXPECT_EQ(rig.secureBacking->entries, entriesBefore) << "no byte written to the secure store";
      EXPECT_EQ(rig.factorLeaseCodes.size(), c.leases);
      EXPECT_EQ(rig.bridge->openCalls, static_cast<int>(c.leases));
      expectNoCheckIn(rig);
      EXPECT_EQ(rig.countRefreshes.size(), 1u);
      EXPECT_EQ(rig.bridgesMade, 1);
      EXPECT_EQ(rig.bridge->disposeCalls, 1);
    }
  }
}

TEST(RootCheckInPassword, ASignOutDuringTheRestoreFailsTheRunBeforeAnythingIsStoredOrPrepared) {
  RootCheckInRig rig(onboardedWithoutStoredKey());
  ASSERT_TRUE(rig.initial.has_value());
  // The owner signs out while the server authorizes the live factor lease.
  int signOuts = 0;
  rig.onFactorLease = [&rig, &signOuts] {
    if (signOuts++ == 0) rig.root().signOut().handleLogoutStarted(ZelvaneCurrentAppLogoutReason::userInitiated);
  };
  const Z7HeartbeatEntry checkIn = rig.entry(Entry::screen);
  auto outcome = rig.drive(checkIn(passwordRequest(rig, test::kZ7FlowPassword)));
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(signOuts, 1);
  EXPECT_EQ(errorText(outcome->error), "ZelvaneAuthenticationAttemptInvalidatedException");
  EXPECT_FALSE(rig.storedCurrentKey().has_value());
  expectNoCheckIn(rig);
  EXPECT_EQ(rig.countRefreshes.size(), 1u);
  EXPECT_EQ(rig.bridgesMade, 1);
  EXPECT_EQ(rig.bridge->disposeCalls, 1);
}

// A Key Authority the server reports blocked: the first run with the password
// stops and asks for a restore; the next one restores the owner key with the
// password through the mounted restore, adopts the Key Authority's release
// head and checks in on top of it.
TEST(RootCheckInPassword, ABlockedKeyAuthorityIsRestoredWithThePasswordOnTheNextRunThenTheCheckInMovesOn) {
  RootCheckInRig::Options options;
  options.onboarded = true;
  RootCheckInRig rig(options);
  ASSERT_TRUE(rig.initial.has_value());
  rig.keyAuthorityHeartbeat = Json{{"status", "BLOCKED"},
                                   {"settle_until", nullptr},
                                   {"key_authority_ahead_suspected", false},
                                   {"release_coverage_gap", false}};
  const Z7HeartbeatEntry checkIn = rig.entry(Entry::screen);

  auto first = rig.drive(checkIn(passwordRequest(rig, test::kZ7FlowPassword)));
  ASSERT_TRUE(first->done);
  EXPECT_EQ(errorText(first->error), "ZelvaneApiException(409) z7-heartbeat:local: z7_heartbeat_restore_required");
  EXPECT_TRUE(rig.factorLeaseCodes.empty());
  EXPECT_EQ(rig.routes->hits(Route::prepare), 0);

  VaultReleaseHeartbeatRequest again = rig.checkInRequest(rig.sessionToken(), 2);
  again.password = test::kZ7FlowPassword;
  auto second = rig.drive(checkIn(again));
  ASSERT_TRUE(second->done);
  ASSERT_EQ(errorText(second->error), "ok") << rig.ka.lastRefusal();
  // The owner key unwrapped live once, before any check-in was prepared.
  EXPECT_EQ(rig.factorLeaseCodes.size(), 1u);
  EXPECT_EQ(rig.factorLeasePrepares, std::vector<int>{0});
  EXPECT_EQ(rig.bridge->openCalls, 1);
  EXPECT_EQ(rig.storedCurrentKey(), rig.committedKey);
  // The release head adopted (G+1), then checked in on top of it (G+2).
  ASSERT_EQ(rig.routes->checkIns().size(), 1u);
  EXPECT_EQ(rig.routes->checkIns().begin()->second.state, "COMMITTED");
  EXPECT_EQ(rig.routes->hits(Route::adoptionFinalize), 1);
  EXPECT_EQ(rig.ka.owner(rig.userId()).releaseGeneration, RootCheckInRig::kReleaseGeneration + 2);
  EXPECT_EQ(rig.bridgesMade, 2);
  EXPECT_EQ(rig.bridge->disposeCalls, 2);
}

}  // namespace
}  // namespace zelvane
