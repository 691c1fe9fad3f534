/*
 * Drives RootNavigator and DialogHost with no view and no real frame clock. A recording factory
 * supplies the route content, a recording observer turns each notification into a short string,
 * and a stepped scheduler draws a frame only when a test asks. Tests push, pop or remove routes,
 * then compare the remaining names, the recorded events and the outcome of each route. Outcomes
 * are watched through observe(), whose value may be dereferenced only once done is true, hence the
 * ASSERT before each such read.
 */
#include "app/screen_kit/root_navigator.h"

#include <gtest/gtest.h>

#include <QPointer>

#include <string>
#include <vector>

#include "app/core/async/run_to_completion.h"
#include "app/screen_kit/dialog_host.h"
#include "app/screen_kit/frame_scheduler_fake.h"

namespace zelvane {
namespace {

// Records the names it is asked for and builds a plain controller for each.
class RecordingRouteFactory final : public RouteFactory {
 public:
  // Keeping the names in request order lets a test prove which routes were built and when. The
  // controller has no parent, so its lifetime depends on whoever receives the content. The name is
  // appended to a fixed prefix, so "dialog" gives qrc:/views/dialog.
  RouteContent buildRoute(const RouteSettings& settings) override {
    names.push_back(settings.name);
    auto* controller = new QObject;
    controller->setObjectName(settings.name);
    return {controller, QUrl(QStringLiteral("qrc:/views/") + settings.name)};
  }
  std::vector<QString> names;
};

// Flattens pushes, pops and removals into one list, so a test can check their relative order as
// well as their content.
class RecordingObserver final : public RouteObserver {
 public:
  void didPush(const NavigatorRoute& route, const NavigatorRoute* previous) override { add("push", route, previous); }
  void didPop(const NavigatorRoute& route, const NavigatorRoute* previous) override { add("pop", route, previous); }
  void didRemove(const NavigatorRoute& route, const NavigatorRoute* previous) override {
    add("remove", route, previous);
  }
  std::vector<std::string> events;

 private:
  // Builds texts such as "push /settings over /". A null previous route is written as "nothing",
  // which is how the bottom route appears.
  void add(const char* what, const NavigatorRoute& route, const NavigatorRoute* previous) {
    events.push_back(std::string(what) + " " + route.name().toStdString() + " over " +
                     (previous ? previous->name().toStdString() : std::string("nothing")));
  }
};

// The factory and the scheduler are declared before the navigator because it is constructed from
// both, and members are built in declaration order and destroyed in reverse.
class RootNavigatorTest : public ::testing::Test {
 protected:
  RootNavigatorTest() : navigator_(factory_, frames_) { navigator_.addObserver(&observer_); }

  // Lists the names from the bottom of the stack to the top.
  std::vector<QString> names() const {
    std::vector<QString> result;
    for (const auto& route : navigator_.routes()) result.push_back(route->name());
    return result;
  }

  RecordingRouteFactory factory_;
  SteppedFrameScheduler frames_;
  RootNavigator navigator_;
  RecordingObserver observer_;
};

TEST_F(RootNavigatorTest, PushesRoutesThatTheFactoryBuilds) {
  const auto home = navigator_.push({"/", QVariant()});
  const auto settings = navigator_.push({"/settings", QVariantMap{{"tab", 2}}});
  EXPECT_EQ(factory_.names, std::vector<QString>({"/", "/settings"}));
  EXPECT_EQ(settings->arguments().toMap().value("tab").toInt(), 2);
  EXPECT_EQ(settings->controller()->objectName(), "/settings");
  EXPECT_TRUE(home->isMounted());
  // A covered route stays mounted but is no longer active; only the top one is.
  EXPECT_FALSE(home->isActive());
  EXPECT_TRUE(settings->isActive());
  EXPECT_EQ(navigator_.currentPageObject(), settings.get());
  EXPECT_EQ(observer_.events, std::vector<std::string>({"push / over nothing", "push /settings over /"}));
}

TEST_F(RootNavigatorTest, PopCompletesTheTopRouteWithItsResultAndKeepsTheLastRoute) {
  navigator_.push({"/"});
  const auto detail = navigator_.push({"/detail"});
  auto result = observe(detail->result());
  EXPECT_TRUE(navigator_.pop(QString("saved")));
  ASSERT_TRUE(result->done);
  // Two layers are checked: the outer value exists once the future is done, the inner one only if
  // the route ended with a result.
  ASSERT_TRUE(result->value->has_value());
  EXPECT_EQ(result->value->value().toString(), "saved");
  EXPECT_FALSE(detail->isMounted());
  // With one route left, pop refuses and returns false, so the stack never empties this way.
  EXPECT_FALSE(navigator_.pop());
  EXPECT_EQ(names(), std::vector<QString>({"/"}));
}

TEST_F(RootNavigatorTest, ReplaceAllLeavesOneRoute) {
  const auto first = navigator_.push({"/"});
  navigator_.push({"/a"});
  navigator_.push({"/b"}, RouteKind::popup);
  auto firstResult = observe(first->result());
  const auto login = navigator_.replaceAll({"/login"});
  EXPECT_EQ(names(), std::vector<QString>({"/login"}));
  EXPECT_TRUE(login->isActive());
  ASSERT_TRUE(firstResult->done);
  EXPECT_FALSE(firstResult->value->has_value());  // removed: none
  // The last event is the removal of the former top, and by then no route is left beneath it to
  // name.
  EXPECT_EQ(observer_.events.back(), "remove /b over nothing");
}

TEST_F(RootNavigatorTest, RemovingARouteBelowTheTopKeepsThoseAbove) {
  navigator_.push({"/"});
  const auto middle = navigator_.push({"/middle"});
  navigator_.push({"/top"});
  auto result = observe(middle->result());
  EXPECT_TRUE(navigator_.removeRoute(*middle));
  EXPECT_EQ(names(), std::vector<QString>({"/", "/top"}));
  ASSERT_TRUE(result->done);
  EXPECT_FALSE(result->value->has_value());
  EXPECT_EQ(observer_.events.back(), "remove /middle over /");
  // The test's own pointer keeps the route alive, so it can be passed again; a route no longer on
  // the stack yields false.
  EXPECT_FALSE(navigator_.removeRoute(*middle));
}

// Only the unbroken run at the top counts. /pair-3 and /pair-2 go, /plain stops the walk, and
// /pair-1 stays although it carries the same tag, so the result is 2 and a repeat gives 0.
TEST_F(RootNavigatorTest, PoppingTaggedRoutesStopsAtTheFirstUntaggedOne) {
  navigator_.push({"/"});
  navigator_.push({"/pair-1"}, RouteKind::page, "pairing");
  navigator_.push({"/plain"});
  navigator_.push({"/pair-2"}, RouteKind::page, "pairing");
  navigator_.push({"/pair-3"}, RouteKind::popup, "pairing");
  EXPECT_EQ(navigator_.popWhileTagged("pairing"), 2);
  EXPECT_EQ(names(), std::vector<QString>({"/", "/pair-1", "/plain"}));
  EXPECT_EQ(navigator_.popWhileTagged("pairing"), 0);
  EXPECT_EQ(navigator_.popWhileTagged(""), 0);
}

TEST_F(RootNavigatorTest, ShowsPopupsAboveTheCurrentPage) {
  const auto page = navigator_.push({"/"});
  const auto dialog = navigator_.push({"dialog"}, RouteKind::popup);
  EXPECT_TRUE(navigator_.isPopupRoute(*dialog));
  // A popup on top does not change the current page, which is still the page below it.
  EXPECT_EQ(navigator_.currentPageObject(), page.get());
  const QVariantList popups = navigator_.popupRouteObjects();
  ASSERT_EQ(popups.size(), 1);
  EXPECT_EQ(popups[0].value<QObject*>(), dialog.get());
}

TEST_F(RootNavigatorTest, RunsAfterTheNextFrame) {
  int runs = 0;
  navigator_.afterNextFrame([&runs] { ++runs; });
  EXPECT_EQ(runs, 0);
  frames_.drawFrame();
  // The second frame shows that the callback runs once and is not repeated.
  frames_.drawFrame();
  EXPECT_EQ(runs, 1);
}

class DialogHostTest : public RootNavigatorTest {
 protected:
  DialogHost host_{navigator_};
};

TEST_F(DialogHostTest, WithoutAMountedPageAnswersNoneAtOnce) {
  // QPointer becomes null when the object is destroyed, which lets the test see the deletion
  // without owning the controller.
  QPointer<QObject> controller = new QObject;
  auto unmounted = observe(host_.show({"dialog"}, {controller, QUrl()}));
  ASSERT_TRUE(unmounted->done);
  EXPECT_FALSE(unmounted->value->has_value());
  EXPECT_TRUE(navigator_.routes().empty());
  // The route goes on the event loop, and takes its controller with it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // A second pass catches a deletion posted while the first one ran.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(controller.isNull());  // the controller went with its unshown route

  navigator_.setMounted(true);  // mounted, but no page yet
  auto noPage = observe(host_.show({"dialog"}, {new QObject, QUrl()}));
  ASSERT_TRUE(noPage->done);
  EXPECT_FALSE(noPage->value->has_value());
}

TEST_F(DialogHostTest, ADialogEndsWithTheValueItFinishesWith) {
  navigator_.setMounted(true);
  navigator_.push({"/"});
  auto shown = observe(host_.show({"code"}, {new QObject, QUrl()}));
  ASSERT_FALSE(shown->done);
  // The dialog is the newest route, so top() is the only handle the test needs to finish it.
  const auto route = navigator_.top();
  EXPECT_TRUE(route->isPopup());
  route->finish(QString("123456"));
  ASSERT_TRUE(shown->done);
  ASSERT_TRUE(shown->value->has_value());
  EXPECT_EQ(shown->value->value().toString(), "123456");
  EXPECT_EQ(names(), std::vector<QString>({"/"}));
}

TEST_F(DialogHostTest, ADialogWhoseRouteIsRemovedEndsWithNone) {
  navigator_.setMounted(true);
  navigator_.push({"/"});
  auto shown = observe(host_.show({"code"}, {new QObject, QUrl()}));
  const auto route = navigator_.top();
  // Covers the dialog, so the removal takes it from the middle of the stack rather than the top.
  navigator_.push({"/above"});
  navigator_.removeRoute(*route);
  ASSERT_TRUE(shown->done);
  EXPECT_FALSE(shown->value->has_value());
  auto replaced = observe(host_.show({"code"}, {new QObject, QUrl()}));
  navigator_.replaceAll({"/login"});
  ASSERT_TRUE(replaced->done);
  EXPECT_FALSE(replaced->value->has_value());
}

// Availability needs both a page and a mounted navigator. The push alone leaves the waiter
// pending; mounting then completes it with true and signals a single change. Asking again while
// available completes at once.
TEST_F(DialogHostTest, AvailabilityWakesWaiters) {
  int changes = 0;
  QObject::connect(&navigator_, &RootNavigator::availableChanged, [&changes] { ++changes; });
  auto waiting = observe(navigator_.whenAvailable());
  navigator_.push({"/"});
  EXPECT_FALSE(waiting->done);
  navigator_.setMounted(true);
  ASSERT_TRUE(waiting->done);
  EXPECT_TRUE(*waiting->value);
  EXPECT_EQ(changes, 1);
  auto now = observe(navigator_.whenAvailable());
  EXPECT_TRUE(now->done);
}

// Owns its navigator through a pointer instead of using the fixture, so it can be destroyed while
// a waiter is still pending.
TEST(RootNavigatorLifetimeTest, DestroyingTheNavigatorEndsDialogsAndWaiters) {
  RecordingRouteFactory factory;
  SteppedFrameScheduler frames;
  auto navigator = std::make_unique<RootNavigator>(factory, frames);
  auto waiting = observe(navigator->whenAvailable());
  navigator->setMounted(true);
  navigator->push({"/"}, RouteKind::popup);  // a popup alone is no page
  DialogHost host(*navigator);
  auto notShown = observe(host.show({"code"}, {new QObject, QUrl()}));
  EXPECT_TRUE(notShown->done);
  navigator.reset();
  ASSERT_TRUE(waiting->done);
  // A waiter cut off by destruction receives false, as opposed to the true that availability
  // brings.
  EXPECT_FALSE(*waiting->value);
}

}  // namespace
}  // namespace zelvane
