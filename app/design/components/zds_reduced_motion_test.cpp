// Under reduced motion the press never scales, a new trigger does not shake
// and the ring neither refills nor runs its comet; a disabled pressable never
// scales either.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPointingDevice>

#include "app/core/clock_fake.h"
#include "app/design/components/zds_motion_items.h"
#include "app/design/components/zds_segment_ring.h"
#include "app/design/zds_desktop_settings_fake.h"
#include "app/design/zds_mouse_tracker_fake.h"
#include "app/design/zds_scopes.h"

namespace zelvane {
namespace {

class AlwaysReduced final : public ZdsPlatformMotionQuery {
 public:
  bool prefersReducedMotion() override { return true; }
};

struct Pressable : ZdsPressable {
  using ZdsPressable::ZdsPressable;
  void send(QEvent::Type type, QPointF at) {
    QMouseEvent event(type, at, at, at, Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, {});
    childMouseEventFilter(this, &event);
  }
};

// A motion scope whose platform query asks for reduced motion; the scope
// reads the fakes it is given, so nothing is installed globally.
struct ReducedScope {
  FakeClock clock;
  FakeMouseTracker mouse{true};
  FakeDesktopSettings desktop;
  AlwaysReduced query;
  ZdsMotionScope scope{ZdsEnvironment{&clock, &mouse, &desktop, &query}};
};

TEST(ZdsReducedMotionTest, PressLeavesTheScaleAtOne) {
  ReducedScope reduced;
  ZdsMotionScope& scope = reduced.scope;
  ASSERT_TRUE(scope.reduced());
  auto* pressable = new Pressable(&scope);
  qint64 now = 0;
  pressable->setClock([&] { return now; });
  pressable->send(QEvent::MouseButtonPress, {10, 10});
  EXPECT_TRUE(pressable->pressed());
  EXPECT_EQ(pressable->scale(), 1.0);
  EXPECT_FALSE(pressable->scaleValue().target().has_value());
  now = 500;
  pressable->tick();
  EXPECT_EQ(pressable->scale(), 1.0);
}

TEST(ZdsPressableTest, DisabledNeverScalesAndEnabledSpringsBack) {
  Pressable pressable;
  qint64 now = 0;
  pressable.setClock([&] { return now; });
  pressable.setScales(false);
  for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    pressable.send(type, {5, 5});
    EXPECT_EQ(pressable.scale(), 1.0);
  }
  pressable.setScales(true);
  pressable.send(QEvent::MouseButtonPress, {5, 5});
  EXPECT_EQ(pressable.scaleValue().target(), 0.97);
  now = 100;
  pressable.tick();
  EXPECT_LT(pressable.scale(), 1.0);
  EXPECT_GT(pressable.scale(), 0.97);
  pressable.send(QEvent::MouseButtonRelease, {5, 5});
  EXPECT_EQ(pressable.scaleValue().target(), 1.0);
  now = 1000;
  pressable.tick();
  EXPECT_NEAR(pressable.scale(), 1.0, 1e-3);
}

TEST(ZdsReducedMotionTest, NoShakeNoRefillNoComet) {
  ReducedScope reduced;
  ZdsMotionScope& scope = reduced.scope;
  auto* shake = new ZdsShake(&scope);
  shake->setTrigger(1);
  EXPECT_EQ(shake->shakesStarted(), 0);

  struct Ring : ZdsSegmentRingItem {
    using ZdsSegmentRingItem::componentComplete;
  };
  auto* ring = new Ring;
  ring->setParentItem(&scope);
  ring->setTotal(30);
  ring->setLit(10);
  ring->componentComplete();
  ring->setCheckInStateIndex(static_cast<int>(ZdsCheckInState::pending));
  ring->applyUpdate();
  EXPECT_FALSE(ring->cometRunning());
  EXPECT_EQ(ring->cometValue(), 0);  // the comet stands still where it never ran
  ring->setLit(30);
  ring->setCheckInStateIndex(static_cast<int>(ZdsCheckInState::accepted));
  ring->applyUpdate();
  EXPECT_FALSE(ring->refillRunning());
  EXPECT_EQ(ring->refillValue(), 1);
  ring->setCheckInStateIndex(static_cast<int>(ZdsCheckInState::failed));
  ring->applyUpdate();
  EXPECT_EQ(ring->shakeCount(), 1);  // counted; the shake itself does not run
}

}  // namespace
}  // namespace zelvane
