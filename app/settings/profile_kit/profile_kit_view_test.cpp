// The profile pages' building blocks: a group shows its rows, or its prebuilt
// view instead of them, and its footer gap only with a footer; a row is
// pressable exactly when asked; a success pill has no capsule, the other
// tones have one; and the snack bar carries the message with no action.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "app/design/components/zds_snack_bar.h"
#include "app/settings/profile_kit/profile_snack_bar.h"
#include "tests/support/quick_render.h"
#include "tests/support/test_scene_graph.h"

namespace zelvane {
namespace {

using testing::findQuickItem;

// The scene the view tests share. The root's aliases let a test reach one group by name, and
// `presses` counts what the pressable row reports. The prebuilt group is given a row as well as a
// view, so that the test can tell which of the two wins.
constexpr auto kStage = R"(import QtQuick
import Zelvane
Rectangle {
    width: 420
    height: 560
    color: "#FFF6F3EE"
    property alias rowsGroup: rowsGroup
    property alias prebuiltGroup: prebuiltGroup
    property alias plainRow: plainRow
    property alias pressRow: pressRow
    property int presses: 0
    Column {
        x: 20; y: 10; width: 380; spacing: 16
        ProfileGroup {
            id: rowsGroup
            title: "Devices"
            headerTrailing: Component { ZdsText { text: "Manage" } }
            ProfileListRow { id: plainRow; objectName: "plainRow"; glyph: "lock"; title: "Plain"; subtitle: "No press" }
            ProfileListRow {
                id: pressRow; objectName: "pressRow"; glyph: "mail"; title: "Pressable"; subtitle: "Presses"
                pressable: true; onPressed: presses += 1
                trailing: Component { ProfilePill { objectName: "successPill"; label: "Synced"; tone: 2 } }
            }
        }
        ProfileGroup {
            id: prebuiltGroup
            title: "Prebuilt"
            prebuiltList: Component { Rectangle { objectName: "prebuiltView"; width: 300; height: 40; color: "#FF3366AA" } }
            footer: Component { ProfilePill { objectName: "footerPill"; label: "Footer"; tone: 0 } }
            ProfileListRow { objectName: "hiddenRow"; glyph: "lock"; title: "Hidden"; subtitle: "" }
        }
        ProfilePill { objectName: "warningPill"; label: "Revoked"; tone: 3 }
    }
})";

// The scene in a window of its own, built anew by each test that needs it. A constructor cannot
// use gtest's ASSERT macros, so a failure is left in `error`, which a test must check before it
// touches `root`. `view` is declared before `root`: the item is then destroyed first, while the
// engine that made it still lives.
struct Stage {
  QQuickView view;
  std::unique_ptr<QQuickItem> root;
  QString error;

  Stage() {
    zelvane::testing::useTestSceneGraph();
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(view.engine());
    // The source comes from the string; the URL only gives the base against which relative names
    // in it are resolved.
    component.setData(kStage, QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/settings/profile_kit/qml/KitStage.qml")));
    // Null both when the source fails to compile and when the root is not an item, so the later
    // steps can rely on an item.
    root.reset(qobject_cast<QQuickItem*>(component.create()));
    if (!root) {
      error = component.errorString();
      return;
    }
    // Sets the visual parent only, without which the item would not be drawn. Ownership stays with
    // `root`.
    root->setParentItem(view.contentItem());
    view.resize(420, 560);
    view.show();
    // Grabs and mouse events need an exposed window.
    if (!QTest::qWaitForWindowExposed(&view)) error = QStringLiteral("window not exposed");
    QTest::qWait(30);
  }
  // Searches the whole scene, for names that occur once.
  QQuickItem* item(const char* name) const { return findQuickItem(root.get(), QString::fromLatin1(name)); }
  // Searches below one group, named by its alias on the root. Both groups have parts with the same
  // names, such as `profileGroupFooterGap`, so a search from the root could find the wrong one.
  QQuickItem* in(const char* group, const char* name) const {
    return findQuickItem(root->property(group).value<QQuickItem*>(), QString::fromLatin1(name));
  }
};

TEST(ProfileKitViewTest, AGroupShowsItsRowsOrItsPrebuiltViewAndAFooterGapOnlyWithAFooter) {
  Stage stage;
  ASSERT_TRUE(stage.error.isEmpty()) << stage.error.toStdString();
  // Grabbed before the checks, so the screenshot is there even when one of them fails; the pixel
  // check at the end reads the same image.
  const QImage grab = stage.view.grabWindow();
  testing::saveScreenshot(grab, "profile_kit_groups.png");

  // The rows group: both rows inside its surface, no footer.
  QQuickItem* rows = stage.in("rowsGroup", "profileGroupRows");
  ASSERT_NE(rows, nullptr);
  EXPECT_TRUE(rows->isVisible());
  // A lower bound only: the exact row height may change, but a collapsed column still fails.
  EXPECT_GT(rows->height(), 80);
  EXPECT_FALSE(stage.in("rowsGroup", "profileGroupFooterGap")->isVisible());
  EXPECT_FALSE(stage.in("rowsGroup", "profileGroupFooter")->isVisible());

  // The prebuilt group: its view replaces the rows, inside 16 px of padding,
  // and the footer follows a 12 px gap.
  EXPECT_FALSE(stage.in("prebuiltGroup", "profileGroupRows")->isVisible());
  QQuickItem* prebuilt = stage.item("prebuiltView");
  ASSERT_NE(prebuilt, nullptr);
  QQuickItem* surface = stage.in("prebuiltGroup", "profileGroupSurface");
  // The view's own height of 40 with 16 above and 16 below makes 72; a hidden row that still took
  // up space would make it larger.
  EXPECT_DOUBLE_EQ(surface->height(), 40 + 16 + 16);
  QQuickItem* gap = stage.in("prebuiltGroup", "profileGroupFooterGap");
  EXPECT_TRUE(gap->isVisible());
  EXPECT_DOUBLE_EQ(gap->height(), 12);
  EXPECT_NE(stage.item("footerPill"), nullptr);
  // The prebuilt view is drawn (its colour shows on the grab).
  const QImage drawn = testing::cropItem(grab, prebuilt);
  // The centre pixel keeps clear of the edges, where colours may blend. The expected colour is the
  // rectangle's #FF3366AA.
  EXPECT_TRUE(testing::nearColour(drawn.pixelColor(drawn.width() / 2, drawn.height() / 2), QColor(0x33, 0x66, 0xAA)));
}

TEST(ProfileKitViewTest, ARowIsPressableExactlyWhenAsked) {
  Stage stage;
  ASSERT_TRUE(stage.error.isEmpty()) << stage.error.toStdString();
  QQuickItem* plain = stage.item("plainRow");
  QQuickItem* press = stage.item("pressRow");
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(press, nullptr);
  EXPECT_FALSE(plain->property("tappable").toBool());
  EXPECT_TRUE(press->property("tappable").toBool());
  // Despite its name, this gives a point a third of the way across and halfway down, in scene
  // coordinates. That is left of the middle, away from a trailing pill at the far end of the row.
  const auto centre = [](QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 3, item->height() / 2)).toPoint();
  };
  QTest::mouseClick(&stage.view, Qt::LeftButton, {}, centre(plain));
  // The count runs on over both clicks: still 0 here shows that the plain row reports nothing, and
  // 1 below that one click is one press.
  EXPECT_EQ(stage.root->property("presses").toInt(), 0);
  QTest::mouseClick(&stage.view, Qt::LeftButton, {}, centre(press));
  EXPECT_EQ(stage.root->property("presses").toInt(), 1);
}

TEST(ProfileKitViewTest, ASuccessPillHasNoCapsuleAndAWarningPillHasOne) {
  Stage stage;
  ASSERT_TRUE(stage.error.isEmpty()) << stage.error.toStdString();
  QQuickItem* success = stage.item("successPill");
  QQuickItem* warning = stage.item("warningPill");
  ASSERT_NE(success, nullptr);
  ASSERT_NE(warning, nullptr);
  EXPECT_TRUE(success->property("plain").toBool());
  EXPECT_FALSE(warning->property("plain").toBool());
  // No capsule means a fully transparent fill, so the alpha is checked and not the colour itself.
  EXPECT_EQ(success->property("color").value<QColor>().alpha(), 0);
  EXPECT_GT(warning->property("color").value<QColor>().alpha(), 0);
}

TEST(ProfileSnackBarTest, ShowsTheMessageWithoutAnActionAndNothingWithoutAMessenger) {
  // Passes by returning without a crash; there is no messenger to look at.
  showProfileSnackBar(nullptr, QStringLiteral("ignored"));
  ZdsSnackBarMessenger messenger;
  showProfileSnackBar(&messenger, QStringLiteral("Device revoked."));
  EXPECT_TRUE(messenger.showing());
  EXPECT_EQ(messenger.message(), QStringLiteral("Device revoked."));
  EXPECT_TRUE(messenger.actionLabel().isEmpty());
}

TEST(ProfileSnackBarTest, ReplacesThePlainBarsShownOrQueuedButWaitsBehindABarWithAnAction) {
  // What waits behind the first bar when the profile's message arrives.
  enum class Queued { nothing, plain, withAction };
  struct Case {
    const char* name;
    bool shownHasAction;
    Queued queued;
    // The message on show right after the profile's message was handed over.
    QString showsNow;
  };
  // With two plain bars both are dropped and "Telegram opened." shows at once. With a plain bar
  // shown and an action bar waiting, only the plain one goes: "Code sent." moves up and the new
  // message waits behind it.
  const Case cases[] = {
      {"plain bar shown", false, Queued::nothing, QStringLiteral("Telegram opened.")},
      {"bar with an action shown", true, Queued::nothing, QStringLiteral("Access completed.")},
      {"another plain bar waiting", false, Queued::plain, QStringLiteral("Telegram opened.")},
      {"a bar with an action waiting", false, Queued::withAction, QStringLiteral("Code sent.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A messenger for each case, so that no bar is left over from the case before.
    ZdsSnackBarMessenger messenger;
    ZdsSnackBarRequest shown{.message = QStringLiteral("Access completed."), .actionLabel = {}, .onAction = {}};
    if (c.shownHasAction) {
      shown.actionLabel = QStringLiteral("Seal now");
      shown.onAction = [] {};
    }
    messenger.show(shown);
    ZdsSnackBarRequest waiting{.message = QStringLiteral("Code sent."), .actionLabel = {}, .onAction = {}};
    if (c.queued == Queued::withAction) {
      waiting.actionLabel = QStringLiteral("Open");
      waiting.onAction = [] {};
    }
    if (c.queued != Queued::nothing) messenger.show(waiting);
    showProfileSnackBar(&messenger, QStringLiteral("Telegram opened."));
    EXPECT_EQ(messenger.message(), c.showsNow);
  }
}

}  // namespace
}  // namespace zelvane
