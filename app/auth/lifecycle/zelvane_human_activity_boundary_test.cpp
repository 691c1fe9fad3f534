/*
 * Sends keys, pointer input and a wheel turn to a window that has the boundary installed, and
 * checks for each case how many activities were counted and which text still arrived. The count is
 * taken at the far end: the boundary reports to a real lifecycle controller, whose lease renewal
 * callback raises a counter. One table holds the cases, and each runs with its own session and
 * window, so no count or text carries over.
 */
#include "app/auth/lifecycle/zelvane_human_activity_boundary.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointingDevice>
#include <QString>
#include <QTabletEvent>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/secure_random_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

// Stands for the focused text field: it keeps the text of every key press it gets.
class TextFieldWindow final : public QWindow {
 public:
  QString typed;
  int keyPresses = 0;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    ++keyPresses;
    typed += event->text();
  }
};

// An active session whose every counted activity asks the root for one renewal.
struct Session {
  VirtualScheduler scheduler{UtcInstant::fromSeconds(1'900'000'000)};
  ScriptedSecureRandom random;
  ZelvaneNativeAuthenticationLifecycle native;
  // The renewal callback holds its own share of this counter, so the counter lives as long as the
  // callback does.
  std::shared_ptr<int> renewals = std::make_shared<int>(0);
  // Declared last so that it is destroyed first, while the scheduler, the random source and the
  // native object it was built with still exist.
  std::unique_ptr<ZelvaneCurrentAppSessionLifecycleController> controller;

  Session() {
    random.pushRepeated(1, 16);
    // Finishes at once without doing anything. It fills the three orchestrator steps and the purge
    // callback, none of which these cases look at.
    auto noStep = []() -> QCoro::Task<void> { co_return; };
    auto orchestrator = std::make_shared<ZelvaneCurrentAppLogoutOrchestrator>(noStep, noStep, noStep, 60s, scheduler);
    ZelvaneSessionLifecycleCallbacks callbacks;
    callbacks.readLeaseExpiry = [] { return std::optional<UtcInstant>(); };
    auto count = renewals;
    // The counter goes up before the coroutine has any chance to suspend, so a test can read it
    // right after the input without waiting.
    callbacks.renewLease = [count](ZelvaneHumanActivityEvent) -> QCoro::Task<void> {
      ++*count;
      co_return;
    };
    callbacks.synchronizeFromPeer = [](std::function<bool()>) -> QCoro::Task<bool> { co_return false; };
    callbacks.purgeRuntimeSecrets = noStep;
    callbacks.cleanUpAccountRefusedAtLeaseRenewal = [] { return false; };
    callbacks.onLogoutStarted = [](ZelvaneCurrentAppLogoutReason) {};
    callbacks.onLogoutCompleted = [](const ZelvaneCurrentAppLogoutOutcome&) {};
    callbacks.onPreAuthExpired = [] {};
    controller = std::make_unique<ZelvaneCurrentAppSessionLifecycleController>(
        orchestrator, std::move(callbacks), native, scheduler.clock(), scheduler, random);
    // The time given lies an hour ahead on the virtual clock, which no case advances.
    controller->sessionBecameActive(scheduler.clock().now() + 3600s);
  }
};

// Serves for presses and releases alike; the caller chooses with the type, and marks a repeat with
// the last argument.
void pressKey(QWindow* window, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers, const QString& text,
              bool autoRepeat = false) {
  // Delivered as the platform delivers a real key: a spontaneous event.
  qt_handleKeyEvent(window, type, key, modifiers, text, autoRepeat);
  // Works off whatever the key left in the event queue, so that counts and text can be compared
  // once this returns.
  QCoreApplication::processEvents();
}

TEST(ZelvaneHumanActivityBoundaryTest, CountsOnlyWhatAPersonDidAndLetsEveryEventThrough) {
  using Input = std::function<void(TextFieldWindow*)>;
  struct Case {
    const char* title;
    Input input;
    // Expected renewals, compared separately from the text: a key may be typed without counting,
    // and a click may count without typing.
    int counted;
    QString typed;
  };
  const std::vector<Case> cases = {
      {"shift alone",
       [](TextFieldWindow* w) {
         pressKey(w, QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, "");
         pressKey(w, QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier, "");
       },
       0, ""},
      {"shift and a letter",
       [](TextFieldWindow* w) {
         pressKey(w, QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, "");
         // The only event of the four that counts: the shift press is a modifier alone, and the
         // two releases are not presses. Hence one renewal and the text "A".
         pressKey(w, QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, "A");
         pressKey(w, QEvent::KeyRelease, Qt::Key_A, Qt::ShiftModifier, "A");
         pressKey(w, QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier, "");
       },
       1, "A"},
      {"every modifier key alone",
       [](TextFieldWindow* w) {
         // Presses without releases are enough here, since a release could not count anyway.
         for (int key : {Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt, Qt::Key_AltGr, Qt::Key_Meta, Qt::Key_Super_L,
                         Qt::Key_Super_R, Qt::Key_CapsLock})
           pressKey(w, QEvent::KeyPress, key, Qt::NoModifier, "");
       },
       0, ""},
      {"an auto-repeated key counts for its first press",
       [](TextFieldWindow* w) {
         pressKey(w, QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, "b");
         // The repeat flag keeps this press and the next from counting, but both still type: three
         // presses give "bbb" and one renewal.
         pressKey(w, QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, "b", true);
         pressKey(w, QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, "b", true);
       },
       1, "bbb"},
      {"a key sent by code",
       [](TextFieldWindow* w) {
         QKeyEvent event(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier, "c");
         // An event sent this way is not spontaneous, so the key does not count, yet the window
         // still receives its "c".
         QCoreApplication::sendEvent(w, &event);
       },
       0, "c"},
      {"a mouse press", [](TextFieldWindow* w) { QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5)); },
       1, ""},
      {"a move without a button", [](TextFieldWindow* w) { QTest::mouseMove(w, QPoint(7, 7)); }, 0, ""},
      {"the wheel",
       [](TextFieldWindow* w) {
         QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                           Qt::NoScrollPhase, false);
         // Sent by code like the key above, but it counts, because only key presses are asked
         // whether they are spontaneous.
         QCoreApplication::sendEvent(w, &event);
       },
       1, ""},
      {"a touch",
       [](TextFieldWindow* w) {
         static QPointingDevice* device = QTest::createTouchDevice();
         // Each sequence is sent when its temporary object ends, so the press goes out before the
         // release. The window does not handle touch, which is when Qt adds a mouse press; the
         // expected count of 1 shows that the added press is left out.
         QTest::touchEvent(w, device).press(0, QPoint(3, 3), w);
         QTest::touchEvent(w, device).release(0, QPoint(3, 3), w);
       },
       1, ""},
      {"a tablet pen",
       [](TextFieldWindow* w) {
         QTabletEvent event(QEvent::TabletPress, QPointingDevice::primaryPointingDevice(), QPointF(2, 2), QPointF(2, 2),
                            0.5, 0, 0, 0, 0, 0, Qt::NoModifier, Qt::LeftButton, Qt::LeftButton);
         QCoreApplication::sendEvent(w, &event);
       },
       1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Session session;
    TextFieldWindow window;
    window.resize(50, 50);
    window.show();
    // Created after the session and the window and so destroyed before them, which keeps the rule
    // that the controller outlives the boundary.
    ZelvaneHumanActivityBoundary boundary(*session.controller);
    window.installEventFilter(&boundary);
    c.input(&window);
    EXPECT_EQ(*session.renewals, c.counted);
    EXPECT_EQ(window.typed, c.typed);
  }
}

}  // namespace
}  // namespace zelvane
