// The home shell's view over its controller, rendered offscreen: the dock at
// 360 px opening on Heartbeat with the level-2 prompt, the rail at 950 px with
// a page that shows its title, the sidebar at 1280 px on the dashboard with
// Control + 4 selecting Heartbeat, and 1280 px in Arabic with the navigation
// on the right. Screenshots go to the build folder.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>
#include <map>
#include <memory>

#include "app/core/async/scheduler_fake.h"
#include "app/core/clock_fake.h"
#include "app/design/components/zds_snack_bar.h"
#include "app/design/zds_desktop_settings_fake.h"
#include "app/design/zds_environment.h"
#include "app/design/zds_font_book.h"
#include "app/design/zds_mouse_tracker_fake.h"
#include "app/home/home_shell_controller.h"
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
    QWheelEvent wheel(over, stage_.window()->mapToGlobal(over), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    wheel.setTimestamp(static_cast<quint64>(1000 + 100 * i));
    QCoreApplication::sendEvent(stage_.window(), &wheel);
    QTest::qWait(60);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page->property("moving").toBool(); }, 3000));
  settle();
  EXPECT_GT(page->property("contentY").toDouble(), 0);
  EXPECT_NEAR(page->property("contentY").toDouble(),
              page->property("contentHeight").toDouble() - page->height(), 1);
  const QRectF signOut = box("global-mobile-sign-out-button");
  EXPECT_LE(signOut.bottom() + 15, dock.top()) << signOut.bottom() << " over the dock at " << dock.top();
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

}  // namespace
}  // namespace zelvane
