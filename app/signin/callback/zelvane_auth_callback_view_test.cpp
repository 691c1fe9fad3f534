// The auth callback screen rendered offscreen over its controller: every
// state it reaches here, a link's error text, and the password form with a
// failure message; busy disables the form. Screenshots go into the build folder.
#include <gtest/gtest.h>

#include <QImage>
#include <QQuickItem>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/recovery/z7_level2_recovery_exception.h"
#include "app/screen_kit/frame_scheduler_fake.h"
#include "app/signin/callback/zelvane_auth_callback_screen.h"
#include "app/signin/signin_screen_view_fake.h"

namespace zelvane {
namespace {

using State = ZelvaneAuthCallbackState;

// The window needs a root with a `controller` property, which is handed on to the screen. The
// background is fully opaque (the first two digits of the colour are the alpha), so the pixels
// sampled from screenshots do not depend on what lies behind the window.
constexpr const char* kWrapper = R"(import QtQuick
import Zelvane
Rectangle {
    id: root
    property QtObject controller
    color: "#FFF4F1EA"
    ZelvaneAuthCallbackScreen { anchors.fill: parent; controller: root.controller }
})";

// Opens the password form; the tests that are not about the table of links start from it.
constexpr const char* kLevel2 = "/auth/callback?type=recovery&z7_level2=1";
constexpr const char* kGoodPassword = "Recover-2026!x";

// Joins the real controller to the real QML screen, with fakes for time, frames and navigation.
// The callbacks capture this object's address, so it must not be moved.
struct CallbackView {
  explicit CallbackView(std::string route, const char* language = "en", int width = 420, int height = 820) {
    ZelvaneAuthCallbackInputs inputs;
    inputs.routeName = std::move(route);
    inputs.locale = ZelvaneLocale(QString::fromLatin1(language));
    inputs.authenticationGeneration = 1;
    // Fixed at the value the controller is built with. A sign-out is therefore played by calling
    // setAuthenticationGeneration on the controller.
    inputs.currentAuthenticationGeneration = [] { return std::int64_t{1}; };
    inputs.clearInvalidatedAuthenticationAttempt = [](std::optional<std::string>) -> QCoro::Task<void> { co_return; };
    // The password is ignored, as these tests look at the form. Delay and failure are read when a
    // step runs, so a test can change them between clicks.
    inputs.level2PasswordHandler = [this](std::string) -> QCoro::Task<void> {
      if (handlerDelay > Duration::zero()) co_await scheduler.sleepFor(handlerDelay);
      if (failure) std::rethrow_exception(failure);
    };
    inputs.replaceRoute = [this](const std::string& route, std::exception_ptr) { routes.push_back(route); };
    inputs.frames = &frames;
    inputs.use24HourTime = true;
    // Must exist before the view, which is given its bare pointer. As the view is declared last,
    // it is also destroyed before the controller.
    controller = std::make_unique<ZelvaneAuthCallbackScreen>(std::move(inputs));
    screen = std::make_unique<testing::SigninScreenView>(kWrapper, controller.get(), QSize(width, height));
  }
  // Draws the controller's first frame, which ends the loading state, and then runs the Qt event
  // loop for a moment so that the QML can follow.
  void drawFirstFrame() {
    frames.drawFrame();
    QTest::qWait(40);
  }
  QQuickItem* find(const char* name) { return screen->find(name); }
  bool shown(const char* name) { return screen->shown(name); }
  QRectF box(QQuickItem* of) { return screen->box(of); }
  // Sets the text directly instead of sending keys, so focus and key handling play no part. A
  // missing field is a fatal failure here, but it leaves just this helper; the calling test goes
  // on.
  void type(const char* field, const QString& text) {
    QQuickItem* item = find(field);
    ASSERT_NE(item, nullptr) << field;
    item->setProperty("text", text);
  }
  void click(const char* name) { screen->click(name); }
  QImage grab(const std::string& name) { return screen->grab(name); }
  // Reads the image at the item's own coordinates, so it expects one image pixel per unit of
  // layout.
  QColor glyphColour(const QImage& image) {
    // The darkest-or-most-saturated pixel of the tile's glyph.
    const QRect tile = box(find("auth-callback-status-tile")).toAlignedRect();
    QColor best(Qt::white);
    // Leaves out 8 pixels on every side, so the edge and corners of the tile are not taken for the
    // glyph. A 48-pixel tile starting at 100 would be read from 108 to 138.
    for (int y = tile.top() + 8; y < tile.bottom() - 8; ++y) {
      for (int x = tile.left() + 8; x < tile.right() - 8; ++x) {
        const QColor c(image.pixel(x, y));
        // The darkest pixel wins, and the first one among equals. The search starts from white, so
        // a tile with nothing to read gives white, whose saturation of 0 fails the check on the
        // link states.
        if (c.lightness() < best.lightness()) best = c;
      }
    }
    return best;
  }

  VirtualScheduler scheduler;
  SteppedFrameScheduler frames;
  std::exception_ptr failure;
  Duration handlerDelay = Duration::zero();
  std::vector<std::string> routes;
  std::unique_ptr<ZelvaneAuthCallbackScreen> controller;
  std::unique_ptr<testing::SigninScreenView> screen;
};

// A null item gives an empty string, just like an item without text. A match with a text that is
// not empty therefore also proves that the item was found.
QString textOf(QQuickItem* item) { return item ? item->property("text").toString() : QString(); }

TEST(ZelvaneAuthCallbackViewTest, EachStateOfALink) {
  struct Case {
    const char* file;
    const char* route;
    State state;
    bool signIn;
    bool message;
    int hue;  // of the status glyph, -1 for the dark ink
  };
  // The last row has markup in its error text, so the notice is also rendered with tags in it. The
  // hues separate the calm states (150) from the errors (2).
  const std::vector<Case> cases = {
      {"auth_callback_neutral.png", "/auth/callback", State::neutral, true, false, 150},
      {"auth_callback_native_handoff.png", "/auth/callback?platform=windows#access_token=abc", State::nativeHandoff,
       false, false, 150},
      {"auth_callback_error.png", "/auth/callback?platform=android", State::error, true, false, 2},
      {"auth_callback_error_link_text.png",
       "/auth/callback?platform=ios#error_description=<b>Email+link+is+invalid</b>+or+has+expired", State::error, true,
       true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    CallbackView view(c.route);
    // Checked before the first frame is drawn, as the spinner belongs to the loading state and
    // must be gone afterwards.
    EXPECT_TRUE(view.find("auth-callback-spinner")->isVisible());
    view.grab(std::string("auth_callback_loading.png"));
    view.drawFirstFrame();
    // Stops the case on a wrong state, since everything below would then compare against another
    // page.
    ASSERT_EQ(view.controller->state(), c.state);
    const QImage image = view.grab(c.file);
    EXPECT_EQ(textOf(view.find("auth-callback-title")), view.controller->title());
    EXPECT_EQ(textOf(view.find("auth-callback-body")), view.controller->body());
    EXPECT_EQ(view.shown("auth-callback-sign-in"), c.signIn);
    EXPECT_EQ(view.shown("auth-callback-message"), c.message);
    EXPECT_FALSE(view.shown("auth-callback-password-form"));
    EXPECT_FALSE(view.shown("auth-callback-spinner"));
    const QColor glyph = view.glyphColour(image);
    // For 150, hues from 138 to 162 pass. For 2 it is 0 to 14, because Qt counts hues from 0 to
    // 359 and a red at 355 would not wrap round.
    EXPECT_NEAR(glyph.hslHue(), c.hue, 12) << glyph.name().toStdString();
    // The hue of a nearly grey pixel means little, so the colour must also be strong enough.
    EXPECT_GT(glyph.hslSaturation(), 80) << glyph.name().toStdString();
    if (c.signIn) {
      view.click("auth-callback-sign-in");
      EXPECT_EQ(view.routes, (std::vector<std::string>{"/login"}));
    }
  }
}

TEST(ZelvaneAuthCallbackViewTest, TheLinksErrorTextIsPlainText) {
  CallbackView view("/auth/callback?platform=ios#error_description=<b>Email+link+is+invalid</b>+or+has+expired");
  view.drawFirstFrame();
  const QString expected = QStringLiteral("<b>Email link is invalid</b> or has expired");
  EXPECT_EQ(view.controller->message(), expected);
  // The notice's own text keeps the tags as characters.
  bool found = false;
  // A std::function, because the lambda has to call itself for the children; it captures the
  // variable by reference to do so.
  std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
    if (item->property("text").toString() == expected) {
      found = true;
      EXPECT_EQ(item->property("textFormat").toInt(), 0);  // Text.PlainText
    }
    for (QQuickItem* child : item->childItems()) visit(child);
  };
  // Starts at the notice, so the title and body of the page cannot provide the match.
  visit(view.find("auth-callback-message"));
  // Without this the test would pass if no item had the text, as the format check would then not
  // run.
  EXPECT_TRUE(found);
}

// The steps build on each other in one view: the entries survive a failed check and a refusal, and
// success empties them.
TEST(ZelvaneAuthCallbackViewTest, ThePasswordFormItsValidationAMessageBusyAndSuccess) {
  CallbackView view(kLevel2);
  view.drawFirstFrame();
  ASSERT_EQ(view.controller->state(), State::passwordRecovery);
  view.grab("auth_callback_password_form.png");
  EXPECT_TRUE(view.shown("callback-password-new-field"));
  EXPECT_TRUE(view.shown("callback-password-confirm-field"));
  EXPECT_EQ(view.find("callback-password-new-field")->property("echoMode").toInt(), 2);  // TextInput.Password
  // The form's glyph is drawn in dark ink, so lightness is checked here instead of a hue.
  EXPECT_EQ(view.glyphColour(view.screen->window().grabWindow()).lightness() < 80, true);

  view.type("callback-password-new-field", QString::fromLatin1(kGoodPassword));
  view.type("callback-password-confirm-field", QStringLiteral("different"));
  view.click("callback-password-update-button");
  EXPECT_TRUE(view.shown("callback-password-confirm-error"));
  EXPECT_EQ(textOf(view.find("callback-password-confirm-error")),
            QStringLiteral("Enter the current password and confirm the new password."));
  view.grab("auth_callback_password_validation.png");

  view.failure = std::make_exception_ptr(Z7Level2PasswordMismatchException());
  // Just the confirmation is typed again; the new password is still in its field from the first
  // try.
  view.type("callback-password-confirm-field", QString::fromLatin1(kGoodPassword));
  view.click("callback-password-update-button");
  QTest::qWait(30);
  EXPECT_EQ(
      view.controller->message(),
      QStringLiteral("This is not the new password you chose during this recovery. Enter that password to finish."));
  EXPECT_TRUE(view.shown("auth-callback-message"));
  // The form stays filled for a retry.
  EXPECT_EQ(textOf(view.find("callback-password-new-field")), QString::fromLatin1(kGoodPassword));
  view.grab("auth_callback_password_message.png");

  // While the handler runs every control of the form is disabled.
  view.failure = nullptr;
  // Virtual time: the short real waits below do not bring the handler closer to its end, so the
  // busy state holds until the scheduler is advanced.
  view.handlerDelay = std::chrono::seconds(5);
  view.click("callback-password-update-button");
  ASSERT_TRUE(view.controller->busy());
  QTest::qWait(30);
  // The sign-in button is included although it lies outside the form, so the user cannot leave in
  // the middle of a password change.
  for (const char* name : {"callback-password-new-field", "callback-password-confirm-field",
                           "callback-password-update-button", "auth-callback-sign-in"}) {
    EXPECT_FALSE(view.find(name)->isEnabled()) << name;
  }
  EXPECT_TRUE(view.shown("callback-password-busy"));
  view.grab("auth_callback_password_busy.png");
  view.scheduler.advanceBy(std::chrono::seconds(6));
  QTest::qWait(30);
  EXPECT_EQ(view.controller->state(), State::passwordRecoverySuccess);
  // The field was filled a moment ago, so the text was removed by the success and not by a new
  // form.
  EXPECT_EQ(textOf(view.find("callback-password-new-field")), QString());
  EXPECT_TRUE(view.shown("auth-callback-continue"));
  EXPECT_FALSE(view.shown("auth-callback-sign-in"));
  view.grab("auth_callback_password_success.png");
  view.click("auth-callback-continue");
  EXPECT_EQ(view.routes, (std::vector<std::string>{"/"}));
}

TEST(ZelvaneAuthCallbackViewTest, NeedsSignInAfterASignOut) {
  CallbackView view(kLevel2);
  view.drawFirstFrame();
  // A generation other than the 1 the view was built with ends the open attempt, even with no
  // handler running.
  view.controller->setAuthenticationGeneration(2);
  QTest::qWait(30);
  EXPECT_EQ(view.controller->state(), State::needsSignIn);
  view.grab("auth_callback_needs_sign_in.png");
  EXPECT_TRUE(view.shown("auth-callback-sign-in"));
  // The form has to go along with the attempt; a password typed now would have nothing to belong
  // to.
  EXPECT_FALSE(view.shown("auth-callback-password-form"));
  EXPECT_EQ(textOf(view.find("auth-callback-title")), QStringLiteral("Link confirmed"));
}

}  // namespace
}  // namespace zelvane
