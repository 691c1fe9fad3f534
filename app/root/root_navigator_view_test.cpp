// The navigator's view rendered offscreen: a page, and a dialog route over it
// as a modal popup. Screenshots go into the build folder.
#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include "app/core/async/run_to_completion.h"
#include "app/home/frame_scheduler_fake.h"
#include "app/root/dialog_host.h"
#include "app/root/root_navigator.h"
#include "tests/support/quick_render.h"

namespace zelvane {
namespace {

constexpr const char* kPageView = R"(import QtQuick
Rectangle {
    property QtObject controller
    property QtObject route
    objectName: "testPage"
    color: "#2255aa"
})";

constexpr const char* kDialogView = R"(import QtQuick
Rectangle {
    property QtObject controller
    property QtObject route
    objectName: "testDialog"
    implicitWidth: 240
    implicitHeight: 120
    color: "#ffcc00"
    Text { anchors.centerIn: parent; text: controller ? controller.objectName : "" }
})";

class FileRouteFactory final : public RouteFactory {
 public:
  explicit FileRouteFactory(QUrl page) : page_(std::move(page)) {}
  RouteContent buildRoute(const RouteSettings& settings) override {
    auto* controller = new QObject;
    controller->setObjectName(settings.name);
    return {controller, page_};
  }

 private:
  QUrl page_;
};

QUrl writeView(const QTemporaryDir& dir, const QString& name, const char* text) {
  QFile file(dir.filePath(name));
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
  return QUrl::fromLocalFile(file.fileName());
}

bool near(QColor actual, QColor expected) {
  return std::abs(actual.red() - expected.red()) <= 8 && std::abs(actual.green() - expected.green()) <= 8 &&
         std::abs(actual.blue() - expected.blue()) <= 8;
}

TEST(RootNavigatorViewTest, ShowsTheDialogRouteAsAModalPopupOverThePage) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QUrl pageView = writeView(dir, "Page.qml", kPageView);
  const QUrl dialogView = writeView(dir, "Dialog.qml", kDialogView);
  FileRouteFactory factory(pageView);
  SteppedFrameScheduler frames;
  RootNavigator navigator(factory, frames);
  navigator.push({"/"});

  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QQuickView view;
  view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
  view.setInitialProperties({{"navigator", QVariant::fromValue(static_cast<QObject*>(&navigator))}});
  view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/root/qml/RootNavigatorView.qml")));
  ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
  view.resize(640, 480);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  EXPECT_TRUE(navigator.isMounted());
  EXPECT_TRUE(navigator.isAvailable());

  QTest::qWait(50);
  const QImage pageOnly = view.grabWindow();
  testing::saveScreenshot(pageOnly, "root_navigator_page.png");
  EXPECT_TRUE(near(pageOnly.pixelColor(20, 20), QColor("#2255aa")));

  DialogHost host(navigator);
  auto* controller = new QObject;
  controller->setObjectName("Codice");
  auto shown = observe(host.show({"code-dialog"}, {controller, dialogView}));
  QTest::qWait(300);  // the popup's enter transition
  const QImage withDialog = view.grabWindow();
  testing::saveScreenshot(withDialog, "root_navigator_dialog.png");
  const QColor centre = withDialog.pixelColor(320, 240 - 40);
  EXPECT_TRUE(near(centre, QColor("#ffcc00"))) << centre.name().toStdString();
  // Outside the dialog the page is dimmed by the modal overlay.
  const QColor corner = withDialog.pixelColor(20, 20);
  EXPECT_FALSE(near(corner, QColor("#2255aa"))) << corner.name().toStdString();
  EXPECT_LT(corner.lightness(), QColor("#2255aa").lightness());

  // Finishing the dialog from its view ends the await and closes the popup.
  auto* dialogItem = testing::findQuickItem(view.contentItem(), "testDialog");
  if (dialogItem == nullptr) {
    // Popups live in the window's overlay, outside the root item.
    for (QObject* object : view.contentItem()->findChildren<QObject*>()) {
      if (object->objectName() == "testDialog") dialogItem = qobject_cast<QQuickItem*>(object);
    }
  }
  ASSERT_NE(dialogItem, nullptr);
  QMetaObject::invokeMethod(dialogItem->property("route").value<QObject*>(), "finish",
                            Q_ARG(QVariant, QVariant(QStringLiteral("done"))));
  ASSERT_TRUE(shown->done);
  ASSERT_TRUE(shown->value->has_value());
  EXPECT_EQ(shown->value->value().toString(), "done");
  QTest::qWait(300);
  const QImage closed = view.grabWindow();
  EXPECT_TRUE(near(closed.pixelColor(320, 200), QColor("#2255aa")));
}

}  // namespace
}  // namespace zelvane
