/*
 * Opens a real EngineWindow offscreen and calls its native channels from the app's side. The entry
 * point passed to the engine stores the messenger in the fixture, and callFromApp makes a channel
 * on it and reduces the outcome to a short string, so OpenWindow has to come before any such call.
 * The shared log records when the hand-off target is set and removed, which shows how far start-up
 * and teardown got. The tests that close the window make their app channel first and run an event
 * loop before they check what is left.
 */
#include "runner/engine_window.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include "app/core/async/run_to_completion.h"
#include "app/core/secure_random.h"
#include "runner/key_storage/key_storage_fake.h"
#include "tests/support/test_scene_graph.h"

namespace zelvane {
namespace {

// One engine window offscreen (software rendering) over file data protection
// in a temporary folder and the fake key storage; the app's entry point keeps
// the messenger so the test can call the channels as the app does.
class EngineWindowTest : public ::testing::Test {
 protected:
  EngineWindowTest()
      : protection_(std::filesystem::path(dir_.path().toStdString()) / "master.key", random_),
        recipients_(keys_, crypto_) {
    zelvane::testing::useTestSceneGraph();
  }

  // The window's services refer to the fixture's members and both lambdas capture `this`, so a
  // test has to drop the window before the fixture goes; a local unique_ptr does that.
  std::unique_ptr<EngineWindow> makeWindow(QUrl entry = AppEntryUrl()) {
    // The initialiser stops after the target factory: the session source stays empty and the trace
    // null, so the admission bridge gets no session coverage here.
    HostServices services{protection_, recipients_, crypto_, store_,
                          [this](std::function<bool(unsigned, unsigned long long, long long)>, std::function<void()>) {
                            log_.push_back("target set");
                            return std::make_unique<LoggedTarget>(log_);
                          }};
    // Returns no app object, as the test plays the app itself. The arguments are copied because
    // AppEngine holds them only by reference.
    AppEntryPoint app = [this](AppEngine& engine) -> std::unique_ptr<QObject> {
      messenger_ = &engine.messenger;
      arguments_ = engine.arguments;
      return nullptr;
    };
    return std::make_unique<EngineWindow>(EngineProject{std::move(entry), app, {"first", "second"}}, services);
  }

  // The outcome of one app call: its answer, or the failure's text.
  std::string callFromApp(const char* channel, const char* method) {
    std::unique_ptr<MethodChannel> app = messenger_->appChannel(QString::fromUtf8(channel));
    try {
      const QVariant answer = runToCompletion(app->invokeMethod(QString::fromUtf8(method)));
      // Null is tested before the type. An answer that is neither null nor a string is taken as a
      // map: three entries give "map of 3", and a value that is no map gives "map of 0".
      if (answer.isNull()) return "null";
      if (answer.typeId() == QMetaType::QString) return answer.toString().toStdString();
      return "map of " + std::to_string(answer.toMap().size());
    } catch (const MethodChannelException& failure) {
      // A channel without a handler reads "missing", which keeps it apart from a handler that
      // answered with an error code.
      return failure.kind() == MethodChannelException::Kind::missingPlugin ? "missing" : failure.code();
    }
  }

  // Writes "target removed" when the window lets go of it, so the log shows the end of the
  // target's life as well as its start. The log is borrowed from the fixture.
  struct LoggedTarget final : KycReturnTarget {
    explicit LoggedTarget(std::vector<std::string>& log) : log(log) {}
    ~LoggedTarget() override { log.push_back("target removed"); }
    std::vector<std::string>& log;
  };

  // The order of the members matters: protection_ is built from dir_ and random_, and recipients_
  // from keys_ and crypto_, so those four have to be declared ahead of them.
  QTemporaryDir dir_;
  SystemSecureRandom random_;
  FileDataProtection protection_;
  FakeKeyStorage keys_;
  OpenSslKeyChannelCrypto crypto_;
  RecipientKeyStorage recipients_;
  UnavailableStoreService store_;
  std::vector<std::string> log_;
  // Borrowed from the engine and not reset when the engine goes, so it must not be used after a
  // close.
  InProcessMessenger* messenger_ = nullptr;
  std::vector<std::string> arguments_;
};

TEST_F(EngineWindowTest, OpensTheWindowWithItsChannelsAndShowsItAfterTheFirstFrame) {
  auto window = makeWindow();
  bool shown = false;
  // Connected before the window opens, so that a first frame that comes early is not missed.
  QObject::connect(window.get(), &EngineWindow::firstFrameShown, [&] { shown = true; });
  ASSERT_TRUE(window->OpenWindow(QStringLiteral("Zelvane AI"), QPoint(10, 10), QSize(1280, 720)));
  EXPECT_EQ(window->window()->title(), QStringLiteral("Zelvane AI"));
  EXPECT_EQ(window->window()->geometry(), QRect(10, 10, 1280, 720));
  EXPECT_FALSE(window->revealed());
  EXPECT_EQ(arguments_, (std::vector<std::string>{"first", "second"}));
  const QList<QQuickItem*> content = window->window()->contentItem()->childItems();
  ASSERT_EQ(content.size(), 1);
  QQuickItem* entry = content.front();
  EXPECT_EQ(entry->objectName(), QStringLiteral("zelvaneEntry"));
  EXPECT_EQ(entry->size(), QSizeF(1280, 720));
  EXPECT_EQ(log_, std::vector<std::string>{"target set"});

  EXPECT_EQ(callFromApp("zelvane/kyc_return", "ready"), "null");
  EXPECT_EQ(callFromApp("zelvane/store_update", "startUpdate"), "unavailable");
  EXPECT_EQ(callFromApp("zelvane/z7_owner_key_wrapping", "capability"), "map of 3");
  EXPECT_EQ(callFromApp("zelvane/z7_key_authority_recipient", "capability"), "map of 4");

  QEventLoop loop;
  QTimer::singleShot(5000, &loop, &QEventLoop::quit);
  QObject::connect(window.get(), &EngineWindow::firstFrameShown, &loop, &QEventLoop::quit);
  // The frame may already have come while the calls above ran. The signal would not come again
  // then, and the loop would sit out its five seconds.
  if (!shown) loop.exec();
  EXPECT_TRUE(shown);
  EXPECT_TRUE(window->revealed());
  EXPECT_EQ(window->window()->opacity(), 1.0);
}

TEST_F(EngineWindowTest, ClosingTheWindowRemovesTheTargetAndEveryChannel) {
  auto window = makeWindow();
  ASSERT_TRUE(window->OpenWindow(QStringLiteral("Zelvane AI"), QPoint(10, 10), QSize(1280, 720)));
  InProcessMessenger* messenger = messenger_;
  // A channel of the app made before the close: its calls fail once the engine is gone.
  std::unique_ptr<MethodChannel> store = messenger->appChannel(QStringLiteral("zelvane/store_update"));
  window->window()->close();
  QEventLoop loop;
  QTimer::singleShot(200, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_EQ(window->window(), nullptr);
  // Exactly two entries: the target was set once and removed once.
  EXPECT_EQ(log_, (std::vector<std::string>{"target set", "target removed"}));
  try {
    runToCompletion(store->invokeMethod(QStringLiteral("startUpdate")));
    ADD_FAILURE() << "the store channel answered after the close";
  } catch (const MethodChannelException& failure) {
    EXPECT_EQ(failure.kind(), MethodChannelException::Kind::missingPlugin);
  }
}

TEST_F(EngineWindowTest, TheAdmissionChannelAnswersAndIsShutDownFirstOnClose) {
  auto window = makeWindow();
  ASSERT_TRUE(window->OpenWindow(QStringLiteral("Zelvane AI"), QPoint(10, 10), QSize(1280, 720)));
  ASSERT_NE(window->admission(), nullptr);
  // No session notifications were given: the app cannot connect.
  EXPECT_EQ(callFromApp("zelvane/windows_pairing_admission", "connect"), "windows_admission_rejected");
  EXPECT_FALSE(window->admission()->core().coverage());
  // Made while the messenger still exists; after the close only this channel object is used.
  std::unique_ptr<MethodChannel> admission =
      messenger_->appChannel(QStringLiteral("zelvane/windows_pairing_admission"));
  window->window()->close();
  QEventLoop loop;
  QTimer::singleShot(200, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_EQ(window->admission(), nullptr);
  try {
    runToCompletion(admission->invokeMethod(QStringLiteral("connect")));
    ADD_FAILURE() << "the admission channel answered after the close";
  } catch (const MethodChannelException& failure) {
    EXPECT_EQ(failure.kind(), MethodChannelException::Kind::missingPlugin);
  }
}

TEST_F(EngineWindowTest, AnEntryThatCannotBeLoadedFailsTheWindowWithoutChannels) {
  auto window = makeWindow(QUrl(QStringLiteral("qrc:/zelvane/runner/Missing.qml")));
  EXPECT_FALSE(window->OpenWindow(QStringLiteral("Zelvane AI"), QPoint(10, 10), QSize(1280, 720)));
  // The target factory was not called, so the failure came before the return channel was made.
  EXPECT_TRUE(log_.empty());
  // The entry point has run although the QML entry could not be loaded, which gives the calls
  // below a messenger to ask.
  ASSERT_NE(messenger_, nullptr);
  EXPECT_EQ(callFromApp("zelvane/store_update", "startUpdate"), "missing");
  EXPECT_EQ(callFromApp("zelvane/kyc_return", "ready"), "missing");
  EXPECT_EQ(callFromApp("zelvane/windows_pairing_admission", "connect"), "missing");
}

}  // namespace
}  // namespace zelvane
