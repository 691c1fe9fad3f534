// The navigator's view rendered offscreen: a page, and a dialog route over it
// as a modal popup; the window's snack bar under it, with a readable message
// from a page (with its close icon) and one from a dialog (without, under the
// dialog's barrier). Screenshots go into the build folder.
#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include "app/core/async/run_to_completion.h"
#include "app/root/routes/route_builder.h"
#include "app/root/routes/route_message_context.h"
#include "app/screen_kit/dialog_host.h"
#include "app/screen_kit/frame_scheduler_fake.h"
#include "app/screen_kit/root_navigator.h"
#include "tests/support/quick_render.h"
#include "tests/support/test_scene_graph.h"

namespace zelvane {
namespace {

// The tests sample this plain colour in the grabs. #2255aa is red 34, green 85, blue 170, which
// makes its lightness (170 + 34) / 2 = 102, the figure a dimmed page has to stay under.
constexpr const char* kPageView = R"(import QtQuick
Rectangle {
    property QtObject controller
    property QtObject route
    objectName: "testPage"
    color: "#2255aa"
})";

// The text depends on the controller being set, since one test shows this view with a null
// controller. In a 640 by 480 window a centred 240 by 120 card spans y 180 to 300, so the sampled
// point (320, 200) lies on the card but above the text in its middle.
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

// A dialog card of the app's shape: white, its corners rounded (radius 20).
constexpr const char* kRoundedDialogView = R"(import QtQuick
Rectangle {
    property QtObject controller
    property QtObject route
    objectName: "roundedDialog"
    implicitWidth: 240
    implicitHeight: 120
    radius: 20
    color: "#ffffff"
})";

// Light, with a lightness of about 242, so the dark snack bar stands out against it even when both
// lie under the dialog's barrier.
constexpr const char* kLightPageView = R"(import QtQuick
Rectangle {
    property QtObject controller
    property QtObject route
    color: "#f5f4f0"
})";

// Answers every route with the same page file. The route's name changes nothing but the
// controller's object name, so a test decides what is drawn by the file it wrote.
class FileRouteFactory final : public RouteFactory {
 public:
  explicit FileRouteFactory(QUrl page) : page_(std::move(page)) {}
  RouteContent buildRoute(const RouteSettings& settings) override {
    // Created without a parent and handed out in the RouteContent; the factory keeps no pointer to
    // it.
    auto* controller = new QObject;
    controller->setObjectName(settings.name);
    return {controller, page_};
  }

 private:
  QUrl page_;
};

// The file is flushed and closed when QFile goes out of scope on return, so the text is on disk
// before the QML engine loads the URL. The directory removes its files when it is destroyed, which
// is why each test declares it first and so destroys it last.
QUrl writeView(const QTemporaryDir& dir, const QString& name, const char* text) {
  QFile file(dir.filePath(name));
  // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
  // value.
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
  return QUrl::fromLocalFile(file.fileName());
}

// Each channel may be off by up to 8, so red 34 accepts 26 to 42. Alpha is not compared. The
// margin absorbs small rendering differences but is too narrow for the overlay's dimming to pass
// as the page colour.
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
  // Declared before the view, which receives a plain pointer to it, so the view is destroyed
  // first.
  RootNavigator navigator(factory, frames);
  navigator.push({"/"});

  zelvane::testing::useTestSceneGraph();
  QQuickView view;
  view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
  // Initial properties are applied while the root object is created, so they must be set before
  // setSource. The cast makes the variant carry a plain QObject pointer.
  view.setInitialProperties({{"navigator", QVariant::fromValue(static_cast<QObject*>(&navigator))}});
  view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/root/qml/RootNavigatorView.qml")));
  // A qrc source loads synchronously, so the status is final here. value(0) on an empty error list
  // gives a default error, so the message can be built in either case.
  ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
  view.resize(640, 480);
  view.show();
  // Nothing is reliably drawn before the window is exposed, so the grabs have to wait for it.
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
  // observe lets the test run on while the dialog is open: done stays false until the dialog
  // finishes, and value then holds the result, itself optional.
  auto shown = observe(host.show({"code-dialog"}, {controller, dialogView}));
  QTest::qWait(300);  // the popup's enter transition
  const QImage withDialog = view.grabWindow();
  testing::saveScreenshot(withDialog, "root_navigator_dialog.png");
  // Taken 40 pixels above the window's centre to miss the text in the middle of the card.
  const QColor centre = withDialog.pixelColor(320, 240 - 40);
  EXPECT_TRUE(near(centre, QColor("#ffcc00"))) << centre.name().toStdString();
  // Outside the dialog the page is dimmed by the modal overlay.
  const QColor corner = withDialog.pixelColor(20, 20);
  // Being different from the page colour is not enough, as a lighter tint would pass too; the next
  // check asks for a lightness under 102.
  EXPECT_FALSE(near(corner, QColor("#2255aa"))) << corner.name().toStdString();
  EXPECT_LT(corner.lightness(), QColor("#2255aa").lightness());

  // Finishing the dialog from its view ends the await and closes the popup.
  auto* dialogItem = testing::findQuickItem(view.contentItem(), "testDialog");
  if (dialogItem == nullptr) {
    // Popups live in the window's overlay, outside the root item.
    for (QObject* object : view.contentItem()->findChildren<QObject*>()) {
      // This search follows QObject parents, not the visual tree, so it reaches items outside the
      // root item. With several matches the last one wins.
      if (object->objectName() == "testDialog") dialogItem = qobject_cast<QQuickItem*>(object);
    }
  }
  ASSERT_NE(dialogItem, nullptr);
  // Called by name with a QVariant argument, so the signature has to match finish(QVariant). The
  // objects share a thread, so the call runs at once and the result can be checked on the next
  // line.
  QMetaObject::invokeMethod(dialogItem->property("route").value<QObject*>(), "finish",
                            Q_ARG(QVariant, QVariant(QStringLiteral("done"))));
  ASSERT_TRUE(shown->done);
  ASSERT_TRUE(shown->value->has_value());
  EXPECT_EQ(shown->value->value().toString(), "done");
  // The popup needs time to leave as well. The point that was yellow must then be the undimmed
  // page colour, which shows that both the card and the overlay are gone.
  QTest::qWait(300);
  const QImage closed = view.grabWindow();
  EXPECT_TRUE(near(closed.pixelColor(320, 200), QColor("#2255aa")));
}

// The spread of lightness over a region of the grab: large where a light
// glyph is drawn on the dark bar, small over the plain bar.
int lightnessSpread(const QImage& grab, const QRect& region) {
  // The extremes start reversed, so the first pixel sets both. The region must not be empty: the
  // result would be 0 - 255 = -255, which would satisfy any upper limit.
  int low = 255;
  int high = 0;
  // QRect's bottom and right are the last row and column inside it, hence the inclusive
  // comparisons.
  for (int y = region.top(); y <= region.bottom(); ++y) {
    for (int x = region.left(); x <= region.right(); ++x) {
      const int lightness = grab.pixelColor(x, y).lightness();
      low = std::min(low, lightness);
      high = std::max(high, lightness);
    }
  }
  return high - low;
}

TEST(ReadableMessageViewTest, ShowsAMessageFromAPageWithItsCloseIconAndOneFromADialogWithout) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  FileRouteFactory factory(writeView(dir, "Page.qml", kLightPageView));
  const QUrl dialogView = writeView(dir, "Dialog.qml", kDialogView);
  SteppedFrameScheduler frames;
  RootNavigator navigator(factory, frames);
  // The route is kept because the message context needs to know which route a message comes from.
  const auto page = navigator.push({"/settings"});
  ZdsSnackBarMessenger messenger;

  ZdsFontBook::ensureLoaded();
  zelvane::testing::useTestSceneGraph();
  QQuickView view;
  view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
  view.setInitialProperties({{"navigator", QVariant::fromValue(static_cast<QObject*>(&navigator))},
                             {"messenger", QVariant::fromValue(static_cast<QObject*>(&messenger))}});
  view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/root/qml/RootNavigatorView.qml")));
  ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
  view.resize(640, 480);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  // Both items are looked up once, while the bar is still hidden, and the same pointers serve for
  // both messages.
  auto* bar = testing::findQuickItem(view.rootObject(), "navigatorSnackBar");
  auto* close = testing::findQuickItem(view.rootObject(), "snackClose");
  ASSERT_NE(bar, nullptr);
  ASSERT_NE(close, nullptr);
  EXPECT_FALSE(bar->isVisible());

  showReadableMessage(RouteMessageContext(&messenger, &navigator, page), "Saved on this device: it syncs when online");
  QTest::qWait(100);
  const QImage onPage = view.grabWindow();
  testing::saveScreenshot(onPage, "readable_message_page.png");
  ASSERT_TRUE(bar->isVisible());
  EXPECT_TRUE(close->isVisible());
  // The bar must end 12 pixels above the window's lower edge, at 468, and start 16 pixels from the
  // left. Scene coordinates are used directly as image pixels below, which holds at a device pixel
  // ratio of 1.
  const QRectF box = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height()));
  EXPECT_NEAR(box.bottom(), 480 - 12, 1);
  EXPECT_NEAR(box.left(), 16, 1);
  // The dark bar at its left end, past the rounding.
  const QColor barColour = onPage.pixelColor(static_cast<int>(box.left()) + 30, static_cast<int>(box.top()) + 4);
  EXPECT_LT(barColour.lightness(), 40) << barColour.name().toStdString();
  // toAlignedRect rounds outwards, so the region covers the whole icon even at fractional
  // positions.
  const QRect closeBox = close->mapRectToScene(QRectF(0, 0, close->width(), close->height())).toAlignedRect();
  EXPECT_GT(lightnessSpread(onPage, closeBox), 120);  // the white cross on the dark bar

  // The page's message is withdrawn first, so the bar checked below belongs to the dialog's
  // message.
  messenger.hideCurrent();
  DialogHost host(navigator);
  // Built by hand instead of through host.show, because the test needs the route itself, for the
  // message context and to finish it at the end.
  const auto dialog = NavigatorRoute::create({"code-dialog"}, RouteKind::popup, {nullptr, dialogView});
  auto shown = observe(host.showRoute(dialog));
  showReadableMessage(RouteMessageContext(&messenger, &navigator, dialog), "The code is not valid");
  QTest::qWait(300);  // the popup's enter transition
  const QImage inDialog = view.grabWindow();
  testing::saveScreenshot(inDialog, "readable_message_dialog.png");
  ASSERT_TRUE(bar->isVisible());
  EXPECT_EQ(messenger.message(), "The code is not valid");
  EXPECT_FALSE(close->isVisible());
  // Where the close icon was, only the bar (under the barrier) is drawn.
  const QRect endOfBar(static_cast<int>(box.right()) - 52, static_cast<int>(box.top()) + 8, 36,
                       static_cast<int>(box.height()) - 16);
  EXPECT_LT(lightnessSpread(inDialog, endOfBar), 20);
  // Bar and page are both under the barrier here, so the bar is compared with the dimmed page at
  // (20, 20) and not with a fixed value.
  const QColor dimmedBar = inDialog.pixelColor(static_cast<int>(box.left()) + 30, static_cast<int>(box.top()) + 4);
  EXPECT_LT(dimmedBar.lightness(), inDialog.pixelColor(20, 20).lightness());
  const QColor centre = inDialog.pixelColor(320, 240 - 40);
  EXPECT_TRUE(near(centre, QColor("#ffcc00"))) << centre.name().toStdString();

  // Finished without a value, so just the end of the await is checked.
  dialog->finish();
  ASSERT_TRUE(shown->done);
}

// The window's bar on the messenger's clock: a readable message leaves after
// its 60 s by itself; a bar with an action stays until it is used or closed.
TEST(ReadableMessageViewTest, TheWindowsBarClosesAfterSixtySecondsUnlessItCarriesAnAction) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  FileRouteFactory factory(writeView(dir, "Page.qml", kLightPageView));
  SteppedFrameScheduler frames;
  RootNavigator navigator(factory, frames);
  const auto page = navigator.push({"/"});
  // The messenger's clock reads this variable by reference, so it is declared before the
  // messenger. The test moves it by hand and calls check(); no real minute passes.
  qint64 now = 0;
  ZdsSnackBarMessenger messenger;
  messenger.setClock([&now] { return now; });

  ZdsFontBook::ensureLoaded();
  zelvane::testing::useTestSceneGraph();
  QQuickView view;
  view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
  view.setInitialProperties({{"navigator", QVariant::fromValue(static_cast<QObject*>(&navigator))},
                             {"messenger", QVariant::fromValue(static_cast<QObject*>(&messenger))}});
  view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/root/qml/RootNavigatorView.qml")));
  ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
  view.resize(640, 480);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  auto* bar = testing::findQuickItem(view.rootObject(), "navigatorSnackBar");
  ASSERT_NE(bar, nullptr);

  showReadableMessage(RouteMessageContext(&messenger, &navigator, page), "Access completed.");
  QTest::qWait(20);
  EXPECT_TRUE(bar->isVisible());
  // The message was shown at 0, so 59999 is the last millisecond at which it must still be there,
  // and at exactly 60000 it must be gone.
  now = 59999;
  messenger.check();
  QTest::qWait(20);
  EXPECT_TRUE(bar->isVisible());
  now = 60000;
  messenger.check();
  QTest::qWait(20);
  EXPECT_FALSE(bar->isVisible());

  int paired = 0;
  messenger.show(ZdsSnackBarRequest{"Pair this device to open your vault.", "Pair", [&paired] { ++paired; }});
  QTest::qWait(20);
  ASSERT_TRUE(bar->isVisible());
  // Moves the clock from 60000 to 660000, ten times the readable message's duration after the bar
  // was shown.
  now += 10 * 60000;
  messenger.check();
  QTest::qWait(20);
  EXPECT_TRUE(bar->isVisible());
  auto* action = testing::findQuickItem(view.rootObject(), "snackAction");
  ASSERT_NE(action, nullptr);
  // The click goes through the window at the centre of the action, so it also proves that nothing
  // covers the button. The callback must run exactly once, and using the action closes the bar.
  QTest::mouseClick(&view, Qt::LeftButton, {},
                    action->mapToScene(QPointF(action->width() / 2, action->height() / 2)).toPoint());
  QTest::qWait(20);
  EXPECT_EQ(paired, 1);
  EXPECT_FALSE(bar->isVisible());
}

// The popup around a dialog route draws nothing of its own: at the rounded
// card's corners the dimmed page shows, as it does beside the card.
TEST(RootNavigatorViewTest, NoSquareFrameShowsAtTheCornersOfARoundedDialog) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  FileRouteFactory factory(writeView(dir, "Page.qml", kPageView));
  const QUrl dialogView = writeView(dir, "Dialog.qml", kRoundedDialogView);
  SteppedFrameScheduler frames;
  RootNavigator navigator(factory, frames);
  navigator.push({"/"});

  zelvane::testing::useTestSceneGraph();
  QQuickView view;
  view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
  view.setInitialProperties({{"navigator", QVariant::fromValue(static_cast<QObject*>(&navigator))}});
  view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/root/qml/RootNavigatorView.qml")));
  ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
  view.resize(640, 480);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

  DialogHost host(navigator);
  auto shown = observe(host.show({"rounded-dialog"}, {new QObject, dialogView}));
  QTest::qWait(300);  // the popup's enter transition
  const QImage image = view.grabWindow();
  testing::saveScreenshot(image, "root_navigator_rounded_dialog.png");
  QQuickItem* card = nullptr;
  for (QObject* object : view.contentItem()->findChildren<QObject*>()) {
    if (object->objectName() == "roundedDialog") card = qobject_cast<QQuickItem*>(object);
  }
  ASSERT_NE(card, nullptr);
  const QRect box = card->mapRectToScene(QRectF(0, 0, card->width(), card->height())).toAlignedRect();
  // The reference colour is the page under the overlay, 12 pixels left of the card at half its
  // height. It must be darker than the plain page, or the corners would be compared with an
  // undimmed colour.
  const QColor dimmed = image.pixelColor(box.left() - 12, box.center().y());
  EXPECT_LT(dimmed.lightness(), QColor("#2255aa").lightness());
  // Proves that the card is drawn where its box says; without this the corner checks would also
  // pass for a card that never appeared.
  EXPECT_TRUE(near(image.pixelColor(box.center()), QColor("#ffffff")));
  // Each point lies one pixel inside the box. With radius 20 the arc's centre is 19 pixels away
  // both ways, a distance of about 27, so the point falls outside the rounding and must show what
  // is behind the card.
  for (const QPoint corner : {box.topLeft() + QPoint(1, 1), box.topRight() + QPoint(-1, 1),
                              box.bottomLeft() + QPoint(1, -1), box.bottomRight() + QPoint(-1, -1)}) {
    const QColor at = image.pixelColor(corner);
    EXPECT_TRUE(near(at, dimmed)) << corner.x() << "," << corner.y() << " " << at.name().toStdString() << " not "
                                  << dimmed.name().toStdString();
  }
  // host.show does not hand out its route, so the dialog is finished as the navigator's top route.
  navigator.top()->finish();
  ASSERT_TRUE(shown->done);
}

}  // namespace
}  // namespace zelvane
