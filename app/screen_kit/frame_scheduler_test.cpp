/*
 * Shows a real window and checks that a callback runs after a drawn frame and does not run again.
 */
#include "app/screen_kit/frame_scheduler.h"
#include "tests/support/test_scene_graph.h"

#include <gtest/gtest.h>

#include <QQuickView>
#include <QTest>

namespace zelvane {
namespace {

TEST(QuickWindowFrameSchedulerTest, RunsACallbackOnceAfterTheNextDrawnFrame) {
  zelvane::testing::useTestSceneGraph();
  QQuickView view;
  view.resize(64, 64);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  QuickWindowFrameScheduler frames(&view);
  int runs = 0;
  frames.addPostFrameCallback([&runs] { ++runs; });
  EXPECT_EQ(runs, 0);  // never inside the call
  ASSERT_TRUE(QTest::qWaitFor([&runs] { return runs == 1; }, 5000));
  // Asks for a further frame; a callback still in the list would raise runs to 2 with it.
  view.update();
  QTest::qWait(100);
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace zelvane
