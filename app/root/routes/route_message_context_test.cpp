/*
 * Checks what a screen's place on the navigator does to its messages: whether they get a close
 * icon and whether they are shown at all. The fixture has a mounted navigator with one page and a
 * messenger, and the tests build contexts over routes that are shown, removed or missing. The
 * sign-out tests run on a virtual clock, so they can look at the messenger while the sign-out is
 * still waiting.
 */
#include "app/root/routes/route_message_context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/core/async/scheduler_fake.h"
#include "app/screen_kit/frame_scheduler_fake.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;

// Gives a route a bare controller and a view address, both from its name: "code-dialog" becomes a
// controller of that name and qrc:/views/code-dialog. No QML is loaded.
class PlainRouteFactory final : public RouteFactory {
 public:
  RouteContent buildRoute(const RouteSettings& settings) override {
    auto* controller = new QObject;
    controller->setObjectName(settings.name);
    return {controller, QUrl(QStringLiteral("qrc:/views/") + settings.name)};
  }
};

class RouteMessageContextTest : public ::testing::Test {
 protected:
  RouteMessageContextTest() : navigator_(factory_, frames_) {
    navigator_.setMounted(true);
    page_ = navigator_.push({"/settings"});
  }

  // Also false when the messenger has no queue yet, so a test expecting false first checks that
  // its message is showing.
  bool closeIcon() const {
    const ReadableMessageQueue* queue = ReadableMessageQueue::find(&messenger_);
    return queue != nullptr && queue->showCloseIcon();
  }

  PlainRouteFactory factory_;
  SteppedFrameScheduler frames_;
  RootNavigator navigator_;
  ZdsSnackBarMessenger messenger_;
  std::shared_ptr<NavigatorRoute> page_;
};

TEST_F(RouteMessageContextTest, AMessageFromADialogHasNoCloseIconAndOneFromThePageHas) {
  const auto dialog = navigator_.push({"code-dialog"}, RouteKind::popup);
  const RouteMessageContext fromPage(&messenger_, &navigator_, page_);
  const RouteMessageContext fromDialog(&messenger_, &navigator_, dialog);
  EXPECT_FALSE(fromPage.isInsidePopupRoute());
  EXPECT_TRUE(fromDialog.isInsidePopupRoute());

  showReadableMessage(fromDialog, "Code refused");
  EXPECT_EQ(messenger_.message(), "Code refused");
  EXPECT_FALSE(closeIcon());
  // This message waits behind the dialog's one; hideCurrent() brings it up, and the icon must then
  // follow the page's context.
  showReadableMessage(fromPage, "Saved offline");
  messenger_.hideCurrent();
  EXPECT_EQ(messenger_.message(), "Saved offline");
  EXPECT_TRUE(closeIcon());
}

TEST_F(RouteMessageContextTest, AScreenIsMountedWhileItsRouteIsOnAShownNavigator) {
  const auto dialog = navigator_.push({"code-dialog"}, RouteKind::popup);
  const RouteMessageContext context(&messenger_, &navigator_, dialog);
  EXPECT_TRUE(context.isMounted());
  navigator_.setMounted(false);
  EXPECT_FALSE(context.isMounted());
  // Mounted again before the removal, so the next false can come only from the missing route.
  navigator_.setMounted(true);
  ASSERT_TRUE(navigator_.removeRoute(*dialog));
  EXPECT_FALSE(context.isMounted());

  // An empty weak pointer stands for a route that was never there; both answers are false.
  const RouteMessageContext gone(&messenger_, &navigator_, std::weak_ptr<NavigatorRoute>());
  EXPECT_FALSE(gone.isMounted());
  EXPECT_FALSE(gone.isInsidePopupRoute());
}

// The settings screen signs out when the server refuses an account being
// closed; the sign-out replaces every route, so the screen is gone.
TEST_F(RouteMessageContextTest, SigningOutFromAScreenTheSignOutRemovesShowsNothing) {
  VirtualScheduler scheduler;
  const RouteMessageContext context(&messenger_, &navigator_, page_);
  auto signedOut = std::make_shared<bool>(false);
  RootNavigator* navigator = &navigator_;
  const SignOutAction signOut = [&scheduler, navigator, signedOut]() -> QCoro::Task<void> {
    // The routes are replaced before the first wait, so the page is already gone while the
    // sign-out is still running.
    navigator->replaceAll({"/login"});
    co_await scheduler.sleepFor(2s);
    *signedOut = true;
  };
  auto outcome = observe(signOutLeavingMessage(context, "This account is being closed.", signOut));
  // Checked before the clock moves: the message is neither showing nor queued for later, though
  // the sign-out has not finished.
  EXPECT_FALSE(messenger_.showing());
  EXPECT_EQ(messenger_.queued(), 0);
  EXPECT_FALSE(outcome->done);
  scheduler.advanceBy(2s);
  EXPECT_TRUE(outcome->done);
  EXPECT_TRUE(*signedOut);
  EXPECT_FALSE(messenger_.showing());
}

TEST_F(RouteMessageContextTest, SigningOutFromAScreenStillShownLeavesTheMessage) {
  VirtualScheduler scheduler;
  const RouteMessageContext context(&messenger_, &navigator_, page_);
  // This sign-out leaves the routes alone, so the page stays mounted and the message appears
  // before the two seconds have passed.
  const SignOutAction signOut = [&scheduler]() -> QCoro::Task<void> { co_await scheduler.sleepFor(2s); };
  auto outcome = observe(signOutLeavingMessage(context, "This account is being closed.", signOut));
  EXPECT_EQ(messenger_.message(), "This account is being closed.");
  EXPECT_TRUE(closeIcon());
  scheduler.advanceBy(2s);
  EXPECT_TRUE(outcome->done);
}

}  // namespace
}  // namespace zelvane
