/*
 * Drives one messenger from both ends: a NativeMethodChannel installs a handler under a channel
 * name, an app channel taken from the same messenger calls it, and pumping the Qt event loop moves
 * calls and replies along. Tests about timing start a call with `observe` and then pump the loop
 * by hand, pass by pass; tests about the outcome alone wait in `runToCompletion`. The messenger
 * belongs to the fixture, so it outlives the channels that the test bodies create; the last test
 * makes and destroys a messenger of its own to turn that order round.
 */
#include "runner/channels/in_process_messenger.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

#include <thread>

#include "app/core/async/run_to_completion.h"

namespace zelvane {
namespace {

// The expected error texts below spell this name out, so a change here must be made there too.
constexpr char channelName[] = "zelvane/test_channel";

class InProcessMessengerTest : public ::testing::Test {
 protected:
  // The failure a call ends with (it must fail).
  MethodChannelException failureOf(MethodChannel& channel, const QString& method, const QVariant& arguments = {}) {
    // Only channel failures are caught. Another exception, such as ArgumentError, leaves the
    // helper and fails the test by itself.
    try {
      runToCompletion(channel.invokeMethod(method, arguments));
    } catch (const MethodChannelException& failure) {
      return failure;
    }
    ADD_FAILURE() << "the call of " << method.toStdString() << " did not fail";
    // ADD_FAILURE records the failure but does not leave the function, so something must still be
    // returned. The empty code and message match no expectation of the tests.
    return MethodChannelException(MethodChannelException::Kind::platformError, "", "");
  }

  InProcessMessenger messenger;
};

TEST_F(InProcessMessengerTest, DeliversTheCallAndTheReplyLaterOnTheMessengersThread) {
  NativeMethodChannel native(messenger, channelName);
  std::vector<std::string> calls;
  QThread* handlerThread = nullptr;
  native.setMethodCallHandler([&](const NativeMethodCall& call, std::unique_ptr<MethodResult> result) {
    calls.push_back(call.method);
    handlerThread = QThread::currentThread();
    const auto* arguments = call.arguments.get<ChannelMap>();
    // Inside the lambda ASSERT returns from the handler only, not from the test. The result is
    // then dropped unanswered, and the call ends with an error instead of hanging.
    ASSERT_NE(arguments, nullptr);
    ChannelMap reply = *arguments;
    reply["answered"] = true;
    result->success(std::move(reply));
  });
  auto app = messenger.appChannel(channelName);
  EXPECT_EQ(app->name(), QString(channelName));

  // The 3 leaves as a 64-bit number but is expected back as Int. The handler returns the map
  // untouched, and a 64-bit 42 sent by a handler stays LongLong in a later test, so the narrowing
  // happens on the way from the app to the runner. The byte array is given its length so that it
  // is taken as raw bytes.
  QVariantMap arguments{{"generation", QVariant::fromValue<qlonglong>(3)}, {"key", QByteArray("\x01", 1)}};
  auto outcome = observe(app->invokeMethod("echo", arguments));
  // Nothing happens within the caller's own step.
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(outcome->done);
  // The passes are counted. This one may run the handler, but the reply given inside it must wait
  // for the next.
  QCoreApplication::processEvents();
  EXPECT_EQ(calls, std::vector<std::string>{"echo"});
  EXPECT_EQ(handlerThread, messenger.thread());
  // The reply, too, arrives through the event loop.
  EXPECT_FALSE(outcome->done);
  QCoreApplication::processEvents();
  // ASSERT rather than EXPECT, since the value read below exists only for a call that ended well.
  ASSERT_TRUE(outcome->done);
  ASSERT_FALSE(outcome->error);
  const QVariantMap reply = outcome->value->toMap();
  EXPECT_EQ(reply.value("generation").typeId(), QMetaType::Int);
  EXPECT_EQ(reply.value("key").toByteArray(), QByteArray("\x01", 1));
  EXPECT_EQ(reply.value("answered").toBool(), true);
}

TEST_F(InProcessMessengerTest, ACallFromAnotherThreadIsHandledOnTheMessengersThread) {
  NativeMethodChannel native(messenger, channelName);
  QThread* handlerThread = nullptr;
  native.setMethodCallHandler([&](const NativeMethodCall&, std::unique_ptr<MethodResult> result) {
    handlerThread = QThread::currentThread();
    result->success(std::int32_t{1});
  });
  auto app = messenger.appChannel(channelName);
  std::shared_ptr<const TaskOutcome<QVariant>> outcome;
  // The calling thread has ended before the loop is pumped, so the handler can only run on the
  // thread that pumps. The join also makes `outcome` readable here without a lock.
  std::thread caller([&] { outcome = observe(app->invokeMethod("call", {})); });
  caller.join();
  // The bound of 100 passes turns a lost reply into a failed test instead of an endless loop.
  for (int i = 0; i < 100 && !outcome->done; ++i) QCoreApplication::processEvents();
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(handlerThread, QCoreApplication::instance()->thread());
  EXPECT_EQ(outcome->value->toInt(), 1);
}

TEST_F(InProcessMessengerTest, UnknownMethodsAndMissingHandlersFailAsMissing) {
  // One app channel is used through three states: no handler yet, a handler that declines, and a
  // handler removed again. This shows that the handler is looked up at delivery, not when the app
  // channel is made.
  auto app = messenger.appChannel(channelName);
  const auto noHandler = failureOf(*app, "anything");
  EXPECT_EQ(noHandler.kind(), MethodChannelException::Kind::missingPlugin);
  EXPECT_EQ(noHandler.text(),
            "MissingPluginException(No implementation found for method anything on channel zelvane/test_channel)");

  {
    // The block ends the native channel's life, and its destructor removes the handler.
    NativeMethodChannel native(messenger, channelName);
    native.setMethodCallHandler(
        [](const NativeMethodCall&, std::unique_ptr<MethodResult> result) { result->notImplemented(); });
    const auto notImplemented = failureOf(*app, "other");
    EXPECT_EQ(notImplemented.kind(), MethodChannelException::Kind::missingPlugin);
    EXPECT_EQ(notImplemented.message(), "No implementation found for method other on channel zelvane/test_channel");
  }
  // The native channel is gone, and its handler with it.
  EXPECT_EQ(failureOf(*app, "other").kind(), MethodChannelException::Kind::missingPlugin);
}

TEST_F(InProcessMessengerTest, HandlerErrorsArePlatformErrorsWithTheirCodeAndMessage) {
  NativeMethodChannel native(messenger, channelName);
  native.setMethodCallHandler([](const NativeMethodCall&, std::unique_ptr<MethodResult> result) {
    result->error("some_code", "Some message.");
    result->success("a second answer does not count");
  });
  auto app = messenger.appChannel(channelName);
  const auto failure = failureOf(*app, "fail");
  EXPECT_EQ(failure.kind(), MethodChannelException::Kind::platformError);
  EXPECT_EQ(failure.code(), "some_code");
  EXPECT_EQ(failure.message(), "Some message.");
  EXPECT_EQ(failure.text(), "PlatformException(some_code, Some message.)");
}

TEST_F(InProcessMessengerTest, AThrowingHandlerOrADroppedResultStillAnswersTheCall) {
  NativeMethodChannel native(messenger, channelName);
  native.setMethodCallHandler([](const NativeMethodCall& call, std::unique_ptr<MethodResult> result) {
    // Both ways lose the result unanswered: unwinding destroys the parameter, and `reset` destroys
    // it directly.
    if (call.method == "throw") throw std::runtime_error("handler fault");
    result.reset();
  });
  auto app = messenger.appChannel(channelName);
  for (const char* method : {"throw", "drop"}) {
    const auto failure = failureOf(*app, method);
    EXPECT_EQ(failure.kind(), MethodChannelException::Kind::platformError) << method;
    EXPECT_EQ(failure.code(), nativeHandlerFailedCode) << method;
    EXPECT_EQ(failure.message(), nativeHandlerFailedMessage) << method;
  }
}

TEST_F(InProcessMessengerTest, AHandlerMayAnswerLater) {
  NativeMethodChannel native(messenger, channelName);
  // Holding the result outside the handler keeps the call open after the handler has returned.
  std::unique_ptr<MethodResult> held;
  native.setMethodCallHandler(
      [&](const NativeMethodCall&, std::unique_ptr<MethodResult> result) { held = std::move(result); });
  auto app = messenger.appChannel(channelName);
  auto outcome = observe(app->invokeMethod("later", {}));
  QCoreApplication::processEvents();
  ASSERT_NE(held, nullptr);
  // A further pass with the result still held shows that a returning handler does not end the
  // call.
  QCoreApplication::processEvents();
  EXPECT_FALSE(outcome->done);
  held->success(std::int64_t{42});
  QCoreApplication::processEvents();
  ASSERT_TRUE(outcome->done);
  EXPECT_EQ(outcome->value->typeId(), QMetaType::LongLong);
  EXPECT_EQ(outcome->value->toLongLong(), 42);
}

TEST_F(InProcessMessengerTest, AValueTheCodecCannotCarryFailsTheCall) {
  NativeMethodChannel native(messenger, channelName);
  int calls = 0;
  native.setMethodCallHandler([&](const NativeMethodCall&, std::unique_ptr<MethodResult> result) {
    ++calls;
    result->success();
  });
  auto app = messenger.appChannel(channelName);
  // A QDateTime has no form in the standard codec, so the call fails with ArgumentError, not with
  // a channel exception.
  EXPECT_THROW(runToCompletion(app->invokeMethod("call", QVariant(QDateTime::currentDateTimeUtc()))), ArgumentError);
  // Pumped once more so that a call queued in spite of the error would reach the handler and be
  // counted.
  QCoreApplication::processEvents();
  EXPECT_EQ(calls, 0);
}

TEST_F(InProcessMessengerTest, RunnerCallsReachTheAppsHandlerLaterWithoutAnAnswer) {
  NativeMethodChannel native(messenger, channelName);
  auto app = messenger.appChannel(channelName);
  std::vector<std::pair<QString, QVariant>> received;
  app->setMethodCallHandler([&](QString method, QVariant arguments) -> QCoro::Task<QVariant> {
    received.emplace_back(method, arguments);
    co_return QVariant();
  });
  native.invokeMethod("event", ChannelMap{{"sequence", std::int64_t{9}}, {"root", Bytes{1, 2}}});
  // Sent without arguments, which the app's handler sees as an invalid QVariant. One pass delivers
  // both calls, in the order they were sent.
  native.invokeMethod("return");
  EXPECT_TRUE(received.empty());
  QCoreApplication::processEvents();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].first, "event");
  EXPECT_EQ(received[0].second.toMap().value("sequence").typeId(), QMetaType::LongLong);
  EXPECT_EQ(received[0].second.toMap().value("root").toByteArray(), QByteArray("\x01\x02", 2));
  EXPECT_EQ(received[1].first, "return");
  EXPECT_FALSE(received[1].second.isValid());

  // A handler removed, or an app channel gone, takes no more calls.
  app->setMethodCallHandler({});
  native.invokeMethod("event");
  QCoreApplication::processEvents();
  EXPECT_EQ(received.size(), 2u);
  // Installed again so that the next check rests on the destroyed channel alone, not on the
  // handler removed above.
  app->setMethodCallHandler([&](QString method, QVariant arguments) -> QCoro::Task<QVariant> {
    received.emplace_back(method, arguments);
    co_return QVariant();
  });
  app.reset();
  native.invokeMethod("event");
  QCoreApplication::processEvents();
  EXPECT_EQ(received.size(), 2u);
}

TEST_F(InProcessMessengerTest, AnAppChannelOutlivingTheMessengerFailsAsMissing) {
  auto owned = std::make_unique<InProcessMessenger>();
  auto app = owned->appChannel(channelName);
  // No messenger is left to deliver anything, yet the call must still end, or `failureOf` would
  // wait forever.
  owned.reset();
  EXPECT_EQ(failureOf(*app, "call").kind(), MethodChannelException::Kind::missingPlugin);
}

}  // namespace
}  // namespace zelvane
