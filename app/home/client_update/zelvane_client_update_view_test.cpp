// The update views rendered offscreen over their controller: the capsule at
// the top with the content moved under it, and the blocking screen over an
// open dialog, where clicks and keys no longer reach the dialog or the
// content. Screenshots go into the build folder.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QTest>

#include <memory>

#include "app/design/controls/zds_controls_style.h"
#include "app/home/client_update/zelvane_client_update_controller.h"
#include "app/platform/url_launcher_fake.h"
#include "app/screen_kit/frame_scheduler_fake.h"
#include "tests/support/quick_render.h"

namespace zelvane {
namespace {

constexpr const char* kWindow = R"(import QtQuick
import QtQuick.Controls
import Zelvane
Rectangle {
    id: root
    property QtObject controller
    property int contentClicks: 0
    property int dialogClicks: 0
    property int shortcuts: 0
    Shortcut { sequence: "Ctrl+1"; context: Qt.WindowShortcut; onActivated: root.shortcuts += 1 }
    color: "#FFDDD8CE"
    function openDialog() { dialog.open() }
    ZelvaneClientUpdateOverlay {
        anchors.fill: parent
        controller: root.controller
        ZelvaneClientUpdateNotice {
            anchors.fill: parent
            controller: root.controller
            Rectangle {
                objectName: "app-content"
                anchors.fill: parent
                color: "#FFC9A961"
                MouseArea { anchors.fill: parent; onClicked: root.contentClicks += 1 }
            }
        }
    }
    Popup {
        id: dialog
        objectName: "open-dialog"
        parent: Overlay.overlay
        modal: true
        focus: true
        x: 60; y: 160; width: 360; height: 160
        closePolicy: Popup.CloseOnEscape
        background: Rectangle { color: "#FF2050C0" }
        contentItem: Column {
            spacing: 12
            TextField { objectName: "dialog-field"; width: 300; focus: true }
            Button { objectName: "dialog-button"; width: 300; height: 60; text: "OK"; onClicked: root.dialogClicks += 1 }
        }
    }
})";

void type(QWindow* window, const char* keys) {
  for (const char* key = keys; *key; ++key) QTest::keyClick(window, *key);
}

struct UpdateView {
  UpdateView() {
    ZdsControlsStyle::select();
    ZelvaneClientUpdateInputs inputs;
    inputs.gate = &gate;
    inputs.publicAppUrl = QStringLiteral("https://app.zelvane.example");
    inputs.operations = ZelvaneClientUpdateAction::defaultOperations(nullptr, browser);
    inputs.texts = ZelvaneLocalizations(ZelvaneLocale(QStringLiteral("en")));
    controller = std::make_unique<ZelvaneClientUpdateController>(std::move(inputs));
    view = std::make_unique<testing::QmlTextView>(
        kWindow, QVariantMap{{"controller", QVariant::fromValue<QObject*>(controller.get())}}, QSize(480, 640));
    EXPECT_TRUE(view->error.isEmpty()) << view->error.toStdString();
    view->view.setResizeMode(QQuickView::SizeRootObjectToView);
    view->view.resize(480, 640);
    QTest::qWait(30);
  }
  QQuickItem* item(const char* name) { return view->item(name); }
  QQuickItem* overlayItem(const char* name) {
    QQuickItem* overlay = view->view.contentItem();
    return testing::findQuickItem(overlay, QString::fromUtf8(name));
  }
  QRectF box(QQuickItem* of) { return of->mapRectToScene(QRectF(0, 0, of->width(), of->height())); }
  void click(QPointF at) { QTest::mouseClick(&view->view, Qt::LeftButton, {}, at.toPoint()); }
  int property(const char* name) { return view->view.rootObject()->property(name).toInt(); }

  ZelvaneClientUpdateGate gate;
  RecordingUrlLauncher browser;
  std::unique_ptr<ZelvaneClientUpdateController> controller;
  std::unique_ptr<testing::QmlTextView> view;
};

TEST(ZelvaneClientUpdateViewTest, TheCapsuleStandsAtTheTopAndTheContentMovesUnderIt) {
  UpdateView view;
  QQuickItem* capsule = view.item("client-update-notice");
  QQuickItem* content = view.item("app-content");
  ASSERT_NE(capsule, nullptr);
  ASSERT_NE(content, nullptr);
  EXPECT_FALSE(capsule->isVisible());
  EXPECT_EQ(view.box(content).top(), 0);

  view.gate.markUpdateAvailable();
  QTest::qWait(30);
  EXPECT_TRUE(capsule->isVisible());
  const QRectF pill = view.box(capsule);
  EXPECT_LE(pill.width(), 520);
  EXPECT_NEAR(pill.center().x(), 240, 0.5);
  EXPECT_GT(view.box(content).top(), pill.bottom());
  QQuickItem* action = view.item("client-update-notice-action");
  ASSERT_NE(action, nullptr);
  EXPECT_TRUE(action->isVisible());
  EXPECT_EQ(capsule->property("visible").toBool(), true);

  const QImage grab = view.view->view.grabWindow();
  ASSERT_FALSE(testing::saveScreenshot(grab, "client_update_capsule.png").isEmpty());
  // The white capsule with its dark button above the gold content, the window's colour around it.
  EXPECT_EQ(grab.pixel(QPoint(static_cast<int>(pill.left() + 20), static_cast<int>(pill.center().y()))),
            qRgb(255, 255, 255));
  EXPECT_EQ(grab.pixel(QPoint(4, static_cast<int>(pill.center().y()))), qRgb(0xDD, 0xD8, 0xCE));
  const QRectF button = view.box(view.item("client-update-notice-action"));
  EXPECT_LT(QColor(grab.pixel(QPoint(static_cast<int>(button.left() + 8), static_cast<int>(button.center().y()))))
                .lightness(),
            60);
  EXPECT_EQ(grab.pixel(view.box(content).center().toPoint()), qRgb(0xC9, 0xA9, 0x61));

  // The button runs the action: no store on this desktop, so the browser opens the page.
  view.click(view.box(action).center());
  QTest::qWait(30);
  ASSERT_EQ(view.browser.opened().size(), 1u);
  EXPECT_EQ(view.browser.opened().front(), QUrl(QStringLiteral("https://app.zelvane.example/download/desktop")));
}

TEST(ZelvaneClientUpdateViewTest, TheBlockerCoversAnOpenDialogAndTakesItsClicksAndKeys) {
  UpdateView view;
  QMetaObject::invokeMethod(view.view->view.rootObject(), "openDialog");
  QTest::qWait(50);
  QQuickItem* button = view.overlayItem("dialog-button");
  QQuickItem* field = view.overlayItem("dialog-field");
  ASSERT_NE(button, nullptr);
  ASSERT_NE(field, nullptr);
  const QPointF buttonCentre = view.box(button).center();
  // Before blocking the dialog answers, so the checks below can see a change.
  view.click(buttonCentre);
  EXPECT_EQ(view.property("dialogClicks"), 1);
  field->forceActiveFocus();
  type(&view.view->view, "ab");
  EXPECT_EQ(field->property("text").toString(), QStringLiteral("ab"));

  view.gate.markRequired();
  QTest::qWait(50);
  QQuickItem* screen = view.overlayItem("client-update-screen");
  ASSERT_NE(screen, nullptr);
  EXPECT_TRUE(screen->isVisible());
  QQuickItem* blocked = view.item("client-update-blocked-content");
  ASSERT_NE(blocked, nullptr);
  EXPECT_FALSE(blocked->isEnabled());
  EXPECT_FALSE(view.item("app-content")->isEnabled());
  const QQmlProperty ignored(blocked, QStringLiteral("Accessible.ignored"), qmlContext(blocked));
  ASSERT_TRUE(ignored.isValid());
  EXPECT_TRUE(ignored.read().toBool());

  const QImage grab = view.view->view.grabWindow();
  ASSERT_FALSE(testing::saveScreenshot(grab, "client_update_blocker_over_dialog.png").isEmpty());
  // The screen's own colour where the dialog's blue face was.
  EXPECT_EQ(grab.pixel(QPoint(70, 300)), qRgb(0xF4, 0xF1, 0xEA));
  EXPECT_EQ(grab.pixel(QPoint(470, 630)), qRgb(0xF4, 0xF1, 0xEA));

  view.click(buttonCentre);
  view.click(QPointF(20, 620));
  type(&view.view->view, "cd");
  QTest::keyClick(&view.view->view, Qt::Key_Escape);
  QTest::qWait(30);
  EXPECT_EQ(view.property("dialogClicks"), 1);
  EXPECT_EQ(view.property("contentClicks"), 0);
  EXPECT_EQ(field->property("text").toString(), QStringLiteral("ab"));
  EXPECT_FALSE(field->hasActiveFocus());
  // Asking the dialog's field for the focus does not give it back.
  field->forceActiveFocus();
  type(&view.view->view, "ef");
  EXPECT_EQ(field->property("text").toString(), QStringLiteral("ab"));

  // The screen's own button still works: the download page opens.
  QQuickItem* action = view.overlayItem("client-update-action");
  ASSERT_NE(action, nullptr);
  view.click(view.box(action).center());
  QTest::qWait(30);
  EXPECT_EQ(view.browser.opened().size(), 1u);
  EXPECT_EQ(view.overlayItem("client-update-hint")->property("text").toString().left(25),
            QStringLiteral("Do not uninstall Zelvane."));
}

TEST(ZelvaneClientUpdateViewTest, ADialogOpenedWhileBlockingStaysUnderTheScreen) {
  UpdateView view;
  // The window's shortcuts (the shell's Ctrl+1..7) answer until the screen blocks.
  QTest::keyClick(&view.view->view, Qt::Key_1, Qt::ControlModifier);
  EXPECT_EQ(view.property("shortcuts"), 1);
  view.gate.markRequired();
  QTest::qWait(30);
  QTest::keyClick(&view.view->view, Qt::Key_1, Qt::ControlModifier);
  EXPECT_EQ(view.property("shortcuts"), 1);
  QMetaObject::invokeMethod(view.view->view.rootObject(), "openDialog");
  QTest::qWait(50);
  const QImage grab = view.view->view.grabWindow();
  EXPECT_EQ(grab.pixel(QPoint(70, 300)), qRgb(0xF4, 0xF1, 0xEA));
  QQuickItem* button = view.overlayItem("dialog-button");
  ASSERT_NE(button, nullptr);
  view.click(view.box(button).center());
  type(&view.view->view, "xy");
  EXPECT_EQ(view.property("dialogClicks"), 0);
  EXPECT_EQ(view.overlayItem("dialog-field")->property("text").toString(), QString());
}

TEST(ZelvaneClientUpdateViewTest, AClaimStartShowsNeitherTheCapsuleNorTheScreen) {
  ZdsControlsStyle::select();
  ZelvaneClientUpdateGate gate;
  RecordingUrlLauncher browser;
  ZelvaneClientUpdateInputs inputs;
  inputs.gate = &gate;
  inputs.suppressed = true;
  inputs.publicAppUrl = QStringLiteral("https://app.zelvane.example");
  inputs.operations = ZelvaneClientUpdateAction::defaultOperations(nullptr, browser);
  ZelvaneClientUpdateController controller(std::move(inputs));
  testing::QmlTextView view(kWindow, {{"controller", QVariant::fromValue<QObject*>(&controller)}}, QSize(480, 640));
  ASSERT_TRUE(view.error.isEmpty()) << view.error.toStdString();
  view.view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.view.resize(480, 640);
  gate.markUpdateAvailable();
  gate.markRequired();
  QTest::qWait(30);
  EXPECT_FALSE(view.item("client-update-notice")->isVisible());
  EXPECT_TRUE(view.item("app-content")->isEnabled());
  QQuickItem* screen = testing::findQuickItem(view.view.contentItem(), QStringLiteral("client-update-screen"));
  EXPECT_TRUE(screen == nullptr || !screen->isVisible());
  QTest::mouseClick(&view.view, Qt::LeftButton, {}, QPoint(240, 600));
  EXPECT_EQ(view.view.rootObject()->property("contentClicks").toInt(), 1);
}

}  // namespace
}  // namespace zelvane
