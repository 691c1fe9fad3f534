// The alive-check screen and its password dialog rendered offscreen
// (screenshots in the build folder): busy with the spinner, confirmed,
// failed with "Try again", and the restore button that runs the check-in;
// the dialog answers the typed password, none on cancel, and nothing opens
// over a route no longer shown.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>
#include <deque>
#include <memory>

#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/clock_fake.h"
#include "app/design/controls/zds_controls_style.h"
#include "app/design/zds_desktop_settings_fake.h"
#include "app/design/zds_environment.h"
#include "app/design/zds_mouse_tracker_fake.h"
#include "app/home/heartbeat/owner_alive_check_password_dialog.h"
#include "app/home/heartbeat/owner_alive_check_screen.h"
#include "app/home/heartbeat/owner_alive_check_services.h"
#include "app/root/routes/route_dialog_host.h"
#include "app/root/zelvane_app_state.h"
#include "app/screen_kit/dialog_host.h"
#include "app/screen_kit/frame_scheduler_fake.h"
#include "app/screen_kit/zelvane_dialog_context_fake.h"
#include "app/vault_crypto/release/vault_release_services.h"
#include "tests/support/quick_render.h"
#include "tests/support/zds_fake_environment.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using testing::saveScreenshot;

// The virtual clock starts here, and the heartbeat times, the session expiry and the faked
// readback are offsets from it, so none of them depends on the machine's clock.
constexpr UtcInstant kStart = UtcInstant::fromSeconds(1'766'138'400);

using FakeEnvironment = testing::ZdsFakeEnvironment;

// The tests vary only the generation and the block; the frequency stays 30. Generation 5 therefore
// agrees with the readback that the faked run returns (5 and 30), while generation 4 stands for
// the server before the check-in.
ZelvaneHeartbeatState heartbeatState(std::int64_t generation, bool blocked = false) {
  ZelvaneHeartbeatState state;
  state.ownerReleaseGeneration = generation;
  state.heartbeatFrequencyDays = 30;
  state.lastCheckInAt = kStart - 86400s;
  state.nextCheckInAt = kStart + 86400s * 30;
  // This status is what leads the flow to offer the restore button before it runs anything;
  // without it the field stays unset and the check-in goes straight on.
  if (blocked) state.keyAuthorityHeartbeat = ZelvaneKeyAuthorityHeartbeatStatus{"BLOCKED", false};
  return state;
}

// Holds the real screen over faked services. The service lambdas capture this, so a Stage has to
// stay where it was built. Members are destroyed in reverse order: the view goes first, then the
// screen, and only then the queues, frames, latch and scheduler they use.
struct Stage {
  FakeEnvironment environment;
  VirtualScheduler scheduler{kStart};
  ZelvaneAppState appState{scheduler.clock()};
  Z7HeartbeatRestoreLatch latch{scheduler.clock()};
  SteppedFrameScheduler frames;
  // Each heartbeat read takes the front entry, and front() on an empty deque is undefined, so a
  // test has to queue a state for every read its flow makes. For a plain success that is
  // generation 4 before the run and 5 after it.
  std::deque<ZelvaneHeartbeatState> heartbeats;
  // One flag for each run in order; true makes that run throw. A test that reaches the run service
  // has to fill this as well.
  std::deque<bool> runFails;
  int runs = 0;
  std::unique_ptr<OwnerAliveCheckScreen> screen;
  std::unique_ptr<testing::QmlTextView> view;

  explicit Stage(const char* locale = "en") {
    OwnerAliveCheckServices s;
    bindOwnerAliveCheckViewModel(s, appState);
    s.restoreLatch = &latch;
    s.frames = &frames;
    s.locale = ZelvaneLocale(QString::fromUtf8(locale));
    // The one-second sleeps in these fakes are virtual. They keep the flow suspended, and so the
    // screen busy, until a test moves the scheduler.
    s.ensureBootstrapped = [this]() -> QCoro::Task<std::optional<ZelvaneRuntimeSession>> {
      co_await scheduler.sleepFor(1s);
      co_return ZelvaneRuntimeSession("user-1", "session-id", "device-id", 1, "zelvane-api", "token-1", kStart + 3600s,
                                      kStart + 3600s);
    };
    s.getUserHeartbeat = [this](std::string, std::string) -> QCoro::Task<ZelvaneHeartbeatState> {
      co_await scheduler.sleepFor(1s);
      ZelvaneHeartbeatState next = heartbeats.front();
      heartbeats.pop_front();
      co_return next;
    };
    s.promptForPassword = []() -> QCoro::Task<std::optional<QString>> {
      co_return std::optional<QString>(QStringLiteral("pw"));
    };
    s.resolveStepUpAccessToken = [](std::string) -> QCoro::Task<std::optional<std::string>> { co_return std::nullopt; };
    s.runHeartbeatWithOwnerConfirmation =
        [this](VaultReleaseHeartbeatRequest) -> QCoro::Task<VaultReleaseHeartbeatExecution> {
      // Counted before the sleep and the possible throw, so runs holds the started runs, failed
      // ones included.
      ++runs;
      co_await scheduler.sleepFor(1s);
      const bool fail = runFails.front();
      runFails.pop_front();
      if (fail) throw std::runtime_error("connection reset");
      ZelvaneZ7HeartbeatFinalReadback readback;
      // Generation and frequency equal those of heartbeatState(5), the state the tests queue for
      // after a successful run.
      readback.ownerReleaseGeneration = 5;
      readback.heartbeatFrequencyDays = 30;
      readback.confirmedAt = kStart;
      readback.nextCheckInAt = kStart + 86400s * 30;
      co_return VaultReleaseHeartbeatExecution(Z7VaultReleaseHeartbeatExecution{{readback}});
    };
    s.newIdempotencyKey = [] { return std::string("idem-1"); };
    s.newOperationId = [] { return std::string("op-1"); };
    // The services are moved into the screen, so every one of them has to be set above this line.
    // The generation in the route, 4, is the one the tests queue as the first heartbeat.
    screen =
        std::make_unique<OwnerAliveCheckScreen>(std::move(s), QStringLiteral("/alive-check/trigger-7?generation=4"));
  }

  // Loads the screen into a window of the given size without starting the check-in. The size must
  // be set before positions are measured, since the layout follows it. A failed ASSERT here leaves
  // only this helper, because gtest's ASSERT macros return from the function they stand in.
  void show(QSize size) {
    ZdsControlsStyle::select();
    view = std::make_unique<testing::QmlTextView>(R"(import QtQuick
import Zelvane
Rectangle {
    property QtObject screen
    color: "#FFF5F4F0"
    OwnerAliveCheckScreen { anchors.fill: parent; controller: screen }
})",
                                                  QVariantMap{{"screen", QVariant::fromValue<QObject*>(screen.get())}},
                                                  size);
    ASSERT_TRUE(view->error.isEmpty()) << view->error.toStdString();
    // With this mode the root rectangle follows the window, so the resize below also sizes the
    // screen that fills it.
    view->view.setResizeMode(QQuickView::SizeRootObjectToView);
    view->view.resize(size);
    // This wait takes real time, so that Qt can handle its events and lay the scene out. The
    // virtual scheduler does not move, and the faked services make no progress.
    QTest::qWait(30);
  }
  // Draws the first frame and runs the flow to its end on virtual time.
  void runFlow() {
    // The screen begins its work on the first drawn frame, so this must come before the scheduler
    // is run; otherwise there would be no sleeping service to wake. The real wait at the end then
    // lets the scene catch up with the new state.
    frames.drawFrame();
    scheduler.runUntilIdle();
    QTest::qWait(60);
  }
  QQuickItem* item(const char* name) { return view->item(name); }
  // An absent item and a hidden one both give false. isVisible() also takes the ancestors into
  // account, so an item inside a hidden parent is not shown.
  bool shown(const char* name) {
    QQuickItem* found = item(name);
    return found && found->isVisible();
  }
  // The item has to exist, as the pointer is used unchecked; shown() is the one to call where it
  // may be missing.
  QString text(const char* name) { return item(name)->property("text").toString(); }
};

TEST(OwnerAliveCheckViewTest, BusyThenConfirmed) {
  Stage stage;
  stage.heartbeats = {heartbeatState(4), heartbeatState(5)};
  stage.runFails = {false};
  stage.show(QSize(1024, 640));
  ASSERT_NE(stage.item("zelvane-global-topbar"), nullptr);
  EXPECT_TRUE(stage.shown("owner-alive-spinner"));
  EXPECT_FALSE(stage.shown("owner-alive-notice"));
  EXPECT_EQ(stage.text("owner-alive-title"), QStringLiteral("Confirm alive check"));
  // The column is at most 560 px, centred.
  QQuickItem* column = stage.item("owner-alive-column");
  EXPECT_EQ(column->width(), 560);
  // The middle of a 560 px column is at x = 280, and the middle of the 1024 px window is at 512,
  // so the first has to map to the second.
  EXPECT_NEAR(column->mapToScene(QPointF(280, 0)).x(), 512, 0.5);
  ASSERT_FALSE(saveScreenshot(stage.view->view.grabWindow(), "alive_check_busy.png").isEmpty());
  EXPECT_EQ(stage.runs, 0);  // nothing before the first frame

  stage.runFlow();
  EXPECT_EQ(stage.runs, 1);
  EXPECT_FALSE(stage.shown("owner-alive-spinner"));
  EXPECT_EQ(stage.text("owner-alive-title"), QStringLiteral("Alive check confirmed"));
  EXPECT_EQ(stage.text("owner-alive-body"),
            QStringLiteral("Delivery has been stopped and your heartbeat was refreshed."));
  EXPECT_FALSE(stage.shown("owner-alive-retry-action"));
  EXPECT_EQ(stage.item("owner-alive-card")->property("checkInState").toInt(), 2);
  // Full intensity belongs to the confirmed card; the failure test below expects 0.6 from the same
  // property.
  EXPECT_DOUBLE_EQ(stage.item("owner-alive-card")->property("intensity").toDouble(), 1.0);
  ASSERT_FALSE(saveScreenshot(stage.view->view.grabWindow(), "alive_check_confirmed.png").isEmpty());
}

TEST(OwnerAliveCheckViewTest, AFailureShowsTheNoticeAndTryAgainWhichRunsAgain) {
  Stage stage;
  stage.heartbeats = {heartbeatState(4), heartbeatState(4), heartbeatState(5)};
  // The first run throws and the second succeeds. A state of generation 4 is queued for each of
  // the two attempts, and the 5 is there for the read after the success.
  stage.runFails = {true, false};
  stage.show(QSize(600, 700));
  stage.runFlow();
  EXPECT_TRUE(stage.shown("owner-alive-notice"));
  // The fake threw "connection reset", but the notice carries the general sentence and not the
  // exception's text.
  EXPECT_EQ(stage.item("owner-alive-notice")->property("message").toString(),
            QStringLiteral("We could not confirm the alive check. Sign in from an authorized device and try again."));
  EXPECT_TRUE(stage.shown("owner-alive-retry-action"));
  EXPECT_FALSE(stage.shown("owner-alive-z7-restore-action"));
  EXPECT_EQ(stage.item("owner-alive-retry-action")->property("label").toString(), QStringLiteral("Try again"));
  EXPECT_DOUBLE_EQ(stage.item("owner-alive-card")->property("intensity").toDouble(), 0.6);
  ASSERT_FALSE(saveScreenshot(stage.view->view.grabWindow(), "alive_check_failed.png").isEmpty());

  QQuickItem* retry = stage.item("owner-alive-retry-action");
  // The click is sent to the window in window coordinates, so the button's centre is mapped to the
  // scene first.
  QTest::mouseClick(&stage.view->view, Qt::LeftButton, {},
                    retry->mapToScene(QPointF(retry->width() / 2, retry->height() / 2)).toPoint());
  // No frame is drawn here: a press starts the new run by itself, unlike the first run, which
  // waits for a frame.
  stage.scheduler.runUntilIdle();
  QTest::qWait(30);
  EXPECT_EQ(stage.runs, 2);
  EXPECT_EQ(stage.text("owner-alive-title"), QStringLiteral("Alive check confirmed"));
  EXPECT_FALSE(stage.shown("owner-alive-notice"));
}

TEST(OwnerAliveCheckViewTest, ABlockedCheckInShowsTheRestoreButtonWhosePressRunsTheCheckIn) {
  Stage stage("it");
  // The second state is blocked too, so the run after the press shows that the restore goes ahead
  // in spite of the block and does not depend on the server having lifted it.
  stage.heartbeats = {heartbeatState(4, true), heartbeatState(4, true), heartbeatState(5)};
  stage.runFails = {false};
  stage.show(QSize(1024, 760));
  stage.runFlow();
  // The blocked attempt stops before the run service, which is why the single flag in runFails is
  // still there for the press.
  EXPECT_EQ(stage.runs, 0);
  EXPECT_TRUE(stage.shown("owner-alive-z7-restore-action"));
  EXPECT_FALSE(stage.shown("owner-alive-retry-action"));
  QQuickItem* restore = stage.item("owner-alive-z7-restore-action");
  EXPECT_EQ(restore->property("label").toString(), QStringLiteral("Ripristina check-in"));
  EXPECT_TRUE(restore->isEnabled());
  EXPECT_EQ(stage.item("owner-alive-notice")->property("tone").toInt(), 3);  // warning
  EXPECT_EQ(stage.item("zelvane-topbar-locale-code")->property("text").toString(), QStringLiteral("IT"));
  ASSERT_FALSE(saveScreenshot(stage.view->view.grabWindow(), "alive_check_restore.png").isEmpty());

  QTest::mouseClick(&stage.view->view, Qt::LeftButton, {},
                    restore->mapToScene(QPointF(restore->width() / 2, restore->height() / 2)).toPoint());
  // While the run is busy the button is disabled.
  stage.scheduler.advanceBy(500ms);
  // 500 ms is half of a single faked service call, so the flow is certain to be suspended in the
  // middle when the button is looked at.
  QTest::qWait(20);
  EXPECT_FALSE(restore->isEnabled());
  stage.scheduler.runUntilIdle();
  QTest::qWait(30);
  EXPECT_EQ(stage.runs, 1);
  EXPECT_EQ(stage.text("owner-alive-title"), QStringLiteral("Presenza confermata"));
}

TEST(OwnerAliveCheckPasswordDialogTest, TheTypedPasswordIsTheAnswerAndCancelAnswersNone) {
  testing::DialogStage stage;
  ASSERT_TRUE(stage.showView(560, 420)) << stage.error().toStdString();
  // The prompt is only started here, not awaited: the test has to type and click while the dialog
  // is open, and reads the answer from the observer afterwards.
  auto typed = observe(promptOwnerAliveCheckPassword(routeDialogHostOver(stage.context()), ZelvaneLocale("en")));
  QTest::qWait(350);
  QQuickItem* field = stage.find("owner-alive-password-field");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(stage.find("dialogTitle")->property("text").toString(), QStringLiteral("Enter your password"));
  EXPECT_EQ(field->property("label").toString(), QStringLiteral("Account password"));
  EXPECT_EQ(field->property("echoMode").toInt(), 2);  // TextInput.Password
  // The field has the focus without a click, so the key events below reach it.
  EXPECT_TRUE(field->hasActiveFocus());
  testing::typeText(stage.view(), QStringLiteral("s3cret pass"));
  // "s3cret pass" has 11 characters with its space, so 11 bullets are expected in place of the
  // text.
  EXPECT_EQ(field->property("displayText").toString(), QString(11, QChar(0x2022)));
  const QImage grab = stage.settleAndGrab(100);
  ASSERT_FALSE(saveScreenshot(grab, "alive_check_password_dialog.png").isEmpty());
  QQuickItem* confirm = stage.find("owner-alive-password-confirm");
  QTest::mouseClick(stage.view(), Qt::LeftButton, {},
                    confirm->mapToScene(QPointF(confirm->width() / 2, confirm->height() / 2)).toPoint());
  ASSERT_TRUE(QTest::qWaitFor([&] { return typed->done; }));
  EXPECT_EQ(*typed->value, std::optional<QString>(QStringLiteral("s3cret pass")));

  auto cancelled = observe(promptOwnerAliveCheckPassword(routeDialogHostOver(stage.context()), ZelvaneLocale("it")));
  QTest::qWait(350);
  EXPECT_EQ(stage.find("owner-alive-password-cancel")->property("label").toString(), QStringLiteral("Annulla"));
  // The second dialog begins empty; nothing of the password typed into the first one is carried
  // over.
  EXPECT_EQ(stage.find("owner-alive-password-field")->property("text").toString(), QString());
  // Text is typed before the cancel so that the test can tell a dropped password from a field that
  // was merely empty.
  testing::typeText(stage.view(), QStringLiteral("abc"));
  QQuickItem* cancel = stage.find("owner-alive-password-cancel");
  QTest::mouseClick(stage.view(), Qt::LeftButton, {},
                    cancel->mapToScene(QPointF(cancel->width() / 2, cancel->height() / 2)).toPoint());
  ASSERT_TRUE(QTest::qWaitFor([&] { return cancelled->done; }));
  EXPECT_EQ(*cancelled->value, std::nullopt);
}

TEST(OwnerAliveCheckPasswordDialogTest, SubmittingTheFieldConfirmsAndWithoutAHostTheAnswerIsNone) {
  testing::DialogStage stage;
  ASSERT_TRUE(stage.showView(560, 420)) << stage.error().toStdString();
  auto typed = observe(promptOwnerAliveCheckPassword(routeDialogHostOver(stage.context()), ZelvaneLocale("en")));
  QTest::qWait(350);
  testing::typeText(stage.view(), QStringLiteral("pw"));
  // Return in the field has to answer just as the confirm button does in the test above.
  QTest::keyClick(stage.view(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return typed->done; }));
  EXPECT_EQ(*typed->value, std::optional<QString>(QStringLiteral("pw")));

  // Without a host nothing is shown and the answer is none.
  auto none = observe(promptOwnerAliveCheckPassword(OwnerAliveCheckDialogHost(), ZelvaneLocale("en")));
  // Checked without any wait: with an empty host the prompt never suspends, so its answer is there
  // as soon as the call returns.
  ASSERT_TRUE(none->done);
  EXPECT_EQ(*none->value, std::nullopt);
  // This also shows that the dialog answered above has left the scene.
  EXPECT_EQ(stage.find("owner-alive-password-field"), nullptr);
}

}  // namespace
}  // namespace zelvane

namespace zelvane {
namespace {

TEST(OwnerAliveCheckViewTest, InArabicTheBarIsMirroredAndTheTextsAreArabic) {
  Stage stage("ar");
  // The flow is not run, so the heartbeat and failure queues can stay empty; the busy state and
  // the mirrored bar are there before the first frame is drawn.
  stage.show(QSize(1024, 480));
  EXPECT_EQ(stage.text("owner-alive-title"), QString::fromUtf8("تأكيد الحضور"));
  // The logo tile sits at the right end, the language button at the left.
  const double tileX = stage.item("zelvane-logo-tile")->mapToScene(QPointF(0, 0)).x();
  const double localeX = stage.item("zelvane-topbar-locale-button")->mapToScene(QPointF(0, 0)).x();
  // In a window 1024 px wide, the tile's left edge past 900 and the button's before 100 can both
  // hold only if the bar is mirrored.
  EXPECT_GT(tileX, 900);
  EXPECT_LT(localeX, 100);
  EXPECT_EQ(stage.text("zelvane-topbar-locale-code"), QStringLiteral("AR"));
  ASSERT_FALSE(testing::saveScreenshot(stage.view->view.grabWindow(), "alive_check_busy_ar.png").isEmpty());
}

}  // namespace
}  // namespace zelvane
