// The interrupted-setup question: its texts by language, its two bodies, the
// answers of its buttons, of a press outside it and of a route closed without
// a choice, and its view offscreen (both bodies, and Arabic right to left).
#include "app/signin/z7_interrupted_setup_dialog.h"

#include <gtest/gtest.h>

#include <QTest>

#include <set>
#include <string>

#include "app/core/async/run_to_completion.h"
#include "app/screen_kit/zelvane_dialog_context_fake.h"
#include "tests/support/quick_render.h"

namespace zelvane {
namespace {

using testing::DialogStage;

// Runs a code through ZelvaneLocale first, as the dialog does, so that a deprecated code is
// replaced before the lookup.
std::string languageOf(const char* code) { return ZelvaneLocale(code).languageCode().toStdString(); }

// Spells the English texts out in full: they are initialised by position, so a swapped or edited
// text shows up as a mismatch here.
TEST(Z7AccessRobustnessCopyTest, EachOfTheTenLanguagesHasItsSetAndEveryOtherGetsEnglish) {
  const Z7AccessRobustnessCopy& english = Z7AccessRobustnessCopy::forLanguage("en");
  EXPECT_EQ(english.dialogTitle, "Restart vault setup?");
  EXPECT_EQ(english.bodyOtherDevice,
            "Vault setup was started on another device and was interrupted. You can restart it on this device. Only "
            "the unfinished setup is discarded; what you have already saved is not touched.");
  EXPECT_EQ(english.bodyThisDevice,
            "Vault setup on this device was interrupted before it finished. You can restart it from the beginning. "
            "Only the unfinished setup is discarded.");
  EXPECT_EQ(english.restartAction, "Restart setup");
  EXPECT_EQ(english.cancelAction, "Cancel");
  EXPECT_EQ(english.passwordNeeded, "Enter your password to restart vault setup.");
  EXPECT_EQ(english.restartNoLongerPossible,
            "You can no longer restart vault setup yourself for this account. Contact support to continue.");
  EXPECT_EQ(english.setupOpenElsewhere,
            "Vault setup is open on another device. Continue there, or try again in 15 minutes.");

  // "nl" has no set; "iw" reads "he", which has none either.
  for (const char* code : {"nl", "iw", "he", ""}) {
    SCOPED_TRACE(code);
    // Compares addresses, not text, so it proves the fallback is the one English object.
    EXPECT_EQ(&Z7AccessRobustnessCopy::forLanguage(languageOf(code)), &english);
  }
  EXPECT_EQ(languageOf("iw"), "he");
  const Z7AccessRobustnessCopy& portuguese = Z7AccessRobustnessCopy::forLanguage("pt");
  // The first and the fourth field of the positional list together show that the entry is lined up
  // with the struct.
  EXPECT_EQ(portuguese.dialogTitle, "Reiniciar a configuração do cofre?");
  EXPECT_EQ(portuguese.restartAction, "Reiniciar configuração");

  // Seeded with the English title, so an insert fails when a set repeats English or another
  // language's title.
  std::set<std::string_view> titles{english.dialogTitle};
  for (const char* code : {"it", "fr", "de", "es", "zh", "ar", "ja", "pt", "ko", "ru"}) {
    const Z7AccessRobustnessCopy& copy = Z7AccessRobustnessCopy::forLanguage(code);
    EXPECT_NE(&copy, &english) << code;
    EXPECT_TRUE(titles.insert(copy.dialogTitle).second) << code;
    // The waiting time is written inside each translation, so a change to one has to reach all of
    // them.
    EXPECT_NE(copy.setupOpenElsewhere.find("15"), std::string_view::npos) << code;
  }
}

// Gives null when the top route belongs to another controller type. It sees the topmost dialog
// only, so with two open the lower one must be fetched before the second is shown.
Z7InterruptedSetupDialogController* topController(DialogStage& stage) {
  return qobject_cast<Z7InterruptedSetupDialogController*>(stage.navigator().top()->controller());
}

// Each block closes what it opened, so the next starts with no dialog left on the shared stage.
// The checks follow the calls directly, without an event loop turn, so the answer has to arrive as
// soon as the route is completed.
TEST(Z7InterruptedSetupDialogTest, TheButtonsAnswerAndAClosedRouteIsCancel) {
  DialogStage stage;
  // Mounted, because an unmounted context would answer cancel before any route exists.
  stage.mountWithoutView();
  {
    auto shown = observe(showZ7InterruptedSetupChoiceDialog(stage.context(), true));
    auto* controller = topController(stage);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->body().toStdString(), Z7AccessRobustnessCopy::forLanguage("en").bodyOtherDevice);
    controller->restart();
    ASSERT_TRUE(shown->done);
    EXPECT_EQ(*shown->value, Z7InterruptedSetupChoice::restartHere);
  }
  {
    auto shown = observe(showZ7InterruptedSetupChoiceDialog(stage.context(), false));
    auto* controller = topController(stage);
    EXPECT_EQ(controller->body().toStdString(), Z7AccessRobustnessCopy::forLanguage("en").bodyThisDevice);
    controller->cancel();
    ASSERT_TRUE(shown->done);
    EXPECT_EQ(*shown->value, Z7InterruptedSetupChoice::cancel);
  }
  {
    auto shown = observe(showZ7InterruptedSetupChoiceDialog(stage.context(), false));
    // Closes the route without a choice, which must read as cancel and never as restartHere, whose
    // int value is 0.
    stage.navigator().pop();
    ASSERT_TRUE(shown->done);
    EXPECT_EQ(*shown->value, Z7InterruptedSetupChoice::cancel);
  }
  {
    auto shown = observe(showZ7InterruptedSetupChoiceDialog(stage.context(), false));
    // Removal bypasses the controller, and the waiting question must still end.
    stage.navigator().removeRoute(*stage.navigator().top());
    ASSERT_TRUE(shown->done);
    EXPECT_EQ(*shown->value, Z7InterruptedSetupChoice::cancel);
  }
  {
    // A press outside reaches only the top dialog.
    auto below = observe(showZ7InterruptedSetupChoiceDialog(stage.context(), false));
    auto* lower = topController(stage);
    auto above = observe(showZ7InterruptedSetupChoiceDialog(stage.context(), true));
    // Does nothing: the lower route is not active while the other dialog covers it.
    lower->outsidePressed();
    EXPECT_FALSE(below->done);
    topController(stage)->outsidePressed();
    ASSERT_TRUE(above->done);
    EXPECT_EQ(*above->value, Z7InterruptedSetupChoice::cancel);
    // With the upper dialog gone the lower route is active again, so the same call now closes it.
    lower->outsidePressed();
    ASSERT_TRUE(below->done);
  }
}

TEST(Z7InterruptedSetupDialogTest, ACallingViewNoLongerShownGetsCancelAtOnce) {
  DialogStage stage;  // never shown
  auto shown = observe(showZ7InterruptedSetupChoiceDialog(stage.context(), true));
  ASSERT_TRUE(shown->done);
  EXPECT_EQ(*shown->value, Z7InterruptedSetupChoice::cancel);
  // One route is left, so the early return pushed no dialog.
  EXPECT_EQ(stage.navigator().routes().size(), 1u);
}

// Dark pixels of a text item, per half: {left, right}.
std::pair<int, int> inkHalves(const QImage& grab, QQuickItem* item) {
  const QImage area = testing::cropItem(grab, item);
  int left = 0;
  int right = 0;
  for (int y = 0; y < area.height(); ++y) {
    for (int x = 0; x < area.width(); ++x) {
      // Lightness runs from 0 to 255, so below 128 counts as dark. With an odd width the middle
      // column goes to the right half: a width of 101 splits into 50 and 51.
      if (area.pixelColor(x, y).lightness() < 128) (x < area.width() / 2 ? left : right) += 1;
    }
  }
  return {left, right};
}

TEST(Z7InterruptedSetupDialogViewTest, BothBodiesAndArabicRenderAndAPressOutsideCancels) {
  struct Case {
    const char* language;
    bool otherDevice;
    const char* shot;
  };
  for (const Case& c : {Case{"en", true, "interrupted_setup_dialog_other_device.png"},
                        Case{"en", false, "interrupted_setup_dialog_this_device.png"},
                        Case{"ar", true, "interrupted_setup_dialog_ar.png"}}) {
    SCOPED_TRACE(c.shot);
    DialogStage stage;
    ASSERT_TRUE(stage.showView(560, 480)) << stage.error().toStdString();
    auto shown = observe(showZ7InterruptedSetupChoiceDialog(stage.context(ZelvaneLocale(c.language)), c.otherDevice));
    const QImage grab = stage.settleAndGrab();
    testing::saveScreenshot(grab, c.shot);
    QQuickItem* dialog = stage.find("z7-interrupted-setup-dialog");
    QQuickItem* title = stage.find("dialogTitle");
    QQuickItem* restart = stage.find("z7-interrupted-setup-restart");
    QQuickItem* cancel = stage.find("z7-interrupted-setup-cancel");
    ASSERT_TRUE(dialog && title && restart && cancel);
    EXPECT_TRUE(stage.find("z7-interrupted-setup-body") != nullptr);
    // The white card over the dimmed page.
    const QPointF centre = dialog->mapToScene(QPointF(dialog->width() / 2, 12));
    // Sampled 12 units below the card's top edge at mid-width; above 245 of 255 is nearly white.
    EXPECT_GT(grab.pixelColor(centre.toPoint()).lightness(), 245);
    EXPECT_LT(grab.pixelColor(5, 5).lightness(), 200);
    // Left to right: the title's ink on the left and Restart right of Cancel; mirrored in Arabic.
    const auto [left, right] = inkHalves(grab, title);
    const double restartX = restart->mapToScene(QPointF(0, 0)).x();
    const double cancelX = cancel->mapToScene(QPointF(0, 0)).x();
    // Wrapped in std::string because == on two char pointers would compare addresses.
    if (std::string(c.language) == "ar") {
      // The title's side must outweigh the other by far: with 40 dark pixels on the left, more
      // than 130 are needed on the right. The added 10 makes an empty title fail, since 0 is not
      // greater than 10.
      EXPECT_GT(right, 3 * left + 10);
      EXPECT_LT(restartX, cancelX);
    } else {
      EXPECT_GT(left, 3 * right + 10);
      EXPECT_GT(restartX, cancelX);
    }
    // A press on the dimmed page outside the dialog answers cancel.
    QTest::mouseClick(stage.view(), Qt::LeftButton, Qt::NoModifier, QPoint(8, 8));
    // Lets the event loop run so that the click can take effect before the answer is checked.
    QTest::qWait(50);
    ASSERT_TRUE(shown->done);
    EXPECT_EQ(*shown->value, Z7InterruptedSetupChoice::cancel);
  }
}

}  // namespace
}  // namespace zelvane
