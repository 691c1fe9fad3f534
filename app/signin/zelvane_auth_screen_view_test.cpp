// The sign-in screen's view offscreen over its controller on the loopback
// fakes: every panel and mode, busy, the vault-unlock gate and Arabic, with
// screenshots in the build folder.
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include "app/design/controls/zds_controls_style.h"
#include "app/signin/zelvane_auth_screen_rig_fake.h"
#include "app/signin/zelvane_email_code_dialog.h"
#include "tests/support/quick_render.h"

namespace zelvane {
namespace {

using testing::nearColour;
using testing::sceneBox;

using Rig = testing::AuthScreenRig;
using testing::kEmail;
using testing::kPassword;

// The controller arrives through the root's own property, which the initial property map fills in.
// The rectangle paints the page colour F5F4F0 behind the screen, the same value inkedPixels
// measures against, so the two must change together.
constexpr const char* kWrapper = R"(import QtQuick
import Zelvane
ZdsAppScope {
    id: root
    property QtObject controller
    Rectangle { anchors.fill: parent; color: "#FFF5F4F0" }
    ZelvaneAuthScreen { anchors.fill: parent; controller: root.controller }
})";

// One offscreen window over one controller. The controller is shared with the test, while QML gets
// only a raw pointer to it, so this struct keeps it alive for as long as the window exists.
struct AuthView {
  explicit AuthView(std::shared_ptr<ZelvaneAuthScreenController> screen, int width = 560, int height = 1000)
      : controller(std::move(screen)) {
    // Done before the window below loads any QML, because Qt Quick Controls settles on its style
    // when the first controls load.
    ZdsControlsStyle::select();
    view = std::make_unique<testing::QmlTextView>(
        kWrapper,
        QVariantMap{
            {"controller", QVariant::fromValue<QObject*>(controller.get())}, {"width", width}, {"height", height}},
        QSize(width, height));
    // A non-fatal check, since the ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(view->error.isEmpty()) << view->error.toStdString();
    // Runs the event loop for a moment so that bindings, layout and a first frame can settle
    // before a test looks up items.
    QTest::qWait(60);
  }
  // The visible item of that name (panels that are not shown hide theirs).
  QQuickItem* shown(const char* name) { return find(view->view.rootObject(), QString::fromUtf8(name), true); }
  // Also finds items inside hidden panels. Use it to read the state of a control whose panel is
  // not on show, such as the multi-factor buttons during a sign-up.
  QQuickItem* any(const char* name) { return find(view->view.rootObject(), QString::fromUtf8(name), false); }
  // Depth-first search of the visual tree that returns the first match in child order. With
  // visibleOnly a hidden item ends the search of its whole branch, so a name inside a hidden panel
  // gives null.
  static QQuickItem* find(QQuickItem* item, const QString& name, bool visibleOnly) {
    if (visibleOnly && !item->isVisible()) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems()) {
      if (QQuickItem* found = find(child, name, visibleOnly)) return found;
    }
    return nullptr;
  }
  // Waits before grabbing so that a change made just before the call has time to be drawn. The
  // image covers the whole window, so positions from sceneBox can be used to read its pixels.
  QImage grab(const char* name) {
    QTest::qWait(60);
    const QImage image = view->view.grabWindow();
    EXPECT_FALSE(testing::saveScreenshot(image, QString::fromLatin1(name)).isEmpty());
    return image;
  }
  // A hidden or absent item gives an empty string, so a comparison fails with a readable message
  // and no null pointer is followed.
  QString text(const char* name) {
    QQuickItem* item = shown(name);
    return item ? item->property("text").toString() : QString();
  }

  // Declared before the window: members are destroyed in reverse order, so the QML that points at
  // the controller goes first.
  std::shared_ptr<ZelvaneAuthScreenController> controller;
  std::unique_ptr<testing::QmlTextView> view;
};

// Pixels of the image that differ clearly from the page's background.
int inkedPixels(const QImage& image) {
  int count = 0;
  // Looks at every second pixel both ways, a quarter of the image. A 560 by 1000 image gives 280 *
  // 500 = 140,000 samples.
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) {
      const QColor c = image.pixelColor(x, y);
      // Adds up the distance of the three channels. A pixel 20 away on each channel reaches 60 and
      // is not counted; the dark 17120B gives 222 + 226 + 229 = 677 and is.
      if (std::abs(c.red() - 0xF5) + std::abs(c.green() - 0xF4) + std::abs(c.blue() - 0xF0) > 60) ++count;
    }
  }
  return count;
}

TEST(ZelvaneAuthScreenViewTest, SignInAndSignUpShowTheirFields) {
  Rig rig;
  AuthView signIn(rig.screen(ZelvaneAuthMode::signIn));
  ASSERT_NE(signIn.shown("auth-sign-in-form"), nullptr);
  EXPECT_EQ(signIn.shown("auth-referral-code-field"), nullptr);
  EXPECT_EQ(signIn.shown("auth-lockout-note"), nullptr);
  EXPECT_EQ(signIn.text("auth-eyebrow"), "PROTECTED ACCESS");
  EXPECT_EQ(signIn.text("auth-title"), "Open your Zelvane vault.");
  EXPECT_TRUE(signIn.shown("auth-mode-switch")->isEnabled());
  // A low bar that tells a drawn form from a blank page; it does not check how the form looks.
  EXPECT_GT(inkedPixels(signIn.grab("auth_screen_sign_in.png")), 500);

  AuthView signUp(rig.screen(ZelvaneAuthMode::registerAccount));
  ASSERT_NE(signUp.shown("auth-referral-code-field"), nullptr);
  ASSERT_NE(signUp.shown("auth-lockout-note"), nullptr);
  EXPECT_EQ(signUp.shown("auth-referral-code-field")->property("label").toString(), "Invite code (optional)");
  EXPECT_EQ(signUp.shown("auth-submit")->property("label").toString(), "Create account");
  signUp.grab("auth_screen_sign_up.png");
}

TEST(ZelvaneAuthScreenViewTest, BusyDisablesEveryControlButTheConfirmationButton) {
  Rig rig;
  // A sign-up: the new installation key registers and the e-mail code dialog
  // waits, so the screen stays busy.
  auto screen = rig.screen(ZelvaneAuthMode::registerAccount);
  AuthView view(screen);
  screen->submit("new@example.com", kPassword, "");
  // Busy alone is not enough, as it may be set before the dialog is up. The navigator's top may
  // also be empty, so it is tested before its controller is read.
  ASSERT_TRUE(QTest::qWaitFor(
      [&]() {
        const auto top = rig.navigator.top();
        return screen->busy() && top && qobject_cast<ZelvaneEmailCodeDialogController*>(top->controller());
      },
      5000));
  QTest::qWait(60);
  for (const char* name : {"auth-mode-switch", "auth-referral-code-field", "auth-submit", "current-recovery-entry",
                           "auth-mfa-verify", "auth-mfa-back"}) {
    SCOPED_TRACE(name);
    QQuickItem* item = view.any(name);
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->isEnabled());
  }
  // The confirmation panel is not on show here, so the button is looked up with any.
  EXPECT_TRUE(view.any("auth-confirmation-sign-in")->isEnabled());
  EXPECT_TRUE(view.shown("auth-submit-progress") != nullptr);
  view.grab("auth_screen_busy.png");
  // Cancelling the dialog ends the attempt without a message.
  qobject_cast<ZelvaneEmailCodeDialogController*>(rig.navigator.top()->controller())->cancel();
  // The attempt winds down asynchronously after the cancel, so the test waits for busy to clear
  // before it looks at the messages and controls.
  ASSERT_TRUE(QTest::qWaitFor([&]() { return !screen->busy(); }, 5000));
  EXPECT_TRUE(rig.snacks.empty());
  for (const char* name : {"auth-mode-switch", "auth-referral-code-field", "auth-submit", "current-recovery-entry"}) {
    EXPECT_TRUE(view.any(name)->isEnabled()) << name;
  }
}

TEST(ZelvaneAuthScreenViewTest, TheMultiFactorFormAndItsBusyButtons) {
  Rig rig;
  rig.bindDevice(rig.userId);
  // Enrolled before the submit, so that the password step leads to the code form instead of
  // finishing the sign-in.
  const std::string secret = rig.enrollTotp();
  auto screen = rig.screen();
  AuthView view(screen);
  rig.submit(*screen);
  QTest::qWait(30);
  ASSERT_NE(view.shown("auth-mfa-form"), nullptr);
  EXPECT_EQ(view.shown("auth-sign-in-form"), nullptr);
  EXPECT_EQ(view.shown("auth-mfa-verify")->property("label").toString(), "Verify code");
  view.grab("auth_screen_mfa.png");

  // Holds the attempt at the step after the code check, which gives the test time to see the form
  // while it is busy.
  rig.holdRehydration = true;
  screen->verifyMfa(QString::fromStdString(rig.totpNow(secret)));
  ASSERT_TRUE(QTest::qWaitFor([&]() { return !rig.rehydratePasswords.empty(); }, 5000));
  EXPECT_TRUE(screen->busy());
  EXPECT_FALSE(view.any("auth-mfa-verify")->isEnabled());
  EXPECT_FALSE(view.any("auth-mfa-back")->isEnabled());
  // Moving the fake scheduler forward lets the held attempt run to its end without real waiting.
  rig.z2.scheduler.advanceBy(Duration(1'000'000));
  ASSERT_TRUE(QTest::qWaitFor([&]() { return !screen->busy(); }, 5000));
  EXPECT_EQ(rig.authenticated, 1);
}

TEST(ZelvaneAuthScreenViewTest, TheConfirmationNotice) {
  Rig rig;
  rig.hosted.setSignUpConfirmationRequired(true);
  auto screen = rig.screen(ZelvaneAuthMode::registerAccount);
  AuthView view(screen);
  rig.submit(*screen, "new@example.com", kPassword);
  QTest::qWait(30);
  ASSERT_NE(view.shown("auth-email-confirmation"), nullptr);
  EXPECT_EQ(view.shown("auth-sign-in-form"), nullptr);
  view.grab("auth_screen_confirmation.png");
  screen->confirmationSignIn();
  QTest::qWait(30);
  ASSERT_NE(view.shown("auth-sign-in-form"), nullptr);
  // The screen was opened for a sign-up, so this label shows that the mode has changed as well as
  // the panel.
  EXPECT_EQ(view.shown("auth-submit")->property("label").toString(), "Sign in");
}

TEST(ZelvaneAuthScreenViewTest, TheGateAllowsOnlySignIn) {
  Rig rig;
  rig.vaultUnlockRequired = true;
  AuthView view(rig.screen(ZelvaneAuthMode::signIn));
  EXPECT_FALSE(view.shown("auth-mode-switch")->isEnabled());
  EXPECT_EQ(view.shown("auth-referral-code-field"), nullptr);
  EXPECT_EQ(view.shown("auth-lockout-note"), nullptr);
  view.grab("auth_screen_gate.png");
}

TEST(ZelvaneAuthScreenViewTest, ArabicMirrorsTheScreen) {
  Rig rig;
  rig.locale = ZelvaneLocale(QStringLiteral("ar"));
  AuthView view(rig.screen(ZelvaneAuthMode::signIn));
  EXPECT_TRUE(view.controller->rightToLeft());
  QQuickItem* title = view.shown("auth-title");
  ASSERT_NE(title, nullptr);
  // Only checks that the title is no longer the English one, so the Arabic wording can change
  // without touching this test.
  EXPECT_NE(title->property("text").toString(), "Open your Zelvane vault.");
  // The recovery link sits at the start edge: the right one.
  QQuickItem* link = view.shown("current-recovery-entry");
  ASSERT_NE(link, nullptr);
  const QRectF box = sceneBox(link);
  // 280 is half of the default 560 px width; a test with another width needs another limit.
  EXPECT_GT(box.center().x(), 280);
  view.grab("auth_screen_arabic.png");
}

// The switch fills its track in two equal segments inside the 3 px side, and
// the selected one is a whole dark pill: dark at both ends of its middle line, its four
// corners rounded off (the track shows there), in either mode.
TEST(ZelvaneAuthScreenViewTest, TheModeSwitchFillsItsTrackAndTheSelectedSegmentIsAWholePill) {
  const QColor dark(0x17, 0x12, 0x0B);
  for (const ZelvaneAuthMode mode : {ZelvaneAuthMode::signIn, ZelvaneAuthMode::registerAccount}) {
    const bool signIn = mode == ZelvaneAuthMode::signIn;
    SCOPED_TRACE(signIn ? "sign-in" : "sign-up");
    Rig rig;
    AuthView view(rig.screen(mode));
    QQuickItem* track = view.shown("segmentsBox");
    QQuickItem* first = view.shown("segment0");
    QQuickItem* second = view.shown("segment1");
    ASSERT_NE(track, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const QRectF trackBox = sceneBox(track);
    const QRectF firstBox = sceneBox(first);
    const QRectF secondBox = sceneBox(second);
    EXPECT_EQ(trackBox.width(), sceneBox(view.shown("auth-mode-switch")).width());
    EXPECT_NEAR(firstBox.left() - trackBox.left(), 3, 0.5);
    EXPECT_NEAR(trackBox.right() - secondBox.right(), 3, 0.5);
    EXPECT_NEAR(secondBox.left() - firstBox.right(), 3, 0.5);
    EXPECT_NEAR(firstBox.width(), secondBox.width(), 0.5);
    // The 9 is three gaps of 3 px: left side, middle and right side. A 409 px track leaves 400, so
    // each segment is 200 wide.
    EXPECT_NEAR(firstBox.width(), (trackBox.width() - 9) / 2, 0.5);

    const QImage image = view.grab(signIn ? "auth_mode_switch_sign_in.png" : "auth_mode_switch_sign_up.png");
    // Sign-up is the first segment and sign-in the second.
    const QRectF selected = signIn ? secondBox : firstBox;
    // Half the height is the radius of a full pill, so a point this far in from either end lies on
    // the middle line where the round end meets the straight part.
    const double r = selected.height() / 2;
    EXPECT_TRUE(nearColour(image.pixelColor(QPointF(selected.left() + r, selected.center().y()).toPoint()), dark, 6));
    EXPECT_TRUE(nearColour(image.pixelColor(QPointF(selected.right() - r, selected.center().y()).toPoint()), dark, 6));
    // The right and bottom edges of a QRectF lie one past the last pixel, so -3 there matches +2
    // on the other sides. With left 0 and width 100, both hit the third pixel in: 2 and 97.
    for (const QPointF corner : {selected.topLeft() + QPointF(2, 2), selected.topRight() + QPointF(-3, 2),
                                 selected.bottomLeft() + QPointF(2, -3), selected.bottomRight() + QPointF(-3, -3)}) {
      const QColor at = image.pixelColor(corner.toPoint());
      // The wide tolerance makes this check stricter, since a corner that is merely a little
      // lighter than the pill still fails.
      EXPECT_FALSE(nearColour(at, dark, 40))
          << "corner " << corner.x() << "," << corner.y() << " " << at.name().toStdString();
    }
  }
}

}  // namespace
}  // namespace zelvane
