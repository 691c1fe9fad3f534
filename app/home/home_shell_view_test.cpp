// The home shell's view over its controller, rendered offscreen: the dock at
// 360 px opening on Heartbeat with the level-2 prompt, the rail at 950 px with
// a page that shows its title, the sidebar at 1280 px on the dashboard with
// Control + 4 selecting Heartbeat, and 1280 px in Arabic with the navigation
// on the right. Also the shell as the program shows it (the direction taken
// from the installed localization scope, mirroring at the window's root) in
// English and in Arabic: the sidebar with its active bar, the Home page and
// Heartbeat all on the reading direction's side. Screenshots go to the build
// folder.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>
#include <map>
#include <memory>
#include <vector>

#include "app/core/async/scheduler_fake.h"
#include "app/core/clock_fake.h"
#include "app/design/components/zds_snack_bar.h"
#include "app/design/zds_desktop_settings_fake.h"
#include "app/design/zds_environment.h"
#include "app/design/zds_font_book.h"
#include "app/design/zds_mouse_tracker_fake.h"
#include "app/home/home_shell_controller.h"
#include "app/l10n/zelvane_localization_scope.h"
#include "app/root/zelvane_app_state.h"
#include "tests/support/quick_window_stage.h"

namespace zelvane {
namespace {

class NeverReduced final : public ZdsPlatformMotionQuery {
 public:
  bool prefersReducedMotion() override { return false; }
};

constexpr const char* kShell = R"(import QtQuick
import Zelvane
HomeShell {}
)";

// The window's root as the program's root view makes it: mirrored when the
// localization scope's language is written right to left.
constexpr const char* kProgramRoot = R"(import QtQuick
import Zelvane
Item {
    property alias controller: shell.controller
    property alias snackBarMessenger: shell.snackBarMessenger
    LayoutMirroring.enabled: zelvaneLocalizationScope.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true
    HomeShell { id: shell; anchors.fill: parent }
}
)";

// The filament's gold (the active bar of the navigation).
constexpr QRgb kFilamentGold = 0xFF86651D;

// The items below `item` (itself included) that are shown and whose
// property `name` holds `value`.
void collectShown(QQuickItem* item, const char* name, const QVariant& value, std::vector<QQuickItem*>& out) {
  if (!item->isVisible()) return;
  if (item->property(name) == value) out.push_back(item);
  for (QQuickItem* child : item->childItems()) collectShown(child, name, value, out);
}

class HomeShellViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZdsFontBook::ensureLoaded();
    ZdsEnvironment::install(environment_);
    appState_.hydrateHeartbeat(30, QDateTime::fromSecsSinceEpoch(1779900000, Qt::UTC),
                               QDateTime::fromSecsSinceEpoch(1779900000 + 30 * 86400, Qt::UTC), 2);
  }
  void TearDown() override {
    stage_.close();
    shell_.reset();
    ZdsEnvironment::reset();
  }

  HomeShellInputs inputs(const QString& locale, bool level2) {
    HomeShellInputs in;
    in.appState = std::make_shared<HomeShellAppStateModel<ZelvaneAppState>>(appState_);
    in.locale = ZelvaneLocale(locale);
    in.authenticationGeneration = 1;
    in.currentAuthenticationGeneration = [] { return std::int64_t{1}; };
    in.generateIdempotencyKey = [] { return std::string("00000000-0000-4000-8000-000000000001"); };
    in.level2CheckInRecommended = level2;
    in.clearLevel2CheckInRecommended = [] {};
    in.messenger = &messenger_;
    in.onSignOut = [this] { ++signOuts_; };
    in.clock = &clock_;
    in.scheduler = &scheduler_;
    return in;
  }

  // The shell in the program's root, whose engine learns the language only
  // from the localization scope's install (as the root view installs it).
  ::testing::AssertionResult openAsTheProgram(QSize size, const QString& locale) {
    shell_ = std::make_unique<HomeShellController>(inputs(locale, false));
    scope_.setLocaleTag(locale);
    return stage_.open(kProgramRoot, QUrl(QStringLiteral("qrc:/home_shell_test/ProgramRoot.qml")), size, {},
                       [this](QQuickItem* root) {
                         installZelvaneLocalizationScope(*qmlEngine(root)->rootContext(), scope_);
                         root->setProperty("controller", QVariant::fromValue<QObject*>(shell_.get()));
                         root->setProperty("snackBarMessenger", QVariant::fromValue<QObject*>(&messenger_));
                       });
  }

  ::testing::AssertionResult open(QSize size, const QString& locale, bool level2 = false) {
    shell_ = std::make_unique<HomeShellController>(inputs(locale, level2));
    return stage_.open(kShell, QUrl(QStringLiteral("qrc:/home_shell_test/Shell.qml")), size, locale,
                       [this](QQuickItem* root) {
                         root->setProperty("controller", QVariant::fromValue<QObject*>(shell_.get()));
                         root->setProperty("snackBarMessenger", QVariant::fromValue<QObject*>(&messenger_));
                       });
  }
  void settle() { stage_.settle(); }
  QQuickItem* item(const QString& name) const { return stage_.item(name); }
  bool shown(const QString& name) const {
    QQuickItem* found = item(name);
    return found != nullptr && found->isVisible() && found->width() > 0 && found->height() > 0;
  }
  QRectF box(const QString& name) const { return stage_.box(name); }
  QImage grab(const QString& name) { return stage_.grab(name); }
  // Pixels of one colour in a part of the image.
  static int countNot(const QImage& image, const QRect& area, QRgb background) {
    int count = 0;
    const QRect clipped = area.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); y += 2) {
      for (int x = clipped.left(); x <= clipped.right(); x += 2) {
        if ((image.pixel(x, y) & 0xFFFFFF) != (background & 0xFFFFFF)) ++count;
      }
    }
    return count;
  }

  FakeClock clock_{UtcInstant::fromSeconds(1780000000)};
  VirtualScheduler scheduler_{UtcInstant::fromSeconds(1780000000)};
  FakeMouseTracker mouse_{true};
  FakeDesktopSettings desktop_;
  NeverReduced query_;
  ZdsEnvironment environment_{&clock_, &mouse_, &desktop_, &query_};
  ZelvaneAppState appState_{clock_};
  ZdsSnackBarMessenger messenger_;
  int signOuts_ = 0;
  ZelvaneLocalizationScope scope_;
  std::unique_ptr<HomeShellController> shell_;
  testing::QuickWindowStage stage_;
};

TEST_F(HomeShellViewTest, At360PxTheDockOpensOnHeartbeatWithTheLevel2Prompt) {
  ASSERT_TRUE(open({360, 760}, QStringLiteral("en"), /*level2=*/true));
  ASSERT_NE(item("zelvane-bottom-nav"), nullptr);
  EXPECT_EQ(item("zelvane-desktop-rail"), nullptr);
  EXPECT_TRUE(shown("heartbeat-screen"));
  EXPECT_TRUE(shown("heartbeat-level2-checkin-prompt"));
  EXPECT_TRUE(shown("shellChromeCompactBar"));
  // The seal prompt floats over the page, the bar and its action under their keys.
  EXPECT_TRUE(shell_->showReleaseSealPrompt());
  const QImage image = grab("home_shell_360.png");
  EXPECT_TRUE(shown("z7-release-seal-prompt"));
  EXPECT_TRUE(shown("z7-release-seal-prompt-action"));
  EXPECT_EQ(item("snackAction"), nullptr);
  const QRectF dock = box("zelvane-bottom-nav");
  EXPECT_GT(dock.top(), 760 / 2);
  EXPECT_GT(countNot(image, QRect(0, 0, 360, 700), image.pixel(2, 400)), 500);

  // Dismissing the prompt through its button hides it.
  stage_.click(item("heartbeat-level2-checkin-prompt-dismiss"));
  EXPECT_FALSE(shell_->showLevel2CheckInPrompt());
  EXPECT_FALSE(shown("heartbeat-level2-checkin-prompt"));

  // The seal prompt's action opens Heartbeat and closes the bar.
  shell_->selectDestination(kHomeShellHomeIndex);
  settle();
  stage_.click(item("z7-release-seal-prompt-action"));
  EXPECT_EQ(shell_->selectedIndex(), kHomeShellHeartbeatIndex);
  EXPECT_FALSE(messenger_.showing());
}

// The dock items below an item, by the label of their destination.
void collectDockItems(QQuickItem* item, std::map<QString, QQuickItem*>& out) {
  if (item->property("selected").isValid() && item->property("destination").isValid()) {
    if (QObject* destination = item->property("destination").value<QObject*>()) {
      out[destination->property("label").toString()] = item;
    }
  }
  for (QQuickItem* child : item->childItems()) collectDockItems(child, out);
}

TEST_F(HomeShellViewTest, At360PxChannelsShowsItsPageWithProfileLitInTheDock) {
  ASSERT_TRUE(open({360, 760}, QStringLiteral("en")));
  shell_->selectDestination(kHomeShellChannelsIndex);
  settle();
  EXPECT_TRUE(shown("channels-notifications-page"));
  std::map<QString, QQuickItem*> items;
  collectDockItems(item("zelvane-bottom-nav"), items);
  // The dock has no item for the secondary destinations.
  EXPECT_EQ(items.size(), 5u);
  EXPECT_EQ(items.count(QStringLiteral("Channels & Notifications")), 0u);
  ASSERT_EQ(items.count(QStringLiteral("Profile")), 1u);
  EXPECT_TRUE(items[QStringLiteral("Profile")]->property("selected").toBool());
  for (const auto& [label, dockItem] : items) {
    if (label != QStringLiteral("Profile")) {
      EXPECT_FALSE(dockItem->property("selected").toBool()) << label.toStdString();
    }
  }
  grab("home_shell_360_channels.png");
}

// Profile in a short compact window: the page scrolls (the wheel moves it),
// and at its end the sign-out button stands clear above the floating dock.
TEST_F(HomeShellViewTest, At360PxProfileScrollsAndItsEndClearsTheDock) {
  ASSERT_TRUE(open({360, 420}, QStringLiteral("en")));
  shell_->selectDestination(4);
  settle();
  QQuickItem* page = item("home-shell-profile-page");
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(shown("global-mobile-sign-out-button"));
  const QRectF dock = box("zelvane-bottom-nav");
  EXPECT_GT(box("global-mobile-sign-out-button").bottom(), dock.top());
  grab("home_shell_360_profile_top.png");
  // The wheel over the page scrolls it to its end.
  const QPointF over = box("home-shell-profile-page").center();
  for (int i = 0; i < 40 && !page->property("atYEnd").toBool(); ++i) {
    QWheelEvent wheel(over, stage_.window()->mapToGlobal(over), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    wheel.setTimestamp(static_cast<quint64>(1000 + 100 * i));
    QCoreApplication::sendEvent(stage_.window(), &wheel);
    QTest::qWait(60);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->property("moving").toBool(); }, 3000));
  settle();
  EXPECT_GT(page->property("contentY").toDouble(), 0);
  EXPECT_NEAR(page->property("contentY").toDouble(), page->property("contentHeight").toDouble() - page->height(), 1);
  const QRectF signOut = box("global-mobile-sign-out-button");
  // The page ends 8 px above the dock, so the dock floats over none of it.
  EXPECT_LE(signOut.bottom() + 8, dock.top() + 0.5) << signOut.bottom() << " over the dock at " << dock.top();
  EXPECT_LE(box("home-shell-profile-page").bottom() + 8, dock.top() + 0.5);
  EXPECT_GE(signOut.top(), box("home-shell-profile-page").top());
  grab("home_shell_360_profile_end.png");
  // The button still answers there.
  stage_.click(item("global-mobile-sign-out-button"));
  EXPECT_EQ(signOuts_, 1);
}

TEST_F(HomeShellViewTest, At950PxTheRailShowsAPageWithoutItsScreenAsItsTitle) {
  ASSERT_TRUE(open({950, 700}, QStringLiteral("en")));
  ASSERT_NE(item("zelvane-desktop-rail"), nullptr);
  EXPECT_EQ(item("zelvane-bottom-nav"), nullptr);
  EXPECT_TRUE(shown("home-dashboard-screen"));
  shell_->selectDestination(kHomeShellVaultIndex);
  settle();
  ASSERT_TRUE(shown("home-shell-placeholder-page"));
  QQuickItem* title = item("sectionPageTitle");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->property("text").toString(), QStringLiteral("Vault"));
  grab("home_shell_950.png");
  EXPECT_LT(box("zelvane-desktop-rail").left(), 200);
}

TEST_F(HomeShellViewTest, At1280PxTheSidebarShowsTheDashboardAndControl4SelectsHeartbeat) {
  ASSERT_TRUE(open({1280, 800}, QStringLiteral("en")));
  EXPECT_TRUE(shown("home-dashboard-screen"));
  EXPECT_TRUE(shown("shellChromeSidebarFooter"));
  const QImage image = grab("home_shell_1280.png");
  // The page is at most 1180 px wide inside its area.
  QQuickItem* frame = item("home-shell-page-frame");
  ASSERT_NE(frame, nullptr);
  EXPECT_LE(frame->width(), 1180);
  EXPECT_LT(box("shellChromeSidebarFooter").right(), 640);
  EXPECT_GT(countNot(image, QRect(0, 0, 1280, 800), image.pixel(1278, 798)), 1000);

  // Control + 1 to 7 select the destinations 0 to 6.
  stage_.window()->requestActivate();
  QTest::keyClick(stage_.window(), Qt::Key_3, Qt::ControlModifier);
  settle();
  EXPECT_EQ(shell_->selectedIndex(), kHomeShellBeneficiariesIndex);
  QTest::keyClick(stage_.window(), Qt::Key_4, Qt::ControlModifier);
  settle();
  EXPECT_EQ(shell_->selectedIndex(), kHomeShellHeartbeatIndex);
  EXPECT_TRUE(shown("heartbeat-screen"));
  grab("home_shell_1280_heartbeat.png");
}

TEST_F(HomeShellViewTest, At1280PxInArabicTheNavigationStandsOnTheRight) {
  ASSERT_TRUE(open({1280, 800}, QStringLiteral("ar")));
  EXPECT_TRUE(shell_->rightToLeft());
  grab("home_shell_1280_ar.png");
  EXPECT_GT(box("shellChromeSidebarFooter").left(), 640);
  EXPECT_GT(box("shellChromeSidebarFooter").right(), 1280 - 40);
}

// The program's window in each reading direction: the sidebar and its active
// bar, the Home page's heading, breadcrumb and hero, the "View all" arrow,
// then Heartbeat's title, hero and frequency chips stand on the start side of
// the language; right to left that is the right side, the chips run from the
// right and the arrow points left.
TEST_F(HomeShellViewTest, AsTheProgramShowsItTheShellHomeAndHeartbeatFollowTheReadingDirection) {
  for (const bool arabic : {false, true}) {
    SCOPED_TRACE(arabic ? "ar" : "en");
    const QString tag = arabic ? QStringLiteral("ar") : QStringLiteral("en");
    ASSERT_TRUE(openAsTheProgram({1280, 900}, tag));
    settle();
    const QImage home = grab(arabic ? "home_shell_program_1280_ar.png" : "home_shell_program_1280_en.png");
    const auto startSide = [arabic](const QRectF& inner, const QRectF& outer) {
      return arabic ? inner.center().x() > outer.center().x() : inner.center().x() < outer.center().x();
    };
    const QRectF window(0, 0, 1280, 900);

    // The sidebar and the filament of the selected row on the start side.
    const QRectF column = box(QStringLiteral("zelvane-desktop-rail"));
    EXPECT_DOUBLE_EQ(column.width(), 240);
    EXPECT_DOUBLE_EQ(column.left(), arabic ? 1040 : 0);
    const QRect startStrip = arabic ? QRect(1262, 0, 8, 900) : QRect(10, 0, 8, 900);
    const QRect endStrip = arabic ? QRect(10, 0, 8, 900) : QRect(1262, 0, 8, 900);
    EXPECT_GT(testing::QuickWindowStage::countNear(home, startStrip, kFilamentGold, 12), 20);
    EXPECT_EQ(testing::QuickWindowStage::countNear(home, endStrip, kFilamentGold, 8), 0);

    // The heading, its breadcrumb and the hero's texts start at the start edge.
    QQuickItem* heading = item(QStringLiteral("home-dashboard-heading"));
    ASSERT_NE(heading, nullptr);
    const int start = arabic ? Qt::AlignRight : Qt::AlignLeft;
    for (QQuickItem* line : heading->childItems()) {
      EXPECT_EQ(line->property("effectiveHorizontalAlignment").toInt(), start)
          << line->property("text").toString().toStdString();
    }
    const QString breadcrumb = heading->childItems().at(1)->property("text").toString();
    EXPECT_EQ(breadcrumb, QStringLiteral("Dashboard / Home"));
    for (const char* name : {"home-hero-items", "home-hero-last-check-in"}) {
      EXPECT_EQ(item(QString::fromLatin1(name))->property("effectiveHorizontalAlignment").toInt(), start) << name;
    }
    const QRectF hero = box(QStringLiteral("vault-status-surface"));
    EXPECT_TRUE(startSide(box(QStringLiteral("home-hero-pill")), hero));
    // The "View all" arrow points to the reading direction's end.
    std::vector<QQuickItem*> arrows;
    collectShown(stage_.root(), "glyph", QStringLiteral("arrowRight"), arrows);
    ASSERT_FALSE(arrows.empty());
    for (QQuickItem* arrow : arrows) EXPECT_EQ(arrow->property("mirrored").toBool(), arabic);

    // Heartbeat: its title and hero texts at the start edge, the chips
    // 15, 30, 60, 90 from the start edge on.
    shell_->selectDestination(kHomeShellHeartbeatIndex);
    settle();
    grab(arabic ? "home_shell_program_1280_heartbeat_ar.png" : "home_shell_program_1280_heartbeat_en.png");
    for (const char* name : {"heartbeat-title", "heartbeat-subtitle", "heartbeat-hero-ring-headline"}) {
      QQuickItem* text = item(QString::fromLatin1(name));
      ASSERT_NE(text, nullptr) << name;
      EXPECT_EQ(text->property("effectiveHorizontalAlignment").toInt(), start) << name;
    }
    const QRectF first = box(QStringLiteral("heartbeat-frequency-15"));
    const QRectF last = box(QStringLiteral("heartbeat-frequency-90"));
    EXPECT_EQ(first.left() > last.left(), arabic);
    EXPECT_TRUE(startSide(box(QStringLiteral("heartbeat-start-column")), box(QStringLiteral("heartbeat-content"))));
    EXPECT_TRUE(startSide(column, window));
  }
}

}  // namespace
}  // namespace zelvane
