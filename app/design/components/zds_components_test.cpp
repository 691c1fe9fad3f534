// The rules of the components on their values: the spring, the press
// release, the shake, button and icon-button measures, list and row geometry,
// pill colours, text scales, the filament's text and the avatar's initials.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <memory>

#include "app/design/components/zds_button.h"
#include "app/design/components/zds_component_rules.h"
#include "app/design/components/zds_motion_items.h"
#include "app/design/components/zds_spring.h"
#include "app/design/components/zds_tap_target.h"

namespace zelvane {
namespace {

// The theme helpers hand out references, and the button cases below store their addresses, so the
// resolved themes have to outlive the call.
const ZdsThemeData& touchTheme() { return *ZdsThemeData::resolve(ZdsRamp::touch, ZdsTargets::touch, ZdsScript::latin); }
const ZdsThemeData& pointerTheme() {
  return *ZdsThemeData::resolve(ZdsRamp::pointer, ZdsTargets::pointer, ZdsScript::latin);
}
// The mixed density: pointer type measures with finger-sized targets. It has values of its own,
// such as a regular button of 44 px between the 36 and 48 px of the other two themes.
const ZdsThemeData& pointerTouchTargets() {
  return *ZdsThemeData::resolve(ZdsRamp::pointer, ZdsTargets::touch, ZdsScript::latin);
}

TEST(ZdsSpringTest, PressSpringIsCriticallyDampedAndPopOvershoots) {
  // Arguments are the spring, the start, the target and the starting velocity. The simulation is
  // sampled every 5 ms over one second, with x taking seconds.
  const ZdsSpringSimulation press(ZdsMotion::press, 1.0, 0.97, 0);
  double lowest = 1.0;
  for (int ms = 0; ms <= 1000; ms += 5) lowest = std::min(lowest, press.x(ms / 1000.0));
  // The small tolerance admits only rounding error, so a spring that dips below its target fails
  // here.
  EXPECT_GE(lowest, 0.97 - 1e-9);  // no overshoot of its own
  EXPECT_NEAR(press.x(0), 1.0, 1e-12);
  EXPECT_TRUE(press.isDone(1.0));
  const ZdsSpringSimulation pop(ZdsMotion::pop, 0, 1, 0);
  double highest = 0;
  for (int ms = 0; ms <= 1000; ms += 5) highest = std::max(highest, pop.x(ms / 1000.0));
  // Unlike the press spring, this one has to pass its target of 1 by more than 0.02 before it
  // settles.
  EXPECT_GT(highest, 1.02);
  EXPECT_NEAR(pop.x(2.0), 1.0, 1e-3);
  // The velocity is the derivative of the position.
  EXPECT_NEAR(pop.dx(0.1), (pop.x(0.1001) - pop.x(0.0999)) / 0.0002, 1e-3);
}

TEST(ZdsSpringTest, ANewTargetStartsFromTheCurrentValueAndVelocity) {
  ZdsSpringValue value(1.0);
  // The last argument is the current time in milliseconds, on the same clock that advance uses.
  value.springTo(ZdsMotion::press, 0.97, 0);
  value.advance(50);
  const double mid = value.value();
  const double velocity = value.velocity();
  EXPECT_LT(mid, 1.0);
  EXPECT_LT(velocity, 0);
  // Retargets at the time of the last advance, so no time passes between the readings. That is why
  // the next two checks can ask for exact equality: position and velocity carry over untouched.
  value.springTo(ZdsMotion::press, 1.0, 50);
  EXPECT_EQ(value.value(), mid);
  EXPECT_EQ(value.velocity(), velocity);
  value.advance(60);
  // The carried velocity still points down, so 10 ms later the value lies below mid although the
  // target is now above it. Restarting from zero velocity would make it rise at once.
  EXPECT_LT(value.value(), mid);  // still moving down for a moment: a smooth reversal
}

TEST(ZdsPressTrackerTest, ReleasesOnlyBeyondEighteenPixels) {
  ZdsPressTracker tracker;
  tracker.down({100, 100});
  // Exactly 18 px from the press point is still inside; the limit itself does not release.
  EXPECT_FALSE(tracker.move({118, 100}));
  EXPECT_TRUE(tracker.pressed());
  // move returns true only for the step that ends the press, which lets a caller react once.
  EXPECT_TRUE(tracker.move({118.01, 100}));
  EXPECT_FALSE(tracker.pressed());
  EXPECT_FALSE(tracker.move({300, 300}));  // nothing more after the release
  ZdsPressTracker diagonal;
  diagonal.down({0, 0});
  // Each axis moves about 12.73 px, which is 18 px in a straight line. Adding the two axes would
  // give about 25.5 and release wrongly, so this pins the Euclidean distance.
  EXPECT_FALSE(diagonal.move({18 / std::sqrt(2.0), 18 / std::sqrt(2.0)}));
}

TEST(ZdsShakeTest, OffsetsVanishAtBothEndsAndPeakInBetween) {
  // Both ends are compared exactly, so the shaken item starts and stops at its true place with no
  // leftover fraction.
  EXPECT_EQ(ZdsShake::offsetAt(0, 4), 0);
  EXPECT_EQ(ZdsShake::offsetAt(1, 4), 0);
  // With an amplitude of 4 the swing is 4 × 0.875 = 3.5 one way here and 4 × 0.625 = 2.5 the other
  // way at 0.375: the peaks alternate in sign and shrink by the share of time already gone.
  EXPECT_NEAR(ZdsShake::offsetAt(0.125, 4), 4 * 0.875, 1e-12);
  EXPECT_NEAR(ZdsShake::offsetAt(0.375, 4), -4 * 0.625, 1e-12);
}

TEST(ZdsShakeTest, OnlyANewNonEmptyTriggerShakes) {
  ZdsShake shake;
  qint64 now = 0;
  // The clock has to be replaced before the first trigger, because the shake takes its start time
  // from it.
  shake.setClock([&] { return now; });
  shake.setTrigger(1);
  EXPECT_EQ(shake.shakesStarted(), 1);
  // Setting an equal value again is no change, so a rebinding with the same trigger does not
  // restart the shake.
  shake.setTrigger(1);
  EXPECT_EQ(shake.shakesStarted(), 1);
  // Clearing the trigger starts nothing, and it does not stop the running shake either, as the
  // offset at 30 ms shows.
  shake.setTrigger(QVariant());
  EXPECT_EQ(shake.shakesStarted(), 1);
  // 30 ms of the 240 ms run is a progress of 0.125, the first peak.
  now = 30;
  shake.tick();
  EXPECT_NEAR(shake.offset(), ZdsShake::offsetAt(0.125, 4), 1e-9);
  now = 240;
  shake.tick();
  EXPECT_EQ(shake.offset(), 0);
  EXPECT_FALSE(shake.shaking());
  // A finished shake leaves the item ready: the next different value starts another one.
  shake.setTrigger(2);
  EXPECT_EQ(shake.shakesStarted(), 2);
}

TEST(ZdsButtonLayoutTest, HeightsAndHitAreasPerSizeAndDensity) {
  struct Case {
    const ZdsThemeData* theme;
    ZdsButtonSize size;
    double height, hit;
  };
  // A hit value of 0 means that the body needs no enlarged area. That holds where the height
  // already reaches the minimum target, 48 px for touch targets and 40 px for pointer targets: a
  // regular touch button is 48 high and gets 0, while the mixed theme's 44 px one gets 48.
  const Case cases[] = {
      {&touchTheme(), ZdsButtonSize::small, 32, 48},          {&touchTheme(), ZdsButtonSize::regular, 48, 0},
      {&touchTheme(), ZdsButtonSize::large, 52, 0},           {&pointerTheme(), ZdsButtonSize::small, 28, 40},
      {&pointerTheme(), ZdsButtonSize::regular, 36, 40},      {&pointerTheme(), ZdsButtonSize::large, 40, 0},
      {&pointerTouchTargets(), ZdsButtonSize::small, 32, 48}, {&pointerTouchTargets(), ZdsButtonSize::regular, 44, 48},
      {&pointerTouchTargets(), ZdsButtonSize::large, 48, 0},
  };
  for (const Case& c : cases) {
    const auto buttonLayout = ZdsButtonLayout::of(ZdsButtonVariant::primary, c.size, *c.theme, false, true);
    EXPECT_EQ(buttonLayout.height, c.height);
    EXPECT_EQ(buttonLayout.hitMinHeight, c.hit);
  }
  const auto ghost = ZdsButtonLayout::of(ZdsButtonVariant::ghost, ZdsButtonSize::small, touchTheme(), false, true);
  EXPECT_EQ(ghost.horizontalInset, 8);
  EXPECT_EQ(ghost.glyphSize, 16);
  EXPECT_EQ(ghost.labelStyle, "label");
  // The hover underline belongs to the pointer theme; the same small ghost on touch has none.
  EXPECT_FALSE(ghost.underlineOnHover);
  EXPECT_TRUE(
      ZdsButtonLayout::of(ZdsButtonVariant::ghost, ZdsButtonSize::small, pointerTheme(), false, true).underlineOnHover);
  // Large buttons change their label style by theme: the touch theme has a bigger one, while the
  // pointer theme stays with the regular style.
  EXPECT_EQ(ZdsButtonLayout::of(ZdsButtonVariant::primary, ZdsButtonSize::large, touchTheme(), false, true).labelStyle,
            "buttonLarge");
  EXPECT_EQ(
      ZdsButtonLayout::of(ZdsButtonVariant::primary, ZdsButtonSize::large, pointerTheme(), false, true).labelStyle,
      "button");
}

TEST(ZdsButtonLayoutTest, ColoursOfTheVariants) {
  const auto c = [](ZdsButtonVariant v, bool hero, bool enabled) {
    return ZdsButtonLayout::colorsOf(v, hero, enabled);
  };
  EXPECT_EQ(c(ZdsButtonVariant::primary, false, true).background.rgba(), 0xFF17120Bu);
  // Gold is reported through a flag, so a view has to look at gradient and not only at the
  // background colour.
  EXPECT_TRUE(c(ZdsButtonVariant::gold, false, true).gradient);
  // 0x1A is 26 of 255, the rounded alpha for 0.10.
  EXPECT_EQ(c(ZdsButtonVariant::onDark, false, true).background.rgba(), 0x1AFFFFFFu);
  // destructive and danger share one red: the first uses it for the label, the second for the
  // fill.
  EXPECT_EQ(c(ZdsButtonVariant::destructive, false, true).foreground.rgba(), 0xFFA3332Fu);
  EXPECT_EQ(c(ZdsButtonVariant::danger, false, true).background.rgba(), 0xFFA3332Fu);
  // Disabled primary: fill + muted ink; on the hero surface white at 0.10 and 0xFFC9C0B0.
  EXPECT_EQ(c(ZdsButtonVariant::primary, false, false).background.rgba(), 0xFFEAE7E1u);
  EXPECT_EQ(c(ZdsButtonVariant::primary, false, false).foreground.rgba(), 0xFF8A857Cu);
  EXPECT_EQ(c(ZdsButtonVariant::primary, true, false).background.rgba(), 0x1AFFFFFFu);
  EXPECT_EQ(c(ZdsButtonVariant::primary, true, false).foreground.rgba(), 0xFFC9C0B0u);
  // A disabled destructive button stays without a fill, unlike the disabled primary above.
  EXPECT_EQ(c(ZdsButtonVariant::destructive, false, false).background.alpha(), 0);
  // The gloss only while enabled; a ghost label keeps the ink even disabled.
  EXPECT_TRUE(ZdsButtonLayout::of(ZdsButtonVariant::gold, ZdsButtonSize::regular, touchTheme(), false, true).gloss);
  EXPECT_FALSE(ZdsButtonLayout::of(ZdsButtonVariant::gold, ZdsButtonSize::regular, touchTheme(), false, false).gloss);
  // On the hero surface that ink is white, so a disabled ghost has the same label colour there as
  // an enabled one.
  EXPECT_EQ(ZdsButtonLayout::of(ZdsButtonVariant::ghost, ZdsButtonSize::small, touchTheme(), true, false)
                .colors.foreground.rgba(),
            0xFFFFFFFFu);
}

TEST(ZdsButtonLayoutTest, IconButtonSides) {
  EXPECT_EQ(ZdsIconButtonLayout::of(touchTheme(), false).side, 40);
  // The minimum hit side exceeds the visible side by 8 px on touch and by 4 px on pointer, so taps
  // just outside the drawn button still count.
  EXPECT_EQ(ZdsIconButtonLayout::of(touchTheme(), false).hitMinSide, 48);
  EXPECT_EQ(ZdsIconButtonLayout::of(touchTheme(), false).glyphSize, 20);
  EXPECT_EQ(ZdsIconButtonLayout::of(pointerTheme(), false).side, 36);
  EXPECT_EQ(ZdsIconButtonLayout::of(pointerTheme(), false).hitMinSide, 40);
  EXPECT_EQ(ZdsIconButtonLayout::of(pointerTheme(), false).glyphSize, 18);
  EXPECT_EQ(ZdsIconButtonLayout::of(pointerTheme(), true).color.rgba(), 0xFFFFFFFFu);
}

TEST(ZdsFocusRingTest, RingRunsOffsetPlusOneFromTheEdge) {
  // Offset 2: 3 px outside; -2: 1 px inside; -3: 2 px inside.
  EXPECT_EQ(zdsFocusRingPath({100, 40}, 40, false, 2).boundingRect(), QRectF(-3, -3, 106, 46));
  // A negative offset moves the ring inward: -2 + 1 gives 1 px on each side, so 100 × 40 shrinks
  // to 98 × 38.
  EXPECT_EQ(zdsFocusRingPath({100, 40}, 10, false, -2).boundingRect(), QRectF(1, 1, 98, 38));
  EXPECT_EQ(zdsFocusRingPath({60, 60}, 24, false, -3).boundingRect(), QRectF(2, 2, 56, 56));
  // The circle variant ignores the corner radius for its extent: a 40 px box grows by 3 px on each
  // side to 46.
  EXPECT_EQ(zdsFocusRingPath({40, 40}, 12, true, 2).boundingRect(), QRectF(-3, -3, 46, 46));
  EXPECT_EQ(ZdsInkColors::of(true).ring.rgba(), 0xFFE8CC86u);
  EXPECT_EQ(ZdsInkColors::of(false).ring.rgba(), 0xFF0E0D0Bu);
  // Alpha is stored in 8 bits, so 0.04 × 255 = 10.2 becomes 10, and 0.12 × 255 = 30.6 below
  // becomes 31.
  EXPECT_EQ(ZdsInkColors::of(false).hover.alpha(), 10);     // 0.04
  EXPECT_EQ(ZdsInkColors::of(true).highlight.alpha(), 31);  // 0.12
}

TEST(ZdsTapTargetTest, InkShapeChangesMoveThereOverTwoHundredMilliseconds) {
  // Declared first so that it is destroyed last: the component and the created object both depend
  // on the engine.
  QQmlEngine engine;
  // Makes the QML module that is embedded in the resources visible to the import below.
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQmlComponent component(&engine);
  component.setData("import Zelvane\nZdsTapTarget { width: 40; height: 30; radius: 8 }", QUrl());
  // create() returns a parentless object owned by the caller, or null when the QML fails to load.
  // The cast passes the null on, and the assertion then prints the component's errors.
  std::unique_ptr<QObject> object(component.create());
  auto* tap = qobject_cast<ZdsTapTarget*>(object.get());
  ASSERT_NE(tap, nullptr) << component.errorString().toStdString();
  qint64 now = 1000;
  // Replaced before any shape change, so the animation below runs on test time and every reading
  // is exact.
  tap->setClock([&now] { return now; });
  // The first values are the shape at once.
  EXPECT_EQ(tap->inkCornerRadii(), QPointF(8, 8));

  tap->setCircle(true);  // to the ellipse of the 40 × 30 box
  // No time has passed yet, so the shape still has its old corners and does not jump.
  EXPECT_EQ(tap->inkCornerRadii(), QPointF(8, 8));
  now += 100;
  // Halfway through the 200 ms, both radii are midway: (8 + 20) / 2 = 14 and (8 + 15) / 2 = 11.5.
  // The two axes move separately because the target ellipse is not round.
  EXPECT_EQ(tap->inkCornerRadii(), QPointF(14, 11.5));
  now += 100;
  EXPECT_EQ(tap->inkCornerRadii(), QPointF(20, 15));
  // Corner radii of half the width and half the height still span the whole box.
  EXPECT_EQ(tap->inkShape().boundingRect(), QRectF(0, 0, 40, 30));

  // A change in flight starts from where the shape is.
  tap->setCircle(false);
  now += 50;
  // 50 of 200 ms back towards (8, 8) puts the corners at 20 - 12 / 4 = 17 and 15 - 7 / 4 = 13.25.
  // The new radius starts from there and takes a full 200 ms of its own, not the 150 ms that were
  // left.
  tap->setRadius(4);
  EXPECT_EQ(tap->inkCornerRadii(), QPointF(17, 13.25));
  now += 200;
  EXPECT_EQ(tap->inkCornerRadii(), QPointF(4, 4));
}

TEST(ZdsListGeometryTest, BleedAndDividerInsets) {
  const auto touch = ZdsListGeometry::of(touchTheme(), true);
  EXPECT_EQ(touch.bleed, 0);
  // No bleed, so the 48 is the theme's 36 px leading tile plus the 12 px gap; the pointer list
  // gets 10 + 20 + 12 = 42.
  EXPECT_EQ(touch.dividerStart, 48);
  EXPECT_EQ(touch.dividerEnd, 0);
  const auto pointer = ZdsListGeometry::of(pointerTheme(), true);
  EXPECT_EQ(pointer.bleed, 10);
  EXPECT_EQ(pointer.dividerStart, 42);
  EXPECT_EQ(pointer.dividerEnd, 10);
  // Without insets the divider starts at the bleed, level with the list's own edge and not with
  // the overhanging column.
  EXPECT_EQ(ZdsListGeometry::of(pointerTheme(), false).dividerStart, 10);
  EXPECT_EQ(ZdsListGeometry::of(touchTheme(), false).dividerStart, 0);
  // A pointer list in a 300 px slot is 320 px wide.
  EXPECT_EQ(300 + 2 * pointer.bleed, 320);
}

TEST(ZdsRowGeometryTest, HeightsRadiiAndTheLargeTextRule) {
  EXPECT_EQ(ZdsRowGeometry::of(touchTheme(), false, 1).minHeight, 52);
  EXPECT_EQ(ZdsRowGeometry::of(touchTheme(), true, 1).minHeight, 60);
  // The two-line pointer row is as high as the one-line touch row, so theme and subtitle both have
  // to be passed on correctly.
  EXPECT_EQ(ZdsRowGeometry::of(pointerTheme(), true, 1).minHeight, 52);
  EXPECT_EQ(ZdsRowGeometry::of(pointerTouchTargets(), false, 1).minHeight, 48);
  EXPECT_EQ(ZdsRowGeometry::of(touchTheme(), false, 1).radius, 0);
  EXPECT_EQ(ZdsRowGeometry::of(pointerTheme(), false, 1).radius, 10);
  // The limit is inclusive: 1.3 lifts the line limit and 1.29 keeps it.
  EXPECT_TRUE(ZdsRowGeometry::of(touchTheme(), true, 1.3).subtitleUnlimited);
  EXPECT_FALSE(ZdsRowGeometry::of(touchTheme(), true, 1.29).subtitleUnlimited);
}

TEST(ZdsPillColorsTest, HeroAlwaysGetsTheTranslucentBackground) {
  // Asks for hero and plain together, the one combination in which the two flags disagree about
  // the background.
  const auto plainHero = ZdsPillColors::of(ZdsTone::success, true, true, touchTheme());
  EXPECT_EQ(plainHero.background.rgba(), 0x1AFFFFFFu);
  EXPECT_EQ(plainHero.text.rgba(), 0xFFFFFFFFu);
  EXPECT_EQ(plainHero.dot.rgba(), ZdsColors::tone(ZdsTone::success).onDarkAccent);
  const auto plain = ZdsPillColors::of(ZdsTone::success, false, true, pointerTheme());
  EXPECT_EQ(plain.background.alpha(), 0);
  // The insets follow the background: without one, the text starts at the pill's own edge.
  EXPECT_EQ(plain.startInset, 0);
  EXPECT_EQ(plain.minHeight, 22);
  const auto tinted = ZdsPillColors::of(ZdsTone::warning, false, false, touchTheme());
  EXPECT_EQ(tinted.background.rgba(), ZdsColors::tone(ZdsTone::warning).background);
  EXPECT_EQ(tinted.startInset, 8);
  EXPECT_EQ(tinted.endInset, 10);
  EXPECT_EQ(tinted.minHeight, 24);
}

TEST(ZdsComponentRulesTest, TextScalesNoticeGlyphsAndFilament) {
  EXPECT_EQ(ZdsComponentRules::textScaleFor(30, 2.0), 1.35);
  EXPECT_EQ(ZdsComponentRules::textScaleFor(16, 2.0), 2.0);
  // The cap only lowers a scale. A display size of 24 with an ambient 1.2 stays below 1.35 and
  // passes unchanged.
  EXPECT_EQ(ZdsComponentRules::textScaleFor(24, 1.2), 1.2);
  EXPECT_EQ(ZdsComponentRules::wordmarkScale(2.0), 1.15);
  EXPECT_EQ(ZdsComponentRules::wordmarkScale(1.0), 1.0);
  EXPECT_EQ(ZdsComponentRules::noticeGlyph(ZdsTone::success), "checkCircle");
  EXPECT_EQ(ZdsComponentRules::noticeGlyph(ZdsTone::warning), "alertCircle");
  EXPECT_EQ(ZdsComponentRules::noticeGlyph(ZdsTone::critical), "alertCircle");
  // Stands for the tones without a case of their own, which share the info glyph.
  EXPECT_EQ(ZdsComponentRules::noticeGlyph(ZdsTone::brand), "info");
  EXPECT_EQ(ZdsComponentRules::filamentText(1.3), "100%");
  EXPECT_EQ(ZdsComponentRules::filamentValue(1.3), 1.0);
  // 0.125 is exact in binary, so this really tests the half: 12.5 rounds up to 13.
  EXPECT_EQ(ZdsComponentRules::filamentText(0.125), "13%");
  // Clamping comes before formatting, so out-of-range values never show a minus sign or more than
  // 100%.
  EXPECT_EQ(ZdsComponentRules::filamentText(-1), "0%");
}

TEST(ZdsAvatarTest, InitialsFromGraphemeClusters) {
  // Only the first two pieces count: the mail address splits into four and gives MR, and three
  // names give AM. The escaped entries check that a cluster of several code points stays whole: a
  // letter with a combining accent, an emoji joined to another, and a flag made of two code
  // points. Cutting after one QChar would split them.
  const std::pair<QString, QString> cases[] = {
      {"Anna Rossi", "AR"},
      {"anna", "A"},
      {"Jean-Luc Picard", "JL"},  // the two parts of the hyphenated first name
      {"Élodie", "É"},
      {"  ", "?"},
      {"", "?"},
      {"--", "?"},
      {"mario.rossi@example.org", "MR"},
      {"mario_rossi", "MR"},
      {QString::fromUtf8("e\xCC\x81mile zola"), QString::fromUtf8("E\xCC\x81Z")},  // e + combining acute
      {QString::fromUtf8("\xF0\x9F\x98\x80 smile"), QString::fromUtf8("\xF0\x9F\x98\x80S")},
      {QString::fromUtf8("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB dev"),
       QString::fromUtf8("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"
                         "D")},  // one ZWJ sequence
      {QString::fromUtf8("\xF0\x9F\x87\xAE\xF0\x9F\x87\xB9"), QString::fromUtf8("\xF0\x9F\x87\xAE\xF0\x9F\x87\xB9")},
      {QString::fromUtf8("\xC3\xB1o\xC3\xB1o"), QString::fromUtf8("\xC3\x91")},
      {"anna\tmaria\nrossi", "AM"},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(ZdsComponentRules::initials(name), expected) << name.toStdString();
  }
}

}  // namespace
}  // namespace zelvane
