// For the view tests of the sign-in screens: one screen's view loaded
// offscreen from a wrapper text with its controller, and what the tests ask
// of it (items by object name, shown or not, clicks, texts, screenshots into
// the build folder).
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QQuickItem>
#include <QTest>

#include <memory>
#include <string>

#include "app/design/controls/zds_controls_style.h"
#include "tests/support/quick_render.h"

namespace zelvane::testing {

class SigninScreenView {
 public:
  // `wrapper` declares `property QtObject controller`; more properties may follow.
  SigninScreenView(const char* wrapper, QObject* controller, QSize size, QVariantMap properties = {}) {
    ZdsControlsStyle::select();
    properties.insert(QStringLiteral("controller"), QVariant::fromValue<QObject*>(controller));
    properties.insert(QStringLiteral("width"), size.width());
    properties.insert(QStringLiteral("height"), size.height());
    view_ = std::make_unique<QmlTextView>(wrapper, properties, size);
    EXPECT_TRUE(view_->error.isEmpty()) << view_->error.toStdString();
    QTest::qWait(40);
  }

  QQuickView& window() { return view_->view; }
  QQuickItem* find(const char* name) { return findQuickItem(view_->view.rootObject(), QString::fromUtf8(name)); }
  // Found, and it and every item above it visible.
  bool shown(const char* name) {
    QQuickItem* item = find(name);
    if (!item) return false;
    for (QQuickItem* at = item; at; at = at->parentItem()) {
      if (!at->isVisible()) return false;
    }
    return true;
  }
  QString property(const char* name, const char* property) {
    QQuickItem* item = find(name);
    return item ? item->property(property).toString() : QString();
  }
  QString textOf(const char* name) { return property(name, "text"); }
  QString labelOf(const char* name) { return property(name, "label"); }
  static QRectF box(const QQuickItem* of) { return of->mapRectToScene(QRectF(0, 0, of->width(), of->height())); }
  void click(const char* name) {
    QQuickItem* item = find(name);
    ASSERT_NE(item, nullptr) << name;
    QTest::mouseClick(&view_->view, Qt::LeftButton, {}, box(item).center().toPoint());
    QTest::qWait(20);
  }
  // Waits for the colour transitions to settle, then saves the window.
  QImage grab(const std::string& file) {
    QTest::qWait(150);
    const QImage image = view_->view.grabWindow();
    EXPECT_FALSE(saveScreenshot(image, QString::fromStdString(file)).isEmpty());
    return image;
  }

 private:
  std::unique_ptr<QmlTextView> view_;
};

}  // namespace zelvane::testing
