// The tooltip of a design-system control goes when the pointer is no longer
// on the control, whichever way that happens: the pointer moves away or out
// of the window, or the control is hidden, covered by a modal popup or
// disabled under the pointer (a check-in button while its check-in runs); a
// disabled control gets no hover events, so not the leave either.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QQuickWindow>
#include <QTest>

#include <functional>
#include <string>

#include "app/design/controls/zds_controls_style.h"
#include "tests/support/quick_render.h"
#include "tests/support/zds_fake_environment.h"

namespace zelvane {
namespace {

TEST(ZdsTooltipTest, ATooltipGoesWhenThePointerIsNoLongerOnItsControl) {
  qputenv("QT_QUICK_CONTROLS_HOVER_ENABLED", "1");
  testing::ZdsFakeEnvironment environment;
  static const bool styled = (ZdsControlsStyle::select(), true);
  (void)styled;
  testing::QmlTextView view(R"(import QtQuick
import QtQuick.Controls
import Zelvane
Rectangle {
    color: "white"
    ZdsIconButton { objectName: "bell"; x: 100; y: 100; glyph: "bellRing"; tooltip: "Notifications" }
    Popup { objectName: "popup"; width: 400; height: 300; modal: true }
})",
                            {}, QSize(400, 300));
  ASSERT_TRUE(view.error.isEmpty()) << view.error.toStdString();
  QQuickItem* bell = view.item("bell");
  ASSERT_NE(bell, nullptr);
  QObject* popup = view.view.rootObject()->findChild<QObject*>(QStringLiteral("popup"));
  ASSERT_NE(popup, nullptr);
  const auto tooltipShown = [&] {
    for (QObject* object : view.view.findChildren<QObject*>()) {
      if (object->inherits("QQuickToolTip") && object->property("visible").toBool()) return true;
    }
    return false;
  };
  const QPoint onBell = bell->mapToScene({bell->width() / 2, bell->height() / 2}).toPoint();
  const struct {
    const char* way;
    std::function<void()> leave;
  } ways[] = {
      {"the pointer moves away",
       [&] {
         QTest::mouseMove(&view.view, {350, 250});
       }},
      {"the pointer leaves the window",
       [&] {
         QEvent leave(QEvent::Leave);
         QCoreApplication::sendEvent(&view.view, &leave);
       }},
      {"the control is hidden", [&] { bell->setVisible(false); }},
      {"a modal popup opens", [&] { QMetaObject::invokeMethod(popup, "open"); }},
      {"the control is disabled", [&] { bell->setEnabled(false); }},
  };
  for (const auto& w : ways) {
    SCOPED_TRACE(w.way);
    QTest::mouseMove(&view.view, {5, 5});
    QTest::qWait(50);
    QTest::mouseMove(&view.view, onBell);
    ASSERT_TRUE(QTest::qWaitFor(tooltipShown, 3000));
    if (std::string(w.way) == "the control is disabled")
      testing::saveScreenshot(view.view.grabWindow(), "zds_tooltip_shown.png");
    w.leave();
    QTest::qWait(150);
    EXPECT_FALSE(tooltipShown());
    if (std::string(w.way) == "the control is disabled")
      testing::saveScreenshot(view.view.grabWindow(), "zds_tooltip_gone.png");
    bell->setVisible(true);
    bell->setEnabled(true);
    QMetaObject::invokeMethod(popup, "close");
    QTest::qWait(100);
  }
}

}  // namespace
}  // namespace zelvane
