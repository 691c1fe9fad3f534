/*
 * Drives the redirect over a RootNavigator and compares the names of its routes before and after
 * frames that the test draws by hand. Each test pushes its starting routes, calls
 * redirectToLoginWhenNavigatorReady() and then steps rig.frames. What varies is when the navigator
 * reaches the root, and whether the root is still there when the frame comes.
 */
#include "app/root/session/root_login_redirect.h"

#include <gtest/gtest.h>

#include <QString>
#include <string>
#include <vector>

#include "app/screen_kit/root_navigator.h"
#include "tests/support/rigs/root_state_rig.h"

namespace zelvane {
namespace {

using test::RootStateRig;

class NamedRouteFactory final : public RouteFactory {
 public:
  RouteContent buildRoute(const RouteSettings& settings) override {
    return {nullptr, QUrl(QStringLiteral("qrc:/views/") + settings.name)};
  }
};

std::vector<std::string> routeNames(const RootNavigator& navigator) {
  std::vector<std::string> names;
  for (const auto& route : navigator.routes()) names.push_back(route->name().toStdString());
  return names;
}

TEST(RootLoginRedirect, ReplacesEveryRouteWithTheSignInPageAfterTheNextFrame) {
  RootStateRig rig;
  NamedRouteFactory factory;
  RootNavigator navigator(factory, rig.frames);
  navigator.push(RouteSettings{QStringLiteral("/"), {}});
  navigator.push(RouteSettings{QStringLiteral("/settings"), {}});
  rig.root->setNavigator(&navigator);
  rig.root->loginRedirect().redirectToLoginWhenNavigatorReady();
  EXPECT_EQ(routeNames(navigator), (std::vector<std::string>{"/", "/settings"}));
  rig.frames.drawFrame();
  EXPECT_EQ(routeNames(navigator), std::vector<std::string>{"/login"});
}

TEST(RootLoginRedirect, WaitsForTheNavigatorForFourFramesAtMost) {
  struct Case {
    int navigatorAfterFrames;  // the navigator appears after this many frames
    bool redirected;
  };
  for (const auto& c : std::vector<Case>{{0, true}, {1, true}, {3, true}, {4, false}, {6, false}}) {
    SCOPED_TRACE(c.navigatorAfterFrames);
    RootStateRig rig;
    NamedRouteFactory factory;
    // A second scheduler, never drawn here, keeps whatever the navigator itself schedules out of
    // the rig's pending count.
    SteppedFrameScheduler navigatorFrames;
    RootNavigator navigator(factory, navigatorFrames);
    navigator.push(RouteSettings{QStringLiteral("/"), {}});
    rig.root->loginRedirect().redirectToLoginWhenNavigatorReady();
    for (int frame = 0; frame < 8; ++frame) {
      // Set before the frame is drawn: with 3, the frames 0, 1 and 2 find no navigator and frame
      // 3, the last of the three retries, does. With 4 that last try has already passed, so the
      // route stays "/".
      if (frame == c.navigatorAfterFrames) rig.root->setNavigator(&navigator);
      rig.frames.drawFrame();
    }
    // Holds for the cases that gave up as well: the redirect must not keep rescheduling itself.
    EXPECT_EQ(rig.frames.pendingCount(), 0u);
    EXPECT_EQ(routeNames(navigator), c.redirected ? std::vector<std::string>{"/login"} : std::vector<std::string>{"/"});
  }
}

TEST(RootLoginRedirect, DoesNothingOnceTheRootIsUnmountedOrDisposed) {
  for (const bool dispose : {false, true}) {
    SCOPED_TRACE(dispose);
    RootStateRig rig;
    NamedRouteFactory factory;
    RootNavigator navigator(factory, rig.frames);
    navigator.push(RouteSettings{QStringLiteral("/"), {}});
    rig.root->setNavigator(&navigator);
    rig.root->loginRedirect().redirectToLoginWhenNavigatorReady();
    // The root goes away between the call and the frame, so the callback already scheduled has to
    // notice it by itself.
    if (dispose) {
      rig.root->dispose();
    } else {
      rig.root->setMounted(false);
    }
    rig.frames.drawFrame();
    EXPECT_EQ(routeNames(navigator), std::vector<std::string>{"/"});
  }
}

}  // namespace
}  // namespace zelvane
