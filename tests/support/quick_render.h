// Renders a QML view of the Zelvane module offscreen with the software
// backend and saves screenshots into the build folder.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QRect>
#include <QSize>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <utility>

#include "app/design/controls/zds_controls_style.h"
#include "app/design/zds_font_book.h"
#include "tests/support/test_scene_graph.h"

namespace zelvane::testing {

// The item of an object name anywhere below an item.
inline QQuickItem* findQuickItem(QQuickItem* root, const QString& name) {
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = findQuickItem(child, name)) return found;
  }
  return nullptr;
}

// The item's box in the scene (the window's logical pixels).
inline QRectF sceneBox(const QQuickItem* item) {
  return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}
inline QRect boxOf(const QQuickItem* item) { return sceneBox(item).toAlignedRect(); }

// Found, and it and every item above it visible.
inline bool shownUpToTheRoot(const QQuickItem* item) {
  if (item == nullptr) return false;
  for (const QQuickItem* at = item; at; at = at->parentItem()) {
    if (!at->isVisible()) return false;
  }
  return true;
}

// A left click at the item's centre in its window.
inline void clickCentre(QQuickItem* item) {
  QTest::mouseClick(item->window(), Qt::LeftButton, {}, sceneBox(item).center().toPoint());
}

// A view of a file of the module, sized to its root and exposed; null (with
// the first error in `error`) when it does not load.
inline std::unique_ptr<QQuickView> showQml(const QString& file, const QVariantMap& properties, QString* error) {
  ZdsFontBook::ensureLoaded();
  zelvane::testing::useTestSceneGraph();
  auto view = std::make_unique<QQuickView>();
  view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
  view->setInitialProperties(properties);
  view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/design/qml/") + file));
  if (view->status() != QQuickView::Ready) {
    *error = view->errors().value(0).toString();
    return nullptr;
  }
  QQuickItem* root = view->rootObject();
  view->resize(static_cast<int>(root->width()), static_cast<int>(root->height()));
  view->show();
  if (!QTest::qWaitForWindowExposed(view.get())) {
    *error = QStringLiteral("window not exposed");
    return nullptr;
  }
  // Views that show parts of themselves once complete grow after the first
  // frame: follow the root's size again.
  QCoreApplication::processEvents();
  view->resize(static_cast<int>(root->width()), static_cast<int>(root->height()));
  QTest::qWait(20);
  return view;
}

// Saves an image as `name` in the build folder; returns the path, empty on failure.
inline QString saveScreenshot(const QImage& image, const QString& name) {
  const QString path = QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).filePath("../" + name));
  if (!image.save(path)) return {};
  std::printf("Screenshot: %s (%dx%d)\n", qPrintable(path), image.width(), image.height());
  return path;
}

// The part of a window grab that an item covers (device pixels = logical here).
inline QImage cropItem(const QImage& grab, const QQuickItem* item) {
  const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
  return grab.copy(box.toAlignedRect());
}

// Whether two colours differ by at most `tolerance` in each channel.
inline bool nearColour(QColor actual, QColor expected, int tolerance = 12) {
  return std::abs(actual.red() - expected.red()) <= tolerance &&
         std::abs(actual.green() - expected.green()) <= tolerance &&
         std::abs(actual.blue() - expected.blue()) <= tolerance;
}

// Whether any pixel of the rectangle is far from `colour` (something is drawn over it).
inline bool drawsOver(const QImage& image, const QRect& area, QColor colour) {
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (!nearColour(image.pixelColor(x, y), colour)) return true;
    }
  }
  return false;
}

// The first and last column of `area` with a pixel far from `ground` (by
// more than `tolerance` in a channel); (-1, -1) when none.
inline std::pair<int, int> inkColumns(const QImage& image, const QRect& area, QColor ground, int tolerance = 40) {
  int first = -1;
  int last = -1;
  for (int x = area.left(); x <= area.right(); ++x) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
      if (!nearColour(image.pixelColor(x, y), ground, tolerance)) {
        if (first < 0) first = x;
        last = x;
        break;
      }
    }
  }
  return {first, last};
}

// The window's picture after `waitMs` for its frames, saved as `name` in the
// build folder (a failed save fails the test).
inline QImage grabScreenshot(QQuickWindow& window, const QString& name, int waitMs = 150) {
  QTest::qWait(waitMs);
  const QImage image = window.grabWindow();
  EXPECT_FALSE(saveScreenshot(image, name).isEmpty()) << name.toStdString();
  return image;
}

// A view of a QML text that imports the module (it is written to a file of
// its own), given initial properties, sized and exposed. `error` holds the
// first load error, empty when the view is ready. A `uiLanguage` is the
// engine's interface language from the start, as the program sets it.
class QmlTextView {
 public:
  QmlTextView(const char* text, const QVariantMap& properties, QSize size, const QString& uiLanguage = {}) {
    ZdsFontBook::ensureLoaded();
    QFile file(dir_.filePath(QStringLiteral("View.qml")));
    if (!file.open(QIODevice::WriteOnly)) {
      error = QStringLiteral("cannot write the view");
      return;
    }
    file.write(text);
    file.close();
    zelvane::testing::useTestSceneGraph();
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    if (!uiLanguage.isEmpty()) view.engine()->setUiLanguage(uiLanguage);
    view.setInitialProperties(properties);
    view.setSource(QUrl::fromLocalFile(file.fileName()));
    if (view.status() != QQuickView::Ready) {
      error = view.errors().value(0).toString();
      return;
    }
    view.resize(size);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) error = QStringLiteral("window not exposed");
    QTest::qWait(30);
  }

  // The same in the app's controls style, its root following the window's
  // size (as a page or a section fills what its host gives it).
  static std::unique_ptr<QmlTextView> fitted(const char* text, const QVariantMap& properties, QSize size,
                                             const QString& uiLanguage = {}) {
    static const bool styled = (ZdsControlsStyle::select(), true);
    (void)styled;
    auto made = std::make_unique<QmlTextView>(text, properties, size, uiLanguage);
    if (!made->error.isEmpty()) return made;
    made->view.setResizeMode(QQuickView::SizeRootObjectToView);
    made->view.resize(size);
    QTest::qWait(30);
    return made;
  }

  QQuickItem* item(const char* name) { return findQuickItem(view.rootObject(), QString::fromUtf8(name)); }
  // Searched from the window's content item, so that popups on the overlay are found too.
  QQuickItem* windowItem(const char* name) { return findQuickItem(view.contentItem(), QString::fromUtf8(name)); }
  // Found in the window, and it and every item above it visible.
  bool shown(const char* name) { return shownUpToTheRoot(windowItem(name)); }
  // The item's box in the scene; empty when it is not found.
  QRectF box(const char* name) {
    QQuickItem* of = windowItem(name);
    return of ? sceneBox(of) : QRectF();
  }
  // The item's "text" property (the item must be there).
  QString text(const char* name) { return windowItem(name)->property("text").toString(); }
  // The window after `waitMs`, saved as `file` in the build folder.
  QImage grab(const char* file, int waitMs = 150) { return grabScreenshot(view, QString::fromLatin1(file), waitMs); }
  // A left click at the item's centre, then a moment for the bindings.
  void click(const char* name) {
    QTest::mouseClick(&view, Qt::LeftButton, {}, box(name).center().toPoint());
    QTest::qWait(20);
  }

  QString error;

 private:
  QTemporaryDir dir_;

 public:
  QQuickView view;
};

}  // namespace zelvane::testing
