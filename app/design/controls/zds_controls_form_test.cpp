// The Zds Controls style on a form page rendered offscreen
// (design_controls_form.png in the build folder): field borders and insets,
// button colours, the dialog over its scrim, the sheet's handle, the tooltip
// and the snack bar; Tab order with the focus ring; the theme of the app
// scope inside popups; page pushes under reduced motion.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickWindow>
#include <QTest>

#include "app/core/clock_fake.h"
#include "app/design/controls/zds_material_theme.h"
#include "app/design/zds_desktop_settings_fake.h"
#include "app/design/zds_environment.h"
#include "app/design/zds_mouse_tracker_fake.h"
#include "app/design/zds_scopes.h"
#include "tests/support/quick_render.h"
#include "tests/support/test_scene_graph.h"

namespace zelvane {
namespace {

using testing::cropItem;
using testing::findQuickItem;

class FixedMotionQuery final : public ZdsPlatformMotionQuery {
 public:
  explicit FixedMotionQuery(bool reduced) : reduced_(reduced) {}
  bool prefersReducedMotion() override { return reduced_; }

 private:
  bool reduced_;
};

// The scopes made in QML read these fakes while a test runs.
struct FakeEnvironment {
  explicit FakeEnvironment(bool reduced) : query(reduced) {
    ZdsEnvironment::install(ZdsEnvironment{&clock, &mouse, &desktop, &query});
  }
  ~FakeEnvironment() { ZdsEnvironment::reset(); }
  FakeClock clock;
  FakeMouseTracker mouse{true};
  FakeDesktopSettings desktop;
  FixedMotionQuery query;
};

bool near(QRgb a, QRgb b, int tolerance) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

int countNear(const QImage& image, QRgb colour, int tolerance) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) count += near(image.pixel(x, y), colour, tolerance) ? 1 : 0;
  }
  return count;
}

// The colour at a point of an item, in the window grab.
QRgb pixelOf(const QImage& grab, QQuickItem* item, QPointF local) {
  const QPoint at = item->mapToScene(local).toPoint();
  return grab.pixel(at);
}

QRgb blend(QRgb below, QRgb above) {
  const double a = qAlpha(above) / 255.0;
  const auto mix = [a](int x, int y) { return static_cast<int>(std::lround(x * (1 - a) + y * a)); };
  return qRgb(mix(qRed(below), qRed(above)), mix(qGreen(below), qGreen(above)), mix(qBlue(below), qBlue(above)));
}

class ZdsControlsFormTest : public ::testing::Test {
 protected:
  void show(bool reduced) {
    qputenv("QT_QUICK_CONTROLS_HOVER_ENABLED", "1");
    environment_ = std::make_unique<FakeEnvironment>(reduced);
    QString error;
    view_ = testing::showQml("ZdsControlsFormPage.qml", {}, &error);
    ASSERT_TRUE(view_) << error.toStdString();
  }
  void TearDown() override {
    view_.reset();
    environment_.reset();
  }
  QQuickItem* item(const QString& name) { return findQuickItem(view_->rootObject(), name); }
  QObject* theme() { return view_->rootObject()->property("theme").value<QObject*>(); }

  std::unique_ptr<FakeEnvironment> environment_;
  std::unique_ptr<QQuickView> view_;
};

TEST_F(ZdsControlsFormTest, FieldsAndButtonsDrawTheirStates) {
  show(false);
  QQuickItem* email = item("emailField");
  ASSERT_TRUE(email);
  email->forceActiveFocus();
  QTest::qWait(30);
  const QImage grab = view_->grabWindow();

  // The app scope's theme is the cached one of its key (window 1000 px: the
  // touch ramp, touch targets, Latin, motion on).
  EXPECT_EQ(theme(), ZdsTheme::light(ZdsRamp::touch, false, ZdsScript::latin, ZdsTargets::touch));

  // Borders: muted 1 px, focused ink 2 px, error 2 px, disabled hairline.
  struct Border {
    const char* field;
    QRgb colour;
    int width;
  };
  for (const Border b : {Border{"nameField", 0xFF8A857C, 1}, Border{"emailField", 0xFF0E0D0B, 2},
                         Border{"codeField", 0xFFA3332F, 2}, Border{"deviceField", 0xFFE3E0DA, 1}}) {
    QQuickItem* box = item(b.field)->findChild<QQuickItem*>("fieldBox");
    ASSERT_TRUE(box) << b.field;
    const double middle = box->height() / 2;
    EXPECT_TRUE(near(pixelOf(grab, box, {0, middle}), b.colour, 8))
        << b.field << std::hex << " " << pixelOf(grab, box, {0, middle});
    EXPECT_EQ(near(pixelOf(grab, box, {1, middle}), b.colour, 8), b.width == 2)
        << b.field << std::hex << " " << pixelOf(grab, box, {1, middle});
    EXPECT_TRUE(near(pixelOf(grab, box, {4, middle}), 0xFFFFFFFF, 2)) << b.field;
  }
  // Insets of the touch ramp: 16 px to the side, (48 − 22) / 2 above.
  QQuickItem* name = item("nameField");
  EXPECT_EQ(name->property("leftPadding").toDouble(), 16);
  EXPECT_EQ(name->property("topPadding").toDouble(), 13);
  EXPECT_EQ(name->findChild<QQuickItem*>("fieldBox")->height(), 48);
  // The error text shows under the field in the error colour.
  QQuickItem* assistive = item("codeField")->findChild<QQuickItem*>("assistive");
  ASSERT_TRUE(assistive && assistive->isVisible());
  EXPECT_GT(countNear(cropItem(grab, assistive), 0xFFA3332F, 40), 10);

  // Filled button dark, disabled fill with muted text, tonal fill.
  const auto boxOf = [&](const char* button) { return item(button)->findChild<QQuickItem*>("buttonBox"); };
  EXPECT_TRUE(near(pixelOf(grab, boxOf("filledButton"), {boxOf("filledButton")->width() / 2, 3}), 0xFF17120B, 2));
  EXPECT_TRUE(near(pixelOf(grab, boxOf("disabledButton"), {boxOf("disabledButton")->width() / 2, 3}), 0xFFEAE7E1, 2));
  EXPECT_GT(countNear(cropItem(grab, boxOf("disabledButton")), 0xFF8A857C, 30), 5);
  EXPECT_TRUE(near(pixelOf(grab, boxOf("tonalButton"), {boxOf("tonalButton")->width() / 2, 3}), 0xFFEAE7E1, 2));

  // Hovering the filled button turns it 0xFF2A2318 (with the white hover overlay).
  QQuickItem* filled = boxOf("filledButton");
  QTest::mouseMove(view_.get(), filled->mapToScene({filled->width() / 2, filled->height() / 2}).toPoint());
  QTest::qWait(30);
  const QImage hovered = view_->grabWindow();
  const QRgb hoverPixel = pixelOf(hovered, filled, {filled->width() / 2, 3});
  EXPECT_TRUE(near(hoverPixel, blend(0xFF2A2318, 0x0DFFFFFF), 2)) << std::hex << hoverPixel;

  // Selection controls: the switch's dark track, the checked box, the
  // selected chip and segment.
  EXPECT_GT(countNear(cropItem(grab, item("switchOn")->findChild<QQuickItem*>("track")), 0xFF17120B, 4), 200);
  EXPECT_GT(countNear(cropItem(grab, item("switchOff")->findChild<QQuickItem*>("track")), 0xFFD9D6CF, 4), 200);
  EXPECT_GT(countNear(cropItem(grab, item("checkBox")->findChild<QQuickItem*>("box")), 0xFF17120B, 4), 100);
  EXPECT_GT(countNear(cropItem(grab, item("chipA")->findChild<QQuickItem*>("chipBox")), 0xFF17120B, 4), 300);
  EXPECT_GT(countNear(cropItem(grab, item("chipB")->findChild<QQuickItem*>("chipBox")), 0xFFEAE7E1, 4), 300);
  EXPECT_GT(countNear(cropItem(grab, item("segment1")), 0xFF17120B, 4), 300);
  for (const char* segment : {"segment0", "segment1", "segment2"}) {
    QQuickItem* at = item(segment);
    const QRgb expected = QString(segment) == "segment1" ? 0xFF17120B : 0xFFEAE7E1;
    EXPECT_TRUE(near(pixelOf(grab, at, {at->width() / 2, 2}), expected, 2)) << segment;
  }
  // Progress: dark bar over the fill track, 2 px tall.
  QQuickItem* progress = item("progress");
  EXPECT_EQ(progress->height(), 2);
  EXPECT_TRUE(near(pixelOf(grab, progress, {progress->width() * 0.3, 1}), 0xFF17120B, 2));
  EXPECT_TRUE(near(pixelOf(grab, progress, {progress->width() * 0.9, 1}), 0xFFEAE7E1, 2));
}

// The bar grows from the start edge: the left one, or the right one in a
// mirrored (right-to-left) layout; at 0.6 it covers 60 % of the track.
TEST_F(ZdsControlsFormTest, TheProgressBarGrowsFromTheStartEdgeInBothDirections) {
  show(false);
  QQuickItem* progress = item("progress");
  ASSERT_TRUE(progress);
  const struct {
    bool mirrored;
    QRgb at30;
    QRgb at90;
  } cases[] = {{false, 0xFF17120B, 0xFFEAE7E1}, {true, 0xFFEAE7E1, 0xFF17120B}};
  for (const auto& c : cases) {
    QQmlProperty(progress, QStringLiteral("LayoutMirroring.enabled"), qmlContext(progress)).write(c.mirrored);
    QTest::qWait(30);
    const QImage grab = view_->grabWindow();
    EXPECT_TRUE(near(pixelOf(grab, progress, {progress->width() * 0.3, 1}), c.at30, 2)) << c.mirrored;
    EXPECT_TRUE(near(pixelOf(grab, progress, {progress->width() * 0.9, 1}), c.at90, 2)) << c.mirrored;
    if (c.mirrored) testing::saveScreenshot(cropItem(grab, progress), QStringLiteral("design_progress_mirrored.png"));
  }
}

// A field in a mirrored (right-to-left) layout starts at the right edge: its
// label (inside and floating), its helper and error texts, and the room kept
// for a control at the end edge, which moves to the left.
TEST_F(ZdsControlsFormTest, AMirroredFieldStartsItsLabelAndTextsAtTheRightEdge) {
  show(false);
  for (const bool mirrored : {false, true}) {
    SCOPED_TRACE(mirrored ? "mirrored" : "left to right");
    for (const char* name : {"nameField", "codeField"}) {
      QQuickItem* field = item(name);
      ASSERT_TRUE(field) << name;
      // As the app's root sets it: on the field and inherited by its parts.
      QQmlProperty(field, QStringLiteral("LayoutMirroring.enabled"), qmlContext(field)).write(mirrored);
      QQmlProperty(field, QStringLiteral("LayoutMirroring.childrenInherit"), qmlContext(field)).write(true);
      field->setProperty("endPadding", 52);
      QTest::qWait(30);
      QQuickItem* label = field->findChild<QQuickItem*>("labelBox");
      QQuickItem* assistive = field->findChild<QQuickItem*>("assistive");
      ASSERT_TRUE(label && assistive) << name;
      const double middle = field->width() / 2;
      // The label box lies on the start side, 16 px (12 px floating) from its edge.
      const bool floating = field->property("floating").toBool();
      const double fromStart = mirrored ? field->width() - (label->x() + label->width()) : label->x();
      EXPECT_EQ(fromStart, floating ? 12 : 16) << name;
      EXPECT_EQ(label->x() + label->width() / 2 > middle, mirrored) << name;
      // The texts under the field align to the start edge.
      EXPECT_EQ(assistive->property("effectiveHorizontalAlignment").toInt(), mirrored ? Qt::AlignRight : Qt::AlignLeft)
          << name;
      // The end padding is on the end edge.
      EXPECT_EQ(field->property(mirrored ? "leftPadding" : "rightPadding").toDouble(), 52) << name;
      EXPECT_EQ(field->property(mirrored ? "rightPadding" : "leftPadding").toDouble(), 16) << name;
    }
    if (mirrored) {
      testing::saveScreenshot(cropItem(view_->grabWindow(), item("codeField")),
                              QStringLiteral("design_text_field_mirrored.png"));
    }
  }
}

TEST_F(ZdsControlsFormTest, AppScopeNestsItsScopesAndFollowsTheWindow) {
  show(false);
  QQuickItem* root = view_->rootObject();
  EXPECT_TRUE(qobject_cast<ZdsMotionScope*>(root));
  QQuickItem* density = item("appDensityScope");
  QQuickItem* themeScope = item("appThemeScope");
  auto* living = qobject_cast<ZdsLivingScope*>(item("appLivingScope"));
  ASSERT_TRUE(density && themeScope && living);
  EXPECT_TRUE(qobject_cast<ZdsDensityScope*>(density));
  EXPECT_EQ(density->parentItem(), root);
  EXPECT_EQ(themeScope->parentItem(), density);
  EXPECT_EQ(living->parentItem(), themeScope);
  EXPECT_EQ(living->rest(), 20000);
  // The page's own views are the app scope's child.
  EXPECT_EQ(ZdsScopes::nearest<ZdsLivingScope>(item("appBar")), living);

  // Crossing 1024 px selects the pointer ramp's theme (a mouse is present).
  EXPECT_EQ(theme(), ZdsTheme::light(ZdsRamp::touch, false, ZdsScript::latin, ZdsTargets::touch));
  view_->resize(1100, 780);
  QTest::qWait(20);
  EXPECT_EQ(theme(), ZdsTheme::light(ZdsRamp::pointer, false, ZdsScript::latin, ZdsTargets::pointer));
  EXPECT_EQ(item("nameField")->property("leftPadding").toDouble(), 12);
  EXPECT_EQ(item("nameField")->property("topPadding").toDouble(), 9);
  EXPECT_EQ(item("nameField")->findChild<QQuickItem*>("fieldBox")->height(), 40);
}

TEST_F(ZdsControlsFormTest, RendersTheFormPageWithItsOverlays) {
  show(false);
  QObject* tip = item("tipAnchor")->findChild<QObject*>("tooltip");
  ASSERT_TRUE(tip);
  QElapsedTimer sinceOpen;
  sinceOpen.start();
  QMetaObject::invokeMethod(view_->rootObject(), "openOverlays");
  // The tooltip waits 400 ms before it shows.
  QCoreApplication::processEvents();
  EXPECT_FALSE(tip->property("visible").toBool());
  ASSERT_TRUE(QTest::qWaitFor([&] { return tip->property("visible").toBool(); }, 5000));
  // Qt's coarse timers may fire up to 5 % early.
  EXPECT_GE(sinceOpen.elapsed(), 380);
  // The dialog and the sheet finish moving in.
  QTest::qWait(400);
  const QImage grab = view_->grabWindow();
  ASSERT_FALSE(testing::saveScreenshot(grab, "design_controls_form.png").isEmpty());

  QQuickItem* overlay = view_->contentItem();
  const auto overlayItem = [&](const char* name) { return overlay->findChild<QQuickItem*>(name); };
  // The scrim: the canvas under ink at 40 %.
  EXPECT_TRUE(near(grab.pixel(grab.width() - 4, grab.height() / 2), blend(0xFFF5F4F0, 0x660E0D0B), 3))
      << std::hex << grab.pixel(grab.width() - 4, grab.height() / 2);
  QQuickItem* dialogBox = overlayItem("dialogBox");
  ASSERT_TRUE(dialogBox && dialogBox->isVisible());
  EXPECT_TRUE(near(pixelOf(grab, dialogBox, {dialogBox->width() - 12, 12}), 0xFFFFFFFF, 1));
  // The dialog's body text in the secondary ink, its title in ink.
  EXPECT_GT(countNear(cropItem(grab, overlayItem("dialogText")), 0xFF4B4740, 30), 20);
  // The sheet: white, with its 36 × 4 handle in the handle colour.
  QQuickItem* handle = overlayItem("dragHandle");
  ASSERT_TRUE(handle && handle->isVisible());
  EXPECT_EQ(handle->width(), 36);
  EXPECT_EQ(handle->height(), 4);
  EXPECT_TRUE(near(pixelOf(grab, handle, {18, 2}), 0xFFD9D6CF, 2));
  QQuickItem* sheet = overlayItem("sheet");
  EXPECT_TRUE(near(pixelOf(grab, sheet, {sheet->width() / 2, sheet->height() - 4}), 0xFFFFFFFF, 1));
  // The top corner is rounded (radius 28): its very corner is not the sheet.
  EXPECT_FALSE(near(pixelOf(grab, sheet, {1, 1}), 0xFFFFFFFF, 1));
  // The tooltip: white caption text on its dark box.
  QQuickItem* tipBox = overlayItem("tooltipBox");
  ASSERT_TRUE(tipBox && tipBox->isVisible());
  EXPECT_TRUE(near(pixelOf(grab, tipBox, {2, tipBox->height() / 2}), 0xFF17120B, 2));
  EXPECT_GT(countNear(cropItem(grab, tipBox), 0xFFFFFFFF, 60), 10);
  // The snack bar floats (under the dialog's scrim): dark, gold action.
  QQuickItem* bar = item("snackBar");
  ASSERT_TRUE(bar->isVisible());
  EXPECT_TRUE(near(pixelOf(grab, bar, {bar->width() / 2, 3}), blend(0xFF17120B, 0x660E0D0B), 3));
  EXPECT_GT(countNear(cropItem(grab, item("snackAction")), blend(0xFFE8CC86, 0x660E0D0B), 40), 10);
}

// Presses of the tonal button, held for 900 ms, by a finger or the mouse: the ripple draws inside the stadium and never
// outside it, and only with touch targets and motion on.
TEST_F(ZdsControlsFormTest, APressDrawsTheInkRippleOnlyWithTouchTargetsAndMotion) {
  static QPointingDevice* const finger = QTest::createTouchDevice();
  struct Case {
    const char* name;
    bool reduced;
    int width;
    bool finger;
    bool ripple;
  };
  for (const Case c : {Case{"touch, motion", false, 1000, true, true}, Case{"touch, reduced", true, 1000, true, false},
                       Case{"pointer, motion", false, 1200, false, false}}) {
    SCOPED_TRACE(c.name);
    show(c.reduced);
    view_->resize(c.width, view_->height());
    QTest::qWait(100);
    QQuickItem* box = item("tonalButton")->findChild<QQuickItem*>("buttonBox");
    ASSERT_TRUE(box);
    auto* ripple = box->findChild<QQuickItem*>("ripple");
    ASSERT_TRUE(ripple);
    EXPECT_EQ(theme()->property("general").toMap().value("inkSplash").toBool(), c.ripple);
    const QImage before = view_->grabWindow();

    // Pressed 14 px from the start edge, in the middle.
    const QPointF local{14, box->height() / 2};
    const QPoint scene = box->mapToScene(local).toPoint();
    if (c.finger) {
      QTest::touchEvent(view_.get(), finger).press(0, scene, view_.get());
    } else {
      QTest::mousePress(view_.get(), Qt::LeftButton, {}, scene);
    }
    QTest::qWait(300);
    if (c.ripple) {
      ASSERT_FALSE(testing::saveScreenshot(view_->grabWindow(), "design_controls_ripple_start.png").isEmpty());
    }
    QTest::qWait(600);
    const QImage held = view_->grabWindow();
    if (c.ripple) {
      ASSERT_FALSE(testing::saveScreenshot(held, "design_controls_ripple.png").isEmpty());
    }
    if (c.finger) {
      QTest::touchEvent(view_.get(), finger).release(0, scene, view_.get());
    } else {
      QTest::mouseRelease(view_.get(), Qt::LeftButton, {}, scene);
    }

    EXPECT_EQ(ripple->isVisible(), c.ripple);
    // The circle as it was at the grab (it grows on by a fraction of a pixel
    // per millisecond, and the drawn frame may lag a little: the margins below
    // allow for that).
    const QPointF origin{ripple->property("originX").toDouble(), ripple->property("originY").toDouble()};
    const double radius = ripple->property("rippleRadius").toDouble();
    // Fill under ink at 0.10 (the pressed overlay), and once more under the
    // ripple.
    const QRgb overlaid = blend(0xFFEAE7E1, 0x1A0E0D0B);
    const QRgb rippled = blend(overlaid, 0x1A0E0D0B);
    const double r = box->height() / 2;
    const double w = box->width();
    // The label's glyphs are the only other marks in the shape.
    auto* label = item("tonalButton")->property("contentItem").value<QQuickItem*>();
    const QRectF labelRect = box->mapRectFromItem(label, label->boundingRect()).adjusted(-1, -1, 1, 1);
    int coveredOutside = 0, changedOutside = 0, rippledInside = 0, plainInside = 0, wrongInside = 0;
    for (int y = 0; y < static_cast<int>(box->height()); ++y) {
      for (int x = 0; x < static_cast<int>(w); ++x) {
        const QPointF p{x + 0.5, y + 0.5};
        // Distance from the stadium's spine: inside when at most r.
        const double spineX = std::clamp(p.x(), r, w - r);
        const double fromSpine = std::hypot(p.x() - spineX, p.y() - r);
        const double fromOrigin = std::hypot(p.x() - origin.x(), p.y() - origin.y());
        const QPoint at = box->mapToScene(p).toPoint();
        if (fromSpine > r + 1.5) {
          if (fromOrigin < radius - 3) ++coveredOutside;
          changedOutside += near(before.pixel(at), held.pixel(at), 1) ? 0 : 1;
        } else if (fromSpine < r - 1.5 && !labelRect.contains(p)) {
          if (c.ripple && fromOrigin < radius - 6) {
            near(held.pixel(at), rippled, 2) ? ++rippledInside : ++wrongInside;
          } else if (!c.ripple || fromOrigin > radius + 3) {
            near(held.pixel(at), overlaid, 2) ? ++plainInside : 0;
          }
        }
      }
    }
    // Outside the stadium nothing changes, though the grown circle reaches
    // over its corners. On OpenGL the painted circle is a texture drawn with
    // linear filtering, which may tint a pixel or two at the shape's edge.
    EXPECT_LE(changedOutside, testing::testsRenderOnOpenGl() ? 3 : 0);
    if (c.ripple) {
      EXPECT_GT(coveredOutside, 20);
      EXPECT_GT(rippledInside, 500);
      EXPECT_LT(wrongInside, 20);
    } else {
      EXPECT_GT(plainInside, 500);
    }
    QTest::qWait(450);
    EXPECT_FALSE(ripple->isVisible());
    TearDown();
  }
}

// Every pressable control of the page draws the one shared ripple under a
// finger with motion on, and none under reduced motion.
TEST_F(ZdsControlsFormTest, EveryPressableControlRipplesUnderAFinger) {
  static QPointingDevice* const finger = QTest::createTouchDevice();
  for (const bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced" : "motion");
    show(reduced);
    for (const char* name :
         {"filledButton", "textButton", "fab", "chipB", "segment0", "listTile", "switchOff", "checkBox", "radioB"}) {
      SCOPED_TRACE(name);
      QQuickItem* control = item(name);
      ASSERT_TRUE(control);
      auto* ripple = control->findChild<QQuickItem*>("ripple");
      ASSERT_TRUE(ripple);
      const QPoint centre = control->mapToScene({control->width() / 2, control->height() / 2}).toPoint();
      QTest::touchEvent(view_.get(), finger).press(0, centre, view_.get());
      QTest::qWait(150);
      EXPECT_TRUE(control->property("down").toBool());
      EXPECT_EQ(ripple->isVisible(), !reduced);
      EXPECT_EQ(ripple->property("rippleRadius").toDouble() > 0, !reduced);
      QTest::touchEvent(view_.get(), finger).release(0, centre, view_.get());
      QTest::qWait(450);
      EXPECT_FALSE(ripple->isVisible());
    }
    TearDown();
  }
}

TEST_F(ZdsControlsFormTest, TabMovesFocusInOrderAndTheRingShows) {
  show(false);
  view_->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(view_.get()));
  item("nameField")->forceActiveFocus(Qt::TabFocusReason);
  QStringList order{view_->activeFocusItem()->objectName()};
  for (int i = 0; i < 16; ++i) {
    QTest::keyClick(view_.get(), Qt::Key_Tab);
    order << (view_->activeFocusItem() ? view_->activeFocusItem()->objectName() : QString("<none>"));
  }
  const QStringList expected{"nameField", "emailField", "codeField", "filledButton", "tonalButton", "textButton",
                             "fab",       "switchOn",   "switchOff", "checkBox",     "radioA",      "radioB",
                             "chipA",     "chipB",      "segment0",  "segment1",     "segment2"};
  EXPECT_EQ(order, expected) << order.join(", ").toStdString();

  // Back to the filled button: its ring shows, 2 px of ink around the box.
  item("filledButton")->forceActiveFocus(Qt::TabFocusReason);
  QTest::qWait(30);
  const QImage grab = view_->grabWindow();
  QQuickItem* ring = item("filledButton")->findChild<QQuickItem*>("focusRing");
  ASSERT_TRUE(ring);
  EXPECT_TRUE(ring->isVisible());
  QQuickItem* box = item("filledButton")->findChild<QQuickItem*>("buttonBox");
  // The ring's centre line sits 3 px outside the box: left of its middle.
  EXPECT_TRUE(near(pixelOf(grab, box, {-3, box->height() / 2}), 0xFF0E0D0B, 10));
  EXPECT_FALSE(near(pixelOf(grab, box, {-1, box->height() / 2}), 0xFF0E0D0B, 10));
  EXPECT_FALSE(item("tonalButton")->findChild<QQuickItem*>("focusRing")->isVisible());
  // A pointer focus shows no ring.
  QQuickItem* chip = item("chipB");
  QTest::mouseClick(view_.get(), Qt::LeftButton, {},
                    chip->mapToScene({chip->width() / 2, chip->height() / 2}).toPoint());
  EXPECT_FALSE(chip->findChild<QQuickItem*>("focusRing")->isVisible());
}

TEST_F(ZdsControlsFormTest, ControlsInPopupsReadTheAppScopesTheme) {
  show(true);
  QObject* appTheme = theme();
  ASSERT_EQ(appTheme, ZdsTheme::light(ZdsRamp::touch, true, ZdsScript::latin, ZdsTargets::touch));
  QMetaObject::invokeMethod(view_->rootObject(), "openOverlays");
  QTest::qWait(50);
  QQuickItem* dialogBox = view_->contentItem()->findChild<QQuickItem*>("dialogBox");
  ASSERT_TRUE(dialogBox);
  // The dialog's own buttons sit in its popup item on the window's overlay.
  QList<QObject*> buttons;
  for (QObject* object : view_->contentItem()->findChildren<QObject*>()) {
    if (object->metaObject()->indexOfProperty("zdsTheme") >= 0 && object->property("text") == "OK") buttons << object;
  }
  ASSERT_FALSE(buttons.isEmpty());
  for (QObject* button : buttons) EXPECT_EQ(button->property("zdsTheme").value<QObject*>(), appTheme);
}

// A stack of pages inside an app scope.
const char* stackPage = R"(
import QtQuick
import ZdsStyle
import Zelvane
ZdsAppScope {
    width: 400
    height: 300
    property alias stack: stack
    function pushPage() { stack.push(second) }
    StackView {
        id: stack
        anchors.fill: parent
        initialItem: Rectangle { objectName: "first"; color: "white" }
    }
    Component {
        id: second
        Rectangle { objectName: "second"; color: "black" }
    }
}
)";

// Shows `qml` (an app scope of 400 x 300) in `view`; null when it does not
// load or show.
std::unique_ptr<QQuickItem> showInView(QQuickView& view, const char* qml, const char* file) {
  ZdsFontBook::ensureLoaded();
  zelvane::testing::useTestSceneGraph();
  view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQmlComponent component(view.engine());
  component.setData(qml, QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/design/qml/") + QLatin1String(file)));
  std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(component.create()));
  EXPECT_TRUE(root) << component.errorString().toStdString();
  if (!root) return nullptr;
  root->setParentItem(view.contentItem());
  view.resize(400, 300);
  view.show();
  if (!QTest::qWaitForWindowExposed(&view)) return nullptr;
  return root;
}

TEST(ZdsPageTransitionTest, APushUnderReducedMotionHasNoTransition) {
  for (const bool reduced : {true, false}) {
    SCOPED_TRACE(reduced ? "reduced" : "with motion");
    FakeEnvironment environment(reduced);
    QQuickView view;
    const std::unique_ptr<QQuickItem> owned = showInView(view, stackPage, "stack_test.qml");
    ASSERT_TRUE(owned);
    QQuickItem* root = owned.get();
    auto* stack = root->property("stack").value<QQuickItem*>();
    QQuickItem* first = findQuickItem(root, "first");
    ASSERT_TRUE(stack && first);

    QMetaObject::invokeMethod(root, "pushPage");
    QQuickItem* second = findQuickItem(root, "second");
    ASSERT_TRUE(second);
    if (reduced) {
      // In its final place at once; the page below did not move.
      EXPECT_FALSE(stack->property("busy").toBool());
      EXPECT_EQ(second->x(), 0);
      EXPECT_EQ(second->opacity(), 1);
      EXPECT_EQ(second->scale(), 1);
      EXPECT_EQ(first->x(), 0);
      EXPECT_EQ(first->opacity(), 1);
    } else {
      EXPECT_TRUE(stack->property("busy").toBool());
      EXPECT_TRUE(QTest::qWaitFor([&] { return !stack->property("busy").toBool(); }, 3000));
      EXPECT_EQ(second->x(), 0);
    }
  }
}

// An icon button and a menu whose item lives in the menu's popup.
const char* menuPage = R"(
import QtQuick
import ZdsStyle
import Zelvane
ZdsAppScope {
    width: 400
    height: 300
    property alias menu: menu
    ToolButton {
        objectName: "iconButton"
        x: 8; y: 8
        text: "+"
        Menu {
            id: menu
            y: parent.height
            MenuItem { objectName: "menuItem"; text: "Rename" }
        }
    }
}
)";

// The icon button and a menu item (inside the menu's popup, so its theme
// comes through the popup) ripple under a finger with motion on, and not
// under reduced motion.
TEST(ZdsRippleTest, IconButtonAndMenuItemRippleOnlyWithMotion) {
  static QPointingDevice* const finger = QTest::createTouchDevice();
  for (const bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced" : "with motion");
    FakeEnvironment environment(reduced);
    QQuickView view;
    const std::unique_ptr<QQuickItem> root = showInView(view, menuPage, "menu_test.qml");
    ASSERT_TRUE(root);
    for (const char* name : {"iconButton", "menuItem"}) {
      SCOPED_TRACE(name);
      if (QString(name) == "menuItem") {
        QMetaObject::invokeMethod(root->property("menu").value<QObject*>(), "open");
        QTest::qWait(100);
      }
      auto* control = root->findChild<QQuickItem*>(name);
      ASSERT_TRUE(control);
      // The icon button's own one (its menu's item has another).
      auto* ripple = control->property("background").value<QQuickItem*>()->findChild<QQuickItem*>("ripple");
      ASSERT_TRUE(ripple);
      const QPoint centre = control->mapToScene({control->width() / 2, control->height() / 2}).toPoint();
      QTest::touchEvent(&view, finger).press(0, centre, &view);
      QTest::qWait(150);
      EXPECT_TRUE(control->property("down").toBool());
      EXPECT_EQ(ripple->isVisible(), !reduced);
      QTest::touchEvent(&view, finger).release(0, centre, &view);
      QTest::qWait(450);
      EXPECT_FALSE(ripple->isVisible());
    }
  }
}

}  // namespace
}  // namespace zelvane
