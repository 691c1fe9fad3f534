// The signed-out page frame and its top bar: the measures for each window
// class and page width, the text-scale limits, the secondary button that
// needs both a label and an action, the language menu, and both views
// rendered offscreen at 599 and 1024 px (screenshots in the build folder).
#include "app/home/zelvane_public_page_rules.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QJSEngine>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <memory>

#include "app/core/clock_fake.h"
#include "app/design/controls/zds_controls_style.h"
#include "app/design/zds_desktop_settings_fake.h"
#include "app/design/zds_environment.h"
#include "app/design/zds_mouse_tracker_fake.h"
#include "tests/support/quick_render.h"
#include "tests/support/zds_fake_environment.h"

namespace zelvane {
namespace {

using testing::cropItem;
using testing::saveScreenshot;

// The first two fields are the inputs of one case, the other three the geometry expected from
// them. The paddings have no field because they are the same for every width.
struct GeometryRow {
  double width;
  ZdsPageWidth pageWidth;
  double margin;
  double gap;
  double content;
};

// Each row decides which limit wins. At 599 px the margins leave 599 - 32 = 567, so the form
// column stops at its 560 cap while readable and full take 567. At 1440 px the margins leave 1360,
// so the layout's maximum of 1280 decides. The 20 px row covers a window narrower than its own
// margins.
TEST(ZelvanePublicPageGeometryTest, TheLayoutOfTheWidthAndThePageWidthsCapSetTheColumn) {
  const GeometryRow rows[] = {
      // Compact: 16 px margins, 24 px below the bar, the layout's own 640
      // px or the space between the margins, whichever is smaller.
      {599, ZdsPageWidth::form, 16, 24, 560},
      {599, ZdsPageWidth::readable, 16, 24, 567},
      {599, ZdsPageWidth::full, 16, 24, 567},
      {360, ZdsPageWidth::form, 16, 24, 328},
      // Medium from 600 px.
      {600, ZdsPageWidth::form, 24, 32, 552},
      {800, ZdsPageWidth::readable, 24, 32, 752},
      {800, ZdsPageWidth::form, 24, 32, 560},
      // Expanded: the caps of 760 and 560 px, the layout's 1120 for full.
      {1024, ZdsPageWidth::form, 32, 32, 560},
      {1024, ZdsPageWidth::readable, 32, 32, 760},
      {1024, ZdsPageWidth::full, 32, 32, 960},
      {1440, ZdsPageWidth::full, 40, 32, 1280},
      {2000, ZdsPageWidth::full, 40, 32, 1280},
      {20, ZdsPageWidth::form, 16, 24, 0},
  };
  for (const GeometryRow& row : rows) {
    // All rows share the same expectations, so the trace is what tells which row failed.
    SCOPED_TRACE(::testing::Message() << row.width << " px, page width " << static_cast<int>(row.pageWidth));
    const ZelvanePublicPageGeometry g = ZelvanePublicPageGeometry::of(row.width, row.pageWidth);
    // Exact comparison works here because every expected value is a whole number, which a double
    // holds without rounding.
    EXPECT_EQ(g.sideMargin, row.margin);
    EXPECT_EQ(g.gapBelowBar, row.gap);
    EXPECT_EQ(g.contentWidth, row.content);
    EXPECT_EQ(g.topPadding, 12);
    EXPECT_EQ(g.bottomPadding, 40);
  }
  // The views name the page widths in the design system's order.
  EXPECT_EQ(static_cast<int>(ZdsPageWidth::readable), ZelvanePublicPageRules::Readable);
  // ZelvanePublicPageRules::page() casts the view's int straight to ZdsPageWidth, so the two enums
  // have to agree by number. Reordering one of them alone would still compile and give the views
  // the wrong column.
  EXPECT_EQ(static_cast<int>(ZdsPageWidth::form), ZelvanePublicPageRules::Form);
}

// Each row holds the ambient scale, then the expected bar scale, then the expected wordmark scale.
// The 1.2 row lies between the two limits, so it passes through the bar unchanged but is already
// cut to 1.15 for the wordmark.
TEST(ZelvanePublicPageRulesTest, TheBarsTextGrowsAtMostThirtyPercentAndTheWordmarksFifteen) {
  const double rows[][3] = {{0.8, 0.8, 0.8},  {1.0, 1.0, 1.0},  {1.1, 1.1, 1.1}, {1.2, 1.2, 1.15},
                            {1.3, 1.3, 1.15}, {2.0, 1.3, 1.15}, {3.5, 1.3, 1.15}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row[0]);
    EXPECT_DOUBLE_EQ(ZelvanePublicPageRules::barTextScale(row[0]), row[1]);
    EXPECT_DOUBLE_EQ(ZelvanePublicPageRules::wordmarkTextScale(row[0]), row[2]);
  }
}

TEST(ZelvanePublicPageRulesTest, TheSecondaryButtonNeedsBothALabelAndAnAction) {
  // A callable QJSValue has to come from an engine, and the engine must outlive it, hence the
  // declaration order.
  QJSEngine engine;
  // The parentheses make this a function expression; an unnamed function at the start of a script
  // is a syntax error. The assertion after it keeps a failed evaluation from being mistaken for a
  // wrong rule.
  const QJSValue action = engine.evaluate(QStringLiteral("(function () {})"));
  ASSERT_TRUE(action.isCallable());
  EXPECT_TRUE(ZelvanePublicPageRules::showsSecondaryAction(QStringLiteral("Skip"), action));
  EXPECT_FALSE(ZelvanePublicPageRules::showsSecondaryAction(QString(), action));
  EXPECT_FALSE(ZelvanePublicPageRules::showsSecondaryAction(QStringLiteral("Skip"), QJSValue()));
  // A string is a defined value but cannot be called, so this case fails if the rule tests only
  // for undefined.
  EXPECT_FALSE(ZelvanePublicPageRules::showsSecondaryAction(QStringLiteral("Skip"), QJSValue(QStringLiteral("x"))));
  EXPECT_FALSE(ZelvanePublicPageRules::showsSecondaryAction(QString(), QJSValue()));
}

TEST(ZelvaneLocaleMenuTest, TheButtonShowsTheCodeAndTheMenuEveryLocaleByItsOwnName) {
  const ZelvaneLocaleMenu brazilian = ZelvaneLocaleMenu::of(ZelvaneLocale(QStringLiteral("pt"), QStringLiteral("BR")));
  EXPECT_EQ(brazilian.buttonCode, QStringLiteral("PT"));
  // This stops the test on a wrong count, because front() on an empty list is undefined behaviour.
  ASSERT_EQ(brazilian.entries.size(), 11);
  EXPECT_EQ(brazilian.entries.front().tag, QStringLiteral("it"));
  EXPECT_EQ(brazilian.entries.front().autonym, QStringLiteral("Italiano"));
  // The expectations inside the loop run only for a selected entry and would pass unnoticed if
  // there were none. The count closes that gap and also catches a second selection.
  int selected = 0;
  for (const ZelvaneLocaleMenuEntry& entry : brazilian.entries) {
    if (entry.selected) {
      ++selected;
      EXPECT_EQ(entry.tag, QStringLiteral("pt-BR"));
      EXPECT_EQ(entry.autonym, QStringLiteral("Português (Brasil)"));
    }
  }
  EXPECT_EQ(selected, 1);

  EXPECT_EQ(ZelvaneLocaleMenu::of(ZelvaneLocale(QStringLiteral("en"))).title, QStringLiteral("Language"));
  EXPECT_EQ(ZelvaneLocaleMenu::of(ZelvaneLocale(QStringLiteral("it"))).buttonCode, QStringLiteral("IT"));
  // Checks only that the Italian title differs from the English one, so rewording the translation
  // does not break the test.
  EXPECT_NE(ZelvaneLocaleMenu::of(ZelvaneLocale(QStringLiteral("it"))).title, QStringLiteral("Language"));

  // The view passes a tag; one that names no offered language reads Italian.
  ZelvanePublicPageRules rules;
  // The button shows the language part alone, so the region in the tag does not reach the code.
  const QVariantMap fromTag = rules.localeMenu(QStringLiteral("zh-CN"));
  EXPECT_EQ(fromTag.value("buttonCode").toString(), QStringLiteral("ZH"));
  EXPECT_EQ(rules.localeMenu(QStringLiteral("nl")).value("buttonCode").toString(), QStringLiteral("IT"));
}

using FakeEnvironment = testing::ZdsFakeEnvironment;

// Host page for the view tests. Its properties are the knobs a test sets from C++, while skips and
// chosen record what the bar reports back. With withAction false the action is undefined, the same
// value a view gets when it passes none. The 120 px block has no width of its own, so its measured
// width is the column's.
constexpr const char* kFrame = R"(import QtQuick
import Zelvane
Rectangle {
    id: page
    property string locale: "it"
    property string secondaryLabel
    property bool withAction: false
    property int pageWidth: ZelvanePublicPageRules.Form
    property int skips: 0
    property string chosen
    // The page takes the chosen language at once (the menu's entries change).
    property bool follows: false
    color: "#FFF7F4EE"
    ZelvanePublicPage {
        id: frame
        anchors.fill: parent
        pageWidth: page.pageWidth
        scrollKey: "public-scroll"
        topBar: ZelvaneGlobalTopBar {
            locale: page.locale
            variant: "unauth"
            secondaryLabel: page.secondaryLabel
            secondaryAction: page.withAction ? function () { page.skips += 1 } : undefined
            onLocaleSelected: (tag) => {
                page.chosen = tag
                if (page.follows) page.locale = tag
            }
        }
        ZelvanePublicTitle { objectName: "title"; title: "Open your Zelvane vault." }
        Rectangle { objectName: "block"; height: 120; color: "#FFC9A961" }
    }
})";

// Loads the host page in a window of the given size under a faked environment, and finds its parts
// by name. A test can keep two of these with different text scales side by side.
struct FrameView {
  FrameView(QSize size, QVariantMap properties, double textScale = 1.0) : environment(textScale) {
    // The style is selected before the view loads the QML, since Qt Quick Controls settles its
    // style when the controls are first imported.
    ZdsControlsStyle::select();
    view = std::make_unique<testing::QmlTextView>(kFrame, properties, size);
    EXPECT_TRUE(view->error.isEmpty()) << view->error.toStdString();
    // The root Rectangle declares no size, so it takes the window's; the frame fills the root and
    // gets its offered width that way.
    view->view.setResizeMode(QQuickView::SizeRootObjectToView);
    view->view.resize(size);
    // Runs the event loop briefly so that pending layout and polish work is done before anything
    // is measured.
    QTest::qWait(30);
  }
  QQuickItem* item(const char* name) { return view->item(name); }
  // Gives the item's rectangle in scene coordinates, so parts with different parents can be
  // compared directly. The result is a snapshot, so call it again after a change. A missing item
  // fails the expectation and yields an empty rectangle instead of a null dereference.
  QRectF box(const char* name) {
    QQuickItem* found = item(name);
    EXPECT_NE(found, nullptr) << name;
    return found ? found->mapRectToScene(QRectF(0, 0, found->width(), found->height())) : QRectF();
  }

  // Declared before the view, so it is built first and destroyed last; the view lives entirely
  // inside the faked environment.
  FakeEnvironment environment;
  std::unique_ptr<testing::QmlTextView> view;
};

// Checks in the rendered page what the geometry table promises for a compact window: 16 px margins
// leave a bar of 567 px, and the form column takes 560 of them.
TEST(ZelvanePublicPageViewTest, AtFiveNinetyNinePixelsTheContentSitsTwentyFourBelowTheBar) {
  FrameView frame(QSize(599, 420), {{"locale", "en"}});
  ASSERT_NE(frame.item("zelvane-global-topbar"), nullptr);
  ASSERT_NE(frame.item("public-scroll"), nullptr);
  const QRectF bar = frame.box("zelvane-global-topbar");
  const QRectF title = frame.box("title");
  const QRectF block = frame.box("block");
  EXPECT_EQ(bar.left(), 16);
  EXPECT_EQ(bar.top(), 12);
  EXPECT_EQ(bar.width(), 599 - 32);
  // The 4 px gap above the bar's row and its 48 px minimum height are both part of the item. It is
  // a lower bound because larger content may make the row taller.
  EXPECT_GE(bar.height(), 4 + 48);
  EXPECT_EQ(title.top() - bar.bottom(), 24);
  // The form column is 560 px, centred, and its views are stretched to it.
  EXPECT_EQ(block.width(), 560);
  // The 39 px left over split into 19.5 on each side, which puts the centre at 299.5. The half
  // pixel of tolerance allows the column to be placed on a whole pixel.
  EXPECT_NEAR(block.center().x(), 599 / 2.0, 0.5);
  EXPECT_EQ(title.width(), 560);
  const QImage grab = frame.view->view.grabWindow();
  ASSERT_FALSE(saveScreenshot(grab, "public_page_599.png").isEmpty());
  // The block's gold fills its box.
  EXPECT_EQ(grab.pixel(block.center().toPoint()), qRgb(0xC9, 0xA9, 0x61));
}

// Covers the expanded window, with 32 px margins and a 32 px gap, then changes the page width on
// the live page to show that the column follows it without a reload.
TEST(ZelvanePublicPageViewTest, AtTenTwentyFourPixelsTheGapIsThirtyTwoAndTheWidthFollowsThePageWidth) {
  FrameView frame(QSize(1024, 420), {{"locale", "it"}, {"secondaryLabel", "Salta"}, {"withAction", true}});
  const QRectF bar = frame.box("zelvane-global-topbar");
  EXPECT_EQ(bar.left(), 32);
  EXPECT_EQ(bar.width(), 1024 - 64);
  EXPECT_EQ(frame.box("title").top() - bar.bottom(), 32);
  EXPECT_EQ(frame.box("block").width(), 560);
  const QImage grab = frame.view->view.grabWindow();
  ASSERT_FALSE(saveScreenshot(grab, "public_page_1024.png").isEmpty());
  ASSERT_FALSE(
      saveScreenshot(cropItem(grab, frame.item("zelvane-global-topbar")), "global_top_bar_1024.png").isEmpty());

  // The enum converts to the int that the host's pageWidth property holds. The block is measured
  // again after each change because the earlier rectangles are copies.
  frame.view->view.rootObject()->setProperty("pageWidth", ZelvanePublicPageRules::Readable);
  EXPECT_EQ(frame.box("block").width(), 760);
  frame.view->view.rootObject()->setProperty("pageWidth", ZelvanePublicPageRules::Full);
  // Full is limited by the space here, not by a cap: 1024 - 64 = 960.
  EXPECT_EQ(frame.box("block").width(), 960);
}

TEST(ZelvaneGlobalTopBarViewTest, TheSecondaryButtonShowsOnlyWithALabelAndAnAction) {
  struct Row {
    const char* label;
    bool action;
    bool shown;
  };
  // Each row gets its own frame, so the click counter starts at 0 every time.
  for (const Row& row : {Row{"Skip", true, true}, Row{"Skip", false, false}, Row{"", true, false}}) {
    SCOPED_TRACE(::testing::Message() << "label '" << row.label << "', action " << row.action);
    FrameView frame(QSize(1024, 300), {{"locale", "en"}, {"secondaryLabel", row.label}, {"withAction", row.action}});
    QQuickItem* secondary = frame.item("zelvane-topbar-secondary-action");
    // The button item exists in every case and is merely hidden when it has no label or action, so
    // the test looks at its visibility, not its presence.
    ASSERT_NE(secondary, nullptr);
    EXPECT_EQ(secondary->isVisible(), row.shown);
    if (row.shown) {
      EXPECT_GE(secondary->height(), 40);
      const QRectF box = frame.box("zelvane-topbar-secondary-action");
      // The root fills the window, so scene coordinates can be used directly as window coordinates
      // for the click.
      QTest::mouseClick(&frame.view->view, Qt::LeftButton, {}, box.center().toPoint());
      // A count of exactly 1 shows that the JavaScript function passed as the action ran, and ran
      // once for one click.
      EXPECT_EQ(frame.view->view.rootObject()->property("skips").toInt(), 1);
      // The button is the bar's last part, after 8 px, at its end.
      EXPECT_EQ(frame.box("zelvane-global-topbar").right(), box.right());
      EXPECT_EQ(box.left() - frame.box("zelvane-topbar-locale-button").right(), 8);
    } else {
      // Without it the language menu ends the bar.
      EXPECT_EQ(frame.box("zelvane-global-topbar").right(), frame.box("zelvane-topbar-locale-button").right());
    }
  }
}

// Follows a choice from the button through the open menu to the bar's signal. The host leaves
// follows false, so the page stays in Portuguese and only records the tag.
TEST(ZelvaneGlobalTopBarViewTest, TheLanguageButtonOpensTheMenuAndAChoiceLeavesThroughTheBar) {
  FrameView frame(QSize(1024, 700), {{"locale", "pt-BR"}});
  QQuickItem* button = frame.item("zelvane-topbar-locale-button");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(frame.item("zelvane-topbar-locale-code")->property("text").toString(), QStringLiteral("PT"));
  EXPECT_GE(button->height(), 40);
  // A button labelled and tooltipped "Language" in the current language.
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::Button);
  // The expected name is taken from the same menu builder the view's data comes from, so the test
  // holds no copy of the translation.
  EXPECT_EQ(accessible->text(QAccessible::Name),
            ZelvaneLocaleMenu::of(ZelvaneLocale(QStringLiteral("pt"), QStringLiteral("BR"))).title);
  const QRectF tile = frame.box("zelvane-logo-tile");
  EXPECT_EQ(tile.width(), 38);
  EXPECT_EQ(tile.height(), 38);
  EXPECT_EQ(frame.box("zelvane-logo-mark").width(), 22);
  // The 22 px mark sits flush with the left edge of the 38 px tile; centring it would leave 8 px
  // on each side.
  EXPECT_EQ(frame.box("zelvane-logo-mark").left(), tile.left());

  QTest::mouseClick(&frame.view->view, Qt::LeftButton, {},
                    frame.box("zelvane-topbar-locale-button").center().toPoint());
  QQuickItem* menuItem = nullptr;
  // Polls until the entry exists, is visible and has its full 48 px height, since the menu opens
  // over several passes of the event loop. The search starts at the window's contentItem because
  // an open popup is placed in the window's overlay, outside the page's root. The lambda captures
  // by reference, so the item found stays in menuItem for the checks below.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    menuItem = testing::findQuickItem(frame.view->view.contentItem(), QStringLiteral("zelvane-topbar-locale-en"));
    return menuItem && menuItem->isVisible() && menuItem->height() == 48;
  }));
  // Gives the opening transition time to finish, so the screenshot shows the settled menu and the
  // click lands where the entry is drawn.
  QTest::qWait(300);
  const QImage grab = frame.view->view.grabWindow();
  ASSERT_FALSE(saveScreenshot(grab, "global_top_bar_menu.png").isEmpty());
  QQuickItem* current =
      testing::findQuickItem(frame.view->view.contentItem(), QStringLiteral("zelvane-topbar-locale-pt-BR"));
  // The lines below dereference this item, so the test has to stop here if the current locale has
  // no entry.
  ASSERT_NE(current, nullptr);
  EXPECT_TRUE(current->property("checked").toBool());
  EXPECT_TRUE(testing::findQuickItem(current, QStringLiteral("selectedMark"))->isVisible());
  EXPECT_FALSE(testing::findQuickItem(menuItem, QStringLiteral("selectedMark"))->isVisible());
  // Both the checked state and the visible mark are compared on a selected and an unselected
  // entry, so a menu that marks everything would fail.
  EXPECT_FALSE(menuItem->property("checked").toBool());
  EXPECT_EQ(menuItem->property("text").toString(), QStringLiteral("English"));
  // The position is mapped at the moment of the click, after the wait, so it reflects where the
  // menu came to rest.
  QTest::mouseClick(&frame.view->view, Qt::LeftButton, {},
                    menuItem->mapToScene(QPointF(menuItem->width() / 2, menuItem->height() / 2)).toPoint());
  EXPECT_EQ(frame.view->view.rootObject()->property("chosen").toString(), QStringLiteral("en"));
}

// With follows set, the host changes the locale inside the signal handler, while the menu is still
// open and its entries depend on that locale. The menu has to close even though its contents
// change during the click.
TEST(ZelvaneGlobalTopBarViewTest, AChoiceThatChangesTheLanguageClosesTheMenu) {
  FrameView frame(QSize(1024, 700), {{"locale", "it"}, {"follows", true}});
  // Looked up as a QObject because a popup is not a QQuickItem, so a search through the item tree
  // would not return the menu itself.
  QObject* menu = frame.view->view.rootObject()->findChild<QObject*>(QStringLiteral("zelvane-topbar-locale-menu"));
  ASSERT_NE(menu, nullptr);
  QTest::mouseClick(&frame.view->view, Qt::LeftButton, {},
                    frame.box("zelvane-topbar-locale-button").center().toPoint());
  QQuickItem* english = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    english = testing::findQuickItem(frame.view->view.contentItem(), QStringLiteral("zelvane-topbar-locale-en"));
    return english && english->isVisible() && english->height() == 48;
  }));
  QTest::qWait(300);
  // Proves the menu was fully open first; otherwise the check that it closes could pass on a menu
  // that never appeared.
  ASSERT_TRUE(menu->property("opened").toBool());
  QTest::mouseClick(&frame.view->view, Qt::LeftButton, {},
                    english->mapToScene(QPointF(english->width() / 2, english->height() / 2)).toPoint());
  EXPECT_EQ(frame.view->view.rootObject()->property("chosen").toString(), QStringLiteral("en"));
  // A popup stays visible during its closing transition, so this waits up to 2000 ms instead of
  // reading the property once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !menu->property("visible").toBool(); }, 2000));
  // The button's code now comes from the new locale, which shows that the choice travelled out
  // through the signal and back in through the locale property.
  EXPECT_EQ(frame.item("zelvane-topbar-locale-code")->property("text").toString(), QStringLiteral("EN"));
  ASSERT_FALSE(saveScreenshot(frame.view->view.grabWindow(), "global_top_bar_after_choice.png").isEmpty());
}

// Renders the same narrow window at text scales 1.0 and 2.0 and compares the two. The first frame
// supplies the base font sizes, so the test does not depend on the sizes the design picks.
TEST(ZelvaneGlobalTopBarViewTest, LargeTextGrowsTheBarAtMostThirtyPercentAndCutsTheWordmarkFirst) {
  FrameView plain(QSize(420, 300), {{"locale", "en"}, {"secondaryLabel", "Skip"}, {"withAction", true}}, 1.0);
  const double codeSize = plain.item("zelvane-topbar-locale-code")->property("font").value<QFont>().pixelSize();
  const double wordmarkSize = plain.item("zelvane-wordmark")->property("font").value<QFont>().pixelSize();
  // Shows that the wordmark fits at normal size with the short label, so the cut found later comes
  // from the larger text and the longer label.
  EXPECT_FALSE(plain.item("zelvane-wordmark")->property("truncated").toBool());

  // 2.0 is the desktop's factor; the bar reads 1.3 of it, the wordmark 1.15.
  FrameView large(QSize(420, 300),
                  {{"locale", "en"}, {"secondaryLabel", "Skip the introduction"}, {"withAction", true}}, 2.0);
  // Pixel sizes are whole numbers, so the scaled size is rounded before comparing: a 14 px font
  // would give 18.2 and so 18.
  EXPECT_EQ(large.item("zelvane-topbar-locale-code")->property("font").value<QFont>().pixelSize(),
            std::lround(codeSize * 1.3));
  EXPECT_EQ(large.item("zelvane-wordmark")->property("font").value<QFont>().pixelSize(),
            std::lround(wordmarkSize * 1.15));
  // At 420 px the long secondary label leaves the wordmark too little room:
  // it is cut, and the language menu and the button stay inside the bar.
  const QRectF bar = large.box("zelvane-global-topbar");
  EXPECT_TRUE(large.item("zelvane-wordmark")->property("truncated").toBool());
  EXPECT_LE(large.box("zelvane-topbar-secondary-action").right(), bar.right());
  // The language button has to stay at least the 10 px wordmark gap to the right of the wordmark;
  // the 0.5 allows for fractional positions.
  EXPECT_GE(large.box("zelvane-topbar-locale-button").left(), large.box("zelvane-wordmark").right() + 10 - 0.5);
  const QImage grab = large.view->view.grabWindow();
  ASSERT_FALSE(saveScreenshot(grab, "public_page_420_large_text.png").isEmpty());
}

}  // namespace
}  // namespace zelvane
