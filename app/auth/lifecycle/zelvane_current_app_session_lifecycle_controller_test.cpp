/*
 * Runs the session lifecycle controller on virtual time and checks when it warns, locks, renews,
 * logs out or stays quiet. A test builds a Root, which wires the controller and its logout
 * orchestrator to callbacks that append lines to a shared log. The test then scripts answers
 * through Root's shared values, performs an action, advances the scheduler, and compares the log
 * and the controller's getters with what it expects. Scripts must be in place before the call that
 * consumes them, because the callbacks read them at call time. Log order matters as much as log
 * content, since whole logs are compared.
 */
#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/async/with_timeout.h"
#include "app/core/errors.h"
#include "app/core/secure_random_fake.h"
#include "app/platform/http_client.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

// Fixed origin of virtual time. Expected deadlines are written as offsets from it, and the number
// in a "renew N" log line counts seconds from it.
constexpr UtcInstant kStart = UtcInstant::fromSeconds(1'900'000'000);

using Log = std::vector<std::string>;

// One scripted answer of the root's lease renewal: it takes `takes` of virtual
// time and then succeeds or throws `error`.
struct RenewalScript {
  // Zero means the renewal finishes without suspending, so no scheduler turn is needed for its
  // result.
  Duration takes = 0s;
  // Null means success, so a default-constructed script is an immediate successful renewal.
  std::exception_ptr error;
};

// A transport that records what is published and lets the test deliver
// signals from another surface.
class ScriptedSignalTransport final : public ZelvaneSessionLifecycleSignalTransport {
 public:
  // The signal is recorded before the failure check, so `published` also holds attempts that end
  // in an error. As this is a coroutine, the error reaches whoever awaits the task.
  QCoro::Task<void> publish(ZelvaneSessionLifecycleSignal signal) override {
    published.push_back(signal);
    if (failPublish) throw StateError("transport down");
    co_return;
  }
  // The returned id is the receiver's position plus one: the first subscriber gets 1 and is stored
  // at index 0.
  int subscribe(Receiver receiver) override {
    receivers.push_back(std::move(receiver));
    return static_cast<int>(receivers.size());
  }
  // Clears the slot instead of erasing it, so that later ids stay valid: after id 2 of three is
  // removed, id 3 still maps to index 2. An id that was not handed out makes `at` throw.
  void unsubscribe(int subscription) override { receivers.at(subscription - 1) = nullptr; }
  // Calls the receivers synchronously in order of subscription, skipping the slots that
  // `unsubscribe` cleared. Work a receiver starts may still need a scheduler turn afterwards.
  void deliver(const ZelvaneSessionLifecycleSignal& signal) {
    for (const auto& receiver : receivers)
      if (receiver) receiver(signal);
  }

  std::vector<ZelvaneSessionLifecycleSignal> published;
  std::vector<Receiver> receivers;
  bool failPublish = false;
};

// The root around one controller: every callback notes itself in `log`.
struct Root {
  // Declared first and therefore destroyed last, because the callbacks keep a raw pointer to it.
  // For the same reason a Root must stay at one address once it is built.
  VirtualScheduler scheduler{kStart};
  ScriptedSecureRandom random;
  ZelvaneNativeAuthenticationLifecycle native;
  // Shared rather than owned outright, so a step still suspended in the scheduler can write to it
  // after the controller and orchestrator are gone.
  std::shared_ptr<Log> log = std::make_shared<Log>();
  // Consumed from the front, one script per call of `renewLease`. An empty queue means immediate
  // success, so tests that need lasting failure must queue enough entries.
  std::shared_ptr<std::deque<RenewalScript>> renewals = std::make_shared<std::deque<RenewalScript>>();
  // In the 403 closure rows, true lets the session go on and false leads to a logout.
  std::shared_ptr<bool> cleanUpAnswer = std::make_shared<bool>(false);
  // How the root settles a refused live session, one answer per call.
  std::shared_ptr<std::deque<ZelvaneRefusedSessionOutcome>> settlements =
      std::make_shared<std::deque<ZelvaneRefusedSessionOutcome>>();
  // Looked up after the purge has been noted, so a failing purge still leaves its "purge" line in
  // the log.
  std::shared_ptr<bool> purgeFails = std::make_shared<bool>(false);
  // What `readLeaseExpiry` reports, empty until a test sets it. It is separate from the lease
  // passed to `sessionBecameActive`, and the two may differ on purpose.
  std::shared_ptr<std::optional<UtcInstant>> lease = std::make_shared<std::optional<UtcInstant>>();
  std::shared_ptr<bool> peerAdopts = std::make_shared<bool>(true);
  std::shared_ptr<Duration> localStepTakes = std::make_shared<Duration>(0s);
  // The orchestrator's lambda holds the pointer and reads the value when the step starts, so a
  // test can set it after Root has been constructed.
  std::shared_ptr<Duration> remoteStepTakes = std::make_shared<Duration>(0s);
  std::shared_ptr<ScriptedSignalTransport> transport = std::make_shared<ScriptedSignalTransport>();
  std::shared_ptr<ZelvaneCurrentAppLogoutOrchestrator> orchestrator;
  // Declared last, so it is destroyed before the orchestrator, the scheduler and the other objects
  // it was built from.
  std::unique_ptr<ZelvaneCurrentAppSessionLifecycleController> controller;

  // Static, with everything passed by value: the coroutine frame then owns its copies of the note
  // and the log and does not depend on the lambda that started it or on Root's shared pointers.
  static QCoro::Task<void> sleepThenNote(VirtualScheduler* scheduler, Duration takes, std::string note,
                                         std::shared_ptr<Log> log) {
    // With no duration the step runs to its end inside the call. That is why an instant step can
    // be logged ahead of a slower one that was started earlier.
    if (takes > 0s) co_await scheduler->sleepFor(takes);
    // The suffix is the virtual time at which the step ended, cut to whole seconds. A revocation
    // begun at 0 that takes 20 s logs "revoked at 20".
    log->push_back(note + " at " +
                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(scheduler->elapsed()).count()));
  }

  // The delay comes before the outcome, so a failure also takes its scripted time. "renewed" is
  // written on success alone; a "renew N" line with no "renewed" after it is an attempt that
  // failed or is still running.
  static QCoro::Task<void> renew(VirtualScheduler* scheduler, RenewalScript script, std::shared_ptr<Log> log) {
    if (script.takes > 0s) co_await scheduler->sleepFor(script.takes);
    if (script.error) std::rethrow_exception(script.error);
    log->push_back("renewed");
  }

  explicit Root(bool scriptedTransport = false) {
    // Sixteen bytes become an instance id of 32 hex digits, two per byte. They are queued before
    // the controller is built, and the first test expects none to be left over.
    random.pushRepeated(0xab, 16);
    VirtualScheduler* s = &scheduler;
    auto notes = log;
    auto remote = remoteStepTakes;
    auto local = localStepTakes;
    // The 60 s bounds how long local clearing waits for the revocation. With a revocation of 3600
    // s, the log shows "local cleared at 60" while the revocation runs on and is noted at 3600.
    orchestrator = std::make_shared<ZelvaneCurrentAppLogoutOrchestrator>(
        [s, notes, remote] { return sleepThenNote(s, *remote, "revoked", notes); },
        [s, notes] { return sleepThenNote(s, 0s, "hosted signed out", notes); },
        [s, notes, local] { return sleepThenNote(s, *local, "local cleared", notes); }, 60s, scheduler);
    ZelvaneSessionLifecycleCallbacks callbacks;
    auto leaseValue = lease;
    // Dereferenced on each call, so a lease changed in the middle of a test is seen by the next
    // read.
    callbacks.readLeaseExpiry = [leaseValue] { return *leaseValue; };
    auto scripts = renewals;
    // Logs the time of the activity, not of the attempt: an activity at 10 s that is retried at 40
    // s logs "renew 10" twice. The division turns the microsecond count into whole seconds.
    callbacks.renewLease = [s, scripts, notes](ZelvaneHumanActivityEvent event) {
      notes->push_back("renew " + std::to_string((event.at - kStart).count() / 1000000));
      // The script is taken before the renewal starts, so an attempt uses up its entry even while
      // it is still pending, and a later attempt gets the next one.
      RenewalScript script;
      if (!scripts->empty()) {
        script = scripts->front();
        scripts->pop_front();
      }
      return renew(s, script, notes);
    };
    auto adopts = peerAdopts;
    // `stillCurrent` is asked only if the peer adopts. The body has no suspension point, so its
    // captures are used while the closure is certainly alive; a `co_await` added here would make
    // the frame depend on the closure outliving it.
    callbacks.synchronizeFromPeer = [notes, adopts](std::function<bool()> stillCurrent) -> QCoro::Task<bool> {
      notes->push_back("synchronize");
      const bool adopted = *adopts && stillCurrent();
      co_return adopted;
    };
    auto fails = purgeFails;
    callbacks.purgeRuntimeSecrets = [notes, fails]() -> QCoro::Task<void> {
      notes->push_back("purge");
      if (*fails) throw StateError("purge broke");
      co_return;
    };
    auto answer = cleanUpAnswer;
    callbacks.cleanUpAccountRefusedAtLeaseRenewal = [notes, answer] {
      notes->push_back("clean up closed account");
      return *answer;
    };
    auto settled = settlements;
    // Without a scripted settlement the answer is `refused`, the outcome that ends in a logout.
    callbacks.settleRefusedSession = [notes, settled]() -> QCoro::Task<ZelvaneRefusedSessionOutcome> {
      notes->push_back("settle refused session");
      ZelvaneRefusedSessionOutcome outcome = ZelvaneRefusedSessionOutcome::refused;
      if (!settled->empty()) {
        outcome = settled->front();
        settled->pop_front();
      }
      co_return outcome;
    };
    callbacks.onLogoutStarted = [notes](ZelvaneCurrentAppLogoutReason reason) {
      // Indexed by the enum's numeric value, so the names must keep the enum's order, and a reason
      // added there needs an entry here.
      const char* names[] = {"userInitiated", "idleTimeout", "remoteSurface"};
      notes->push_back(std::string("logout started ") + names[static_cast<int>(reason)]);
    };
    callbacks.onLogoutCompleted = [notes](const ZelvaneCurrentAppLogoutOutcome&) {
      notes->push_back("logout completed");
    };
    callbacks.onPreAuthExpired = [notes] { notes->push_back("pre-auth expired"); };
    // Without the flag the controller is built with no transport argument. Root's own `transport`
    // is then unconnected: its `published` list stays empty and `deliver` reaches nobody.
    if (scriptedTransport) {
      controller = std::make_unique<ZelvaneCurrentAppSessionLifecycleController>(
          orchestrator, std::move(callbacks), native, scheduler.clock(), scheduler, random, transport);
    } else {
      controller = std::make_unique<ZelvaneCurrentAppSessionLifecycleController>(
          orchestrator, std::move(callbacks), native, scheduler.clock(), scheduler, random);
    }
  }

  // Reads the wall clock. Tests can move that clock through `scheduler.clock().advance` without
  // running timers, which imitates a process that slept.
  UtcInstant now() const { return scheduler.clock().now(); }
};

TEST(ZelvaneCurrentAppSessionLifecycleControllerTest, DrawsItsInstanceIdAsThirtyTwoHexDigits) {
  Root root;
  EXPECT_EQ(root.controller->instanceId(), "abababababababababababababababab");
  EXPECT_EQ(root.random.remaining(), 0u);
}

// Each boundary is checked one second before and exactly on it: 839 and 840 s for the warning, 899
// and 900 s for the closure. The warning thus covers the last 60 s.
TEST(ZelvaneCurrentAppSessionLifecycleControllerTest, WarnsAt840SecondsAndClosesLocallyAt900) {
  Root root;
  int notifications = 0;
  root.controller->addListener([&notifications] { ++notifications; });
  root.controller->sessionBecameActive(root.now() + 3600s);
  EXPECT_EQ(root.controller->generation(), 1);
  EXPECT_EQ(root.controller->idleDeadline(), kStart + 900s);
  root.scheduler.advanceBy(839s);
  EXPECT_FALSE(root.controller->idleWarningVisible());
  // Earlier steps may have notified too, so the count is taken just before the boundary; the
  // warning itself must add exactly one.
  const int before = notifications;
  root.scheduler.advanceBy(1s);
  EXPECT_TRUE(root.controller->idleWarningVisible());
  EXPECT_EQ(notifications, before + 1);
  root.scheduler.advanceBy(59s);
  EXPECT_TRUE(root.controller->hasActiveSession());
  // Captured right before the closure, which must raise the native lifecycle's generation by
  // exactly one along with the controller's own, from 1 to 2.
  const std::int64_t nativeBefore = root.native.generation();
  root.scheduler.advanceBy(1s);
  EXPECT_FALSE(root.controller->hasActiveSession());
  EXPECT_TRUE(root.controller->isLocked());
  EXPECT_FALSE(root.controller->idleWarningVisible());
  EXPECT_FALSE(root.controller->idleDeadline().has_value());
  EXPECT_EQ(root.controller->generation(), 2);
  EXPECT_EQ(root.native.generation(), nativeBefore + 1);
  // An idle closure is local: secrets are purged, but no logout starts and nothing is revoked.
  EXPECT_EQ(*root.log, (Log{"purge"}));
  // A locally closed session ignores activity and opens no pre-auth window.
  root.controller->recordHumanActivity();
  EXPECT_FALSE(root.controller->preAuthDeadline().has_value());
  EXPECT_EQ(*root.log, (Log{"purge"}));
}

// The expected deadline is the earliest of activation plus 900 s, the lease expiry and what is
// left of the pre-auth window, but not before the activation itself. A window opened 300 s earlier
// has 900 - 300 = 600 s left, unless a lease of 100 s ends sooner.
TEST(ZelvaneCurrentAppSessionLifecycleControllerTest, TheLeaseAndThePreAuthWindowCapTheIdleDeadline) {
  struct Case {
    const char* title;
    Duration preAuthBefore;  // how long before activation the pre-auth window opened; 0: none
    Duration lease;          // lease expiry relative to the activation
    Duration deadline;       // expected idle deadline relative to the activation
    // True for a remaining time of up to 60 s that has not run out; the rows that are already
    // expired close without showing a warning.
    bool warningAtOnce;
  };
  const std::vector<Case> cases = {
      {"a long lease leaves 900 s", 0s, 3600s, 900s, false},
      {"a lease of 900 s leaves 900 s", 0s, 900s, 900s, false},
      {"a shorter lease caps the deadline", 0s, 300s, 300s, false},
      {"45 s left shows the warning at once", 0s, 45s, 45s, true},
      {"an expired lease closes at once", 0s, -5s, 0s, false},
      {"a lease of exactly now closes at once", 0s, 0s, 0s, false},
      {"a pre-auth window with 600 s left caps the deadline", 300s, 3600s, 600s, false},
      {"a shorter lease wins over the pre-auth window", 300s, 100s, 100s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Root root;
    if (c.preAuthBefore > 0s) {
      root.controller->beginPreAuthScope();
      root.scheduler.advanceBy(c.preAuthBefore);
    }
    const UtcInstant activatedAt = root.now();
    root.controller->sessionBecameActive(activatedAt + c.lease);
    // The row with a lease of -5 s expects offset 0, so a past lease is raised to the present. The
    // deadline is still readable here because the closure has not run yet.
    EXPECT_EQ(root.controller->idleDeadline(), activatedAt + c.deadline);
    // Activation takes over the pre-auth window: its remaining time has gone into the idle
    // deadline, and the window itself is gone.
    EXPECT_FALSE(root.controller->preAuthDeadline().has_value());
    EXPECT_EQ(root.controller->idleWarningVisible(), c.warningAtOnce);
    if (c.deadline > 0s) {
      root.scheduler.advanceBy(c.deadline - 1s);
      EXPECT_TRUE(root.controller->hasActiveSession());
      root.scheduler.advanceBy(1s);
    } else {
      // A deadline of now leaves no second before it to check. The closure only needs pending work
      // and due timers to run, without time moving on.
      root.scheduler.settle();
      root.scheduler.advanceBy(0s);
    }
    EXPECT_FALSE(root.controller->hasActiveSession());
    EXPECT_TRUE(root.controller->isLocked());
    EXPECT_EQ(*root.log, (Log{"purge"}));
  }
}

TEST(ZelvaneCurrentAppSessionLifecycleControllerTest, ThePreAuthWindowExpiresAfter900SecondsAndActivityRearmsIt) {
  Root root;
  root.controller->beginPreAuthScope();
  EXPECT_EQ(root.controller->preAuthDeadline(), kStart + 900s);
  root.scheduler.advanceBy(500s);
  // A second scope keeps the first deadline; activity moves it.
  root.controller->beginPreAuthScope();
  EXPECT_EQ(root.controller->preAuthDeadline(), kStart + 900s);
  // Activity at 500 s restarts the full window: 500 + 900 = 1400 s.
  root.controller->recordHumanActivity();
  EXPECT_EQ(root.controller->preAuthDeadline(), kStart + 1400s);
  // This runs from 500 to 1399 s and so passes the first deadline at 900 s. The empty log shows
  // that the old timer no longer has any effect.
  root.scheduler.advanceBy(899s);
  EXPECT_TRUE(root.log->empty());
  root.scheduler.advanceBy(1s);
  EXPECT_EQ(*root.log, (Log{"pre-auth expired"}));
  EXPECT_FALSE(root.controller->preAuthDeadline().has_value());
  // Activity without a scope opens the window again.
  root.controller->recordHumanActivity();
  EXPECT_EQ(root.controller->preAuthDeadline(), root.now() + 900s);
}

TEST(ZelvaneCurrentAppSessionLifecycleControllerTest, AResumeAfterThePreAuthDeadlineExpiresTheWindow) {
  Root root;
  root.controller->beginPreAuthScope();
  // The timer is late (the process slept): the wall clock jumps past the deadline.
  root.scheduler.clock().advance(901s);
  // The resume checks the deadline itself and reports false, without waiting for the timer.
  EXPECT_FALSE(root.controller->handleResumed());
  EXPECT_EQ(*root.log, (Log{"pre-auth expired"}));
  // Gives any timer still queued the chance to fire; the expiry must not be reported a second
  // time.
  root.scheduler.runUntilIdle();
  EXPECT_EQ(*root.log, (Log{"pre-auth expired"}));
}

// Renewals do not overlap. The one begun at 100 s ends at 110 s; the activity of 102 s is replaced
// in the queue by that of 104 s, which is renewed at 110 s. No "renew 102" appears.
TEST(ZelvaneCurrentAppSessionLifecycleControllerTest, ActivityRenewsTheLeaseAndTheNewestQueuedActivityWins) {
  Root root;
  // Only the first renewal is slow. The second finds the queue empty and succeeds at once.
  root.renewals->push_back({10s, nullptr});
  root.controller->sessionBecameActive(root.now() + 3600s);
  root.scheduler.advanceBy(100s);
  root.controller->recordHumanActivity();  // renews at 100, takes 10 s
  // The deadline moves as soon as the activity is recorded, 100 + 900 = 1000 s, while the renewal
  // is still running.
  EXPECT_EQ(root.controller->idleDeadline(), kStart + 1000s);
  root.scheduler.advanceBy(2s);
  root.controller->recordHumanActivity();  // queued (102)
  root.scheduler.advanceBy(2s);
  root.controller->recordHumanActivity();  // replaces the queued one (104)
  root.scheduler.advanceBy(10s);
  EXPECT_EQ(*root.log, (Log{"renew 100", "renewed", "renew 104", "renewed"}));
  EXPECT_EQ(root.transport->published.size(), 0u);  // the default transport is the no-op one
}

TEST(ZelvaneCurrentAppSessionLifecycleControllerTest, RenewalOutcomesDecideBetweenKeepingTheSessionAndLoggingOut) {
  using Settled = ZelvaneRefusedSessionOutcome;
  struct Case {
    const char* title;
    std::exception_ptr error;
    bool cleanUpAnswer;
    Log expected;
    // Reflects the controller alone. In the `ended` row it stays true because the scripted root
    // merely answers `ended` and does not call `sessionEnded`.
    bool staysActive;
    // The held session's lease, from the start.
    Duration lease = 3600s;
    // The root's settlement of a refused live session, and how the renewal
    // made again after a resumed one ends.
    std::optional<Settled> settled = std::nullopt;
    // Goes to the second renewal of the row, whether that one follows a resumed session at once or
    // is the retry 30 s later. Null lets it succeed.
    std::exception_ptr againError = nullptr;
    bool awaitsServer = false;
  };
  // The code is padded with spaces, yet the rows that use it expect the closure handling, so the
  // padding must not prevent the match.
  const auto closure = std::make_exception_ptr(
      ZelvaneApiException(403, "  account_closure_in_progress ", "/sessions/current/human-activity"));
  const auto update = std::make_exception_ptr(ZelvaneApiException(426, "client_update_required", "/x"));
  const auto network = std::make_exception_ptr(
      HttpTransportException(HttpTransportException::Kind::connectionFailed, "connection refused"));
  const auto otherRefusal = std::make_exception_ptr(ZelvaneApiException(403, "forbidden", "/x"));
  const auto notAdmitted = std::make_exception_ptr(
      ZelvaneApiException(401, "invalid_session", "/v1/users/u/session-families/current/activity"));
  // Rows act at 10 s and the steps take no time, hence "at 10" throughout. When nothing suspends,
  // the order is revocation, hosted sign-out, local clearing.
  const Log logoutSteps = {"logout started idleTimeout", "revoked at 10", "hosted signed out at 10",
                           "local cleared at 10", "logout completed"};
  auto withRenewal = [](Log tail) {
    tail.insert(tail.begin(), "renew 10");
    return tail;
  };
  // `head` is taken by value and returned, so the shared logs such as `settling` are not changed
  // by the rows built from them.
  auto join = [](Log head, const Log& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // A 401 on a live session asks the root to settle it before anything else is decided. The rows
  // append what follows from the answer.
  const Log settling = {"renew 10", "settle refused session"};
  const std::vector<Case> cases = {
      {"success", nullptr, false, withRenewal({"renewed"}), true},
      {"403 closure, the root cleans up", closure, true, withRenewal({"clean up closed account"}), true},
      {"403 closure, no account to clean up", closure, false,
       join(withRenewal({"clean up closed account"}), logoutSteps), false},
      {"426 update required keeps the session", update, false, withRenewal({}), true},
      {"a failed connection keeps the session", network, false, withRenewal({}), true, 3600s, std::nullopt, nullptr,
       true},
      {"another refusal logs out", otherRefusal, false, withRenewal(logoutSteps), false},
      {"a live session no longer admitted and issued anew: the same activity renews it", notAdmitted, false,
       join(settling, {"renew 10", "renewed"}), true, 3600s, Settled::resumed},
      {"issued anew and refused again: no second settlement, it logs out", notAdmitted, false,
       join(settling, join({"renew 10"}, logoutSteps)), false, 3600s, Settled::resumed, notAdmitted},
      {"a live session of a removed device: the root has ended it", notAdmitted, false, settling, true, 3600s,
       Settled::ended},
      {"a live session the root could not settle offline: tried again later", notAdmitted, false, settling, true, 3600s,
       Settled::unreachable, nullptr, true},
      {"a live session nothing settles logs out", notAdmitted, false, join(settling, logoutSteps), false, 3600s,
       Settled::refused},
      {"a session past its lease no longer admitted logs out unsettled", notAdmitted, false, withRenewal(logoutSteps),
       false, 5s, Settled::resumed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Root root(true);
    *root.cleanUpAnswer = c.cleanUpAnswer;
    // Order matters: the first entry answers the activity itself, the second any renewal made
    // again for it.
    root.renewals->push_back({0s, c.error});
    root.renewals->push_back({0s, c.againError});
    if (c.settled) root.settlements->push_back(*c.settled);
    *root.lease = root.now() + c.lease;
    // Activation gets 3600 s in all rows, whatever lease the root reports. In the row with 5 s the
    // idle deadline is therefore still 900 s, and the session is active at 10 s although its held
    // lease has passed; that sends the 401 straight to logout.
    root.controller->sessionBecameActive(root.now() + 3600s);
    root.scheduler.advanceBy(10s);
    root.controller->recordHumanActivity();
    // Runs queued work without moving time, so the renewal and a following logout finish with the
    // clock still at 10 s.
    root.scheduler.advanceBy(0s);
    EXPECT_EQ(*root.log, c.expected);
    EXPECT_EQ(root.controller->hasActiveSession(), c.staysActive);
    EXPECT_EQ(root.controller->renewalAwaitsServer(), c.awaitsServer);
    EXPECT_FALSE(root.controller->isLogoutInFlight());
    // A successful renewal is announced to other surfaces exactly once, even if it took a second
    // attempt. It carries the sender's own instance id, by which a surface recognises and ignores
    // its own signals.
    if (c.expected.back() == "renewed") {
      ASSERT_EQ(root.transport->published.size(), 1u);
      EXPECT_EQ(root.transport->published[0].action, ZelvaneSessionLifecycleSignalAction::humanActivity);
      EXPECT_EQ(root.transport->published[0].instanceId, root.controller->instanceId());
    }
    // The renewal has settled, so a wait for it returns at once.
    auto waited = observe(root.controller->awaitPendingHumanActivityRenewal());
    root.scheduler.advanceBy(0s);
    ASSERT_TRUE(waited->done);
    EXPECT_FALSE(waited->error);
    if (c.awaitsServer) {
      // The same activity is renewed again 30 s later.
      const std::size_t before = root.log->size();
      root.scheduler.advanceBy(ZelvaneCurrentAppSessionLifecycleController::unreachableRenewalRetryDelay);
      // Must hold before the next line reads index `before`, the first entry the retry added. That
      // entry still names the activity at 10 s, although the clock is at 40 s.
      ASSERT_GT(root.log->size(), before);
      EXPECT_EQ(root.log->at(before), "renew 10");
    }
  }
}

// The owner works on with the services unreachable (every renewal fails as a
// lost network fails it) for longer than the session's lease: the session
// stays active and unlocked, nothing logs out or locks, and the newest
// activity is renewed again every 30 s; once the network is back the next
// try renews it and the tries stop.
TEST(ZelvaneCurrentAppSessionLifecycleControllerTest, RenewalsThatDoNotReachTheServerKeepTheSessionAndAreTriedAgain) {
  struct Case {
    const char* title;
    std::exception_ptr error;
    Duration takes;  // how long a failing renewal waits before it fails
  };
  const std::vector<Case> cases = {
      {"connection refused",
       std::make_exception_ptr(
           HttpTransportException(HttpTransportException::Kind::connectionFailed, "connection refused")),
       0s},
      {"no answer within the request's limit",
       std::make_exception_ptr(HttpTransportException(HttpTransportException::Kind::timeout, "")), 60s},
      {"no answer within an outer limit", std::make_exception_ptr(AsyncTimeoutException(20s)), 20s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Root root;
    // An empty queue would mean success, so the failures must outlast the offline phase. In 1200
    // s, one retry every 30 s and one attempt per activity come to about 60, well below 200.
    for (int i = 0; i < 200; ++i) root.renewals->push_back({c.takes, c.error});
    int notifications = 0;
    root.controller->addListener([&notifications] { ++notifications; });
    // The lease ends at 900 s, but the offline phase lasts 1200 s, so the later rounds check a
    // session whose known lease has already run out.
    root.controller->sessionBecameActive(root.now() + 900s);
    // Twenty offline minutes with an activity every minute.
    for (int minute = 1; minute <= 20; ++minute) {
      root.scheduler.advanceBy(60s);
      root.controller->recordHumanActivity();
      EXPECT_TRUE(root.controller->hasActiveSession()) << minute;
      EXPECT_FALSE(root.controller->isLocked()) << minute;
    }
    // Lets an attempt still under way at 1200 s run into its failure before the state is read.
    root.scheduler.advanceBy(c.takes);
    EXPECT_TRUE(root.controller->renewalAwaitsServer());
    EXPECT_FALSE(root.controller->isLogoutInFlight());
    // The last activity was at 1200 s, so the deadline is 2100 s. The old lease end at 900 s does
    // not hold it back.
    EXPECT_EQ(root.controller->idleDeadline(), kStart + 1200s + 900s);
    for (const std::string& line : *root.log) {
      // A prefix test: "renew " with its trailing space does not match "renewed", so this also
      // rules out that any attempt succeeded.
      EXPECT_EQ(line.rfind("renew ", 0), 0u) << line;  // no purge, no logout step
    }
    // Serves as a count and, further down, as the index of the first entry written after the
    // network is back.
    const std::size_t tries = root.log->size();
    EXPECT_GE(tries, 20u);

    // The network comes back: the waiting try renews the newest activity.
    root.renewals->clear();
    const int before = notifications;
    root.scheduler.advanceBy(ZelvaneCurrentAppSessionLifecycleController::unreachableRenewalRetryDelay + c.takes);
    ASSERT_GT(root.log->size(), tries);
    EXPECT_EQ(root.log->at(tries), "renew 1200");
    EXPECT_EQ(root.log->back(), "renewed");
    EXPECT_FALSE(root.controller->renewalAwaitsServer());
    EXPECT_GT(notifications, before);
    const std::size_t renewed = root.log->size();
    // Ten retry delays pass without a new entry. The clock stays below the idle deadline of 2100
    // s, so an idle closure cannot add a line either.
    root.scheduler.advanceBy(300s);
    EXPECT_EQ(root.log->size(), renewed);  // no more tries
    EXPECT_TRUE(root.controller->hasActiveSession());
  }
}

// Offline tries stop with the activity's idle window, and every way the
// session closes stops them.
TEST(ZelvaneCurrentAppSessionLifecycleControllerTest, OfflineRenewalTriesEndWithTheIdleWindowOrTheSession) {
  const auto refused = std::make_exception_ptr(
      HttpTransportException(HttpTransportException::Kind::connectionFailed, "connection refused"));
  {
    SCOPED_TRACE("the idle window ends");
    Root root;
    for (int i = 0; i < 100; ++i) root.renewals->push_back({0s, refused});
    root.controller->sessionBecameActive(root.now() + 3600s);
    root.controller->recordHumanActivity();
    // Attempts fall at 0, 30, 60 and so on up to 870 s, which makes thirty. One at 900 s would
    // coincide with the closure and must not happen.
    root.scheduler.advanceBy(899s);
    EXPECT_TRUE(root.controller->hasActiveSession());
    // One try at once and one every 30 s within the 900 s window.
    EXPECT_EQ(root.log->size(), 30u);
    root.scheduler.advanceBy(1s);
    EXPECT_FALSE(root.controller->hasActiveSession());  // the ordinary idle closure
    root.scheduler.advanceBy(600s);
    EXPECT_EQ(root.log->back(), "purge");
    // Thirty attempts and one purge; the 600 s after the closure add nothing.
    EXPECT_EQ(root.log->size(), 31u);
  }
  // The asynchronous ways are started and their results dropped, since the test looks only at
  // whether retries continue. All of them get a session that is waiting for its next retry.
  const std::vector<std::pair<const char*, std::function<void(ZelvaneCurrentAppSessionLifecycleController&)>>> closes =
      {
          {"the owner signs out", [](auto& c) { (void)observe(c.logout()); }},
          {"the local session ended", [](auto& c) { c.sessionEnded(); }},
          {"a retained closure", [](auto& c) { c.retainLocalClosure(); }},
          {"a lock", [](auto& c) { (void)observe(c.lockAndPurgeForSecurityInvalidation()); }},
      };
  for (const auto& [title, close] : closes) {
    SCOPED_TRACE(title);
    Root root;
    for (int i = 0; i < 100; ++i) root.renewals->push_back({0s, refused});
    root.controller->sessionBecameActive(root.now() + 3600s);
    root.controller->recordHumanActivity();
    root.scheduler.advanceBy(0s);
    ASSERT_TRUE(root.controller->renewalAwaitsServer());
    close(*root.controller);
    // The closing action may write lines of its own, such as logout steps or a purge. They have to
    // land before the count is taken, or they would look like further retries.
    root.scheduler.advanceBy(0s);
    const std::size_t closed = root.log->size();
    // Four retry delays, so a retry timer left running would show up in the log.
    root.scheduler.advanceBy(120s);
    EXPECT_EQ(root.log->size(), closed) << root.log->back();
  }
}

TEST(ZelvaneCurrentAppSessionLifecycleControllerTest, AwaitingActivityFailsWhenItsRenewalFailedOrTheSessionChanged) {
  Root root;
  // With no active session the wait fails during the call itself, before the scheduler moves.
  auto refused = observe(root.controller->awaitHumanActivity());
  ASSERT_TRUE(refused->done);
  ASSERT_TRUE(refused->error);
  try {
    std::rethrow_exception(refused->error);
  } catch (const StateError& error) {
    EXPECT_EQ(error.text(), "Bad state: Current unlocked session is required.");
  }

  root.controller->sessionBecameActive(root.now() + 3600s);
  root.renewals->push_back({5s, nullptr});
  auto succeeded = observe(root.controller->awaitHumanActivity());
  // The wait lasts as long as the renewal: pending at 4 s, done at 5 s.
  root.scheduler.advanceBy(4s);
  EXPECT_FALSE(succeeded->done);
  root.scheduler.advanceBy(1s);
  ASSERT_TRUE(succeeded->done);
  EXPECT_FALSE(succeeded->error);

  // A 426 keeps the session, as the outcome table above shows, but the waiter still gets an error:
  // the wait promises a completed renewal, not merely a surviving session.
  root.renewals->push_back({5s, std::make_exception_ptr(ZelvaneApiException(426, "client_update_required", "/x"))});
  auto failed = observe(root.controller->awaitHumanActivity());
  root.scheduler.advanceBy(5s);
  ASSERT_TRUE(failed->done);
  ASSERT_TRUE(failed->error);
  try {
    std::rethrow_exception(failed->error);
  } catch (const StateError& error) {
    EXPECT_EQ(error.text(), "Bad state: Human activity was superseded.");
  }

  root.renewals->push_back({5s, nullptr});
  auto superseded = observe(root.controller->awaitHumanActivity());
  // The closure comes while the renewal is in flight. The renewal then succeeds at 5 s, but for a
  // session that is no longer current, so the waiter must fail.
  root.controller->retainLocalClosure();
  root.scheduler.advanceBy(5s);
  ASSERT_TRUE(superseded->done);
  EXPECT_TRUE(superseded->error);
}

TEST(ZelvaneCurrentAppSessionLifecycleControllerTest, APassedDeadlineFoundLateClosesTheSession) {
  struct Case {
    const char* title;
    std::function<bool(Root&)> check;  // true when the check reported the closure
  };
  const std::vector<Case> cases = {
      {"a wait for the renewal",
       [](Root& root) {
         // The error has to be there without a scheduler turn: the call compares the clock with
         // the deadline itself instead of relying on the overdue timer.
         auto waited = observe(root.controller->awaitPendingHumanActivityRenewal());
         if (!waited->done || !waited->error) return false;
         try {
           std::rethrow_exception(waited->error);
         } catch (const StateError& error) {
           return error.text() == "Bad state: Human activity was superseded.";
         }
       }},
      {"a resume", [](Root& root) { return !root.controller->handleResumed(); }},
      {"an ordinary background",
       [](Root& root) {
         // This call is not asked for a result, so the row returns true and the closure shows only
         // in the assertions after the check. The activity row works the same way.
         root.controller->handleOrdinaryBackground();
         return true;
       }},
      {"human activity",
       [](Root& root) {
         root.controller->recordHumanActivity();
         return true;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Root root;
    root.controller->sessionBecameActive(root.now() + 3600s);
    // The process slept through the idle timer: the wall clock is past the deadline.
    root.scheduler.clock().advance(901s);
    // Must come before the state assertions, because the check is the very call that discovers the
    // passed deadline and closes the session.
    EXPECT_TRUE(c.check(root));
    EXPECT_FALSE(root.controller->hasActiveSession());
    EXPECT_TRUE(root.controller->isLocked());
    EXPECT_EQ(*root.log, (Log{"purge"}));
  }
}

// A report sets the deadline to the lease, at most 900 s after the activity. A later peer lease
// may extend it, at most to 900 s from now. The report comes 5 s after the activity, so a peer
// lease of 5000 s yields 5 + 900 = 905 s.
TEST(ZelvaneCurrentAppSessionLifecycleControllerTest, LeaseReportsAndPeerLeasesMoveTheDeadlineWithinTheirCaps) {
  struct Case {
    const char* title;
    Duration lease;                     // relative to the activity
    std::optional<Duration> peerLease;  // relative to the activity
    bool olderActivity;
    bool olderGeneration;
    Duration deadline;  // relative to the activity
  };
  const std::vector<Case> cases = {
      {"a long lease gives 900 s after the activity", 3600s, std::nullopt, false, false, 900s},
      {"a shorter lease caps the deadline", 200s, std::nullopt, false, false, 200s},
      {"a peer lease beyond 900 s is capped at now + 900 s", 200s, 5000s, false, false, 905s},
      {"a peer lease within the cap extends the deadline", 200s, 700s, false, false, 700s},
      {"a peer lease before the session lease is ignored", 200s, 150s, false, false, 200s},
      {"a report for an older activity is ignored", 200s, std::nullopt, true, false, 900s},
      {"a report from an older generation is ignored", 200s, std::nullopt, false, true, 900s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Root root;
    // Far longer than any deadline in the table, so the activation lease does not cap the results.
    root.controller->sessionBecameActive(root.now() + 36000s);
    root.scheduler.advanceBy(10s);
    root.controller->recordHumanActivity();
    const UtcInstant activity = root.now();
    root.scheduler.advanceBy(5s);  // the renewal answered 5 s later
    const auto peer = c.peerLease ? std::optional<UtcInstant>(activity + *c.peerLease) : std::nullopt;
    const ZelvaneHumanActivityEvent event{c.olderActivity ? activity - 1s : activity};
    // A report is valid for the generation it was requested in; one less stands for a session that
    // has since been replaced. Such a report leaves the deadline at activity plus 900 s.
    const std::int64_t generation = root.controller->generation() - (c.olderGeneration ? 1 : 0);
    root.controller->acceptHumanActivityLease(event, activity + c.lease, generation, peer);
    EXPECT_EQ(root.controller->idleDeadline(), activity + c.deadline);
    // Stops one second short of the deadline. With a deadline 200 s after the activity and 5 s
    // already gone, that is an advance of 194 s.
    root.scheduler.advanceBy(activity + c.deadline - root.now() - 1s);
    EXPECT_TRUE(root.controller->hasActiveSession());
    root.scheduler.advanceBy(1s);
    EXPECT_FALSE(root.controller->hasActiveSession());
  }
}

TEST(ZelvaneCurrentAppSessionLifecycleControllerTest, ASecondLogoutJoinsTheFirst) {
  Root root;
  *root.remoteStepTakes = 20s;
  root.controller->sessionBecameActive(root.now() + 3600s);
  // The flags below change within the call, before any time passes, so the session is already
  // closed to its user while the revocation is pending.
  auto first = observe(root.controller->logout());
  EXPECT_TRUE(root.controller->isLogoutInFlight());
  EXPECT_TRUE(root.controller->isLocked());
  EXPECT_FALSE(root.controller->hasActiveSession());
  // The idle deadline is far off, yet the answer is true: during a logout the session counts as
  // expired for callers that ask.
  EXPECT_TRUE(root.controller->expireIfIdleDeadlinePassed());
  root.scheduler.advanceBy(10s);
  // Made halfway through the 20 s revocation. Both waits end at 20 s, and the log holds a single
  // set of steps, so no second logout ran.
  auto second = observe(root.controller->logout());
  root.controller->recordHumanActivity();  // ignored while logging out
  root.scheduler.advanceBy(10s);
  ASSERT_TRUE(first->done);
  ASSERT_TRUE(second->done);
  EXPECT_FALSE(first->error);
  EXPECT_FALSE(second->error);
  EXPECT_FALSE(root.controller->isLogoutInFlight());
  // The hosted sign-out does not wait for the revocation and is noted at 0. Local clearing waits
  // and comes at 20.
  EXPECT_EQ(*root.log, (Log{"logout started userInitiated", "hosted signed out at 0", "revoked at 20",
                            "local cleared at 20", "logout completed"}));
}

TEST(ZelvaneCurrentAppSessionLifecycleControllerTest, LockAndPurgeReportsAFailedPurgeAndActivityWhileLockedIsIgnored) {
  Root root;
  root.controller->sessionBecameActive(root.now() + 3600s);
  *root.purgeFails = true;
  // A purge that throws does not make the lock fail. The lock completes and the failure shows only
  // in `runtimeSecretsPurgeFailed`.
  auto locked = observe(root.controller->lockAndPurgeForSecurityInvalidation());
  ASSERT_TRUE(locked->done);
  EXPECT_FALSE(locked->error);
  EXPECT_TRUE(root.controller->isLocked());
  EXPECT_TRUE(root.controller->runtimeSecretsPurgeFailed());
  root.controller->recordHumanActivity();
  EXPECT_EQ(*root.log, (Log{"purge"}));
  // The idle timer survives the lock and still closes the session; its purge succeeds.
  *root.purgeFails = false;
  // The activity ignored under the lock has not moved the deadline, so the closure still comes 900
  // s after the activation. Its successful purge resets the failure flag.
  root.scheduler.advanceBy(900s);
  EXPECT_FALSE(root.controller->hasActiveSession());
  EXPECT_EQ(*root.log, (Log{"purge", "purge"}));
  EXPECT_FALSE(root.controller->runtimeSecretsPurgeFailed());
  // A new activation unlocks.
  root.controller->sessionBecameActive(root.now() + 3600s);
  EXPECT_FALSE(root.controller->isLocked());
}

TEST(ZelvaneCurrentAppSessionLifecycleControllerTest, RemoteSignalsActOnlyWhenTheyComeFromAnotherSurface) {
  // Has the length of an instance id but differs from the controller's own, which is how a signal
  // is told apart as remote.
  const std::string other = "00000000000000000000000000000000";
  struct Case {
    const char* title;
    bool own;
    ZelvaneSessionLifecycleSignalAction action;
    Log expected;
  };
  const std::vector<Case> cases = {
      {"own signal", true, ZelvaneSessionLifecycleSignalAction::logout, {}},
      {"remote logout",
       false,
       ZelvaneSessionLifecycleSignalAction::logout,
       {"logout started remoteSurface", "revoked at 100", "hosted signed out at 100", "local cleared at 100",
        "logout completed"}},
      {"remote lock", false, ZelvaneSessionLifecycleSignalAction::lock, {"purge"}},
      {"remote activity", false, ZelvaneSessionLifecycleSignalAction::humanActivity, {"synchronize"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Root root(true);
    root.controller->sessionBecameActive(root.now() + 3600s);
    root.scheduler.advanceBy(100s);
    *root.lease = root.now() + 5000s;
    // The first two rows differ only in the sender's id: the same logout action does nothing from
    // the controller itself and starts a full logout from another surface.
    root.transport->deliver({c.own ? root.controller->instanceId() : other, c.action});
    root.scheduler.advanceBy(0s);
    EXPECT_EQ(*root.log, c.expected);
    // A remote logout is not published again.
    for (const auto& sent : root.transport->published)
      EXPECT_NE(sent.action, ZelvaneSessionLifecycleSignalAction::logout);
    if (c.action == ZelvaneSessionLifecycleSignalAction::humanActivity) {
      // The adopted lease moves the deadline from 900 s to now + 900 s, its cap.
      EXPECT_EQ(root.controller->idleDeadline(), kStart + 1000s);
    }
  }
}

// Covers the two ways a peer's activity changes nothing: its lease ends before the current
// deadline, or the peer's state is not adopted.
TEST(ZelvaneCurrentAppSessionLifecycleControllerTest, RemoteActivityKeepsTheDeadlineWhenThePeerLeaseIsNotLater) {
  Root root(true);
  root.controller->sessionBecameActive(root.now() + 3600s);
  root.scheduler.advanceBy(100s);
  *root.lease = root.now() + 300s;  // before the idle deadline at 900 s
  // The lease ends at 100 + 300 = 400 s, earlier than the deadline at 900 s. A peer can extend the
  // deadline but not shorten it.
  root.transport->deliver({"00000000000000000000000000000000", ZelvaneSessionLifecycleSignalAction::humanActivity});
  root.scheduler.advanceBy(0s);
  EXPECT_EQ(root.controller->idleDeadline(), kStart + 900s);
  *root.peerAdopts = false;
  *root.lease = root.now() + 3000s;
  // The lease now ends at 3100 s and would extend the deadline, but the synchronization answers
  // false, so it must not be used.
  root.transport->deliver({"00000000000000000000000000000000", ZelvaneSessionLifecycleSignalAction::humanActivity});
  root.scheduler.advanceBy(0s);
  EXPECT_EQ(root.controller->idleDeadline(), kStart + 900s);
}

TEST(ZelvaneCurrentAppSessionLifecycleControllerTest, DestroyingControllerAndOrchestratorDuringAHungStepIsClean) {
  Root root;
  *root.remoteStepTakes = 3600s;
  root.controller->sessionBecameActive(root.now() + 3600s);
  auto outcome = observe(root.controller->logout());
  root.scheduler.advanceBy(10s);
  // The logout is suspended in its revocation at this point. What is left of it must not need the
  // controller or the orchestrator, both released here.
  root.controller.reset();
  root.orchestrator.reset();
  // The logout still reaches its local step; the disposed controller tells nobody.
  root.scheduler.runUntilIdle();
  ASSERT_TRUE(outcome->done);
  EXPECT_FALSE(outcome->error);
  // There is no "logout completed", because that line comes from the destroyed controller's
  // callback. Local clearing stops waiting at 60 s, and the revocation is still noted when its own
  // sleep ends.
  EXPECT_EQ(*root.log,
            (Log{"logout started userInitiated", "hosted signed out at 0", "local cleared at 60", "revoked at 3600"}));
}

TEST(ZelvaneCurrentAppSessionLifecycleControllerTest, SessionEndedAndDisposeStopEveryTimer) {
  Root root;
  int notifications = 0;
  root.controller->addListener([&notifications] { ++notifications; });
  root.controller->sessionBecameActive(root.now() + 3600s);
  // Ending the session raises the generation but neither purges nor logs out, so the log stays
  // empty.
  root.controller->sessionEnded();
  EXPECT_EQ(root.controller->generation(), 2);
  EXPECT_FALSE(root.controller->hasActiveSession());
  // Runs whatever timers remain; an idle timer left behind would close the session and write
  // "purge".
  root.scheduler.runUntilIdle();
  EXPECT_TRUE(root.log->empty());
  // Opens a window so that `dispose` has a running timer to stop. Otherwise the empty log after it
  // would prove nothing.
  root.controller->beginPreAuthScope();
  const int before = notifications;
  root.controller->dispose();
  // Disposal also starts a new generation, which makes results still tied to the previous one
  // stale.
  EXPECT_EQ(root.controller->generation(), 3);
  root.scheduler.runUntilIdle();
  EXPECT_TRUE(root.log->empty());
  root.controller->recordHumanActivity();
  // After disposal, activity and activation are ignored: no session opens and the listener is not
  // called again.
  root.controller->sessionBecameActive(root.now() + 3600s);
  EXPECT_FALSE(root.controller->hasActiveSession());
  EXPECT_EQ(notifications, before);
}

}  // namespace
}  // namespace zelvane
