// For tests of the shared dialogs: a root navigator with one page, the
// dialog context of that page, and on request the navigator's view inside
// the app's design scope, rendered offscreen (screenshots into the build
// folder).
#pragma once

#include <QColor>
#include <QFile>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "app/design/controls/zds_controls_style.h"
#include "app/design/zds_font_book.h"
#include "app/screen_kit/frame_scheduler_fake.h"
#include "app/screen_kit/root_navigator.h"
#include "app/screen_kit/zelvane_dialog_context.h"
#include "tests/support/test_scene_graph.h"

namespace zelvane::testing {

// Types the text key by key into the window's focused item (QTest has no
// keyClicks for a QWindow).
inline void typeText(QWindow* window, const QString& text) {
  for (const QChar c : text) {
    if (c.unicode() < 128) {
      QTest::keyClick(window, c.toLatin1());
    } else {
      QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
  }
}

class PlainPageFactory final : public RouteFactory {
 public:
  explicit PlainPageFactory(QUrl page) : page_(std::move(page)) {}
  RouteContent buildRoute(const RouteSettings&) override { return {nullptr, page_}; }

 private:
  QUrl page_;
};

class DialogStage {
 public:
  DialogStage() : factory_(writePage()), navigator_(factory_, frames_) { page_ = navigator_.push({"/"}); }
  ~DialogStage() {
    view_.reset();
    root_.reset();
  }

  RootNavigator& navigator() { return navigator_; }
  const std::shared_ptr<NavigatorRoute>& page() const { return page_; }
  ZelvaneDialogContext context(const ZelvaneLocale& locale = ZelvaneLocale("en")) {
    return ZelvaneDialogContext{&navigator_, page_, locale};
  }
  // Without a view: the navigator counts as shown.
  void mountWithoutView() { navigator_.setMounted(true); }

  // The navigator's view inside the design scope, `width` × `height`.
  bool showView(int width = 640, int height = 640) {
    ZdsFontBook::ensureLoaded();
    ZdsControlsStyle::select();
    zelvane::testing::useTestSceneGraph();
    view_ = std::make_unique<QQuickView>();
    view_->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(view_->engine());
    component.setData(R"(import QtQuick
import Zelvane
ZdsAppScope {
    id: scope
    property QtObject navigator
    Rectangle { anchors.fill: parent; color: "#FFF5F4F0" }
    RootNavigatorView { anchors.fill: parent; navigator: scope.navigator }
})",
                      QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/signin/qml/DialogStage.qml")));
    root_.reset(qobject_cast<QQuickItem*>(
        component.createWithInitialProperties({{"navigator", QVariant::fromValue(static_cast<QObject*>(&navigator_))},
                                               {"width", width},
                                               {"height", height}})));
    if (!root_) {
      error_ = component.errorString();
      return false;
    }
    root_->setParentItem(view_->contentItem());
    view_->resize(width, height);
    view_->show();
    return QTest::qWaitForWindowExposed(view_.get());
  }
  QString error() const { return error_; }
  QQuickView* view() { return view_.get(); }

  // An item of the view by object name, the popups' included (they live in
  // the window's overlay); a visible one first.
  QQuickItem* find(const QString& name) {
    if (!view_) return nullptr;
    QQuickItem* hidden = nullptr;
    QQuickItem* found = search(view_->contentItem(), name, &hidden);
    return found ? found : hidden;
  }
  // Lets the popup's transitions and the frames run.
  QImage settleAndGrab(int ms = 350) {
    QTest::qWait(ms);
    return view_->grabWindow();
  }

 private:
  static QQuickItem* search(QQuickItem* item, const QString& name, QQuickItem** hidden) {
    if (item->objectName() == name) {
      if (item->isVisible()) return item;
      if (*hidden == nullptr) *hidden = item;
    }
    for (QQuickItem* child : item->childItems()) {
      if (QQuickItem* found = search(child, name, hidden)) return found;
    }
    return nullptr;
  }
  QUrl writePage() {
    QFile file(dir_.filePath("Page.qml"));
    if (file.open(QIODevice::WriteOnly)) {
      file.write("import QtQuick\nItem { property QtObject controller; property QtObject route }\n");
    }
    return QUrl::fromLocalFile(file.fileName());
  }

  QTemporaryDir dir_;
  PlainPageFactory factory_;
  SteppedFrameScheduler frames_;
  RootNavigator navigator_;
  std::shared_ptr<NavigatorRoute> page_;
  std::unique_ptr<QQuickView> view_;
  std::unique_ptr<QQuickItem> root_;
  QString error_;
};

}  // namespace zelvane::testing
