// The lock screen's state and view: what the gate shows for each state of the
// app lock (real controller, scripted device authentication), the busy and
// failed flags of its attempts, and the view rendered offscreen in English and
// Italian with screenshots in the build folder.
#include "app/root/app_lock_gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include "app/auth/lifecycle/retired_device_secret_cleanup.h"
#include "app/auth/lifecycle/zelvane_app_lock_controller.h"
#include "app/core/async/scheduler_fake.h"
#include "app/core/errors.h"
#include "app/design/zds_colors.h"
#include "app/design/zds_font_book.h"
#include "app/platform/device_security_fake.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/storage/zelvane_secure_storage.h"
#include "tests/support/quick_render.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

// Virtual time starts here and moves only through the scheduler, so a delay of 5s in a test costs
// no real waiting.
constexpr UtcInstant kStart = UtcInstant::fromSeconds(1'768'464'000);
const std::string kUser = "11111111-1111-4111-8111-111111111111";
const std::string kInstall = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";

// Stands in for a callback the controller needs but these tests do not look at; it completes at
// once.
QCoro::Task<void> nothing(std::string) { co_return; }

// The signed-in app stands for itself: a flat blue page.
constexpr const char* kWrapper = R"(import QtQuick
import Zelvane

AppLockGate {
    width: 480
    height: 640
    Rectangle {
        objectName: "signedInApp"
        anchors.fill: parent
        color: "#2255aa"
    }
})";

// The app lock over in-memory stores, with scripted device authentication.
struct Lock {
  // The order of the members matters: storage is built from store and native, and the controller
  // is given references to several of them. Being last, the controller is destroyed first, while
  // everything it was built from still exists.
  VirtualScheduler scheduler{kStart};
  InMemorySecureStore store;
  ZelvaneNativeAuthenticationLifecycle native;
  ZelvaneSecureStorage storage{store, native};
  InMemoryPreferencesStore preferences;
  ScriptedDeviceSecurity* device = nullptr;
  std::unique_ptr<ZelvaneAppLockController> controller;

  explicit Lock(bool supported = true) {
    auto scripted = std::make_unique<ScriptedDeviceSecurity>();
    scripted->supported = supported;
    // Taken before the move below hands the object to the controller; from then on this is a plain
    // pointer that owns nothing.
    device = scripted.get();
    controller = std::make_unique<ZelvaneAppLockController>(
        [](std::string user) { return nothing(std::move(user)); }, storage, preferences, native, scheduler.clock(),
        std::move(scripted), std::make_unique<NativeRetiredDeviceSecretCleanup>(storage, preferences));
  }
  // Initialises, binds the user and installation, and only then enables the lock if asked. With
  // enable false the lock is initialised and bound but switched off, which is how the tests get
  // the password-only screen once a session transition locks it.
  void initialize(bool enable) {
    scheduler.runTaskUntilIdle(controller->initialize());
    scheduler.runTaskUntilIdle(controller->bindAuthenticatedInstallation(kUser, kInstall));
    if (enable) {
      EXPECT_TRUE(scheduler.runTaskUntilIdle(controller->setEnabled(true, "enable")));
    }
  }
  // Opens the lock through the controller's own credential path, with both checks answering true.
  // The lambdas capture nothing, so the coroutine has no captured state that could go out of
  // scope.
  void openLock() {
    auto yes = [] { return true; };
    auto verify = []() -> QCoro::Task<bool> { co_return true; };
    EXPECT_TRUE(scheduler.runTaskUntilIdle(controller->completeCredentialUnlock(yes, verify)));
  }
};

// The gate's callbacks, each recorded; the fallback and the attempts wait
// `delay` of virtual time.
struct Callbacks {
  // The lambdas made below capture this object, so it must stay in place and outlive the gate.
  // Tests therefore declare Lock, then Callbacks, then the gate: destruction runs in reverse, and
  // the gate's destructor still finds the controller to remove its listener from.
  explicit Callbacks(Lock& l) : lock(l) {}
  Lock& lock;
  std::vector<std::string> passwords;
  int unlocks = 0;
  int fallbacks = 0;
  bool fallbackAnswer = true;
  bool fallbackFails = false;
  // Makes the quick callback open the real lock before it answers; otherwise the lock stays as it
  // was, whatever the answer.
  bool unlockOpens = false;
  // What the attempts answer: why the app stayed locked.
  LocalUnlockFailure answer = LocalUnlockFailure::other;
  Duration delay{0};
  // Empty until a callback has run, so comparing it with true fails both when the gate was not
  // busy and when the call never came.
  std::optional<bool> busyDuringCall;
  // The field as seen from inside the password callback, which shows whether it was cleared before
  // the call rather than after it.
  std::optional<QString> fieldDuringCall;
  AppLockGateState* gate = nullptr;

  // Builds a gate over the real controller and records what its callbacks see. The closures are
  // stored in the gate, and a waiting coroutine reaches its captures through its closure, so a
  // test has to keep the gate until its attempts have ended.
  std::unique_ptr<AppLockGateState> make(ZelvaneLocalizations localizations) {
    auto state = std::make_unique<AppLockGateState>(
        lock.controller.get(),
        [this](std::string password) -> QCoro::Task<LocalUnlockFailure> {
          passwords.push_back(password);
          fieldDuringCall = gate->password();
          busyDuringCall = gate->busy();
          co_await lock.scheduler.sleepFor(delay);
          co_return answer;
        },
        [this]() -> QCoro::Task<bool> {
          ++fallbacks;
          busyDuringCall = gate->busy();
          co_await lock.scheduler.sleepFor(delay);
          // Thrown after the wait, so with a delay set the failure arrives on resumption and not
          // during the first call.
          if (fallbackFails) throw StateError("fallback failed");
          co_return fallbackAnswer;
        },
        [this]() -> QCoro::Task<LocalUnlockFailure> {
          ++unlocks;
          co_await lock.scheduler.sleepFor(delay);
          // Runs before the answer is returned, so runAttempt finds the lock already open when it
          // reads locked().
          if (unlockOpens) lock.openLock();
          co_return answer;
        },
        std::move(localizations));
    // Set after construction because the callbacks read the gate; none of them runs before a test
    // starts a step.
    gate = state.get();
    return state;
  }
};

ZelvaneLocalizations english() { return ZelvaneLocalizations(ZelvaneLocale("en")); }

// The gate is built before the controller is initialised, so each later value has to be read live
// and not copied at construction.
TEST(AppLockGateState, WhatTheGateShowsFollowsTheController) {
  Lock lock;
  Callbacks callbacks{lock};
  auto gate = callbacks.make(english());
  int changes = 0;
  QObject::connect(gate.get(), &AppLockGateState::changed, [&] { ++changes; });
  EXPECT_FALSE(gate->initialized());
  lock.initialize(false);
  EXPECT_TRUE(gate->initialized());
  EXPECT_FALSE(gate->locked());
  EXPECT_GT(changes, 0);
  // Locks even though the app lock is switched off here. Quick unlock is then unavailable, and the
  // body falls to the password wording.
  lock.controller->lockForSessionTransition();
  EXPECT_TRUE(gate->locked());
  EXPECT_FALSE(gate->quickUnlockAvailable());
  EXPECT_EQ(gate->body(), english().text(QStringLiteral("appLockPasswordBody")));
  lock.openLock();
  EXPECT_FALSE(gate->locked());
}

TEST(AppLockGateState, QuickUnlockIsOfferedOnlyWhenEnabledAndBound) {
  Lock lock;
  Callbacks callbacks{lock};
  auto gate = callbacks.make(english());
  lock.initialize(true);
  EXPECT_TRUE(gate->quickUnlockAvailable());
  EXPECT_EQ(gate->body(), english().text(QStringLiteral("appLockBody")));
  // Guards the check above: if both keys gave the same sentence, the body would match whichever
  // one was chosen.
  EXPECT_NE(english().text(QStringLiteral("appLockBody")), english().text(QStringLiteral("appLockPasswordBody")));
  EXPECT_EQ(gate->unlockLabel(), QStringLiteral("Unlock"));
  EXPECT_EQ(gate->title(), english().text(QStringLiteral("appLockTitle")));
}

// With no text entered, runAttempt skips the callback and keeps its default reason. The app is
// still locked, so the attempt counts as failed and shows the general text.
TEST(AppLockGateState, AnEmptySubmitSendsNothingAndShowsTheFailure) {
  Lock lock;
  lock.initialize(false);
  lock.controller->lockForSessionTransition();
  Callbacks callbacks{lock};
  auto gate = callbacks.make(english());
  lock.scheduler.runTaskUntilIdle(gate->runAttempt(false));
  EXPECT_TRUE(callbacks.passwords.empty());
  EXPECT_TRUE(gate->failed());
  EXPECT_FALSE(gate->busy());
  EXPECT_EQ(gate->failureText(), QStringLiteral("Access confirmed, but the vault could not be unlocked. Try again."));
}

TEST(AppLockGateState, APasswordAttemptClearsTheFieldAtOnceAndFailsWhileStillLocked) {
  Lock lock;
  lock.initialize(false);
  lock.controller->lockForSessionTransition();
  Callbacks callbacks{lock};
  // Holds the callback open in virtual time, so the test can look at the gate in the middle of an
  // attempt.
  callbacks.delay = 5s;
  auto gate = callbacks.make(english());
  gate->setPassword(QStringLiteral("correct horse"));
  // By the time this returns, the attempt has set busy and taken the password out of the field,
  // with no virtual time passed.
  auto outcome = observe(gate->runAttempt(false));
  EXPECT_TRUE(gate->busy());
  EXPECT_TRUE(gate->password().isEmpty());
  // A second attempt while busy does nothing.
  lock.scheduler.runTaskUntilIdle(gate->runAttempt(true));
  EXPECT_EQ(callbacks.unlocks, 0);
  lock.scheduler.advanceBy(5s);
  ASSERT_TRUE(outcome->done);
  // Exactly one entry: the password reached the callback whole although the field was already
  // empty, and the refused second attempt added nothing.
  EXPECT_EQ(callbacks.passwords, (std::vector<std::string>{"correct horse"}));
  EXPECT_EQ(callbacks.fieldDuringCall, QString());
  EXPECT_EQ(callbacks.busyDuringCall, true);
  EXPECT_FALSE(gate->busy());
  EXPECT_TRUE(gate->failed());
}

// The callback gives the same answer, other, in both cases. Only the lock differs: opened means
// locked() is false and failed stays false, refused means it is true and the failure shows.
TEST(AppLockGateState, AQuickAttemptThatOpensTheLockShowsNoFailure) {
  struct Case {
    const char* name;
    bool opens;
    bool failed;
  };
  const std::vector<Case> cases = {{"opened", true, false}, {"refused", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lock lock;
    lock.initialize(true);
    lock.controller->lockForSessionTransition();
    Callbacks callbacks{lock};
    callbacks.unlockOpens = c.opens;
    auto gate = callbacks.make(english());
    lock.scheduler.runTaskUntilIdle(gate->runAttempt(true));
    EXPECT_EQ(callbacks.unlocks, 1);
    EXPECT_EQ(gate->failed(), c.failed);
    EXPECT_FALSE(gate->busy());
  }
}

// Follows each reason from the callback's answer to the displayed sentence. The wrong-password
// text comes from AppLockGateCopy and the other two from the message catalogue, so the Italian
// cases cover both sources.
TEST(AppLockGateState, TheFailureTextSaysWhyTheAttemptLeftTheAppLocked) {
  const QString general = QStringLiteral("Access confirmed, but the vault could not be unlocked. Try again.");
  const QString wrong = QStringLiteral("The password is wrong. Try again.");
  const QString unreachable = QStringLiteral("The Zelvane server cannot be reached. Try again when you are online.");
  struct Case {
    const char* name;
    bool quick;
    LocalUnlockFailure answer;
    ZelvaneLocalizations localizations;
    QString text;
  };
  const std::vector<Case> cases = {
      {"wrong password", false, LocalUnlockFailure::wrongPassword, english(), wrong},
      {"server unreachable", false, LocalUnlockFailure::serverUnreachable, english(), unreachable},
      {"other", false, LocalUnlockFailure::other, english(), general},
      {"quick, server unreachable", true, LocalUnlockFailure::serverUnreachable, english(), unreachable},
      {"quick, other", true, LocalUnlockFailure::other, english(), general},
      {"wrong password, Italian", false, LocalUnlockFailure::wrongPassword,
       ZelvaneLocalizations(ZelvaneLocalizations::italian()), QStringLiteral("La password è sbagliata. Riprova.")},
      {"server unreachable, Italian", false, LocalUnlockFailure::serverUnreachable,
       ZelvaneLocalizations(ZelvaneLocalizations::italian()),
       QStringLiteral("Il server di Zelvane non è raggiungibile. Riprova quando sei online.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lock lock;
    // The quick cases also enable the app lock; the password cases leave it off and rely on the
    // session transition to lock.
    lock.initialize(c.quick);
    lock.controller->lockForSessionTransition();
    Callbacks callbacks{lock};
    callbacks.answer = c.answer;
    auto gate = callbacks.make(c.localizations);
    // Needed for the password cases, since an empty field would skip the callback and lose the
    // scripted answer. The quick cases ignore it.
    gate->setPassword(QStringLiteral("entered"));
    lock.scheduler.runTaskUntilIdle(gate->runAttempt(c.quick));
    EXPECT_TRUE(gate->failed());
    EXPECT_EQ(gate->failureText(), c.text);
    // The next attempt tells its own end: a general failure after this one.
    callbacks.answer = LocalUnlockFailure::other;
    // The first password attempt emptied the field, so it has to be filled again before the
    // callback can be reached a second time.
    gate->setPassword(QStringLiteral("entered again"));
    lock.scheduler.runTaskUntilIdle(gate->runAttempt(c.quick));
    EXPECT_EQ(gate->failureText(), c.localizations.text(QStringLiteral("authVaultUnlockError")));
  }
}

// The callback's bool becomes showPassword() directly. Busy has to be true during the call and
// false after it in both cases, so a refusal leaves the button usable.
TEST(AppLockGateState, UsePasswordOpensTheFieldOnlyWhenTheFallbackAgrees) {
  for (const bool agrees : {true, false}) {
    SCOPED_TRACE(agrees);
    Lock lock;
    lock.initialize(false);
    lock.controller->lockForSessionTransition();
    Callbacks callbacks{lock};
    callbacks.fallbackAnswer = agrees;
    auto gate = callbacks.make(english());
    lock.scheduler.runTaskUntilIdle(gate->runBeginPassword());
    EXPECT_EQ(callbacks.busyDuringCall, true);
    EXPECT_EQ(gate->showPassword(), agrees);
    EXPECT_FALSE(gate->busy());
  }
}

// The throw skips the assignment to showPassword_, so the field stays closed. The exception still
// reaches the caller, but only after busy_ has been set back.
TEST(AppLockGateState, AFailingFallbackPropagatesOnceTheBusyFlagIsBack) {
  Lock lock;
  lock.initialize(false);
  lock.controller->lockForSessionTransition();
  Callbacks callbacks{lock};
  callbacks.fallbackFails = true;
  auto gate = callbacks.make(english());
  EXPECT_THROW(lock.scheduler.runTaskUntilIdle(gate->runBeginPassword()), StateError);
  EXPECT_FALSE(gate->busy());
  EXPECT_FALSE(gate->showPassword());
}

TEST(AppLockGateState, CancelClearsTheFieldAndTheFlags) {
  Lock lock;
  lock.initialize(false);
  lock.controller->lockForSessionTransition();
  Callbacks callbacks{lock};
  auto gate = callbacks.make(english());
  lock.scheduler.runTaskUntilIdle(gate->runBeginPassword());
  // Nothing has been typed yet, so this fails without a call and raises the failed flag that
  // cancel must lower.
  lock.scheduler.runTaskUntilIdle(gate->runAttempt(false));
  ASSERT_TRUE(gate->failed());
  gate->setPassword(QStringLiteral("half typed"));
  gate->cancelPassword();
  EXPECT_TRUE(gate->password().isEmpty());
  EXPECT_FALSE(gate->showPassword());
  EXPECT_FALSE(gate->failed());
}

// Compares each channel on its own with a tolerance of 12, to allow for small rendering
// differences. For #2255aa (34, 85, 170), a red of 46 passes and 47 does not.
bool near(QColor actual, QColor expected) {
  return std::abs(actual.red() - expected.red()) <= 12 && std::abs(actual.green() - expected.green()) <= 12 &&
         std::abs(actual.blue() - expected.blue()) <= 12;
}

// Whether any pixel of the rectangle is far from the canvas colour (something is drawn there).
bool drawsIn(const QImage& image, const QRect& area) {
  const QColor canvas = QColor::fromRgba(ZdsColors::canvas);
  // QRect's bottom() and right() are the last row and column inside the rectangle, hence <=. An
  // empty rectangle runs no loop and counts as nothing drawn. Callers first clip the area to the
  // image, because pixelColor() needs coordinates within it.
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (!near(image.pixelColor(x, y), canvas)) return true;
    }
  }
  return false;
}

// Loads the wrapper page with the gate as its state and fails the test at once if the QML reports
// an error. Declare it after the gate, so that the view goes first and no binding outlives the
// object it reads.
struct GateView : testing::QmlTextView {
  explicit GateView(QObject* gate) : QmlTextView(kWrapper, {{"gate", QVariant::fromValue(gate)}}, QSize(480, 640)) {
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  }
  // isVisible() also takes hidden parents into account. A name that is not found counts as not
  // shown, so a false result alone does not prove that the item exists; the names are also checked
  // as shown in other states.
  bool shows(const char* name) {
    QQuickItem* found = item(name);
    return found != nullptr && found->isVisible();
  }
  QImage grab(const char* file) {
    // Real milliseconds for Qt's event loop to update bindings and draw. This does not move the
    // virtual scheduler, so an attempt that is waiting there keeps waiting during a grab.
    QTest::qWait(30);
    QImage image = view.grabWindow();
    testing::saveScreenshot(image, file);
    return image;
  }
};

// Walks one gate through the whole life of the lock, so each step starts from the state the
// previous one left. The sampled point (240, 320) is the centre of the 480 by 640 view, which the
// blue page fills whenever the app shows.
TEST(AppLockGateView, EachStateOfTheLockShowsItsScreen) {
  Lock lock;
  Callbacks callbacks{lock};
  auto gate = callbacks.make(english());
  GateView v(gate.get());
  const QColor blue("#2255aa");

  // Not initialised: the bare canvas, neither the app nor the lock screen.
  QImage image = v.grab("app_lock_gate_uninitialised.png");
  EXPECT_FALSE(v.shows("signedInApp"));
  EXPECT_FALSE(v.shows("appLockScreen"));
  EXPECT_TRUE(near(image.pixelColor(240, 320), QColor::fromRgba(ZdsColors::canvas)));

  // Unlocked: the app.
  lock.initialize(false);
  image = v.grab("app_lock_gate_unlocked.png");
  EXPECT_TRUE(v.shows("signedInApp"));
  EXPECT_FALSE(v.shows("appLockScreen"));
  EXPECT_TRUE(near(image.pixelColor(240, 320), blue));

  // Locked, password only: title, the password body and "Use password".
  lock.controller->lockForSessionTransition();
  image = v.grab("app_lock_gate_locked_en.png");
  EXPECT_FALSE(v.shows("signedInApp"));
  EXPECT_TRUE(v.shows("appLockScreen"));
  EXPECT_TRUE(v.shows("appLockPasswordBody"));
  EXPECT_TRUE(v.shows("local-unlock-use-password"));
  EXPECT_FALSE(v.shows("local-unlock-biometric"));
  EXPECT_FALSE(v.shows("local-unlock-password"));
  EXPECT_FALSE(v.shows("authVaultUnlockError"));
  EXPECT_EQ(v.item("appLockPasswordBody")->property("text").toString(),
            english().text(QStringLiteral("appLockPasswordBody")));
  EXPECT_FALSE(near(image.pixelColor(240, 320), blue));
  // A strip 480 wide and 20 high from the title's own corner. It can reach past the right edge of
  // the window, so the intersection keeps the scan inside the image.
  EXPECT_TRUE(drawsIn(image, v.item("appLockTitle")->mapRectToScene(QRectF(0, 0, 480, 20)).toRect() & image.rect()));

  // The password field.
  lock.scheduler.runTaskUntilIdle(gate->runBeginPassword());
  image = v.grab("app_lock_gate_password_en.png");
  EXPECT_TRUE(v.shows("local-unlock-password"));
  EXPECT_TRUE(v.shows("local-unlock-submit-password"));
  EXPECT_TRUE(v.shows("local-unlock-cancel"));
  EXPECT_FALSE(v.shows("local-unlock-use-password"));
  QQuickItem* field = v.item("local-unlock-password");
  EXPECT_EQ(field->property("echoMode").toInt(), 2);  // TextInput.Password
  EXPECT_EQ(field->property("passwordCharacter").toString(), QStringLiteral("\u2022"));
  const QRect fieldArea = field->mapRectToScene(QRectF(0, 0, field->width(), field->height())).toRect();
  EXPECT_TRUE(drawsIn(image, fieldArea & image.rect()));

  // Typing reaches the state; submitting clears the field and fails while locked.
  field->forceActiveFocus();
  for (const char key : std::string("secret")) QTest::keyClick(&v.view, key);
  EXPECT_EQ(gate->password(), QStringLiteral("secret"));
  // Return starts the attempt detached, so there is no task to await; running the scheduler until
  // idle brings it to its end.
  QTest::keyClick(&v.view, Qt::Key_Return);
  lock.scheduler.runUntilIdle();
  image = v.grab("app_lock_gate_failed_en.png");
  EXPECT_EQ(callbacks.passwords, (std::vector<std::string>{"secret"}));
  EXPECT_TRUE(field->property("text").toString().isEmpty());
  ASSERT_TRUE(v.shows("authVaultUnlockError"));
  QQuickItem* failure = v.item("authVaultUnlockError");
  // The callback's default answer is other, hence the general sentence although a password was
  // entered.
  EXPECT_EQ(failure->property("text").toString(),
            QStringLiteral("Access confirmed, but the vault could not be unlocked. Try again."));
  const QRect failureArea = failure->mapRectToScene(QRectF(0, 0, failure->width(), failure->height())).toRect();
  EXPECT_TRUE(drawsIn(image, failureArea & image.rect()));

  // Unlocked again: the app.
  lock.openLock();
  image = v.grab("app_lock_gate_reopened.png");
  EXPECT_TRUE(v.shows("signedInApp"));
  EXPECT_TRUE(near(image.pixelColor(240, 320), blue));
}

// The lock stays locked throughout; only the retain flag changes. While it is set the app page
// wins over the lock screen, and clearing it brings the lock screen back without any new event
// from the controller.
TEST(AppLockGateView, TheRetainedNavigatorShowsTheAppWhileLocked) {
  Lock lock;
  lock.initialize(false);
  lock.controller->lockForSessionTransition();
  Callbacks callbacks{lock};
  auto gate = callbacks.make(english());
  gate->setRetainsApp(true);
  GateView v(gate.get());
  const QImage image = v.grab("app_lock_gate_retained.png");
  EXPECT_TRUE(v.shows("signedInApp"));
  EXPECT_FALSE(v.shows("appLockScreen"));
  EXPECT_TRUE(near(image.pixelColor(240, 320), QColor("#2255aa")));
  gate->setRetainsApp(false);
  QTest::qWait(30);
  EXPECT_TRUE(v.shows("appLockScreen"));
}

// Whether the lock is enabled decides between the quick button and the password-only body; "Use
// password" is offered either way. The Italian cases check that the texts follow the gate's
// localizations.
TEST(AppLockGateView, QuickUnlockAndTheLanguagesOfTheLockScreen) {
  struct Case {
    const char* name;
    bool enabled;
    ZelvaneLocalizations localizations;
    const char* shot;
  };
  const std::vector<Case> cases = {
      {"quick, English", true, english(), "app_lock_gate_quick_en.png"},
      {"quick, Italian", true, ZelvaneLocalizations(ZelvaneLocalizations::italian()), "app_lock_gate_quick_it.png"},
      {"password, Italian", false, ZelvaneLocalizations(ZelvaneLocalizations::italian()),
       "app_lock_gate_locked_it.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lock lock;
    lock.initialize(c.enabled);
    lock.controller->lockForSessionTransition();
    Callbacks callbacks{lock};
    const ZelvaneLocalizations texts = c.localizations;
    auto gate = callbacks.make(c.localizations);
    GateView v(gate.get());
    const QImage image = v.grab(c.shot);
    EXPECT_EQ(v.shows("local-unlock-biometric"), c.enabled);
    EXPECT_TRUE(v.shows("local-unlock-use-password"));
    // One string serves as both the item's object name and its catalogue key, so it finds the item
    // and the text expected in it.
    const char* body = c.enabled ? "appLockBody" : "appLockPasswordBody";
    ASSERT_TRUE(v.shows(body));
    EXPECT_EQ(v.item(body)->property("text").toString(), texts.text(QString::fromLatin1(body)));
    EXPECT_EQ(v.item("appLockTitle")->property("text").toString(), texts.text(QStringLiteral("appLockTitle")));
    if (c.enabled) {
      QQuickItem* button = v.item("local-unlock-biometric");
      const QRect area = button->mapRectToScene(QRectF(0, 0, button->width(), button->height())).toRect();
      EXPECT_TRUE(drawsIn(image, area & image.rect()));
      // The quick attempt runs from the button.
      QTest::mouseClick(&v.view, Qt::LeftButton, Qt::NoModifier, area.center());
      lock.scheduler.runUntilIdle();
      EXPECT_EQ(callbacks.unlocks, 1);
    }
  }
}

// Looks at the password screen twice in each language: while an attempt waits and after it has
// failed.
TEST(AppLockGateView, TheBusyAndFailedPasswordScreenInBothLanguages) {
  struct Case {
    const char* name;
    ZelvaneLocalizations localizations;
    const char* busyShot;
    const char* failedShot;
  };
  const std::vector<Case> cases = {
      {"English", english(), "app_lock_gate_busy_en.png", "app_lock_gate_failed_typed_en.png"},
      {"Italian", ZelvaneLocalizations(ZelvaneLocalizations::italian()), "app_lock_gate_busy_it.png",
       "app_lock_gate_failed_it.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lock lock;
    lock.initialize(false);
    lock.controller->lockForSessionTransition();
    Callbacks callbacks{lock};
    callbacks.delay = 5s;
    const ZelvaneLocalizations texts = c.localizations;
    auto gate = callbacks.make(c.localizations);
    GateView v(gate.get());
    // The 5s delay applies to the fallback as well, so time has to advance once before the field
    // opens and again before the attempt ends.
    auto opening = observe(gate->runBeginPassword());
    lock.scheduler.advanceBy(5s);
    ASSERT_TRUE(opening->done);
    gate->setPassword(QStringLiteral("secret"));
    auto attempt = observe(gate->runAttempt(false));
    // The attempt is still waiting in virtual time, so this picture shows the busy screen: both
    // buttons disabled and the field already emptied.
    v.grab(c.busyShot);
    for (const char* button : {"local-unlock-submit-password", "local-unlock-cancel"}) {
      EXPECT_FALSE(v.item(button)->isEnabled()) << button;
    }
    EXPECT_EQ(v.item("local-unlock-password")->property("text").toString(), QString());
    lock.scheduler.advanceBy(5s);
    ASSERT_TRUE(attempt->done);
    v.grab(c.failedShot);
    // The end of the attempt has to enable submitting again, or the user could not retry after a
    // failure.
    EXPECT_TRUE(v.item("local-unlock-submit-password")->isEnabled());
    ASSERT_TRUE(v.shows("authVaultUnlockError"));
    EXPECT_EQ(v.item("authVaultUnlockError")->property("text").toString(),
              texts.text(QStringLiteral("authVaultUnlockError")));
    EXPECT_EQ(v.item("local-unlock-password")->property("label").toString(),
              texts.text(QStringLiteral("authPasswordLabel")));
  }
}

}  // namespace
}  // namespace zelvane
