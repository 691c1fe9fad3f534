/*
 * Drives the lifecycle handler through a world built on the root admission rig, where time moves
 * only when a test advances the scheduler. Purges, published lock signals, connectivity checks and
 * profile refreshes are counted by small fakes, and the tests compare those counts after feeding
 * in states. Most tests follow one pattern: build a world with or without a connected admission,
 * handle a state, advance past the fakes' delays, then check. The delays matter, since a refresh
 * takes 5 s and a connectivity check 1 s.
 */
#include "app/root/app_lifecycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <QGuiApplication>

#include "app/auth/lifecycle/zelvane_session_lifecycle_signal.h"
#include "app/core/async/run_to_completion.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/home/services/zelvane_network_connectivity_monitor.h"
#include "app/root/session/root_platform_status.h"
#include "tests/support/rigs/root_admission_rig.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using test::admissionEvent;
using test::RootAdmissionRig;
using S = AppLifecycleState;

// Records every signal the lifecycle controller publishes to other surfaces.
class RecordingSignalTransport final : public ZelvaneSessionLifecycleSignalTransport {
 public:
  std::vector<ZelvaneSessionLifecycleSignalAction> published;
  QCoro::Task<void> publish(ZelvaneSessionLifecycleSignal signal) override {
    // Only the action is kept, which is enough to tell a lock broadcast from other signals.
    published.push_back(signal.action);
    co_return;
  }
  int subscribe(Receiver) override { return 0; }
  void unsubscribe(int) override {}
};

// A monitor that counts its checks and answers online after 1 s.
class CountingMonitor final : public ZelvaneNetworkConnectivityMonitor {
 public:
  explicit CountingMonitor(Scheduler& scheduler) : scheduler_(scheduler) {}
  int checks = 0;
  ZelvaneNetworkStatus currentStatus() const override { return ZelvaneNetworkStatus::online; }
  QCoro::Task<ZelvaneNetworkStatus> checkNow() override {
    // Counted before the wait, so a check shows up as soon as it starts and not a second later.
    ++checks;
    co_await scheduler_.sleepFor(1s);
    co_return ZelvaneNetworkStatus::online;
  }
  void dispose() override {}

 private:
  Scheduler& scheduler_;
};

// QCoro tasks run eagerly up to their first suspension, so the step is in the log by the time the
// call returns.
QCoro::Task<void> noteStep(std::vector<std::string>* log, std::string text) {
  log->push_back(std::move(text));
  co_return;
}

// Stays in flight for 5 s so that a test can call again beside it. The count goes up at the start,
// so failed refreshes are counted as well.
QCoro::Task<void> slowKycRefresh(Scheduler* scheduler, int* refreshes, bool fails) {
  ++*refreshes;
  co_await scheduler->sleepFor(5s);
  if (fails) throw StateError("profile read failed");
}

// The root state with a window admission (connected only when asked), a
// session lifecycle controller whose signals are recorded, an active
// session, and the lifecycle handler over the root's collaborators.
struct LifecycleWorld {
  // The members below are already built when this body runs, so it can wire the handler to the
  // rig.
  explicit LifecycleWorld(bool connectAdmission) {
    if (connectAdmission) {
      rig.stream = {admissionEvent(1, "initial")};
      rig.startAdmission();
    }
    std::vector<std::string>* log = &rig.lifecycleLog;
    ZelvaneSessionLifecycleCallbacks callbacks;
    // One hour, far beyond the times the tests advance, so that the lease does not run out in
    // them.
    UtcInstant lease = rig.base.now() + 3600s;
    callbacks.readLeaseExpiry = [lease] { return std::optional<UtcInstant>(lease); };
    callbacks.renewLease = [log](ZelvaneHumanActivityEvent) { return noteStep(log, "renew"); };
    callbacks.synchronizeFromPeer = [](std::function<bool()>) -> QCoro::Task<bool> { co_return false; };
    // The log entry is what purges() counts; no real secrets are involved.
    callbacks.purgeRuntimeSecrets = [log] { return noteStep(log, "purge"); };
    callbacks.cleanUpAccountRefusedAtLeaseRenewal = [] { return false; };
    callbacks.onLogoutStarted = [](ZelvaneCurrentAppLogoutReason) {};
    callbacks.onLogoutCompleted = [](const ZelvaneCurrentAppLogoutOutcome&) {};
    callbacks.onPreAuthExpired = [] {};
    // Cleared first because the assignment to rig.lifecycle destroys any controller it held, and
    // the context must not keep a pointer to it.
    rig.base.root->context().services.sessionLifecycle = nullptr;
    rig.random.pushRepeated(0xcd, 16);
    rig.lifecycle = std::make_unique<ZelvaneCurrentAppSessionLifecycleController>(
        rig.orchestrator, std::move(callbacks), rig.native, rig.base.scheduler.clock(), rig.base.scheduler, rig.random,
        transport);
    rig.base.root->context().services.sessionLifecycle = rig.lifecycle.get();
    // Without an active session a resume would have nothing to keep or expire, and the tests of
    // locking would start from the wrong state.
    rig.lifecycle->sessionBecameActive(lease);
    rig.base.scheduler.advanceBy(0s);

    handler.setNativeAuthentication(&rig.native);
    const UtcInstant start = rig.base.now();
    // Replaces the default lookup in the session runtime, so the tests need no runtime that holds
    // a session. The start time is captured once, so repeated calls return the same expiry times.
    handler.setCurrentSession([start] {
      return std::optional<ZelvaneRuntimeSession>(ZelvaneRuntimeSession(
          "11111111-1111-4111-8111-111111111111", "22222222-2222-4222-8222-222222222222",
          "33333333-3333-4333-8333-333333333333", 1, "zelvane-api", "z1.aGVhZA.c2ln", start + 3600s, start + 900s));
    });
    // kycFails is read when the refresh starts, so a test must set it before the call that should
    // fail.
    handler.setRefreshKycProfile([this](ZelvaneRuntimeSession, std::int64_t generation) {
      refreshGenerations.push_back(generation);
      return slowKycRefresh(&rig.base.scheduler, &kycRefreshes, kycFails);
    });
  }

  ZelvaneAppRootState& root() { return rig.root(); }
  int purges() const { return static_cast<int>(std::count(rig.lifecycleLog.begin(), rig.lifecycleLog.end(), "purge")); }
  int locksPublished() const {
    return static_cast<int>(std::count(transport->published.begin(), transport->published.end(),
                                       ZelvaneSessionLifecycleSignalAction::lock));
  }
  void handle(S state) {
    handler.handleAppLifecycleStateChanged(state);
    // Advancing by zero lets work that is already due run without moving the clock, so detached
    // locks are done before the checks.
    rig.base.scheduler.advanceBy(0s);
  }

  std::shared_ptr<RecordingSignalTransport> transport = std::make_shared<RecordingSignalTransport>();
  RootAdmissionRig rig;
  // Declaration order matters from here: the monitor needs the rig's scheduler, the platform
  // status needs the monitor, and the handler needs the platform status. Destruction runs the
  // other way round, so nothing outlives what it refers to.
  CountingMonitor monitor{rig.base.scheduler};
  RootPlatformStatus platformStatus{rig.root().context(), &monitor, nullptr};
  RootAppLifecycle handler{rig.root().context(), rig.root().pairingAdmission(), platformStatus,
                           rig.root().accountClosures(), rig.root().authenticatedHydration()};
  int kycRefreshes = 0;
  bool kycFails = false;
  std::vector<std::int64_t> refreshGenerations;
};

TEST(RootAppLifecycle, QtStatesAndTheQuitMapToTheLifecycleStates) {
  EXPECT_EQ(appLifecycleStateFromQt(Qt::ApplicationActive), S::resumed);
  EXPECT_EQ(appLifecycleStateFromQt(Qt::ApplicationInactive), S::inactive);
  EXPECT_EQ(appLifecycleStateFromQt(Qt::ApplicationHidden), S::hidden);
  EXPECT_EQ(appLifecycleStateFromQt(Qt::ApplicationSuspended), S::paused);

  // The source needs a QGuiApplication, which the test's main must have created; a plain
  // QCoreApplication would fail the next check.
  auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  ASSERT_NE(application, nullptr);
  std::vector<S> seen;
  {
    QtAppLifecycleSource source(*application, [&seen](S state) { seen.push_back(state); });
    emit application->applicationStateChanged(Qt::ApplicationInactive);
    emit application->applicationStateChanged(Qt::ApplicationSuspended);
    emit application->applicationStateChanged(Qt::ApplicationActive);
    // aboutToQuit is a private signal that outside code can't emit directly, so it is invoked by
    // name. The direct connection makes it run before the scope ends.
    ASSERT_TRUE(QMetaObject::invokeMethod(application, "aboutToQuit", Qt::DirectConnection));
  }
  // Gone with the source.
  emit application->applicationStateChanged(Qt::ApplicationHidden);
  // Four entries for five emissions: the Hidden one came after the source was destroyed.
  EXPECT_EQ(seen, (std::vector<S>{S::inactive, S::paused, S::resumed, S::detached}));
}

// For example, paused without an admission gives one purge and one lock signal, while detached
// gives one purge and no signal. With an admission, neither state does anything to the session.
TEST(RootAppLifecycle, TheLifecycleTable) {
  struct Row {
    bool admissionConnected;
    S state;
    bool locks;
    bool broadcasts;
  };
  const std::vector<Row> rows = {
      // A connected admission's own events decide locking.
      {true, S::inactive, false, false},
      {true, S::hidden, false, false},
      {true, S::paused, false, false},
      {true, S::detached, false, false},
      {true, S::resumed, false, false},
      // Without it any focus loss locks and purges; the quit tells nobody.
      {false, S::inactive, true, true},
      {false, S::hidden, true, true},
      {false, S::paused, true, true},
      {false, S::detached, true, false},
      {false, S::resumed, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "connected " << row.admissionConnected << " state "
                                    << static_cast<int>(row.state));
    // A new world for each row, so the counts start from zero and an earlier lock can't hide a
    // missing one.
    LifecycleWorld world(row.admissionConnected);
    // Checks the precondition, so that a row fails here if the rig did not connect as asked.
    ASSERT_EQ(world.handler.admissionDecidesLocking(), row.admissionConnected);
    ASSERT_FALSE(world.rig.lifecycle->isLocked());
    world.handle(row.state);
    EXPECT_EQ(world.rig.lifecycle->isLocked(), row.locks);
    EXPECT_EQ(world.purges(), row.locks ? 1 : 0);
    EXPECT_EQ(world.locksPublished(), row.broadcasts ? 1 : 0);
    // The state reaches the native authentication guard and the root either way.
    EXPECT_EQ(world.rig.native.lastLifecycleState(), row.state);
    EXPECT_EQ(world.root().context().appLifecycleState, std::optional<S>(row.state));
    // A resume runs the resume chain, connected or not.
    EXPECT_EQ(world.kycRefreshes, row.state == S::resumed ? 1 : 0);
  }
}

TEST(RootAppLifecycle, ADisposedAdmissionNoLongerDecidesLocking) {
  LifecycleWorld world(true);
  // The pointer stays set after this, so the answer has to come from the disposed state and not
  // from a null admission.
  world.rig.root().pairingAdmission().windowsPairingAdmission()->dispose();
  EXPECT_FALSE(world.handler.admissionDecidesLocking());
  world.handle(S::hidden);
  EXPECT_TRUE(world.rig.lifecycle->isLocked());
  EXPECT_EQ(world.purges(), 1);
}

// The interval runs from the last refresh that was let through, not from the last resume. With
// gaps of 30 s and 30 s, the resume at 30 s is skipped and leaves the stamp at 0 s, so the one at
// 60 s refreshes: two in all.
TEST(RootAppLifecycle, ResumesRefreshTheProfileAtMostOnceAMinute) {
  struct Row {
    std::vector<std::chrono::seconds> gaps;  // before each further resume
    int refreshes;
  };
  const std::vector<Row> rows = {
      {{}, 1}, {{30s}, 1}, {{59s}, 1}, {{60s}, 2}, {{30s, 30s}, 2}, {{60s, 60s}, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "resumes " << row.gaps.size() + 1);
    LifecycleWorld world(false);
    world.handle(S::resumed);
    for (const auto gap : row.gaps) {
      world.rig.base.scheduler.advanceBy(gap);
      world.handle(S::resumed);
    }
    // Longer than the 5 s refresh and the 1 s check, so the last ones have ended before the flag
    // is read.
    world.rig.base.scheduler.advanceBy(10s);
    EXPECT_EQ(world.kycRefreshes, row.refreshes);
    // Each resume refreshed connectivity.
    EXPECT_EQ(world.monitor.checks, static_cast<int>(row.gaps.size()) + 1);
    EXPECT_FALSE(world.handler.kycRefreshAfterResumeInFlight());
    // The refresh must carry the root's current generation.
    EXPECT_EQ(world.refreshGenerations.back(), world.root().authenticationGeneration());
  }
}

TEST(RootAppLifecycle, TheReturnRefreshesWithinTheMinuteButNeverBesideARunningRefresh) {
  LifecycleWorld world(false);
  world.handle(S::resumed);
  // The refresh needs 5 s and no time has passed, so it is still running.
  EXPECT_TRUE(world.handler.kycRefreshAfterResumeInFlight());
  // A return while the resume's refresh runs does nothing.
  observe(world.handler.refreshKycProfileAfterResume());
  // One second past the refresh's end. The count stays at 1, which shows that the second call was
  // dropped and not queued.
  world.rig.base.scheduler.advanceBy(6s);
  EXPECT_EQ(world.kycRefreshes, 1);
  EXPECT_FALSE(world.handler.kycRefreshAfterResumeInFlight());
  // Within 60 s of the resume's refresh, the return still refreshes; a failure clears the flag.
  world.kycFails = true;
  // Only 6 s after the resume: a second resume would be held back by the interval, but a direct
  // call does not consult it.
  auto returned = observe(world.handler.refreshKycProfileAfterResume());
  world.rig.base.scheduler.advanceBy(6s);
  EXPECT_TRUE(returned->done);
  // The exception ends inside the refresh, so the caller sees a normal completion.
  EXPECT_FALSE(returned->error);
  EXPECT_EQ(world.kycRefreshes, 2);
  EXPECT_FALSE(world.handler.kycRefreshAfterResumeInFlight());
  // Without a session of the runtime nothing is refreshed.
  world.handler.setCurrentSession([] { return std::optional<ZelvaneRuntimeSession>(); });
  // Ends before the flag is set, so the count stays at 2.
  observe(world.handler.refreshKycProfileAfterResume());
  world.rig.base.scheduler.advanceBy(6s);
  EXPECT_EQ(world.kycRefreshes, 2);
}

TEST(RootAppLifecycle, AResumePastTheIdleDeadlineExpiresTheSessionAndRefreshesNothing) {
  LifecycleWorld world(false);
  ASSERT_TRUE(world.rig.lifecycle->hasActiveSession());
  // The machine slept: the wall clock jumped past the idle deadline, no timer fired.
  world.rig.base.scheduler.clock().set(world.rig.base.now() + 901s);
  // The controller can notice the expiry only now, while it handles the resume. Its refusal stops
  // the chain before connectivity and profile are reached, which is why both counts stay at 0.
  world.handle(S::resumed);
  world.rig.base.scheduler.advanceBy(5s);
  EXPECT_FALSE(world.rig.lifecycle->hasActiveSession());
  EXPECT_EQ(world.monitor.checks, 0);
  EXPECT_EQ(world.kycRefreshes, 0);
}

// Two resumes 1 s apart: each waits for its own snapshot and checks connectivity, but the second
// falls within the 60 s interval, so the profile is refreshed once.
TEST(RootAppLifecycle, WithNativeSecurityAResumeWaitsForTheSnapshotAndStartsTheBootstrapOnce) {
  for (const bool mounted : {true, false}) {
    SCOPED_TRACE(mounted ? "mounted" : "not mounted");
    LifecycleWorld world(false);
    world.rig.countBootstraps();
    world.handler.setNativeSessionSecuritySupported(true);
    // Set before the resume, because the handler reads it after the snapshot wait.
    world.root().setMounted(mounted);
    world.handle(S::resumed);
    world.rig.base.scheduler.advanceBy(1s);
    world.handle(S::resumed);
    world.rig.base.scheduler.advanceBy(10s);
    // Only a shown root goes on after the snapshot: the bootstrap once, the chain each time.
    EXPECT_EQ(world.rig.bootstraps, mounted ? 1 : 0);
    EXPECT_EQ(world.monitor.checks, mounted ? 2 : 0);
    EXPECT_EQ(world.kycRefreshes, mounted ? 1 : 0);
    EXPECT_EQ(world.platformStatus.nativeSecurityAllowsSession(), mounted);
  }
}

TEST(RootAppLifecycle, TheLifecycleChangeIsWrittenAsADiagnostic) {
  std::vector<std::string> lines;
  auto previous = setZelvaneAuthFlowLineWriter([&lines](std::string_view line) { lines.emplace_back(line); });
  // Begun before the state is handled, since the handler writes to whichever observation is
  // current at that moment.
  beginZelvaneAuthFlowObservation();
  {
    LifecycleWorld world(false);
    world.handle(S::hidden);
  }
  // The writer refers to the local lines vector, so the previous one has to be back before this
  // test returns. The world is already gone by then and can't write through it.
  setZelvaneAuthFlowLineWriter(previous);
  ASSERT_FALSE(lines.empty());
  const bool written = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("lifecycle") != std::string::npos && line.find("changed") != std::string::npos &&
           line.find("hidden") != std::string::npos;
  });
  EXPECT_TRUE(written);
}

TEST(RootAppLifecycle, TheGateShowsOnlyTheLoadingViewUntilTheBootstrapAndBlocksWhileNotPresentable) {
  LifecycleWorld unconnected(false);
  // No admission was started in this world, so the bootstrap has not begun and both gates hold.
  EXPECT_TRUE(unconnected.handler.gateShowsOnlyLoading());
  EXPECT_TRUE(unconnected.handler.gateBlocksApp());

  LifecycleWorld world(true);
  EXPECT_FALSE(world.handler.gateShowsOnlyLoading());
  EXPECT_FALSE(world.handler.gateBlocksApp());
  // The bootstrap has started and stays so: a loss covers the app through the blocking gate and
  // does not bring back the view that shows only loading.
  world.rig.send(admissionEvent(2, "system-loss", 1, 4));
  EXPECT_FALSE(world.handler.gateShowsOnlyLoading());
  EXPECT_TRUE(world.handler.gateBlocksApp());
  world.rig.send(admissionEvent(3, "system-recovery", 1, 0));
  // The gate is worked out anew on each call, so it opens as soon as the admission is presentable
  // again.
  EXPECT_FALSE(world.handler.gateBlocksApp());
}

}  // namespace
}  // namespace zelvane
