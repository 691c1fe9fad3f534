/*
 * Tests the density decision at two levels: ZdsDensityState called directly, then a
 * ZdsDensityScope in a window that receives events. The fixture's fakes supply the time, the mouse
 * presence and the desktop settings, so the 30-second hold passes without waiting. The window
 * tests start 1280 pixels wide with a mouse present, which gives pointer targets before the first
 * tap.
 */
#include "app/design/zds_density.h"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "app/core/clock_fake.h"
#include "app/design/zds_desktop_settings_fake.h"
#include "app/design/zds_mouse_tracker_fake.h"
#include "app/design/zds_scopes.h"

namespace zelvane {
namespace {

using std::chrono::seconds;

TEST(ZdsDensityStateTest, RampFollowsTheWidthAlone) {
  // 1023.9 shows that the width is compared without rounding: rounded up, it would already reach
  // 1024.
  const std::pair<double, ZdsRamp> table[] = {{0, ZdsRamp::touch},      {1023, ZdsRamp::touch},
                                              {1023.9, ZdsRamp::touch}, {1024, ZdsRamp::pointer},
                                              {1280, ZdsRamp::pointer}, {NAN, ZdsRamp::pointer}};
  for (const auto& [width, ramp] : table) EXPECT_EQ(ZdsDensityState::rampFor(width), ramp) << width;
  // withoutScope takes no account of devices, so the targets follow the ramp alone.
  EXPECT_EQ(ZdsDensityState::withoutScope(1023), (ZdsDensity{ZdsRamp::touch, ZdsTargets::touch}));
  EXPECT_EQ(ZdsDensityState::withoutScope(1024), (ZdsDensity{ZdsRamp::pointer, ZdsTargets::pointer}));
}

TEST(ZdsDensityStateTest, PressesOfEachKindOfDevice) {
  // Touch-like presses switch to touch targets at release; a trackpad or an
  // unknown device changes nothing; a mouse alone changes nothing.
  const struct {
    ZdsPointerKind kind;
    ZdsTargets after;
  } table[] = {
      {ZdsPointerKind::touch, ZdsTargets::touch},          {ZdsPointerKind::stylus, ZdsTargets::touch},
      {ZdsPointerKind::invertedStylus, ZdsTargets::touch}, {ZdsPointerKind::mouse, ZdsTargets::pointer},
      {ZdsPointerKind::trackpad, ZdsTargets::pointer},     {ZdsPointerKind::unknown, ZdsTargets::pointer},
  };
  for (const auto& row : table) {
    FakeClock clock(UtcInstant::fromSeconds(1000));
    // Each row needs a fresh state, since an override set by one row would carry into the next.
    ZdsDensityState state(clock, true);
    EXPECT_EQ(state.resolve(1280).targets, ZdsTargets::pointer);
    state.pointerDown(row.kind);
    state.pointerUp();
    EXPECT_EQ(state.resolve(1280).targets, row.after) << static_cast<int>(row.kind);
  }
}

TEST(ZdsDensityStateTest, MouseSwitchesBackOnlyThirtySecondsAfterTheLastTouch) {
  FakeClock clock(UtcInstant::fromSeconds(1000));
  ZdsDensityState state(clock, true);
  state.pointerDown(ZdsPointerKind::touch);
  clock.advance(seconds(2));
  EXPECT_TRUE(state.pointerUp());  // the release is the last touch
  EXPECT_EQ(state.resolve(1280), (ZdsDensity{ZdsRamp::pointer, ZdsTargets::touch}));

  clock.advance(seconds(29));
  // The clock is at 1031: 29 s after the release but 31 s after the press, so this click would
  // switch back if the hold ran from the press.
  state.pointerDown(ZdsPointerKind::mouse);
  EXPECT_FALSE(state.pointerUp());
  EXPECT_EQ(state.resolve(1280).targets, ZdsTargets::touch);

  clock.advance(seconds(1));
  // Now 1032 - 1002 = 30 s, the bound itself, which counts as elapsed. The refused click did not
  // restart the hold, because only touch-like presses set lastTouch_.
  state.pointerDown(ZdsPointerKind::mouse);
  EXPECT_TRUE(state.pointerUp());
  EXPECT_EQ(state.resolve(1280).targets, ZdsTargets::pointer);
  // Switching back stores pointer instead of clearing the override, so from here the mouse flag no
  // longer decides the targets of a wide window.
  EXPECT_EQ(state.targetsOverride(), ZdsTargets::pointer);
}

TEST(ZdsDensityStateTest, NarrowWindowsPublishTouchTargets) {
  FakeClock clock;
  ZdsDensityState state(clock, true);
  EXPECT_EQ(state.resolve(1023), (ZdsDensity{ZdsRamp::touch, ZdsTargets::touch}));
  EXPECT_EQ(state.resolve(1024), (ZdsDensity{ZdsRamp::pointer, ZdsTargets::pointer}));
  ZdsDensityState noMouse(clock, false);
  // The ramp stays pointer without a mouse; only the targets fall back to touch.
  EXPECT_EQ(noMouse.resolve(1280), (ZdsDensity{ZdsRamp::pointer, ZdsTargets::touch}));
  EXPECT_TRUE(noMouse.setMousePresent(true));
  // Setting the same value again reports no change, which spares the caller a rebuild.
  EXPECT_FALSE(noMouse.setMousePresent(true));
  EXPECT_EQ(noMouse.resolve(1280).targets, ZdsTargets::pointer);
}

// A density scope over the whole of an offscreen window, fed with synthetic
// touch and mouse events on a fake clock.
class ZdsDensityScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.resize(1280, 800);
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    scope_ = new ZdsDensityScope(environment_, window_.contentItem());
    // Larger than every window size used here, so the scope still covers the window after a
    // resize.
    scope_->setSize(QSizeF(4000, 4000));
  }

  void resize(int width) {
    window_.resize(width, 800);
    // The platform window reports the new width at once; the geometry change
    // (widthChanged) reaches the window through the event loop.
    QTest::qWait(10);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(window_.width(), width);
  }
  void tap(QPoint at = QPoint(300, 300)) {
    // Each touch sequence is a temporary that sends its events when it is destroyed at the end of
    // the statement, so the press and the release arrive as two events.
    QTest::touchEvent(&window_, touchScreen_).press(0, at);
    QTest::touchEvent(&window_, touchScreen_).release(0, at);
  }
  void click(QPoint at = QPoint(300, 300)) { QTest::mouseClick(&window_, Qt::LeftButton, {}, at); }
  ZdsDensity density() const { return scope_->density(); }

  FakeClock clock_{UtcInstant::fromSeconds(10000)};
  FakeMouseTracker mouse_{true};
  FakeDesktopSettings desktop_;
  ZdsSystemMotionQuery motion_;
  // Holds the addresses of the members above, so they must be declared before it. window_ comes
  // later still and is therefore destroyed before the services.
  ZdsEnvironment environment_{&clock_, &mouse_, &desktop_, &motion_};
  QPointingDevice* touchScreen_ = QTest::createTouchDevice();
  QQuickWindow window_;
  ZdsDensityScope* scope_ = nullptr;
};

TEST_F(ZdsDensityScopeTest, WidthSelectsTheRampWithAMouse) {
  resize(1023);
  EXPECT_EQ(density(), (ZdsDensity{ZdsRamp::touch, ZdsTargets::touch}));
  EXPECT_EQ(ZdsThemeData::resolve(density().ramp, density().targets, ZdsScript::latin)->metrics().minTarget, 48);
  resize(1024);
  EXPECT_EQ(density(), (ZdsDensity{ZdsRamp::pointer, ZdsTargets::pointer}));
  EXPECT_EQ(ZdsThemeData::resolve(density().ramp, density().targets, ZdsScript::latin)->metrics().minTarget, 40);
}

TEST_F(ZdsDensityScopeTest, ATapSwitchesToTouchTargetsAndAMouseClickThirtySecondsLaterBack) {
  // Signals are counted as well as values compared, so that a signal without a change would be
  // noticed.
  int changes = 0;
  QObject::connect(scope_, &ZdsDensityScope::densityChanged, [&changes] { ++changes; });
  EXPECT_EQ(density(), (ZdsDensity{ZdsRamp::pointer, ZdsTargets::pointer}));
  click();  // before any touch, clicks change nothing
  EXPECT_EQ(density().targets, ZdsTargets::pointer);
  EXPECT_EQ(changes, 0);

  tap();
  EXPECT_EQ(density(), (ZdsDensity{ZdsRamp::pointer, ZdsTargets::touch}));
  EXPECT_EQ(changes, 1);
  const ZdsMetrics& metrics = ZdsThemeData::resolve(density().ramp, density().targets, ZdsScript::latin)->metrics();
  EXPECT_EQ(metrics.minTarget, 48);
  EXPECT_EQ(metrics.buttonHeight, 44);

  // The tap was at 10000, so the click at 10029 is refused and the one at 10030 accepted; with the
  // tap's own signal the count ends at 2.
  clock_.advance(seconds(29));
  click();
  EXPECT_EQ(density().targets, ZdsTargets::touch);
  clock_.advance(seconds(1));
  click();
  EXPECT_EQ(density(), (ZdsDensity{ZdsRamp::pointer, ZdsTargets::pointer}));
  EXPECT_EQ(changes, 2);
}

// An item that takes mouse presses, as a button does.
class PressRecorder : public QQuickItem {
 public:
  // A QQuickItem accepts no mouse buttons by default and would not be sent the presses.
  explicit PressRecorder(QQuickItem* parent) : QQuickItem(parent) { setAcceptedMouseButtons(Qt::LeftButton); }
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    ++presses;
    event->accept();
  }
};

TEST_F(ZdsDensityScopeTest, ThePressesStillReachTheViewsBelow) {
  auto* button = new PressRecorder(scope_);
  button->setSize(QSizeF(200, 200));
  tap(QPoint(100, 100));
  // Exactly the hold, so the click below both reaches the button and returns the targets to
  // pointer.
  clock_.advance(seconds(30));
  click(QPoint(100, 100));
  EXPECT_EQ(button->presses, 2);  // the tap (as a synthesised mouse press) and the click
  EXPECT_EQ(density().targets, ZdsTargets::pointer);
}

TEST_F(ZdsDensityScopeTest, PressesOutsideTheScopeAreNotCounted) {
  // Shrunk so that (500, 500) lies inside the window but outside the scope, while (50, 50) lies in
  // both.
  scope_->setSize(QSizeF(100, 100));
  tap(QPoint(500, 500));
  EXPECT_EQ(density().targets, ZdsTargets::pointer);
  tap(QPoint(50, 50));
  EXPECT_EQ(density().targets, ZdsTargets::touch);
}

TEST_F(ZdsDensityScopeTest, ConnectingAMouseSwitchesToPointerTargetsUnlessTouched) {
  // No press has set an override yet, so at 1280 the mouse flag alone picks the targets.
  mouse_.setPresent(false);
  EXPECT_EQ(density(), (ZdsDensity{ZdsRamp::pointer, ZdsTargets::touch}));
  mouse_.setPresent(true);
  EXPECT_EQ(density(), (ZdsDensity{ZdsRamp::pointer, ZdsTargets::pointer}));

  mouse_.setPresent(false);
  // From here the override is touch and outranks the mouse flag, so connecting the mouse again
  // changes nothing.
  tap();
  mouse_.setPresent(true);
  EXPECT_EQ(density().targets, ZdsTargets::touch);
}

TEST_F(ZdsDensityScopeTest, TheOverrideSurvivesResizesAndTheTouchRampPublishesTouch) {
  tap();
  // At 800 the touch ramp forces touch targets whatever the override. The step to 1200 is the real
  // check: with a mouse present, only a surviving override still gives touch there.
  resize(800);
  EXPECT_EQ(density(), (ZdsDensity{ZdsRamp::touch, ZdsTargets::touch}));
  resize(1200);
  EXPECT_EQ(density(), (ZdsDensity{ZdsRamp::pointer, ZdsTargets::touch}));
}

TEST_F(ZdsDensityScopeTest, ItemsFindTheirNearestScope) {
  auto* child = new QQuickItem(scope_);
  auto* outside = new QQuickItem(window_.contentItem());
  tap();
  EXPECT_EQ(ZdsScopes::densityOf(child), (ZdsDensity{ZdsRamp::pointer, ZdsTargets::touch}));
  // Without a scope: the window width alone.
  EXPECT_EQ(ZdsScopes::densityOf(outside), (ZdsDensity{ZdsRamp::pointer, ZdsTargets::pointer}));
  // An item in no window has no window width to go by; the expected answer is that of a wide
  // window.
  QQuickItem detached;
  EXPECT_EQ(ZdsScopes::densityOf(&detached), (ZdsDensity{ZdsRamp::pointer, ZdsTargets::pointer}));
  // This compares pointers: both calls must give the same shared theme object, not merely equal
  // ones.
  EXPECT_EQ(ZdsScopes::themeOf(child), ZdsThemeData::resolve(ZdsRamp::pointer, ZdsTargets::touch, ZdsScript::latin));
}

}  // namespace
}  // namespace zelvane
