// The window's snack bars in the program against zelvane-local-services as a
// child process: a newcomer signs up to the home shell, where a page's
// message lies on the page, clear of the sidebar's Sign out, the dock and
// the assistant's button, in the sidebar of a large and of an expanded
// window and in the compact shell; a page's
// messages go when the owner moves to another destination, the root's own
// notice stays; and a language change drops the bars written in the former
// language.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>

#include <string>

#include "app/design/components/zds_snack_bar.h"
#include "app/home/home_shell_controller.h"
#include "app/screen_kit/readable_messages.h"
#include "app/settings/profile_kit/profile_snack_bar.h"
#include "tools/local_services/local_services_app_run.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kFirstPort = 29060;
constexpr char kEmail[] = "messages-of-the-moment@example.com";
constexpr char kPassword[] = "Correct-Horse-Battery-9";

// The item's box in window coordinates.
QRectF sceneBox(const QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

// The shown bar's box does not meet the shown control's (when it shows).
::testing::AssertionResult clearOf(test::LocalServicesAppRun& run, const QRectF& bar, const char* control) {
  QQuickItem* item = run.shownItem(control);
  if (item == nullptr) return ::testing::AssertionSuccess() << control << " not shown";
  const QRectF box = sceneBox(item);
  if (!bar.intersects(box)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the bar " << bar.x() << "," << bar.y() << " " << bar.width() << "x"
                                       << bar.height() << " covers " << control << " " << box.x() << "," << box.y()
                                       << " " << box.width() << "x" << box.height();
}

TEST(LocalServicesMessagesAppTest, APagesMessageLiesOnThePageAndGoesWithItOrWithTheLanguage) {
  test::LocalServicesAppRun run(kFirstPort);
  ASSERT_TRUE(run.open());
  ASSERT_FALSE(run.signUpToHome(kEmail, kPassword).empty()) << run.printed();
  HomeShellController* shell = run.screen<HomeShellController>();
  ASSERT_NE(shell, nullptr);
  ZdsSnackBarMessenger& messenger = run.view().messenger();
  // The sign-in's notices belong to the sign-in page, which is gone.
  ASSERT_TRUE(run.until([&] { return !messenger.showing(); }, 5s)) << messenger.message().toStdString();

  // A page's message, as the pages show theirs, in each shell: the sidebar
  // (large and expanded windows) and the compact shell with its dock.
  QQuickItem* rootView = run.shownItem("zelvaneRootView");
  ASSERT_NE(rootView, nullptr);
  QQuickWindow* window = rootView->window();
  struct Case {
    int width;
    const char* screenshot;
  };
  for (const Case c : {Case{1440, "local_messages_1_sidebar.png"}, Case{1024, "local_messages_2_expanded.png"},
                       Case{700, "local_messages_3_compact.png"}}) {
    window->resize(c.width, 760);
    run.turn(300ms);
    showProfileSnackBar(&messenger, QStringLiteral("Ticket #T-0001 opened."));
    ASSERT_TRUE(run.until([&] { return run.shownItem("navigatorSnackBar") != nullptr; }, 5s)) << c.width;
    run.grab(c.screenshot);
    const QRectF bar = sceneBox(run.shownItem("navigatorSnackBar"));
    EXPECT_GT(bar.width(), 200) << c.width;
    EXPECT_TRUE(clearOf(run, bar, "global-rail-sign-out-button")) << c.width;
    EXPECT_TRUE(clearOf(run, bar, "global-rail-language-dropdown")) << c.width;
    EXPECT_TRUE(clearOf(run, bar, "home-shell-floating-action")) << c.width;
    EXPECT_TRUE(clearOf(run, bar, "zelvane-bottom-nav")) << c.width;
    EXPECT_TRUE(clearOf(run, bar, "zelvane-desktop-rail")) << c.width;
    messenger.clear();
  }
  EXPECT_NE(run.shownItem("home-shell-floating-action"), nullptr) << "the assistant's button was not checked";
  window->resize(1440, 760);
  run.turn(300ms);

  // Another destination: the home page's messages go, the shown one and
  // the queued one; the root's own notice stays.
  showProfileSnackBar(&messenger, QStringLiteral("OTP sent. Check the selected channel."));
  showReadableMessageOn(messenger, QStringLiteral("Invite code not accepted."), true, ZdsSnackBarReach::window);
  messenger.show(ZdsSnackBarRequest{QStringLiteral("Ticket #T-0002 opened."), {}, {}});
  ASSERT_EQ(messenger.message(), QStringLiteral("OTP sent. Check the selected channel."));
  ASSERT_EQ(messenger.queued(), 2);
  run.openDestination(kHomeShellProfileIndex);
  EXPECT_EQ(messenger.message(), QStringLiteral("Invite code not accepted."));
  EXPECT_EQ(messenger.queued(), 0);
  messenger.hideCurrent();
  EXPECT_FALSE(messenger.showing());

  // A language change: the bars written in the former language go.
  showProfileSnackBar(&messenger, QStringLiteral("Profile updated."));
  messenger.show(ZdsSnackBarRequest{QStringLiteral("Another English notice."), {}, {}});
  ASSERT_TRUE(messenger.showing());
  int localeChanges = 0;
  QObject::connect(&run.view(), &ZelvaneRootView::localeChanged, [&] { ++localeChanges; });
  shell->chooseLocale(QStringLiteral("de"));
  ASSERT_TRUE(run.until([&] { return localeChanges > 0; }, 10s));
  run.turn(300ms);
  EXPECT_FALSE(messenger.showing()) << messenger.message().toStdString();
  EXPECT_EQ(messenger.queued(), 0);
  EXPECT_EQ(run.shownItem("navigatorSnackBar"), nullptr);
  run.grab("local_messages_4_language_changed.png");
}

}  // namespace
}  // namespace zelvane
