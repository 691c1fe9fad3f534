// The gate between the window and the app, rendered offscreen over the root
// state's window admission, with screenshots in the build folder.
#include "app/root/session_admission_gate.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QQuickItem>
#include <QTest>

#include "app/design/zds_colors.h"
#include "app/root/app_lifecycle.h"
#include "tests/support/quick_render.h"
#include "tests/support/rigs/root_admission_rig.h"

namespace zelvane {
namespace {

using test::admissionEvent;
using test::RootAdmissionRig;

// The click handler climbs three levels: the MouseArea's parent is the Rectangle, its parent is
// the item the gate puts the app in, and the next is the root that owns clicks. Another level
// inside the gate would break that chain.
constexpr const char* kWrapper = R"(import QtQuick
import Zelvane

SessionAdmissionGate {
    width: 480
    height: 640
    property int clicks: 0
    Rectangle {
        objectName: "signedInApp"
        anchors.fill: parent
        color: "#2255aa"
        MouseArea {
            anchors.fill: parent
            onClicked: parent.parent.parent.clicks += 1
        }
    }
})";

struct GateView : testing::QmlTextView {
  explicit GateView(QObject* gate) : QmlTextView(kWrapper, {{"gate", QVariant::fromValue(gate)}}, QSize(480, 640)) {
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  }
  // An item that does not exist counts as not shown, and isVisible() also turns false when an
  // ancestor is hidden.
  bool shows(const char* name) {
    QQuickItem* found = item(name);
    return found != nullptr && found->isVisible();
  }
  int clicks() { return view.rootObject()->property("clicks").toInt(); }
  // The point (100, 500) lies away from the centre where the loading view draws. The click goes
  // through the window, so ordinary hit testing and the enabled state decide who gets it.
  void click() {
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(100, 500));
    QTest::qWait(10);
  }
  QImage grab(const char* file) {
    QTest::qWait(60);
    QImage image = view.grabWindow();
    testing::saveScreenshot(image, file);
    return image;
  }
};

TEST(SessionAdmissionGateView, LoadingAloneUntilTheBootstrapThenTheAppBlockedWhileNotPresentable) {
  RootAdmissionRig rig;
  RootAppLifecycle& lifecycle = rig.root().appLifecycle();
  // Declared after the rig, so the gate is destroyed first and can still remove its listener from
  // the controller.
  SessionAdmissionGateState gate(lifecycle, rig.lifecycle.get());
  QObject::connect(rig.base.root.get(), &ZelvaneAppRootState::rootChanged, &gate, &SessionAdmissionGateState::refresh);
  GateView v(&gate);
  const QColor blue("#2255aa");
  const QColor canvas = QColor::fromRgba(ZdsColors::canvas);
  // A 40 by 40 square round the middle of the 480 by 640 window: 220 + 20 = 240 and 300 + 20 =
  // 320.
  const QRect centre(220, 300, 40, 40);

  // Before the bootstrap: only the loading view on the canvas.
  QImage image = v.grab("session_admission_loading.png");
  EXPECT_TRUE(gate.showsOnlyLoading());
  EXPECT_FALSE(v.shows("signedInApp"));
  EXPECT_TRUE(v.shows("session-admission-loading"));
  // The corner pixel tells which backdrop is painted, canvas or app; the centre square tells
  // whether something is drawn on it.
  EXPECT_TRUE(testing::nearColour(image.pixelColor(20, 20), canvas));
  EXPECT_TRUE(testing::drawsOver(image, centre, canvas));

  // Admitted: the app, taking input.
  rig.stream = {admissionEvent(1, "initial")};
  rig.startAdmission();
  image = v.grab("session_admission_admitted.png");
  EXPECT_FALSE(gate.showsOnlyLoading());
  EXPECT_FALSE(gate.blocksApp());
  EXPECT_TRUE(v.shows("signedInApp"));
  EXPECT_FALSE(v.shows("session-admission-loading"));
  EXPECT_TRUE(testing::nearColour(image.pixelColor(20, 20), blue));
  EXPECT_FALSE(testing::drawsOver(image, centre, blue));
  v.click();
  EXPECT_EQ(v.clicks(), 1);

  // The window lost its protections: the app stays visible under the loading view, without input.
  rig.send(admissionEvent(2, "system-loss", 1, 4));
  image = v.grab("session_admission_blocked.png");
  EXPECT_TRUE(gate.blocksApp());
  EXPECT_TRUE(v.shows("signedInApp"));
  EXPECT_TRUE(v.shows("session-admission-loading"));
  // Disabling this item also disables the app's MouseArea inside it, so the next click must leave
  // the count at 1.
  EXPECT_FALSE(v.item("sessionAdmissionApp")->isEnabled());
  EXPECT_TRUE(testing::nearColour(image.pixelColor(20, 20), blue));
  EXPECT_TRUE(testing::drawsOver(image, centre, blue));
  v.click();
  EXPECT_EQ(v.clicks(), 1);

  // Recovered: input again.
  rig.send(admissionEvent(3, "system-recovery", 1, 0));
  v.grab("session_admission_recovered.png");
  EXPECT_FALSE(gate.blocksApp());
  v.click();
  // Exactly one more than before: the click made while blocked was dropped, not delivered late.
  EXPECT_EQ(v.clicks(), 2);
}

}  // namespace
}  // namespace zelvane
