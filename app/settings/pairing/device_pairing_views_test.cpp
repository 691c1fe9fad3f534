// The pairing pages' small views and the restore-progress panel rendered
// offscreen: a section with a paragraph, a note with tabular figures, the
// payload style and a QR code that fits (read back with zbarimg) beside one
// that does not (no code at all); the panel in English and Arabic. The
// screenshots go into the build folder.
#include <gtest/gtest.h>

#include <QImage>
#include <QQuickItem>
#include <QTest>

#include <cstdlib>
#include <utility>

#include "app/settings/pairing/device_pairing_restore_progress.h"
#include "tests/support/qr_decode.h"
#include "tests/support/quick_render.h"

namespace zelvane {
namespace {

using testing::boxOf;
using testing::inkColumns;
using testing::sceneBox;

constexpr const char* kSections = R"qml(import QtQuick
import Zelvane
Rectangle {
    width: 560
    height: 760
    property string fitting
    property string tooLong
    color: "#FFF4F1EA"
    Column {
        x: 20; y: 16; width: parent.width - 40; spacing: 16
        DevicePairingPayloadStyle { id: payloadStyle; objectName: "payloadStyle" }
        DevicePairingSection {
            objectName: "requestSection"
            title: "Pairing request"
            DevicePairingParagraph { text: "Show this code to the device that is already signed in." }
            DevicePairingNote { objectName: "tabularNote"; tabularFigures: true; text: "Expires at 10:11, 01:00 left" }
            DevicePairingQr { objectName: "fittingQr"; payload: fitting }
            ZdsText { objectName: "payloadText"; textStyle: payloadStyle; text: fitting.substring(0, 60) }
        }
        DevicePairingSection {
            objectName: "authorizationSection"
            title: "Authorization"
            DevicePairingNote { objectName: "plainNote"; text: "This authorization is too long for a QR code: copy the text." }
            DevicePairingQr { objectName: "tooLongQr"; payload: tooLong }
        }
    }
})qml";

// The class of the first item below `root` that takes input (a press, a tap, typed text or the tab key),
// empty when there is none.
QString firstControl(QQuickItem* root) {
  const QString name = QString::fromLatin1(root->metaObject()->className());
  for (const char* kind : {"MouseArea", "Button", "TapTarget", "TextInput", "TextEdit", "Flickable"}) {
    if (name.contains(QLatin1String(kind))) return name;
  }
  if (root->activeFocusOnTab()) return name;
  for (QQuickItem* child : root->childItems()) {
    const QString found = firstControl(child);
    if (!found.isEmpty()) return found;
  }
  return {};
}

TEST(DevicePairingViewsTest, SectionsHoldTheirViewsAndAQrCodeOnlyForAPayloadThatFits) {
  const QString fitting = QStringLiteral("zelvane-pairing-request:v1:") + QString(200, QChar('A'));
  const QString tooLong = QString(4000, QChar('b'));  // past the 2953 bytes of the largest code
  testing::QmlTextView view(kSections, {{"fitting", fitting}, {"tooLong", tooLong}}, QSize(560, 760));
  ASSERT_TRUE(view.error.isEmpty()) << view.error.toStdString();
  QQuickItem* fittingQr = view.item("fittingQr");
  QQuickItem* tooLongQr = view.item("tooLongQr");
  ASSERT_NE(fittingQr, nullptr);
  ASSERT_NE(tooLongQr, nullptr);
  const QImage grab = view.view.grabWindow();
  const QString path = testing::saveScreenshot(grab, QStringLiteral("device_pairing_views.png"));
  ASSERT_FALSE(path.isEmpty());

  // The fitting payload: a code of whole modules of at least three pixels,
  // about 180 px, with a quiet zone of four modules inside its white box,
  // centred in its section; the box cut from the screenshot reads back as the payload.
  EXPECT_TRUE(fittingQr->property("encodable").toBool());
  QQuickItem* code = testing::findQuickItem(fittingQr, QStringLiteral("devicePairingQrCode"));
  ASSERT_NE(code, nullptr);
  const int modules = code->property("modules").toInt();
  const int pixels = code->property("modulePixels").toInt();
  EXPECT_GE(pixels, 3);
  const QRect codeBox = boxOf(code);
  EXPECT_EQ(codeBox.size(), QSize(modules * pixels, modules * pixels));
  EXPECT_LE(std::abs(codeBox.width() - 180), modules);
  const QRect qrBox = boxOf(testing::findQuickItem(fittingQr, QStringLiteral("devicePairingQrBox")));
  EXPECT_EQ(codeBox.left() - qrBox.left(), 4 * pixels);
  EXPECT_EQ(qrBox.bottom() - codeBox.bottom(), 4 * pixels);
  const QRect card = boxOf(view.item("requestSection"));
  EXPECT_NEAR(codeBox.center().x(), card.center().x(), 1);
  EXPECT_EQ(testing::decodeQrImage(grab.copy(qrBox)), fitting);
  // Square modules in the primary ink on white: the darkest pixels are ink.
  int ink = 0;
  for (int y = codeBox.top(); y <= codeBox.bottom(); ++y) {
    for (int x = codeBox.left(); x <= codeBox.right(); ++x) {
      if (testing::nearColour(grab.pixelColor(x, y), QColor("#0E0D0B"), 8)) ++ink;
    }
  }
  EXPECT_GT(ink, codeBox.width() * codeBox.height() / 10);

  // The payload that does not fit shows no code: the view takes no room and the section only its note.
  EXPECT_FALSE(tooLongQr->property("encodable").toBool());
  EXPECT_FALSE(tooLongQr->isVisible());
  EXPECT_EQ(tooLongQr->height(), 0);

  // Children stretch to the card's width inside its 16 px padding.
  QQuickItem* note = view.item("tabularNote");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(boxOf(note).width(), card.width() - 32);
  // The tabular note takes the design system's tabular face; a plain note does not.
  QQuickItem* plain = view.item("plainNote");
  ASSERT_NE(plain, nullptr);
  EXPECT_NE(note->property("font").value<QFont>().family(), plain->property("font").value<QFont>().family());
  EXPECT_EQ(note->property("font").value<QFont>().pixelSize(), plain->property("font").value<QFont>().pixelSize());
  // The payload text is 12 px monospace in the primary ink.
  QQuickItem* payload = view.item("payloadText");
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload->property("color").value<QColor>(), QColor("#0E0D0B"));
  EXPECT_EQ(payload->property("font").value<QFont>().pixelSize(), 12);
  EXPECT_TRUE(payload->property("font").value<QFont>().family().contains(QStringLiteral("Mono")));
}

constexpr const char* kArabicSection = R"qml(import QtQuick
import Zelvane
Rectangle {
    width: 560
    height: 480
    property string fitting
    color: "#FFF4F1EA"
    Column {
        x: 20; y: 16; width: parent.width - 40; spacing: 16
        DevicePairingSection {
            objectName: "section"
            title: "طلب الإقران"
            DevicePairingParagraph { objectName: "paragraph"; text: "اعرض هذا الرمز على الجهاز." }
            DevicePairingNote { objectName: "note"; tabularFigures: true; text: "ينتهي في 10:11" }
            DevicePairingQr { objectName: "qr"; payload: fitting }
        }
    }
})qml";

TEST(DevicePairingViewsTest, InArabicTheTextsStandAtTheRightAndTheCodeStaysCentredAndUnmirrored) {
  const QString fitting = QStringLiteral("zelvane-pairing-request:v1:") + QString(120, QChar('Q'));
  testing::QmlTextView view(kArabicSection, {{"fitting", fitting}}, QSize(560, 480), QStringLiteral("ar"));
  ASSERT_TRUE(view.error.isEmpty()) << view.error.toStdString();
  const QImage grab = view.view.grabWindow();
  const QString path = testing::saveScreenshot(grab, QStringLiteral("device_pairing_views_ar.png"));
  ASSERT_FALSE(path.isEmpty());
  const QColor white("#FFFFFF");
  for (const char* name : {"paragraph", "note"}) {
    SCOPED_TRACE(name);
    QQuickItem* item = view.item(name);
    ASSERT_NE(item, nullptr);
    const QRect box = boxOf(item);
    const auto [first, last] = inkColumns(grab, box, white);
    ASSERT_GE(first, 0);
    EXPECT_GE(last, box.right() - 4);                // flush right
    EXPECT_GT(first, box.left() + box.width() / 3);  // short lines leave the left free
  }
  QQuickItem* qr = view.item("qr");
  ASSERT_NE(qr, nullptr);
  EXPECT_NEAR(sceneBox(qr).center().x(), 280, 1);
  // The code reads back, so it is not mirrored.
  EXPECT_EQ(testing::decodeQrImage(grab), fitting);
}

constexpr const char* kPanel = R"qml(import QtQuick
import Zelvane
DevicePairingRestoreProgress { width: 900; height: 640 })qml";

struct PanelView {
  explicit PanelView(const char* language) : controller(ZelvaneLocale(QString::fromLatin1(language))) {
    view = std::make_unique<testing::QmlTextView>(
        kPanel, QVariantMap{{"controller", QVariant::fromValue<QObject*>(&controller)}}, QSize(900, 640),
        QString::fromLatin1(language));
  }
  DevicePairingRestoreProgress controller;
  std::unique_ptr<testing::QmlTextView> view;
};

TEST(DevicePairingViewsTest, TheRestorePanelCentresSpinnerTitleAndBodyWithoutControls) {
  for (const char* language : {"en", "ar"}) {
    SCOPED_TRACE(language);
    PanelView panel(language);
    ASSERT_TRUE(panel.view->error.isEmpty()) << panel.view->error.toStdString();
    testing::QmlTextView& view = *panel.view;
    QQuickItem* spinner = view.item("devicePairingRestoreSpinner");
    QQuickItem* title = view.item("devicePairingRestoreTitle");
    QQuickItem* body = view.item("devicePairingRestoreBody");
    ASSERT_NE(spinner, nullptr);
    ASSERT_NE(title, nullptr);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(view.view.rootObject()->objectName(), QStringLiteral("device-pairing-restore-progress"));
    EXPECT_EQ(title->property("text").toString(), panel.controller.title());
    EXPECT_EQ(body->property("text").toString(), panel.controller.body());
    const QImage grab = view.view.grabWindow();
    ASSERT_FALSE(testing::saveScreenshot(grab, QStringLiteral("device_pairing_restore_progress_%1.png").arg(language))
                     .isEmpty());

    const QRectF spin = sceneBox(spinner);
    const QRectF head = sceneBox(title);
    const QRectF text = sceneBox(body);
    EXPECT_EQ(spin.size(), QSizeF(28, 28));
    EXPECT_DOUBLE_EQ(spin.center().x(), 450);
    EXPECT_DOUBLE_EQ(head.top() - spin.bottom(), 20);
    EXPECT_DOUBLE_EQ(text.top() - head.bottom(), 8);
    EXPECT_DOUBLE_EQ(head.width(), 420);
    EXPECT_DOUBLE_EQ(text.left(), 240);
    // The column is centred vertically as well.
    EXPECT_NEAR((spin.top() + text.bottom()) / 2.0, 320, 1);
    // Ink on both sides of the centre line of the body: the text is centred, not flush to one side.
    const QColor canvas = grab.pixelColor(5, 5);
    const QRect lines = text.toAlignedRect();
    EXPECT_TRUE(testing::drawsOver(grab, QRect(lines.left(), lines.top(), 200, lines.height()), canvas));
    EXPECT_TRUE(testing::drawsOver(grab, QRect(lines.center().x(), lines.top(), 200, lines.height()), canvas));
    // Nothing to press: the panel has no controls.
    EXPECT_EQ(firstControl(view.view.rootObject()), QString());
  }
}

TEST(DevicePairingViewsTest, TheRestorePanelIsNarrowedBy24PixelsOnANarrowWindow) {
  PanelView panel("en");
  ASSERT_TRUE(panel.view->error.isEmpty()) << panel.view->error.toStdString();
  panel.view->view.rootObject()->setWidth(360);
  QTest::qWait(20);
  QQuickItem* body = panel.view->item("devicePairingRestoreBody");
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(boxOf(body).left(), 24);
  EXPECT_EQ(boxOf(body).width(), 360 - 48);
}

}  // namespace
}  // namespace zelvane
