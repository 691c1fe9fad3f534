// The root view shown in a window as the program shows it, for tests: the
// software renderer, the app's QML module, the view's localization scope in
// the window's engine, the human-activity boundary on the window, and
// ZelvaneRootView.qml over `view`, sized to `size` and exposed.
#pragma once

#include <gtest/gtest.h>

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickView>
#include <QTest>

#include "app/root/zelvane_root_view.h"

namespace zelvane::testing {

inline ::testing::AssertionResult showRootView(QQuickView& window, ZelvaneRootView& view, QSize size) {
  window.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
  view.installInto(*window.engine()->rootContext());
  view.watchHumanActivity(window);
  window.setResizeMode(QQuickView::SizeRootObjectToView);
  window.setInitialProperties({{"view", QVariant::fromValue(static_cast<QObject*>(&view))}});
  window.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/root/qml/ZelvaneRootView.qml")));
  if (window.status() != QQuickView::Ready)
    return ::testing::AssertionFailure() << window.errors().value(0).toString().toStdString();
  window.resize(size);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return ::testing::AssertionFailure() << "not exposed";
  return ::testing::AssertionSuccess();
}

}  // namespace zelvane::testing
