/*
 * Checks the return path piece by piece: the latch alone with scripts of events, the bridge
 * through a captured hook and an in-process messenger, the peer rule as a plain function, and the
 * listener over a real local socket. The bridge tests play both ends, calling hook_ as a target
 * would and reading received_ as the app sees it. They run the Qt event loop before they look at
 * received_. The listener's client lives in the same process, which the production peer check
 * refuses, so listen() puts a fixed verdict in its place.
 */
#include "runner/channels/kyc_return_bridge.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTimer>

#include "app/core/async/run_to_completion.h"
#include "runner/channels/channel_test_support.h"
#include "runner/channels/kyc_hand_off.h"
#include "tests/support/warning_capture.h"

namespace zelvane {
namespace {

using Kind = RecordedAnswer::Kind;

// One event of a latch script: 's' a return arrived, 'r' the app is ready.
TEST(KycReturnLatch, DeliversOnePendingReturnOnceReady) {
  struct Case {
    const char* script;
    int deliveries;
    bool pendingAtEnd;
  };
  // Traced for "ssrss": the first two returns collapse into one delivery at r, and each later s is
  // delivered at once, so 1 + 2 = 3. In "srr" the second r finds nothing pending and the count
  // stays at 1.
  const Case cases[] = {
      {"", 0, false},     {"s", 0, true},     {"sss", 0, true},  {"sr", 1, false},
      {"sssr", 1, false}, {"r", 0, false},    {"rs", 1, false},  {"rsss", 3, false},
      {"srr", 1, false},  {"srsr", 2, false}, {"rrs", 1, false}, {"ssrss", 3, false},
  };
  for (const Case& c : cases) {
    KycReturnLatch latch;
    int deliveries = 0;
    latch.SetCallback([&] { ++deliveries; });
    for (const char* step = c.script; *step != 0; ++step) {
      if (*step == 's') latch.Signal();
      if (*step == 'r') latch.MarkReady();
    }
    EXPECT_EQ(deliveries, c.deliveries) << c.script;
    EXPECT_EQ(latch.pending(), c.pendingAtEnd) << c.script;
  }
}

TEST(KycReturnLatch, ClearDropsThePendingReturnAndTheCallback) {
  KycReturnLatch latch;
  int deliveries = 0;
  latch.SetCallback([&] { ++deliveries; });
  latch.Signal();
  latch.Clear();
  // Clear has also taken back readiness, so this starts again from the initial state. The Signal
  // after it finds the latch ready but has no callback to run.
  latch.MarkReady();
  latch.Signal();
  EXPECT_EQ(deliveries, 0);
  // Without a callback nothing is delivered; the return stays pending.
  EXPECT_TRUE(latch.pending());
}

// A target that records its life in a shared log.
class RecordingTarget final : public KycReturnTarget {
 public:
  explicit RecordingTarget(std::vector<std::string>& log) : log_(log) { log_.push_back("target set"); }
  ~RecordingTarget() override { log_.push_back("target removed"); }

 private:
  std::vector<std::string>& log_;
};

// The bridge on a messenger with an app side that counts "return" calls.
class KycReturnBridgeTest : public ::testing::Test {
 protected:
  KycReturnBridgeTest() : app_(messenger_.appChannel(QString::fromUtf8(kycReturnChannelName))) {
    app_->setMethodCallHandler([this](QString method, QVariant arguments) -> QCoro::Task<QVariant> {
      // Arguments other than null leave a mark in the entry, so comparing it with plain "return"
      // also shows that the call carried no data.
      received_.push_back(method.toStdString() + (arguments.isNull() ? "" : " with arguments"));
      co_return QVariant();
    });
    bridge_ = std::make_unique<KycReturnBridge>(messenger_, [this](KycReturnListener::Hook hook) {
      // The bridge runs the factory inside its constructor, so hook_ can be called as soon as the
      // fixture is built.
      hook_ = std::move(hook);
      return std::make_unique<RecordingTarget>(log_);
    });
  }

  // Several passes leave room for a delivery that takes more than one queued step.
  static void deliverEvents() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  // Calls the handler directly instead of through the messenger, so a test can read the kind of
  // the answer and how many times it was given.
  RecordedAnswer ready(ChannelValue arguments = {}) {
    return answerOf(
        [this](const NativeMethodCall& call, std::unique_ptr<MethodResult> result) {
          bridge_->HandleKycReturnCall(call, std::move(result));
        },
        "ready", std::move(arguments));
  }

  InProcessMessenger messenger_;
  std::unique_ptr<MethodChannel> app_;
  std::vector<std::string> received_;
  std::vector<std::string> log_;
  KycReturnListener::Hook hook_;
  // Declared last and so destroyed first, while the messenger and the log that the bridge and its
  // target refer to are still alive.
  std::unique_ptr<KycReturnBridge> bridge_;
};

TEST_F(KycReturnBridgeTest, HoldsReturnsUntilReadyAndCollapsesThem) {
  // True means that the message was recognised, not that the app has been told: all three calls
  // answer true while received_ stays empty.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(hook_(KycReturnRefreshMessage(), 0, 0));
  deliverEvents();
  EXPECT_TRUE(received_.empty());
  const RecordedAnswer answer = ready();
  EXPECT_EQ(answer.kind, Kind::success);
  EXPECT_TRUE(answer.value.isNull());
  // The result object has to be used exactly once for each call; a second answer would show up
  // here as 2.
  EXPECT_EQ(answer.answers, 1);
  deliverEvents();
  EXPECT_EQ(received_, std::vector<std::string>{"return"});
  // Once ready, each return goes at once.
  EXPECT_TRUE(hook_(KycReturnRefreshMessage(), 0, 0));
  deliverEvents();
  EXPECT_EQ(received_, (std::vector<std::string>{"return", "return"}));
}

TEST_F(KycReturnBridgeTest, AnswersNotImplementedForEverythingButAPlainReady) {
  // A return is held beforehand, so a call wrongly taken for "ready" would show itself as a
  // "return" sent to the app.
  EXPECT_TRUE(hook_(KycReturnRefreshMessage(), 0, 0));
  const ChannelCallCase cases[] = {
      {"ready with a map", "ready", ChannelMap{}}, {"ready with false", "ready", false},
      {"ready with a text", "ready", "now"},       {"another method", "return", {}},
      {"ready in upper case", "Ready", {}},
  };
  for (const ChannelCallCase& c : cases) {
    const RecordedAnswer answer = answerOf(
        [this](const NativeMethodCall& call, std::unique_ptr<MethodResult> result) {
          bridge_->HandleKycReturnCall(call, std::move(result));
        },
        c.method, c.arguments);
    EXPECT_EQ(answer.kind, Kind::notImplemented) << c.name;
  }
  deliverEvents();
  EXPECT_TRUE(received_.empty());
  EXPECT_TRUE(bridge_->latch().pending());
}

TEST_F(KycReturnBridgeTest, HandlesOnlyTheRefreshMessageWithZeroParameters) {
  // Each line changes one of the three values, the number from 1 to 2 or one parameter away from
  // 0, and none of them may leave a return pending.
  EXPECT_FALSE(hook_(KycReturnRefreshMessage() + 1, 0, 0));
  EXPECT_FALSE(hook_(KycReturnRefreshMessage(), 1, 0));
  EXPECT_FALSE(hook_(KycReturnRefreshMessage(), 0, -1));
  EXPECT_FALSE(bridge_->latch().pending());
}

TEST_F(KycReturnBridgeTest, RemovesTheTargetFirstAndThenTheChannel) {
  EXPECT_EQ(log_, std::vector<std::string>{"target set"});
  bridge_.reset();
  EXPECT_EQ(log_, (std::vector<std::string>{"target set", "target removed"}));
  // The app's end of the channel still exists, but the destructor has put an empty handler in
  // place of the bridge's, so the call has to end as a missing plugin.
  QCoro::Task<QVariant> call = app_->invokeMethod(QStringLiteral("ready"));
  try {
    runToCompletion(std::move(call));
    ADD_FAILURE() << "ready answered without a bridge";
  } catch (const MethodChannelException& failure) {
    EXPECT_EQ(failure.kind(), MethodChannelException::Kind::missingPlugin);
  }
}

TEST(PeerIsSameProgram, AcceptsOnlyAnotherProcessOfTheSameUserAndExecutable) {
  // Replaces the lookup of a process's executable path; an id that is not listed, such as 24, has
  // no readable path.
  const auto executableOf = [](pid_t pid) -> std::optional<std::string> {
    if (pid == 20) return "/opt/zelvane/Zelvane";
    if (pid == 21) return "/opt/ZELVANE/Zelvane";
    if (pid == 22) return "/opt/zelvane/Zelvane (deleted)";
    if (pid == 23) return "/usr/bin/python3";
    return std::nullopt;
  };
  struct Case {
    const char* name;
    uid_t uid;
    pid_t pid;
    bool expected;
  };
  // Every refused row differs from the accepted first row, user 1000 and process 20, in one value
  // only, so that value is the reason for the refusal.
  const Case cases[] = {
      {"same user and executable", 1000, 20, true},
      {"another user", 1001, 20, false},
      {"this process", 1000, 10, false},
      {"a path in other case", 1000, 21, false},
      {"a replaced executable", 1000, 22, false},
      {"another program", 1000, 23, false},
      {"an unreadable executable", 1000, 24, false},
      {"no process id", 1000, 0, false},
  };
  for (const Case& c : cases) {
    // The arguments are the peer's user and process, then this side's user 1000, process 10 and
    // executable path.
    EXPECT_EQ(PeerIsSameProgram(c.uid, c.pid, 1000, 10, "/opt/zelvane/Zelvane", executableOf), c.expected) << c.name;
  }
  EXPECT_FALSE(PeerIsSameProgram(1000, 20, 1000, 10, "", executableOf));
}

// A listener whose peer check the test chooses, and a client in this process.
class KycReturnListenerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  // Makes a listener with a fixed peer verdict and counts hook calls apart from window raises, so
  // a test can tell how far a connection got. The listener refers to the fixture and must be gone
  // before it.
  std::unique_ptr<KycReturnListener> listen(bool acceptPeers) {
    auto listener = std::make_unique<KycReturnListener>(
        socket_, [acceptPeers](int) { return acceptPeers; },
        [this](unsigned message, unsigned long long wParam, long long lParam) {
          ++hooked_;
          return message == KycReturnRefreshMessage() && wParam == 0 && lParam == 0;
        },
        [this] { ++raised_; });
    EXPECT_TRUE(listener->listening());
    return listener;
  }

  // Sends `message` and answers what came back before the listener closed.
  QByteArray exchange(const QByteArray& message) {
    QLocalSocket client;
    client.connectToServer(QString::fromStdString(socket_.string()));
    EXPECT_TRUE(client.waitForConnected(2000));
    client.write(message);
    client.flush();
    QByteArray answer;
    QEventLoop loop;
    QObject::connect(&client, &QLocalSocket::readyRead, [&] { answer += client.readAll(); });
    QObject::connect(&client, &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    // The listener may already have closed the connection while the client was writing. No further
    // disconnected signal would come then, and the loop would run until the 3 second timer, so it
    // is entered only while still connected.
    if (client.state() == QLocalSocket::ConnectedState) loop.exec();
    // Picks up bytes that no readyRead handler has taken, for example when the loop was not
    // entered.
    answer += client.readAll();
    return answer;
  }

  QTemporaryDir dir_;
  // Built from dir_, which therefore has to be declared before it.
  std::filesystem::path socket_ = std::filesystem::path(dir_.path().toStdString()) / "1.sock";
  int hooked_ = 0;
  int raised_ = 0;
};

TEST_F(KycReturnListenerTest, AnswersOneForTheRefreshMessageAndRaisesTheWindow) {
  auto listener = listen(true);
  // The mask 077 keeps the bits of group and others: a mode of 0600 gives 0, while 0660 would give
  // 060.
  EXPECT_EQ(fileModeOf(socket_) & 077, 0u);
  EXPECT_EQ(exchange("Zelvane.KycReturn.Refresh.v1\n"), QByteArray("1"));
  EXPECT_EQ(hooked_, 1);
  EXPECT_EQ(raised_, 1);
}

TEST_F(KycReturnListenerTest, RefusesOtherMessagesWithoutLoggingThem) {
  auto listener = listen(true);
  // The first message changes the last character of the name, the next two add text before and
  // after the line feed, so nothing short of an exact match may pass. The word "secret" is planted
  // for the search in the warning text below.
  const QByteArray messages[] = {
      "Zelvane.KycReturn.Refresh.v2\n",
      "Zelvane.KycReturn.Refresh.v1 secret-token\n",
      "Zelvane.KycReturn.Refresh.v1\nsecret-token",
      "secret-token\n",
      "\n",
  };
  for (const QByteArray& message : messages) {
    // A new capture for each message makes the expected count of one warning hold per message
    // rather than for the whole run.
    WarningCapture warnings;
    EXPECT_EQ(exchange(message), QByteArray()) << message.toStdString();
    ASSERT_EQ(warnings.warnings().size(), 1u) << message.toStdString();
    EXPECT_EQ(warnings.warnings()[0].find("secret"), std::string::npos) << warnings.warnings()[0];
    EXPECT_NE(warnings.warnings()[0].find("not the refresh message"), std::string::npos) << warnings.warnings()[0];
  }
  EXPECT_EQ(hooked_, 0);
  EXPECT_EQ(raised_, 0);
}

TEST_F(KycReturnListenerTest, RefusesAPeerThatFailsTheCheck) {
  auto listener = listen(false);
  WarningCapture warnings;
  // The message is the right one, so the refusal can come only from the peer check.
  EXPECT_EQ(exchange("Zelvane.KycReturn.Refresh.v1\n"), QByteArray());
  EXPECT_EQ(hooked_, 0);
  ASSERT_EQ(warnings.warnings().size(), 1u);
  EXPECT_NE(warnings.warnings()[0].find("another user or program"), std::string::npos);
}

TEST_F(KycReturnListenerTest, TheProductionCheckRefusesThisProcessAsPeer) {
  // The check wants another process: a client of this very process is refused.
  auto listener = std::make_unique<KycReturnListener>(socket_, &KycReturnListener::IsSameProgramPeer,
                                                      [this](unsigned, unsigned long long, long long) {
                                                        ++hooked_;
                                                        return true;
                                                      });
  WarningCapture warnings;
  EXPECT_EQ(exchange("Zelvane.KycReturn.Refresh.v1\n"), QByteArray());
  EXPECT_EQ(hooked_, 0);
}

TEST_F(KycReturnListenerTest, RemovesItsSocketWhenDestroyed) {
  // The listener is destroyed within this statement while dir_ still exists, so the socket's
  // absence is the listener's doing and not the directory's cleanup.
  listen(true).reset();
  EXPECT_FALSE(std::filesystem::exists(socket_));
}

}  // namespace
}  // namespace zelvane
