/*
 * Checks the closed-account purge against fake stores that log each call, can be told to fail by
 * name and can answer late. Tests set up key metadata, held accounts or a pending language, run
 * the purge through the rig's scheduler, then compare the log and the failure text. The choice of
 * the deletion target is a pure function and is tested alone from a table. The last tests cover
 * overlapping purges of one account and the removal of closure markers after a deletion.
 */
#include "app/root/session/sign_out/root_closed_account_purge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "app/key_authority/enrollment/device_enrollment_journal.h"
#include "tests/support/rigs/root_state_rig.h"

namespace zelvane {
namespace {

using std::chrono::seconds;
using test::RootStateRig;

// The first account is the one purged; the second plays the account that is signed in or owns the
// data that must stay.
constexpr char kClosed[] = "0b7f3c1e-8a52-4d0f-9c6b-2e1d5a7f9b30";
constexpr char kOther[] = "5d2a9e47-1c3b-4f86-a0d9-7b6e3c2f1a84";
constexpr char kInstall[] = "c4e8a1f2-6b3d-4a97-8e05-9f1b2d7c3a60";

// The device id and generation decide whether the metadata names a deletion target; the install id
// can be set empty for the case that rules a target out.
DeviceSigningKeyMetadata boundKey(std::optional<std::string> deviceId, std::int64_t generation,
                                  std::string clientInstallId = kInstall) {
  DeviceSigningKeyMetadata metadata;
  metadata.clientInstallId = std::move(clientInstallId);
  metadata.publicKeyBase64Url = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  metadata.deviceId = std::move(deviceId);
  metadata.generation = generation;
  return metadata;
}

// Only the user, device and generation matter to these tests; the other values are fixed fillers,
// and both instants lie 3600 seconds after the rig's start.
ZelvaneRuntimeSession sessionOf(const std::string& userId, const std::string& deviceId, std::int64_t generation) {
  const auto at = UtcInstant::fromSeconds(RootStateRig::kStartSeconds + 3600);
  return ZelvaneRuntimeSession(userId, "session-1", deviceId, generation, "zelvane-api", "z2.token", at, at);
}

// Turns the end of a task into text: empty when it succeeded, else the message. StateError is
// caught first so that its text comes back bare, while the prefix keeps another exception from
// passing for an expected purge failure.
std::string failureOf(RootStateRig& rig, QCoro::Task<void> task) {
  try {
    rig.scheduler.runTaskUntilIdle(std::move(task));
  } catch (const StateError& error) {
    return error.message();
  } catch (const std::exception& error) {
    return std::string("other: ") + error.what();
  }
  return {};
}

// Builds an entry as the fake stores log it, the boundary's name and the account with a space
// between.
std::string withClosed(const std::string& name) { return name + " " + kClosed; }

TEST(RootClosedAccountPurge, ClearsEveryBoundaryInOrderWhenNoAccountIsHeld) {
  RootStateRig rig;
  auto& stores = rig.closedAccountStores;
  // Bound to device-7 at generation 2 with no session, so the target comes from the metadata and
  // is logged as device-7/2 and the install id.
  stores.signingKeyMetadata[kClosed] = boundKey("device-7", 2);
  // Owned by the closed account, so the language step goes past its owner check and makes the
  // replace call, which is the eleventh entry below.
  stores.pendingProfileLocale = PendingProfileLocale{"it", kClosed};
  EXPECT_EQ(failureOf(rig, rig.root->closedAccountPurge().purgeClosedAccountMaterial(kClosed)), "");
  // The order is part of the check: the installation key goes before the signing key and install
  // id needed to retry its deletion, and the app lock step comes after the whole deletion purge.
  EXPECT_EQ(stores.calls, (std::vector<std::string>{
                              withClosed("readSigningKeyMetadata"),
                              withClosed("deleteInstallationKey") + " device-7/2/" + kInstall,
                              withClosed("purgeKeyStoresAndJournals"),
                              withClosed("clearDeviceEnrollmentJournal"),
                              withClosed("clearDeviceSigningKey"),
                              withClosed("clearInstallIdOfClosedAccount"),
                              withClosed("clearAppLockForSignOut"),
                              withClosed("clearStoredSessionMaterialNotHeld"),
                              "readPendingProfileLocale -",
                              withClosed("replacePendingProfileLocale"),
                              withClosed("clearAppLockChoiceOfClosedAccount"),
                          }));
  EXPECT_FALSE(stores.pendingProfileLocale);
}

TEST(RootClosedAccountPurge, WithAnotherAccountSignedInOnlyTheLegacyVaultKeyGoesAndItsLanguageStays) {
  RootStateRig rig;
  auto& stores = rig.closedAccountStores;
  // One held account is enough to take the legacy vault key branch; the app lock belongs to
  // whoever is still signed in and must not be cleared.
  stores.runtimeHeldAccounts = {kOther};
  stores.pendingProfileLocale = PendingProfileLocale{"it", kOther};
  EXPECT_EQ(failureOf(rig, rig.root->closedAccountPurge().purgeClosedAccountMaterial(kClosed)), "");
  const std::set<std::string> calls(stores.calls.begin(), stores.calls.end());
  EXPECT_TRUE(calls.contains(withClosed("clearLegacyVaultKey")));
  EXPECT_FALSE(calls.contains(withClosed("clearAppLockForSignOut")));
  EXPECT_FALSE(calls.contains(withClosed("replacePendingProfileLocale")));
  // No key metadata: nothing to delete, and the device identity still goes.
  EXPECT_FALSE(calls.contains(withClosed("deleteInstallationKey")));
  EXPECT_TRUE(calls.contains(withClosed("clearDeviceSigningKey")));
  // The whole value is compared, so a changed owner would fail as well as a removed language.
  EXPECT_EQ(stores.pendingProfileLocale, (PendingProfileLocale{"it", kOther}));
}

TEST(RootClosedAccountPurge, CountsFailedBoundariesAndRunsEveryOther) {
  struct Case {
    std::set<std::string> failing;
    std::string failure;
    // A failed signing-key deletion skips the install id of the same boundary.
    std::size_t calls = 10;
  };
  // In the last row the signing key fails inside the deletion purge, the app lock and the language
  // each fail on their own, which makes 3. The install id is not reached, so 9 calls are logged
  // instead of 10.
  const std::vector<Case> cases = {
      {{}, ""},
      {{"clearAppLockChoiceOfClosedAccount"}, "Closed account purge failed in 1 boundary/boundaries."},
      // Two failures inside the deletion purge count as its one boundary.
      {{"purgeKeyStoresAndJournals", "clearDeviceEnrollmentJournal"},
       "Closed account purge failed in 1 boundary/boundaries."},
      {{"purgeKeyStoresAndJournals", "clearStoredSessionMaterialNotHeld", "clearAppLockChoiceOfClosedAccount"},
       "Closed account purge failed in 3 boundary/boundaries."},
      {{"clearAppLockForSignOut", "readPendingProfileLocale", "clearDeviceSigningKey"},
       "Closed account purge failed in 3 boundary/boundaries.",
       9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    RootStateRig rig;
    // A new rig for each row, so log entries and failures do not carry over.
    auto& stores = rig.closedAccountStores;
    stores.failing = c.failing;
    stores.signingKeyMetadata[kClosed] = boundKey("device-7", 2);
    EXPECT_EQ(failureOf(rig, rig.root->closedAccountPurge().purgeClosedAccountMaterial(kClosed)), c.failure);
    // The app lock choice is the last boundary; finding it at the end shows that no earlier
    // failure stopped the purge.
    EXPECT_EQ(stores.calls.back(), withClosed("clearAppLockChoiceOfClosedAccount"));
    // Ten is the full run with a bound key, no account held and no pending language: read
    // metadata, delete the key, purge stores, clear the journal, signing key, install id, app lock
    // and stored session, read the language, clear the choice. A failing call is logged too.
    EXPECT_EQ(stores.calls.size(), c.calls);
  }
}

TEST(RootClosedAccountPurge, AFailedInstallationKeyDeletionKeepsTheSigningKeyAndTheInstallId) {
  RootStateRig rig;
  auto& stores = rig.closedAccountStores;
  // Fails the first deletion step only. The stores and the journal are still cleared, but the two
  // identifiers a retry needs must survive.
  stores.failing = {"deleteInstallationKey"};
  stores.signingKeyMetadata[kClosed] = boundKey("device-7", 2);
  // The steps passed over are not counted as failures, so the count stays at 1.
  EXPECT_EQ(failureOf(rig, rig.root->closedAccountPurge().purgeClosedAccountMaterial(kClosed)),
            "Closed account purge failed in 1 boundary/boundaries.");
  const std::set<std::string> calls(stores.calls.begin(), stores.calls.end());
  EXPECT_TRUE(calls.contains(withClosed("purgeKeyStoresAndJournals")));
  EXPECT_TRUE(calls.contains(withClosed("clearDeviceEnrollmentJournal")));
  EXPECT_FALSE(calls.contains(withClosed("clearDeviceSigningKey")));
  EXPECT_FALSE(calls.contains(withClosed("clearInstallIdOfClosedAccount")));
}

TEST(RootClosedAccountPurge, TheDeletionTargetComesFromTheSessionOfTheAccountElseFromTheKeyMetadata) {
  // Session and metadata name different devices and mostly different generations, so the target
  // shows which of the two it came from.
  struct Case {
    const char* name;
    std::optional<DeviceSigningKeyMetadata> metadata;
    std::optional<ZelvaneRuntimeSession> session;
    std::optional<AccountDeletionKeyTarget> target;
  };
  // The first two rows pass a session of the account and still expect no target, which fixes the
  // order: the metadata check comes before the session. Generation 0 and 1 mark the two sides of
  // the limit.
  const std::vector<Case> cases = {
      {"no metadata", std::nullopt, sessionOf(kClosed, "device-s", 4), std::nullopt},
      {"empty install id", boundKey("device-7", 2, ""), sessionOf(kClosed, "device-s", 4), std::nullopt},
      {"session of the account", boundKey("device-7", 2), sessionOf(kClosed, "device-s", 4),
       AccountDeletionKeyTarget{4, "device-s"}},
      {"session of another account", boundKey("device-7", 3), sessionOf(kOther, "device-s", 4),
       AccountDeletionKeyTarget{3, "device-7"}},
      {"no session", boundKey("device-7", 1), std::nullopt, AccountDeletionKeyTarget{1, "device-7"}},
      {"generation 0", boundKey("device-7", 0), sessionOf(kOther, "device-s", 4), std::nullopt},
      {"no device id", boundKey(std::nullopt, 2), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(accountDeletionKeyTarget(c.metadata, c.session, kClosed), c.target);
  }
}

TEST(RootClosedAccountPurge, AKeyWithoutTargetCountsAsDoneAndTheDeviceIdentityGoes) {
  RootStateRig rig;
  auto& stores = rig.closedAccountStores;
  // Generation 0 rules out the metadata, and the session belongs to another account, so there is
  // no target. That must count as done, or the signing key and install id would never be cleared.
  stores.signingKeyMetadata[kClosed] = boundKey("device-7", 0);
  stores.currentSession = sessionOf(kOther, "device-s", 4);
  EXPECT_EQ(failureOf(rig, rig.root->closedAccountPurge().purgeClosedAccountMaterial(kClosed)), "");
  const std::set<std::string> calls(stores.calls.begin(), stores.calls.end());
  EXPECT_FALSE(calls.contains(withClosed("deleteInstallationKey") + " device-7/0/" + kInstall));
  EXPECT_TRUE(calls.contains(withClosed("clearDeviceSigningKey")));
  EXPECT_TRUE(calls.contains(withClosed("clearInstallIdOfClosedAccount")));
}

TEST(RootClosedAccountPurge, OnePurgePerAccountRunsAtATime) {
  RootStateRig rig;
  auto& stores = rig.closedAccountStores;
  // The delay stretches the purge beyond the 2 seconds advanced below, so the second call meets it
  // halfway instead of before its start or after its end.
  stores.delay = seconds(1);
  auto& purge = rig.root->closedAccountPurge();
  auto first = observe(purge.purgeClosedAccountMaterial(kClosed));
  rig.scheduler.advanceBy(seconds(2));
  // Joins the running purge: both callers finish with it, and the stores are purged once.
  auto second = observe(purge.purgeClosedAccountMaterial(kClosed));
  EXPECT_TRUE(purge.purgeRunningFor(kClosed));
  rig.scheduler.runUntilIdle();
  ASSERT_TRUE(first->done && second->done);
  EXPECT_FALSE(first->error || second->error);
  // The entry has to be gone from the map by now, or the call at the end would get the finished
  // purge and the count would stay at 1.
  EXPECT_FALSE(purge.purgeRunningFor(kClosed));
  const auto count = [&] {
    return std::count(stores.calls.begin(), stores.calls.end(), withClosed("purgeKeyStoresAndJournals"));
  };
  EXPECT_EQ(count(), 1);
  // Once it is over, the next call purges again.
  EXPECT_EQ(failureOf(rig, purge.purgeClosedAccountMaterial(kClosed)), "");
  EXPECT_EQ(count(), 2);
}

TEST(RootClosedAccountPurge, AfterADeletionTheMarkersGoOnlyOnceThePurgeSucceeded) {
  for (const bool purgeFails : {false, true}) {
    SCOPED_TRACE(purgeFails);
    RootStateRig rig;
    // Leaves a marker for the account, so that there is something to remove.
    rig.scheduler.runTaskUntilIdle(rig.closureMarkers->keyForSend(kClosed));
    // The last boundary fails, so all the others have done their work; even then the markers must
    // stay, since they are what brings the next try.
    if (purgeFails) rig.closedAccountStores.failing = {"clearAppLockChoiceOfClosedAccount"};
    EXPECT_EQ(failureOf(rig, rig.root->closedAccountPurge().purgeLocalAccountAfterDeletion(kClosed)),
              purgeFails ? "Closed account purge failed in 1 boundary/boundaries." : "");
    // The marker is expected to be held exactly when the purge failed, so one line covers both
    // rounds.
    EXPECT_EQ(rig.scheduler.runTaskUntilIdle(rig.closureMarkers->holds(kClosed)), purgeFails);
  }
}

}  // namespace
}  // namespace zelvane
