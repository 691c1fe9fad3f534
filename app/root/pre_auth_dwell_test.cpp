/*
 * Runs the pre-auth members against a scripted store and a scheduler whose time moves only when a
 * test advances it. Each store call that can fail takes one second by default, so a test can stop
 * between the start of a call and its end and look at the state there. Leaving the pages makes two
 * such calls in a row, the dwell event and then the seen flag, and so needs two seconds before the
 * stack changes. The vault, session and expiry cases use fuller rigs, because they need a real
 * runtime or lifecycle controller.
 */
#include "app/root/pre_auth_dwell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "app/screen_kit/frame_scheduler_fake.h"
#include "app/screen_kit/root_navigator.h"
#include "tests/support/rigs/root_admission_rig.h"
#include "tests/support/rigs/root_session_rig.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using R = ZelvanePublicRoute;
using test::RootAdmissionRig;
using test::RootStateRig;

// The installation's seen flag and dwell events, each call after `delay`;
// a failing call fails after its delay.
class ScriptedPrequelStore final : public ZelvanePreAuthPreferenceStore {
 public:
  explicit ScriptedPrequelStore(Scheduler& scheduler) : scheduler_(scheduler) {}
  bool seen = false;
  bool readFails = false;
  bool saveFails = false;
  bool appendFails = false;
  Duration delay = 1s;
  int reads = 0;
  int saves = 0;
  std::vector<ZelvanePreAuthDwellEvent> dwells;

  QCoro::Task<bool> readSeenPrequel() override {
    // Counted when the call starts, so a failing read counts too; a save counts only once it has
    // succeeded.
    ++reads;
    co_await scheduler_.sleepFor(delay);
    if (readFails) throw StateError("preferences unreadable");
    co_return seen;
  }
  QCoro::Task<void> saveSeenPrequel() override {
    co_await scheduler_.sleepFor(delay);
    // Thrown before the flag changes, so a failed save leaves `seen` as it was.
    if (saveFails) throw StateError("preferences unwritable");
    ++saves;
    seen = true;
  }
  QCoro::Task<void> appendDwellEvent(ZelvanePreAuthDwellEvent dwell) override {
    co_await scheduler_.sleepFor(delay);
    if (appendFails) throw StateError("preferences unwritable");
    dwells.push_back(std::move(dwell));
  }
  QCoro::Task<std::vector<ZelvanePreAuthDwellEvent>> readDwellEvents() override { co_return dwells; }

 private:
  Scheduler& scheduler_;
};

class NamingRouteFactory final : public RouteFactory {
 public:
  RouteContent buildRoute(const RouteSettings& settings) override {
    auto* controller = new QObject;
    // The route name is kept on the controller, which ties each built page to its route.
    controller->setObjectName(settings.name);
    return {controller, QUrl(QStringLiteral("qrc:/views/page.qml"))};
  }
};

// The root's pre-auth members over the root rig, with hosted sign-in
// gating the app, a scripted store and a navigator.
struct PrequelWorld {
  PrequelWorld() {
    dwell().setStore(&store);
    // Reads the field at each call, so a test can switch the gate after construction; the captured
    // address also means a world must stay where it was built.
    dwell().setHostedAuthGate([this] { return hostedAuthGate; });
    rig.root->setNavigator(&navigator);
  }
  // The navigator is declared after the rig and so destroyed before it; detaching it first keeps
  // the root from holding a dangling pointer.
  ~PrequelWorld() { rig.root->setNavigator(nullptr); }

  RootPreAuthDwell& dwell() { return rig.root->preAuthDwell(); }
  std::vector<QString> stack() const {
    std::vector<QString> names;
    for (const auto& route : navigator.routes()) names.push_back(route->name());
    return names;
  }

  // Declared first because the store takes its scheduler by reference: the rig is built before the
  // store and outlives it.
  RootStateRig rig;
  ScriptedPrequelStore store{rig.scheduler};
  bool hostedAuthGate = true;
  NamingRouteFactory factory;
  SteppedFrameScheduler frames;
  RootNavigator navigator{factory, frames};
};

TEST(RootPreAuthDwell, TheFirstStartShowsASpinnerUntilTheFlagIsReadThenTheWelcomePage) {
  PrequelWorld world;
  EXPECT_TRUE(world.dwell().needsPreAuthDecision(R::home));
  EXPECT_FALSE(world.dwell().seenPreAuthPrequelLoaded());
  // The route needs a decision, but the flag is not loaded, so the pages must wait.
  EXPECT_FALSE(world.dwell().shouldShowPreAuthRoute(R::home));
  auto load = observe(world.dwell().loadSeenPreAuthPrequel());
  // Half of the one-second read: the coroutine is still suspended.
  world.rig.scheduler.advanceBy(500ms);
  EXPECT_FALSE(world.dwell().seenPreAuthPrequelLoaded());
  // Counted while the read is pending, so the difference checked below is the single rebuild made
  // when the load ends.
  const int changes = world.rig.rootChanges;
  world.rig.scheduler.advanceBy(500ms);
  EXPECT_TRUE(load->done);
  EXPECT_TRUE(world.dwell().seenPreAuthPrequelLoaded());
  EXPECT_TRUE(world.dwell().shouldShowPreAuthRoute(R::home));
  EXPECT_EQ(world.rig.rootChanges, changes + 1);
}

TEST(RootPreAuthDwell, WhichRoutesShowThePages) {
  struct Row {
    bool gate;
    bool stored;
    bool readFails;
    R route;
    bool needs;
    bool shows;
  };
  // `needs` and `shows` differ only in the row where the flag was read as seen. In the row with a
  // failing read the stored true must not get through: the flag keeps its initial false and the
  // pages show.
  const std::vector<Row> rows = {
      {true, false, false, R::home, true, true},
      {true, false, false, R::registerAccount, true, true},
      {true, false, false, R::registerTrust, true, true},
      {true, false, false, R::login, false, false},
      {true, false, false, R::authCallback, false, false},
      {true, false, false, R::beneficiaryClaim, false, false},
      // Seen before: straight to sign-up.
      {true, true, false, R::home, true, false},
      // An unreadable flag shows the pages.
      {true, true, true, R::registerAccount, true, true},
      // Hosted sign-in does not gate the app.
      {false, false, false, R::home, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "route " << zelvanePublicRoutePath(row.route) << " gate " << row.gate
                                    << " stored " << row.stored << " read fails " << row.readFails);
    // A new world for each row, since the loaded flag and the seen flag would otherwise carry
    // over.
    PrequelWorld world;
    world.hostedAuthGate = row.gate;
    world.store.seen = row.stored;
    world.store.readFails = row.readFails;
    observe(world.dwell().loadSeenPreAuthPrequel());
    // Longer than the one-second read, so both a successful and a failing read have ended.
    world.rig.scheduler.advanceBy(2s);
    EXPECT_TRUE(world.dwell().seenPreAuthPrequelLoaded());
    EXPECT_EQ(world.dwell().needsPreAuthDecision(row.route), row.needs);
    EXPECT_EQ(world.dwell().shouldShowPreAuthRoute(row.route), row.shows);
  }
}

TEST(RootPreAuthDwell, AHeldSessionOrALockedVaultNeverShowsThePages) {
  {
    test::RootSessionRig session(test::RootSessionRig::Options{.storedSession = false});
    RootPreAuthDwell& dwell = session.root().preAuthDwell();
    dwell.setHostedAuthGate([] { return true; });
    // True before the vault is locked, which shows that the false answers below come from the lock
    // and not from the gate or the route.
    EXPECT_TRUE(dwell.needsPreAuthDecision(R::home));
    session.run(session.runtime->requireVaultUnlock(test::kSessionRigUser));
    ASSERT_TRUE(session.runtime->vaultLocked());
    EXPECT_FALSE(dwell.needsPreAuthDecision(R::home));
    EXPECT_FALSE(dwell.needsPreAuthDecision(R::registerAccount));
  }
  {
    test::RootSessionRig session;
    RootPreAuthDwell& dwell = session.root().preAuthDwell();
    // With the gate open and a route that would otherwise qualify, only the held session can make
    // the answer false.
    dwell.setHostedAuthGate([] { return true; });
    const auto held = session.run(session.runtime->ensureBootstrapped());
    ASSERT_TRUE(held.has_value());
    EXPECT_FALSE(dwell.needsPreAuthDecision(R::home));
    EXPECT_FALSE(dwell.needsPreAuthDecision(R::registerTrust));
  }
}

TEST(RootPreAuthDwell, TheEntryRouteIsTheFirstNameOrTheFirstAfterHome) {
  struct Row {
    std::vector<std::string> names;
    std::string entry;
  };
  // Only "/" can be replaced, and only by another name. A later "/" does not displace "/register",
  // and a second real name does not displace the first.
  const std::vector<Row> rows = {
      {{"/"}, "/"},
      {{"/", "/"}, "/"},
      {{"/", "/register/trust"}, "/register/trust"},
      {{"/", "/register/trust", "/register"}, "/register/trust"},
      {{"/register"}, "/register"},
      {{"/register", "/register/trust"}, "/register"},
      {{"/register", "/"}, "/register"},
  };
  for (const Row& row : rows) {
    PrequelWorld world;
    const UtcInstant start = world.rig.now();
    for (const auto& name : row.names) {
      world.dwell().startPreAuthDwell(name);
      // Time moves after each page, so a start overwritten by a later page would differ from the
      // first instant by at least three seconds.
      world.rig.scheduler.advanceBy(3s);
    }
    EXPECT_EQ(world.dwell().preAuthDwellEntryRoute(), std::optional<std::string>(row.entry)) << row.names.size();
    // The dwell started with the first page.
    EXPECT_EQ(world.dwell().preAuthDwellStartedAt(), std::optional<UtcInstant>(start));
  }
}

TEST(RootPreAuthDwell, StartThenIAlreadyHaveAnAccountRecordsTheDwellAndShowsOnlyTheSignIn) {
  // Follows one visit: 30 s on the welcome page and 12 s on the trust page give one dwell of 42 s.
  // It starts at "/" but enters through "/register/trust", because the first name after "/" takes
  // its place.
  PrequelWorld world;
  observe(world.dwell().loadSeenPreAuthPrequel());
  world.rig.scheduler.advanceBy(1s);
  const UtcInstant start = world.rig.now();
  world.navigator.push(RouteSettings{QStringLiteral("/")});
  world.dwell().startPreAuthDwell("/");
  world.rig.scheduler.advanceBy(30s);
  world.dwell().openRegisterTrust();
  EXPECT_EQ(world.stack(), (std::vector<QString>{"/", "/register/trust"}));
  // Called by hand, as the navigator push alone does not start or change a dwell here.
  world.dwell().startPreAuthDwell("/register/trust");
  world.rig.scheduler.advanceBy(12s);
  const UtcInstant end = world.rig.now();

  auto done = observe(world.dwell().completePreAuthToLogin());
  // The first second ends the dwell write. The coroutine then sets the flag in memory and suspends
  // in the save, which is why the flag is true while no save has been counted.
  world.rig.scheduler.advanceBy(1s);
  // The flag is set in memory before it is written: the pages are gone at once.
  EXPECT_TRUE(world.dwell().seenPreAuthPrequel());
  EXPECT_FALSE(world.dwell().shouldShowPreAuthRoute(R::home));
  EXPECT_EQ(world.store.saves, 0);
  // The second second ends the save, and only then is the stack replaced.
  world.rig.scheduler.advanceBy(1s);
  ASSERT_TRUE(done->done);
  EXPECT_EQ(world.store.dwells, (std::vector<ZelvanePreAuthDwellEvent>{{start, end, "/register/trust", "login"}}));
  EXPECT_EQ(world.store.saves, 1);
  // Both earlier pages are gone, so going back cannot reach the introduction.
  EXPECT_EQ(world.stack(), (std::vector<QString>{"/login"}));
  EXPECT_FALSE(world.dwell().preAuthDwellStartedAt().has_value());
  EXPECT_FALSE(world.dwell().preAuthDwellEntryRoute().has_value());
}

TEST(RootPreAuthDwell, SkipOrCreateMyAccountLeavesForTheSignUp) {
  PrequelWorld world;
  world.dwell().startPreAuthDwell("/register");
  world.rig.scheduler.advanceBy(5s);
  observe(world.dwell().completePreAuthToRegister());
  // Covers the two one-second store calls that run one after the other.
  world.rig.scheduler.advanceBy(5s);
  ASSERT_EQ(world.store.dwells.size(), 1u);
  EXPECT_EQ(world.store.dwells[0].outcome, "register");
  EXPECT_EQ(world.store.dwells[0].entryRoute, "/register");
  // Five seconds and not six: the end was read before the one-second write began.
  EXPECT_EQ(world.store.dwells[0].endedAtUtc - world.store.dwells[0].startedAtUtc, Duration(5s));
  EXPECT_EQ(world.stack(), (std::vector<QString>{"/register"}));
}

TEST(RootPreAuthDwell, ADwellWithoutAStartLastsNothingAndEntersThroughSignUp) {
  PrequelWorld world;
  // Moves the clock away from the rig's starting time, so the expected instant is the time of the
  // call and not a default.
  world.rig.scheduler.advanceBy(7s);
  const UtcInstant now = world.rig.now();
  observe(world.dwell().recordPreAuthDwell("login"));
  world.rig.scheduler.advanceBy(2s);
  // With no start stored, the end serves as the start too, and the entry route falls back to
  // "/register".
  EXPECT_EQ(world.store.dwells, (std::vector<ZelvanePreAuthDwellEvent>{{now, now, "/register", "login"}}));
}

TEST(RootPreAuthDwell, StoreFailuresAreIgnored) {
  PrequelWorld world;
  // Both calls fail in turn, each after its second; the second must still be tried and the
  // navigation must still follow.
  world.store.appendFails = true;
  world.store.saveFails = true;
  world.dwell().startPreAuthDwell("/");
  auto done = observe(world.dwell().completePreAuthToRegister());
  world.rig.scheduler.advanceBy(5s);
  ASSERT_TRUE(done->done);
  // The exceptions are caught inside the two store steps, so none reaches the caller's task.
  EXPECT_FALSE(done->error);
  EXPECT_TRUE(world.store.dwells.empty());
  EXPECT_FALSE(world.store.seen);
  // Seen for this run; the route changed all the same.
  EXPECT_TRUE(world.dwell().seenPreAuthPrequel());
  EXPECT_EQ(world.stack(), (std::vector<QString>{"/register"}));
}

TEST(RootPreAuthDwell, AReadThatEndsAfterTheRootWentAwayChangesNothing) {
  PrequelWorld world;
  // Stored as seen, so a result applied by mistake would be visible in the flag checked at the
  // end.
  world.store.seen = true;
  auto load = observe(world.dwell().loadSeenPreAuthPrequel());
  // Unmounted while the read is pending. The root object still exists, so it is the mounted state
  // that stops the load from changing anything.
  world.rig.root->setMounted(false);
  world.rig.scheduler.advanceBy(2s);
  ASSERT_TRUE(load->done);
  EXPECT_FALSE(world.dwell().seenPreAuthPrequelLoaded());
  EXPECT_FALSE(world.dwell().seenPreAuthPrequel());
}

TEST(RootPreAuthDwell, ALeaveWhileTheRootIsNotShownRecordsButDoesNotNavigate) {
  PrequelWorld world;
  world.navigator.push(RouteSettings{QStringLiteral("/")});
  world.dwell().startPreAuthDwell("/");
  auto done = observe(world.dwell().completePreAuthToLogin());
  // Comes after the leave has started and before its first store call ends: the event is already
  // built and gets stored, but the check before replaceAll fails and "/" stays on the stack.
  world.rig.root->setMounted(false);
  world.rig.scheduler.advanceBy(5s);
  ASSERT_TRUE(done->done);
  EXPECT_EQ(world.store.dwells.size(), 1u);
  EXPECT_EQ(world.stack(), (std::vector<QString>{"/"}));
}

TEST(RootPreAuthDwell, ThePreAuthExpiryLocksWithoutBroadcastUnlessASessionBecameActive) {
  for (const bool active : {false, true}) {
    SCOPED_TRACE(active ? "active session" : "no session");
    RootAdmissionRig rig;
    // An expiry one hour ahead keeps the session active when the handler asks.
    if (active) rig.lifecycle->sessionBecameActive(rig.base.now() + 3600s);
    // Read before the expiry, because cancelling the pairing raises it by one; with an active
    // session the handler returns before that and the number stays.
    const std::int64_t epoch = rig.root().pairingAdmission().windowsCandidateEpoch();
    rig.root().preAuthDwell().handlePreAuthInactivityExpired();
    // The lock is launched detached, so the handler returns without waiting for it; a step of zero
    // lets due work run without moving the time.
    rig.base.scheduler.advanceBy(0s);
    const bool purged = std::find(rig.lifecycleLog.begin(), rig.lifecycleLog.end(), "purge") != rig.lifecycleLog.end();
    EXPECT_EQ(purged, !active);
    EXPECT_EQ(rig.lifecycle->isLocked(), !active);
    EXPECT_EQ(rig.root().pairingAdmission().windowsCandidateEpoch(), active ? epoch : epoch + 1);
  }
}

}  // namespace
}  // namespace zelvane
