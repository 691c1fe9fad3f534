// The QR code item: level L and the smallest version for the text, a text
// too long for any QR code reported and drawn as nothing, and a drawn code
// read back from its offscreen screenshot with zbarimg.
#include "app/design/components/zds_qr_code.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickView>
#include <QTest>

#include <memory>

#include "tests/support/qr_decode.h"
#include "tests/support/quick_render.h"
#include "tests/support/test_scene_graph.h"

namespace zelvane {
namespace {

TEST(ZdsQrCodeTest, EncodesAtLevelLInTheSmallestVersionAndRefusesWhatDoesNotFit) {
  // 17 bytes fit version 1 (21 modules) only at level L; 18 need version 2.
  EXPECT_EQ(encodeZdsQr("abcdefghijklmnopq")->size, 21);
  EXPECT_EQ(encodeZdsQr("abcdefghijklmnopqr")->size, 25);
  // The largest byte payload at level L is 2953 bytes (version 40).
  EXPECT_EQ(encodeZdsQr(QByteArray(2953, 'a'))->size, 177);
  EXPECT_FALSE(encodeZdsQr(QByteArray(2954, 'a')).has_value());
  EXPECT_FALSE(encodeZdsQr(QByteArray()).has_value());

  ZdsQrCode item;
  EXPECT_EQ(item.status(), "empty");
  item.setText(QString(3000, 'x'));
  EXPECT_FALSE(item.encodable());
  EXPECT_EQ(item.status(), "not encodable");
  EXPECT_EQ(item.modules(), 0);
  item.setText("otpauth://totp/x");
  EXPECT_TRUE(item.encodable());
  EXPECT_EQ(item.status(), "encoded");
  EXPECT_EQ(item.modules(), 21);
}

TEST(ZdsQrCodeViewTest, DrawsADecodableCodeAndNothingForATextThatDoesNotFit) {
  zelvane::testing::useTestSceneGraph();
  QQuickView view;
  view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQmlComponent component(view.engine());
  component.setData(R"(import QtQuick
import Zelvane
Rectangle {
    width: 440
    height: 240
    color: "white"
    property alias first: first
    property alias second: second
    ZdsQrCode { id: first; x: 20; y: 20; width: 200; height: 200 }
    ZdsQrCode { id: second; x: 230; y: 20; width: 200; height: 200 }
})",
                    QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/design/qml/QrStage.qml")));
  std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(component.create()));
  ASSERT_TRUE(root) << component.errorString().toStdString();
  auto* first = root->property("first").value<QQuickItem*>();
  auto* second = root->property("second").value<QQuickItem*>();
  const QString pairing = QStringLiteral("zelvane-pairing:") + QString(300, 'A');
  first->setProperty("text", pairing);
  second->setProperty("text", QString(3000, 'b'));  // beyond the 2953 bytes of version 40
  EXPECT_EQ(second->property("status").toString(), "not encodable");
  root->setParentItem(view.contentItem());
  view.resize(440, 240);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  QTest::qWait(50);
  const QImage grab = view.grabWindow();
  const QString path = testing::saveScreenshot(grab, "zds_qr_code.png");
  EXPECT_EQ(testing::decodeQrImage(grab), pairing);
  // The code is drawn in the ink colour, the refused one not at all.
  const QImage drawn = testing::cropItem(grab, first);
  const QImage blank = testing::cropItem(grab, second);
  int dark = 0;
  int marks = 0;
  for (int y = 0; y < drawn.height(); ++y) {
    for (int x = 0; x < drawn.width(); ++x) {
      dark += drawn.pixelColor(x, y) == QColor(0x0E, 0x0D, 0x0B) ? 1 : 0;
      marks += blank.pixelColor(x, y) != QColor(Qt::white) ? 1 : 0;
    }
  }
  EXPECT_GT(dark, 5000);
  EXPECT_EQ(marks, 0);
}

}  // namespace
}  // namespace zelvane
