/*
 * Drives an AdmissionCore through its public calls, with a scripted window and a fake session
 * source behind its ports, and checks the events it sends, the answers it gives and the counters
 * it keeps. `describe` turns an event into one line of text as it is sent, so an expected list
 * fixes order, sequence, epoch and flags together. Tests of the connected state first drain the
 * "initial" event, then feed inputs or calls. Sequence and epoch carry on from step to step within
 * a test, so adding or moving a step shifts the numbers expected after it.
 */
#include "runner/admission/admission_core.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "runner/admission/admission_session_source_fake.h"
#include "runner/admission/admission_test_support.h"
#include "runner/channels/channel_test_support.h"

namespace zelvane {
namespace {

// Given to the core directly instead of a generated one, so that calls can repeat it. It must
// differ from the wrong roots used in the rejection cases.
const std::string root = "00112233445566778899aabbccddeeff";

// One event map as "kind sequence/epoch loss=… fg vis cov".
std::string describe(const ChannelMap& event) {
  // Counters come in two widths: sequence and epoch are 64-bit, systemLoss is 32-bit. The wider
  // type is tried first, and a value that is not 64-bit is read as 32-bit, so `describe` suits
  // only maps that keep to these two types.
  const auto number = [&](const char* name) -> long long {
    const ChannelValue& value = event.at(name);
    if (const auto* large = value.get<std::int64_t>()) return *large;
    return *value.get<std::int32_t>();
  };
  const auto flag = [&](const char* name) { return *event.at(name).get<bool>() ? "1" : "0"; };
  return *event.at("kind").get<std::string>() + " " + std::to_string(number("sequence")) + "/" +
         std::to_string(number("epoch")) + " loss=" + std::to_string(number("systemLoss")) +
         " fg=" + flag("foreground") + " vis=" + flag("visible") + " cov=" + flag("coverage");
}

// Holds one core with its fakes. The core is not built by the constructor, so a test can set up
// `window_` before `make` runs Start and the start state is read.
class AdmissionCoreTest : public ::testing::Test {
 protected:
  AdmissionCoreTest() : trace_(SilentAdmissionTraceHost()) {}

  void make() {
    // The event is turned into text inside the callback, so `sent_` records what the map held at
    // the moment of sending.
    core_ = std::make_unique<AdmissionCore>(root, window_, session_, trace_,
                                            [this](ChannelMap event) { sent_.push_back(describe(event)); });
    core_->Start();
  }
  void makeConnected() {
    make();
    const RecordedAnswer answer = call("connect");
    // A failed ASSERT leaves only this helper, not the test that called it; the test body would
    // run on with an unconnected core.
    ASSERT_EQ(answer.kind, RecordedAnswer::Kind::success);
  }

  RecordedAnswer call(std::string method, ChannelValue arguments = {}) {
    // The recorder is shared with the result object and copied out right after the call, so an
    // answer has to be given before HandleAdmissionCall returns to be seen here.
    auto answer = std::make_shared<RecordedAnswer>();
    RecordingMethodResult result(answer);
    core_->HandleAdmissionCall(NativeMethodCall{std::move(method), std::move(arguments)}, result);
    return *answer;
  }
  // Adds the right root to the arguments, replacing a "root" already among them; cases with a
  // wrong root therefore build their map by hand.
  ChannelMap rooted(ChannelMap members = {}) {
    members["root"] = root;
    return members;
  }
  // Feeds the core directly, past the session source. The default session 7 is the one the fake
  // reports for this process, so session inputs count unless a test names another.
  std::optional<long> observe(AdmissionInputKind kind, std::uint32_t session = 7, bool toOwnWindow = false) {
    return core_->Observe(AdmissionInput{kind, session, toOwnWindow});
  }
  // Empties the record as it reads it, so the next check sees only newer events.
  std::vector<std::string> takeSent() { return std::exchange(sent_, {}); }

  ScriptedAdmissionWindow window_;
  FakeAdmissionSessionSource session_;
  AdmissionTrace trace_;
  std::vector<std::string> sent_;
  // Declared last and so destroyed first: the core keeps references to the window, session and
  // trace, and its callback writes to `sent_`.
  std::unique_ptr<AdmissionCore> core_;
};

// A queued event keeps the state of its own moment: "initial" still says fg=0 after the window has
// come to the front. The answer to "connect" repeats sequence 3 of the last event instead of
// taking a new one.
TEST_F(AdmissionCoreTest, QueuesInitialUntilConnectThenSendsTheQueueBeforeTheAnswer) {
  window_.foreground = false;
  make();
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(core_->queued(), 1u);
  window_.foreground = true;
  observe(AdmissionInputKind::shown);
  observe(AdmissionInputKind::activated);
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(session_.log(), (std::vector<std::string>{"power registered", "session 7 registered"}));

  const RecordedAnswer answer = call("connect");
  EXPECT_EQ(takeSent(),
            (std::vector<std::string>{"initial 1/0 loss=0 fg=0 vis=1 cov=1", "foreground 2/0 loss=0 fg=1 vis=1 cov=1",
                                      "foreground 3/0 loss=0 fg=1 vis=1 cov=1"}));
  ASSERT_EQ(answer.kind, RecordedAnswer::Kind::success);
  EXPECT_EQ(describe(*answer.value.get<ChannelMap>()), "snapshot 3/0 loss=0 fg=1 vis=1 cov=1");
  EXPECT_EQ(core_->queued(), 0u);
  // Connected: events go out at once.
  observe(AdmissionInputKind::deactivated);
  EXPECT_EQ(takeSent(), std::vector<std::string>{"inactive 4/1 loss=0 fg=0 vis=1 cov=1"});
}

TEST_F(AdmissionCoreTest, TheSnapshotMapHasExactlyItsMembers) {
  make();
  const ChannelMap snapshot = core_->BuildSecuritySnapshot("snapshot");
  std::vector<std::string> names;
  for (const auto& [name, value] : snapshot) names.push_back(name);
  // The comparison covers the order of iteration too, so the names are listed alphabetically.
  EXPECT_EQ(names, (std::vector<std::string>{"consumed", "coverage", "epoch", "foreground", "kind", "request", "root",
                                             "sequence", "systemLoss", "verified", "visible"}));
  EXPECT_TRUE(snapshot.at("request").isNull());
  EXPECT_EQ(*snapshot.at("root").get<std::string>(), root);
  EXPECT_TRUE(snapshot.at("sequence").is<std::int64_t>());
  EXPECT_TRUE(snapshot.at("epoch").is<std::int64_t>());
  EXPECT_TRUE(snapshot.at("systemLoss").is<std::int32_t>());
  EXPECT_FALSE(*snapshot.at("verified").get<bool>());
  EXPECT_FALSE(*snapshot.at("consumed").get<bool>());
}

// Scripted inputs after "connect" and the events they give, in order.
TEST_F(AdmissionCoreTest, ScriptedInputsGiveTheirEvents) {
  struct Step {
    AdmissionInputKind kind;
    std::uint32_t session;
    bool toOwnWindow;
    // What Observe has to return: 1 for the two power inputs, nothing for the rest.
    std::optional<long> handled;
    std::vector<std::string> events;
  };
  makeConnected();
  EXPECT_EQ(takeSent(), std::vector<std::string>{"initial 1/0 loss=0 fg=1 vis=1 cov=1"});
  using K = AdmissionInputKind;
  // Each row starts from the state the row before it left. A loss raises sequence and epoch, a
  // recovery only the sequence: lock gives 2/1, unlock 3/1. Loss bits add up and clear one by one:
  // disconnect (4) and logoff (8) give 12, connect leaves 8, logon 0. System losses leave fg=1,
  // while window losses clear it. Minimizing still shows vis=1 because visibility is read from the
  // scripted window, which stays visible throughout.
  const Step steps[] = {
      {K::sessionLock, 7, false, std::nullopt, {"system-loss 2/1 loss=2 fg=1 vis=1 cov=1"}},
      {K::sessionUnlock, 7, false, std::nullopt, {"system-recovery 3/1 loss=0 fg=1 vis=1 cov=1"}},
      // Another session's changes change nothing.
      {K::sessionLock, 8, false, std::nullopt, {}},
      {K::sessionLogoff, 9, false, std::nullopt, {}},
      {K::powerSuspend, 0, false, 1, {"system-loss 4/2 loss=1 fg=1 vis=1 cov=1"}},
      {K::powerResume, 0, false, 1, {"system-recovery 5/2 loss=0 fg=1 vis=1 cov=1"}},
      {K::sessionDisconnect, 7, false, std::nullopt, {"system-loss 6/3 loss=4 fg=1 vis=1 cov=1"}},
      {K::sessionLogoff, 7, false, std::nullopt, {"system-loss 7/4 loss=12 fg=1 vis=1 cov=1"}},
      {K::sessionConnect, 7, false, std::nullopt, {"system-recovery 8/4 loss=8 fg=1 vis=1 cov=1"}},
      {K::sessionLogon, 7, false, std::nullopt, {"system-recovery 9/4 loss=0 fg=1 vis=1 cov=1"}},
      {K::focusOut, 0, true, std::nullopt, {}},
      {K::focusOut, 0, false, std::nullopt, {"inactive 10/5 loss=0 fg=0 vis=1 cov=1"}},
      {K::focusIn, 0, false, std::nullopt, {"foreground 11/5 loss=0 fg=1 vis=1 cov=1"}},
      {K::deactivated, 0, false, std::nullopt, {"inactive 12/6 loss=0 fg=0 vis=1 cov=1"}},
      {K::activated, 0, false, std::nullopt, {"foreground 13/6 loss=0 fg=1 vis=1 cov=1"}},
      {K::minimized, 0, false, std::nullopt, {"hidden 14/7 loss=0 fg=0 vis=1 cov=1"}},
      {K::hidden, 0, false, std::nullopt, {"hidden 15/8 loss=0 fg=0 vis=1 cov=1"}},
      {K::shown, 0, false, std::nullopt, {"foreground 16/8 loss=0 fg=1 vis=1 cov=1"}},
      {K::viewDestroyed, 0, false, std::nullopt, {"failure 17/9 loss=0 fg=0 vis=1 cov=0"}},
      {K::topDestroyed, 0, false, std::nullopt, {"destroyed 18/10 loss=0 fg=0 vis=1 cov=0"}},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(observe(step.kind, step.session, step.toOwnWindow), step.handled) << static_cast<int>(step.kind);
    EXPECT_EQ(takeSent(), step.events) << static_cast<int>(step.kind);
  }
  // By the end of the script both registrations are withdrawn, in the reverse of the order they
  // were made. The sequence 18 acknowledged below is the current one, so lost coverage is what
  // refuses it, not a stale number.
  EXPECT_EQ(session_.log(), (std::vector<std::string>{"power registered", "session 7 registered",
                                                      "session unregistered", "power unregistered"}));
  // Coverage lost for good: acknowledging fails from now on.
  expectFixedError(call("acknowledge", rooted({{"sequence", std::int64_t{18}}})), admissionRejectedErrorCode,
                   admissionRejectedErrorMessage, "after losing coverage");
}

TEST_F(AdmissionCoreTest, TheLiveVisibilityGoesIntoLosses) {
  makeConnected();
  takeSent();
  window_.visible = false;
  observe(AdmissionInputKind::hidden);
  EXPECT_EQ(takeSent(), std::vector<std::string>{"hidden 2/1 loss=0 fg=0 vis=0 cov=1"});
  // Foreground is never claimed for an invisible window.
  window_.foreground = true;
  // The kind names what triggered the event, not the resulting state: this "foreground" raises the
  // sequence but carries fg=0, and the epoch stays at 1.
  observe(AdmissionInputKind::activated);
  EXPECT_EQ(takeSent(), std::vector<std::string>{"foreground 3/1 loss=0 fg=0 vis=0 cov=1"});
}

TEST_F(AdmissionCoreTest, A257thQueuedEventIsDroppedAndCoverageIsLostForGood) {
  make();
  // "initial" takes the first of the 256 places, so 255 inputs fit and the 256th, at i = 255,
  // makes the 257th event. The inputs after it must neither grow the queue nor bring coverage
  // back.
  for (int i = 0; i < 300; ++i) {
    observe(i % 2 == 0 ? AdmissionInputKind::focusOut : AdmissionInputKind::focusIn);
  }
  EXPECT_EQ(core_->queued(), admissionQueueLimit);
  EXPECT_FALSE(core_->coverage());
  expectFixedError(call("connect"), admissionRejectedErrorCode, admissionRejectedErrorMessage, "connect");
  EXPECT_TRUE(sent_.empty());
}

TEST_F(AdmissionCoreTest, ExactlyTheQueueLimitStillConnects) {
  make();
  // Starts at 1 because "initial" is already queued: 1 + 255 = 256. Repeated focusIn inputs are
  // not merged, so each one takes a place.
  for (std::size_t i = 1; i < admissionQueueLimit; ++i) observe(AdmissionInputKind::focusIn);
  EXPECT_EQ(core_->queued(), admissionQueueLimit);
  EXPECT_TRUE(core_->coverage());
  EXPECT_EQ(call("connect").kind, RecordedAnswer::Kind::success);
  EXPECT_EQ(sent_.size(), admissionQueueLimit);
}

TEST_F(AdmissionCoreTest, AMissingWatchEmitsFailureAndRefusesConnect) {
  struct Case {
    const char* name;
    bool onThisThread, subclasses;
    FakeAdmissionSessionSource::Script script;
    std::vector<std::string> log;
  };
  // The logs pin how registration stops. Without a session id nothing is registered; when power is
  // refused the session is not tried; when the session is refused, the power registration already
  // made is undone. A problem with the windows alone leaves both registrations in place.
  const Case cases[] = {
      {"windows of another thread", false, true, {}, {"power registered", "session 7 registered"}},
      {"view not subclassed", true, false, {}, {"power registered", "session 7 registered"}},
      {"no session id", true, true, {std::nullopt, true, true}, {}},
      {"power refused", true, true, {7, false, true}, {"power refused"}},
      {"session refused", true, true, {7, true, false}, {"power registered", "session refused", "power unregistered"}},
  };
  for (const Case& c : cases) {
    // Fresh ports for each case, declared before the core so that they outlive it.
    ScriptedAdmissionWindow window;
    window.onThisThread = c.onThisThread;
    window.subclasses = c.subclasses;
    FakeAdmissionSessionSource session(c.script);
    AdmissionTrace trace(SilentAdmissionTraceHost());
    std::vector<std::string> sent;
    AdmissionCore core(root, window, session, trace, [&](ChannelMap event) { sent.push_back(describe(event)); });
    core.Start();
    EXPECT_EQ(session.log(), c.log) << c.name;
    EXPECT_FALSE(core.coverage()) << c.name;
    auto answer = std::make_shared<RecordedAnswer>();
    RecordingMethodResult result(answer);
    core.HandleAdmissionCall(NativeMethodCall{"connect", {}}, result);
    expectFixedError(*answer, admissionRejectedErrorCode, admissionRejectedErrorMessage, c.name);
  }
  // The failure event itself, as queued.
  window_.subclasses = false;
  make();
  // "initial" plus "failure". The failure counts as a loss, so the epoch rises to 1 and foreground
  // is cleared although the scripted window is in front.
  EXPECT_EQ(core_->queued(), 2u);
  EXPECT_EQ(core_->sequence(), 2u);
  EXPECT_EQ(core_->epoch(), 1u);
  EXPECT_FALSE(core_->foreground());
}

TEST_F(AdmissionCoreTest, AnImpossibleStartStateFailsConstruction) {
  // Foreground while not visible cannot be.
  struct ContradictingWindow final : AdmissionWindowPort {
    bool VisibleNow() override { return false; }
    bool ForegroundNow() override { return true; }
    bool WindowsOnThisThread() override { return true; }
    bool SubclassView() override { return true; }
    bool ViewExists() override { return true; }
    void RemoveViewSubclass() override {}
  } window;
  // The constructor accepts such a window; it is Start that reads the state and throws, so only
  // Start is inside the checked lambda.
  AdmissionCore core(root, window, session_, trace_, [](ChannelMap) {});
  EXPECT_EQ(failureOf([&] { core.Start(); }), "runtime_error: Native admission initialization unavailable");
}

TEST_F(AdmissionCoreTest, TheRootIsSixteenRandomBytesInLowercaseHex) {
  const auto bytes = [](std::uint8_t* out, std::size_t size) {
    // Picks bytes that test the formatting: i = 0 gives 10, which must keep its leading zero as
    // "0a", and i = 15 gives 265, which wraps to 9 and must become "09".
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 17 + 10);
    return true;
  };
  EXPECT_EQ(NewAdmissionRoot(bytes), "0a1b2c3d4e5f708192a3b4c5d6e7f809");
  EXPECT_EQ(failureOf([] { NewAdmissionRoot([](std::uint8_t*, std::size_t) { return false; }); }),
            "runtime_error: Native admission identity unavailable");
}

TEST_F(AdmissionCoreTest, CallsAreValidatedWithFixedErrors) {
  makeConnected();
  takeSent();
  // Brings the core to 2/1, so that sequence 1 is a genuine older value for the acknowledge cases.
  observe(AdmissionInputKind::deactivated);
  takeSent();
  const std::uint64_t sequence = core_->sequence();
  ASSERT_EQ(sequence, 2u);
  struct Case {
    const char* name;
    std::string method;
    ChannelValue arguments;
    RecordedAnswer::Kind kind;
  };
  using A = RecordedAnswer::Kind;
  // The root is checked before the method name: "begin" is reported as not implemented only with
  // the right root, otherwise rejected. A sequence may be 32-bit or 64-bit, but a double is
  // refused even when equal, and -1 must not pass as a large unsigned number.
  const Case cases[] = {
      {"second connect", "connect", {}, A::error},
      {"snapshot without arguments", "snapshot", {}, A::error},
      {"snapshot with a text", "snapshot", "root", A::error},
      {"snapshot without root", "snapshot", ChannelMap{}, A::error},
      {"snapshot with another root", "snapshot", ChannelMap{{"root", "ffeeddccbbaa99887766554433221100"}}, A::error},
      {"snapshot with a number root", "snapshot", ChannelMap{{"root", std::int32_t{1}}}, A::error},
      {"acknowledge without sequence", "acknowledge", rooted(), A::error},
      {"acknowledge with a text sequence", "acknowledge", rooted({{"sequence", "2"}}), A::error},
      {"acknowledge with a double sequence", "acknowledge", rooted({{"sequence", 2.0}}), A::error},
      {"acknowledge an older sequence", "acknowledge", rooted({{"sequence", std::int64_t{1}}}), A::error},
      {"acknowledge a negative sequence", "acknowledge", rooted({{"sequence", std::int32_t{-1}}}), A::error},
      {"acknowledge with another root", "acknowledge",
       ChannelMap{{"root", "ffeeddccbbaa99887766554433221100"}, {"sequence", std::int64_t{2}}}, A::error},
      {"acknowledge the current sequence (64-bit)", "acknowledge", rooted({{"sequence", std::int64_t{2}}}), A::success},
      {"acknowledge the current sequence (32-bit)", "acknowledge", rooted({{"sequence", std::int32_t{2}}}), A::success},
      {"snapshot", "snapshot", rooted(), A::success},
      {"begin with the root", "begin", rooted(), A::notImplemented},
      {"begin without arguments", "begin", {}, A::error},
      {"begin with another root", "begin", ChannelMap{{"root", "x"}}, A::error},
  };
  for (const Case& c : cases) {
    const RecordedAnswer answer = call(c.method, c.arguments);
    EXPECT_EQ(answer.kind, c.kind) << c.name;
    // Counts the answers as well, since a call must be answered exactly once on success and on
    // error alike.
    EXPECT_EQ(answer.answers, 1) << c.name;
    if (c.kind == A::error) expectFixedError(answer, admissionRejectedErrorCode, admissionRejectedErrorMessage, c.name);
    if (c.kind == A::success) {
      // Foreground stays 0 although the scripted window never left the front: a call does not
      // restore it, that takes an input such as `activated`.
      EXPECT_EQ(describe(*answer.value.get<ChannelMap>()), "snapshot 2/1 loss=0 fg=0 vis=1 cov=1") << c.name;
    }
  }
  // No call changed anything.
  EXPECT_EQ(core_->sequence(), sequence);
  EXPECT_EQ(core_->epoch(), 1u);
  EXPECT_TRUE(core_->coverage());
  EXPECT_TRUE(sent_.empty());
}

TEST_F(AdmissionCoreTest, CallsBeforeConnectAreRejected) {
  make();
  for (const char* method : {"snapshot", "acknowledge", "begin"}) {
    // Root and sequence are both right here (1 is the sequence of "initial"), so the missing
    // "connect" is the sole ground for refusal. The refusals must not spoil the later "connect".
    expectFixedError(call(method, rooted({{"sequence", std::int64_t{1}}})), admissionRejectedErrorCode,
                     admissionRejectedErrorMessage, method);
  }
  EXPECT_EQ(call("connect").kind, RecordedAnswer::Kind::success);
}

TEST_F(AdmissionCoreTest, ASnapshotThatMissedAForegroundLossSendsFailureFirst) {
  makeConnected();
  takeSent();
  // Another window came to the front without a message.
  window_.foreground = false;
  // The call compares the stored foreground with the live window and reports the missed loss
  // itself. The answer is still a success, but it already carries the failure's 2/1 and cov=0.
  const RecordedAnswer answer = call("snapshot", rooted());
  EXPECT_EQ(takeSent(), std::vector<std::string>{"failure 2/1 loss=0 fg=0 vis=1 cov=0"});
  ASSERT_EQ(answer.kind, RecordedAnswer::Kind::success);
  EXPECT_EQ(describe(*answer.value.get<ChannelMap>()), "snapshot 2/1 loss=0 fg=0 vis=1 cov=0");
  expectFixedError(call("acknowledge", rooted({{"sequence", std::int64_t{2}}})), admissionRejectedErrorCode,
                   admissionRejectedErrorMessage, "acknowledge after the missed loss");
}

TEST_F(AdmissionCoreTest, ACallFromAnotherThreadGetsTheThreadErrorAndChangesNothing) {
  makeConnected();
  takeSent();
  // Makes the test sensitive: a snapshot handled on this thread would now emit "failure" and raise
  // the sequence, so an unchanged 1 shows that the call was refused before any state was touched.
  window_.foreground = false;
  RecordedAnswer answer;
  std::thread other([&] { answer = call("snapshot", rooted()); });
  // Joining first makes the other thread's write to `answer` visible here.
  other.join();
  expectFixedError(answer, admissionThreadErrorCode, admissionThreadErrorMessage, "snapshot from another thread");
  EXPECT_EQ(core_->sequence(), 1u);
  EXPECT_TRUE(core_->coverage());
  EXPECT_TRUE(sent_.empty());
}

TEST_F(AdmissionCoreTest, ShutDownWithdrawsEverythingWithoutAnEventAndIsInert) {
  makeConnected();
  takeSent();
  core_->ShutDown();
  // The second call must do nothing: sequence 2 and epoch 1 show that the shutdown counted as one
  // loss, and the logs show each watch withdrawn once.
  core_->ShutDown();
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(core_->sequence(), 2u);
  EXPECT_EQ(core_->epoch(), 1u);
  EXPECT_FALSE(core_->coverage());
  EXPECT_FALSE(core_->foreground());
  EXPECT_EQ(session_.log(), (std::vector<std::string>{"power registered", "session 7 registered",
                                                      "session unregistered", "power unregistered"}));
  EXPECT_EQ(window_.log, (std::vector<std::string>{"view subclassed", "view subclass removed"}));
  // Even a power input, normally answered with 1, now counts as not handled.
  EXPECT_EQ(observe(AdmissionInputKind::powerSuspend), std::nullopt);
  session_.Inject(AdmissionInputKind::sessionLock);
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(core_->sequence(), 2u);
}

TEST_F(AdmissionCoreTest, SessionEventsArriveThroughTheRegisteredSource) {
  makeConnected();
  takeSent();
  session_.Inject(AdmissionInputKind::sessionLock, 7);
  // Another session's lock uses up no sequence number, so the unlock after it is 3.
  session_.Inject(AdmissionInputKind::sessionLock, 3);
  session_.Inject(AdmissionInputKind::sessionUnlock, 7);
  EXPECT_EQ(takeSent(), (std::vector<std::string>{"system-loss 2/1 loss=2 fg=1 vis=1 cov=1",
                                                  "system-recovery 3/1 loss=0 fg=1 vis=1 cov=1"}));
}

}  // namespace
}  // namespace zelvane
