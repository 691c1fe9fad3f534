// The shell chrome's views inside the adaptive scaffold, rendered offscreen:
// the top bar and the profile card at 360 px (dock), the rail footer at
// 950 px, the sidebar's sync block and footer at 1280 px, and 1280 px in
// Arabic with the navigation on the right. Screenshots go to the build
// folder; the pixels and the items' boxes are checked here, and taps on
// the chrome's controls reach the owner.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>

#include "app/core/clock_fake.h"
#include "app/design/controls/zds_controls_style.h"
#include "app/design/zds_desktop_settings_fake.h"
#include "app/design/zds_environment.h"
#include "app/design/zds_font_book.h"
#include "app/design/zds_mouse_tracker_fake.h"
#include "app/home/shell_chrome_model.h"
#include "tests/support/quick_window_stage.h"
#include "tests/support/test_scene_graph.h"

namespace zelvane {
namespace {

using testing::findQuickItem;

// Fixes the answer to "no", so the views' motion does not depend on the settings of the machine
// that runs the tests.
class NeverReduced final : public ZdsPlatformMotionQuery {
 public:
  bool prefersReducedMotion() override { return false; }
};

// The shell as the home shell will be: seven destinations, the chrome
// around them, Profile's page with the card and the sign-out button, the
// channels page with a stand-in section.
constexpr const char* kOwner = R"(import QtQuick
import Zelvane
Item {
    id: owner
    property ShellChromeModel model
    property int current: 0
    property var asked: []
    property int accountTaps: 0
    property int signOuts: 0
    property var chosen: []
    readonly property color success: Zds.theme.tone(2).foreground
    readonly property color warning: Zds.theme.tone(3).foreground
    function select(index) { owner.asked = owner.asked.concat([index]); owner.current = index }
    function choose(tag) { owner.chosen = owner.chosen.concat([tag]) }
    ZdsAdaptiveScaffold {
        objectName: "scaffold"
        anchors.fill: parent
        currentIndex: owner.current
        onSelect: (index) => owner.select(index)
        destinations: [
            ZdsDestination { label: "Home"; glyph: "home" },
            ZdsDestination { label: "Vault"; glyph: "vault" },
            ZdsDestination { label: "Beneficiaries"; glyph: "heirs" },
            ZdsDestination { label: "Heartbeat"; glyph: "pulse" },
            ZdsDestination { label: "Profile"; glyph: "user" },
            ZdsDestination { label: owner.model.channelsLabel; glyph: "bellRing"; secondary: true; parentIndex: 4 },
            ZdsDestination { label: owner.model.supportLabel; glyph: "lifeBuoy"; secondary: true; parentIndex: 4 }
        ]
        pages: [
            Component { Item { objectName: "page0" } },
            Component { Item { objectName: "page1" } },
            Component { Item { objectName: "page2" } },
            Component { Item { objectName: "page3" } },
            Component { Column {
                objectName: "page4"
                width: parent ? parent.width : 0
                Rectangle { objectName: "settingsStandIn"; width: parent.width; height: 80; color: "transparent" }
                ShellChromeProfileActions {
                    model: owner.model
                    onLocaleChosen: (tag) => owner.choose(tag)
                    onSelectChannels: owner.select(5)
                    onSelectSupport: owner.select(6)
                }
                ShellChromeProfileSignOut {
                    x: 16
                    model: owner.model
                    onSignOut: owner.signOuts += 1
                }
            } },
            Component { ShellChromeChannelsPage {
                model: owner.model
                section: Component { Rectangle { objectName: "channelsSection"; height: 120; color: "#FFE6E2DA" } }
            } },
            Component { ShellChromeSupportPage { model: owner.model } }
        ]
        accountSummary: ShellChromeAccountSummary {
            model: owner.model
            onTap: owner.accountTaps += 1
        }
        railBrand: Component { ZdsBrandMark { objectName: "zelvane-logo-tile"; size: 28 } }
        sidebarBrand: Component { ZdsWordmark { objectName: "zelvane-logo-tile"; markSize: 20 } }
        compactBar: Component { ShellChromeCompactBar {
            model: owner.model
            onSelectProfile: owner.select(4)
            onSelectChannels: owner.select(5)
        } }
        syncStatus: Component { ShellChromeSyncStatus { model: owner.model } }
        sidebarFooter: Component { ShellChromeSidebarFooter {
            model: owner.model
            onLocaleChosen: (tag) => owner.choose(tag)
            onSignOut: owner.signOuts += 1
        } }
        railFooter: Component { ShellChromeRailFooter {
            model: owner.model
            onLocaleChosen: (tag) => owner.choose(tag)
            onSignOut: owner.signOuts += 1
        } }
        dockKey: "zelvane-bottom-nav"
        railKey: "zelvane-desktop-rail"
    }
}
)";

// The baseline of these tests: a finished sync with a time, so the dot has the success colour, and
// a verified user. Two devices give the English plural and the Arabic dual. A test that needs
// another state changes a field of its own copy before it opens the view.
ShellChromeInputs syncedInputs() {
  ShellChromeInputs inputs;
  inputs.observation = PackageSyncObservation::initialFor("user-1");
  inputs.observation.acquisitionStarted = true;
  inputs.observation.acquisitionComplete = true;
  inputs.observation.queueDrained = true;
  inputs.observation.lastCompletedAt = UtcInstant::fromSeconds(1772701620);
  inputs.activeDeviceCount = 2;
  inputs.displayName = QStringLiteral("Ada Lovelace");
  inputs.kycStatus = ZelvaneKycOperationalStatus::verified;
  return inputs;
}

// Runs its action each time its slot is called (from a QML signal).
class ModelFollower final : public QObject {
  Q_OBJECT

 public:
  explicit ModelFollower(std::function<void()> action) : action_(std::move(action)) {}
  // Lets a test check that the signal arrived exactly once.
  int calls = 0;

 public slots:
  // A string-based connection finds its slot by name in the meta-object, so this is a declared
  // slot and not a lambda.
  void follow() {
    ++calls;
    action_();
  }

 private:
  std::function<void()> action_;
};

// Holds the fake environment, the model and the offscreen window for one test. A test calls `open`
// first, then finds items by object name, reads their boxes in the window, and clicks them; the
// owner's QML properties record what the clicks led to.
class ShellChromeViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZdsFontBook::ensureLoaded();
    zelvane::testing::useTestSceneGraph();
    // Fonts, scene graph and environment are all set here, before a test body opens its view.
    ZdsEnvironment::install(environment_);
  }
  void TearDown() override {
    // The views go first, while the environment they were opened with is still installed.
    stage_.close();
    ZdsEnvironment::reset();
  }

  ::testing::AssertionResult open(QSize size, int current, const QString& locale,
                                  const ShellChromeInputs& inputs = syncedInputs()) {
    // Set before the QML loads, so the views bind to the final texts and locale and need no later
    // update.
    model_.setInputs(inputs, ZelvaneLocale(locale));
    // The callback gives the root its model and start page. The model travels as a plain
    // `QObject*`, which QML converts to the property's own type.
    return stage_.open(kOwner, QUrl(QStringLiteral("qrc:/shell_chrome_test/Owner.qml")), size, locale,
                       [this, current](QQuickItem* root) {
                         root->setProperty("model", QVariant::fromValue<QObject*>(&model_));
                         root->setProperty("current", current);
                       });
  }
  void settle() { stage_.settle(); }
  QQuickItem* item(const QString& name) const { return stage_.item(name); }
  QRectF box(const QString& name) const { return stage_.box(name); }
  QList<int> asked() const {
    QList<int> out;
    // The owner appends a destination index for each request, so the list gives both the targets
    // and their order: 4 is Profile, 5 channels, 6 support.
    for (const QVariant& v : stage_.root()->property("asked").toList()) out << v.toInt();
    return out;
  }
  QImage grab(const QString& name) { return stage_.grab(name); }
  void click(QQuickItem* target) { stage_.click(target); }
  // Reads the owner's `success` or `warning` property, which comes from the live theme, so the
  // tests repeat no colour values.
  QRgb colour(const char* name) const { return stage_.root()->property(name).value<QColor>().rgba(); }
  static int countNear(const QImage& image, const QRect& box, QRgb wanted, int tolerance = 10) {
    return testing::QuickWindowStage::countNear(image, box, wanted, tolerance);
  }

  // The order of these members matters. `environment_` takes the addresses of the four fakes, so
  // they must be declared before it, and the model comes before the stage whose QML refers to it.
  // Members are destroyed in reverse, so what is pointed to outlives what points to it.
  FakeClock clock_;
  FakeMouseTracker mouse_{true};
  FakeDesktopSettings desktop_;
  NeverReduced query_;
  ZdsEnvironment environment_{&clock_, &mouse_, &desktop_, &query_};
  ShellChromeModel model_;
  testing::QuickWindowStage stage_;
};

TEST_F(ShellChromeViewTest, At360PxTheTopBarCarriesTheStatusTheBellAndTheAvatar) {
  ASSERT_TRUE(open({360, 760}, 0, QStringLiteral("en")));
  const QImage image = grab("shell_chrome_compact_360.png");
  // The dock shows that the compact layout was chosen at this width.
  ASSERT_NE(item("zelvane-bottom-nav"), nullptr);
  const QRectF bar = box("shellChromeCompactBar");
  EXPECT_EQ(bar.top(), 0);
  EXPECT_EQ(bar.width(), 360);
  const QRectF logo = box("zelvane-logo-tile");
  EXPECT_EQ(logo.left(), 8);
  // The logo is centred in the bar's height less 4 px of padding above and below.
  EXPECT_EQ(logo.top(), bar.top() + 4 + (bar.height() - 8 - logo.height()) / 2);
  const QRectF avatar = box("zelvane-topbar-profile-avatar");
  EXPECT_EQ(avatar.right(), 360 - 8);
  const QRectF bell = box("global-mobile-notifications-button");
  EXPECT_LE(bell.right(), avatar.left());
  // The status begins after the 8 px padding, the 28 px logo and a 10 px gap, at 46.
  EXPECT_EQ(box("fittedSyncStatus").left(), 8 + 28 + 10);
  // Everything synced: the status dot is in the success colour.
  EXPECT_GT(countNear(image, box("fittedSyncDot").toAlignedRect(), colour("success")), 10);
  // A count of zero rules out the other tone, which the check above alone would not.
  EXPECT_EQ(countNear(image, box("fittedSyncDot").toAlignedRect(), colour("warning")), 0);
  // The label fits: not scaled.
  EXPECT_DOUBLE_EQ(item("fittedSyncStatus")->scale(), 1.0);

  // The avatar is announced as a button labelled "User profile", the bell as "Notifications".
  QAccessibleInterface* avatarNode = QAccessible::queryAccessibleInterface(item("zelvane-topbar-profile-avatar"));
  // Asserted, because the next lines dereference the node.
  ASSERT_NE(avatarNode, nullptr);
  EXPECT_EQ(avatarNode->role(), QAccessible::Button);
  EXPECT_EQ(avatarNode->text(QAccessible::Name), QStringLiteral("User profile"));
  QAccessibleInterface* bellNode = QAccessible::queryAccessibleInterface(item("global-mobile-notifications-button"));
  ASSERT_NE(bellNode, nullptr);
  EXPECT_EQ(bellNode->text(QAccessible::Name), QStringLiteral("Notifications"));

  click(item("global-mobile-notifications-button"));
  EXPECT_EQ(asked(), (QList<int>{5}));
  click(item("zelvane-topbar-profile-avatar"));
  // The list holds both requests in order, so this also shows that neither tap was passed on
  // twice.
  EXPECT_EQ(asked(), (QList<int>{5, 4}));
}

TEST_F(ShellChromeViewTest, TheTopBarAddsTheSystemInsetsToItsPadding) {
  ASSERT_TRUE(open({360, 760}, 0, QStringLiteral("en")));
  QQuickItem* bar = item("shellChromeCompactBar");
  ASSERT_NE(bar, nullptr);
  // Measured before the insets are set, so the check below needs only the difference and no fixed
  // height.
  const double plainHeight = bar->height();
  // The four values all differ, so an inset applied to the wrong side would move some edge by the
  // wrong amount.
  bar->setProperty("insets", QVariantMap{{"left", 20}, {"top", 24}, {"right", 10}, {"bottom", 0}});
  // The layout has to take up the new insets before any box is read.
  settle();
  grab("shell_chrome_compact_360_insets.png");
  EXPECT_EQ(bar->height(), plainHeight + 24);
  EXPECT_EQ(box("zelvane-logo-tile").left(), 8 + 20);
  // The right edge moves in by the padding and the inset: 360 - 8 - 10 = 342.
  EXPECT_EQ(box("zelvane-topbar-profile-avatar").right(), 360 - 8 - 10);
}

TEST_F(ShellChromeViewTest, ALongSyncLabelInANarrowBarShrinksInsteadOfBreakingAWord) {
  ShellChromeInputs inputs = syncedInputs();
  inputs.parkedOperationCount = 2;  // "Changes need reconciliation"
  // In 200 px the logo takes the first 46 px with its gap, and the bell and the avatar take the
  // end, so little is left for a long label.
  ASSERT_TRUE(open({200, 600}, 0, QStringLiteral("en"), inputs));
  grab("shell_chrome_compact_200_long_label.png");
  QQuickItem* status = item("fittedSyncStatus");
  ASSERT_NE(status, nullptr);
  EXPECT_LT(status->scale(), 1.0);
  auto* label = item("fittedSyncLabel");
  ASSERT_NE(label, nullptr);
  // One line shows that the label was shrunk as a whole and not wrapped as well.
  EXPECT_EQ(label->property("lineCount").toInt(), 1);
  // Shrunk to the free width, from the start.
  const QRectF shown = box("fittedSyncStatus");
  // The scaled box can end between pixels, so half a pixel is allowed on both sides.
  EXPECT_GE(shown.left(), 8 + 28 + 10 - 0.5);
  EXPECT_LE(shown.right(), box("global-mobile-notifications-button").left() + 0.5);
  // Warning tone while conflicts wait.
  EXPECT_EQ(model_.syncTone(), 3);
}

TEST_F(ShellChromeViewTest, At360PxProfileShowsTheCardAndTheSignOutButton) {
  // Opens directly on page 4, Profile, in Italian, so the labels checked below differ from the
  // English ones.
  ASSERT_TRUE(open({360, 760}, 4, QStringLiteral("it")));
  grab("shell_chrome_profile_360.png");
  const QRectF card = box("shellChromeProfileActions");
  EXPECT_GT(card.height(), 100);
  ASSERT_NE(item("global-mobile-language-dropdown"), nullptr);
  EXPECT_LE(box("global-mobile-language-dropdown").width(), 160);
  auto* signOut = item("global-mobile-sign-out-button");
  ASSERT_NE(signOut, nullptr);
  EXPECT_EQ(signOut->property("label").toString(), QStringLiteral("Esci"));
  // The button's own column leaves 24 px between the card and the button.
  EXPECT_EQ(box("global-mobile-sign-out-button").top() - card.bottom(), 24);
  click(signOut);
  // The owner only counts the request and stays on the page, so the row clicked next is still
  // there.
  EXPECT_EQ(stage_.root()->property("signOuts").toInt(), 1);
  click(item("profile-open-channels-row"));
  // The owner also makes 5 its current page, which is why the next lookups find the channels page.
  EXPECT_EQ(asked(), (QList<int>{5}));
  // Channels: the title, 20 px above the section; the dock keeps Profile lit.
  const QImage channels = grab("shell_chrome_channels_360.png");
  ASSERT_NE(item("channels-notifications-page"), nullptr);
  auto* title = item("sectionPageTitle");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->property("text").toString(), QStringLiteral("Canali e notifiche"));
  EXPECT_EQ(box("channelsSection").top() - box("sectionPageTitle").bottom(), 20);
  EXPECT_EQ(box("sectionPageTitle").left(), 28);
  (void)channels;
}

TEST_F(ShellChromeViewTest, At950PxTheRailFooterHasTheDotTheCodeAndSignOut) {
  ShellChromeInputs inputs = syncedInputs();
  // One waiting operation is enough for the warning tone, although the observation itself is
  // complete.
  inputs.pendingOperationCount = 1;
  // Profile is the open page, so that its card and sign-out button exist and can be checked for
  // taking no space at this width.
  ASSERT_TRUE(open({950, 700}, 4, QStringLiteral("en"), inputs));
  const QImage image = grab("shell_chrome_rail_950.png");
  ASSERT_NE(item("zelvane-desktop-rail"), nullptr);
  EXPECT_EQ(item("shellChromeCompactBar"), nullptr);
  // Pending: the 6 px dot in the warning colour, the label as its name.
  const QRectF dot = box("shellRailSyncDot");
  // The item is wider than the dot drawn inside it, so the pixel counts below cover the dot and
  // its surroundings.
  EXPECT_EQ(dot.width(), 24);
  // A disc 6 px across covers about 28 pixels, so more than 10 leaves room for its smoothed edge.
  EXPECT_GT(countNear(image, dot.toAlignedRect(), colour("warning")), 10);
  EXPECT_EQ(countNear(image, dot.toAlignedRect(), colour("success")), 0);
  EXPECT_EQ(item("shellRailSyncDot")->property("label").toString(), QStringLiteral("Sync pending"));
  // The rail shows no sync text, so the accessible name is where a screen reader gets it.
  QAccessibleInterface* dotNode = QAccessible::queryAccessibleInterface(item("shellRailSyncDot"));
  ASSERT_NE(dotNode, nullptr);
  EXPECT_EQ(dotNode->text(QAccessible::Name), QStringLiteral("Sync pending"));
  // The compact menu shows the code; only the full one carries its key.
  EXPECT_EQ(item("global-language-dropdown"), nullptr);
  auto* code = item("selectedLocale");
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->property("text").toString(), QStringLiteral("EN"));
  click(item("global-rail-sign-out-button"));
  EXPECT_EQ(stage_.root()->property("signOuts").toInt(), 1);
  // Beyond the compact layout the profile card and button take no space.
  EXPECT_EQ(item("shellChromeProfileActions")->height(), 0);
  // The item still exists but is hidden, while the controls inside it, looked up below, are not
  // there at all.
  EXPECT_FALSE(item("shellChromeProfileActions")->isVisible());
  EXPECT_EQ(item("shellChromeProfileSignOut")->height(), 0);
  EXPECT_EQ(item("global-mobile-sign-out-button"), nullptr);
  EXPECT_EQ(item("global-mobile-language-dropdown"), nullptr);
}

TEST_F(ShellChromeViewTest, At1280PxTheSidebarShowsTheSyncBlockAndTheFullMenu) {
  ASSERT_TRUE(open({1280, 800}, 0, QStringLiteral("en")));
  const QImage image = grab("shell_chrome_sidebar_1280.png");
  auto* devices = item("shellActiveDevices");
  ASSERT_NE(devices, nullptr);
  // Two devices, from the baseline inputs.
  EXPECT_EQ(devices->property("text").toString(), QStringLiteral("2 active devices"));
  EXPECT_EQ(box("shellActiveDevices").top() - box("shellSyncDot").bottom(), 6);
  EXPECT_TRUE(item("shellLastObservation")->property("text").toString().startsWith(QStringLiteral("Last sync: ")));
  EXPECT_GT(countNear(image, box("shellSyncDot").toAlignedRect(), colour("success")), 10);
  // The full menu fills the footer and shows the language's own name.
  const QRectF footer = box("shellChromeSidebarFooter");
  const QRectF menu = box("global-language-dropdown");
  // Compared with the footer and not with a number, so the check holds for any sidebar width.
  EXPECT_EQ(menu.width(), footer.width());
  EXPECT_EQ(item("selectedLocale")->property("text").toString(), QStringLiteral("English"));
  auto* signOut = item("global-rail-sign-out-button");
  ASSERT_NE(signOut, nullptr);
  EXPECT_EQ(box("global-rail-sign-out-button").left(), footer.left());
  // Choosing French passes its tag on.
  click(item("global-language-dropdown"));
  QQuickItem* french = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    // A popup's content is placed in the window's overlay, so the search starts at the window's
    // content item and not at the owner. An entry may exist before it is laid out, hence the test
    // for height.
    french = findQuickItem(stage_.window()->contentItem(), QStringLiteral("language-fr"));
    return french && french->isVisible() && french->height() > 0;
  }));
  // Gives an opening transition time to end, as motion is not reduced here, so that the box
  // measured next is at rest.
  QTest::qWait(300);
  // The menu opens inside the window, the current language checked.
  const QRectF entry = french->mapRectToScene(QRectF(0, 0, french->width(), french->height()));
  EXPECT_LE(entry.bottom(), 800);
  EXPECT_TRUE(
      findQuickItem(stage_.window()->contentItem(), QStringLiteral("language-en"))->property("checked").toBool());
  // Guards against a menu that marks every entry as checked.
  EXPECT_FALSE(french->property("checked").toBool());
  grab("shell_chrome_sidebar_1280_menu.png");
  click(french);
  // Only the tag reaches the owner. This owner does not change the model, so the shell stays in
  // English.
  EXPECT_EQ(stage_.root()->property("chosen").toList(), (QVariantList{QStringLiteral("fr")}));
  click(signOut);
  EXPECT_EQ(stage_.root()->property("signOuts").toInt(), 1);
}

TEST_F(ShellChromeViewTest, At1280PxInArabicTheNavigationAndItsChromeStandOnTheRight) {
  ASSERT_TRUE(open({1280, 800}, 0, QStringLiteral("ar")));
  const QImage image = grab("shell_chrome_sidebar_1280_ar.png");
  // The success-toned sync dot and badge show only in the right-hand sidebar.
  const QRgb success = colour("success");
  // The sidebar lies within the last 320 px, from x = 960 on.
  EXPECT_GT(countNear(image, QRect(1280 - 320, 0, 320, 800), success), 20);
  // No success colour in the rest of the window means that no second copy of the chrome is left on
  // the usual side.
  EXPECT_EQ(countNear(image, QRect(0, 0, 1280 - 320, 800), success), 0);
  // 640 is the middle of the window.
  EXPECT_GT(box("shellChromeSidebarFooter").left(), 640);
  EXPECT_GT(box("shellSyncDot").left(), 640);
  // The sign-out button starts at the right.
  EXPECT_EQ(box("global-rail-sign-out-button").right(), box("shellChromeSidebarFooter").right());
  // The language button reads from the right: its language first, then the chevron.
  EXPECT_LT(box("languageChevron").right(), box("selectedLocale").left());
  // Arabic has a form of its own for two, which carries no number.
  EXPECT_EQ(item("shellActiveDevices")->property("text").toString(), QStringLiteral("جهازان نشطان"));
  EXPECT_EQ(model_.signOutLabel(), QStringLiteral("تسجيل الخروج"));
}

// A choice that changes the language rebuilds the menu's entries at once (the
// model follows the new locale): the menu closes all the same.
TEST_F(ShellChromeViewTest, At1280PxAChosenLanguageClosesTheMenuWhenTheEntriesAreRebuilt) {
  ASSERT_TRUE(open({1280, 800}, 0, QStringLiteral("en")));
  // The owner's record of the choice moves the model to French at once.
  ModelFollower follower([this] { model_.setInputs(syncedInputs(), ZelvaneLocale(QStringLiteral("fr"))); });
  // `chosenChanged` is the signal QML generates for the owner's `chosen` property. It has no C++
  // declaration, so only the string form can connect to it, and a wrong name fails only at run
  // time, which is why the result is asserted.
  ASSERT_TRUE(QObject::connect(stage_.root(), SIGNAL(chosenChanged()), &follower, SLOT(follow())));
  click(item("global-language-dropdown"));
  QQuickItem* french = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    french = findQuickItem(stage_.window()->contentItem(), QStringLiteral("language-fr"));
    return french && french->isVisible() && french->height() > 0;
  }));
  // The menu object itself belongs to the owner's object tree, unlike its visual content, so
  // `findChild` on the root reaches it.
  QObject* menu = stage_.root()->findChild<QObject*>(QStringLiteral("languageMenu"));
  ASSERT_NE(menu, nullptr);
  QTest::qWait(300);
  // Without this check, the one for a closed menu below could pass for a menu that never opened.
  ASSERT_TRUE(menu->property("opened").toBool());
  // The slot runs on the same thread, within the handling of this click, so the model changes
  // language while the menu is still dealing with the choice.
  click(french);
  EXPECT_EQ(follower.calls, 1);
  EXPECT_EQ(stage_.root()->property("chosen").toList(), (QVariantList{QStringLiteral("fr")}));
  // `visible` stays true until a closing transition has ended, so the check waits up to two
  // seconds.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !menu->property("visible").toBool(); }, 2000));
  // The model did follow the choice, so the menu closed with its entries already in the new
  // locale.
  EXPECT_EQ(item("selectedLocale")->property("text").toString(), QStringLiteral("Français"));
  grab("shell_chrome_sidebar_1280_after_choice.png");
}

// The visible items of that name below an item, in the order of the tree.
void collectNamed(QQuickItem* item, const QString& name, QList<QQuickItem*>& out) {
  // Qt counts an item as visible only if its parents are, so nothing below a hidden item can
  // qualify and the descent stops here.
  if (!item->isVisible()) return;
  if (item->objectName() == name) out << item;
  for (QQuickItem* child : item->childItems()) collectNamed(child, name, out);
}

// Tells the two roles of the tooltip test apart: unset, the test starts a child process; set, it
// does the checks. Without it the child would start a child of its own.
constexpr const char* kTooltipChild = "ZELVANE_SHELL_TOOLTIP_CHILD";

// The toolkit's tooltips in the design system's style: a dark box with the
// label, beside the hovered rail item at its trailing side, over neither it
// nor its neighbours. The style is chosen once per process, before any view:
// the check runs in a child process of this test program.
TEST_F(ShellChromeViewTest, At950PxARailItemsTooltipIsDarkAndStandsBesideTheItem) {
  if (!qEnvironmentVariableIsSet(kTooltipChild)) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kTooltipChild, "1");
    child.setProcessEnvironment(environment);
    // Both output streams end up in one text, so a failure in the child can be read in full in
    // this test's message.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=ShellChromeViewTest.At950PxARailItemsTooltipIsDarkAndStandsBesideTheItem")});
    // Two minutes is the limit for the whole child run; running out of time fails the test.
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // The exit code is not enough: a filter that matches no test also ends with 0. The line with
    // one passed test proves that the child ran the check, so the name in the filter must follow
    // any renaming of this test.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    // The parent stops before the style is selected, so the other tests in this process are not
    // affected.
    return;
  }
  // Only the child gets here, and it selects the style before it opens its first view.
  ZdsControlsStyle::select();
  ASSERT_EQ(ZdsControlsStyle::selected(), ZdsControlsStyle::name);
  ASSERT_TRUE(open({950, 700}, 0, QStringLiteral("en")));
  QList<QQuickItem*> taps;
  collectNamed(stage_.window()->contentItem(), QStringLiteral("navTap"), taps);
  // The check needs the hovered item and a neighbour on each side.
  ASSERT_GE(taps.size(), 3);
  // The tree's order need not be the order on screen, so the items are sorted by height in the
  // window; the first three are then direct neighbours.
  std::sort(taps.begin(), taps.end(),
            [](QQuickItem* a, QQuickItem* b) { return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y(); });
  const auto sceneBox = [](QQuickItem* of) { return of->mapRectToScene(QRectF(0, 0, of->width(), of->height())); };
  const QRectF above = sceneBox(taps[0]);
  const QRectF hovered = sceneBox(taps[1]);
  const QRectF below = sceneBox(taps[2]);
  // Hovers the middle one of the three, so there is an item both above and below that the tooltip
  // could cover.
  QTest::mouseMove(stage_.window(), hovered.center().toPoint());
  QQuickItem* tipBox = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // The tooltip is drawn in the window's overlay and may appear only after a delay, so the
        // search is repeated for up to three seconds.
        tipBox = findQuickItem(stage_.window()->contentItem(), QStringLiteral("tooltipBox"));
        return tipBox && tipBox->isVisible() && tipBox->width() > 0;
      },
      3000));
  // Time for a fade to end, since the colours are read from the image next.
  QTest::qWait(200);
  const QImage image = grab("shell_chrome_rail_950_tooltip.png");
  const QRectF tip = sceneBox(tipBox);
  for (const QRectF& item : {above, hovered, below}) {
    EXPECT_FALSE(tip.intersects(item)) << tip.left() << "," << tip.top() << " over " << item.left() << ","
                                       << item.top();
  }
  // In English the trailing side is the right one.
  EXPECT_GE(tip.left(), hovered.right());
  EXPECT_NEAR(tip.center().y(), hovered.center().y(), 1);
  // Taken close to the left edge at mid-height, to meet the box itself and not the label.
  const QRgb box = image.pixel(QPointF(tip.left() + 3, tip.center().y()).toPoint());
  // The three channel differences are added up: 3 off in each channel gives 9 and still passes, 4
  // off in each gives 12 and fails.
  EXPECT_LE(std::abs(qRed(box) - 0x17) + std::abs(qGreen(box) - 0x12) + std::abs(qBlue(box) - 0x0B), 9)
      << std::hex << box;
  // The wide tolerance also counts the softened edges of the white letters, which thin text
  // largely consists of.
  EXPECT_GT(countNear(image, tip.toAlignedRect(), qRgb(255, 255, 255), 60), 10);
}

}  // namespace
}  // namespace zelvane

#include "shell_chrome_view_test.moc"
