// The new device's pairing page rendered offscreen over its controller and
// scripted root callbacks (screenshots in the build folder): the request
// with its QR code (read back with zbarimg), a failed preparation, the
// e-mail code field of a pasted package, a completion request and the
// Arabic page with its texts at the right and the payload fields left to
// right.
#include <gtest/gtest.h>

#include <QImage>
#include <QQuickItem>
#include <QTest>

#include <memory>
#include <string>

#include "app/core/clock_fake.h"
#include "app/core/errors.h"
#include "app/design/controls/zds_controls_style.h"
#include "app/design/zds_desktop_settings_fake.h"
#include "app/design/zds_environment.h"
#include "app/design/zds_mouse_tracker_fake.h"
#include "app/settings/pairing/device_pairing_consume_screen_fake.h"
#include "tests/support/qr_decode.h"
#include "tests/support/quick_render.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/zds_fake_environment.h"

namespace zelvane {
namespace {

using testing::saveScreenshot;
using namespace test;

const QColor kCanvas("#FFF4F1EA");

using FakeEnvironment = testing::ZdsFakeEnvironment;

struct PageView {
  explicit PageView(DevicePairingConsumeHarness& harness, const char* language = "en", QSize size = QSize(640, 1400))
      : h(harness) {
    DevicePairingConsumeInputs inputs = h.inputs();
    inputs.locale = ZelvaneLocale(QString::fromLatin1(language));
    h.screen = std::make_unique<DevicePairingConsumeScreen>(std::move(inputs));
    h.scheduler.runUntilIdle();
    view = testing::QmlTextView::fitted(
        R"(import QtQuick
import Zelvane
Item {
    property QtObject screen
    DevicePairingConsumeScreen { anchors.fill: parent; controller: screen }
})",
        QVariantMap{{"screen", QVariant::fromValue<QObject*>(h.screen.get())}}, size, QString::fromLatin1(language));
    EXPECT_TRUE(view->error.isEmpty()) << view->error.toStdString();
  }
  QQuickItem* item(const char* name) { return view->item(name); }
  bool shown(const char* name) { return testing::shownUpToTheRoot(item(name)); }
  QRect box(const char* name) {
    QQuickItem* of = item(name);
    return of ? testing::boxOf(of) : QRect();
  }
  QImage grab(const char* file, QString* path = nullptr) {
    QTest::qWait(150);
    const QImage image = view->view.grabWindow();
    const QString saved = saveScreenshot(image, QString::fromLatin1(file));
    EXPECT_FALSE(saved.isEmpty());
    if (path) *path = saved;
    return image;
  }

  FakeEnvironment environment;
  DevicePairingConsumeHarness& h;
  std::unique_ptr<testing::QmlTextView> view;
};

TEST(DevicePairingConsumeScreenViewTest, TheRequestShowsAsAQrCodeThatReadsBackAsItsPayload) {
  ScopedTimeZone zone("UTC");
  DevicePairingConsumeHarness h;
  PageView page(h);
  QString path;
  const QImage image = page.grab("device_pairing_consume_idle.png", &path);
  ASSERT_TRUE(page.shown("device-pairing-request-qr"));
  EXPECT_EQ(testing::decodeQrImage(image), h.screen->requestPayload());
  EXPECT_EQ(page.item("device-pairing-candidate-request-text")->property("text").toString(),
            h.screen->requestPayload());
  EXPECT_EQ(page.item("device-pairing-request-expiry")->property("text").toString(),
            QStringLiteral("Expires at 10:10"));
  // The content is at most 640 wide and centred: 20 px sides at this width.
  EXPECT_EQ(page.box("device-pairing-request-section").left(), 20);
  EXPECT_FALSE(page.shown("device-pairing-email-otp-field"));
  EXPECT_FALSE(page.shown("device-pairing-consume-error"));
  EXPECT_TRUE(page.item("device-pairing-consume-confirm-button")->isEnabled());
  EXPECT_TRUE(page.item("device-pairing-regenerate-request-button")->isEnabled());
  EXPECT_TRUE(testing::drawsOver(image, page.box("device-pairing-complete-section"), kCanvas));

  // Copy puts the payload on the clipboard.
  const QRect copy = page.box("device-pairing-copy-request-button");
  QTest::mouseClick(&page.view->view, Qt::LeftButton, {}, copy.center());
  QTest::qWait(20);
  EXPECT_EQ(h.clipboard->copies(), std::vector<std::string>{h.screen->requestPayload().toStdString()});
}

TEST(DevicePairingConsumeScreenViewTest, AFailedPreparationShowsNoRequestAndTheErrorNotice) {
  DevicePairingConsumeHarness h;
  h.prepareFailure = std::make_exception_ptr(StateError("no hosted session"));
  PageView page(h);
  page.grab("device_pairing_consume_error.png");
  EXPECT_FALSE(page.shown("device-pairing-request-qr"));
  EXPECT_FALSE(page.shown("device-pairing-candidate-request-text"));
  ASSERT_TRUE(page.shown("device-pairing-consume-error"));
  EXPECT_EQ(page.item("device-pairing-consume-error")->property("message").toString(), text(english().requestFailed));
  EXPECT_FALSE(page.item("device-pairing-consume-confirm-button")->isEnabled());
  EXPECT_TRUE(page.item("device-pairing-regenerate-request-button")->isEnabled());
}

TEST(DevicePairingConsumeScreenViewTest, APastedPackageThatAsksForACodeShowsTheCodeField) {
  ScopedTimeZone zone("UTC");
  DevicePairingConsumeHarness h;
  PageView page(h);
  const std::string payload = h.package(h.candidateNumber(1), true).encodedPayload();
  // Typed into the field as pasted, with line breaks.
  QQuickItem* field = page.item("device-pairing-consume-payload-field");
  ASSERT_NE(field, nullptr);
  field->setProperty("text", withLineBreaks(payload));
  QTest::qWait(30);
  EXPECT_TRUE(h.screen->codeRequired());
  ASSERT_TRUE(page.shown("device-pairing-email-otp-field"));
  // The package carries no enrolment ticket, so no time the server sent the
  // code at: the help note stays hidden rather than give a wrong one.
  EXPECT_FALSE(page.shown("device-pairing-email-otp-help"));
  page.item("device-pairing-email-otp-field")->setProperty("text", QStringLiteral("123456"));
  QTest::qWait(20);
  EXPECT_EQ(h.screen->codeText(), QStringLiteral("123456"));
  page.grab("device_pairing_consume_code_field.png");

  // Another text hides and empties the field.
  field->setProperty("text", QStringLiteral("something else"));
  QTest::qWait(30);
  EXPECT_FALSE(page.shown("device-pairing-email-otp-field"));
  EXPECT_EQ(page.item("device-pairing-email-otp-field")->property("text").toString(), QString());
}

TEST(DevicePairingConsumeScreenViewTest, ACompletionRequestShowsItsCodeInstructionAndACodeOnlyWhenItFits) {
  ScopedTimeZone zone("UTC");
  DevicePairingConsumeHarness h(600, UtcInstant::fromSeconds(kEnrollmentIssuedAt + 50));
  h.completion = completionRequest(true);
  PageView page(h);
  page.grab("device_pairing_consume_completion_request.png");
  ASSERT_TRUE(page.shown("device-pairing-completion-code-instruction"));
  QQuickItem* qr = page.item("device-pairing-request-qr");
  ASSERT_NE(qr, nullptr);
  // A payload past the largest code shows none; the text and the copy button stay.
  const bool fits = qr->property("encodable").toBool();
  EXPECT_EQ(page.shown("device-pairing-request-qr"), fits);
  // A code that fits reads back from the screenshot as drawn.
  if (fits) {
    QQuickItem* box = page.item("devicePairingQrBox");
    ASSERT_NE(box, nullptr);
    const QImage image = page.grab("device_pairing_consume_completion_request_qr.png");
    const QRect drawn = box->mapRectToScene(QRectF(0, 0, box->width(), box->height())).toAlignedRect();
    EXPECT_EQ(testing::decodeQrImage(image.copy(drawn)), h.screen->requestPayload());
  }
  EXPECT_TRUE(page.shown("device-pairing-candidate-request-text"));
  EXPECT_TRUE(page.shown("device-pairing-copy-request-button"));
  std::printf("Completion request payload: %lld characters, QR code %s\n",
              static_cast<long long>(h.screen->requestPayload().size()), fits ? "shown" : "not shown");
}

TEST(DevicePairingConsumeScreenViewTest, InArabicTheTextsStandAtTheRightAndThePayloadsReadLeftToRight) {
  DevicePairingConsumeHarness h;
  PageView page(h, "ar");
  h.screen->setAuthorizationText(QString::fromStdString(h.package(h.candidateNumber(1), true).encodedPayload()));
  QTest::qWait(30);
  page.grab("device_pairing_consume_arabic.png");
  EXPECT_TRUE(h.screen->rightToLeft());
  ASSERT_TRUE(page.shown("device-pairing-email-otp-field"));
  const QRect title = page.box("device-pairing-consume-title");
  EXPECT_GT(title.left(), 640 / 2) << "the title starts at the right";
  // The buttons stand at the start side, the right.
  for (const char* button : {"device-pairing-regenerate-request-button", "device-pairing-copy-request-button",
                             "device-pairing-consume-scan-button"}) {
    SCOPED_TRACE(button);
    EXPECT_GT(page.box(button).right(), page.box("device-pairing-request-section").right() - 40);
  }
  // The payload fields keep left-to-right text.
  EXPECT_EQ(page.item("device-pairing-consume-payload-field")->property("horizontalAlignment").toInt(),
            static_cast<int>(Qt::AlignLeft));
  EXPECT_FALSE(page.item("device-pairing-consume-payload-field")->property("effectiveHorizontalAlignment").toInt() ==
               static_cast<int>(Qt::AlignRight));
}

}  // namespace
}  // namespace zelvane
