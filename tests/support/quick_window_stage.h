// One QML text of the module made into the content of an offscreen window
// (software renderer), for view tests: its root item gets properties before
// it completes, the window is shown and exposed, and the test reads items by
// object name, their boxes in the scene, grabs screenshots into the build
// folder and counts pixels.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <memory>

#include "tests/support/quick_render.h"
#include "tests/support/test_scene_graph.h"

namespace zelvane::testing {

class QuickWindowStage {
 public:
  ~QuickWindowStage() { close(); }

  // Makes `qml` (its URL names it in errors) in a window of `size`;
  // `beforeComplete` sets the root's properties first. A failure names the
  // load error.
  ::testing::AssertionResult open(const QByteArray& qml, const QUrl& url, QSize size, const QString& uiLanguage = {},
                                  const std::function<void(QQuickItem*)>& beforeComplete = {}) {
    close();
    zelvane::testing::useTestSceneGraph();
    engine_ = std::make_unique<QQmlEngine>();
    engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
    if (!uiLanguage.isEmpty()) engine_->setUiLanguage(uiLanguage);
    window_ = std::make_unique<QQuickWindow>();
    window_->resize(size);
    QQmlComponent component(engine_.get());
    component.setData(qml, url);
    std::unique_ptr<QObject> made(component.beginCreate(engine_->rootContext()));
    auto* root = qobject_cast<QQuickItem*>(made.get());
    if (!root) return ::testing::AssertionFailure() << component.errorString().toStdString();
    if (beforeComplete) beforeComplete(root);
    root->setParentItem(window_->contentItem());
    root->setSize(size);
    component.completeCreate();
    if (component.isError()) return ::testing::AssertionFailure() << component.errorString().toStdString();
    made.release();
    root_.reset(root);
    window_->show();
    if (!QTest::qWaitForWindowExposed(window_.get())) return ::testing::AssertionFailure() << "not exposed";
    settle();
    return ::testing::AssertionSuccess();
  }

  // The root item follows the window's size from now on.
  void followWindowSize() {
    QQuickItem* root = root_.get();
    QQuickWindow* window = window_.get();
    QObject::connect(window, &QWindow::widthChanged, root, [root, window] { root->setSize(window->size()); });
    QObject::connect(window, &QWindow::heightChanged, root, [root, window] { root->setSize(window->size()); });
  }

  void close() {
    root_.reset();
    window_.reset();
    engine_.reset();
  }

  // A few frames for bindings, layouts and loaders to settle.
  static void settle() {
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents();
      QTest::qWait(20);
    }
  }

  QQuickWindow* window() const { return window_.get(); }
  QQuickItem* root() const { return root_.get(); }
  QQuickItem* item(const QString& name) const { return findQuickItem(root_.get(), name); }
  // The named item's box in the scene; empty (and a failure) when there is none.
  QRectF box(const QString& name) const {
    QQuickItem* found = item(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found ? found->mapRectToScene(QRectF(0, 0, found->width(), found->height())) : QRectF();
  }
  // The settled window, saved as `name` in the build folder.
  QImage grab(const QString& name) const {
    settle();
    QImage image = window_->grabWindow();
    EXPECT_FALSE(saveScreenshot(image, name).isEmpty());
    return image;
  }
  // A left click on the item, at its centre or at `local`.
  void click(QQuickItem* target, QPointF local = {-1, -1}) const {
    ASSERT_NE(target, nullptr);
    const QPointF at = local.x() < 0 ? QPointF(target->width() / 2, target->height() / 2) : local;
    QTest::mouseClick(window_.get(), Qt::LeftButton, {}, target->mapToScene(at).toPoint());
    settle();
  }

  // Pixels within `tolerance` of a colour (each channel) inside a rectangle.
  static int countNear(const QImage& image, const QRect& box, QRgb colour, int tolerance) {
    int count = 0;
    const QRect area = box.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        const QRgb p = image.pixel(x, y);
        if (std::abs(qRed(p) - qRed(colour)) <= tolerance && std::abs(qGreen(p) - qGreen(colour)) <= tolerance &&
            std::abs(qBlue(p) - qBlue(colour)) <= tolerance) {
          ++count;
        }
      }
    }
    return count;
  }

 private:
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickWindow> window_;
  std::unique_ptr<QQuickItem> root_;
};

}  // namespace zelvane::testing
