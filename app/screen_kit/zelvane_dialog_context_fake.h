// For tests of the shared dialogs: a root navigator with one page, the
// dialog context of that page, and on request the navigator's view inside
// the app's design scope, rendered offscreen (screenshots into the build
// folder).
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <memory>

#include "app/design/controls/zds_controls_style.h"
#include "app/design/zds_font_book.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/screen_kit/close_guard_texts.h"
#include "app/screen_kit/frame_scheduler_fake.h"
#include "app/screen_kit/root_navigator.h"
#include "app/screen_kit/zelvane_dialog_context.h"
#include "tests/support/quick_render.h"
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
  // The navigator's close texts follow the context's language, as the root
  // gives them from the active one.
  ZelvaneDialogContext context(const ZelvaneLocale& locale = ZelvaneLocale("en")) {
    navigator_.setCloseTexts(closeGuardTexts(ZelvaneLocalizations::lookup(locale)));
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
  // Found and visible itself.
  bool shown(const QString& name) {
    QQuickItem* item = find(name);
    return item != nullptr && item->isVisible();
  }
  // The item's "text" property; empty when there is none.
  QString textOf(const QString& name) {
    QQuickItem* item = find(name);
    return item != nullptr ? item->property("text").toString() : QString();
  }
  // The item's box in the scene; empty when there is none.
  QRect box(const QString& name) {
    QQuickItem* item = find(name);
    return item != nullptr ? boxOf(item) : QRect();
  }
  // A left click at the centre of the item of that name; false when there is none.
  bool click(const QString& name) {
    QQuickItem* item = find(name);
    if (item == nullptr) return false;
    clickCentre(item);
    return true;
  }
  // Only a visible item of that name.
  QQuickItem* findVisible(const QString& name) {
    QQuickItem* hidden = nullptr;
    return view_ ? search(view_->contentItem(), name, &hidden) : nullptr;
  }
  // A key pressed and released, a left click at a point of the window, and a
  // press there moved down by `down` in ten steps then released; each lets
  // the transitions it starts run.
  void key(Qt::Key key) {
    QTest::keyClick(view_.get(), key);
    QTest::qWait(400);
  }
  void clickAt(QPointF at) {
    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, at.toPoint());
    QTest::qWait(400);
  }
  void drag(QPointF from, double down) {
    const QPoint start = from.toPoint();
    QTest::mousePress(view_.get(), Qt::LeftButton, {}, start);
    for (int step = 1; step <= 10; ++step) {
      QTest::mouseMove(view_.get(), start + QPoint(0, static_cast<int>(down * step / 10)));
      QTest::qWait(16);
    }
    QTest::mouseRelease(view_.get(), Qt::LeftButton, {}, start + QPoint(0, static_cast<int>(down)));
    QTest::qWait(400);
  }
  // One notch of the mouse wheel towards the end, at a point of the window.
  void wheelDown(QPointF at) {
    QWheelEvent wheel(at, view_->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    wheel.setTimestamp(static_cast<quint64>(clock_.elapsed()) + 1);
    QCoreApplication::sendEvent(view_.get(), &wheel);
    QTest::qWait(150);
  }
  // Lets the popup's transitions and the frames run.
  QImage settleAndGrab(int ms = 350) {
    QTest::qWait(ms);
    return view_->grabWindow();
  }
  // The same, saved as `name` in the build folder (a failed save fails the test).
  QImage grab(const QString& name, int ms = 350) { return grabScreenshot(*view_, name, ms); }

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
  QElapsedTimer clock_ = [] {
    QElapsedTimer started;
    started.start();
    return started;
  }();
  PlainPageFactory factory_;
  SteppedFrameScheduler frames_;
  RootNavigator navigator_;
  std::shared_ptr<NavigatorRoute> page_;
  std::unique_ptr<QQuickView> view_;
  std::unique_ptr<QQuickItem> root_;
  QString error_;
};

// The ways the owner closes a sheet or a dialog: its close control, Escape,
// its handle dragged down 300 px (sheets), a click at the window's top
// centre (outside a sheet).
enum class CloseWay { control, escape, handle, outside };

inline const char* closeWayName(CloseWay way) {
  switch (way) {
    case CloseWay::control:
      return "control";
    case CloseWay::escape:
      return "escape";
    case CloseWay::handle:
      return "handle";
    case CloseWay::outside:
      return "outside";
  }
  return "";
}

// Tries to close the shown sheet or dialog that way; `closeControl` names its
// close control.
inline void closeBy(DialogStage& stage, CloseWay way, const QString& closeControl) {
  switch (way) {
    case CloseWay::control:
      stage.clickAt(stage.box(closeControl).center());
      break;
    case CloseWay::escape:
      stage.key(Qt::Key_Escape);
      break;
    case CloseWay::handle:
      stage.drag(stage.box(QStringLiteral("dragHandle")).center(), 300);
      break;
    case CloseWay::outside:
      stage.clickAt(QPointF(stage.view()->width() / 2.0, 12));
      break;
  }
}

// The close guard's question is shown (saved as `screenshot` when named);
// "Keep editing" leaves the sheet or dialog as it was; closing again the same
// way and "Discard" closes it.
inline void keepEditingThenDiscard(DialogStage& stage, CloseWay way, const QString& closeControl,
                                   const QString& screenshot = {}) {
  ASSERT_NE(stage.findVisible(QStringLiteral("close-question")), nullptr);
  if (!screenshot.isEmpty()) saveScreenshot(stage.settleAndGrab(100), screenshot);
  stage.clickAt(stage.box(QStringLiteral("close-question-keep")).center());
  EXPECT_EQ(stage.findVisible(QStringLiteral("close-question")), nullptr);
  closeBy(stage, way, closeControl);
  ASSERT_NE(stage.findVisible(QStringLiteral("close-question")), nullptr);
  stage.clickAt(stage.box(QStringLiteral("close-question-discard")).center());
}

}  // namespace zelvane::testing
