// Renders the adaptive scaffold offscreen around seven destinations made
// here, at 360 px (dock), 950 px (rail), 1280 px (sidebar) and 1280 px in
// Arabic, saves the screenshots in the build folder and checks on the pixels
// where the navigation and its filament are; drives its selection with taps
// and Control + digit keys.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <functional>
#include <memory>

#include "app/core/clock_fake.h"
#include "app/design/components/zds_snack_bar.h"
#include "app/design/controls/zds_material_theme.h"
#include "app/design/controls/zds_theme_scope.h"
#include "app/design/shell/zds_shell_highlights.h"
#include "app/design/shell/zds_shell_scopes.h"
#include "app/design/shell/zds_shell_selection.h"
#include "app/design/zds_desktop_settings_fake.h"
#include "app/design/zds_font_book.h"
#include "app/design/zds_mouse_tracker_fake.h"
#include "app/design/zds_scopes.h"
#include "tests/support/quick_window_stage.h"
#include "tests/support/test_scene_graph.h"

namespace zelvane {
namespace {

class NeverReduced final : public ZdsPlatformMotionQuery {
 public:
  bool prefersReducedMotion() override { return false; }
};

struct Names {
  const char* label;
  const char* glyph;
};
const Names kLatin[] = {{"Home", "home"},    {"Vault", "vault"},      {"People", "heirs"},    {"Heartbeat", "pulse"},
                        {"Profile", "user"}, {"Channels", "message"}, {"Support", "lifeBuoy"}};
const Names kArabic[] = {{"الرئيسية", "home"}, {"الخزنة", "vault"},    {"الأشخاص", "heirs"}, {"النبض", "pulse"},
                         {"الملف", "user"},    {"القنوات", "message"}, {"الدعم", "lifeBuoy"}};

// The owner of the scaffold, as the home shell would be: seven destinations,
// Channels and Support secondary under Profile, pages that show their name,
// the first page with a text field and a button.
QByteArray ownerQml(bool arabic, const QString& thirdLabel) {
  const Names* names = arabic ? kArabic : kLatin;
  QStringList destinations;
  QStringList pages;
  for (int i = 0; i < 7; ++i) {
    destinations << QStringLiteral("ZdsDestination { label: \"%1\"; glyph: \"%2\"%3%4 }")
                        .arg(i == 2 && !thirdLabel.isEmpty() ? thirdLabel : QString::fromUtf8(names[i].label),
                             names[i].glyph, i == 0 ? "; semanticsIdentifier: \"home-shell-home-navigation\"" : "",
                             i >= 5 ? "; secondary: true; parentIndex: 4" : "");
    pages << QStringLiteral(
                 "Component { Item { objectName: \"page%1\"; property bool touched: false\n"
                 "  ZdsText { x: 32; y: 32; text: \"%2\"; textStyle: Zds.theme.style(\"headline\") }\n"
                 "  %3 } }")
                 .arg(i)
                 .arg(QString::fromUtf8(names[i].label))
                 .arg(i == 0 ? "TextInput { objectName: \"field\"; x: 32; y: 100; width: 200; height: 30 }\n"
                               "  ZdsTapTarget { objectName: \"pageButton\"; tappable: true; x: 32; y: 150; "
                               "width: 80; height: 40 }"
                             : "");
  }
  return QStringLiteral(
             "import QtQuick\nimport Zelvane\n"
             "Item {\n"
             "  id: owner\n"
             "  property int current: 0\n"
             "  property var asked: []\n"
             "  property int accountTaps: 0\n"
             "  ZdsAdaptiveScaffold {\n"
             "    objectName: \"scaffold\"\n"
             "    anchors.fill: parent\n"
             "    currentIndex: owner.current\n"
             "    onSelect: (index) => { owner.asked = owner.asked.concat([index]); owner.current = index }\n"
             "    destinations: [\n%1]\n"
             "    pages: [\n%2]\n"
             "    accountSummary: ZdsAccountSummary {\n"
             "      displayName: \"Ada Lovelace\"\n"
             "      semanticLabel: \"Account, Ada Lovelace, verified\"\n"
             "      statusBadge: Component { ZdsStatusPill { label: \"Verified\"; tone: 2 } }\n"
             "      onTap: owner.accountTaps += 1\n"
             "    }\n"
             "    railBrand: Component { ZdsBrandMark { objectName: \"zelvane-logo-tile\"; size: 28 } }\n"
             "    sidebarBrand: Component { ZdsWordmark { objectName: \"zelvane-logo-tile\"; markSize: 20 } }\n"
             "    compactBar: Component { Item { objectName: \"topBar\"; height: 56\n"
             "      ZdsWordmark { x: 16; anchors.verticalCenter: parent.verticalCenter; markSize: 20 } } }\n"
             "    syncStatus: Component { ZdsText { text: \"Synced\"; textStyle: Zds.theme.style(\"caption\") } }\n"
             "    floatingAction: Rectangle { objectName: \"assistant\"; width: 56; height: 56; radius: 28;"
             " color: \"#FF17120B\" }\n"
             "    snackBarMessenger: ZdsSnackBarMessenger {}\n"
             "    dockKey: \"zelvane-bottom-nav\"\n"
             "    railKey: \"zelvane-desktop-rail\"\n"
             "  }\n"
             "}\n")
      .arg(destinations.join(",\n"), pages.join(",\n"))
      .toUtf8();
}

class ZdsAdaptiveScaffoldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZdsFontBook::ensureLoaded();
    zelvane::testing::useTestSceneGraph();
    ZdsEnvironment::install(environment_);
  }
  void TearDown() override {
    stage_.close();
    ZdsEnvironment::reset();
  }

  // Opens the owner in a window of this size; false with a message when the
  // view does not load.
  ::testing::AssertionResult open(QSize size, int current, bool arabic = false, const QString& thirdLabel = {}) {
    ::testing::AssertionResult opened = stage_.open(
        ownerQml(arabic, thirdLabel), QUrl(QStringLiteral("qrc:/shell_test/Owner.qml")), size,
        arabic ? QStringLiteral("ar") : QString(), [&](QQuickItem* root) { root->setProperty("current", current); });
    if (opened) stage_.followWindowSize();
    return opened;
  }
  void settle() { stage_.settle(); }
  QQuickItem* item(const QString& name) const { return stage_.item(name); }
  ZdsShellSelection* scaffold() const { return qobject_cast<ZdsShellSelection*>(item("scaffold")); }
  QList<int> asked() const {
    QList<int> out;
    for (const QVariant& v : stage_.root()->property("asked").toList()) out << v.toInt();
    return out;
  }
  QImage grab(const QString& name) { return stage_.grab(name); }
  void click(QQuickItem* target, QPointF local = {-1, -1}) { stage_.click(target, local); }
  // Pixels within `tolerance` of a colour inside a rectangle of the image.
  static int countNear(const QImage& image, const QRect& box, QRgb colour, int tolerance = 24) {
    return testing::QuickWindowStage::countNear(image, box, colour, tolerance);
  }

  FakeClock clock_;
  FakeMouseTracker mouse_{true};
  FakeDesktopSettings desktop_;
  NeverReduced query_;
  ZdsEnvironment environment_{&clock_, &mouse_, &desktop_, &query_};
  testing::QuickWindowStage stage_;
};

constexpr QRgb kGold = 0xFF86651D;
constexpr QRgb kCanvasDim = 0xFFEFEDE8;
constexpr QRgb kWhite = 0xFFFFFFFF;

TEST_F(ZdsAdaptiveScaffoldTest, DockAt360PxHighlightsProfileWhileChannelsIsCurrent) {
  ASSERT_TRUE(open({360, 760}, 5));
  const QImage image = grab("design_shell_dock_360.png");
  QQuickItem* dock = item("zelvane-bottom-nav");
  ASSERT_NE(dock, nullptr);
  EXPECT_EQ(item("zelvane-desktop-rail"), nullptr);
  EXPECT_DOUBLE_EQ(dock->width(), 336);
  EXPECT_DOUBLE_EQ(dock->height(), 64);
  EXPECT_DOUBLE_EQ(dock->y(), 760 - 12 - 64);
  QQuickItem* inner = item("dockInner");
  ASSERT_NE(inner, nullptr);
  // Five slots of 65.6 px; Channels and Support have none.
  int slotCount = 0;
  for (QQuickItem* child : inner->childItems()) {
    if (child->property("destination").isValid()) {
      ++slotCount;
      EXPECT_NEAR(child->width(), 65.6, 1e-9);
    }
  }
  EXPECT_EQ(slotCount, 5);
  EXPECT_EQ(item("page5") != nullptr, true);
  // The filament sits over the fifth slot (Profile), at the right end.
  const QRectF innerBox = inner->mapRectToScene(QRectF(0, 0, inner->width(), inner->height()));
  const int top = static_cast<int>(innerBox.top());
  const QRect overProfile(static_cast<int>(innerBox.left() + 4 * 65.6), top, 66, 8);
  const QRect overHome(static_cast<int>(innerBox.left()), top, 66, 8);
  EXPECT_GT(countNear(image, overProfile, kGold), 30);
  EXPECT_EQ(countNear(image, overHome, kGold), 0);

  // Tapping Profile selects it; tapping the current slot asks nothing more.
  auto* profile = qobject_cast<ZdsShellFilament*>(item("dockFilament"));
  ASSERT_NE(profile, nullptr);
  QQuickItem* profileSlot = nullptr;
  for (QQuickItem* child : inner->childItems()) {
    if (child->property("destination").isValid() && child->x() > 4 * 65) profileSlot = child;
  }
  ASSERT_NE(profileSlot, nullptr);
  click(profileSlot);
  EXPECT_EQ(asked(), (QList<int>{4}));
  click(profileSlot);
  EXPECT_EQ(asked(), (QList<int>{4}));
  EXPECT_NE(item("page4"), nullptr);
  EXPECT_EQ(item("page5"), nullptr);
}

TEST_F(ZdsAdaptiveScaffoldTest, RailAt950PxStandsAtTheLeftWithItsFilament) {
  ASSERT_TRUE(open({950, 700}, 1));
  const QImage image = grab("design_shell_rail_950.png");
  QQuickItem* rail = item("zelvane-desktop-rail");
  ASSERT_NE(rail, nullptr);
  EXPECT_EQ(item("zelvane-bottom-nav"), nullptr);
  EXPECT_DOUBLE_EQ(rail->x(), 0);
  EXPECT_DOUBLE_EQ(rail->width(), 80);
  // The vertical filament on the rail's left edge, none on the right of the window.
  EXPECT_GT(countNear(image, QRect(0, 0, 4, 700), kGold), 30);
  EXPECT_EQ(countNear(image, QRect(80, 0, 870, 700), kGold, 8), 0);
  EXPECT_NE(item("railAccount"), nullptr);
  // A row below the separator: Support.
  auto* list = item("navList");
  ASSERT_NE(list, nullptr);
  QQuickItem* support = nullptr;
  const std::function<void(QQuickItem*)> find = [&](QQuickItem* at) {
    const QVariant d = at->property("destination");
    if (d.isValid() && d.value<QObject*>() && d.value<QObject*>()->property("label") == "Support") support = at;
    for (QQuickItem* child : at->childItems()) find(child);
  };
  find(list);
  ASSERT_NE(support, nullptr);
  EXPECT_DOUBLE_EQ(support->y(), 6 * 70.0 + 20);
  click(support);
  EXPECT_EQ(asked(), (QList<int>{6}));
  auto* fill = qobject_cast<ZdsShellSelectionFill*>(item("selectionFill"));
  ASSERT_NE(fill, nullptr);
  EXPECT_DOUBLE_EQ(fill->fillTop(), 6 * 70.0 + 20 + 8);
}

TEST_F(ZdsAdaptiveScaffoldTest, SidebarAt1280PxWithTheAccountBlockLeftToRight) {
  ASSERT_TRUE(open({1280, 800}, 0));
  const QImage image = grab("design_shell_sidebar_1280.png");
  QQuickItem* column = item("zelvane-desktop-rail");
  ASSERT_NE(column, nullptr);
  EXPECT_DOUBLE_EQ(column->x(), 0);
  EXPECT_DOUBLE_EQ(column->width(), 240);
  QQuickItem* account = item("sidebarAccount");
  ASSERT_NE(account, nullptr);
  EXPECT_TRUE(account->isVisible());
  EXPECT_NE(item("statusBadge"), nullptr);
  EXPECT_NE(item("home-shell-home-navigation"), nullptr);
  // Navigation on the left: its background and filament there, the white card on the right.
  EXPECT_EQ(image.pixel(5, 400) & 0xFFFFFF, kCanvasDim & 0xFFFFFF);
  EXPECT_EQ(image.pixel(1270, 400) & 0xFFFFFF, kWhite & 0xFFFFFF);
  EXPECT_GT(countNear(image, QRect(10, 0, 8, 800), kGold), 20);
  EXPECT_EQ(countNear(image, QRect(240, 0, 1040, 800), kGold, 8), 0);
  click(account);
  EXPECT_EQ(stage_.root()->property("accountTaps").toInt(), 1);
}

TEST_F(ZdsAdaptiveScaffoldTest, ArabicSidebarStandsAtTheRightWithItsFilamentMirrored) {
  ASSERT_TRUE(open({1280, 800}, 0, true));
  const QImage image = grab("design_shell_sidebar_1280_ar.png");
  QQuickItem* column = item("zelvane-desktop-rail");
  ASSERT_NE(column, nullptr);
  EXPECT_DOUBLE_EQ(column->x(), 1040);
  EXPECT_EQ(image.pixel(1274, 400) & 0xFFFFFF, kCanvasDim & 0xFFFFFF);
  EXPECT_EQ(image.pixel(10, 400) & 0xFFFFFF, kWhite & 0xFFFFFF);
  // The filament on the start edge, now the right one: x 1265..1267.
  EXPECT_GT(countNear(image, QRect(1262, 0, 8, 800), kGold), 20);
  EXPECT_EQ(countNear(image, QRect(0, 0, 1040, 800), kGold, 8), 0);
  EXPECT_EQ(countNear(image, QRect(1040, 0, 20, 800), kGold, 8), 0);
  // The floating action at the bottom left of the page area.
  QQuickItem* action = item("assistant");
  ASSERT_NE(action, nullptr);
  EXPECT_DOUBLE_EQ(action->mapToScene(QPointF(0, 0)).x(), 24);
}

TEST_F(ZdsAdaptiveScaffoldTest, ArabicDockRunsFromTheRight) {
  ASSERT_TRUE(open({360, 760}, 0, true));
  const QImage image = grab("design_shell_dock_360_ar.png");
  QQuickItem* inner = item("dockInner");
  ASSERT_NE(inner, nullptr);
  const QRectF box = inner->mapRectToScene(QRectF(0, 0, inner->width(), inner->height()));
  const QRect right(static_cast<int>(box.left() + 4 * 65.6), static_cast<int>(box.top()), 66, 8);
  const QRect left(static_cast<int>(box.left()), static_cast<int>(box.top()), 66, 8);
  EXPECT_GT(countNear(image, right, kGold), 30);
  EXPECT_EQ(countNear(image, left, kGold), 0);
}

TEST_F(ZdsAdaptiveScaffoldTest, DockLabelsTooLongForOneLineWrapOntoTwoAndTheDockGrows) {
  ASSERT_TRUE(open({360, 760}, 0, false, QStringLiteral("Beneficiary overview")));
  grab("design_shell_dock_360_two_lines.png");
  QQuickItem* dock = item("zelvane-bottom-nav");
  ASSERT_NE(dock, nullptr);
  const QVariantMap metrics = item("scaffold")->property("dockMetrics").toMap();
  EXPECT_EQ(metrics.value("lines").toInt(), 2);
  EXPECT_GE(metrics.value("labelSize").toDouble(), 10);
  EXPECT_GT(dock->height(), 64);
  EXPECT_DOUBLE_EQ(dock->height(), metrics.value("height").toDouble());
  // Every label is drawn at the fitted size; the long one takes both lines
  // and stays inside the dock.
  int twoLine = 0;
  const std::function<void(QQuickItem*)> visit = [&](QQuickItem* at) {
    if (at->objectName() == "dockLabel") {
      EXPECT_LE(at->property("lineCount").toInt(), 2);
      twoLine += at->property("lineCount").toInt() == 2 ? 1 : 0;
      const QRectF box = at->mapRectToScene(QRectF(0, 0, at->width(), at->property("contentHeight").toDouble()));
      EXPECT_LE(box.bottom(), dock->mapToScene(QPointF(0, dock->height())).y());
    }
    for (QQuickItem* child : at->childItems()) visit(child);
  };
  visit(dock);
  EXPECT_EQ(twoLine, 1);
}

TEST_F(ZdsAdaptiveScaffoldTest, OnScreenKeyboardRemovesTheDockAndLiftsTheAction) {
  ASSERT_TRUE(open({360, 760}, 0));
  QQuickItem* action = item("assistant");
  ASSERT_NE(action, nullptr);
  // The page ends 8 px above the action, which floats over none of it: the
  // page needs no bottom inset.
  const auto pageBottom = [&] {
    QQuickItem* stack = item("pageStack");
    return stack->mapToScene(QPointF(0, stack->height())).y();
  };
  EXPECT_DOUBLE_EQ(action->mapToScene(QPointF(0, 0)).y(), 760 - (12 + 64 + 16) - 56);
  EXPECT_DOUBLE_EQ(pageBottom(), 760 - (12 + 64 + 16) - 56 - 8);
  EXPECT_DOUBLE_EQ(item("pageStack")->property("pageInsets").toMap().value("bottom").toDouble(), 0);
  item("scaffold")
      ->setProperty("insets", QVariantMap{{"left", 0}, {"top", 0}, {"right", 0}, {"bottom", 0}, {"keyboard", 280}});
  settle();
  EXPECT_EQ(item("zelvane-bottom-nav"), nullptr);
  EXPECT_DOUBLE_EQ(action->mapToScene(QPointF(0, 0)).y(), 760 - 292 - 56);
  EXPECT_DOUBLE_EQ(pageBottom(), 760 - 292 - 56 - 8);
  EXPECT_DOUBLE_EQ(item("pageStack")->property("pageInsets").toMap().value("bottom").toDouble(), 0);
  const QVariantMap snack = item("scaffold")->property("snackBarInsets").toMap();
  EXPECT_DOUBLE_EQ(snack.value("bottom").toDouble(), 292);
}

TEST_F(ZdsAdaptiveScaffoldTest, SelectingARowOutOfViewScrollsItIn) {
  ASSERT_TRUE(open({1280, 380}, 0));
  auto* list = item("navList");
  ASSERT_NE(list, nullptr);
  const double viewport = list->height();
  const double extent = list->property("contentHeight").toDouble();
  ASSERT_GT(extent, viewport);
  EXPECT_DOUBLE_EQ(list->property("contentY").toDouble(), 0);
  const QVariantMap column = list->property("column").toMap();
  const double top = column.value("rowTops").toList().at(6).toDouble();
  const double height = column.value("rowHeights").toList().at(6).toDouble();
  stage_.root()->setProperty("current", 6);
  settle();
  // Its bottom edge meets the viewport's bottom once the 240 ms have run.
  QTest::qWait(400);
  EXPECT_NEAR(list->property("contentY").toDouble(), top + height - viewport, 0.5);
  // A row in view causes no scroll.
  stage_.root()->setProperty("current", 5);
  QTest::qWait(400);
  EXPECT_NEAR(list->property("contentY").toDouble(), top + height - viewport, 0.5);
  // Under reduced motion the list jumps back up to the first row.
  desktop_.set(false, 1.0);
  stage_.root()->setProperty("current", 0);
  settle();
  EXPECT_DOUBLE_EQ(list->property("contentY").toDouble(), 0);
}

TEST_F(ZdsAdaptiveScaffoldTest, ShortcutsAreIgnoredWhileATextFieldHasFocus) {
  ASSERT_TRUE(open({950, 700}, 0));
  stage_.window()->requestActivate();
  static_cast<void>(QTest::qWaitForWindowActive(stage_.window()));
  QQuickItem* field = item("field");
  ASSERT_NE(field, nullptr);
  field->forceActiveFocus();
  ASSERT_TRUE(field->hasActiveFocus());
  QTest::keyClick(stage_.window(), Qt::Key_2, Qt::ControlModifier);
  settle();
  EXPECT_TRUE(asked().isEmpty());
  EXPECT_TRUE(scaffold()->editingText());

  QQuickItem* button = item("pageButton");
  ASSERT_NE(button, nullptr);
  button->forceActiveFocus();
  ASSERT_TRUE(button->hasActiveFocus());
  EXPECT_FALSE(scaffold()->editingText());
  QTest::keyClick(stage_.window(), Qt::Key_1, Qt::ControlModifier | Qt::ShiftModifier);
  QTest::keyClick(stage_.window(), Qt::Key_1, Qt::ControlModifier);  // the current one
  EXPECT_TRUE(asked().isEmpty());
  QTest::keyClick(stage_.window(), Qt::Key_2, Qt::ControlModifier);
  settle();
  EXPECT_EQ(asked(), (QList<int>{1}));
  // The page left is gone; its focus went with it. Control + 7 from the scaffold.
  scaffold()->forceActiveFocus();
  QTest::keyClick(stage_.window(), Qt::Key_7, Qt::ControlModifier);
  QTest::keyClick(stage_.window(), Qt::Key_8, Qt::ControlModifier);
  settle();
  EXPECT_EQ(asked(), (QList<int>{1, 6}));
}

TEST_F(ZdsAdaptiveScaffoldTest, ShellFollowsWidthAndTextScaleKeepingPageAndAction) {
  ASSERT_TRUE(open({950, 700}, 0));
  EXPECT_NE(item("zelvane-desktop-rail"), nullptr);
  QQuickItem* page = item("page0");
  QQuickItem* action = item("assistant");
  ASSERT_TRUE(page && action);
  page->setProperty("touched", true);
  auto* scope = qobject_cast<ZdsShellScope*>(item("shellScope"));
  ASSERT_NE(scope, nullptr);
  EXPECT_FALSE(scope->isCompact());
  // Large text demotes the medium class to compact: the compact shell shows.
  desktop_.set(true, 1.5);
  settle();
  EXPECT_EQ(item("zelvane-desktop-rail"), nullptr);
  EXPECT_NE(item("zelvane-bottom-nav"), nullptr);
  EXPECT_TRUE(scope->isCompact());
  // The same page and floating action, moved.
  EXPECT_EQ(item("page0"), page);
  EXPECT_TRUE(page->property("touched").toBool());
  EXPECT_EQ(item("assistant"), action);
  desktop_.set(true, 1.0);
  stage_.window()->resize(899, 700);
  settle();
  EXPECT_NE(item("zelvane-bottom-nav"), nullptr);
  stage_.window()->resize(1280, 700);
  settle();
  EXPECT_NE(item("zelvane-desktop-rail"), nullptr);
  EXPECT_DOUBLE_EQ(item("zelvane-desktop-rail")->width(), 240);
  EXPECT_EQ(item("page0"), page);
  // Leaving the page and coming back makes it anew.
  stage_.root()->setProperty("current", 2);
  settle();
  EXPECT_EQ(item("page0"), nullptr);
  stage_.root()->setProperty("current", 0);
  settle();
  ASSERT_NE(item("page0"), nullptr);
  EXPECT_FALSE(item("page0")->property("touched").toBool());
  // The page sits in an activation that is complete.
  EXPECT_DOUBLE_EQ(ZdsTabActivation::of(item("page0")), 1.0);
  EXPECT_NE(ZdsShellScope::maybeOf(item("page0")), nullptr);
}

// Floating snack bars over the page: 12 px above the keyboard in any shell,
// 12 px above the dock in the compact shell, and where the theme puts them
// (the toolkit's inset) in a side shell without a keyboard.
TEST_F(ZdsAdaptiveScaffoldTest, SnackBarsSitTwelvePixelsAboveTheDockOrTheKeyboard) {
  struct Case {
    const char* name;
    QSize window;
    double keyboard;
    bool dock;
    double side;      // inset at the left and right
    double expected;  // bottom of the bar in the window, -1: 12 above the dock
  };
  const Case cases[] = {
      {"compact without keyboard", {360, 760}, 0, true, 16, -1},
      {"compact with keyboard", {360, 760}, 280, false, 16, 760 - 280 - 12},
      {"rail with keyboard", {950, 760}, 300, false, 16, 760 - 300 - 12},
      {"sidebar with keyboard", {1280, 760}, 320, false, 16, 760 - 320 - 12},
      {"rail without keyboard", {950, 760}, 0, false, 15, 760 - 10},
      {"sidebar without keyboard", {1280, 760}, 0, false, 15, 760 - 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(open(c.window, 0));
    item("scaffold")
        ->setProperty("insets",
                      QVariantMap{{"left", 0}, {"top", 0}, {"right", 0}, {"bottom", 0}, {"keyboard", c.keyboard}});
    auto* messenger = qvariant_cast<ZdsSnackBarMessenger*>(item("scaffold")->property("snackBarMessenger"));
    ASSERT_NE(messenger, nullptr);
    messenger->show(QStringLiteral("Device paired"), QStringLiteral("Undo"));
    settle();
    QQuickItem* bar = item("floatingSnackBar");
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->isVisible());
    const QRectF box = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height()));
    EXPECT_GE(box.height(), 48);
    EXPECT_DOUBLE_EQ(box.left(), c.side);
    EXPECT_DOUBLE_EQ(box.right(), c.window.width() - c.side);
    QQuickItem* dock = item("zelvane-bottom-nav");
    EXPECT_EQ(dock != nullptr, c.dock);
    if (c.dock) {
      ASSERT_NE(dock, nullptr);
      EXPECT_DOUBLE_EQ(box.bottom(), dock->mapToScene(QPointF(0, 0)).y() - 12);
    } else {
      EXPECT_DOUBLE_EQ(box.bottom(), c.expected);
    }
    // The pages read the same theme as the bar.
    auto* pageTheme = qvariant_cast<ZdsMaterialTheme*>(item("scaffold")->property("pageTheme"));
    ASSERT_NE(pageTheme, nullptr);
    EXPECT_EQ(ZdsStyleAttached::themeOf(item("page0")), pageTheme);
    const bool replaced = c.keyboard > 0 || c.dock;
    EXPECT_EQ(pageTheme != ZdsStyleAttached::themeOf(item("scaffold")), replaced);
    EXPECT_DOUBLE_EQ(pageTheme->snackBarInset().left(), c.side);
    stage_.close();
  }
}

// A screenshot of a snack bar over the dock: the dark bar, then 12 rows of
// the page's canvas, then the dock.
TEST_F(ZdsAdaptiveScaffoldTest, SnackBarOverTheDockAt360Px) {
  ASSERT_TRUE(open({360, 760}, 0));
  auto* messenger = qvariant_cast<ZdsSnackBarMessenger*>(item("scaffold")->property("snackBarMessenger"));
  ASSERT_NE(messenger, nullptr);
  messenger->show(QStringLiteral("Device paired"), QStringLiteral("Undo"));
  const QImage image = grab("design_shell_snack_bar_360.png");
  QQuickItem* bar = item("floatingSnackBar");
  QQuickItem* dock = item("zelvane-bottom-nav");
  ASSERT_NE(bar, nullptr);
  ASSERT_NE(dock, nullptr);
  const QRect box = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height())).toRect();
  const int dockTop = qRound(dock->mapToScene(QPointF(0, 0)).y());
  // The middle of the bar is dark (0xFF17120B), the gap above the dock is
  // the canvas, and the dock's top row is not dark.
  const QRect middle(box.left() + box.height(), box.top() + 4, box.width() - 2 * box.height(), box.height() - 8);
  EXPECT_GT(countNear(image, middle, 0xFF17120B, 12), middle.width() * middle.height() * 8 / 10);
  const QRect gap(box.left() + box.height(), box.bottom() + 2, middle.width(), dockTop - box.bottom() - 3);
  EXPECT_EQ(gap.height(), 10);
  EXPECT_EQ(countNear(image, gap, 0xFF17120B, 40), 0);
  // White message text on the bar and the gold action.
  EXPECT_GT(countNear(image, box, 0xFFFFFFFF, 40), 20);
  EXPECT_GT(countNear(image, box, 0xFFE8CC86, 40), 10);
}

}  // namespace
}  // namespace zelvane
