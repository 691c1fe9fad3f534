// The authorizing device's pairing page rendered offscreen over its
// controller and scripted authorizers: idle (the content 640 wide and centred
// at 1000 px), an error, the output with its QR code (read back with zbarimg)
// and the output of a payload too long for one (no code, the text and the
// copy button stay), the page in Arabic, and the password dialog with a
// refusal. The screenshots go into the build folder.
#include <gtest/gtest.h>

#include <QImage>
#include <QQuickItem>
#include <QTest>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/clock_fake.h"
#include "app/platform/sharing/clipboard_fake.h"
#include "app/records/devices/device_enrollment_validation.h"
#include "app/settings/pairing/device_pairing_authorize_password_dialog.h"
#include "app/settings/pairing/device_pairing_authorize_screen.h"
#include "tests/support/app_server/device_enrollment_fixtures.h"
#include "tests/support/qr_decode.h"
#include "tests/support/quick_render.h"
#include "tests/support/scoped_time_zone.h"

namespace zelvane {
namespace {

using namespace zelvane::test;

constexpr std::int64_t kNow = kEnrollmentIssuedAt;

// Offsets count from the instant at which the clock in pageOf() stands: kNow + 300 s is 22:18:20
// UTC, shown as 23:18 in Rome.
UtcInstant at(std::int64_t offsetSeconds) { return UtcInstant::fromSeconds(kNow + offsetSeconds); }

DevicePairingCandidateRequest candidate() {
  DevicePairingCandidateOptions options;
  options.clientOs = "windows";
  return DevicePairingCandidateRequest(std::string(kEnrollmentCandidateRequestId), enrollmentTargetSigningPublicKey(),
                                       std::string(kEnrollmentTargetInstallId), "desktop", at(900), options);
}

// Built to fit candidate() and the session in pageOf(): the same request, key and authorizing
// device, and an expiry after the clock's time. With another request id or device the page would
// refuse the answer, and the output tests would stop at hasOutput().
DevicePairingAuthorizationPackage package() {
  DevicePairingAuthorizationPackage::Fields f;
  f.requestId = kEnrollmentCandidateRequestId;
  f.challengeId = kEnrollmentZ2ChallengeId;
  f.deviceId = kEnrollmentTargetDeviceId;
  f.clientInstallId = kEnrollmentTargetInstallId;
  f.authorizingDeviceId = kEnrollmentAuthorizingDeviceId;
  f.authorizingDeviceGeneration = kEnrollmentAuthorizingGeneration;
  f.nonce = kEnrollmentNonce;
  f.expiresAt = at(300);
  f.candidatePublicKeySha256 = deviceEnrollmentDigest(*base64UrlDecodeCanonical(enrollmentTargetSigningPublicKey()));
  f.otpRequired = true;
  f.authorizationSignature = base64UrlEncodeUnpadded(Bytes(64, 0x77));
  return DevicePairingAuthorizationPackage(f);
}

// The controller over authorizers that answer the package above; the
// password dialog answers "right".
std::unique_ptr<DevicePairingAuthorizeScreen> pageOf(const char* language) {
  // The lambdas capture nothing, so the page can outlive this function. isShown stays unset, and
  // the page takes its results without it.
  DevicePairingScreenServices services;
  services.currentSession = []() -> QCoro::Task<std::optional<ZelvaneRuntimeSession>> {
    co_return ZelvaneRuntimeSession(std::string(kEnrollmentOwnerId), "0e000000-0000-4000-8000-0000000000a1",
                                    std::string(kEnrollmentAuthorizingDeviceId), kEnrollmentAuthorizingGeneration,
                                    "zelvane-api", "z1.c2Vzc2lvbg.dG9rZW4", at(3600), at(900));
  };
  services.verifyPassword = [](ZelvaneRuntimeSession, std::string password) -> QCoro::Task<bool> {
    co_return password == "right";
  };
  services.stepUp = [](ZelvaneRuntimeSession) -> QCoro::Task<std::optional<std::string>> {
    co_return std::optional<std::string>("step-up-token");
  };
  services.authorizeCandidate = [](ZelvaneRuntimeSession, DevicePairingCandidateRequest,
                                   std::string) -> QCoro::Task<DevicePairingAuthorizationPackage> {
    co_return package();
  };
  services.requestPassword = [](std::optional<std::string>) -> QCoro::Task<std::optional<std::string>> {
    co_return std::optional<std::string>("right");
  };
  services.clipboard = std::make_shared<FakeClipboard>();
  // The clock stands still at kNow, so the times in the texts do not depend on the day of the run.
  services.clock = std::make_shared<FakeClock>(at(0));
  services.locale = ZelvaneLocale(QString::fromLatin1(language));
  return std::make_unique<DevicePairingAuthorizeScreen>(std::move(services));
}

// The tests call this before they build a view, so the first drawing already shows the result of
// the run.
void authorize(DevicePairingAuthorizeScreen& page, const std::string& pasted) {
  page.setRequestText(QString::fromStdString(pasted));
  runToCompletion(page.authorizeRequest());
}

// The QML does not set a controller itself: PageView hands it in under the property name
// "controller".
constexpr const char* kPage = R"qml(import QtQuick
import Zelvane
DevicePairingAuthorizeScreen {})qml";

// The page over a stand-in controller whose output is too long for a QR
// code (real outputs, a few kilobytes, fit); its texts are the controller's.
constexpr const char* kLongOutputPage = R"qml(import QtQuick
import Zelvane
Item {
    id: root
    property QtObject real
    property string longOutput
    DevicePairingAuthorizeScreen {
        anchors.fill: parent
        controller: QtObject {
            property var texts: root.real.texts
            property bool rightToLeft: false
            property string requestText: ""
            property string outputText: root.longOutput
            property bool busy: false
            property string statusText: root.real.statusText
            property string errorText: ""
            property bool hasOutput: true
            property string expiresAtText: root.real.expiresAtText
            property string codeInstruction: ""
            property string copyLabel: root.real.copyLabel
            property bool copied: false
            function sidePadding(width) { return root.real.sidePadding(width) }
            function authorize() {}
            function copyAuthorization() {}
        }
    }
})qml";

// The page takes the window's size (the view would otherwise size itself to the page).
void fill(testing::QmlTextView& view, QSize size) {
  view.view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.view.resize(size);
  // Spins the event loop for 30 ms so that the new size reaches the layout before a test measures
  // or grabs anything.
  QTest::qWait(30);
}

struct PageView {
  PageView(DevicePairingAuthorizeScreen& page, const char* language, QSize size = QSize(1000, 1500))
      : view(kPage, {{"controller", QVariant::fromValue<QObject*>(&page)}}, size, QString::fromLatin1(language)) {
    fill(view, size);
  }
  QQuickItem* item(const char* name) { return view.item(name); }
  // The rectangle is in scene coordinates and is used as it stands to pick pixels from the grabbed
  // image, so the two have to share one scale. toAlignedRect() rounds outwards, which keeps a
  // partly covered edge pixel inside. A missing item is reported and gives an empty rectangle, and
  // the test runs on.
  QRect box(const char* name) {
    QQuickItem* found = item(name);
    EXPECT_NE(found, nullptr) << name;
    return found ? found->mapRectToScene(QRectF(0, 0, found->width(), found->height())).toAlignedRect() : QRect();
  }
  bool shown(const char* name) {
    QQuickItem* found = item(name);
    // Being visible is not enough: a collapsed item of height 0 counts as not shown. A name that
    // is not found in the page gives false as well.
    return found && found->isVisible() && found->height() > 0;
  }
  QImage grab(const char* file) {
    QTest::qWait(30);
    // Keeps the picture in image, from which decodeQrIn() cuts the code, so grab() has to come
    // before it and after the last change of the page.
    image = view.view.grabWindow();
    path = testing::saveScreenshot(image, QString::fromLatin1(file));
    EXPECT_FALSE(path.isEmpty());
    return image;
  }
  testing::QmlTextView view;
  QImage image;
  QString path;
};

// The QR code of the page read back from the screenshot as drawn: its white
// box (the quiet zone inside) cut out at its own size, no scaling, and its
// modules at least three pixels wide, as a camera needs them.
QString decodeQrIn(PageView& view) {
  QQuickItem* code = view.item("devicePairingQrCode");
  // A text that differs from a real payload, so that the comparison in the test fails with a
  // readable cause.
  if (code == nullptr) return QStringLiteral("<no code>");
  EXPECT_GE(code->property("modulePixels").toInt(), 3);
  const QImage box = view.image.copy(view.box("devicePairingQrBox"));
  testing::saveScreenshot(box, QStringLiteral("device_pairing_authorize_qr_box.png"));
  return testing::decodeQrImage(box);
}

// Pixels of `area` farther than 40 from `ground`.
int inkIn(const QImage& image, const QRect& area, QColor ground) {
  int ink = 0;
  // Clips to the picture, as pixelColor() needs points inside it. QRect's right() and bottom() are
  // the last pixels inside, hence the <= in the loops: for left 180 and width 640, right() is 819.
  const QRect inside = area.intersected(image.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      if (!testing::nearColour(image.pixelColor(x, y), ground, 40)) ++ink;
    }
  }
  return ink;
}

TEST(DevicePairingAuthorizeScreenViewTest, IdleThePageIsCentredAt640AndHasNoOutput) {
  auto page = pageOf("en");
  PageView view(*page, "en");
  ASSERT_TRUE(view.view.error.isEmpty()) << view.view.error.toStdString();
  const QImage image = view.grab("device_pairing_authorize_idle.png");
  const QRect section = view.box("device-pairing-request-section");
  // Centring leaves (1000 - 640) / 2 = 180 px on each side.
  EXPECT_EQ(section.left(), 180);
  EXPECT_EQ(section.width(), 640);
  EXPECT_FALSE(view.shown("device-pairing-output-section"));
  EXPECT_FALSE(view.shown("device-pairing-error"));
  EXPECT_FALSE(view.shown("device-pairing-status"));
  QQuickItem* confirm = view.item("device-pairing-confirm-button");
  ASSERT_NE(confirm, nullptr);
  // The button is enabled although no request text has been set: an empty request is not what
  // holds it back.
  EXPECT_TRUE(confirm->isEnabled());
  // The card holds drawn text and the field.
  EXPECT_GT(inkIn(image, view.box("device-pairing-request-intro"), QColor("#FFFFFF")), 200);
  // At 600 px the sides are 20.
  PageView narrow(*page, "en", QSize(600, 1200));
  // The window's 600 px are less than the content's 640, so there is nothing to centre, and sides
  // of 20 leave it 560. The second view shares the controller with the first.
  EXPECT_EQ(narrow.box("device-pairing-request-section").left(), 20);
}

TEST(DevicePairingAuthorizeScreenViewTest, AnUndecodableRequestShowsTheCriticalNotice) {
  auto page = pageOf("en");
  authorize(*page, "not a request");
  PageView view(*page, "en");
  ASSERT_TRUE(view.view.error.isEmpty()) << view.view.error.toStdString();
  const QImage image = view.grab("device_pairing_authorize_error.png");
  ASSERT_TRUE(view.shown("device-pairing-error"));
  EXPECT_EQ(view.item("device-pairing-error")->property("message").toString(),
            QStringLiteral("The device request is not valid."));
  EXPECT_FALSE(view.shown("device-pairing-output-section"));
  // The notice is drawn in its critical ground, redder than the white card.
  const QRect notice = view.box("device-pairing-error");
  const QColor ground = image.pixelColor(notice.left() + 4, notice.center().y());
  // White has equal red and blue, so a difference above 8 cannot come from the bare card. The
  // sampled point lies 4 px inside the left edge at half height.
  EXPECT_GT(ground.red(), ground.blue() + 8);
}

TEST(DevicePairingAuthorizeScreenViewTest, TheOutputWithItsQrCodeReadsBackAsThePayload) {
  // The formatted times are local, so the zone is fixed before the page makes its texts.
  ScopedTimeZone zone("Europe/Rome");
  auto page = pageOf("en");
  authorize(*page, candidate().encodedPayload());
  ASSERT_TRUE(page->hasOutput());
  // decodeQrIn() reads the code from the grabbed window, so the window has to be tall enough to
  // hold the whole box: 1700 px here against the default 1500.
  PageView view(*page, "en", QSize(1000, 1700));
  ASSERT_TRUE(view.view.error.isEmpty()) << view.view.error.toStdString();
  view.grab("device_pairing_authorize_output.png");
  ASSERT_TRUE(view.shown("device-pairing-output-section"));
  EXPECT_TRUE(view.shown("device-pairing-status"));
  EXPECT_TRUE(view.shown("device-pairing-email-code-instruction"));
  EXPECT_TRUE(view.shown("device-pairing-output-qr"));
  // Goes the whole way round: the payload is turned into a code, drawn, grabbed from the window
  // and decoded, and must come out unchanged.
  EXPECT_EQ(decodeQrIn(view), page->outputText());
  EXPECT_EQ(view.item("device-pairing-expiry")->property("text").toString(), QStringLiteral("Expires at 23:18"));
  EXPECT_EQ(view.item("device-pairing-authorization-payload-text")->property("text").toString(), page->outputText());
  // The copy button puts the output on the clipboard.
  QQuickItem* copyButton = view.item("device-pairing-copy-authorization-button");
  ASSERT_NE(copyButton, nullptr);
  EXPECT_TRUE(copyButton->isEnabled());
}

TEST(DevicePairingAuthorizeScreenViewTest, AnOutputTooLongForAQrCodeKeepsItsTextAndCopyButton) {
  auto page = pageOf("en");
  // A real run comes first because the QML controller reads its texts, status, expiry and copy
  // label from this page.
  authorize(*page, candidate().encodedPayload());
  const QString longOutput = page->outputText().repeated(4);  // past the 2953 bytes of the largest code
  testing::QmlTextView view(kLongOutputPage,
                            {{"real", QVariant::fromValue<QObject*>(page.get())}, {"longOutput", longOutput}},
                            QSize(1000, 1500), QStringLiteral("en"));
  ASSERT_TRUE(view.error.isEmpty()) << view.error.toStdString();
  // PageView does this in its constructor; with another QML text the test has to size the page
  // itself before it grabs.
  fill(view, QSize(1000, 1500));
  const QImage image = view.view.grabWindow();
  EXPECT_FALSE(testing::saveScreenshot(image, QStringLiteral("device_pairing_authorize_output_no_qr.png")).isEmpty());
  QQuickItem* qr = view.item("device-pairing-output-qr");
  ASSERT_NE(qr, nullptr);
  EXPECT_FALSE(qr->isVisible());
  // The item gives up its height as well, so the missing code leaves no blank square on the page.
  EXPECT_EQ(qr->height(), 0);
  QQuickItem* text = view.item("device-pairing-authorization-payload-text");
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->isVisible());
  EXPECT_EQ(text->property("text").toString(), longOutput);
  QQuickItem* copyButton = view.item("device-pairing-copy-authorization-button");
  ASSERT_NE(copyButton, nullptr);
  EXPECT_TRUE(copyButton->isVisible());
}

TEST(DevicePairingAuthorizeScreenViewTest, InArabicTheTextsStandAtTheRightAndThePayloadLeftToRight) {
  ScopedTimeZone zone("Europe/Rome");
  auto page = pageOf("ar");
  authorize(*page, candidate().encodedPayload());
  ASSERT_TRUE(page->hasOutput());
  PageView view(*page, "ar", QSize(1000, 1700));
  ASSERT_TRUE(view.view.error.isEmpty()) << view.view.error.toStdString();
  const QImage image = view.grab("device_pairing_authorize_output_ar.png");
  EXPECT_EQ(page->texts().value(QStringLiteral("title")).toString().toStdString(),
            DevicePairingCopy::fromLanguage("ar").title);
  // The intro ends at the right edge of its box and leaves its left free.
  const QRect intro = view.box("device-pairing-request-intro");
  // Finds the first and last columns that hold ink. One pixel is enough for a column, hence the
  // break, and a first that is still -1 after the scan means that nothing was drawn.
  int first = -1;
  int last = -1;
  for (int x = intro.left(); x <= intro.right(); ++x) {
    for (int y = intro.top(); y <= intro.bottom(); ++y) {
      if (!testing::nearColour(image.pixelColor(x, y), QColor("#FFFFFF"), 40)) {
        if (first < 0) first = x;
        last = x;
        break;
      }
    }
  }
  ASSERT_GE(first, 0);
  // Right-aligned text must come within 4 px of the edge, which allows for the space beside the
  // outermost letter.
  EXPECT_GE(last, intro.right() - 4);
  // The app bar's back button sits at the right.
  EXPECT_GT(view.box("device-pairing-back-button").left(), 900);
  // The payload is not mirrored: its text starts at the left of its field and the code reads back.
  QQuickItem* payload = view.item("device-pairing-authorization-payload-text");
  ASSERT_NE(payload, nullptr);
  // The effective alignment is the one left after mirroring; horizontalAlignment would just repeat
  // what the QML asked for and miss a flip.
  EXPECT_EQ(payload->property("effectiveHorizontalAlignment").toInt(), static_cast<int>(Qt::AlignLeft));
  EXPECT_EQ(decodeQrIn(view), page->outputText());
}

// The dialog is 420 wide and centred in the 600 px window of the test, which leaves 90 px of the
// coloured ground on each side. The root passes the controller on to it.
constexpr const char* kDialog = R"qml(import QtQuick
import Zelvane
Rectangle {
    id: root
    property QtObject controller
    color: "#FFF4F1EA"
    DevicePairingAuthorizePasswordDialog { anchors.centerIn: parent; width: 420; controller: root.controller }
})qml";

TEST(DevicePairingAuthorizeScreenViewTest, ThePasswordDialogShowsThePreviousRefusal) {
  const DevicePairingCopy& copy = DevicePairingCopy::fromLanguage("en");
  // Built directly, without a page or a navigator: the previous refusal is just a text given at
  // construction, so the state after a wrong password can be drawn without a run. The length goes
  // to fromUtf8() with the pointer, so the text need not end in a zero byte.
  DevicePairingAuthorizePasswordDialogController controller(
      copy, QStringLiteral("Cancel"), QString::fromUtf8(copy.passwordInvalid.data(), copy.passwordInvalid.size()),
      false);
  testing::QmlTextView view(kDialog, {{"controller", QVariant::fromValue<QObject*>(&controller)}}, QSize(600, 500),
                            QStringLiteral("en"));
  ASSERT_TRUE(view.error.isEmpty()) << view.error.toStdString();
  fill(view, QSize(600, 500));
  EXPECT_FALSE(testing::saveScreenshot(view.view.grabWindow(), QStringLiteral("device_pairing_authorize_password.png"))
                   .isEmpty());
  QQuickItem* field = view.item("device-pairing-password-fallback-field");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->property("echoMode").toInt(), 2);  // TextInput.Password
  QQuickItem* refusal = view.item("device-pairing-password-error");
  ASSERT_NE(refusal, nullptr);
  EXPECT_TRUE(refusal->isVisible());
  EXPECT_EQ(refusal->property("text").toString(), QStringLiteral("The password is not valid. Check it and try again."));
  EXPECT_EQ(view.item("device-pairing-password-body")->property("text").toString(),
            QStringLiteral("Confirm the new Zelvane device"));
}

}  // namespace
}  // namespace zelvane
