/*
 * Drives the native-return handler through a fake channel and a frame scheduler that draws only
 * when told, so the time before and after a frame can be checked apart. Host calls go in through
 * callApp, and the app's own calls are read back from the channel's record.
 */
#include "app/home/services/zelvane_kyc_native_return.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/core/async/run_to_completion.h"
#include "app/platform/method_channel_fake.h"
#include "app/screen_kit/frame_scheduler_fake.h"

namespace zelvane {
namespace {

class KycNativeReturnTest : public ::testing::Test {
 protected:
  // The action throws inside its coroutine, so a failure reaches the handler through the awaited
  // task, not from the plain call.
  KycNativeReturnTest()
      : channel_("zelvane/kyc_return"), kycReturn_(channel_, frames_, [this]() -> QCoro::Task<void> {
          ++refreshes_;
          if (failRefresh_) throw std::runtime_error("refresh failed");
          co_return;
        }) {}

  int readyCalls() const {
    int count = 0;
    for (const auto& call : channel_.calls()) count += call.method == "ready" ? 1 : 0;
    return count;
  }

  // Declared before kycReturn_ and so destroyed after it: its destructor still removes the handler
  // from this channel.
  FakeMethodChannel channel_;
  SteppedFrameScheduler frames_;
  int refreshes_ = 0;
  bool failRefresh_ = false;
  ZelvaneKycNativeReturn kycReturn_;
};

TEST_F(KycNativeReturnTest, TwoAttachesGiveOneHandlerAndOneReadyAfterTheFirstFrame) {
  kycReturn_.attach();
  kycReturn_.attach();
  EXPECT_TRUE(channel_.hasAppHandler());
  EXPECT_EQ(frames_.pendingCount(), 1u);
  EXPECT_EQ(readyCalls(), 0);  // nothing before the frame
  frames_.drawFrame();
  // The "ready" call runs detached, with no task to wait for, so queued events are processed
  // before counting.
  QCoreApplication::processEvents();
  EXPECT_EQ(readyCalls(), 1);
  frames_.drawFrame();
  EXPECT_EQ(readyCalls(), 1);
  ASSERT_EQ(channel_.calls().size(), 1u);
  EXPECT_FALSE(channel_.calls()[0].arguments.isValid());
}

TEST_F(KycNativeReturnTest, AReturnRefreshesAndAnswersWithNoValue) {
  kycReturn_.attach();
  const QVariant answer = runToCompletion(channel_.callApp("return", QVariant()));
  EXPECT_FALSE(answer.isValid());
  EXPECT_EQ(refreshes_, 1);
}

TEST_F(KycNativeReturnTest, IgnoresAReturnWithArgumentsAndOtherMethods) {
  kycReturn_.attach();
  EXPECT_FALSE(runToCompletion(channel_.callApp("return", QVariantMap{{"x", 1}})).isValid());
  EXPECT_FALSE(runToCompletion(channel_.callApp("other", QVariant())).isValid());
  EXPECT_EQ(refreshes_, 0);
}

TEST_F(KycNativeReturnTest, AFailingRefreshBecomesTheErrorAnswer) {
  kycReturn_.attach();
  failRefresh_ = true;
  EXPECT_THROW(runToCompletion(channel_.callApp("return", QVariant())), std::runtime_error);
}

TEST_F(KycNativeReturnTest, AfterDisposeNoHandlerAndNoReady) {
  kycReturn_.attach();
  kycReturn_.dispose();
  EXPECT_FALSE(channel_.hasAppHandler());
  frames_.drawFrame();
  QCoreApplication::processEvents();
  EXPECT_EQ(readyCalls(), 0);
  // With the handler removed, the fake channel fails the call itself, unlike an installed handler,
  // which gives an empty answer to calls it ignores.
  EXPECT_THROW(runToCompletion(channel_.callApp("return", QVariant())), MethodChannelException);
  EXPECT_EQ(refreshes_, 0);
}

// Two frame callbacks are pending here, numbered 1 and 2; one frame runs both and only number 2
// matches the current attachment.
TEST_F(KycNativeReturnTest, AReattachSendsReadyForItsOwnFrameOnly) {
  kycReturn_.attach();
  kycReturn_.dispose();
  kycReturn_.attach();
  frames_.drawFrame();
  QCoreApplication::processEvents();
  EXPECT_EQ(readyCalls(), 1);
}

// The failed call is still on the channel's record, so the count is 1; sendReady swallows the
// exception and the attachment stays in place.
TEST_F(KycNativeReturnTest, AHostErrorOnReadyIsIgnored) {
  channel_.setNativeHandler([](const QString&, const QVariant&) -> QVariant {
    throw MethodChannelException(MethodChannelException::Kind::platformError, "boom", "native failure");
  });
  kycReturn_.attach();
  frames_.drawFrame();
  QCoreApplication::processEvents();
  EXPECT_EQ(readyCalls(), 1);
  EXPECT_TRUE(kycReturn_.isAttached());
}

}  // namespace
}  // namespace zelvane
