/*
 * Exercises the account's view model as a black box: each test drives it through its public
 * operations, then checks the getters, the return values or errors, and how many times `changed()`
 * was emitted. Fixture tests run in one fixed time zone on a fake clock, so calendar dates and
 * missed-heartbeat verdicts come out the same on any machine. Table-driven tests build a fresh
 * model per row, prepare it, and connect a counting listener just before the call under test; the
 * others use the fixture's counter, which has to be emptied after the preparation. Refused calls
 * are checked for both their error or return value and the absence of any trace in the model.
 */
#include "app/root/zelvane_app_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/core/clock_fake.h"
#include "app/core/errors.h"
#include "tests/support/scoped_time_zone.h"

namespace zelvane {
namespace {

// Builds a wall-clock time in the process's current zone, so the instant depends on the zone in
// force when it is called. Under the fixture that is Rome: local(2026, 1, 11, 0, 30) is the same
// instant as utc(2026, 1, 10, 23, 30).
QDateTime local(int y, int m, int d, int h = 0, int min = 0) {
  return QDateTime(QDate(y, m, d), QTime(h, min), Qt::LocalTime);
}
// QDateTime compares instants, not their notation, so values built here and by local() can be
// compared with each other directly.
QDateTime utc(int y, int m, int d, int h = 0, int min = 0) { return QDateTime(QDate(y, m, d), QTime(h, min), Qt::UTC); }
// Goes through milliseconds since the epoch, which do not depend on the zone the given time is
// expressed in.
UtcInstant instantOf(const QDateTime& time) { return UtcInstant::fromMilliseconds(time.toMSecsSinceEpoch()); }

// Without a ref or a digest the title is all the model has to match the asset by, which many cases
// below rely on.
VaultAsset asset(std::string title, std::optional<std::string> ref = std::nullopt,
                 std::optional<std::string> digest = std::nullopt) {
  VaultAsset a;
  a.title = std::move(title);
  a.assetRef = std::move(ref);
  a.attachmentDigest = std::move(digest);
  return a;
}

// Leaving the id out makes the model find the beneficiary by name.
Beneficiary beneficiary(std::string name, std::vector<BeneficiaryAssetAllocation> allocations,
                        std::optional<std::string> id = std::nullopt) {
  Beneficiary b;
  b.name = std::move(name);
  b.allocations = std::move(allocations);
  b.beneficiaryId = std::move(id);
  return b;
}

// The model in the Rome time zone, on a clock at 2026-03-10 12:00 UTC, with a
// listener that counts notifications.
class ZelvaneAppStateTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: the zone is in force before any local time is
  // computed, and the clock exists before the model takes a reference to it. Destruction runs the
  // other way round, so the clock outlives the model as its constructor demands.
  ZelvaneAppStateTest() : zone_("Europe/Rome"), clock_(instantOf(utc(2026, 3, 10, 12))), model_(clock_) {
    QObject::connect(&model_, &ZelvaneAppState::changed, [this] { ++notifications_; });
  }

  // Returns the count and resets it to 0. Calling it with the result ignored drops the
  // notifications caused by the preparation, so the next call sees just those of the step under
  // test.
  int takeNotifications() { return std::exchange(notifications_, 0); }

  ScopedTimeZone zone_;
  FakeClock clock_;
  ZelvaneAppState model_;
  int notifications_ = 0;
};

// The seeded model has no e-mail and no name, so the display name is already the fallback text
// "reviewer".
TEST_F(ZelvaneAppStateTest, StartsWithTheSeededValues) {
  ASSERT_EQ(model_.authorizedDevices().size(), 1u);
  const AuthorizedDevice device = model_.authorizedDevices()[0];
  EXPECT_EQ(device.id, "current-device");
  EXPECT_EQ(device.name, "Questo dispositivo");
  EXPECT_EQ(device.platformLabel, "Windows/PWA");
  EXPECT_EQ(device.activityLabel, "Attivo ora");
  EXPECT_EQ(device.role, AuthorizedDeviceRole::primary);
  EXPECT_TRUE(device.isCurrent);
  EXPECT_EQ(model_.heartbeatFrequencyDays(), 30);
  EXPECT_EQ(model_.ownerReleaseGeneration(), 0);
  EXPECT_EQ(model_.heartbeatSyncStatus(), HeartbeatSyncStatus::notStarted);
  EXPECT_EQ(model_.heartbeatStatus(), HeartbeatStatus{});
  EXPECT_EQ(model_.kycProfileState(), ZelvaneKycProfileState::pending());
  EXPECT_EQ(model_.kycProfileState().backendStatus, std::optional<std::string>("PENDING"));
  EXPECT_FALSE(model_.releaseSeal().has_value());
  EXPECT_EQ(model_.packageSyncObservation(), PackageSyncObservation{});
  EXPECT_FALSE(model_.isOffline());
  EXPECT_EQ(model_.profileDisplayName(), "reviewer");
}

// One row per operation: what it does to a seeded model (prepared by `setUp`)
// and how many notifications the counting listener sees for it.
struct NotificationCase {
  const char* name;
  // Runs before the listener is connected, so its own notifications are not part of the expected
  // number.
  std::function<void(ZelvaneAppState&)> setUp;
  std::function<void(ZelvaneAppState&)> operation;
  int notifications;
};

// Most setters compare before they store and stay silent when nothing changes. Wholesale
// operations do not: replacing an empty beneficiary list with an empty one still notifies.
TEST_F(ZelvaneAppStateTest, NotifiesOncePerNotifyingCallAndNeverForANoOp) {
  const auto none = [](ZelvaneAppState&) {};
  const VaultAsset wallet = asset("Wallet", "ref-1");
  const auto withWallet = [wallet](ZelvaneAppState& m) { m.addVaultAsset(wallet); };
  // Meets an empty model in both rows that use it, so there is nothing for it to remove and no
  // notification is due.
  VaultAsset deleted = asset("Wallet", "ref-1");
  deleted.isDeleted = true;
  ZelvaneZ7ReleaseSeal seal;
  seal.ownerReleaseGeneration = 3;
  seal.state = ZelvaneZ7ReleaseSealState::sealed;
  // A silent row can hide a conversion: a parked count of -4 is stored as 0, which equals the
  // seeded 0, so nothing changed. The same goes for a profile e-mail of two spaces, which counts
  // as none.
  const std::vector<NotificationCase> cases = {
      {"add asset", none, [wallet](ZelvaneAppState& m) { m.addVaultAsset(wallet); }, 1},
      {"add deleted asset", none, [deleted](ZelvaneAppState& m) { m.addVaultAsset(deleted); }, 0},
      {"replace found", withWallet,
       [wallet](ZelvaneAppState& m) { EXPECT_TRUE(m.replaceVaultAsset(wallet, asset("Wallet 2", "ref-1"))); }, 1},
      {"replace not found", withWallet,
       [](ZelvaneAppState& m) { EXPECT_FALSE(m.replaceVaultAsset(asset("Other", "ref-9"), asset("x"))); }, 0},
      {"remove not found", withWallet, [](ZelvaneAppState& m) { EXPECT_FALSE(m.removeVaultAsset(asset("Other"))); }, 0},
      {"merge of several assets", none,
       [](ZelvaneAppState& m) {
         // Three assets are appended but the listener must run once: a merge notifies for the
         // batch, not for each asset.
         m.mergeVaultAssets({asset("A", "r1"), asset("B", "r2"), asset("C")});
       },
       1},
      {"merge of nothing", none, [](ZelvaneAppState& m) { m.mergeVaultAssets({}); }, 0},
      {"merge of an unmatched deleted asset", none, [deleted](ZelvaneAppState& m) { m.mergeVaultAssets({deleted}); },
       0},
      {"clear vault state when empty", none, [](ZelvaneAppState& m) { m.clearVaultState(); }, 0},
      {"clear vault state with assets", withWallet, [](ZelvaneAppState& m) { m.clearVaultState(); }, 1},
      {"confirm materials", none, [](ZelvaneAppState& m) { m.confirmVaultReleaseMaterials(); }, 1},
      {"confirm materials again", [](ZelvaneAppState& m) { m.confirmVaultReleaseMaterials(); },
       [](ZelvaneAppState& m) { m.confirmVaultReleaseMaterials(); }, 0},
      {"owner vault change", none, [](ZelvaneAppState& m) { m.noteOwnerVaultChange(false); }, 1},
      {"parked count changes", none, [](ZelvaneAppState& m) { m.setParkedSyncOperationCount(2); }, 1},
      {"negative parked count is 0", none, [](ZelvaneAppState& m) { m.setParkedSyncOperationCount(-4); }, 0},
      {"package sync observation", none,
       [](ZelvaneAppState& m) { m.updatePackageSyncObservation(PackageSyncObservation{}, 0, 0, "u"); }, 1},
      {"pending reset when 0", none, [](ZelvaneAppState& m) { m.updatePendingOfflineSyncOperations(); }, 0},
      {"pending reset when 3",
       [](ZelvaneAppState& m) { m.updatePackageSyncObservation(PackageSyncObservation{}, 0, 3, "u"); },
       [](ZelvaneAppState& m) { m.updatePendingOfflineSyncOperations(); }, 1},
      {"new seal", none, [seal](ZelvaneAppState& m) { m.setReleaseSeal(seal); }, 1},
      {"equal seal", [seal](ZelvaneAppState& m) { m.setReleaseSeal(seal); },
       [seal](ZelvaneAppState& m) { m.setReleaseSeal(seal); }, 0},
      {"replace beneficiaries", none, [](ZelvaneAppState& m) { m.replaceBeneficiaries({}); }, 1},
      {"remove unknown beneficiary", none, [](ZelvaneAppState& m) { m.removeBeneficiary(beneficiary("Nobody", {})); },
       0},
      {"replace devices", none, [](ZelvaneAppState& m) { m.replaceAuthorizedDevices({}); }, 1},
      {"rename to blanks", none,
       [](ZelvaneAppState& m) { EXPECT_FALSE(m.renameAuthorizedDevice("current-device", "   ")); }, 0},
      {"rename", none, [](ZelvaneAppState& m) { EXPECT_TRUE(m.renameAuthorizedDevice("current-device", " Desk ")); },
       1},
      {"revoke current device", none,
       [](ZelvaneAppState& m) { EXPECT_FALSE(m.revokeAuthorizedDevice("current-device")); }, 0},
      {"same frequency", none, [](ZelvaneAppState& m) { m.setHeartbeatFrequencyDays(30); }, 0},
      {"new frequency", none, [](ZelvaneAppState& m) { m.setHeartbeatFrequencyDays(60); }, 1},
      {"hydrate heartbeat", none, [](ZelvaneAppState& m) { m.hydrateHeartbeat(30, std::nullopt, std::nullopt, 1); }, 1},
      {"record heartbeat", none, [](ZelvaneAppState& m) { m.recordHeartbeat(utc(2026, 3, 1, 9), 30, 2); }, 1},
      {"unchanged profile", none, [](ZelvaneAppState& m) { m.setCurrentUserProfile(std::string("  ")); }, 0},
      {"new profile", none, [](ZelvaneAppState& m) { m.setCurrentUserProfile(std::string("a@b.c")); }, 1},
      {"equal kyc profile", none,
       [](ZelvaneAppState& m) { EXPECT_FALSE(m.updateKycProfile(ZelvaneKycProfileState::pending())); }, 0},
      {"complete onboarding while pending", none, [](ZelvaneAppState& m) { m.completeOnboarding(); }, 0},
      {"same lock flag", none, [](ZelvaneAppState& m) { m.setBiometricLockEnabled(false); }, 0},
      {"new lock flag", none, [](ZelvaneAppState& m) { m.setBiometricLockEnabled(true); }, 1},
      {"still online", none, [](ZelvaneAppState& m) { m.updateNetworkConnectivity(true); }, 0},
      {"goes offline", none, [](ZelvaneAppState& m) { m.updateNetworkConnectivity(false); }, 1},
      {"clear authenticated state", none, [](ZelvaneAppState& m) { m.clearAuthenticatedState(); }, 1},
      {"durability flag", none, [](ZelvaneAppState& m) { m.setHasPendingDurabilityWork(true); }, 0},
  };
  for (const NotificationCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new model per row keeps one row's changes from turning the next row's operation into a
    // no-op.
    ZelvaneAppState model(clock_);
    c.setUp(model);
    int count = 0;
    // The order matters here: connected before `setUp`, the listener would count 2 instead of 1
    // for rows such as "replace found".
    model.connectChanged(&model, [&count] { ++count; });
    c.operation(model);
    EXPECT_EQ(count, c.notifications);
  }
}

// The listener reads the model from inside the notification. It must get 90 and not the seeded 30,
// which fails if the signal is emitted before the value is stored. The single entry also shows
// that it ran before the setter returned.
TEST_F(ZelvaneAppStateTest, ListenersSeeTheNewValuesWhenTheyRun) {
  std::vector<int> seen;
  model_.connectChanged(&model_, [this, &seen] { seen.push_back(model_.heartbeatFrequencyDays()); });
  model_.setHeartbeatFrequencyDays(90);
  EXPECT_EQ(seen, std::vector<int>({90}));
}

// Emptying the returned vector must not reach the model, so a caller can keep or change what a
// getter gave it.
TEST_F(ZelvaneAppStateTest, GettersHandOutCopies) {
  model_.addVaultAsset(asset("Wallet"));
  std::vector<VaultAsset> assets = model_.vaultAssets();
  assets.clear();
  EXPECT_EQ(model_.vaultAssets().size(), 1u);
}

TEST_F(ZelvaneAppStateTest, FrequencyOutsideTheFourValuesIsRefusedAndChangesNothing) {
  // The values lie below the range, just under 15, between 30 and 60, and just over 90, so a plain
  // range check from 15 to 90 would let 14 and 91 fail but wrongly accept 45.
  for (const int days : {0, 14, 45, 91}) {
    SCOPED_TRACE(days);
    try {
      model_.setHeartbeatFrequencyDays(days);
      FAIL() << "accepted";
    } catch (const ArgumentError& error) {
      // The text carries the argument's name, "days", in front of the message constant, so
      // renaming the argument in the error changes what callers see.
      EXPECT_EQ(error.text(), "Invalid argument(s) (days): Heartbeat frequency must be one of 15, 30, 60, or 90 days.");
    }
    // Generation 1 is valid, so the frequency is the one thing that can make this call and the
    // next throw.
    EXPECT_THROW(model_.hydrateHeartbeat(days, std::nullopt, std::nullopt, 1), ArgumentError);
    EXPECT_THROW(model_.recordHeartbeat(utc(2026, 3, 1), days, 1), ArgumentError);
  }
  EXPECT_EQ(model_.heartbeatFrequencyDays(), 30);
  EXPECT_EQ(takeNotifications(), 0);
}

// The generation is checked before anything is stored, so a refused
// generation leaves the old frequency (and everything else) in place.
TEST_F(ZelvaneAppStateTest, RefusedGenerationChangesAndNotifiesNothing) {
  // Starts from values that differ from the seeded ones, so "unchanged" cannot be confused with
  // "reset to the defaults".
  model_.hydrateHeartbeat(30, utc(2026, 3, 1, 9), utc(2026, 3, 31), 4);
  const HeartbeatStatus before = model_.heartbeatStatus();
  takeNotifications();
  // 0 is what a model holds before the first hydration, but no caller may pass it in: the smallest
  // accepted generation is 1.
  for (const std::int64_t generation : {std::int64_t{0}, std::int64_t{-1}}) {
    SCOPED_TRACE(generation);
    try {
      // The frequency and both dates are valid and differ from the stored ones, so storing any of
      // them before the generation is checked would show in the comparisons below.
      model_.hydrateHeartbeat(60, utc(2026, 3, 5), utc(2026, 5, 4), generation);
      FAIL() << "accepted";
    } catch (const ArgumentError& error) {
      EXPECT_EQ(error.text(), "Invalid argument(s) (generation): Owner release generation must be positive.");
    }
    EXPECT_THROW(model_.recordHeartbeat(utc(2026, 3, 5), 90, generation), ArgumentError);
  }
  EXPECT_EQ(model_.heartbeatFrequencyDays(), 30);
  EXPECT_EQ(model_.ownerReleaseGeneration(), 4);
  EXPECT_EQ(model_.heartbeatStatus(), before);
  EXPECT_EQ(takeNotifications(), 0);
}

TEST_F(ZelvaneAppStateTest, HydrationWithoutALastCheckInIsNotStartedAndAPastDueTimeIsMissed) {
  // With no last check-in there is nothing to be late for: the state stays active, yet the
  // heartbeat is not completed.
  model_.hydrateHeartbeat(15, std::nullopt, std::nullopt, 1);
  EXPECT_EQ(model_.heartbeatSyncStatus(), HeartbeatSyncStatus::notStarted);
  EXPECT_FALSE(model_.heartbeatCompleted());
  EXPECT_EQ(model_.heartbeatStatus().state, HeartbeatState::active);

  // The clock stands at 12:00 UTC and the due time is 11:59 the same day, one minute past, which
  // is enough to count as missed.
  model_.hydrateHeartbeat(15, utc(2026, 2, 1, 8), utc(2026, 3, 10, 11, 59), 2);
  EXPECT_EQ(model_.heartbeatStatus().state, HeartbeatState::missedHeartbeat);
  // Hydration keeps the given due time, minutes included. Recomputing it from 1 February plus 15
  // days would give 16 February.
  EXPECT_EQ(model_.heartbeatStatus().nextCheckIn, utc(2026, 3, 10, 11, 59));
  EXPECT_EQ(model_.heartbeatSyncStatus(), HeartbeatSyncStatus::synced);
  // The check-in is known to the server, but a missed heartbeat is not completed whatever its sync
  // status.
  EXPECT_FALSE(model_.heartbeatCompleted());

  // A due time in the future brings the state back to active, so a missed heartbeat is judged anew
  // at each hydration and does not stick.
  model_.hydrateHeartbeat(15, utc(2026, 3, 1, 8), utc(2026, 3, 16), 2);
  EXPECT_EQ(model_.heartbeatStatus().state, HeartbeatState::active);
  EXPECT_TRUE(model_.heartbeatCompleted());
  EXPECT_EQ(model_.ownerReleaseGeneration(), 2);
  EXPECT_EQ(model_.heartbeatFrequencyDays(), 15);
}

// A check-in waiting in the offline queue counts as completed like a synced
// one; none without a last check-in or once the heartbeat is missed.
TEST(HeartbeatCompletedTest, CountsSyncedAndQueuedOfflineCheckInsOfAnActiveHeartbeat) {
  const QDateTime day = utc(2026, 3, 1);
  struct Case {
    std::optional<QDateTime> lastCheckIn;
    HeartbeatState state;
    HeartbeatSyncStatus sync;
    bool completed;
  };
  // The rule needs three things at once: a last check-in, the active state, and a sync status of
  // synced or queued. Each false row breaks one of them, so dropping any condition fails at least
  // one row.
  const std::vector<Case> cases = {
      {day, HeartbeatState::active, HeartbeatSyncStatus::synced, true},
      {day, HeartbeatState::active, HeartbeatSyncStatus::queuedOffline, true},
      {day, HeartbeatState::active, HeartbeatSyncStatus::notStarted, false},
      {day, HeartbeatState::missedHeartbeat, HeartbeatSyncStatus::synced, false},
      {day, HeartbeatState::missedHeartbeat, HeartbeatSyncStatus::queuedOffline, false},
      {std::nullopt, HeartbeatState::active, HeartbeatSyncStatus::synced, false},
      {std::nullopt, HeartbeatState::active, HeartbeatSyncStatus::queuedOffline, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The due time stays unset, so each verdict comes from the last check-in, the state and the
    // sync status alone; no clock or model is involved.
    HeartbeatStatus status;
    status.lastCheckIn = cases[i].lastCheckIn;
    status.state = cases[i].state;
    EXPECT_EQ(isHeartbeatCompleted(status, cases[i].sync), cases[i].completed) << "case " << i;
  }
}

// The sync states in their order: not started, queued offline, synced.
TEST(HeartbeatCompletedTest, SyncStatesAreInTheirOrder) {
  // Compares the numeric values, so a new state may be inserted between these without breaking the
  // test, but swapping two of them fails it.
  EXPECT_LT(static_cast<int>(HeartbeatSyncStatus::notStarted), static_cast<int>(HeartbeatSyncStatus::queuedOffline));
  EXPECT_LT(static_cast<int>(HeartbeatSyncStatus::queuedOffline), static_cast<int>(HeartbeatSyncStatus::synced));
}

// The last check-in is the calendar date the value carries on its own clock:
// 23:30 UTC is already the next day in Rome (UTC+1), yet the UTC date counts.
TEST_F(ZelvaneAppStateTest, ReducesACheckInToTheDateItCarries) {
  // The date is read off the value as given, 10 January, and then placed at local midnight. The
  // due time is 30 days on: 10 January + 30 = 9 February.
  model_.recordHeartbeat(utc(2026, 1, 10, 23, 30), 30, 1);
  EXPECT_EQ(model_.heartbeatStatus().lastCheckIn, local(2026, 1, 10));
  EXPECT_EQ(model_.heartbeatStatus().nextCheckIn, local(2026, 2, 9));
  // The due time of 9 February lies before the clock's 10 March, and the state is still active:
  // recording a check-in sets the state without comparing the due time to now, unlike hydration.
  EXPECT_EQ(model_.heartbeatStatus().state, HeartbeatState::active);
  EXPECT_EQ(model_.heartbeatSyncStatus(), HeartbeatSyncStatus::synced);

  // Same instant as the first call but a different last check-in, so converting the value to
  // another zone before passing it in can shift the stored date by a day.
  model_.recordHeartbeat(local(2026, 1, 11, 0, 30), 30, 1);  // the same instant read locally
  EXPECT_EQ(model_.heartbeatStatus().lastCheckIn, local(2026, 1, 11));

  // Hydration reduces the last check-in in the same way, so a value read back from the server
  // gives the same date as the one recorded here.
  model_.hydrateHeartbeat(30, utc(2026, 1, 10, 23, 30), std::nullopt, 1);
  EXPECT_EQ(model_.heartbeatStatus().lastCheckIn, local(2026, 1, 10));
}

// The next check-in is the date plus frequency × 24 h: across the end of
// daylight saving (25 October 2026) it lands at 23:00 of the day before.
TEST_F(ZelvaneAppStateTest, AddsWholeDaysOf24HoursAcrossTheOctoberChange) {
  // From 20 October 00:00 (UTC+2), 15 × 24 h lead to 3 November 22:00 UTC. Rome is at UTC+1 by
  // then, so the local clock shows 23:00 on 3 November rather than midnight on the 4th.
  model_.recordHeartbeat(utc(2026, 10, 20, 10), 15, 1);
  EXPECT_EQ(model_.heartbeatStatus().lastCheckIn, local(2026, 10, 20));
  EXPECT_EQ(model_.heartbeatStatus().nextCheckIn, local(2026, 11, 3, 23));
}

TEST_F(ZelvaneAppStateTest, FrequencyChangeNeverMovesTheDueTimeEarlierOnceMaterialsAreConfirmed) {
  struct Case {
    bool confirmed;
    QDateTime expectedDue;
  };
  // Both rows recompute 1 March + 15 days = 16 March. With the materials confirmed, the held due
  // time of 31 March is later and wins; without them, 16 March replaces it.
  for (const Case& c : {Case{true, local(2026, 3, 31)}, Case{false, local(2026, 3, 16)}}) {
    SCOPED_TRACE(c.confirmed);
    ZelvaneAppState model(clock_);
    model.hydrateHeartbeat(30, local(2026, 3, 1, 10), local(2026, 3, 31), 1);
    // Must come before the frequency change, because the flag is consulted at that moment.
    if (c.confirmed) model.confirmVaultReleaseMaterials();
    model.setHeartbeatFrequencyDays(15);
    EXPECT_EQ(model.heartbeatFrequencyDays(), 15);
    EXPECT_EQ(model.heartbeatStatus().nextCheckIn, c.expectedDue);
    // The last check-in was given at 10:00 and hydrated to its date; changing the frequency leaves
    // it alone and moves at most the due time.
    EXPECT_EQ(model.heartbeatStatus().lastCheckIn, local(2026, 3, 1));
    EXPECT_EQ(model.heartbeatStatus().state, HeartbeatState::active);
  }
}

TEST_F(ZelvaneAppStateTest, FrequencyChangeMarksAPastDueTimeMissedAndWithoutCheckInChangesOnlyTheFrequency) {
  // The materials are not confirmed here, so the due time is free to move from 1 April back into
  // the past.
  model_.hydrateHeartbeat(90, local(2026, 1, 1), local(2026, 4, 1), 1);
  model_.setHeartbeatFrequencyDays(15);  // due 16 January, before 10 March
  EXPECT_EQ(model_.heartbeatStatus().state, HeartbeatState::missedHeartbeat);

  // Without a last check-in there is no date to count from, so the whole status, due time
  // included, must stay at its default.
  ZelvaneAppState fresh(clock_);
  fresh.setHeartbeatFrequencyDays(60);
  EXPECT_EQ(fresh.heartbeatFrequencyDays(), 60);
  EXPECT_EQ(fresh.heartbeatStatus(), HeartbeatStatus{});
}

struct MergeCase {
  const char* name;
  // Added one by one in this order before the listener is connected.
  std::vector<VaultAsset> current;
  std::vector<VaultAsset> incoming;
  // Compared in order, so it also checks positions: a replacement takes the place of the asset it
  // replaces, and an unmatched asset goes to the end.
  std::vector<std::string> expectedTitles;
  int notifications;
};

TEST_F(ZelvaneAppStateTest, MergesByStableRefThenByMergeKeys) {
  // Shares the ref of a listed asset, so merging it removes that asset instead of storing a
  // deleted one.
  VaultAsset deletedMatch = asset("Old", "r1");
  deletedMatch.isDeleted = true;
  VaultAsset deletedStray = asset("Nowhere", "r9");
  deletedStray.isDeleted = true;
  // An incoming ref is looked up first, trimmed but with its case kept. If it is not found, title
  // or digest may match an asset that has no ref of its own; two different refs stay two records
  // even with equal digests. In the last row "a" takes over "A" by title and brings ref r1, then
  // "B" replaces it by that ref, which leaves one asset.
  const std::vector<MergeCase> cases = {
      {"another stable ref with the same title is appended",
       {asset("Wallet", "r1")},
       {asset("Wallet", "r2")},
       {"Wallet", "Wallet"},
       1},
      {"no ref, title differs only in case and spaces: replaces",
       {asset("My Wallet")},
       {asset("  my wallet ", std::nullopt, "d1")},
       {"  my wallet "},
       1},
      {"stable ref takes over an asset without ref of the same title",
       {asset("Deed"), asset("Other", "r7")},
       {asset("deed", "r3")},
       {"deed", "Other"},
       1},
      {"stable ref takes over by attachment digest",
       {asset("Scan", std::nullopt, "dig")},
       {asset("Renamed", "r3", " dig ")},
       {"Renamed"},
       1},
      {"stable ref never takes over an asset with another ref",
       {asset("Scan", "r1", "dig")},
       {asset("Renamed", "r3", "dig")},
       {"Scan", "Renamed"},
       1},
      {"ref matched after trimming", {asset("A", " r1 ")}, {asset("B", "r1")}, {"B"}, 1},
      {"ref match is case-sensitive", {asset("A", "R1")}, {asset("B", "r1")}, {"A", "B"}, 1},
      {"a deleted asset removes its match", {asset("Old", "r1"), asset("Keep")}, {deletedMatch}, {"Keep"}, 1},
      {"a deleted asset matching nothing is ignored", {asset("Keep")}, {deletedStray}, {"Keep"}, 0},
      {"later incoming assets see the earlier ones", {}, {asset("A"), asset("a", "r1"), asset("B", "r1")}, {"B"}, 1},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ZelvaneAppState model(clock_);
    for (const VaultAsset& a : c.current) model.addVaultAsset(a);
    int count = 0;
    // Connected after the current assets are in place, so the count covers the merge alone.
    model.connectChanged(&model, [&count] { ++count; });
    model.mergeVaultAssets(c.incoming);
    std::vector<std::string> titles;
    for (const VaultAsset& a : model.vaultAssets()) titles.push_back(a.title);
    EXPECT_EQ(titles, c.expectedTitles);
    EXPECT_EQ(count, c.notifications);
  }
}

TEST_F(ZelvaneAppStateTest, RemovesByTrimmedRefAndIgnoresBlankRefs) {
  // The padded " r1" and the plain "r1" are one ref once trimmed, although they are different
  // strings.
  model_.mergeVaultAssets({asset("One", " r1"), asset("Two", "r3"), asset("Three", "r1")});
  takeNotifications();
  // A ref that is blank after trimming is dropped before the search and does not count as a match.
  EXPECT_EQ(model_.removeVaultAssetsByRef({" ", ""}), 0);
  EXPECT_EQ(model_.removeVaultAssetsByRef({}), 0);
  EXPECT_EQ(takeNotifications(), 0);
  // "Three" took the place of "One" (same trimmed ref), so one asset goes.
  EXPECT_EQ(model_.removeVaultAssetsByRef({"r1 ", "r9"}), 1);
  // The ref "r9" matches nothing and adds neither to the result nor to the notifications.
  EXPECT_EQ(takeNotifications(), 1);
  ASSERT_EQ(model_.vaultAssets().size(), 1u);
  EXPECT_EQ(model_.vaultAssets()[0].title, "Two");
}

TEST_F(ZelvaneAppStateTest, ReplacesAndRemovesTheFirstAssetOfTheSameRecord) {
  model_.addVaultAsset(asset("Wallet", "r1"));
  model_.addVaultAsset(asset("Notes"));
  // Replacing an asset by a deleted one removes it and still returns true, because the asset was
  // found. The lookup goes by ref r1 here, although the title "x" differs.
  VaultAsset gone = asset("Wallet", "r1");
  gone.isDeleted = true;
  EXPECT_TRUE(model_.replaceVaultAsset(asset("x", "r1"), gone));
  ASSERT_EQ(model_.vaultAssets().size(), 1u);
  // With no ref on either side the titles decide, compared without surrounding spaces and without
  // regard to case.
  EXPECT_TRUE(model_.removeVaultAsset(asset(" NOTES ")));
  EXPECT_TRUE(model_.vaultAssets().empty());
}

TEST_F(ZelvaneAppStateTest, KeepsTheUpdatedTimeByTrimmedRefAndNotifiesOnlyForAChange) {
  const QDateTime listed = utc(2026, 3, 1, 9);
  const QDateTime edited = utc(2026, 3, 10, 12);
  model_.addVaultAsset(asset("Wallet", " r1 "));
  // Drops the notification of the added asset.
  takeNotifications();
  model_.noteVaultAssetUpdatedAt("r1 ", listed);
  EXPECT_EQ(takeNotifications(), 1);
  // The time is looked up by trimmed ref alone: the title differs, and the asset passed in need
  // not be one the model lists.
  EXPECT_EQ(model_.vaultAssetUpdatedAt(asset("Other title", "r1")), listed);
  // This call and the next two must be ignored: an equal time, a blank ref, and an invalid
  // QDateTime, which must not overwrite the stored time.
  model_.noteVaultAssetUpdatedAt("r1", listed);
  model_.noteVaultAssetUpdatedAt("  ", edited);
  model_.noteVaultAssetUpdatedAt("r1", QDateTime());
  EXPECT_EQ(takeNotifications(), 0);
  model_.noteVaultAssetUpdatedAt("r1", edited);
  EXPECT_EQ(takeNotifications(), 1);
  EXPECT_EQ(model_.vaultAssetUpdatedAt(asset("Wallet", "r1")), edited);
  // An asset without a ref, or with another one, has no time.
  EXPECT_EQ(model_.vaultAssetUpdatedAt(asset("Wallet")), std::nullopt);
  EXPECT_EQ(model_.vaultAssetUpdatedAt(asset("Wallet", "r2")), std::nullopt);

  // Clearing the vault forgets the times, even with no asset listed.
  model_.removeVaultAsset(asset("Wallet", "r1"));
  // Removing the asset keeps its time, so this call meets an empty list with a time still stored.
  // Returning early because no asset is listed would leave that time behind.
  model_.clearVaultState();
  EXPECT_EQ(model_.vaultAssetUpdatedAt(asset("Wallet", "r1")), std::nullopt);
}

TEST_F(ZelvaneAppStateTest, ClearVaultStateKeepsCountersAndFlags) {
  model_.confirmVaultReleaseMaterials();
  model_.noteOwnerVaultChange(true);
  model_.setParkedSyncOperationCount(3);
  model_.updateNetworkConnectivity(false);
  model_.clearVaultState();
  EXPECT_FALSE(model_.vaultReleaseMaterialsConfirmed());
  // The parked count goes back to 0 together with the confirmation, while the two change counters
  // and the offline flag survive.
  EXPECT_EQ(model_.parkedSyncOperationCount(), 0);
  EXPECT_EQ(model_.ownerVaultChangeCount(), 1);
  EXPECT_EQ(model_.ownerInitiatedVaultChangeCount(), 1);
  EXPECT_TRUE(model_.isOffline());
}

TEST_F(ZelvaneAppStateTest, RefusesAnAllocationAbove100PercentAndKeepsTheList) {
  // Allocations are summed per asset across all beneficiaries. Anna holds 60% of r1, which leaves
  // 40%.
  model_.addBeneficiary(beneficiary("Anna", {{"Wallet", 60, "r1"}}));
  takeNotifications();
  try {
    // 60 + 50 = 110, so the check throws before the list is touched.
    model_.addBeneficiary(beneficiary("Bruno", {{"Wallet", 50, "r1"}}));
    FAIL() << "accepted";
  } catch (const StateError& error) {
    EXPECT_EQ(error.text(), "Bad state: Beneficiary allocation exceeds 100% for one or more assets.");
  }
  EXPECT_EQ(model_.beneficiaries().size(), 1u);
  EXPECT_EQ(takeNotifications(), 0);
  // Nobody called Bruno is listed, so an update has no allocations to set aside and is checked
  // like an addition: again 110.
  EXPECT_THROW(model_.updateBeneficiary(beneficiary("Bruno", {{"Wallet", 50, "r1"}})), StateError);
  EXPECT_EQ(model_.beneficiaries().size(), 1u);
  // 60 + 40 = 100 exactly, which is still allowed.
  model_.addBeneficiary(beneficiary("Bruno", {{"Wallet", 40, "r1"}}));
  EXPECT_EQ(model_.beneficiaries().size(), 2u);
  model_.addBeneficiary(beneficiary("Carla", {}));  // no allocations always passes
  EXPECT_EQ(model_.beneficiaries().size(), 3u);
}

TEST_F(ZelvaneAppStateTest, UpdatesABeneficiaryFoundByNameWithoutCountingItsOwnAllocationsTwice) {
  model_.addBeneficiary(beneficiary("Anna", {{"Wallet", 60, "r1"}}));
  // The name matches without case or surrounding spaces. Anna's own 60 is left out of the sum, so
  // the check sees 90; counting it would give 150 and a refusal.
  model_.updateBeneficiary(beneficiary(" anna ", {{"Wallet", 90, "r1"}}));
  ASSERT_EQ(model_.beneficiaries().size(), 1u);
  EXPECT_EQ(model_.beneficiaries()[0].allocations[0].percent, 90);
  // Trimming serves the lookup only; the name is stored as it was given.
  EXPECT_EQ(model_.beneficiaries()[0].name, " anna ");
}

TEST_F(ZelvaneAppStateTest, FindsABeneficiaryByIdBeforeName) {
  model_.replaceBeneficiaries({beneficiary("Anna", {}, "id-1"), beneficiary("Bea", {}, "id-2")});
  // The trimmed id points to the second entry while the name points to the first. The id wins, so
  // "Bea" becomes "Anna" and the first entry stays as it was.
  model_.updateBeneficiary(beneficiary("Anna", {}, " id-2 "));
  ASSERT_EQ(model_.beneficiaries().size(), 2u);
  // Two beneficiaries may carry the same name, which is why a lookup by name alone can be
  // ambiguous.
  EXPECT_EQ(model_.beneficiaries()[0].name, "Anna");
  EXPECT_EQ(model_.beneficiaries()[1].name, "Anna");
  // The name "x" matches nobody; the id is enough.
  model_.removeBeneficiary(beneficiary("x", {}, "id-1"));
  EXPECT_EQ(model_.beneficiaries().size(), 1u);
  model_.removeBeneficiary(beneficiary("ANNA", {}, "unknown"));  // falls back to the name
  EXPECT_TRUE(model_.beneficiaries().empty());
}

TEST_F(ZelvaneAppStateTest, WeighsTheVaultAllocationByEstimatedValue) {
  VaultAsset house = asset("House", "r1");
  house.estimatedValueEur = 300;
  VaultAsset car = asset("Car");
  car.estimatedValueEur = 100;
  model_.addVaultAsset(house);
  model_.addVaultAsset(car);
  // (300·50 + 100·100) / 400 = 62.5, rounded to 63. The ref "R1" finds "r1" here, so this lookup
  // ignores case although merging does not; the second allocation has no ref and finds the car by
  // title.
  EXPECT_EQ(model_.beneficiaryVaultAllocationPercent(beneficiary("A", {{"x", 50, "R1"}, {" car ", 100}})), 63);
  // An allocation whose asset is not in the vault weighs 1: (300·50 + 1·100) / 301.
  EXPECT_EQ(model_.beneficiaryVaultAllocationPercent(beneficiary("A", {{"House", 50}, {"Boat", 100}})), 50);
  // Without allocations there is nothing to weigh, and the beneficiary's own overall percentage is
  // returned as it stands.
  Beneficiary plain = beneficiary("P", {});
  plain.allocationPercent = 42;
  EXPECT_EQ(model_.beneficiaryVaultAllocationPercent(plain), 42);
  VaultAsset worthless = asset("Nothing");
  // A value of 0 makes the total weight 0. The result must then be 0 rather than a division by
  // zero, even with 80% allocated.
  worthless.estimatedValueEur = 0;
  ZelvaneAppState model(clock_);
  model.addVaultAsset(worthless);
  EXPECT_EQ(model.beneficiaryVaultAllocationPercent(beneficiary("A", {{"Nothing", 80}})), 0);
}

TEST_F(ZelvaneAppStateTest, DeviceRenameAndRevokeFollowTheirRules) {
  AuthorizedDevice other;
  other.id = "d2";
  other.name = "Laptop";
  EXPECT_TRUE(model_.addAuthorizedDevice(other));
  // The seeded device plus the laptop.
  EXPECT_EQ(model_.activeAuthorizedDeviceCount(), 2);
  EXPECT_TRUE(model_.revokeAuthorizedDevice("d2"));
  // Revoking takes the device out of the active count but leaves it in the list, as the rename
  // below shows.
  EXPECT_EQ(model_.activeAuthorizedDeviceCount(), 1);
  takeNotifications();
  // A second revocation changes nothing, so it returns false and stays silent, just like an
  // unknown id.
  EXPECT_FALSE(model_.revokeAuthorizedDevice("d2"));
  EXPECT_FALSE(model_.revokeAuthorizedDevice("unknown"));
  EXPECT_FALSE(model_.renameAuthorizedDevice("unknown", "Name"));
  EXPECT_EQ(takeNotifications(), 0);
  // A revoked device can still be renamed; the name is trimmed before it is stored.
  EXPECT_TRUE(model_.renameAuthorizedDevice("d2", "  Work laptop "));
  EXPECT_EQ(model_.authorizedDevices()[1].name, "Work laptop");
}

TEST_F(ZelvaneAppStateTest, ProfileUpdateKeepsOrClearsResidenceAndTaxCode) {
  // A display name that is blank after trimming gives way to the legal name. The two `Provided`
  // flags are what make the residence and tax code count.
  model_.setCurrentUserProfile(std::string(" anna@example.com "), {.displayName = "  ",
                                                                   .legalName = " Anna Rossi ",
                                                                   .residence = "Roma",
                                                                   .residenceProvided = true,
                                                                   .taxCode = "RSSNNA",
                                                                   .taxCodeProvided = true});
  EXPECT_EQ(model_.profileEmail(), std::optional<std::string>("anna@example.com"));
  EXPECT_EQ(model_.profileName(), std::optional<std::string>("Anna Rossi"));
  EXPECT_EQ(model_.profileResidence(), std::optional<std::string>("Roma"));
  takeNotifications();

  // Without `taxCodeProvided` the new tax code is ignored, and since the e-mail is the same the
  // old one is kept. Nothing changes in the end, so nothing is notified.
  model_.setCurrentUserProfile(std::string("anna@example.com"), {.legalName = "Anna Rossi", .taxCode = "NEW"});
  EXPECT_EQ(model_.profileTaxCode(), std::optional<std::string>("RSSNNA"));
  EXPECT_EQ(takeNotifications(), 0);

  // Another e-mail means another account: a residence or tax code that was not provided is dropped
  // here, since keeping it would show the previous person's data under the new address.
  model_.setCurrentUserProfile(std::string("other@example.com"), {.legalName = "Anna Rossi"});
  EXPECT_EQ(model_.profileResidence(), std::nullopt);
  EXPECT_EQ(model_.profileTaxCode(), std::nullopt);
  EXPECT_EQ(takeNotifications(), 1);

  model_.setCurrentUserProfile(std::nullopt);  // a none e-mail clears it and the name
  EXPECT_EQ(model_.profileEmail(), std::nullopt);
  EXPECT_EQ(model_.profileName(), std::nullopt);
}

TEST_F(ZelvaneAppStateTest, DisplayNameFallsBackToTheEmailOrReviewer) {
  EXPECT_EQ(model_.profileDisplayName(), "reviewer");
  model_.setCurrentUserProfile(std::string("  @example.com"));
  // There is an e-mail, but nothing is left in front of the "@" after trimming, which gives a
  // different fallback from having no e-mail at all.
  EXPECT_EQ(model_.profileDisplayName(), "Zelvane reviewer");
  model_.setCurrentUserProfile(std::string(" luca @example.com"));
  // The part before the "@" is trimmed by itself as well, so the space next to the "@" does not
  // survive.
  EXPECT_EQ(model_.profileDisplayName(), "luca");
  model_.setCurrentUserProfile(std::string("nobody"));
  // An e-mail without an "@" is used whole.
  EXPECT_EQ(model_.profileDisplayName(), "nobody");
  model_.setCurrentUserProfile(std::string("nobody"), {.displayName = "Luca"});
  // A stored name takes precedence over anything derived from the e-mail.
  EXPECT_EQ(model_.profileDisplayName(), "Luca");
}

// Builds a verified profile whose version, reconciliation time and update time can be varied
// independently. Passing no update time leaves it unset, and another field value gives the same
// version with different contents.
ZelvaneKycProfileState kycWith(std::optional<std::string> user, std::string version, std::int64_t reconciledSeconds,
                               std::optional<std::int64_t> updatedSeconds, std::string fieldValue = "Anna") {
  ZelvaneKycProfileState state;
  state.userId = std::move(user);
  state.status = ZelvaneKycOperationalStatus::verified;
  if (updatedSeconds) state.updatedAt = UtcInstant::fromSeconds(*updatedSeconds);
  OwnerIdentityCurrentState current;
  current.versionId = std::move(version);
  current.archiveReconciledAt = UtcInstant::fromSeconds(reconciledSeconds);
  current.fields.push_back({"first_name", std::move(fieldValue), OwnerIdentityFieldProvenance::verified});
  state.ownerIdentity.current = current;
  return state;
}

TEST_F(ZelvaneAppStateTest, AdoptsOnlyIdentityProfilesThatAreNotOlder) {
  struct Case {
    const char* name;
    ZelvaneKycProfileState incoming;
    bool adopted;
  };
  // The reference for the table: user u1, version v1, reconciled at 100 s, updated at 500 s.
  const ZelvaneKycProfileState held = kycWith("u1", "v1", 100, 500);
  ZelvaneKycProfileState withoutVersion = held;
  withoutVersion.ownerIdentity.current.reset();
  // The status is changed too, so the profile is refused for its missing version and not merely
  // for being equal.
  withoutVersion.status = ZelvaneKycOperationalStatus::complete;
  ZelvaneKycProfileState newerSame = held;
  newerSame.updatedAt = UtcInstant::fromSeconds(600);
  // For the same user and version, the fields must agree and the update time must not be older or
  // missing. For another version only a strictly later reconciliation counts: 101 is adopted
  // despite an update time of 100, while 100 is refused despite 900. Another user's profile is
  // adopted without comparing times.
  const std::vector<Case> cases = {
      {"equal profile", held, false},
      {"same version, older update time", kycWith("u1", "v1", 100, 400), false},
      {"same version, no update time", kycWith("u1", "v1", 100, std::nullopt), false},
      {"same version, other fields", kycWith("u1", "v1", 100, 600, "Bea"), false},
      {"same version, newer update time", newerSame, true},
      {"same version, equal update time, no user id", kycWith(std::nullopt, "v1", 100, 500), true},
      {"no current version", withoutVersion, false},
      {"other version reconciled earlier", kycWith("u1", "v2", 90, 900), false},
      {"other version reconciled at the same time", kycWith("u1", "v2", 100, 900), false},
      {"other version reconciled later", kycWith("u1", "v2", 101, 100), true},
      {"another user, older", kycWith("u2", "v1", 1, 1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZelvaneAppState model(clock_);
    // The seeded profile gives way to the held one. Stopping here on failure matters, as the rows
    // below mean nothing without it.
    ASSERT_TRUE(model.updateKycProfile(held));
    int count = 0;
    model.connectChanged(&model, [&count] { ++count; });
    EXPECT_EQ(model.updateKycProfile(c.incoming), c.adopted);
    EXPECT_EQ(count, c.adopted ? 1 : 0);
    // Adoption replaces the profile as a whole, with no merging of fields; a refusal leaves the
    // held one intact.
    EXPECT_EQ(model.kycProfileState(), c.adopted ? c.incoming : held);
  }
}

TEST_F(ZelvaneAppStateTest, OnboardingCompletesOnlyWithVerifiedIdentity) {
  // The identity verification is still pending, so the call does nothing and raises no error.
  model_.completeOnboarding();
  EXPECT_FALSE(model_.onboardingComplete());
  ZelvaneKycProfileState verified = ZelvaneKycProfileState::pending();
  verified.status = ZelvaneKycOperationalStatus::complete;
  // The source is compared after trimming, so the padded text still marks the profile as the demo
  // one.
  verified.source = " review_demo_access_v2 ";
  ASSERT_TRUE(model_.updateKycProfile(verified));
  EXPECT_TRUE(model_.isKycComplete());
  EXPECT_TRUE(model_.isReviewDemoKyc());
  takeNotifications();
  model_.completeOnboarding();
  model_.completeOnboarding();
  EXPECT_TRUE(model_.onboardingComplete());
  // Unlike the other flags, this one notifies again when it is already set, so two calls give two
  // notifications.
  EXPECT_EQ(takeNotifications(), 2);
}

// Each value is first moved away from its default, so that a forgotten reset shows up.
TEST_F(ZelvaneAppStateTest, ClearAuthenticatedStateResetsTheAccountAndKeepsDeviceWideValues) {
  model_.addVaultAsset(asset("Wallet"));
  model_.hydrateHeartbeat(90, utc(2026, 3, 1), utc(2026, 5, 30), 7);
  model_.noteOwnerVaultChange(true);
  model_.setBiometricLockEnabled(true);
  model_.updateNetworkConnectivity(false);
  model_.setCurrentUserProfile(std::string("a@b.c"));
  model_.setHasPendingDurabilityWork(true);
  // The observation belongs to the same user "u" as the call, so it is stored; otherwise the check
  // for its reset would pass without testing anything.
  model_.updatePackageSyncObservation(PackageSyncObservation::initialFor("u"), 2, 5, "u", true);
  takeNotifications();
  model_.clearAuthenticatedState();
  // Many fields are reset, but listeners run once and see the cleared account as a whole.
  EXPECT_EQ(takeNotifications(), 1);
  // The device list ends up empty: the seeded device is not put back.
  EXPECT_TRUE(model_.authorizedDevices().empty());
  EXPECT_TRUE(model_.vaultAssets().empty());
  EXPECT_EQ(model_.heartbeatFrequencyDays(), 30);
  // Back to the value from before any hydration, which a caller could not set through the
  // heartbeat operations.
  EXPECT_EQ(model_.ownerReleaseGeneration(), 0);
  EXPECT_EQ(model_.kycProfileState().status, ZelvaneKycOperationalStatus::pending);
  EXPECT_EQ(model_.heartbeatStatus(), HeartbeatStatus{});
  EXPECT_EQ(model_.profileEmail(), std::nullopt);
  EXPECT_EQ(model_.packageSyncObservation(), PackageSyncObservation{});
  EXPECT_EQ(model_.pendingOfflineSyncOperationCount(), 0);
  EXPECT_EQ(model_.queuedParkedOperationCount(), 0);
  EXPECT_FALSE(model_.hasPendingDurabilityWork());
  EXPECT_FALSE(model_.syncCountsReadFailed());
  // The change counter goes on counting across a sign-out, so a reader that compares it with an
  // earlier value does not see it jump back.
  EXPECT_EQ(model_.ownerVaultChangeCount(), 1);
  EXPECT_TRUE(model_.biometricLockEnabled());
  EXPECT_TRUE(model_.isOffline());
}

TEST_F(ZelvaneAppStateTest, StoresAnObservationOnlyForTheGivenUser) {
  // The observation is for u1 but the call is for u2, so it is discarded. The parked count 1 and
  // the pending count 4 are taken over all the same.
  model_.updatePackageSyncObservation(PackageSyncObservation::initialFor("u1"), 1, 4, "u2");
  EXPECT_EQ(model_.packageSyncObservation(), PackageSyncObservation{});
  EXPECT_EQ(model_.queuedParkedOperationCount(), 1);
  EXPECT_EQ(model_.pendingOfflineSyncOperationCount(), 4);
  // With matching users the observation is stored, and the counts go back to 0.
  model_.updatePackageSyncObservation(PackageSyncObservation::initialFor("u1"), 0, 0, "u1");
  EXPECT_EQ(model_.packageSyncObservation(), PackageSyncObservation::initialFor("u1"));
}

TEST_F(ZelvaneAppStateTest, ServesTheReleaseSealCoordinatorThroughItsInterface) {
  // Going through the base reference checks that the overrides serve a caller that knows just the
  // interface.
  Z7ReleaseSealViewModel& view = model_;
  int count = 0;
  const std::uint64_t listener = view.addChangeListener([&count] { ++count; });
  // Each noted change raises the first counter; the second follows only when the owner initiated
  // it. One call with false and one with true therefore give 2 and 1.
  model_.noteOwnerVaultChange(false);
  model_.noteOwnerVaultChange(true);
  EXPECT_EQ(view.ownerVaultChangeCounter(), 2);
  EXPECT_EQ(view.ownerInitiatedChangeCounter(), 1);
  ZelvaneZ7ReleaseSeal seal;
  seal.state = ZelvaneZ7ReleaseSealState::changesPending;
  view.setReleaseSeal(seal);
  EXPECT_EQ(view.releaseSeal(), seal);
  view.setReleaseSeal(seal);
  // Two noted changes and the first seal make 3. Setting an equal seal again adds nothing.
  EXPECT_EQ(count, 3);
  view.removeChangeListener(listener);
  // The model still changes and notifies, but the listener was disconnected by its id, so the
  // count stays at 3.
  model_.noteOwnerVaultChange(true);
  EXPECT_EQ(count, 3);
}

}  // namespace
}  // namespace zelvane
