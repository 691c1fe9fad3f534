// The dialog host over a page: the controller's answer ends its route, a page
// no longer shown shows nothing, a route removed answers none.
#include "app/root/routes/route_dialog_host.h"

#include <gtest/gtest.h>

#include <QPointer>

#include "app/core/async/run_to_completion.h"
#include "app/home/heartbeat/owner_alive_check_password_dialog.h"
#include "app/screen_kit/frame_scheduler_fake.h"
#include "app/screen_kit/root_navigator.h"
#include "tests/support/rigs/root_sign_out_rig.h"

namespace zelvane {
namespace {

// A shown navigator with one page on it, the place a dialog is opened from. `routes` and `frames`
// are declared before `navigator`, so they exist when its constructor takes them and are destroyed
// after it.
struct Page {
  Page() {
    navigator.setMounted(true);
    navigator.push(RouteSettings{QStringLiteral("/"), {}});
    page = navigator.routes().back();
  }
  ZelvaneDialogContext context() { return {&navigator, page, ZelvaneLocale(QStringLiteral("en"))}; }
  std::shared_ptr<NavigatorRoute> top() const { return navigator.routes().back(); }

  test::PathRouteFactory routes;
  SteppedFrameScheduler frames;
  RootNavigator navigator{routes, frames};
  std::shared_ptr<NavigatorRoute> page;
};

TEST(RouteDialogHost, TheControllersAnswerEndsItsPopupRoute) {
  Page page;
  auto* dialog = new OwnerAliveCheckPasswordDialogController(ZelvaneLocale(QStringLiteral("en")));
  // The task runs up to its wait for the route, so the popup is already on top while the outcome
  // is still open.
  auto outcome = observe(
      routeDialogHostOver(page.context())(dialog, QStringLiteral("password"), QUrl(QStringLiteral("qrc:/dialog.qml"))));
  ASSERT_FALSE(outcome->done);
  ASSERT_EQ(page.top()->name(), QStringLiteral("password"));
  EXPECT_TRUE(page.top()->isPopup());
  EXPECT_EQ(page.top()->controller(), dialog);
  dialog->confirm(QStringLiteral("typed"));
  ASSERT_TRUE(outcome->done);
  // Two optionals are nested here: the outer one holds the task's result, the inner one the
  // dialog's answer.
  ASSERT_TRUE(outcome->value->has_value());
  EXPECT_EQ((*outcome->value)->toString(), QStringLiteral("typed"));
}

TEST(RouteDialogHost, NoPageShownOrARemovedRouteAnswersNone) {
  {
    Page page;
    ZelvaneDialogContext gone = page.context();
    // Only the context loses its route; the navigator still shows the page. That is enough for
    // isMounted() to be false.
    gone.route.reset();
    // A QPointer turns null when its object is deleted, which is how the test sees that the host
    // disposed of the controller.
    QPointer<OwnerAliveCheckPasswordDialogController> dialog =
        new OwnerAliveCheckPasswordDialogController(ZelvaneLocale(QStringLiteral("en")));
    auto outcome = observe(routeDialogHostOver(gone)(dialog, QStringLiteral("password"), QUrl()));
    ASSERT_TRUE(outcome->done);
    EXPECT_FALSE(outcome->value->has_value());
    // Nothing was shown and the controller was not kept.
    EXPECT_EQ(page.navigator.routes().size(), 1u);
    EXPECT_TRUE(dialog.isNull());
  }
  {
    Page page;
    auto* dialog = new OwnerAliveCheckPasswordDialogController(ZelvaneLocale(QStringLiteral("en")));
    auto outcome = observe(routeDialogHostOver(page.context())(dialog, QStringLiteral("password"), QUrl()));
    ASSERT_FALSE(outcome->done);
    // The top route is the dialog's popup. Removing it without a `finished` signal must still end
    // the wait, with an empty inner optional.
    page.navigator.removeRoute(*page.top());
    ASSERT_TRUE(outcome->done);
    EXPECT_FALSE(outcome->value->has_value());
  }
}

}  // namespace
}  // namespace zelvane
