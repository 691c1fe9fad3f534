/*
 * Drives the closure reconciliation and the refused-account clean-up through a whole root state
 * rig, whose fakes stand for the server query, the account's local stores, the frames and the
 * message host. The fixture stores one closure marker for the closed account, and a test attaches
 * the navigator and message host only when it wants the notice to find them. The results are read
 * back from three places: the log of purge calls, the marker store and the messenger. Time moves
 * only through the rig's scheduler and drawn frames, so a pass can be stopped midway and looked
 * at.
 */
#include "app/root/session/sign_out/root_account_closures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <QString>

#include "app/core/async/run_to_completion.h"
#include "app/screen_kit/root_navigator.h"
#include "tests/support/rigs/root_state_rig.h"

namespace zelvane {
namespace {

using test::RootStateRig;

// The account whose marker the fixture stores; the other one serves as a second account that stays
// signed in.
constexpr char kClosed[] = "0b7f3c1e-8a52-4d0f-9c6b-2e1d5a7f9b30";
constexpr char kOther[] = "5d2a9e47-1c3b-4f86-a0d9-7b6e3c2f1a84";
// Compared with the messenger's text as a whole, so any change of wording fails the test. It goes
// through fromUtf8 because it holds an accented letter and a typographic apostrophe.
const QString kNoticeItalian = QString::fromUtf8("Questo account è in chiusura: l’accesso non è più disponibile.");

class NamedRouteFactory final : public RouteFactory {
 public:
  RouteContent buildRoute(const RouteSettings& settings) override {
    return {nullptr, QUrl(QStringLiteral("qrc:/views/") + settings.name)};
  }
};

// The navigator keeps to the factory and the rig's frames, so both are declared before it: members
// are built in this order and destroyed in reverse.
struct ClosureRig {
  RootStateRig rig;
  NamedRouteFactory factory;
  RootNavigator navigator{factory, rig.frames};

  ClosureRig() {
    // Asking for the send key is what leaves a marker for the account, as if this device had sent
    // a closure request. Without it a pass would have nothing to query.
    rig.scheduler.runTaskUntilIdle(rig.closureMarkers->keyForSend(kClosed));
    navigator.push(RouteSettings{QStringLiteral("/"), {}});
  }
  // Kept out of the constructor so that a test can leave out the message host, or attach it only
  // after a first pass.
  void showView() {
    rig.root->setNavigator(&navigator);
    rig.root->setMessenger(&rig.messenger);
  }
  bool markerHeld() { return rig.scheduler.runTaskUntilIdle(rig.closureMarkers->holds(kClosed)); }
  // True as soon as one stored marker says the owner was told; false as well when no marker is
  // left, so tests check markerHeld beside it.
  bool told() {
    const auto all = rig.scheduler.runTaskUntilIdle(rig.closureMarkers->readAll());
    return std::any_of(all.begin(), all.end(), [](const AccountClosureMarker& m) { return m.told; });
  }
  // Counts whole log entries, name and account together, so a purge of another account would not
  // be counted. Failed calls are in the log too.
  int purges() const {
    const auto& calls = rig.closedAccountStores.calls;
    return static_cast<int>(
        std::count(calls.begin(), calls.end(), std::string("purgeKeyStoresAndJournals ") + kClosed));
  }
  void reconcile() { rig.scheduler.runTaskUntilIdle(rig.root->accountClosures().reconcileAccountClosures()); }
};

TEST(RootAccountClosures, ARecordedClosureOfAnAccountNotHeldWhileAnotherIsSignedInPurgesSilently) {
  ClosureRig c;
  c.showView();
  // The closed account is not held but another one is, so the purge takes the legacy vault key
  // branch and the notice is left out: it would reach someone who is still signed in.
  c.rig.closedAccountStores.runtimeHeldAccounts = {kOther};
  c.reconcile();
  EXPECT_EQ(c.purges(), 1);
  const std::set<std::string> calls(c.rig.closedAccountStores.calls.begin(), c.rig.closedAccountStores.calls.end());
  EXPECT_TRUE(calls.contains(std::string("clearLegacyVaultKey ") + kClosed));
  EXPECT_EQ(c.rig.messenger.queued(), 0);
  EXPECT_FALSE(c.rig.messenger.showing());
  EXPECT_FALSE(c.markerHeld());
  EXPECT_FALSE(c.rig.root->accountClosures().reconcileRunning());
}

TEST(RootAccountClosures, WithNoAccountHeldTheOwnerIsToldOnceAndTheMarkersGo) {
  ClosureRig c;
  c.showView();
  c.reconcile();
  EXPECT_EQ(c.purges(), 1);
  EXPECT_TRUE(c.rig.messenger.showing());
  EXPECT_EQ(c.rig.messenger.message(), kNoticeItalian);
  EXPECT_FALSE(c.markerHeld());
}

TEST(RootAccountClosures, NoMessageHostForFiveFramesKeepsTheMarkersForTheNextPass) {
  ClosureRig c;
  c.rig.root->setNavigator(&c.navigator);
  // Observed rather than run to its end, because the pass waits for frames that the loop below has
  // to draw.
  auto pass = observe(c.rig.root->accountClosures().reconcileAccountClosures());
  c.rig.scheduler.runUntilIdle();
  int frames = 0;
  // The limit of 10 lies above the expected 5, so a pass that waits too long fails the count below
  // instead of hanging the test.
  while (!pass->done && frames < 10) {
    c.rig.frames.drawFrame();
    c.rig.scheduler.runUntilIdle();
    ++frames;
  }
  ASSERT_TRUE(pass->done);
  // One frame for each of the kClosureNoticeAttempts tries.
  EXPECT_EQ(frames, 5);
  EXPECT_TRUE(c.markerHeld());
  EXPECT_FALSE(c.told());
  // The purge was done although the notice was not delivered, and the markers stay untold, so the
  // next pass still owes the notice.
  EXPECT_EQ(c.purges(), 1);
  // The next pass purges again and finds the message host.
  c.showView();
  c.reconcile();
  EXPECT_EQ(c.purges(), 2);
  EXPECT_TRUE(c.rig.messenger.showing());
  EXPECT_FALSE(c.markerHeld());
}

TEST(RootAccountClosures, AClosureNotRecordedOrNotKnownChangesNothing) {
  // The first round has the server answer that no closure is recorded, the second has the query
  // fail. Neither proves a closure, so nothing may be purged and the marker has to stay for a
  // later pass.
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails);
    ClosureRig c;
    c.showView();
    c.rig.closureRecorded = false;
    c.rig.closureQueryFails = fails;
    c.reconcile();
    EXPECT_EQ(c.rig.closureQueries, 1);
    EXPECT_EQ(c.purges(), 0);
    EXPECT_TRUE(c.markerHeld());
    EXPECT_FALSE(c.rig.messenger.showing());
  }
}

TEST(RootAccountClosures, AFailedPurgeMarksTheMarkersToldAndTheNextPassRemovesThemWithoutASecondNotice) {
  ClosureRig c;
  c.showView();
  // Three boundaries fail, one of them inside the deletion purge. The owner is told all the same,
  // and the told flag on the kept marker is what stops a second notice.
  c.rig.closedAccountStores.failing = {"purgeKeyStoresAndJournals", "clearAppLockForSignOut",
                                       "clearAppLockChoiceOfClosedAccount"};
  c.reconcile();
  EXPECT_TRUE(c.markerHeld());
  EXPECT_TRUE(c.told());
  // Adds the waiting notices to the one on screen, so the sum is 1 wherever the single notice
  // stands.
  EXPECT_EQ(c.rig.messenger.queued() + (c.rig.messenger.showing() ? 1 : 0), 1);
  c.rig.closedAccountStores.failing.clear();
  // Clears the first notice, so that a message showing at the end could only come from the second
  // pass.
  c.rig.messenger.hideCurrent();
  c.reconcile();
  EXPECT_EQ(c.purges(), 2);
  EXPECT_FALSE(c.markerHeld());
  EXPECT_FALSE(c.rig.messenger.showing());
}

TEST(RootAccountClosures, APassAskedForDuringAPassRunsOnceMore) {
  ClosureRig c;
  c.showView();
  // An unrecorded closure keeps its marker, so the repeated pass has something to query again and
  // can be counted.
  c.rig.closureRecorded = false;
  c.rig.closureQueryDelay = std::chrono::seconds(1);
  auto first = observe(c.rig.root->accountClosures().reconcileAccountClosures());
  auto second = observe(c.rig.root->accountClosures().reconcileAccountClosures());
  auto third = observe(c.rig.root->accountClosures().reconcileAccountClosures());
  // The later two calls return at once, since they only ask for another pass. Both requests fall
  // together into one: the first pass and one repeat make 2 queries, not 3.
  EXPECT_TRUE(second->done && third->done);
  c.rig.scheduler.runUntilIdle();
  ASSERT_TRUE(first->done);
  EXPECT_EQ(c.rig.closureQueries, 2);
}

TEST(RootAccountClosures, ARefusedLeaseRenewalWithoutAnAccountAnswersFalse) {
  ClosureRig c;
  // No account is held and no refused account is set, so none can be named and no clean-up starts.
  EXPECT_FALSE(c.rig.root->accountClosures().cleanUpAccountRefusedAtLeaseRenewal());
  EXPECT_EQ(c.purges(), 0);
}

TEST(RootAccountClosures, AnAccountBeingClosedIsPurgedOnceAndItsMarkersGo) {
  ClosureRig c;
  c.showView();
  c.rig.closedAccountStores.runtimeHeldAccounts = {kClosed};
  // Keeps the first clean-up busy in its purge while the second call arrives, so the test covers
  // the overlap and not two runs in turn.
  c.rig.closedAccountStores.delay = std::chrono::seconds(1);
  c.rig.root->accountClosures().setRefusedAccount([] { return std::optional<std::string>(kClosed); });
  // The held account is signed out once before the notice; no logout runs.
  int signOuts = 0;
  // The counter is captured by reference and has to outlive the scheduler run below, in which the
  // sign-out is called.
  auto signOut = [&signOuts]() -> QCoro::Task<void> {
    ++signOuts;
    co_return;
  };
  auto noRunningLogout = []() -> QCoro::Task<void> { co_return; };
  c.rig.root->accountClosures().setSignOut(signOut, noRunningLogout);
  EXPECT_TRUE(c.rig.root->accountClosures().cleanUpAccountRefusedAtLeaseRenewal());
  // The repeated call also answers true, because the account can be named, yet it adds neither a
  // second purge nor a second sign-out.
  EXPECT_TRUE(c.rig.root->accountClosures().cleanUpAccountRefusedAtLeaseRenewal());
  c.rig.scheduler.runUntilIdle();
  EXPECT_EQ(c.purges(), 1);
  EXPECT_EQ(signOuts, 1);
  EXPECT_FALSE(c.markerHeld());
  EXPECT_TRUE(c.rig.messenger.showing());
}

TEST(RootAccountClosures, TheOffScreenNoticeIsShownOnlyWhileTheRootIsMounted) {
  for (const bool mounted : {true, false}) {
    SCOPED_TRACE(mounted);
    ClosureRig c;
    c.showView();
    // The message host is attached in both rounds, so the mounted flag alone decides whether the
    // notice is shown.
    c.rig.root->setMounted(mounted);
    const bool shown = c.rig.scheduler.runTaskUntilIdle(
        c.rig.root->accountClosures().showClosureOutcomeOffScreen(kClosed, kNoticeItalian));
    EXPECT_EQ(shown, mounted);
    EXPECT_EQ(c.rig.messenger.showing(), mounted);
  }
}

}  // namespace
}  // namespace zelvane
