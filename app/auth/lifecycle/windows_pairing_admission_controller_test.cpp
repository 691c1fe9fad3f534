/*
 * Drives the admission controller against a scripted host and checks when it lets the app show its
 * content and when it fails closed. The Native fixture joins a virtual clock, a fake channel and
 * one controller: a test fills in the stream and the replies, calls connect(), and may then push
 * further events with send(). Host events enter through the channel, and the controller's
 * reactions come back as recorded losses, change counts, progress records and channel calls. The
 * stream has to be set before connect(), because the handler delivers it while connecting. Time is
 * virtual, so the sixty-second limits run without real waiting.
 */
#include "app/auth/lifecycle/windows_pairing_admission_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/errors.h"
#include "app/platform/method_channel_fake.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using Snapshot = WindowsPairingSecuritySnapshot;
using Progress = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint64_t, std::uint32_t>;

// Builds a snapshot that is valid by default: window in front and visible, coverage present, no
// request, nothing verified or consumed. A test then breaks one field, so a rejection can be put
// down to that field. Loss kinds keep foreground and visible true as well unless the test changes
// them.
Snapshot event(std::int64_t sequence, std::string kind, std::int64_t epoch = 0, std::int64_t systemLoss = 0,
               std::string root = "root-1") {
  Snapshot snapshot;
  snapshot.root = std::move(root);
  snapshot.sequence = sequence;
  snapshot.epoch = epoch;
  snapshot.systemLoss = systemLoss;
  snapshot.kind = std::move(kind);
  snapshot.foreground = true;
  snapshot.visible = true;
  snapshot.coverage = true;
  return snapshot;
}

QVariant mapOf(const Snapshot& snapshot) { return snapshot.toMap(); }

// Returns the map form with one key replaced, for values the typed struct cannot hold, such as a
// sequence given as text. An invalid QVariant removes the key instead, which is how the case
// without "visible" is made.
QVariant changed(const Snapshot& snapshot, const char* key, QVariant value) {
  QVariantMap map = snapshot.toMap();
  if (value.isValid()) {
    map[key] = value;
  } else {
    map.remove(key);
  }
  return map;
}

// The native side: it delivers `stream` as "event" calls before it answers
// "connect" (after `connectDelay`), answers "acknowledge" and "snapshot" with
// the last event it sent, and records the losses and progress the app reports.
struct Native {
  VirtualScheduler scheduler;
  FakeMethodChannel channel{kWindowsPairingAdmissionChannel};
  std::vector<QVariant> stream;
  // When unset, the reply to "connect" is the last event sent, so it agrees with the stream.
  // Setting it lets the reply run ahead of the events or stay at the first one.
  std::optional<QVariant> connectReply;
  // Refuse an acknowledgement of any but the latest event sent, as the host does.
  bool acknowledgeLatestOnly = false;
  bool refuseEveryAcknowledgement = false;
  // Delivered during the next acknowledgement and then emptied, so later acknowledgements meet no
  // newer events unless the list is filled again.
  std::vector<QVariant> duringAcknowledge;
  Duration connectDelay = 0s;
  // Invalid until the first event is sent. It is updated before each delivery, so a reply made
  // while the controller handles an event already carries that event.
  QVariant last;
  // The logs and the failure switch are shared pointers because the controller's callbacks hold
  // their own references to them rather than to the fixture.
  std::shared_ptr<std::vector<WindowsPairingLoss>> losses = std::make_shared<std::vector<WindowsPairingLoss>>();
  std::shared_ptr<bool> lossFails = std::make_shared<bool>(false);
  std::shared_ptr<int> changes = std::make_shared<int>(0);
  std::shared_ptr<std::vector<Progress>> progress = std::make_shared<std::vector<Progress>>();
  // Declared last and therefore destroyed first: the controller requires the channel and the
  // scheduler to outlive it.
  std::unique_ptr<WindowsPairingAdmissionController> admission;

  // Static, with the fixture passed as a pointer, so the coroutine works on its own copies of the
  // parameters and does not depend on the captures of the lambda that started it. An
  // acknowledgement delivers its waiting events, may be refused, and otherwise answers with the
  // last event; "snapshot" goes straight to that answer.
  static QCoro::Task<QVariant> answer(Native* native, QString method, QVariant arguments) {
    if (method == "acknowledge") {
      // Events the window sends while the acknowledgement is on its way.
      std::vector<QVariant> sending = std::move(native->duringAcknowledge);
      native->duringAcknowledge.clear();
      for (const auto& sent : sending) {
        native->last = sent;
        co_await native->channel.callApp("event", sent);
      }
      // Parsed after the newer events have gone out, so the comparison is with the newest one.
      // With events 2 and 3 sent during the acknowledgement of 1, the latest is 3 and 1 is
      // refused; the next attempt, for 3, matches and passes.
      const auto latest = Snapshot::parse(native->last);
      if (native->refuseEveryAcknowledgement ||
          (native->acknowledgeLatestOnly && latest &&
           arguments.toMap().value("sequence").toLongLong() != latest->sequence)) {
        throw MethodChannelException(MethodChannelException::Kind::platformError, "admission_rejected",
                                     "Unacknowledged security events");
      }
    }
    if (method == "connect") {
      for (const auto& sent : native->stream) {
        native->last = sent;
        co_await native->channel.callApp("event", sent);
      }
      // The delay comes after the stream, so the controller has its events while the reply is
      // still outstanding.
      if (native->connectDelay > 0s) co_await native->scheduler.sleepFor(native->connectDelay);
      // Copies: a co_return of a member would move from it.
      QVariant reply = native->connectReply ? *native->connectReply : native->last;
      co_return reply;
    }
    QVariant reply = native->last;
    co_return reply;
  }

  // Reads the switch when a loss is reported, so a test can connect with working purges and make a
  // later one fail. The shared pointer is taken by value and lives in the coroutine frame.
  static QCoro::Task<void> lose(std::shared_ptr<bool> fails) {
    if (*fails) throw StateError("purge broke");
    co_return;
  }

  explicit Native(bool withHandler = true) {
    if (withHandler) {
      Native* self = this;
      channel.setAsyncNativeHandler(
          [self](QString method, QVariant arguments) { return answer(self, std::move(method), std::move(arguments)); });
    }
    auto lossLog = losses;
    auto fails = lossFails;
    auto count = changes;
    auto log = progress;
    // The fixed controller number 7 keeps the process-wide counter out of the expected progress
    // records, and the recorder given here replaces the one looked up in the running program.
    admission = std::make_unique<WindowsPairingAdmissionController>(
        [count] { ++*count; },
        [lossLog, fails](WindowsPairingLoss loss) {
          lossLog->push_back(loss);
          return lose(fails);
        },
        channel, scheduler,
        [log](std::uint32_t checkpoint, std::uint32_t controller, std::uint32_t attempt, std::uint64_t sequence,
              std::uint32_t flags) { log->emplace_back(checkpoint, controller, attempt, sequence, flags); },
        7);
  }

  // Runs connect() to its end and checks that it ends without an error even when the admission
  // failed; tests ask isFailed() or isConnected() for the outcome. A failed ASSERT_TRUE leaves
  // this helper but not the calling test.
  void connect() {
    auto done = observe(admission->connect());
    scheduler.runUntilIdle();
    ASSERT_TRUE(done->done);
    EXPECT_FALSE(done->error);  // connect never fails
  }
  // Delivers one event and runs the scheduler until it is idle, so the expectations that follow
  // see the controller's reaction and its loss callback.
  void send(const QVariant& sent) {
    last = sent;
    observe(channel.callApp("event", sent));
    scheduler.runUntilIdle();
  }
};

TEST(WindowsPairingAdmissionControllerTest, ConnectsAcknowledgesAndBecomesPresentable) {
  Native native;
  native.stream = {mapOf(event(1, "initial"))};
  native.connect();
  EXPECT_TRUE(native.admission->isConnected());
  EXPECT_TRUE(native.admission->isPresentable());
  EXPECT_TRUE(native.admission->canContinueWithoutPresence());
  // One acknowledgement follows the connect. It names the root and the sequence of the last event
  // and nothing else, since the maps are compared whole.
  ASSERT_EQ(native.channel.calls().size(), 2u);
  EXPECT_EQ(native.channel.calls()[0].method, "connect");
  EXPECT_EQ(native.channel.calls()[1].method, "acknowledge");
  QVariantMap acknowledgement;
  acknowledgement["root"] = "root-1";
  acknowledgement["sequence"] = 1LL;
  EXPECT_EQ(native.channel.calls()[1].arguments.toMap(), acknowledgement);
  EXPECT_GT(*native.changes, 0);
  EXPECT_TRUE(native.losses->empty());
  ASSERT_FALSE(native.progress->empty());
  // Checkpoint 1 comes from the constructor, before there is an attempt or a snapshot, so attempt,
  // sequence and flags are 0.
  EXPECT_EQ(native.progress->front(), (Progress{1, 7, 0, 0, 0}));
  // A later check asks for a snapshot and passes.
  auto checked = observe(native.admission->awaitCurrentSecurity());
  native.scheduler.runUntilIdle();
  ASSERT_TRUE(checked->done);
  EXPECT_FALSE(checked->error);
  EXPECT_EQ(native.channel.calls().back().method, "snapshot");
}

// The window shown during the connect sends events while the acknowledgement
// is on its way: the host refuses the older sequence, and the newer one,
// arrived by then, is acknowledged instead. A refusal with no newer event,
// or one that keeps coming, fails closed.
TEST(WindowsPairingAdmissionControllerTest, AnAcknowledgementOvertakenByNewerEventsIsSentAgainForTheLatest) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> newerEvents;  // sent during the first acknowledgement
    bool keepsSending;                      // every acknowledgement is overtaken by one more event
    bool connects;
    std::vector<qlonglong> acknowledged;
  };
  const std::vector<Case> cases = {
      {"two foreground events", {2, 3}, false, true, {1, 3}},
      {"refused with no newer event", {}, false, false, {1}},
      {"overtaken every time", {}, true, false, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Native native;
    native.acknowledgeLatestOnly = true;
    native.stream = {mapOf(event(1, "initial"))};
    for (std::int64_t sequence : c.newerEvents)
      native.duringAcknowledge.push_back(mapOf(event(sequence, "foreground")));
    // Without newer events the host refuses the latest sequence too.
    native.refuseEveryAcknowledgement = c.newerEvents.empty() && !c.keepsSending;
    if (c.keepsSending) {
      // Replaces the fixture's handler and queues one more event before each acknowledgement:
      // acknowledging 1 brings event 2, acknowledging 2 brings event 3, and so on. The controller
      // has to stop after its fourth refused attempt, for sequence 4, although event 5 has arrived
      // by then.
      native.channel.setAsyncNativeHandler([&native](QString method, QVariant arguments) {
        if (method == "acknowledge") {
          const auto latest = Snapshot::parse(native.last);
          native.duringAcknowledge.push_back(mapOf(event(latest->sequence + 1, "foreground")));
        }
        return Native::answer(&native, std::move(method), std::move(arguments));
      });
    }
    native.connect();
    EXPECT_EQ(native.admission->isConnected(), c.connects);
    std::vector<qlonglong> acknowledged;
    for (const auto& call : native.channel.calls()) {
      if (call.method == "acknowledge") acknowledged.push_back(call.arguments.toMap().value("sequence").toLongLong());
    }
    EXPECT_EQ(acknowledged, c.acknowledged);
  }
}

TEST(WindowsPairingAdmissionControllerTest, BrokenEventStreamsFailClosed) {
  const Snapshot initial = event(1, "initial");
  Snapshot withoutCoverage = event(2, "foreground");
  withoutCoverage.coverage = false;
  Snapshot initialWithoutCoverage = initial;
  initialWithoutCoverage.coverage = false;
  // Breaks one rule between the keys: the request is named and consumed, but not verified.
  Snapshot consumedUnverified = event(2, "consumed");
  consumedUnverified.request = 4;
  consumedUnverified.consumed = true;
  struct Case {
    const char* title;
    std::vector<QVariant> stream;
  };
  const std::vector<Case> cases = {
      {"a first event other than initial", {mapOf(event(1, "foreground"))}},
      {"initial after the first event", {mapOf(initial), mapOf(event(2, "initial"))}},
      {"a sequence gap", {mapOf(initial), mapOf(event(3, "foreground"))}},
      {"a repeated sequence", {mapOf(initial), mapOf(event(1, "foreground"))}},
      {"a first sequence other than 1", {mapOf(event(2, "initial"))}},
      {"a changed root", {mapOf(initial), mapOf(event(2, "foreground", 0, 0, "root-2"))}},
      {"a non-loss event that changes the epoch", {mapOf(initial), mapOf(event(2, "foreground", 1))}},
      {"a loss event that skips an epoch", {mapOf(initial), mapOf(event(2, "inactive", 2))}},
      {"a loss event that keeps the epoch", {mapOf(initial), mapOf(event(2, "inactive", 0))}},
      {"a system loss without loss bits", {mapOf(initial), mapOf(event(2, "system-loss", 1, 0))}},
      {"a system loss that drops a bit",
       {mapOf(initial), mapOf(event(2, "system-loss", 1, 3)), mapOf(event(3, "system-loss", 2, 1))}},
      {"a recovery that adds a bit",
       {mapOf(initial), mapOf(event(2, "system-loss", 1, 1)), mapOf(event(3, "system-recovery", 1, 3))}},
      {"loss bits changed by another kind", {mapOf(initial), mapOf(event(2, "foreground", 0, 2))}},
      {"coverage lost", {mapOf(initial), mapOf(withoutCoverage)}},
      {"an initial event without coverage", {mapOf(initialWithoutCoverage)}},
      {"an unknown kind", {mapOf(initial), mapOf(event(2, "sleep"))}},
      {"a sequence as text", {changed(initial, "sequence", QString("1"))}},
      {"a missing key", {changed(initial, "visible", QVariant())}},
      {"loss bits out of range", {mapOf(initial), mapOf(event(2, "system-loss", 1, 16))}},
      {"a request as text", {changed(initial, "request", QString("4"))}},
      {"consumed without verification", {mapOf(initial), mapOf(consumedUnverified)}},
      {"arguments that are no map", {QVariant(QStringList{"initial"})}},
      {"an empty root", {mapOf(event(1, "initial", 0, 0, ""))}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Native native;
    native.stream = c.stream;
    // The reply is a valid first snapshot in every case, so the failure has to come from the event
    // stream. In the gap case, for instance, the default reply would have been event 3 itself.
    native.connectReply = mapOf(initial);
    native.connect();
    EXPECT_TRUE(native.admission->isFailed());
    EXPECT_FALSE(native.admission->isPresentable());
    EXPECT_FALSE(native.admission->isConnected());
    EXPECT_EQ(native.losses->back(), WindowsPairingLoss::securityFailure);
    // At least one, because a stream may hold a valid system loss before the event that breaks it,
    // and that loss counts as well.
    EXPECT_GE(native.admission->securityFailures(), 1);
    // A check made after the failure has to end with an error rather than stay pending.
    auto checked = observe(native.admission->awaitCurrentSecurity());
    native.scheduler.runUntilIdle();
    ASSERT_TRUE(checked->done);
    EXPECT_TRUE(checked->error);
  }
}

TEST(WindowsPairingAdmissionControllerTest, ACallOtherThanEventFailsClosed) {
  Native native;
  native.stream = {mapOf(event(1, "initial"))};
  native.connect();
  ASSERT_TRUE(native.admission->isPresentable());
  // The arguments would be a valid next event, sequence 2 after 1, so the method name alone breaks
  // the admission.
  observe(native.channel.callApp("begin", mapOf(event(2, "foreground"))));
  native.scheduler.runUntilIdle();
  EXPECT_TRUE(native.admission->isFailed());
}

TEST(WindowsPairingAdmissionControllerTest, AConnectReplyThatRunsAheadWaitsSixtySecondsThenFails) {
  Native native;
  native.stream = {mapOf(event(1, "initial"))};
  // The reply speaks of sequence 3 while only event 1 has arrived, so connect() has to wait for
  // events that never come. It is still waiting at 59 seconds and gives up at 60, the controller's
  // waitLimit.
  native.connectReply = mapOf(event(3, "foreground"));
  auto done = observe(native.admission->connect());
  native.scheduler.advanceBy(59s);
  EXPECT_FALSE(done->done);
  EXPECT_FALSE(native.admission->isFailed());
  native.scheduler.advanceBy(1s);
  ASSERT_TRUE(done->done);
  EXPECT_FALSE(done->error);
  EXPECT_TRUE(native.admission->isFailed());
  EXPECT_EQ(native.channel.calls().size(), 1u);  // never acknowledged
}

TEST(WindowsPairingAdmissionControllerTest, AConnectAnswerThatNeverComesFailsAfterSixtySeconds) {
  Native native;
  native.stream = {mapOf(event(1, "initial"))};
  // The event arrives at once but the answer would take an hour, so the limit has to cover the
  // channel call itself and not just the wait for events.
  native.connectDelay = 3600s;
  auto done = observe(native.admission->connect());
  native.scheduler.advanceBy(60s);
  ASSERT_TRUE(done->done);
  EXPECT_TRUE(native.admission->isFailed());
  native.scheduler.runUntilIdle();
}

TEST(WindowsPairingAdmissionControllerTest, WithoutANativeHandlerConnectFailsClosed) {
  Native native(false);
  native.connect();
  EXPECT_TRUE(native.admission->isFailed());
  EXPECT_FALSE(native.admission->isPresentable());
  // The whole list is compared: the failed connect is reported to the root once, not once for each
  // step that fails.
  EXPECT_EQ(*native.losses, (std::vector<WindowsPairingLoss>{WindowsPairingLoss::securityFailure}));
}

TEST(WindowsPairingAdmissionControllerTest, LossEventsTellTheRootAndAFailedPurgeFailsTheAdmission) {
  struct Case {
    const char* title;
    Snapshot loss;
    WindowsPairingLoss told;
    int securityFailures;
  };
  const std::vector<Case> cases = {
      {"inactive", event(2, "inactive", 1), WindowsPairingLoss::ordinaryActivation, 0},
      {"hidden", event(2, "hidden", 1), WindowsPairingLoss::ordinaryActivation, 0},
      {"destroyed", event(2, "destroyed", 1), WindowsPairingLoss::securityFailure, 1},
      {"system loss", event(2, "system-loss", 1, 4), WindowsPairingLoss::securityFailure, 1},
  };
  for (const bool purgeFails : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.title) + (purgeFails ? ", purge fails" : ""));
      Native native;
      native.stream = {mapOf(event(1, "initial"))};
      native.connect();
      ASSERT_TRUE(native.admission->isPresentable());
      *native.lossFails = purgeFails;
      // The switch was set after connecting, so the purge started by this event is the first one
      // it can affect.
      native.send(mapOf(c.loss));
      ASSERT_FALSE(native.losses->empty());
      // The first entry belongs to the event itself. A failing purge may add a security failure
      // after it, which is also why the counts below are compared only when the purge succeeds.
      EXPECT_EQ(native.losses->front(), c.told);
      EXPECT_EQ(native.admission->isFailed(), purgeFails);
      if (!purgeFails) {
        EXPECT_EQ(native.admission->securityFailures(), c.securityFailures);
        EXPECT_EQ(native.admission->hasSystemLoss(), c.loss.systemLoss != 0);
        // A recovery that clears every loss bit makes the admission presentable again.
        EXPECT_EQ(native.admission->isPresentable(), c.loss.systemLoss == 0);
      }
    }
  }
}

TEST(WindowsPairingAdmissionControllerTest, ARecoveryClearingEveryLossBitRestoresPresentability) {
  Native native;
  native.stream = {mapOf(event(1, "initial"))};
  native.connect();
  native.send(mapOf(event(2, "system-loss", 1, 4)));
  EXPECT_FALSE(native.admission->isPresentable());
  // The loss bits go from 4 to 0 while the epoch stays at 1, because a recovery is no loss event
  // and must not advance it.
  native.send(mapOf(event(3, "system-recovery", 1, 0)));
  EXPECT_TRUE(native.admission->isPresentable());
  EXPECT_FALSE(native.admission->isFailed());
}

TEST(WindowsPairingAdmissionControllerTest, AnAcceptedRequestEventRecordsItsFlags) {
  Native native;
  native.stream = {mapOf(event(1, "initial"))};
  native.connect();
  Snapshot request = event(2, "request");
  request.request = 7;
  // Drops the records made while connecting, so index 0 is the first record of the request event.
  native.progress->clear();
  native.send(mapOf(request));
  ASSERT_GE(native.progress->size(), 2u);
  EXPECT_EQ((*native.progress)[0], (Progress{32, 7, 0, 1, 65'536 + 7}));  // received: the previous snapshot
  // 589,959 is 9 × 65,536 for the kind "request", 128 for a request being present, and 7 for
  // foreground, visible and coverage together. The record before it still describes the initial
  // snapshot: 1 × 65,536 + 7.
  EXPECT_EQ((*native.progress)[1], (Progress{33, 7, 0, 2, 589'959}));
  EXPECT_EQ(native.progress->back(), (Progress{34, 7, 0, 2, 589'959}));
}

TEST(WindowsPairingAdmissionControllerTest, ProgressFlagsAndControllerNumbers) {
  Snapshot lost = event(5, "system-loss", 1, 2);
  lost.foreground = false;
  // With foreground off its 1 is missing; 2 and 4 stand for visible and coverage, 64 for non-zero
  // loss bits. The kind code, 7 for a system loss, counts in units of 65,536 and the method code
  // in units of 1,048,576, so without a snapshot only the method code is left.
  EXPECT_EQ(windowsPairingProgressFlags(lost, 2), 2u + 4u + 64u + 7u * 65'536u + 2u * 1'048'576u);
  EXPECT_EQ(windowsPairingProgressFlags(std::nullopt, 3), 3u * 1'048'576u);
  std::uint32_t counter = 0;
  EXPECT_EQ(takeWindowsPairingControllerNumber(counter), 1u);
  EXPECT_EQ(takeWindowsPairingControllerNumber(counter), 2u);
  counter = std::numeric_limits<std::uint32_t>::max() - 1;
  EXPECT_EQ(takeWindowsPairingControllerNumber(counter), std::numeric_limits<std::uint32_t>::max());
  // An exhausted counter stays at its maximum instead of wrapping round, so a number already given
  // out cannot come back.
  EXPECT_EQ(takeWindowsPairingControllerNumber(counter), 0u);
  EXPECT_EQ(counter, std::numeric_limits<std::uint32_t>::max());
  // This test program exports no progress function: nothing is ever recorded.
  EXPECT_FALSE(static_cast<bool>(lookUpWindowsPairingProgress("ZelvaneWindowsPairingProgress")));
}

TEST(WindowsPairingAdmissionControllerTest, TheLargestSequenceAndEpochHaveNoSuccessor) {
  const std::int64_t largest = std::numeric_limits<std::int64_t>::max();
  Snapshot previous = event(largest, "foreground");
  // The next sequence would have to be the largest value plus one, which cannot be represented, so
  // nothing may follow.
  Snapshot next = event(largest, "foreground");
  EXPECT_FALSE(windowsPairingEventContinues(previous, next));
  previous = event(4, "foreground", largest);
  // A loss must raise the epoch by one, which is impossible at the largest value. A foreground
  // event keeps the epoch, so sequence 5 may still follow 4.
  EXPECT_FALSE(windowsPairingEventContinues(previous, event(5, "inactive", largest)));
  EXPECT_TRUE(windowsPairingEventContinues(previous, event(5, "foreground", largest)));
}

QCoro::Task<void> purgeTaking(VirtualScheduler* scheduler, Duration takes) { co_await scheduler->sleepFor(takes); }

TEST(WindowsPairingAdmissionControllerTest, ATrackedSecurityPurgeHoldsPresenceChecksUntilItEnds) {
  Native native;
  native.stream = {mapOf(event(1, "initial"))};
  native.connect();
  // Here securityLoss keeps its default of true. Content stays presentable during such a purge,
  // but presence may not be skipped, and awaitCurrentSecurity() waits for the end: still pending
  // after 9 seconds, done after 10.
  native.admission->trackPurge(purgeTaking(&native.scheduler, 10s));
  EXPECT_TRUE(native.admission->isPresentable());
  EXPECT_FALSE(native.admission->canContinueWithoutPresence());
  auto checked = observe(native.admission->awaitCurrentSecurity());
  native.scheduler.advanceBy(9s);
  EXPECT_FALSE(checked->done);
  native.scheduler.advanceBy(1s);
  ASSERT_TRUE(checked->done);
  EXPECT_FALSE(checked->error);
  EXPECT_TRUE(native.admission->canContinueWithoutPresence());
  // A purge that is no security loss does not hold presence.
  native.admission->trackPurge(purgeTaking(&native.scheduler, 10s), false);
  EXPECT_TRUE(native.admission->canContinueWithoutPresence());
  native.scheduler.runUntilIdle();
}

TEST(WindowsPairingAdmissionControllerTest, DisposingWhileConnectWaitsIsClean) {
  Native native;
  native.stream = {mapOf(event(1, "initial"))};
  // A reply ahead of the stream keeps connect() suspended, so the controller is destroyed while
  // its own task is waiting. That task still has to finish, and the channel must not keep a
  // handler that leads to the destroyed controller.
  native.connectReply = mapOf(event(3, "foreground"));
  auto done = observe(native.admission->connect());
  native.admission.reset();
  native.scheduler.runUntilIdle();
  ASSERT_TRUE(done->done);
  EXPECT_FALSE(native.channel.hasAppHandler());
}

}  // namespace
}  // namespace zelvane
