// The idle notice over the signed-in app, rendered offscreen on virtual time:
// it shows exactly while the lifecycle controller's warning flag is set, at the
// top across the width, reading 60 seconds; clicks go through it to the app
// below, and that activity removes it. Screenshots go into the build folder.
#include "app/root/session_idle_warning.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QColor>
#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <memory>

#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"
#include "app/auth/lifecycle/zelvane_human_activity_boundary.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/secure_random_fake.h"
#include "app/design/components/zds_components.h"
#include "app/design/zds_colors.h"
#include "app/design/zds_font_book.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "tests/support/quick_render.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

// Start of the virtual clock; the deadlines below are offsets from it, so no test depends on the
// real time.
constexpr UtcInstant kStart = UtcInstant::fromSeconds(1'768'464'000);

// The signed-in app stands for itself: a flat page that counts its clicks.
constexpr const char* kWrapper = R"(import QtQuick
import Zelvane
SessionIdleWarningOverlay {
    id: overlay
    property int clicks: 0
    width: 640
    height: 400
    Rectangle {
        anchors.fill: parent
        color: "#2255aa"
        MouseArea { anchors.fill: parent; onClicked: overlay.clicks += 1 }
    }
})";

// A coroutine that finishes without suspending, for the callbacks whose work does not matter here.
QCoro::Task<void> nothing() { co_return; }

// A real session controller on virtual time, with stub callbacks. The controller is declared last,
// so it is destroyed before the scheduler, random source and native lifecycle it was built with.
struct Lifecycle {
  VirtualScheduler scheduler{kStart};
  ScriptedSecureRandom random;
  ZelvaneNativeAuthenticationLifecycle native;
  std::unique_ptr<ZelvaneCurrentAppSessionLifecycleController> controller;

  Lifecycle() {
    random.pushRepeated(0xab, 16);
    auto orchestrator = std::make_shared<ZelvaneCurrentAppLogoutOrchestrator>(
        [] { return nothing(); }, [] { return nothing(); }, [] { return nothing(); }, 60s, scheduler);
    ZelvaneSessionLifecycleCallbacks callbacks;
    // One hour is well past the 840 s at which the warning is expected, so the lease does not
    // bring it forward.
    callbacks.readLeaseExpiry = [] { return std::optional<UtcInstant>(kStart + 3600s); };
    callbacks.renewLease = [](ZelvaneHumanActivityEvent) { return nothing(); };
    callbacks.synchronizeFromPeer = [](std::function<bool()>) -> QCoro::Task<bool> { co_return false; };
    callbacks.purgeRuntimeSecrets = [] { return nothing(); };
    callbacks.cleanUpAccountRefusedAtLeaseRenewal = [] { return false; };
    callbacks.onLogoutStarted = [](ZelvaneCurrentAppLogoutReason) {};
    callbacks.onLogoutCompleted = [](const ZelvaneCurrentAppLogoutOutcome&) {};
    callbacks.onPreAuthExpired = [] {};
    controller = std::make_unique<ZelvaneCurrentAppSessionLifecycleController>(
        orchestrator, std::move(callbacks), native, scheduler.clock(), scheduler, random);
  }
  // Disposes first, then lets the scheduler run what is still queued. Both happen in the
  // destructor's body, while every member is still alive.
  ~Lifecycle() {
    controller->dispose();
    scheduler.runUntilIdle();
  }
};

// Allows a difference of up to 10 in each channel, inclusive. For #2255aa, which is 34, 85, 170, a
// red from 24 to 44 passes.
bool near(QColor actual, QColor expected) {
  return std::abs(actual.red() - expected.red()) <= 10 && std::abs(actual.green() - expected.green()) <= 10 &&
         std::abs(actual.blue() - expected.blue()) <= 10;
}

// Loads the wrapper with the state under the name warning; a null state is accepted and stands for
// no session.
struct OverlayView : testing::QmlTextView {
  explicit OverlayView(QObject* warning)
      : QmlTextView(kWrapper, {{"warning", QVariant::fromValue(warning)}}, QSize(640, 400)) {
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  }
};

TEST(SessionIdleWarning, TheStateFollowsTheControllersFlagInTheActiveLanguage) {
  Lifecycle lifecycle;
  SessionIdleWarningState state(lifecycle.controller.get(), ZelvaneLocalizations(ZelvaneLocale("en")));
  int changes = 0;
  QObject::connect(&state, &SessionIdleWarningState::changed, [&] { ++changes; });
  EXPECT_FALSE(state.showing());

  lifecycle.controller->sessionBecameActive(kStart + 3600s);
  // 839 s and then 1 s more pin the moment: still hidden one second before 840 s, shown on it.
  lifecycle.scheduler.advanceBy(839s);
  EXPECT_FALSE(state.showing());
  lifecycle.scheduler.advanceBy(1s);
  EXPECT_TRUE(state.showing());
  // One signal for the flag going on; the steps before it must not have emitted any.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(state.text(), QStringLiteral("Your session closes within 60 seconds because of inactivity."));
  // The number is fixed: 30 seconds later it still reads 60.
  lifecycle.scheduler.advanceBy(30s);
  EXPECT_EQ(state.text(), QStringLiteral("Your session closes within 60 seconds because of inactivity."));

  state.setLocalizations(ZelvaneLocalizations(ZelvaneLocalizations::italian()));
  // The expected text comes from the localizations themselves, so the Italian wording is not
  // repeated here; the next check makes sure the number is in it.
  EXPECT_EQ(state.text(), ZelvaneLocalizations(ZelvaneLocalizations::italian()).sessionIdleWarning(60));
  EXPECT_NE(state.text().indexOf(QStringLiteral("60")), -1);

  lifecycle.controller->recordHumanActivity();
  // No virtual time passes in between: the activity clears the flag and the listener updates the
  // state within the call.
  EXPECT_FALSE(state.showing());
}

TEST(SessionIdleWarning, ADeadlineWithThirtySecondsLeftWarnsAtOnceStillReadingSixty) {
  Lifecycle lifecycle;
  SessionIdleWarningState state(lifecycle.controller.get(), ZelvaneLocalizations(ZelvaneLocale("en")));
  // The session's lease caps the idle deadline 30 s ahead.
  lifecycle.controller->sessionBecameActive(kStart + 30s);
  // No time is advanced. With 30 s left the session is already inside the last 60 s, so the
  // warning is due as soon as it becomes active, while the text keeps its constant 60.
  EXPECT_TRUE(state.showing());
  EXPECT_EQ(state.text(), QStringLiteral("Your session closes within 60 seconds because of inactivity."));
}

TEST(SessionIdleWarning, WithoutAControllerNothingIsEverShown) {
  SessionIdleWarningState state(nullptr, ZelvaneLocalizations(ZelvaneLocale("en")));
  EXPECT_FALSE(state.showing());
}

TEST(SessionIdleWarningView, TheNoticeSitsAtTheTopWhileWarnedAndClicksReachTheAppBelow) {
  Lifecycle lifecycle;
  SessionIdleWarningState state(lifecycle.controller.get(), ZelvaneLocalizations(ZelvaneLocale("en")));
  // Declared after the state, so the view is destroyed before the object its QML reads.
  OverlayView overlay(&state);
  QQuickItem* notice = overlay.item("sessionIdleWarningNotice");
  QQuickItem* card = overlay.item("sessionIdleWarningCard");
  ASSERT_NE(notice, nullptr);
  ASSERT_NE(card, nullptr);

  const QImage before = overlay.view.grabWindow();
  testing::saveScreenshot(before, "session_idle_warning_none.png");
  EXPECT_FALSE(notice->isVisible());
  // Baseline for the later grabs: 320 is the middle of the width, and 30 is just below the
  // notice's top edge at 12.
  EXPECT_TRUE(near(before.pixelColor(320, 30), QColor("#2255aa")));

  // A QML singleton has one instance per engine, so asking the view's own engine gives the object
  // whose signal the notice's announcement goes through. The connection must be in place before
  // the warning starts.
  auto* components =
      overlay.view.engine()->singletonInstance<ZdsComponents*>(qmlTypeId("Zelvane", 1, 0, "ZdsComponents"));
  ASSERT_NE(components, nullptr);
  int announced = 0;
  // Adds 1 only when the announced item is the notice, so other announcements do not count.
  QObject::connect(components, &ZdsComponents::announced, [&](QQuickItem* of) { announced += of == notice; });

  lifecycle.controller->sessionBecameActive(kStart + 3600s);
  lifecycle.scheduler.advanceBy(840s);
  // Virtual time moves only the controller; the scene needs the real event loop to run before it
  // is grabbed.
  QTest::qWait(30);
  const QImage warned = overlay.view.grabWindow();
  testing::saveScreenshot(warned, "session_idle_warning_shown.png");
  ASSERT_TRUE(notice->isVisible());
  auto* text = overlay.item("sessionIdleWarningText");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->property("text").toString(),
            QStringLiteral("Your session closes within 60 seconds because of inactivity."));
  // Turned on by hand, so the query below does not depend on an assistive client running.
  QAccessible::setActive(true);
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(notice);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->role(), QAccessible::AlertMessage);
  EXPECT_EQ(node->text(QAccessible::Name), text->property("text").toString());
  EXPECT_EQ(announced, 1);

  // Across the width at the top edge, centred; the app shows below it.
  EXPECT_NEAR(notice->mapToScene(QPointF(0, 0)).y(), 12, 1);
  // 640 less 32 gives 608.
  EXPECT_NEAR(notice->width(), 640 - 32, 1);
  const QRectF box = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
  EXPECT_NEAR(box.center().x(), 320, 2);
  EXPECT_LT(box.bottom(), 120);
  // Sampled 6 pixels in from the card's left edge at mid height, to hit its background and not the
  // text.
  const QColor inside = warned.pixelColor(static_cast<int>(box.left()) + 6, static_cast<int>(box.center().y()));
  const QColor amber = QColor::fromRgba(ZdsColors::tone(ZdsTone::warning).background);
  EXPECT_TRUE(near(inside, amber)) << inside.name().toStdString();
  EXPECT_TRUE(near(warned.pixelColor(320, 300), QColor("#2255aa")));
  // Shows that the card's colour is distinguishable from the page's within the tolerance, which
  // the last check at this same point relies on.
  EXPECT_FALSE(
      near(warned.pixelColor(static_cast<int>(box.left()) + 6, static_cast<int>(box.center().y())), QColor("#2255aa")));

  // A click on the notice reaches the app and, through the window's
  // human-activity boundary, clears the warning: nothing clicks the notice.
  ZelvaneHumanActivityBoundary boundary(*lifecycle.controller);
  overlay.view.installEventFilter(&boundary);
  QTest::mouseClick(&overlay.view, Qt::LeftButton, {}, box.center().toPoint());
  // The filter sees the click before the window does and must pass it on, or the app's count would
  // stay 0.
  EXPECT_EQ(overlay.view.rootObject()->property("clicks").toInt(), 1);
  QTest::qWait(30);
  EXPECT_FALSE(notice->isVisible());
  const QImage after = overlay.view.grabWindow();
  // The same pixel that was amber is the page's blue again, so the card has left the rendered
  // frame too.
  EXPECT_TRUE(
      near(after.pixelColor(static_cast<int>(box.left()) + 6, static_cast<int>(box.center().y())), QColor("#2255aa")));
}

// A null state must still load without QML errors, which the view's constructor checks, and leave
// the notice created but hidden.
TEST(SessionIdleWarningView, WithoutASessionOnlyTheAppShows) {
  OverlayView overlay(nullptr);
  QQuickItem* notice = overlay.item("sessionIdleWarningNotice");
  ASSERT_NE(notice, nullptr);
  EXPECT_FALSE(notice->isVisible());
  EXPECT_TRUE(near(overlay.view.grabWindow().pixelColor(320, 30), QColor("#2255aa")));
}

}  // namespace
}  // namespace zelvane
