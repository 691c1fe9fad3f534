// The pairing TOTP code dialog: its catalogue texts by language, what each
// of its ways out answers, and its view offscreen in Italian, English and
// Arabic (focus in the field, digits keyboard, Cancel and Verify in the
// row's reading order).
#include "app/root/pairing/pairing_mfa_dialog.h"

#include <gtest/gtest.h>

#include <QTest>

#include <string>

#include "app/core/async/run_to_completion.h"
#include "app/screen_kit/zelvane_dialog_context_fake.h"
#include "tests/support/quick_render.h"

namespace zelvane {
namespace {

using testing::DialogStage;

// Null when the top route belongs to something else. It reads the navigator each time, so it is
// only useful while the dialog is open.
PairingMfaDialogController* topController(DialogStage& stage) {
  return qobject_cast<PairingMfaDialogController*>(stage.navigator().top()->controller());
}

TEST(PairingMfaDialogTest, ItsTextsAreTheCataloguesOfTheLanguage) {
  struct Case {
    const char* language;
    const char* title;
    const char* label;
    const char* cancel;
    const char* verify;
  };
  // Dutch stands for a language without texts of its own and must show the Italian ones.
  for (const Case& c : {Case{"en", "MFA verification", "MFA code", "Cancel", "Verify"},
                        Case{"it", "Verifica MFA", "Codice MFA", "Annulla", "Verifica"},
                        Case{"nl", "Verifica MFA", "Codice MFA", "Annulla", "Verifica"}}) {
    SCOPED_TRACE(c.language);
    // The controller needs neither a route nor a navigator for its texts, so it is built directly
    // here.
    const PairingMfaDialogController controller{ZelvaneLocale(c.language)};
    EXPECT_EQ(controller.title().toStdString(), c.title);
    EXPECT_EQ(controller.codeLabel().toStdString(), c.label);
    EXPECT_EQ(controller.cancelLabel().toStdString(), c.cancel);
    EXPECT_EQ(controller.verifyLabel().toStdString(), c.verify);
    EXPECT_FALSE(controller.rightToLeft());
    EXPECT_TRUE(controller.typed().isEmpty());
  }
  // Arabic is the one right-to-left case checked; the three above must all report left-to-right.
  EXPECT_TRUE(PairingMfaDialogController{ZelvaneLocale("ar")}.rightToLeft());
}

TEST(PairingMfaDialogTest, SubmitAnswersTheFieldVerifyTheTypedValueAndCancelNone) {
  {
    DialogStage stage;  // never shown
    auto shown = observe(showPairingMfaDialog(stage.context()));
    ASSERT_TRUE(shown->done);
    EXPECT_EQ(*shown->value, std::nullopt);
    // Only the stage's own route is there: an unmounted context must not push a popup.
    EXPECT_EQ(stage.navigator().routes().size(), 1u);
  }
  DialogStage stage;
  stage.mountWithoutView();
  {
    auto shown = observe(showPairingMfaDialog(stage.context()));
    // The typed value differs from the submitted text on purpose: the answer must be "123 456",
    // the argument of submit, and not the stored "111". The space also shows that the text is
    // passed on unchanged.
    topController(stage)->setTyped(QStringLiteral("111"));
    topController(stage)->submit(QStringLiteral("123 456"));
    ASSERT_TRUE(shown->done);
    EXPECT_EQ(*shown->value, std::optional<std::string>("123 456"));
  }
  {
    auto shown = observe(showPairingMfaDialog(stage.context()));
    topController(stage)->setTyped(QStringLiteral("654321"));
    // Verify takes no argument, so its answer can only come from the last setTyped.
    topController(stage)->verify();
    ASSERT_TRUE(shown->done);
    EXPECT_EQ(*shown->value, std::optional<std::string>("654321"));
  }
  {
    // Verify with nothing typed answers the empty value, not none.
    auto shown = observe(showPairingMfaDialog(stage.context()));
    topController(stage)->verify();
    ASSERT_TRUE(shown->done);
    EXPECT_EQ(*shown->value, std::optional<std::string>(""));
  }
  {
    auto shown = observe(showPairingMfaDialog(stage.context()));
    topController(stage)->setTyped(QStringLiteral("654321"));
    // A value was typed first, so this shows that cancelling discards it instead of answering it.
    topController(stage)->cancel();
    ASSERT_TRUE(shown->done);
    EXPECT_EQ(*shown->value, std::nullopt);
  }
  {
    auto shown = observe(showPairingMfaDialog(stage.context()));
    // The route goes without being finished; the coroutine must still complete, and with the same
    // none as Cancel gives.
    stage.navigator().removeRoute(*stage.navigator().top());
    ASSERT_TRUE(shown->done);
    EXPECT_EQ(*shown->value, std::nullopt);
  }
}

TEST(PairingMfaDialogViewTest, ItRendersFocusedOnTheCodeWithCancelAndVerifyInReadingOrder) {
  struct Case {
    const char* language;
    const char* shot;
  };
  for (const Case& c : {Case{"it", "pairing_mfa_dialog_it.png"}, Case{"en", "pairing_mfa_dialog_en.png"},
                        Case{"ar", "pairing_mfa_dialog_ar.png"}}) {
    SCOPED_TRACE(c.shot);
    DialogStage stage;
    ASSERT_TRUE(stage.showView(560, 480)) << stage.error().toStdString();
    auto shown = observe(showPairingMfaDialog(stage.context(ZelvaneLocale(c.language))));
    // Lets the view load and settle before its items are searched for; the image is dropped, since
    // the one that counts is taken after typing.
    stage.settleAndGrab();
    QQuickItem* field = stage.find("device-pairing-mfa-code");
    QQuickItem* cancel = stage.find("device-pairing-mfa-cancel");
    QQuickItem* submit = stage.find("device-pairing-mfa-submit");
    // The pointers are used without further checks below, so a missing item ends the case here.
    ASSERT_TRUE(field && cancel && submit);
    EXPECT_TRUE(field->hasActiveFocus());
    // The hints are a bit mask, so the digits flag is tested by itself and others may be set
    // beside it.
    EXPECT_TRUE(field->property("inputMethodHints").toInt() & Qt::ImhDigitsOnly);
    // Typing reaches the controller as it is typed.
    testing::typeText(stage.view(), QStringLiteral("12 34"));
    QTest::qWait(30);
    // Checked before anything is submitted: Verify answers this stored value, so it has to follow
    // the field while the user types. The space stays in it.
    EXPECT_EQ(topController(stage)->typed().toStdString(), "12 34");
    const QImage grab = stage.settleAndGrab();
    testing::saveScreenshot(grab, c.shot);
    // Horizontal centres in scene coordinates give the order of the two buttons, whatever their
    // widths are in each language.
    const double cancelX = cancel->mapToScene(QPointF(cancel->width() / 2, 0)).x();
    const double submitX = submit->mapToScene(QPointF(submit->width() / 2, 0)).x();
    if (std::string(c.language) == "ar") {
      EXPECT_LT(submitX, cancelX);
    } else {
      EXPECT_GT(submitX, cancelX);
    }
    // The filled Verify button has more dark-or-coloured ink than the text button.
    const auto ink = [](const QImage& area) {
      int count = 0;
      for (int y = 0; y < area.height(); ++y) {
        for (int x = 0; x < area.width(); ++x) {
          // Lightness runs from 0 to 255, so white (255) is left out and black (0) counts, as does
          // a saturated fill such as pure blue (127).
          if (area.pixelColor(x, y).lightness() < 160) ++count;
        }
      }
      return count;
    };
    // A factor of two keeps differences in label length from deciding the result: with 300 such
    // pixels on Cancel, Verify needs more than 600.
    EXPECT_GT(ink(testing::cropItem(grab, submit)), 2 * ink(testing::cropItem(grab, cancel)));
    // Enter in the field answers the field's text.
    QTest::keyClick(stage.view(), Qt::Key_Return);
    // Key handling may need a turn of the event loop, so the answer is read after a short wait.
    QTest::qWait(50);
    ASSERT_TRUE(shown->done);
    EXPECT_EQ(*shown->value, std::optional<std::string>("12 34"));
  }
}

}  // namespace
}  // namespace zelvane
