// The paired-vault unlock dialog: its texts by language (Italian for every
// language without its own set), the text it answers, that nothing closes it
// but its own button or field, and its view offscreen with an error text in
// Italian, English and Arabic.
#include "app/root/pairing/paired_vault_unlock_dialog.h"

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

// Hands on a reference to the constant set itself, so the tests can compare sets by address as
// well as by text.
const DevicePairingVaultUnlockCopy& copyOf(const char* locale) {
  return devicePairingVaultUnlockCopyOf(ZelvaneLocale(locale));
}

// English and Italian are pinned word for word; the other sets are only checked for being
// separate, having a title of their own and naming the product where they must.
TEST(DevicePairingVaultUnlockCopyTest, EnglishAndItalianAreExactAndEveryOtherLanguageGetsItalian) {
  const DevicePairingVaultUnlockCopy& en = copyOf("en");
  EXPECT_EQ(en.title, "Unlock your Zelvane vault");
  EXPECT_EQ(en.body, "Enter your Zelvane password on this device to restore your encrypted vault after pairing.");
  EXPECT_EQ(en.passwordLabel, "Zelvane password");
  EXPECT_EQ(en.unlockAction, "Unlock");
  EXPECT_EQ(en.passwordRequired, "Enter your Zelvane password to continue.");
  EXPECT_EQ(en.unlockFailed, "Unable to unlock this vault. Check the password and try again.");
  EXPECT_EQ(en.emailCodeExpired,
            "The email code has expired. Enter the password again: if a code is needed, Zelvane will send a new one. "
            "If this device\xE2\x80\x99s authorization has also expired, you will need to authorize it again from an "
            "active device.");
  EXPECT_EQ(en.vaultNotInitialized,
            "This vault is not initialized yet. Complete setup on the primary device before restoring it here.");

  const DevicePairingVaultUnlockCopy& it = copyOf("it");
  EXPECT_EQ(it.title, "Sblocca il vault Zelvane");
  EXPECT_EQ(it.body,
            "Inserisci la password Zelvane su questo dispositivo per ripristinare il vault cifrato dopo "
            "l\xE2\x80\x99"
            "abbinamento.");
  EXPECT_EQ(it.passwordLabel, "Password Zelvane");
  EXPECT_EQ(it.unlockAction, "Sblocca");
  EXPECT_EQ(it.passwordRequired, "Inserisci la password Zelvane per continuare.");
  EXPECT_EQ(it.unlockFailed, "Impossibile sbloccare questo vault. Controlla la password e riprova.");
  EXPECT_EQ(it.emailCodeExpired,
            "Il codice email \xC3\xA8 scaduto. Inserisci di nuovo la password: se serve un codice, Zelvane ne "
            "invier\xC3\xA0 uno nuovo. Se \xC3\xA8 scaduta anche l\xE2\x80\x99"
            "autorizzazione di questo dispositivo, dovrai autorizzarlo di nuovo da un dispositivo attivo.");
  EXPECT_EQ(it.vaultNotInitialized,
            "Questo vault non \xC3\xA8 ancora inizializzato. Completa la configurazione sul dispositivo principale "
            "prima di ripristinarlo qui.");

  // Italian for "it", "nl" and every other code; Brazilian Portuguese is Portuguese.
  for (const char* code : {"it", "nl", "he", "pl"}) {
    // Compares addresses, not texts: the fallback must hand out the Italian set itself, and a
    // second set with equal wording would fail here.
    EXPECT_EQ(&copyOf(code), &it) << code;
  }
  // Language and country go in as separate arguments here. The country must not affect the choice,
  // so pt with BR has to reach the same object as plain pt.
  const ZelvaneLocale brazil(QStringLiteral("pt"), QStringLiteral("BR"));
  EXPECT_EQ(&devicePairingVaultUnlockCopyOf(brazil), &copyOf("pt"));
  EXPECT_EQ(devicePairingVaultUnlockCopyOf(brazil).unlockAction, "Desbloquear");

  // Ten own sets, each naming the product in every text that names it in English.
  std::set<std::string_view> titles{it.title};
  // The title set starts with the Italian title, so an insert fails both on a title shared with
  // Italian and on one shared with an earlier language of this loop. After ten successful inserts
  // it holds eleven titles.
  for (const char* code : {"en", "ar", "fr", "de", "es", "ja", "pt", "ko", "ru", "zh"}) {
    SCOPED_TRACE(code);
    const DevicePairingVaultUnlockCopy& copy = copyOf(code);
    // Catches a language whose own set is not wired into the lookup: it would fall through to
    // Italian and yield this same address.
    EXPECT_NE(&copy, &it);
    EXPECT_TRUE(titles.insert(copy.title).second);
    for (std::string_view text :
         {copy.title, copy.body, copy.passwordLabel, copy.passwordRequired, copy.emailCodeExpired}) {
      EXPECT_NE(text.find("Zelvane"), std::string_view::npos) << text;
    }
    // These three do not name the product in English either ("Unlock", "this vault"), so being
    // non-empty is all that is asked of them.
    for (std::string_view text : {copy.unlockAction, copy.unlockFailed, copy.vaultNotInitialized}) {
      EXPECT_FALSE(text.empty());
    }
  }
}

// Looks up the top route anew on each call, so it must be called while the dialog is still open.
// The cast gives null when another kind of controller is on top, which is how a dialog that was
// not shown comes to light.
PairedVaultUnlockDialogController* topController(DialogStage& stage) {
  return qobject_cast<PairedVaultUnlockDialogController*>(stage.navigator().top()->controller());
}

TEST(PairedVaultUnlockDialogTest, ItAnswersTheTextTypedAndNoneWhenItsRouteGoesOrNothingIsShown) {
  {
    DialogStage stage;  // never shown
    auto shown = observe(showPairedVaultUnlockDialog(stage.context(), std::nullopt));
    // With an unmounted context the coroutine ends without suspending, so the answer is there at
    // once. The assertion stops the test before an unset value is read.
    ASSERT_TRUE(shown->done);
    EXPECT_EQ(*shown->value, std::nullopt);
    // The stage's own single route is still the only one: no popup was pushed before the refusal.
    EXPECT_EQ(stage.navigator().routes().size(), 1u);
  }
  DialogStage stage;
  // No view is needed in the blocks below: they act on the controller directly, one dialog after
  // the other on the same navigator.
  stage.mountWithoutView();
  {
    auto shown = observe(showPairedVaultUnlockDialog(stage.context(), std::string("previous error")));
    auto* controller = topController(stage);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->errorText().toStdString(), "previous error");
    // The answer is expected straight after the call, with no event loop turn between submitting
    // and the awaiting coroutine finishing.
    controller->submit(QStringLiteral("correct horse"));
    ASSERT_TRUE(shown->done);
    EXPECT_EQ(*shown->value, std::optional<std::string>("correct horse"));
  }
  {
    // Nothing typed is an empty answer, not none.
    auto shown = observe(showPairedVaultUnlockDialog(stage.context(), std::nullopt));
    EXPECT_TRUE(topController(stage)->errorText().isEmpty());
    // A null QString must still arrive as an engaged optional holding "". A caller can then tell
    // an empty password from a dialog that went away.
    topController(stage)->submit(QString());
    ASSERT_TRUE(shown->done);
    EXPECT_EQ(*shown->value, std::optional<std::string>(""));
  }
  {
    auto shown = observe(showPairedVaultUnlockDialog(stage.context(), std::nullopt));
    // Takes the route off the navigator without finishing it with a value. The waiting coroutine
    // must still end, with none, instead of staying suspended.
    stage.navigator().removeRoute(*stage.navigator().top());
    ASSERT_TRUE(shown->done);
    EXPECT_EQ(*shown->value, std::nullopt);
  }
}

TEST(PairedVaultUnlockDialogViewTest, ItRendersWithItsErrorInRedMirroredInArabicAndAPressOutsideKeepsItOpen) {
  struct Case {
    const char* language;
    const char* shot;
  };
  for (const Case& c :
       {Case{"it", "paired_vault_unlock_dialog_it.png"}, Case{"en", "paired_vault_unlock_dialog_en.png"},
        Case{"ar", "paired_vault_unlock_dialog_ar.png"}}) {
    SCOPED_TRACE(c.shot);
    // Each language gets its own stage, so a dialog or focus left by one case cannot reach the
    // next.
    DialogStage stage;
    ASSERT_TRUE(stage.showView(560, 560)) << stage.error().toStdString();
    const DevicePairingVaultUnlockCopy& copy = copyOf(c.language);
    auto shown =
        observe(showPairedVaultUnlockDialog(stage.context(ZelvaneLocale(c.language)), std::string(copy.unlockFailed)));
    // The items are looked up and measured after this call, once the view has settled; the same
    // image serves for the red count below.
    const QImage grab = stage.settleAndGrab();
    testing::saveScreenshot(grab, c.shot);
    QQuickItem* dialog = stage.find("device-pairing-vault-unlock-dialog");
    QQuickItem* field = stage.find("device-pairing-vault-password-field");
    QQuickItem* error = stage.find("device-pairing-vault-unlock-error");
    QQuickItem* button = stage.find("device-pairing-vault-unlock-button");
    // All four pointers are dereferenced below, so a missing item has to end the test here.
    ASSERT_TRUE(dialog && field && error && button);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->property("text").toString().toStdString(), copy.unlockFailed);
    // The error sits below the field and its ink is red.
    EXPECT_GT(error->mapToScene(QPointF(0, 0)).y(), field->mapToScene(QPointF(0, field->height())).y());
    // Only the error's own rectangle is counted, so red elsewhere in the dialog cannot make the
    // check pass.
    const QImage area = testing::cropItem(grab, error);
    int red = 0;
    for (int y = 0; y < area.height(); ++y) {
      for (int x = 0; x < area.width(); ++x) {
        const QColor p = area.pixelColor(x, y);
        // Counts clearly red pixels: (200, 40, 40) passes, while white fails on its green and blue
        // and black fails on its red.
        if (p.red() > 150 && p.green() < 110 && p.blue() < 110) ++red;
      }
    }
    // At least 21 red pixels are needed, so a few stray ones at the glyph edges are not enough.
    EXPECT_GT(red, 20);
    // The button at the end of the row: right in left-to-right, left in Arabic.
    const double buttonCentre = button->mapToScene(QPointF(button->width() / 2, 0)).x();
    // Both centres are in scene coordinates. Comparing them tells the side of the row without
    // depending on exact margins or text widths.
    const double dialogCentre = dialog->mapToScene(QPointF(dialog->width() / 2, 0)).x();
    if (std::string(c.language) == "ar") {
      EXPECT_LT(buttonCentre, dialogCentre);
    } else {
      EXPECT_GT(buttonCentre, dialogCentre);
    }
    // A press on the dimmed page outside the dialog does not close it.
    QTest::mouseClick(stage.view(), Qt::LeftButton, Qt::NoModifier, QPoint(8, 8));
    // Gives a close set off by the click time to happen; checking at once could pass before the
    // event was handled.
    QTest::qWait(50);
    EXPECT_FALSE(shown->done);
    // Typing and Enter in the field answer the text.
    field->forceActiveFocus();
    // Real key events go to the focused item, so this covers the path from the view's field to the
    // controller, which the tests without a view skip.
    for (char ch : std::string("pw-1")) QTest::keyClick(stage.view(), ch);
    QTest::keyClick(stage.view(), Qt::Key_Return);
    QTest::qWait(50);
    ASSERT_TRUE(shown->done);
    EXPECT_EQ(*shown->value, std::optional<std::string>("pw-1"));
  }
}

}  // namespace
}  // namespace zelvane
