// Renders the component gallery offscreen (design_component_gallery.png in the
// build folder) and drives its buttons with synthetic events: hit areas, the
// press shrink, taps and the 2 px focus ring.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QFontMetricsF>
#include <QQuickWindow>
#include <QTest>

#include "app/design/components/zds_components.h"
#include "app/design/components/zds_motion_items.h"
#include "app/design/components/zds_tap_target.h"
#include "tests/support/quick_render.h"

namespace zelvane {
namespace {

using testing::cropItem;
using testing::findQuickItem;

// Every item of an object name below an item, in the visual tree.
void collect(QQuickItem* root, const QString& name, QList<QQuickItem*>* out) {
  if (root->objectName() == name) out->append(root);
  for (QQuickItem* child : root->childItems()) collect(child, name, out);
}

QList<QQuickItem*> itemsNamed(QQuickItem* root, const QString& name) {
  QList<QQuickItem*> out;
  collect(root, name, &out);
  return out;
}

int countNear(const QImage& image, QRgb colour, int tolerance) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      count += std::abs(qRed(p) - qRed(colour)) <= tolerance && std::abs(qGreen(p) - qGreen(colour)) <= tolerance &&
                       std::abs(qBlue(p) - qBlue(colour)) <= tolerance
                   ? 1
                   : 0;
    }
  }
  return count;
}

class ZdsComponentGalleryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QString error;
    view_ = testing::showQml("ZdsComponentGallery.qml", {}, &error);
    ASSERT_TRUE(view_) << error.toStdString();
  }
  QQuickItem* item(const QString& name) { return findQuickItem(view_->rootObject(), name); }
  QPoint scenePoint(QQuickItem* of, QPointF local) { return of->mapToScene(local).toPoint(); }
  std::unique_ptr<QQuickView> view_;
};

TEST_F(ZdsComponentGalleryTest, RendersEveryPartOfTheGallery) {
  const QImage grab = view_->grabWindow();
  ASSERT_FALSE(testing::saveScreenshot(grab, "design_component_gallery.png").isEmpty());
  // All 7 × 3 × 2 buttons on the canvas and on the hero panel exist and paint.
  for (const QString surface : {"canvas", "hero"}) {
    for (int variant = 0; variant < 7; ++variant) {
      for (int size = 0; size < 3; ++size) {
        for (const QString state : {"on", "off"}) {
          const QString name = QStringLiteral("%1-%2-%3-%4").arg(surface).arg(variant).arg(size).arg(state);
          QQuickItem* button = item(name);
          ASSERT_NE(button, nullptr) << name.toStdString();
          const QImage box = cropItem(grab, button);
          const QRgb corner = box.pixel(0, 0);
          int different = 0;
          for (int y = 0; y < box.height(); ++y) {
            for (int x = 0; x < box.width(); ++x) different += box.pixel(x, y) != corner ? 1 : 0;
          }
          EXPECT_GT(different, 20) << name.toStdString();
        }
      }
    }
  }
  // The dark hero panel is dark; the disabled primary on the canvas is the
  // 0xFFEAE7E1 fill.
  EXPECT_LT(qGray(cropItem(grab, item("heroPanel")).pixel(40, 6)), 40);
  QQuickItem* disabled = item("canvas-0-1-off");
  const QImage disabledBox = cropItem(grab, disabled->findChild<QQuickItem*>("face"));
  EXPECT_EQ(disabledBox.pixel(disabledBox.width() / 2, 3) & 0xFFFFFF, 0xEAE7E1u);
  // The brand mark draws gold, the pending ring its comet in light gold.
  EXPECT_GT(countNear(cropItem(grab, item("brandMark")), 0xFFC9A961, 10), 100);
  EXPECT_GT(countNear(cropItem(grab, item("pendingRing")->findChild<QQuickItem*>("ringPainter")), 0xFFE8CC86, 40), 20);
  EXPECT_EQ(countNear(cropItem(grab, item("idleRing")->findChild<QQuickItem*>("ringPainter")), 0xFFE8CC86, 40), 0);
}

TEST_F(ZdsComponentGalleryTest, SmallTouchButtonTapsOverItsHitAreaAndShrinksWhilePressed) {
  // The gallery's 1360 px window is on the pointer ramp with pointer targets.
  QQuickItem* button = item("canvas-4-0-on");  // small ghost: 28 px body, 40 px hit area
  ASSERT_NE(button, nullptr);
  auto* hit = button->findChild<QQuickItem*>("hitArea");
  auto* pressable = qobject_cast<ZdsPressable*>(button->findChild<QQuickItem*>("pressable"));
  ASSERT_TRUE(hit && pressable);
  EXPECT_EQ(hit->height(), 40);
  EXPECT_EQ(pressable->height(), 28);
  int taps = 0;
  QObject::connect(qobject_cast<ZdsHitArea*>(hit), &ZdsHitArea::tapped, [&] { ++taps; });
  QObject::connect(qobject_cast<ZdsTapTarget*>(button->findChild<QQuickItem*>("tapTarget")), &ZdsTapTarget::tapped,
                   [&] { ++taps; });

  // 2 px above the body but inside the hit area.
  const QPoint outside = scenePoint(hit, QPointF(hit->width() / 2, 4));
  QTest::mouseClick(view_.get(), Qt::LeftButton, {}, outside);
  EXPECT_EQ(taps, 1);

  // A press on the body springs the scale towards 0.97 with a fake clock.
  qint64 now = 0;
  pressable->setClock([&] { return now; });
  const QPoint centre = scenePoint(pressable, QPointF(pressable->width() / 2, pressable->height() / 2));
  QTest::mousePress(view_.get(), Qt::LeftButton, {}, centre);
  EXPECT_TRUE(pressable->pressed());
  now = 1000;
  pressable->tick();
  EXPECT_NEAR(pressable->scale(), 0.97, 1e-3);
  // Exactly 18 px away keeps the press; 18.01 (19 on the pixel grid) releases.
  QTest::mouseMove(view_.get(), centre + QPoint(18, 0));
  EXPECT_TRUE(pressable->pressed());
  QTest::mouseMove(view_.get(), centre + QPoint(19, 0));
  EXPECT_FALSE(pressable->pressed());
  now = 2000;
  pressable->tick();
  EXPECT_NEAR(pressable->scale(), 1.0, 1e-3);
  QTest::mouseRelease(view_.get(), Qt::LeftButton, {}, centre + QPoint(19, 0));
  // The stray only ends the shrink: the tap target beneath still takes the tap.
  EXPECT_EQ(taps, 2);
  EXPECT_NEAR(pressable->scale(), 1.0, 1e-3);
}

TEST_F(ZdsComponentGalleryTest, DisabledButtonNeitherShrinksNorTaps) {
  QQuickItem* button = item("canvas-0-1-off");
  auto* pressable = qobject_cast<ZdsPressable*>(button->findChild<QQuickItem*>("pressable"));
  auto* hit = qobject_cast<ZdsHitArea*>(button->findChild<QQuickItem*>("hitArea"));
  int taps = 0;
  QObject::connect(hit, &ZdsHitArea::tapped, [&] { ++taps; });
  const QPoint centre = scenePoint(pressable, QPointF(pressable->width() / 2, pressable->height() / 2));
  QTest::mouseClick(view_.get(), Qt::LeftButton, {}, centre);
  EXPECT_EQ(taps, 0);
  EXPECT_EQ(pressable->scale(), 1.0);
}

TEST_F(ZdsComponentGalleryTest, KeyboardFocusShowsATwoPixelRingOutsideTheButton) {
  QQuickItem* button = item("canvas-0-1-on");
  auto* tap = qobject_cast<ZdsTapTarget*>(button->findChild<QQuickItem*>("tapTarget"));
  ASSERT_NE(tap, nullptr);
  tap->forceActiveFocus(Qt::TabFocusReason);
  ASSERT_TRUE(tap->focused());
  EXPECT_TRUE(tap->ring()->isVisible());
  QTest::qWait(50);
  const QImage grab = view_->grabWindow();
  testing::saveScreenshot(grab, "design_button_focus.png");
  // The ring's centre line runs 3 px outside the edge: at the middle of the
  // right side, the pixels 2..4 px out are ink, 7 px out canvas.
  const QPointF right = tap->mapToScene(QPointF(tap->width(), tap->height() / 2));
  const int y = static_cast<int>(right.y());
  const int x = static_cast<int>(std::round(right.x()));
  int ink = 0;
  for (int dx = 1; dx <= 5; ++dx) ink += qGray(grab.pixel(x + dx, y)) < 90 ? 1 : 0;
  EXPECT_GE(ink, 2);
  EXPECT_LE(ink, 3);
  EXPECT_GT(qGray(grab.pixel(x + 7, y)), 200);
  int taps = 0;
  QObject::connect(tap, &ZdsTapTarget::tapped, [&] { ++taps; });
  QTest::keyClick(view_.get(), Qt::Key_Space);
  EXPECT_EQ(taps, 1);
}

TEST_F(ZdsComponentGalleryTest, IconButtonGrowsToTheMinimumTarget) {
  QQuickItem* button = item("iconButton");
  auto* hit = button->findChild<QQuickItem*>("hitArea");
  auto* pressable = button->findChild<QQuickItem*>("pressable");
  EXPECT_EQ(pressable->width(), 36);  // pointer ramp, pointer targets
  EXPECT_EQ(hit->width(), 40);
  int taps = 0;
  QObject::connect(qobject_cast<ZdsHitArea*>(hit), &ZdsHitArea::tapped, [&] { ++taps; });
  // 1 px inside the hit area, outside the visible circle.
  QTest::mouseClick(view_.get(), Qt::LeftButton, {}, scenePoint(hit, QPointF(hit->width() / 2, 1)));
  EXPECT_EQ(taps, 1);
}

TEST_F(ZdsComponentGalleryTest, NarrowRunsMoveTheTrailingViewToASecondLine) {
  QQuickItem* wide = findQuickItem(item("listSurface"), "rowRun");
  QQuickItem* narrow = findQuickItem(item("narrowRow"), "rowRun");
  ASSERT_TRUE(wide && narrow);
  EXPECT_FALSE(wide->property("wraps").toBool());
  EXPECT_TRUE(narrow->property("wraps").toBool());
  QQuickItem* trailing = findQuickItem(item("narrowRow"), "rowTrailing");
  QQuickItem* texts = findQuickItem(item("narrowRow"), "rowTexts");
  EXPECT_EQ(trailing->y(), texts->height() + 6);
  EXPECT_TRUE(item("narrowHeader")->property("wraps").toBool());
}

TEST_F(ZdsComponentGalleryTest, OnlyACriticalNoticeIsAnnounced) {
  // The offscreen platform has no accessibility bridge to receive the alert
  // events, so the test listens to the announcer's own signal.
  const int type = qmlTypeId("Zelvane", 1, 0, "ZdsComponents");
  auto* components = view_->engine()->singletonInstance<ZdsComponents*>(type);
  ASSERT_NE(components, nullptr);
  QList<QQuickItem*> announced;
  QObject::connect(components, &ZdsComponents::announced, [&](QQuickItem* of) { announced << of; });
  QQuickItem* critical = item("notice-4");
  QQuickItem* warning = item("notice-3");
  critical->setProperty("message", "The vault could not be unlocked.");
  warning->setProperty("message", "Your check-in is due soon.");
  EXPECT_EQ(announced, QList<QQuickItem*>{critical});
}

TEST_F(ZdsComponentGalleryTest, BareTilesAndFittedTexts) {
  // Pointer metrics without an explicit size: the bare 20 px glyph.
  EXPECT_EQ(item("bareTile")->width(), 20);
  QQuickItem* fitted = item("fitLong");
  QQuickItem* shortText = item("fitShort");
  EXPECT_LE(fitted->property("contentWidth").toDouble(), 90.5);
  EXPECT_EQ(fitted->property("lineCount").toInt(), 1);
  // At its style's size the long text would not fit: it was shrunk. The
  // short one keeps its size.
  const QFontMetricsF metrics(fitted->property("font").value<QFont>());
  EXPECT_GT(metrics.horizontalAdvance("A long fitted title"), 90);
  const QFontMetricsF shortMetrics(shortText->property("font").value<QFont>());
  EXPECT_NEAR(shortText->property("contentWidth").toDouble(), shortMetrics.horizontalAdvance("Short"), 1);
}

TEST_F(ZdsComponentGalleryTest, InteractiveComponentsCarryNameAndRole) {
  QAccessible::setActive(true);
  const struct {
    const char* item;
    QAccessible::Role role;
    const char* name;
  } cases[] = {{"canvas-0-1-on", QAccessible::Button, "Regular"},
               {"iconButton", QAccessible::Button, "Notifications"},
               {"wordmark", QAccessible::Graphic, "Zelvane AI"},
               {"brandMark", QAccessible::Graphic, "Zelvane AI"}};
  for (const auto& c : cases) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(item(c.item));
    ASSERT_NE(node, nullptr) << c.item;
    EXPECT_EQ(node->role(), c.role) << c.item;
    EXPECT_EQ(node->text(QAccessible::Name), c.name) << c.item;
  }
  // Qt 6.4's accessibility of QML items reports no disabled state; the
  // button's item carries it.
  EXPECT_FALSE(item("canvas-0-1-off")->isEnabled());
}

TEST_F(ZdsComponentGalleryTest, PointerListOverhangsByTheBleedAndKeepsItsTextIn) {
  QQuickItem* surface = item("listSurface");
  QQuickItem* column = findQuickItem(surface, "listColumn");
  ASSERT_NE(column, nullptr);
  QQuickItem* list = column->parentItem();
  EXPECT_EQ(column->width(), list->width() + 20);
  EXPECT_EQ(column->x(), -10);
  const auto bodies = itemsNamed(column, "rowBody");
  ASSERT_EQ(bodies.size(), 3);
  for (QQuickItem* body : bodies) {
    // The row's content starts 10 px in from the list column: level with the list's own edge.
    EXPECT_EQ(body->mapToItem(list, QPointF(0, 0)).x(), 0);
  }
  // The second row's two-line subtitle is cut with an ellipsis.
  const auto subtitles = itemsNamed(column, "rowSubtitle");
  ASSERT_EQ(subtitles.size(), 3);
  EXPECT_TRUE(subtitles[1]->property("truncated").toBool());
  EXPECT_EQ(subtitles[1]->property("lineCount").toInt(), 2);
}

}  // namespace
}  // namespace zelvane
