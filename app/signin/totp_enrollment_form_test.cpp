// The authenticator enrolment form: its check of the code, busy, and the
// view offscreen (idle, busy, Arabic). The QR code is read back from the
// screenshot with zbarimg, and stays left to right in Arabic with the secret.
#include "app/signin/totp_enrollment_form.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickView>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "app/design/controls/zds_controls_style.h"
#include "app/design/zds_font_book.h"
#include "app/screen_kit/zelvane_dialog_context_fake.h"
#include "tests/support/qr_decode.h"
#include "tests/support/quick_render.h"
#include "tests/support/test_scene_graph.h"

namespace zelvane {
namespace {

ZelvaneSupabaseTotpEnrollment enrollment() {
  // The secret has 64 characters, enough to wrap in the view, and the address ends with the same
  // text.
  ZelvaneSupabaseTotpEnrollment e;
  e.factor.id = "factor-1";
  e.secret = "JBSFL8BXZNGV2ZTBCHBWA0JNHBKK8HPBAXGGY6TARVUL3RTGKWCQB8WGHAKU0SNO";
  e.provisioningUri =
      "otpauth://totp/Zelvane:ada%40example.org?algorithm=SHA1&digits=6&issuer=Zelvane&period=30&secret="
      "JBSFL8BXZNGV2ZTBCHBWA0JNHBKK8HPBAXGGY6TARVUL3RTGKWCQB8WGHAKU0SNO";
  return e;
}

// Records what reaches the owner's side of the form. It is held by shared_ptr because the
// callbacks keep their own copy of the pointer for as long as the form lives.
struct Calls {
  std::vector<std::string> verified;
  int cancelled = 0;
};

std::unique_ptr<TotpEnrollmentForm> makeForm(std::shared_ptr<Calls> calls, bool rightToLeft = false,
                                             TotpEnrollmentCopy copy = TotpEnrollmentCopy::english()) {
  return std::make_unique<TotpEnrollmentForm>(
      enrollment(), std::move(copy), rightToLeft, [calls](std::string code) { calls->verified.push_back(code); },
      [calls] { ++calls->cancelled; });
}

TEST(TotpEnrollmentFormTest, AnyNonEmptyCodePassesItsCheckAndTheServerJudgesIt) {
  auto calls = std::make_shared<Calls>();
  auto form = makeForm(calls);
  // Three spaces are trimmed to nothing, so the message appears and the callback is not called.
  form->verify("   ");
  EXPECT_EQ(form->codeError(), "Enter the 6-digit code.");
  EXPECT_TRUE(calls->verified.empty());
  // Five digits are passed on although the message speaks of six: the form checks only for
  // emptiness. The earlier message goes away as well.
  form->verify("12345");
  EXPECT_TRUE(form->codeError().isEmpty());
  // The surrounding blanks are removed before the code is handed over, as the recorded "654321"
  // shows.
  form->verify(" 654321 ");
  EXPECT_EQ(calls->verified, (std::vector<std::string>{"12345", "654321"}));
  form->cancel();
  EXPECT_EQ(calls->cancelled, 1);
}

TEST(TotpEnrollmentFormTest, WhileBusyNeitherVerifyNorCancelActs) {
  auto calls = std::make_shared<Calls>();
  auto form = makeForm(calls);
  form->setBusy(true);
  form->verify("123456");
  form->cancel();
  EXPECT_TRUE(calls->verified.empty());
  EXPECT_EQ(calls->cancelled, 0);
  // The attempts made while busy were dropped and not queued, so after the release just the new
  // one is recorded.
  form->setBusy(false);
  form->verify("123456");
  EXPECT_EQ(calls->verified.size(), 1u);
}

// The form's view in the design scope, offscreen.
class TotpEnrollmentFormViewTest : public ::testing::Test {
 protected:
  void show(TotpEnrollmentForm* form) {
    ZdsFontBook::ensureLoaded();
    // Chosen before any QML is loaded, because Qt Quick Controls cannot change its style
    // afterwards.
    ZdsControlsStyle::select();
    zelvane::testing::useTestSceneGraph();
    view_ = std::make_unique<QQuickView>();
    view_->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(view_->engine());
    // The address passed along with the text is the base against which relative names in the QML
    // are resolved, as if it were a file in the resources.
    component.setData(R"(import QtQuick
import Zelvane
ZdsAppScope {
    id: scope
    property QtObject controller
    width: 440
    height: 760
    Rectangle { anchors.fill: parent; color: "#FFF5F4F0" }
    TotpEnrollmentFormView { x: 20; y: 20; width: 400; controller: scope.controller }
})",
                      QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/signin/qml/TotpStage.qml")));
    // The controller is set during creation, so bindings that use it do not first run against a
    // null object. The cast gives the variant the QObject type that the property declares.
    root_.reset(qobject_cast<QQuickItem*>(
        component.createWithInitialProperties({{"controller", QVariant::fromValue(static_cast<QObject*>(form))}})));
    ASSERT_TRUE(root_) << component.errorString().toStdString();
    // This sets only the visual parent. The item is still owned by root_, not by the window.
    root_->setParentItem(view_->contentItem());
    view_->resize(440, 760);
    view_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    QTest::qWait(100);
  }
  QQuickItem* item(const QString& name) { return testing::findQuickItem(root_.get(), name); }
  // The root item goes before the view, whose engine created it and whose window shows it. Tests
  // may call this themselves: the framework's own call afterwards then finds both pointers empty
  // and does nothing.
  void TearDown() override {
    root_.reset();
    view_.reset();
  }

  std::unique_ptr<QQuickView> view_;
  std::unique_ptr<QQuickItem> root_;
};

TEST_F(TotpEnrollmentFormViewTest, TheQrDecodesToTheProvisioningAddressAndStaysLeftToRightInArabic) {
  auto calls = std::make_shared<Calls>();
  auto form = makeForm(calls);
  show(form.get());
  const QImage idle = view_->grabWindow();
  const QString idlePath = testing::saveScreenshot(idle, "totp_form_idle.png");
  ASSERT_FALSE(idlePath.isEmpty());
  EXPECT_EQ(testing::decodeQrImage(idle).toStdString(), enrollment().provisioningUri);
  QQuickItem* qr = item("totp-enrollment-qr");
  QQuickItem* secretBox = item("totp-manual-secret-box");
  QQuickItem* secret = item("totp-manual-secret-field");
  ASSERT_TRUE(qr && secretBox && secret);
  EXPECT_TRUE(qr->isVisible());
  EXPECT_EQ(qr->width(), 212);
  EXPECT_EQ(secret->property("text").toString().toStdString(), enrollment().secret);
  // The secret is longer than one line and wraps inside its field.
  EXPECT_GT(secret->property("lineCount").toInt(), 1);
  // These two crops and the box are the left-to-right reference that the mirrored page is compared
  // with, pixel by pixel.
  const QImage qrLtr = testing::cropItem(idle, qr);
  const QImage secretLtr = testing::cropItem(idle, secretBox);
  const QRectF qrBox = qr->mapRectToScene(QRectF(0, 0, qr->width(), qr->height()));

  // Arabic: the page is mirrored, the QR box and the secret are not.
  TotpEnrollmentCopy arabic = TotpEnrollmentCopy::english();
  // Only the title is Arabic here. The mirroring comes from the true passed to makeForm, not from
  // the language of the texts.
  arabic.title = QString::fromUtf8("تفعيل المصادقة متعددة العوامل");
  auto rtl = makeForm(calls, true, arabic);
  // Needed before the second show, which replaces view_ first: the old view would otherwise be
  // destroyed while its root item still existed.
  TearDown();
  show(rtl.get());
  const QImage mirrored = view_->grabWindow();
  const QString arabicPath = testing::saveScreenshot(mirrored, "totp_form_ar.png");
  EXPECT_EQ(testing::decodeQrImage(mirrored).toStdString(), enrollment().provisioningUri);
  QQuickItem* qrAr = item("totp-enrollment-qr");
  QQuickItem* secretBoxAr = item("totp-manual-secret-box");
  ASSERT_TRUE(qrAr && secretBoxAr);
  EXPECT_EQ(testing::cropItem(mirrored, qrAr), qrLtr);
  EXPECT_EQ(testing::cropItem(mirrored, secretBoxAr), secretLtr);
  EXPECT_EQ(qrAr->mapRectToScene(QRectF(0, 0, qrAr->width(), qrAr->height())), qrBox);  // centred either way
  // The secret's first line starts at the left of its field.
  QQuickItem* secretAr = item("totp-manual-secret-field");
  // A patch of 40 by 16 at the field's top left corner, where the first characters must stand if
  // the text runs from the left.
  const QRect firstLine = secretAr->mapRectToScene(QRectF(0, 0, 40, 16)).toAlignedRect();
  int ink = 0;
  // Counts the dark pixels, those with a lightness below 128 on a scale to 255. The bounds are
  // inclusive because QRect's bottom() and right() name the last row and column inside it.
  for (int y = firstLine.top(); y <= firstLine.bottom(); ++y)
    for (int x = firstLine.left(); x <= firstLine.right(); ++x) ink += mirrored.pixelColor(x, y).lightness() < 128;
  EXPECT_GT(ink, 20);
  TearDown();  // the view goes before the forms it binds to
}

TEST_F(TotpEnrollmentFormViewTest, WhileBusyEnterDoesNothingAndBothButtonsAreDisabled) {
  auto calls = std::make_shared<Calls>();
  auto form = makeForm(calls);
  show(form.get());
  QQuickItem* field = item("auth-mfa-code-field");
  QQuickItem* verify = item("totp-verify-button");
  QQuickItem* cancel = item("totp-cancel-button");
  ASSERT_TRUE(field && verify && cancel);
  field->forceActiveFocus();
  // Typed before the form turns busy, so there is a code that Enter could send.
  testing::typeText(view_.get(), "12345");
  form->setBusy(true);
  QTest::qWait(50);
  const QImage busy = view_->grabWindow();
  testing::saveScreenshot(busy, "totp_form_busy.png");
  // Enter goes to the focused field and not to a button, so the disabled buttons alone do not
  // prove that nothing is sent.
  QTest::keyClick(view_.get(), Qt::Key_Return);
  EXPECT_TRUE(calls->verified.empty());
  EXPECT_FALSE(verify->isEnabled());
  EXPECT_FALSE(cancel->isEnabled());
  EXPECT_TRUE(item("totp-verify-progress")->isVisible());

  form->setBusy(false);
  QTest::qWait(20);
  EXPECT_TRUE(verify->isEnabled());
  EXPECT_TRUE(cancel->isEnabled());
  // The field has kept its text and focus through the busy time, so the same key now sends the
  // five digits typed earlier.
  QTest::keyClick(view_.get(), Qt::Key_Return);
  EXPECT_EQ(calls->verified, (std::vector<std::string>{"12345"}));
  // The form is a local of this body and would be destroyed before the framework's own TearDown,
  // so the view bound to it is taken down here.
  TearDown();
}

}  // namespace
}  // namespace zelvane
