// The bridge on a Qt window (offscreen) against the app's own admission
// client, both in this process over the in-process messenger.
#include "runner/admission/windows_pairing_admission_bridge.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <thread>

#include "app/auth/lifecycle/windows_pairing_admission_controller.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "runner/admission/admission_session_source_fake.h"
#include "runner/admission/admission_test_support.h"
#include "runner/channels/channel_test_support.h"

namespace zelvane {
namespace {

// Runs the event loop for 50 ms. Messenger traffic is queued in both directions, so nothing sent
// by either side arrives until a loop turns.
void settle() {
  QEventLoop loop;
  QTimer::singleShot(50, &loop, &QEventLoop::quit);
  loop.exec();
}

QCoro::Task<void> noPurge(WindowsPairingLoss) { co_return; }

// Puts the bridge and the app's controller on one messenger. Members are destroyed in reverse
// order: the app side first, then the bridge, and only then the trace, messenger and window that
// both refer to.
class AdmissionBridgeWithApp : public ::testing::Test {
 protected:
  // The window's content item becomes the view's parent and owns it; a test may still delete the
  // view early, which takes it off the parent's list.
  AdmissionBridgeWithApp() : trace_(SilentAdmissionTraceHost()) { view_ = new QQuickItem(window_.contentItem()); }

  void makeBridge(FakeAdmissionSessionSource::Script script = {}) {
    auto session = std::make_unique<FakeAdmissionSessionSource>(script);
    // Taken before the move, since the bridge owns the session from then on; valid as long as
    // bridge_ lives.
    session_ = session.get();
    const auto randomBytes = [](std::uint8_t* bytes, std::size_t size) {
      // Fixed bytes make the root predictable: 0xa0 + 0 up to 0xa0 + 15 gives the text "a0a1...af"
      // that the first test expects.
      for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(0xa0 + i);
      return true;
    };
    bridge_ = std::make_unique<WindowsPairingAdmissionBridge>(messenger_, window_, view_, std::move(session), trace_,
                                                              randomBytes);
    channel_ = messenger_.appChannel(QString::fromUtf8(windowsPairingAdmissionChannelName));
    AdmissionProgressBlock* block = trace_.block();
    app_ = std::make_unique<WindowsPairingAdmissionController>(
        [this] { ++changes_; }, &noPurge, *channel_, scheduler_,
        [block](std::uint32_t checkpoint, std::uint32_t controller, std::uint32_t attempt, std::uint64_t sequence,
                std::uint32_t flags) {
          RecordPairingProgress(*block, checkpoint, controller, attempt, sequence, flags);
        },
        1);
  }

  QQuickWindow window_;
  QQuickItem* view_ = nullptr;
  InProcessMessenger messenger_;
  AdmissionTrace trace_;
  VirtualScheduler scheduler_;
  FakeAdmissionSessionSource* session_ = nullptr;
  std::unique_ptr<WindowsPairingAdmissionBridge> bridge_;
  std::unique_ptr<MethodChannel> channel_;
  std::unique_ptr<WindowsPairingAdmissionController> app_;
  int changes_ = 0;
};

TEST_F(AdmissionBridgeWithApp, TheAppConnectsAndFollowsLockAndUnlock) {
  makeBridge();
  EXPECT_EQ(bridge_->core().root(), "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  runToCompletion(app_->connect());
  ASSERT_TRUE(app_->isConnected());
  ASSERT_FALSE(app_->isFailed());
  ASSERT_TRUE(app_->currentSnapshot());
  EXPECT_EQ(app_->currentSnapshot()->root, bridge_->core().root());
  EXPECT_EQ(app_->currentSnapshot()->kind, "initial");
  EXPECT_TRUE(app_->isPresentable());

  // Injected on the runner's side; the app learns of it through a queued event, so its state is
  // read only after settle().
  session_->Inject(AdmissionInputKind::sessionLock);
  settle();
  EXPECT_TRUE(app_->hasSystemLoss());
  EXPECT_FALSE(app_->isPresentable());
  EXPECT_EQ(app_->currentSnapshot()->kind, "system-loss");
  EXPECT_EQ(app_->currentSnapshot()->systemLoss, 2);
  EXPECT_EQ(app_->currentSnapshot()->epoch, 1);

  session_->Inject(AdmissionInputKind::sessionUnlock);
  settle();
  EXPECT_FALSE(app_->hasSystemLoss());
  // Recovery clears the loss but keeps the epoch seen with it. Presentability is checked again
  // only after the app has asked for the current security.
  EXPECT_EQ(app_->currentSnapshot()->epoch, 1);
  EXPECT_FALSE(app_->isFailed());
  // The app's check of the current security goes through "snapshot".
  runToCompletion(app_->awaitCurrentSecurity());
  EXPECT_TRUE(app_->isPresentable());
  // Equal numbers show that the app holds the core's latest state and missed no later event.
  EXPECT_EQ(static_cast<std::uint64_t>(app_->currentSnapshot()->sequence), bridge_->core().sequence());

  // Both sides' progress in the one block.
  const AdmissionProgressBlock& block = *trace_.block();
  EXPECT_EQ(block.n[0].load(), 1u);
  EXPECT_EQ(block.n[9].load(), 3u);  // initial, system-loss, system-recovery
  EXPECT_EQ(block.n[10].load(), 3u);
  EXPECT_EQ(block.n[11].load(), 8u);  // system-recovery
  EXPECT_EQ(block.n[16].load(), 3u);  // connect, acknowledge, snapshot
  EXPECT_EQ(block.n[17].load(), 3u);
  EXPECT_EQ(block.n[18].load(), 3u);
  EXPECT_EQ(block.d[0].load(), 1u);
  EXPECT_EQ(block.d[9].load(), 3u);  // events the app took in
  EXPECT_EQ(block.d[11].load(), 0u);
  EXPECT_EQ(block.d[18].load(), 2u);  // acknowledge and snapshot
  // The mask picks three bits (1 + 32 + 64 = 97) and expects just the lowest to be set; the other
  // flags are not checked here.
  EXPECT_EQ(block.flags.load() & (1u | 32u | 64u), 1u);
}

TEST_F(AdmissionBridgeWithApp, WithoutSessionNotificationsTheAppFailsClosed) {
  makeBridge(FakeAdmissionSessionSource::Script{std::nullopt, true, true});
  // Completes without throwing even though the connection is refused; the refusal shows in the
  // controller's state.
  runToCompletion(app_->connect());
  EXPECT_FALSE(app_->isConnected());
  EXPECT_TRUE(app_->isFailed());
  EXPECT_FALSE(bridge_->core().coverage());
}

TEST_F(AdmissionBridgeWithApp, ShowingAndActivatingTheWindowReachTheApp) {
  makeBridge();
  runToCompletion(app_->connect());
  window_.show();
  window_.requestActivate();
  // Showing and activating can produce several events, and the snapshot keeps the last one, so
  // "foreground" must be the final kind.
  settle();
  ASSERT_TRUE(app_->currentSnapshot());
  EXPECT_EQ(app_->currentSnapshot()->kind, "foreground");
  EXPECT_TRUE(app_->currentSnapshot()->visible);
  window_.hide();
  settle();
  EXPECT_EQ(app_->currentSnapshot()->kind, "hidden");
  EXPECT_FALSE(app_->currentSnapshot()->visible);
  EXPECT_FALSE(app_->isFailed());
}

TEST_F(AdmissionBridgeWithApp, ACallFromAnotherThreadGetsTheThreadError) {
  makeBridge();
  // Shared with the recorder, because HandleAdmissionCall destroys the result object when it
  // returns and the answer must outlive it.
  auto answer = std::make_shared<RecordedAnswer>();
  std::thread other([&] {
    bridge_->HandleAdmissionCall(NativeMethodCall{"connect", {}}, std::make_unique<RecordingMethodResult>(answer));
  });
  // The join also orders the other thread's writes before the reads below, so the plain fields of
  // the answer need no lock.
  other.join();
  expectFixedError(*answer, admissionThreadErrorCode, admissionThreadErrorMessage, "connect from another thread");
  EXPECT_FALSE(bridge_->core().connected());
  // A call refused for its thread is not counted among the handled calls.
  EXPECT_EQ(trace_.block()->n[16].load(), 0u);
}

TEST_F(AdmissionBridgeWithApp, DestroyingTheViewLosesCoverageAndShutDownRemovesTheChannel) {
  makeBridge();
  runToCompletion(app_->connect());
  ASSERT_TRUE(app_->isConnected());
  // Emits destroyed at once, which the bridge reports to the core; the app hears of it only once
  // the loop runs.
  delete view_;
  settle();
  EXPECT_FALSE(bridge_->core().coverage());
  EXPECT_TRUE(app_->isFailed());
  EXPECT_EQ(app_->currentSnapshot()->kind, "failure");

  // Called by hand here; the fixture's teardown reaches ShutDown again through the destructor,
  // where it returns early.
  bridge_->ShutDown();
  EXPECT_TRUE(trace_.block()->IsStopped());
  EXPECT_EQ(trace_.block()->flags.load() & 512u, 512u);
  EXPECT_EQ(session_->log().back(), "power unregistered");
  try {
    // Uses the raw channel, past the controller, to see the messenger's own reply: with the native
    // handler erased, the awaited call throws missingPlugin.
    runToCompletion(channel_->invokeMethod(QStringLiteral("connect")));
    ADD_FAILURE() << "the channel answered after the shutdown";
  } catch (const MethodChannelException& failure) {
    EXPECT_EQ(failure.kind(), MethodChannelException::Kind::missingPlugin);
  }
}

}  // namespace
}  // namespace zelvane
