// The multi-factor section's view rendered offscreen over a real controller
// (the fake hosted authentication service behind it) in each state: no
// session, no factor, the enrolment with its QR code, the factor active, busy
// and loading; the three dialogs, with the sign-in dialog's rules on what it
// closes with and the removal dialog's code field; the active state, the
// sign-in and the removal dialogs once more in Arabic.
// The screenshots go into the build folder.
#include <gtest/gtest.h>

#include <QImage>
#include <QQuickItem>
#include <QTcpServer>

#include <memory>
#include <utility>

#include "app/screen_kit/zelvane_dialog_context_fake.h"
#include "app/settings/mfa/mfa_section_dialogs.h"
#include "app/settings/mfa/mfa_section_rig_fake.h"
#include "tests/support/quick_render.h"

namespace zelvane {
namespace {

using testing::boxOf;

using test::MfaSectionRig;

// The section reaches its controller through parent.parent, from the section over the Column to
// the root Rectangle. Another item wrapped around the section would break that path. The root
// property has the same name as the key in the map that Rendered passes.
constexpr const char* kView = R"qml(import QtQuick
import Zelvane
Rectangle {
    width: 520
    height: 900
    property QtObject controller
    color: "#FFF4F1EA"
    Column {
        x: 20; y: 20; width: parent.width - 40
        MfaSection { objectName: "section"; controller: parent.parent.controller }
    }
})qml";

// Renders a QML text over one controller and grabs the window once, in the constructor. The
// picture therefore stays as it was at that moment, while the helpers below read the live items.
// The controller is held by plain pointer and has to outlive the view, so tests declare the view
// after the section.
struct Rendered {
  Rendered(QObject* controller, const char* file, const QString& language = QStringLiteral("en"),
           const char* text = kView, QSize size = QSize(520, 900)) {
    view = std::make_unique<testing::QmlTextView>(
        text, QVariantMap{{"controller", QVariant::fromValue<QObject*>(controller)}}, size, language);
    // After a QML error the picture stays null and the path empty, which is why the tests assert
    // an empty error before they look at an item.
    if (!view->error.isEmpty()) return;
    grab = view->view.grabWindow();
    path = testing::saveScreenshot(grab, QString::fromLatin1(file));
  }
  // isVisible already takes the ancestors into account; the height check also rules out an item
  // laid out to nothing. A missing item counts as not visible, so an expected false also holds for
  // a name that is not in the tree.
  bool visible(const char* name) {
    QQuickItem* item = view->item(name);
    return item != nullptr && item->isVisible() && item->height() > 0;
  }
  QString text(const char* name) {
    // The "<missing>" text keeps an absent item apart from one whose text is empty, so a failed
    // comparison shows which of the two it was.
    QQuickItem* item = view->item(name);
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
  }
  QString label(const char* name) {
    QQuickItem* item = view->item(name);
    return item ? item->property("label").toString() : QStringLiteral("<missing>");
  }
  bool enabled(const char* name) {
    // isEnabled is the effective state, so a button under a disabled parent reads as disabled too.
    // A missing item also gives false.
    QQuickItem* item = view->item(name);
    return item != nullptr && item->isEnabled();
  }
  std::unique_ptr<testing::QmlTextView> view;
  QImage grab;
  QString path;
};

// Has to stay equal to the root color in kView, since the drawsOver checks take it as the color
// behind the section. The first two hex digits are the alpha, so FF is opaque.
const QColor kGround("#FFF4F1EA");

TEST(MfaSectionViewTest, WithoutASessionTheRowAsksForANewSignIn) {
  MfaSectionRig rig;
  // No session is not an error state: the row stays, the pill reads Inactive and the one action
  // remains enabled, as it is the way back in.
  rig.open(std::nullopt);
  Rendered r(rig.section.get(), "mfa_section_no_session.png");
  ASSERT_TRUE(r.view->error.isEmpty()) << r.view->error.toStdString();
  EXPECT_FALSE(r.path.isEmpty());
  EXPECT_EQ(r.view->item("profileGroupHeader")->property("title").toString(), "MFA");
  EXPECT_EQ(r.label("profile-mfa-pill"), "Inactive");
  EXPECT_EQ(r.label("profile-mfa-primary-action"), "Sign in again");
  EXPECT_TRUE(r.enabled("profile-mfa-primary-action"));
  EXPECT_TRUE(r.visible("profile-mfa-row"));
  EXPECT_FALSE(r.visible("profile-mfa-progress"));
  EXPECT_FALSE(r.visible("totp-enrollment-form"));
  EXPECT_TRUE(testing::drawsOver(r.grab, boxOf(r.view->item("profile-mfa-primary-action")), kGround));
}

TEST(MfaSectionViewTest, TheEnrolmentReplacesTheRowWithTheFormAndItsQrCode) {
  MfaSectionRig rig;
  rig.open(rig.signIn());
  {
    // Shows the row before the enrolment, so that its absence further down is a change and not a
    // row that was never there. The inner scope drops this view before the section changes state.
    Rendered none(rig.section.get(), "mfa_section_inactive.png");
    ASSERT_TRUE(none.view->error.isEmpty()) << none.view->error.toStdString();
    EXPECT_EQ(none.label("profile-mfa-primary-action"), "Enable");
  }
  rig.section->startEnrollment();
  rig.settle();
  ASSERT_TRUE(rig.section->enrolling());
  Rendered r(rig.section.get(), "mfa_section_enrolling.png");
  ASSERT_TRUE(r.view->error.isEmpty()) << r.view->error.toStdString();
  EXPECT_TRUE(r.visible("totp-enrollment-form"));
  EXPECT_FALSE(r.visible("profile-mfa-row"));
  EXPECT_FALSE(r.visible("profile-mfa-primary-action"));
  // The secret comes from the service during the enrolment, so the field is compared with the
  // form's own value and not with a fixed text.
  EXPECT_EQ(r.text("totp-manual-secret-field"), rig.section->form()->secret());
  EXPECT_TRUE(r.enabled("totp-verify-button"));
  // The QR code draws dark modules on white.
  QQuickItem* form = r.view->item("totp-enrollment-form");
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(testing::drawsOver(r.grab, boxOf(form), QColor("#FFFFFFFF")));
}

// A service that takes connections and never answers: requests to it stay in flight.
struct SilentService {
  // With no port given the system picks a free one, so parallel runs do not collide. The client
  // reads it back with serverPort, which needs the server to be listening first.
  SilentService() { server.listen(QHostAddress::LocalHost); }
  // Key, scheduler and clock are the rig's; the address is the silent server's.
  std::shared_ptr<ZelvaneSupabaseAuthClient> client(MfaSectionRig& rig) {
    return std::make_shared<ZelvaneSupabaseAuthClient>(
        ZelvaneSupabaseAuthConfig::fromValues("http://127.0.0.1:" + std::to_string(server.serverPort()),
                                              rig.server.publishableKey(), "", "app.zelvane.example"),
        rig.scheduler, rig.clock);
  }
  QTcpServer server;
};

TEST(MfaSectionViewTest, BusyAndLoadingDisableTheActions) {
  MfaSectionRig rig;
  // Locals go in reverse order, so this server is destroyed before the rig. The section that still
  // has a request open on it is therefore disposed at the end of the test, while the server
  // exists.
  SilentService silent;
  const ZelvaneSupabaseAuthSession session = rig.signIn();
  {
    MfaSectionInputs inputs = rig.inputs(session);
    inputs.authClient = silent.client(rig);
    MfaSection loadingSection(std::move(inputs));
    // The section starts loading in its constructor when it has a session. As no answer ever
    // comes, it is still loading when the picture is taken, with no race against a reply.
    ASSERT_TRUE(loadingSection.loading());
    Rendered loading(&loadingSection, "mfa_section_loading.png");
    ASSERT_TRUE(loading.view->error.isEmpty()) << loading.view->error.toStdString();
    EXPECT_TRUE(loading.visible("profile-mfa-progress"));
    EXPECT_FALSE(loading.enabled("profile-mfa-primary-action"));
    // Ends the section with its request unanswered. The view above still refers to it, but was
    // declared later and so is destroyed first.
    loadingSection.dispose();
  }
  // Back to the answering service, because an enrolment can only start with its reply. Only the
  // step after it is meant to hang.
  rig.open(session);
  rig.section->startEnrollment();
  rig.settle();
  ASSERT_TRUE(rig.section->enrolling());
  // The same session over the silent service: the verification stays in flight.
  MfaSectionInputs inputs = rig.inputs(session);
  inputs.authClient = silent.client(rig);
  // Exchanging the client under the same session has to keep the enrolment; if it were dropped,
  // there would be no form left to verify with.
  rig.section->setInputs(std::move(inputs));
  ASSERT_TRUE(rig.section->enrolling());
  rig.section->form()->verify(QStringLiteral("123456"));
  // Nothing waits between verify and this check, so busy has to be set before verify returns.
  // Whether the code is right plays no part, as no answer arrives.
  ASSERT_TRUE(rig.section->busy());
  Rendered busy(rig.section.get(), "mfa_section_busy.png");
  ASSERT_TRUE(busy.view->error.isEmpty()) << busy.view->error.toStdString();
  EXPECT_FALSE(busy.enabled("totp-verify-button"));
  EXPECT_FALSE(busy.enabled("totp-cancel-button"));
  EXPECT_TRUE(busy.visible("totp-verify-progress"));
  rig.section->dispose();
}

TEST(MfaSectionViewTest, TheActiveFactorShowsDisableAndTheArabicViewIsMirrored) {
  MfaSectionRig rig;
  rig.open(rig.enrolVerifiedFactor(rig.signIn()));
  Rendered english(rig.section.get(), "mfa_section_enabled.png");
  ASSERT_TRUE(english.view->error.isEmpty()) << english.view->error.toStdString();
  EXPECT_EQ(english.label("profile-mfa-pill"), "Active");
  EXPECT_EQ(english.label("profile-mfa-primary-action"), "Disable");
  // Mirroring is checked by position: in English the pill's left edge lies right of the card's
  // middle, in Arabic its right edge lies left of it.
  const QRect card = boxOf(english.view->item("profileGroupSurface"));
  const QRect pill = boxOf(english.view->item("profile-mfa-pill"));
  EXPECT_GT(pill.left(), card.center().x());

  // The language is given twice, to the rig for the section's inputs and to Rendered for the view.
  // Changing only one of them would mix the texts of one language with the layout of the other.
  rig.languageCode = QStringLiteral("ar");
  rig.section = std::make_unique<MfaSection>(rig.inputs(rig.enrolVerifiedFactor(rig.signIn())));
  rig.settle();
  Rendered arabic(rig.section.get(), "mfa_section_enabled_ar.png", QStringLiteral("ar"));
  ASSERT_TRUE(arabic.view->error.isEmpty()) << arabic.view->error.toStdString();
  EXPECT_EQ(arabic.label("profile-mfa-primary-action"), QString::fromUtf8("إيقاف"));
  const QRect arabicPill = boxOf(arabic.view->item("profile-mfa-pill"));
  // The English card serves for both views: the column runs from 20 to 500 in a page 520 wide, so
  // its middle at 260 does not move when mirrored.
  EXPECT_LT(arabicPill.right(), card.center().x());
  EXPECT_TRUE(testing::drawsOver(arabic.grab, arabicPill, kGround));
}

// One dialog to show. showCase reads only the kind and the language; file, title and frame serve
// the test that takes pictures and may be empty elsewhere.
struct DialogCase {
  MfaSectionDialog::Kind kind;
  const char* file;
  const char* language;
  const char* title;
  const char* frame;
};

// Shows the dialog of the case over a real navigator; its answer as QVariant.
QCoro::Task<std::optional<QVariant>> showCase(ZelvaneDialogContext context, const DialogCase& c, QString email) {
  // The copy, the context and the e-mail live in the coroutine's frame while the dialog is open.
  // The case is a reference and is read only before the first co_await.
  const MfaProfileCopy copy = MfaProfileCopy::fromLanguage(QString::fromLatin1(c.language));
  // The string_view makes this a comparison of characters; two plain char pointers would be
  // compared by address.
  const bool rtl = std::string_view(c.language) == "ar";
  switch (c.kind) {
    case MfaSectionDialog::Kind::reauth: {
      std::optional<MfaReauthInput> input = co_await showMfaReauthDialog(context, copy, email, rtl);
      if (!input) co_return std::nullopt;
      co_return QVariant(QString::fromStdString(input->password));
    }
    case MfaSectionDialog::Kind::code: {
      std::optional<std::string> code = co_await showMfaCodeDialog(context, copy, rtl);
      if (!code) co_return std::nullopt;
      co_return QVariant(QString::fromStdString(*code));
    }
    // Leaves the switch for the code below it, so a path that matches no other kind still ends in
    // a co_return.
    case MfaSectionDialog::Kind::disable:
      break;
  }
  std::optional<std::string> code = co_await showMfaDisableDialog(context, copy, rtl);
  if (!code) co_return std::nullopt;
  co_return QVariant(QString::fromStdString(*code));
}

// The dialog on top of the navigator, or null. With no dialog open the last route is the page,
// whose controller is not an MfaSectionDialog, so the cast gives null.
MfaSectionDialog* topDialog(testing::DialogStage& stage) {
  const auto routes = stage.navigator().routes();
  return routes.empty() ? nullptr : qobject_cast<MfaSectionDialog*>(routes.back()->controller());
}

TEST(MfaSectionViewTest, TheThreeDialogsOverThePage) {
  const std::vector<DialogCase> cases = {
      {MfaSectionDialog::Kind::reauth, "mfa_dialog_reauth.png", "en", "Sign in to manage MFA",
       "profile-mfa-reauth-dialog"},
      {MfaSectionDialog::Kind::code, "mfa_dialog_code.png", "en", "Confirm MFA code", "profile-mfa-reauth-code-dialog"},
      {MfaSectionDialog::Kind::disable, "mfa_dialog_disable.png", "en", "Disable MFA?", "profile-mfa-disable-dialog"},
      {MfaSectionDialog::Kind::reauth, "mfa_dialog_reauth_ar.png", "ar", "سجّل الدخول لإدارة المصادقة متعددة العوامل",
       "profile-mfa-reauth-dialog"},
      {MfaSectionDialog::Kind::disable, "mfa_dialog_disable_ar.png", "ar", "إيقاف المصادقة متعددة العوامل؟",
       "profile-mfa-disable-dialog"},
  };
  // Each case gets a stage of its own, so no route of an earlier dialog is left. A failed ASSERT
  // ends the whole test, including the cases still to come.
  for (const DialogCase& c : cases) {
    SCOPED_TRACE(c.file);
    testing::DialogStage stage;
    ASSERT_TRUE(stage.showView(640, 520)) << stage.error().toStdString();
    // The call runs up to the open dialog before it returns, so the dialog is there to be settled
    // and found. Later, done tells whether it has closed.
    const auto answer =
        observe(showCase(stage.context(ZelvaneLocale(QString::fromLatin1(c.language))), c, "owner@example.com"));
    const QImage grab = stage.settleAndGrab();
    EXPECT_FALSE(testing::saveScreenshot(grab, QString::fromLatin1(c.file)).isEmpty());
    QQuickItem* frame = stage.find(QString::fromLatin1(c.frame));
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(testing::drawsOver(grab, boxOf(frame), QColor("#FFFFFFFF")));
    QQuickItem* title = stage.find(QStringLiteral("dialogTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->property("text").toString().toStdString(), c.title);
    MfaSectionDialog* dialog = topDialog(stage);
    ASSERT_NE(dialog, nullptr);
    // The first two kinds are answered through the controller. The removal dialog is answered
    // through its button, because the rule on six digits shows in the field and the button.
    switch (c.kind) {
      case MfaSectionDialog::Kind::reauth: {
        QQuickItem* email = stage.find(QStringLiteral("profile-mfa-reauth-email-field"));
        ASSERT_NE(email, nullptr);
        EXPECT_EQ(email->property("text").toString(), "owner@example.com");
        EXPECT_FALSE(email->isEnabled());
        QQuickItem* password = stage.find(QStringLiteral("profile-mfa-reauth-password-field"));
        ASSERT_NE(password, nullptr);
        EXPECT_EQ(password->property("echoMode").toInt(), 2);  // TextInput.Password
        EXPECT_EQ(password->property("passwordCharacter").toString(), QString::fromUtf8("\u2022"));
        // In Arabic the dialog's title runs from the right.
        if (std::string_view(c.language) == "ar") {
          // The effective alignment includes mirroring; horizontalAlignment alone would report the
          // value as it was set.
          EXPECT_EQ(title->property("effectiveHorizontalAlignment").toInt(), static_cast<int>(Qt::AlignRight));
        }
        dialog->submitPassword(QStringLiteral(" Correct-horse-1 "));
        break;
      }
      case MfaSectionDialog::Kind::code:
        EXPECT_NE(stage.find(QStringLiteral("profile-mfa-reauth-code-field")), nullptr);
        // Four digits with blanks are enough here: this dialog neither strips the text nor asks
        // for six digits, unlike the removal dialog below.
        dialog->submitCode(QStringLiteral(" 12 34 "));
        break;
      case MfaSectionDialog::Kind::disable: {
        const MfaProfileCopy copy = MfaProfileCopy::fromLanguage(QString::fromLatin1(c.language));
        QQuickItem* body = stage.find(QStringLiteral("profile-mfa-disable-body"));
        QQuickItem* prompt = stage.find(QStringLiteral("profile-mfa-disable-code-prompt"));
        QQuickItem* field = stage.find(QStringLiteral("profile-mfa-disable-code-field"));
        QQuickItem* disable = stage.find(QStringLiteral("profile-mfa-disable-confirm-button"));
        ASSERT_TRUE(body && prompt && field && disable);
        EXPECT_EQ(body->property("text").toString(), copy.disableDialogBody);
        EXPECT_EQ(prompt->property("text").toString(), copy.disableDialogCodePrompt);
        EXPECT_EQ(field->property("label").toString(), copy.enrollmentCopy.codeLabel);
        // Disable takes the six digits only: an empty or short code cannot remove the factor.
        EXPECT_FALSE(disable->isEnabled());
        // The field drops the blanks as the text is set: "12 34 5" becomes "12345", five digits
        // and so one short.
        field->setProperty("text", QStringLiteral("12 34 5"));
        EXPECT_EQ(field->property("text").toString(), "12345");
        EXPECT_FALSE(disable->isEnabled());
        // Invoking the signal directly gets past the disabled state, so this checks that the
        // handler itself refuses a short code.
        QMetaObject::invokeMethod(disable, "activated");
        // Gives a dialog that closed by mistake the time to show up as done; without the wait the
        // next check could pass too early.
        QTest::qWait(10);
        EXPECT_FALSE(answer->done);
        field->setProperty("text", QStringLiteral("12 34 56"));
        EXPECT_TRUE(disable->isEnabled());
        // "mfa_dialog_disable.png" becomes "mfa_dialog_disable_typed.png", so the picture of the
        // empty field is kept.
        const QString typed = QString::fromLatin1(c.file).replace(".png", "_typed.png");
        EXPECT_FALSE(testing::saveScreenshot(stage.settleAndGrab(), typed).isEmpty());
        QMetaObject::invokeMethod(disable, "activated");
        break;
      }
    }
    QTest::qWait(50);
    ASSERT_TRUE(answer->done);
    // Two levels: the outer value says that the coroutine returned, the inner one that the dialog
    // gave an answer. Both have to hold before the dereferences below.
    ASSERT_TRUE(answer->value.has_value() && answer->value->has_value());
    switch (c.kind) {
      case MfaSectionDialog::Kind::reauth:
        EXPECT_EQ((*answer->value)->toString(), " Correct-horse-1 ");  // untrimmed
        break;
      case MfaSectionDialog::Kind::code:
        EXPECT_EQ((*answer->value)->toString(), " 12 34 ");  // as typed
        break;
      case MfaSectionDialog::Kind::disable:
        EXPECT_EQ((*answer->value)->toString(), "123456");  // the field keeps the digits
        break;
    }
  }
}

TEST(MfaSectionDialogTest, TheSignInDialogClosesOnlyWithAnAccountEmailAndAPassword) {
  struct Case {
    const char* name;
    const char* email;
    const char* password;
    bool closes;
  };
  // The two inputs are judged differently: a blank e-mail counts as none, while a password of two
  // blanks is accepted as it is.
  const std::vector<Case> cases = {
      {"no account e-mail", "", "Correct-horse-1", false},
      {"a blank account e-mail", "  ", "Correct-horse-1", false},
      {"an empty password", "owner@example.com", "", false},
      {"blanks are a password", "owner@example.com", "  ", true},
  };
  const DialogCase reauth{MfaSectionDialog::Kind::reauth, "", "en", "", ""};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::DialogStage stage;
    // With no view shown, the rules checked here are the controller's own and do not depend on the
    // QML.
    stage.mountWithoutView();
    const auto answer = observe(showCase(stage.context(), reauth, QString::fromUtf8(c.email)));
    MfaSectionDialog* dialog = topDialog(stage);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->submitPassword(QString::fromUtf8(c.password)), c.closes);
    QTest::qWait(10);
    EXPECT_EQ(answer->done, c.closes);
    if (!c.closes) {
      // Still open: Cancel answers nothing.
      dialog->cancel();
      QTest::qWait(10);
      ASSERT_TRUE(answer->done);
      EXPECT_FALSE(answer->value->has_value());
    }
  }
}

TEST(MfaSectionDialogTest, CancelAnswersNothing) {
  for (const MfaSectionDialog::Kind kind :
       {MfaSectionDialog::Kind::reauth, MfaSectionDialog::Kind::code, MfaSectionDialog::Kind::disable}) {
    testing::DialogStage stage;
    stage.mountWithoutView();
    const DialogCase c{kind, "", "en", "", ""};
    const auto answer = observe(showCase(stage.context(), c, "owner@example.com"));
    MfaSectionDialog* dialog = topDialog(stage);
    ASSERT_NE(dialog, nullptr);
    // The other dialogs' actions do nothing here.
    if (kind == MfaSectionDialog::Kind::reauth) {
      dialog->submitCode(QStringLiteral("123456"));
    } else {
      EXPECT_FALSE(dialog->submitPassword(QStringLiteral("Correct-1")));
    }
    QTest::qWait(10);
    EXPECT_FALSE(answer->done);
    dialog->cancel();
    QTest::qWait(10);
    ASSERT_TRUE(answer->done);
    EXPECT_FALSE(answer->value->has_value());
  }
}

TEST(MfaSectionDialogTest, EscapeClosesTheRemovalDialogWithNoCodeEvenWithSixDigitsTyped) {
  testing::DialogStage stage;
  ASSERT_TRUE(stage.showView(640, 520)) << stage.error().toStdString();
  const DialogCase c{MfaSectionDialog::Kind::disable, "", "en", "", ""};
  const auto answer = observe(showCase(stage.context(), c, "owner@example.com"));
  stage.settleAndGrab();
  QQuickItem* field = stage.find(QStringLiteral("profile-mfa-disable-code-field"));
  ASSERT_NE(field, nullptr);
  // The keys go to the window and not to the field, so the digits arrive only if the field has the
  // focus once the dialog is open.
  testing::typeText(stage.view(), QStringLiteral("123456"));
  EXPECT_EQ(field->property("text").toString(), "123456");
  EXPECT_FALSE(answer->done);
  // Six digits would be enough for Disable, so an empty answer shows that Escape cancels and does
  // not submit.
  QTest::keyClick(stage.view(), Qt::Key_Escape);
  QTest::qWait(10);
  ASSERT_TRUE(answer->done);
  EXPECT_FALSE(answer->value->has_value());
}

TEST(MfaSectionDialogTest, NoDialogWhenThePageIsNotShown) {
  testing::DialogStage stage;  // not mounted
  const auto answer = observe(showMfaDisableDialog(stage.context(), MfaProfileCopy::fromLanguage("en"), false));
  // Checked without a wait: on a page that is not mounted the coroutine finishes before the call
  // returns.
  ASSERT_TRUE(answer->done);
  EXPECT_FALSE(answer->value->has_value());
  // The one route is the page itself, so no dialog was pushed and removed again unseen.
  EXPECT_EQ(stage.navigator().routes().size(), 1u);
}

}  // namespace
}  // namespace zelvane
