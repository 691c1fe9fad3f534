/*
 * Drives the root's pairing admission through a test rig whose event stream, connection delay and
 * purge outcome each test sets beforehand. Time moves when a test advances the rig's scheduler, so
 * a test can stop halfway through a connection, send an event or sign out, and then let the rest
 * run. The results are read from bootstrap counts, the lifecycle log, recorded channel calls and
 * whether the current authentication attempt still counts as current. Table-driven tests build a
 * new rig for each row, so no state carries over between rows.
 */
#include "app/root/pairing/root_pairing_admission.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/root/session/authentication_attempts.h"
#include "tests/support/rigs/root_admission_rig.h"

namespace zelvane {
namespace {

using std::chrono::seconds;
using test::admissionEvent;
using test::RootAdmissionRig;

// Matches whole entries, so a longer entry that merely contains the text does not count.
bool logged(const std::vector<std::string>& log, const std::string& entry) {
  return std::find(log.begin(), log.end(), entry) != log.end();
}

// An exception_ptr reveals its type only when rethrown, hence the throw and catch. A null pointer
// and an exception of another type both give false, while a type derived from Exception gives
// true.
template <typename Exception>
bool failedWith(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const Exception&) {
    return true;
  } catch (...) {
    return false;
  }
}

TEST(RootPairingAdmission, TheBootstrapStartsOnceTheConnectedAdmissionIsPresentable) {
  RootAdmissionRig rig;
  rig.stream = {admissionEvent(1, "initial")};
  rig.connectDelay = seconds(5);
  rig.countBootstraps();
  rig.root().pairingAdmission().startWindowsPairingAdmission(rig.channel, {}, 3);
  // Four of the five seconds pass, so the connection is still open: no bootstrap has started and
  // the attempt is not yet current.
  rig.base.scheduler.advanceBy(seconds(4));
  EXPECT_EQ(rig.bootstraps, 0);
  EXPECT_FALSE(rig.root().pairingAdmission().sessionBootstrapStarted());
  EXPECT_FALSE(isCurrentAuthenticationAttempt(rig.root().context(), rig.root().authenticationGeneration()));
  // Taken just before the connection completes, so the later comparison counts only changes made
  // from that point on.
  const int changesBefore = rig.base.rootChanges;
  rig.base.scheduler.runUntilIdle();
  EXPECT_EQ(rig.bootstraps, 1);
  EXPECT_TRUE(rig.root().pairingAdmission().sessionBootstrapStarted());
  EXPECT_GT(rig.base.rootChanges, changesBefore);
  EXPECT_TRUE(isCurrentAuthenticationAttempt(rig.root().context(), rig.root().authenticationGeneration()));
  // Losing and regaining the window's protections does not start it again.
  rig.send(admissionEvent(2, "system-loss", 1, 4));
  // The test has not advanced the generation, so the attempt closes because of the loss alone.
  EXPECT_FALSE(isCurrentAuthenticationAttempt(rig.root().context(), rig.root().authenticationGeneration()));
  rig.send(admissionEvent(3, "system-recovery", 1, 0));
  EXPECT_TRUE(rig.root().pairingAdmission().windowsPairingAdmission()->isPresentable());
  EXPECT_EQ(rig.bootstraps, 1);
}

TEST(RootPairingAdmission, AnAdmissionThatTurnsPresentableLaterStartsTheBootstrapThen) {
  RootAdmissionRig rig;
  rig.stream = {admissionEvent(1, "initial")};
  rig.startAdmission();
  // Connected and presentable at once: started.
  EXPECT_EQ(rig.bootstraps, 1);

  // The second rig starts the admission by hand to keep the scheduler under the test's control.
  // One second into a two-second connection it can still slip a loss in.
  RootAdmissionRig lost;
  lost.stream = {admissionEvent(1, "initial")};
  lost.connectDelay = seconds(2);
  lost.countBootstraps();
  lost.root().pairingAdmission().startWindowsPairingAdmission(lost.channel, {}, 3);
  lost.base.scheduler.advanceBy(seconds(1));
  // A system loss arrives while the connection is still open: not presentable at its end.
  lost.send(admissionEvent(2, "system-loss", 1, 4));
  lost.base.scheduler.runUntilIdle();
  ASSERT_TRUE(lost.root().pairingAdmission().windowsPairingAdmission()->isConnected());
  EXPECT_FALSE(lost.root().pairingAdmission().windowsPairingAdmission()->isPresentable());
  // Being connected is not enough: the loss value 4 is still in force, so the bootstrap waits for
  // the recovery event that brings it back to 0.
  EXPECT_EQ(lost.bootstraps, 0);
  lost.send(admissionEvent(3, "system-recovery", 1, 0));
  EXPECT_EQ(lost.bootstraps, 1);
  // A second round of loss and recovery shows that the late start, too, happens just once.
  lost.send(admissionEvent(4, "system-loss", 2, 4));
  lost.send(admissionEvent(5, "system-recovery", 2, 0));
  EXPECT_EQ(lost.bootstraps, 1);
}

TEST(RootPairingAdmission, TheSessionBootstrapStartsAtItsFirstCallOnly) {
  RootAdmissionRig rig;
  rig.countBootstraps();
  // The three calls come back to back, before the scheduler is run, and must still add up to one
  // bootstrap.
  for (int call = 0; call < 3; ++call) rig.root().pairingAdmission().startSessionBootstrap();
  rig.base.scheduler.runUntilIdle();
  EXPECT_EQ(rig.bootstraps, 1);
  EXPECT_TRUE(rig.root().pairingAdmission().sessionBootstrapStarted());
}

TEST(RootPairingAdmission, AnAdmissionThatNeverConnectsKeepsEveryAttemptClosedAndStartsNothing) {
  RootAdmissionRig rig;
  // The first event reports no coverage, which is enough to fail the admission, so the attempt
  // stays closed and no bootstrap runs.
  auto uncovered = admissionEvent(1, "initial");
  uncovered.coverage = false;
  rig.stream = {uncovered};
  rig.startAdmission();
  EXPECT_TRUE(rig.root().pairingAdmission().windowsPairingAdmission()->isFailed());
  EXPECT_EQ(rig.bootstraps, 0);
  EXPECT_FALSE(isCurrentAuthenticationAttempt(rig.root().context(), rig.root().authenticationGeneration()));
}

// Being inactive or hidden leaves the lifecycle unlocked and unpurged, while destruction and a
// system loss purge and lock it. In the last row the purge itself fails: it is still logged and
// the lifecycle still locks, but the admission ends up failed as well.
TEST(RootPairingAdmission, AnOrdinaryActivationDoesNotPurgeEveryOtherLossDoes) {
  struct Case {
    std::string name;
    std::string kind;
    std::int64_t systemLoss;
    bool purgeFails;
    bool purged;
    bool admissionFailed;
  };
  const std::vector<Case> cases = {
      {"inactive", "inactive", 0, false, false, false},
      {"hidden", "hidden", 0, false, false, false},
      {"destroyed", "destroyed", 0, false, true, false},
      {"system loss", "system-loss", 4, false, true, false},
      {"destroyed, purge fails", "destroyed", 0, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RootAdmissionRig rig;
    rig.stream = {admissionEvent(1, "initial")};
    rig.startAdmission();
    ASSERT_TRUE(rig.root().pairingAdmission().windowsPairingAdmission()->isPresentable());
    // Set only after the admission is presentable, so the failure can affect just the purge caused
    // by the next event.
    rig.purgeFails = c.purgeFails;
    rig.send(admissionEvent(2, c.kind, 1, c.systemLoss));
    EXPECT_EQ(logged(rig.lifecycleLog, "purge"), c.purged);
    EXPECT_EQ(rig.lifecycle->isLocked(), c.purged);
    EXPECT_EQ(rig.root().pairingAdmission().windowsPairingAdmission()->isFailed(), c.admissionFailed);
  }
}

TEST(RootPairingAdmission, TheSecurityPurgeFailsWhenTheLifecycleReportsAFailedPurge) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "purge fails" : "purge succeeds");
    RootAdmissionRig rig;
    rig.purgeFails = fails;
    // The observed task keeps its error for inspection instead of throwing it into the test.
    auto purged = observe(rig.root().pairingAdmission().purgeForWindowsSecurityFailure());
    rig.base.scheduler.runUntilIdle();
    // Must hold before the error is read, since an unfinished task would also show no error and
    // pass for a success.
    ASSERT_TRUE(purged->done);
    EXPECT_TRUE(logged(rig.lifecycleLog, "purge"));
    EXPECT_EQ(failedWith<WindowsPairingInvalidated>(purged->error), fails);
    // Together with the type check this pins both outcomes: no error at all on success, and
    // WindowsPairingInvalidated on failure.
    EXPECT_EQ(static_cast<bool>(purged->error), fails);
  }
}

// A purge needs both a held token and a hard invalidation, so one row in four expects it. The
// other effects are the same in all rows: the cancellation is recorded, the shared pairing intent
// is reset and no token stays held.
TEST(RootPairingAdmission, ASignOutCancelsTheAdmissionAndAHardInvalidationPurgesAHeldToken) {
  struct Case {
    std::string name;
    bool snapshotHeld;
    bool hardInvalidation;
    bool purged;
  };
  const std::vector<Case> cases = {
      {"sign-out, nothing held", false, false, false},
      {"sign-out, token held", true, false, false},
      {"replacement, nothing held", false, true, false},
      {"replacement, token held", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RootAdmissionRig rig;
    rig.stream = {admissionEvent(1, "initial")};
    rig.startAdmission();
    auto& context = rig.root().context();
    if (c.snapshotHeld) {
      // A held renewal session holds the token as a snapshot does.
      const ZelvaneRuntimeSession session("11111111-1111-4111-8111-111111111111",
                                          "22222222-2222-4222-8222-222222222222",
                                          "33333333-3333-4333-8333-333333333333", 1, "zelvane-api", "z1.aGVhZA.c2ln",
                                          rig.base.now() + seconds(3600), rig.base.now() + seconds(900));
      // Stored under the context's present generation, so the held session belongs to the running
      // attempt.
      rig.root().pairingAdmission().setHeldRenewalSession(
          HeldRenewalSession{session, context.authenticationGeneration});
    }
    EXPECT_EQ(rig.root().pairingAdmission().windowsPairingHoldsSessionToken(), c.snapshotHeld);
    // Shows that the entry is absent beforehand, so finding it later proves that the cancellation
    // recorded it.
    ASSERT_FALSE(rig.progressRecorded(26));
    rig.root().pairingAdmission().cancelWindowsPairing(c.hardInvalidation);
    rig.base.scheduler.runUntilIdle();
    EXPECT_TRUE(rig.progressRecorded(26));  // the admission's cancellation
    EXPECT_FALSE(context.sharedPairingIntentDeadline.has_value());
    EXPECT_EQ(context.sharedPairingGeneration, -1);
    EXPECT_FALSE(rig.root().pairingAdmission().windowsPairingHoldsSessionToken());
    EXPECT_EQ(logged(rig.lifecycleLog, "purge"), c.purged);
  }
}

TEST(RootPairingAdmission, TheSessionSecurityWaitChecksTheAttemptAroundAFreshSnapshot) {
  struct Case {
    std::string name;
    Duration connectDelay;
    bool signOutDuringConnection;
    bool signOutBefore;
    bool passes;
    bool snapshotAsked;
  };
  const std::vector<Case> cases = {
      {"current", seconds(0), false, false, true, true},
      {"after a slow connection", seconds(3), false, false, true, true},
      {"signed out while connecting", seconds(3), true, false, false, false},
      {"signed out before", seconds(0), false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RootAdmissionRig rig;
    rig.stream = {admissionEvent(1, "initial")};
    rig.connectDelay = c.connectDelay;
    rig.root().pairingAdmission().startWindowsPairingAdmission(rig.channel, {}, 3);
    // Read before any sign-out, so in the signed-out rows the wait is given a generation that has
    // since been replaced.
    const std::int64_t generation = rig.root().authenticationGeneration();
    if (c.signOutBefore) {
      // Lets the connection finish first, so this row fails because of the sign-out and not
      // because of an open connection.
      rig.base.scheduler.runUntilIdle();
      rig.root().advanceAuthenticationGeneration();
    }
    // Marks where the channel's call list ends now, so snapshots requested earlier are not
    // mistaken for the one the wait asks for.
    const auto callsBefore = rig.channel.calls().size();
    auto waited = observe(rig.root().pairingAdmission().awaitWindowsSessionSecurity(generation));
    if (c.signOutDuringConnection) {
      // One second into the three-second connection the wait must still be pending; the sign-out
      // then lands in the middle of it.
      rig.base.scheduler.advanceBy(seconds(1));
      EXPECT_FALSE(waited->done);
      rig.root().advanceAuthenticationGeneration();
    }
    rig.base.scheduler.runUntilIdle();
    ASSERT_TRUE(waited->done);
    EXPECT_EQ(!waited->error, c.passes);
    if (!c.passes) {
      EXPECT_TRUE(failedWith<ZelvaneAuthenticationAttemptInvalidatedException>(waited->error));
    }
    bool asked = false;
    for (auto i = callsBefore; i < rig.channel.calls().size(); ++i)
      asked |= rig.channel.calls()[i].method == "snapshot";
    // A wait whose attempt has ended fails without asking for a snapshot.
    EXPECT_EQ(asked, c.snapshotAsked);
  }
}

TEST(RootPairingAdmission, AfterDisposalTheAdmissionsCallbacksDoNothing) {
  RootAdmissionRig rig;
  rig.stream = {admissionEvent(1, "initial")};
  rig.startAdmission();
  // Recorded before disposal, so a change raised by the disposal itself would fail the test too.
  const int changes = rig.base.rootChanges;
  rig.root().dispose();
  rig.base.scheduler.runUntilIdle();
  EXPECT_EQ(rig.base.rootChanges, changes);
  EXPECT_FALSE(logged(rig.lifecycleLog, "purge"));
  EXPECT_FALSE(isCurrentAuthenticationAttempt(rig.root().context(), rig.root().authenticationGeneration()));
}

}  // namespace
}  // namespace zelvane
