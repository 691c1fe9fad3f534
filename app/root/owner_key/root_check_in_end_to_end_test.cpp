/*
 * Drives whole check-ins from one of two entries, the screen's or the bare release heartbeat, down
 * to loopback fakes, and compares the outcome with what the fakes recorded. Each run gets a fresh
 * rig, whose counters therefore start anew, and must be done before its value or error is looked
 * at. A check-in that succeeds moves the Key Authority on by exactly one release generation, and
 * one that fails leaves it where it was. In both cases the bridges made must all have been
 * disposed of.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"
#include "app/core/errors.h"
#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/root/owner_key/root_check_in.h"
#include "app/root/session/sign_out/root_sign_out.h"
#include "app/vault_crypto/recovery/z7_package_key_recovery_service.h"
#include "app/vault_crypto/release/vault_release_services.h"
#include "tests/support/heartbeat/z7_check_in_packs.h"
#include "tests/support/rigs/root_check_in_rig.h"

namespace zelvane {
namespace {

using test::RootCheckInRig;
// Turns an outcome's error into text that can be compared: "ok" when there is none, otherwise the
// exception's type name, followed by its message in the cases below that expect one.
constexpr auto errorText = &RootCheckInRig::errorText;

using Entry = RootCheckInRig::Entry;

// The zero case matters as much as the others: an owner without beneficiaries still holds one
// committed check-in, with 0 children and 0 marks, and the generation still moves on.
TEST(RootCheckInEndToEnd, TheRootsCheckInMovesTheReleaseGenerationOnAndRefreshesThePendingCount) {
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
    RootCheckInRig::Options options;
    options.beneficiaries = c.beneficiaries;
    RootCheckInRig rig(options);
    ASSERT_TRUE(rig.initial.has_value());
    const Z7HeartbeatEntry checkIn = rig.entry(c.entry);
    auto outcome = rig.drive(checkIn(rig.checkInRequest(rig.sessionToken())));
    ASSERT_TRUE(outcome->done);
    // On failure the Key Authority's last refusal is printed too, since the exception alone may
    // not say which rule turned the request down.
    ASSERT_FALSE(outcome->error) << errorText(outcome->error) << " / " << rig.ka.lastRefusal();
    // The result is a variant over the release protocols; a null pointer here means the router did
    // not take the Z7 path.
    const auto* z7 = std::get_if<Z7VaultReleaseHeartbeatExecution>(&*outcome->value);
    ASSERT_NE(z7, nullptr);
    // The new generation is checked in the answer and again at the Key Authority, so a readback
    // that merely claims the move does not pass.
    EXPECT_EQ(z7->result.finalReadback.ownerReleaseGeneration, RootCheckInRig::kReleaseGeneration + 1);
    EXPECT_EQ(rig.ka.owner(rig.userId()).releaseGeneration, RootCheckInRig::kReleaseGeneration + 1);
    ASSERT_EQ(rig.routes->checkIns().size(), 1u);
    const auto& held = rig.routes->checkIns().begin()->second;
    EXPECT_EQ(held.state, "COMMITTED");
    EXPECT_EQ(held.children.size(), static_cast<std::size_t>(c.beneficiaries));
    // The held check-in names the generation it started from, one less than the generation it led
    // to.
    EXPECT_EQ(held.expectedGeneration, RootCheckInRig::kReleaseGeneration);
    // Every package of every pack, the message too, is marked committed.
    EXPECT_EQ(rig.committedMarks(), c.beneficiaries);
    // The count is refreshed once, after the Key Authority moved on.
    EXPECT_EQ(rig.countRefreshes, std::vector<std::int64_t>{RootCheckInRig::kReleaseGeneration + 1});
    // The stored owner key restored nothing (every key is here) but was read.
    EXPECT_GE(rig.materialReads, 1);
    EXPECT_EQ(rig.packages->requestCount(FakeEncryptedPackageRoutes::Kind::list), rig.listingPages());
    EXPECT_EQ(rig.bridgesMade, 1);
    EXPECT_EQ(rig.bridge->disposeCalls, rig.bridgesMade);
  }
}

// Signs the owner out in the middle of the run, after the session was mounted but before a
// challenge is asked for, and then checks each place where a late step would leave a trace.
TEST(RootCheckInEndToEnd, ASignOutDuringTheRunFailsItAndNothingIsCommittedAfter) {
  RootCheckInRig rig;
  ASSERT_TRUE(rig.initial.has_value());
  const Z7HeartbeatEntry checkIn = rig.entry(Entry::screen);
  // The owner signs out while the stored owner key is being checked.
  int signOuts = 0;
  // The hook runs at a read of the owner-key material. The counter keeps a second read from
  // signing out again, but still counts it, so the later check for 1 also shows that the material
  // was not read again after the sign-out.
  rig.onCurrentMaterial = [&rig, &signOuts] {
    if (signOuts++ == 0) rig.root().signOut().handleLogoutStarted(ZelvaneCurrentAppLogoutReason::userInitiated);
  };
  auto outcome = rig.drive(checkIn(rig.checkInRequest(rig.sessionToken())));
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(signOuts, 1);
  // The error must be the invalidated attempt, not some failure that follows from the missing
  // session, so that callers can tell a sign-out from a broken check-in.
  EXPECT_EQ(errorText(outcome->error), "ZelvaneAuthenticationAttemptInvalidatedException");
  using Route = test::FakeZ7HeartbeatRoutes::Route;
  for (Route after : {Route::challenge, Route::prepare, Route::intent, Route::commit, Route::shareB}) {
    EXPECT_EQ(rig.routes->hits(after), 0) << static_cast<int>(after);
  }
  EXPECT_TRUE(rig.routes->checkIns().empty());
  EXPECT_EQ(rig.ka.owner(rig.userId()).releaseGeneration, RootCheckInRig::kReleaseGeneration);
  // Nothing journaled, no mark moved.
  auto journaled = rig.drive(rig.journal->read(rig.userId()));
  // Guards the next line: `value` is set only for a read that answered. The inner optional is the
  // journal's own answer, empty when no check-in is recorded for the user.
  ASSERT_TRUE(journaled->done && !journaled->error);
  EXPECT_FALSE(journaled->value->has_value());
  EXPECT_EQ(rig.durability->writes(), 0);
  // The sign-out does not suppress the refresh of the pending count, which runs for a failed
  // check-in too.
  EXPECT_EQ(rig.countRefreshes.size(), 1u);
  EXPECT_EQ(rig.bridgesMade, 1);
  EXPECT_EQ(rig.bridge->disposeCalls, 1);
}

// Sends the same foreign token through both entries. The release heartbeat passes it on and is
// refused, while the screen's entry swaps it for the runtime's own token first and succeeds.
TEST(RootCheckInEndToEnd, OnlyTheRuntimesExactSessionChecksIn) {
  struct Case {
    std::string name;
    Entry entry;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"another token straight to the release heartbeat", Entry::releaseHeartbeat,
       "ZelvaneApiConfigurationException: Z7 requires the current exact Z2 session."},
      {"the screen's stale token is replaced by the runtime's", Entry::screen, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootCheckInRig::Options options;
    options.beneficiaries = 1;
    options.withMessage = false;
    RootCheckInRig rig(options);
    ASSERT_TRUE(rig.initial.has_value());
    // A live session of the same account and device that the runtime does not hold.
    const std::string other =
        rig.api->server.issueSession(rig.userId(), "1b6d3c2e-5f4a-4b39-8e7d-2c1b0a9f8e70", rig.api->deviceId(),
                                     rig.api->deviceGeneration(), rig.api->publicKey);
    // Without this the test could pass for the wrong reason: were both tokens equal, the screen
    // case would prove nothing about the replacement.
    ASSERT_NE(other, rig.sessionToken());
    const Z7HeartbeatEntry checkIn = rig.entry(c.entry);
    auto outcome = rig.drive(checkIn(rig.checkInRequest(other)));
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(errorText(outcome->error), c.outcome);
    using Route = test::FakeZ7HeartbeatRoutes::Route;
    if (c.outcome == "ok") {
      EXPECT_EQ(rig.ka.owner(rig.userId()).releaseGeneration, RootCheckInRig::kReleaseGeneration + 1);
      EXPECT_EQ(rig.bridgesMade, 1);
    } else {
      // Refused before anything was mounted or asked of the server.
      EXPECT_EQ(rig.bridgesMade, 0);
      EXPECT_EQ(rig.routes->hits(Route::challenge), 0);
      EXPECT_EQ(rig.routes->hits(Route::prepare), 0);
      EXPECT_EQ(rig.materialReads, 0);
      EXPECT_EQ(rig.ka.owner(rig.userId()).releaseGeneration, RootCheckInRig::kReleaseGeneration);
    }
    // Answered or failed, the count is refreshed.
    EXPECT_EQ(rig.countRefreshes.size(), 1u);
    // Holds in both cases: 0 of 0 after the refusal, 1 of 1 after the successful run.
    EXPECT_EQ(rig.bridge->disposeCalls, rig.bridgesMade);
  }
}

// Both entries must stop alike, since the owner key is looked for inside the mounted run they
// share, after the point where their credentials differ.
TEST(RootCheckInEndToEnd, WithoutAStoredOwnerKeyOrAPasswordTheCheckInStopsBeforeTheExecutor) {
  for (Entry entry : {Entry::screen, Entry::releaseHeartbeat}) {
    SCOPED_TRACE(entry == Entry::screen ? "from the screen" : "through the release heartbeat");
    RootCheckInRig::Options options;
    options.storeOwnerKey = false;
    RootCheckInRig rig(options);
    ASSERT_TRUE(rig.initial.has_value());
    const Z7HeartbeatEntry checkIn = rig.entry(entry);
    auto outcome = rig.drive(checkIn(rig.checkInRequest(rig.sessionToken())));
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(errorText(outcome->error),
              "Z7OwnerKeyOrchestrationException: CURRENT K_owner is unavailable on this authorized device.");
    // The snapshot and the material were read; no check-in reached the server.
    EXPECT_EQ(rig.packages->requestCount(FakeEncryptedPackageRoutes::Kind::list), rig.listingPages());
    // Reads are counted even when they find nothing, so this shows that the key was looked for and
    // not that the run gave up earlier.
    EXPECT_GE(rig.materialReads, 1);
    using Route = test::FakeZ7HeartbeatRoutes::Route;
    EXPECT_EQ(rig.routes->hits(Route::challenge), 0);
    EXPECT_EQ(rig.routes->hits(Route::prepare), 0);
    EXPECT_TRUE(rig.routes->checkIns().empty());
    EXPECT_EQ(rig.ka.owner(rig.userId()).releaseGeneration, RootCheckInRig::kReleaseGeneration);
    EXPECT_EQ(rig.countRefreshes.size(), 1u);
    // The session is mounted before the missing key is noticed, so the failure path has a bridge
    // to dispose of.
    EXPECT_EQ(rig.bridgesMade, 1);
    EXPECT_EQ(rig.bridge->disposeCalls, 1);
  }
}

// Runs the same check-in with and without a readable package listing and compares the two. Losing
// the listing costs the restore step but must not cost the owner the check-in.
TEST(RootCheckInEndToEnd, AnUnreadableSnapshotSkipsTheRestoreAndTheCheckInStillRuns) {
  // Reads of the owner-key material: the restore's and the plan's.
  std::vector<int> materialReads;
  for (bool listingFails : {false, true}) {
    SCOPED_TRACE(listingFails ? "the listing fails" : "a readable snapshot");
    RootCheckInRig rig;
    ASSERT_TRUE(rig.initial.has_value());
    // Fails a single listing request. The count of 1 expected below then shows that the failed
    // page is neither retried nor followed by further pages.
    if (listingFails) rig.packages->failNext(FakeEncryptedPackageRoutes::Kind::list, 1, 503, "unavailable");
    const Z7HeartbeatEntry checkIn = rig.entry(Entry::screen);
    auto outcome = rig.drive(checkIn(rig.checkInRequest(rig.sessionToken())));
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(errorText(outcome->error), "ok");
    EXPECT_EQ(rig.ka.owner(rig.userId()).releaseGeneration, RootCheckInRig::kReleaseGeneration + 1);
    EXPECT_EQ(rig.packages->requestCount(FakeEncryptedPackageRoutes::Kind::list),
              listingFails ? 1 : rig.listingPages());
    EXPECT_EQ(rig.bridge->disposeCalls, rig.bridgesMade);
    materialReads.push_back(rig.materialReads);
  }
  // Without a snapshot the stored owner key restored nothing.
  ASSERT_EQ(materialReads.size(), 2u);
  // With a readable snapshot the restore and the plan both read the material; without one the
  // restore's read drops out. If the first run made 2 reads, the second makes 1.
  EXPECT_EQ(materialReads[1], materialReads[0] - 1);
}

// A missing package key differs from a missing listing: here the run knows which package it cannot
// restore, so it has to fail and name it.
TEST(RootCheckInEndToEnd, AKeyThatCannotBeRestoredFailsTheCheckInWithItsAssetRef) {
  RootCheckInRig::Options options;
  options.withoutFirstPackageKey = true;
  RootCheckInRig rig(options);
  ASSERT_TRUE(rig.initial.has_value());
  const Z7HeartbeatEntry checkIn = rig.entry(Entry::screen);
  auto outcome = rig.drive(checkIn(rig.checkInRequest(rig.sessionToken())));
  ASSERT_TRUE(outcome->done);
  // std::rethrow_exception needs a non-null pointer, so a run that unexpectedly succeeded has to
  // end the test here.
  ASSERT_TRUE(outcome->error);
  std::set<std::string> refs;
  try {
    std::rethrow_exception(outcome->error);
  } catch (const Z7PackageKeysUnavailableException& e) {
    refs = e.assetRefs();
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  // Compares the whole set, so naming a package whose key is present fails the test as well as
  // leaving out the missing one.
  EXPECT_EQ(refs, std::set<std::string>{test::z7CheckInPackage(1, 1).assetRef});
  // The failed restore must not leave a made-up key behind that a later check-in would take for
  // the real one.
  EXPECT_FALSE(rig.hasPackageKey(test::z7CheckInPackage(1, 1)));
  EXPECT_EQ(rig.routes->hits(test::FakeZ7HeartbeatRoutes::Route::commit), 0);
  EXPECT_EQ(rig.ka.owner(rig.userId()).releaseGeneration, RootCheckInRig::kReleaseGeneration);
  EXPECT_EQ(rig.countRefreshes.size(), 1u);
  EXPECT_EQ(rig.bridge->disposeCalls, rig.bridgesMade);
}

}  // namespace
}  // namespace zelvane
