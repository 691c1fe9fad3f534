// The scaffold's C++ items on their own: the selection and its shortcut keys,
// the scopes, the page activation and the two moving highlights.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/core/clock_fake.h"
#include "app/design/shell/zds_shell_highlights.h"
#include "app/design/shell/zds_shell_scopes.h"
#include "app/design/shell/zds_shell_selection.h"
#include "app/design/zds_desktop_settings_fake.h"
#include "app/design/zds_mouse_tracker_fake.h"
#include "app/design/zds_scopes.h"

namespace zelvane {
namespace {

// Forces the reduced-motion branch whatever the platform is set to.
class AlwaysReduced final : public ZdsPlatformMotionQuery {
 public:
  bool prefersReducedMotion() override { return true; }
};

// The scope is given pointers to the four members above it, so it is declared last: members are
// destroyed in reverse order and it goes first.
struct ReducedScope {
  FakeClock clock;
  FakeMouseTracker mouse{true};
  FakeDesktopSettings desktop;
  AlwaysReduced query;
  ZdsMotionScope scope{ZdsEnvironment{&clock, &mouse, &desktop, &query}};
};

TEST(ZdsShellSelectionTest, AsksOnlyForANewIndex) {
  ZdsShellSelection selection;
  selection.setCount(7);
  selection.setCurrentIndex(2);
  // The spy is attached after the setup, so it counts just the requests below.
  QSignalSpy spy(&selection, &ZdsShellSelection::select);
  selection.requestSelect(2);
  EXPECT_EQ(spy.count(), 0);
  selection.requestSelect(4);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toInt(), 4);
  // The owner has not rebuilt yet: asking again asks again, once per action.
  selection.requestSelect(4);
  EXPECT_EQ(spy.count(), 2);
  // A request leaves the current index alone; the repeat falls silent once the owner has set it.
  selection.setCurrentIndex(4);
  selection.requestSelect(4);
  EXPECT_EQ(spy.count(), 2);
}

TEST(ZdsShellSelectionTest, ShortcutsAreControlAndTheFirstNineDigits) {
  // Events are built by hand and passed straight to the static function, so the table needs no
  // window or focus.
  const auto key = [](int k, Qt::KeyboardModifiers modifiers) { return QKeyEvent(QEvent::KeyPress, k, modifiers); };
  const struct {
    int key;
    Qt::KeyboardModifiers modifiers;
    // The number of destinations, which bounds the valid digits: Control and 8 gives -1 with seven
    // of them.
    int count;
    int index;
  } cases[] = {
      {Qt::Key_1, Qt::ControlModifier, 7, 0},
      {Qt::Key_7, Qt::ControlModifier, 7, 6},
      {Qt::Key_8, Qt::ControlModifier, 7, -1},  // no eighth destination
      {Qt::Key_9, Qt::ControlModifier, 10, 8},
      {Qt::Key_0, Qt::ControlModifier, 10, -1},  // the tenth has no key
      {Qt::Key_2, Qt::ControlModifier | Qt::ShiftModifier, 7, -1},
      {Qt::Key_2, Qt::ControlModifier | Qt::AltModifier, 7, -1},
      {Qt::Key_2, Qt::ControlModifier | Qt::MetaModifier, 7, -1},
      {Qt::Key_2, Qt::ControlModifier | Qt::KeypadModifier, 7, -1},
      {Qt::Key_2, Qt::NoModifier, 7, -1},
      {Qt::Key_A, Qt::ControlModifier, 7, -1},
  };
  for (const auto& c : cases) {
    const QKeyEvent event = key(c.key, c.modifiers);
    EXPECT_EQ(ZdsShellSelection::shortcutIndex(event, c.count), c.index) << c.key << " " << c.modifiers;
  }
}

TEST(ZdsShellScopeTest, NoneOutsideAScaffoldAndTellsOnlyOnChange) {
  QQuickItem lone;
  EXPECT_EQ(ZdsShellScope::maybeOf(&lone), nullptr);
  EXPECT_EQ(ZdsRevealScope::maybeOf(&lone), nullptr);
  ZdsShellScope scope;
  auto* child = new QQuickItem(&scope);
  child->setParentItem(&scope);
  EXPECT_EQ(ZdsShellScope::maybeOf(child), &scope);
  QSignalSpy compact(&scope, &ZdsShellScope::isCompactChanged);
  QSignalSpy summary(&scope, &ZdsShellScope::accountSummaryChanged);
  // False is the initial value, so setting it must not signal.
  scope.setIsCompact(false);
  EXPECT_EQ(compact.count(), 0);
  scope.setIsCompact(true);
  EXPECT_EQ(compact.count(), 1);
  ZdsAccountSummary one;
  ZdsAccountSummary other;
  scope.setAccountSummary(&one);
  scope.setAccountSummary(&one);
  EXPECT_EQ(summary.count(), 1);
  // A change inside the same summary object is not a change of the scope.
  one.setDisplayName("Ada");
  EXPECT_EQ(summary.count(), 1);
  // Together with the rename above, this shows that the signal depends on which object is set.
  scope.setAccountSummary(&other);
  EXPECT_EQ(summary.count(), 2);
}

TEST(ZdsTabActivationTest, OutsideAnyPageItIsOne) {
  QQuickItem lone;
  EXPECT_DOUBLE_EQ(ZdsTabActivation::of(&lone), 1.0);
  ZdsTabActivation activation;
  EXPECT_DOUBLE_EQ(activation.value(), 1.0);
  auto* child = new QQuickItem(&activation);
  child->setParentItem(&activation);
  EXPECT_DOUBLE_EQ(ZdsTabActivation::of(child), 1.0);
}

TEST(ZdsTabActivationTest, TurningActiveRunsOver140MsWithTheDeceleratingEase) {
  ZdsTabActivation activation;
  qint64 now = 0;
  // The clock reads now by reference, so assigning to it moves time without waiting.
  activation.setClock([&] { return now; });
  activation.setActive(false);
  EXPECT_DOUBLE_EQ(activation.value(), 1.0);  // turning inactive changes nothing
  activation.setActive(true);
  EXPECT_TRUE(activation.running());
  EXPECT_DOUBLE_EQ(activation.value(), 0.0);
  now = 70;
  // No event loop runs here, so the frame is advanced by hand.
  activation.tick();
  // Progress is linear in time, 70 of 140 ms; the easing shows up in value alone.
  EXPECT_NEAR(activation.progress(), 0.5, 1e-9);
  // Emphasized decelerate: far past the middle at half time.
  EXPECT_GT(activation.value(), 0.8);
  EXPECT_LT(activation.value(), 1.0);
  now = 140;
  activation.tick();
  EXPECT_FALSE(activation.running());
  EXPECT_DOUBLE_EQ(activation.value(), 1.0);
}

TEST(ZdsTabActivationTest, UnderReducedMotionItJumpsToOne) {
  ReducedScope reduced;
  // Parented to the scope, through which it finds the reduced-motion setting, and owned by it,
  // hence new without delete.
  auto* activation = new ZdsTabActivation(&reduced.scope);
  activation->setParentItem(&reduced.scope);
  // Turned off first so that the next call is a real change to active.
  activation->setActive(false);
  activation->setActive(true);
  EXPECT_FALSE(activation->running());
  EXPECT_DOUBLE_EQ(activation->value(), 1.0);
}

TEST(ZdsShellFilamentTest, FirstTargetPlacesLaterOnesSpringAndStretch) {
  ZdsShellFilament filament;
  qint64 now = 0;
  filament.setClock([&] { return now; });
  filament.setVertical(true);
  filament.setLength(20);
  filament.setTarget(14);
  // No tick has run: the first target sets the position directly.
  EXPECT_DOUBLE_EQ(filament.position(), 14);
  EXPECT_EQ(filament.bar(), QRectF(0, 14, 3, 20));
  // A far move: the spring runs, the bar stretches but never past 1.6 times.
  filament.setTarget(14 + 6 * 70);
  double longest = 0;
  // Steps 8 ms at a time for one second; a single late tick would miss the peak speed that longest
  // has to catch.
  for (now = 8; now <= 1000; now += 8) {
    filament.tick();
    longest = std::max(longest, filament.drawnLength());
    EXPECT_LE(filament.drawnLength(), 32 + 1e-9);
    // Kept centred on the value.
    EXPECT_NEAR(filament.bar().center().y(), filament.position() + 10, 1e-9);
  }
  // Reaching 32 = 1.6 × 20 shows that the move is fast enough to hit the cap, so the bound checked
  // in the loop is really exercised.
  EXPECT_NEAR(longest, 32, 1e-6);
  EXPECT_NEAR(filament.position(), 434, 1e-3);
  // The plain length comes back once the speed has dropped to zero, so this also checks that the
  // spring has settled within the second.
  EXPECT_DOUBLE_EQ(filament.drawnLength(), 20);
}

TEST(ZdsShellFilamentTest, MirrorsTheVerticalBarAndJumpsUnderReducedMotion) {
  ReducedScope reduced;
  auto* filament = new ZdsShellFilament(&reduced.scope);
  filament->setParentItem(&reduced.scope);
  // The width matters for mirroring: 80 − 0 − 3 puts the bar at 77.
  filament->setSize({80, 500});
  filament->setVertical(true);
  filament->setRightToLeft(true);
  filament->setTarget(10);
  EXPECT_EQ(filament->bar(), QRectF(77, 10, 3, 20));
  filament->setTarget(300);
  // No tick has run since the new target, so a spring would still be near 10.
  EXPECT_DOUBLE_EQ(filament->position(), 300);
  EXPECT_DOUBLE_EQ(filament->drawnLength(), 20);
}

TEST(ZdsShellSelectionFillTest, SpringsItsTopWithoutStretchAndReachesTheEnd) {
  ZdsShellSelectionFill fill;
  qint64 now = 0;
  fill.setClock([&] { return now; });
  // The default fill width is negative, so the box takes the item's full 240.
  fill.setSize({240, 600});
  fill.setFillHeight(36);
  fill.setFillTop(2);
  EXPECT_EQ(fill.box(), QRectF(0, 2, 240, 36));
  fill.setFillTop(202);
  now = 100;
  fill.tick();
  EXPECT_GT(fill.currentTop(), 2);
  EXPECT_EQ(fill.box().height(), 36);
  // One large time step settles the spring: its progress follows the clock, not the number of
  // ticks.
  now = 2000;
  fill.tick();
  EXPECT_NEAR(fill.currentTop(), 202, 1e-3);
  // The rail's pill: 56 wide, 12 from the start edge (the right one in RTL).
  fill.setFillWidth(56);
  // 56 + 2 × 12 = 80, so this pill is centred and both directions give x 12.
  fill.setStartOffset(12);
  fill.setSize({80, 600});
  fill.setRightToLeft(true);
  EXPECT_NEAR(fill.box().x(), 12, 1e-9);
  fill.setRightToLeft(false);
  EXPECT_NEAR(fill.box().x(), 12, 1e-9);
  // An offset of 4 breaks that symmetry, so mirroring becomes visible: 20 instead of 4.
  fill.setStartOffset(4);
  fill.setRightToLeft(true);
  EXPECT_NEAR(fill.box().x(), 80 - 4 - 56, 1e-9);
}

}  // namespace
}  // namespace zelvane
