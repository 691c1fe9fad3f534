// The controls theme: one built theme per key, the field insets of each
// density, the state colours of the buttons and selection controls, the
// overlay alphas, the page transitions per platform and under reduced motion.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <map>

#include "app/design/controls/zds_material_theme.h"
#include "app/design/controls/zds_page_transitions.h"
#include "app/design/controls/zds_seed_scheme.h"
#include "app/design/controls/zds_theme_scope.h"
#include "app/design/controls/zelvane_theme.h"

namespace zelvane {
namespace {

using S = ZdsControlState;

// Builds a light theme from the four parts of the key that most often vary, with the targets
// second where ZdsTheme::light takes them last. No platform is passed, so light() uses its
// default. The tests do not delete the result, since it is the shared cached object.
const ZdsMaterialTheme* theme(ZdsRamp ramp, ZdsTargets targets, bool reduced = false,
                              ZdsScript script = ZdsScript::latin) {
  return ZdsTheme::light(ramp, reduced, script, targets);
}

TEST(ZdsMaterialThemeTest, SameKeyYieldsTheIdenticalThemeAndEachKeyIsBuiltOnce) {
  const ZdsMaterialTheme* first = theme(ZdsRamp::pointer, ZdsTargets::pointer, false, ZdsScript::arabic);
  // Read after the first request, so the build of that theme is already counted. Other tests in
  // the same process may have filled the cache before, hence the comparison with this count and
  // not with a fixed number.
  const int count = ZdsTheme::cachedCount();
  EXPECT_EQ(theme(ZdsRamp::pointer, ZdsTargets::pointer, false, ZdsScript::arabic), first);
  EXPECT_EQ(ZdsTheme::cachedCount(), count);
  // Every part of the key selects another theme.
  EXPECT_NE(theme(ZdsRamp::touch, ZdsTargets::pointer, false, ZdsScript::arabic), first);
  EXPECT_NE(theme(ZdsRamp::pointer, ZdsTargets::touch, false, ZdsScript::arabic), first);
  EXPECT_NE(theme(ZdsRamp::pointer, ZdsTargets::pointer, true, ZdsScript::arabic), first);
  EXPECT_NE(theme(ZdsRamp::pointer, ZdsTargets::pointer, false, ZdsScript::latin), first);
  // The helper has no platform parameter, so this line calls light() directly. It needs iOS to
  // differ from the default platform, which holds: the default theme has the fadeForwards
  // transition and iOS maps to horizontalSlide.
  EXPECT_NE(ZdsTheme::light(ZdsRamp::pointer, false, ZdsScript::arabic, ZdsTargets::pointer, ZdsPlatform::iOS), first);
  // The theme data is its extension, the cached one of (ramp, targets, script).
  EXPECT_EQ(first->extension(), ZdsThemeData::resolve(ZdsRamp::pointer, ZdsTargets::pointer, ZdsScript::arabic));
}

TEST(ZdsMaterialThemeTest, FieldInsetsAndDensityFollowTheTargets) {
  // The horizontal inset goes with the ramp (16 touch, 12 pointer); the vertical inset, the dense
  // flag and the density name go with the targets. The mixed row separates the two: a pointer ramp
  // with touch targets has 12 across and 13 down.
  struct Case {
    ZdsRamp ramp;
    ZdsTargets targets;
    double horizontal, vertical;
    bool dense;
    QString density;
  };
  const Case cases[] = {
      {ZdsRamp::touch, ZdsTargets::touch, 16, 13, false, "standard"},
      {ZdsRamp::pointer, ZdsTargets::pointer, 12, 9, true, "compact"},
      {ZdsRamp::pointer, ZdsTargets::touch, 12, 13, false, "standard"},
  };
  for (const Case& c : cases) {
    const ZdsMaterialTheme* t = theme(c.ramp, c.targets);
    SCOPED_TRACE(c.density.toStdString() + (c.ramp == ZdsRamp::touch ? " touch ramp" : " pointer ramp"));
    EXPECT_EQ(t->setting("inputDecoration", "contentPaddingHorizontal").toDouble(), c.horizontal);
    EXPECT_EQ(t->setting("inputDecoration", "contentPaddingVertical").toDouble(), c.vertical);
    EXPECT_EQ(t->setting("inputDecoration", "dense").toBool(), c.dense);
    EXPECT_EQ(t->general().value("visualDensity").toString(), c.density);
    EXPECT_EQ(t->setting("inputDecoration", "radius").toDouble(), t->extension()->metrics().radius);
  }
}

TEST(ZdsMaterialThemeTest, SplashOnlyWithTouchTargetsAndMotion) {
  // The first line is touch with motion. The second turns on reduced motion alone, the third moves
  // ramp and targets to pointer, and either change is enough to switch the splash off.
  EXPECT_TRUE(theme(ZdsRamp::touch, ZdsTargets::touch)->general().value("inkSplash").toBool());
  EXPECT_FALSE(theme(ZdsRamp::touch, ZdsTargets::touch, true)->general().value("inkSplash").toBool());
  EXPECT_FALSE(theme(ZdsRamp::pointer, ZdsTargets::pointer)->general().value("inkSplash").toBool());
}

TEST(ZdsMaterialThemeTest, StateColoursOfTheControls) {
  const ZdsMaterialTheme* t = theme(ZdsRamp::pointer, ZdsTargets::pointer);
  // The states are a bitwise OR of ZdsControlState flags, with 0 for the control at rest. The
  // colour is 0xAARRGGBB, so its top byte is the opacity.
  struct Case {
    const char* key;
    int states;
    QRgb colour;
  };
  // Rows with two flags fix which state wins: disabled over hovered on the filled button, error
  // over focused on the field border. A selected and disabled segment keeps the selected colour at
  // alpha 0x61, 97 of 255 or about 38 percent. A list tile both hovered and focused has alpha
  // 0x0F, not the 0x0A of hover alone. An unknown key resolves to full transparency.
  const Case cases[] = {
      {"filledButton.background", 0, 0xFF17120B},
      {"filledButton.background", S::Hovered, 0xFF2A2318},
      {"filledButton.background", S::Disabled, 0xFFEAE7E1},
      {"filledButton.background", S::Disabled | S::Hovered, 0xFFEAE7E1},
      {"filledButton.foreground", 0, 0xFFFFFFFF},
      {"filledButton.foreground", S::Disabled, 0xFF8A857C},
      {"outlinedButton.background", S::Disabled, 0xFFEAE7E1},
      {"outlinedButton.foreground", 0, 0xFF0E0D0B},
      {"outlinedButton.foreground", S::Disabled, 0xFF8A857C},
      {"textButton.foreground", S::Disabled, 0xFF8A857C},
      {"inputDecoration.border", 0, 0xFF8A857C},
      {"inputDecoration.border", S::Focused, 0xFF0E0D0B},
      {"inputDecoration.border", S::Error, 0xFFA3332F},
      {"inputDecoration.border", S::Error | S::Focused, 0xFFA3332F},
      {"inputDecoration.border", S::Disabled, 0xFFE3E0DA},
      {"chip.background", 0, 0xFFEAE7E1},
      {"chip.background", S::Disabled, 0xFFEAE7E1},
      {"chip.background", S::Selected, 0xFF17120B},
      {"segmentedButton.background", 0, 0xFFEAE7E1},
      {"segmentedButton.background", S::Selected, 0xFF17120B},
      {"segmentedButton.background", S::Selected | S::Disabled, 0x6117120B},
      {"segmentedButton.foreground", S::Selected, 0xFFFFFFFF},
      {"segmentedButton.foreground", S::Disabled, 0xFF8A857C},
      {"segmentedButton.foreground", 0, 0xFF0E0D0B},
      {"switch.track", S::Selected, 0xFF17120B},
      {"switch.track", 0, 0xFFD9D6CF},
      {"switch.trackOutline", 0, 0xFF8A857C},
      {"switch.thumb", S::Selected, 0xFFFFFFFF},
      {"checkbox.fill", S::Selected, 0xFF17120B},
      {"checkbox.fill", 0, 0x00000000},
      {"radio.fill", S::Selected, 0xFF17120B},
      {"radio.fill", 0, 0xFF8A857C},
      {"listTile.overlay", S::Hovered, 0x0A0E0D0B},
      {"listTile.overlay", S::Hovered | S::Focused, 0x0F0E0D0B},
      {"listTile.overlay", S::Pressed, 0x00000000},
      {"unknown.key", 0, 0x00000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t->stateRgba(c.key, c.states), c.colour) << c.key << " in states " << c.states;
  }
}

TEST(ZdsMaterialThemeTest, OverlayReplacesTheAlphaByState) {
  const ZdsStateColor overlay = ZdsTheme::overlay(0xFFFFFFFF);
  // The combined flags pin the order pressed, hovered, focused: 0x1A with all three, 0x0D once
  // pressed is gone, 0x14 for focus alone. Hover thus hides the stronger focus tint, while in the
  // list tile overlay focus changes the hover value.
  EXPECT_EQ(overlay.resolve(S::Pressed | S::Hovered | S::Focused), 0x1AFFFFFFu);
  EXPECT_EQ(overlay.resolve(S::Hovered | S::Focused), 0x0DFFFFFFu);
  EXPECT_EQ(overlay.resolve(S::Focused), 0x14FFFFFFu);
  EXPECT_EQ(overlay.resolve(0), 0x00000000u);
  EXPECT_EQ(ZdsTheme::overlay(0xFF0E0D0B).resolve(S::Pressed), 0x1A0E0D0Bu);
  const ZdsMaterialTheme* t = theme(ZdsRamp::touch, ZdsTargets::touch);
  EXPECT_EQ(t->stateRgba("filledButton.overlay", S::Hovered), 0x0DFFFFFFu);
  EXPECT_EQ(t->stateRgba("segmentedButton.overlay", S::Pressed), 0x1A0E0D0Bu);
}

TEST(ZdsMaterialThemeTest, ColourSchemeAndComponentSettings) {
  const ZdsMaterialTheme* t = theme(ZdsRamp::touch, ZdsTargets::touch);
  // A role absent from the map would read as an invalid QColor, whose rgba() is opaque black,
  // 0xFF000000. So even the 0x00000000 expected of surfaceTint needs a transparent colour stored
  // under that name.
  const auto scheme = [&](const char* role) { return t->colorScheme().value(role).value<QColor>().rgba(); };
  EXPECT_EQ(scheme("primary"), 0xFF17120Bu);
  EXPECT_EQ(scheme("secondary"), 0xFFC9A961u);
  EXPECT_EQ(scheme("onSecondaryContainer"), 0xFF7A5718u);
  EXPECT_EQ(scheme("scrim"), 0x660E0D0Bu);
  EXPECT_EQ(scheme("inversePrimary"), 0xFFE8CC86u);
  EXPECT_EQ(scheme("surfaceTint"), 0x00000000u);
  EXPECT_EQ(t->setting("textSelection", "selection").value<QColor>().rgba(), 0x59C9A961u);
  EXPECT_EQ(t->setting("filledButton", "minimumHeight").toDouble(), 48);
  EXPECT_EQ(t->setting("filledButton", "paddingHorizontal").toDouble(), 20);
  EXPECT_EQ(t->setting("segmentedButton", "minimumHeight").toDouble(), 40);
  EXPECT_EQ(t->setting("bottomSheet", "barrier").value<QColor>().rgba(), 0x660E0D0Bu);
  EXPECT_EQ(t->setting("tooltip", "waitMs").toInt(), 400);
  EXPECT_EQ(t->setting("popupMenu", "shadow").value<QColor>().rgba(), 0x4017120Bu);
  EXPECT_EQ(t->setting("scrollbar", "thumb").value<QColor>().rgba(), 0x808A857Cu);
  EXPECT_EQ(t->setting("card", "radius").toInt(), 20);
  EXPECT_EQ(t->general().value("focus").value<QColor>().rgba(), 0x0F0E0D0Bu);
  EXPECT_EQ(t->general().value("hover").value<QColor>().rgba(), 0x0A0E0D0Bu);
}

TEST(ZdsMaterialThemeTest, FloatingSnackBarsSitAtTheToolkitsInsetByDefault) {
  const ZdsMaterialTheme* theme =
      ZdsTheme::light(ZdsRamp::touch, false, ZdsScript::latin, ZdsTargets::touch, ZdsPlatform::android);
  EXPECT_EQ(theme->snackBarInset(), QMarginsF(15, 5, 15, 10));
  // The inset can be read in two ways, through snackBarInset() and as a nested map in the snackBar
  // settings, and both have to give the same four numbers.
  const QVariantMap inset = theme->setting("snackBar", "insetPadding").toMap();
  EXPECT_DOUBLE_EQ(inset.value("left").toDouble(), 15);
  EXPECT_DOUBLE_EQ(inset.value("top").toDouble(), 5);
  EXPECT_DOUBLE_EQ(inset.value("right").toDouble(), 15);
  EXPECT_DOUBLE_EQ(inset.value("bottom").toDouble(), 10);
}

TEST(ZdsMaterialThemeTest, ADerivedThemeReplacesOnlyTheSnackBarInset) {
  const ZdsMaterialTheme* base =
      ZdsTheme::light(ZdsRamp::touch, false, ZdsScript::latin, ZdsTargets::touch, ZdsPlatform::android);
  // Counted after the base is fetched, so that building the base cannot raise the number. The
  // derived theme must stay out of the cache, whose key has no inset.
  const int cached = ZdsTheme::cachedCount();
  // The derived theme becomes a child of this object, and a QObject deletes its children when it
  // is destroyed. The test therefore frees nothing itself, and the derived pointer is valid only
  // as long as the owner lives.
  QObject owner;
  const ZdsMaterialTheme* derived = ZdsTheme::withSnackBarInset(*base, QMarginsF(16, 8, 16, 292), &owner);
  EXPECT_EQ(derived->parent(), &owner);
  EXPECT_EQ(derived->snackBarInset(), QMarginsF(16, 8, 16, 292));
  // The base is the shared cached object, so deriving from it must leave its own inset as it was
  // for other holders.
  EXPECT_EQ(base->snackBarInset(), QMarginsF(15, 5, 15, 10));
  EXPECT_EQ(ZdsTheme::cachedCount(), cached);
  // Everything else is the base's.
  EXPECT_EQ(derived->extension(), base->extension());
  EXPECT_EQ(derived->general(), base->general());
  EXPECT_EQ(derived->colorScheme(), base->colorScheme());
  EXPECT_EQ(derived->stateRgba("filledButton.background", S::Pressed),
            base->stateRgba("filledButton.background", S::Pressed));
  for (const QString& name : base->components().keys()) {
    if (name == "snackBar") continue;
    EXPECT_EQ(derived->components().value(name), base->components().value(name)) << name.toStdString();
  }
  QVariantMap snackBar = derived->components().value("snackBar").toMap();
  QVariantMap baseSnackBar = base->components().value("snackBar").toMap();
  snackBar.remove("insetPadding");
  baseSnackBar.remove("insetPadding");
  EXPECT_EQ(snackBar, baseSnackBar);
}

TEST(ZdsSnackBarInsetThemeTest, KeepsOneDerivedThemeWhileTheInsetMoves) {
  auto* base = const_cast<ZdsMaterialTheme*>(
      ZdsTheme::light(ZdsRamp::touch, false, ZdsScript::latin, ZdsTargets::touch, ZdsPlatform::android));
  ZdsSnackBarInsetTheme source;
  int changes = 0;
  QObject::connect(&source, &ZdsSnackBarInsetTheme::themeChanged, [&] { ++changes; });
  source.setBase(base);
  // No inset: the base itself.
  EXPECT_EQ(source.theme(), base);
  source.setInset(QVariant());
  EXPECT_EQ(source.theme(), base);
  EXPECT_EQ(source.heldCount(), 0);
  const auto insetOf = [](double bottom) {
    return QVariantMap{{"left", 16}, {"top", 8}, {"right", 16}, {"bottom", bottom}};
  };
  source.setInset(insetOf(100));
  ZdsMaterialTheme* first = source.theme();
  ASSERT_NE(first, base);
  EXPECT_EQ(first->snackBarInset(), QMarginsF(16, 8, 16, 100));
  // The same inset again keeps the same theme.
  const int before = changes;
  // An equal inset, though built as a new map, must neither replace the theme nor emit a signal.
  // The count is compared with its value just before, since the number of earlier signals is not
  // fixed here.
  source.setInset(insetOf(100));
  EXPECT_EQ(source.theme(), first);
  EXPECT_EQ(changes, before);
  // A keyboard sliding in: one theme per frame, the replaced ones deleted.
  QPointer<ZdsMaterialTheme> replaced = first;
  // The bottom inset runs from 101 to 300. The held count is read with no event processing in
  // between, so a replaced theme has to leave it at once, even though the object may be destroyed
  // later.
  for (int frame = 1; frame <= 200; ++frame) {
    source.setInset(insetOf(100 + frame));
    EXPECT_EQ(source.heldCount(), 1);
  }
  EXPECT_EQ(source.theme()->snackBarInset().bottom(), 300);
  // No event loop runs in the test, so pending deletions are delivered by hand; the null receiver
  // covers all objects. The QPointer turns null when its object is destroyed, which the next line
  // reads.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(replaced.isNull());
  // The inset dropped (a side shell without a keyboard): the base again.
  QPointer<ZdsMaterialTheme> last = source.theme();
  source.setInset(QVariant());
  EXPECT_EQ(source.theme(), base);
  EXPECT_EQ(source.heldCount(), 0);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(last.isNull());
  // A new base while an inset is set: derived from the new base.
  auto* pointer = const_cast<ZdsMaterialTheme*>(
      ZdsTheme::light(ZdsRamp::pointer, false, ZdsScript::latin, ZdsTargets::pointer, ZdsPlatform::android));
  // The inset is set on the old base and the base swapped afterwards, so the source has to
  // remember the inset and apply it to the new base.
  source.setInset(insetOf(50));
  source.setBase(pointer);
  // If the general settings of the two bases were equal, the next check could not tell which base
  // was used, so their difference is asserted first.
  ASSERT_NE(pointer->general(), base->general());
  EXPECT_EQ(source.theme()->general(), pointer->general());
  EXPECT_EQ(source.theme()->snackBarInset(), QMarginsF(16, 8, 16, 50));
}

TEST(ZdsPageTransitionsTest, PlatformsAndReducedMotion) {
  EXPECT_EQ(ZdsTheme::pageTransitionFor(ZdsPlatform::android), ZdsPageTransition::predictiveBack);
  EXPECT_EQ(ZdsTheme::pageTransitionFor(ZdsPlatform::iOS), ZdsPageTransition::horizontalSlide);
  EXPECT_EQ(ZdsTheme::pageTransitionFor(ZdsPlatform::macOS), ZdsPageTransition::horizontalSlide);
  for (ZdsPlatform p : {ZdsPlatform::windows, ZdsPlatform::linuxDesktop, ZdsPlatform::fuchsia}) {
    EXPECT_EQ(ZdsTheme::pageTransitionFor(p), ZdsPageTransition::fadeForwards);
  }
  // The two values differ from each other and from 0 and 1, so swapped fields or a wrongly fixed
  // pair would show.
  const ZdsPageTransitionsBuilder::Progress midway{0.4, 0.7};
  // Reduced motion gives a page fully in place, 1.0, and no movement from a covering page, 0.0.
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(ZdsPageTransitionsBuilder::progressFor(true, midway), (ZdsPageTransitionsBuilder::Progress{1.0, 0.0}));
  EXPECT_EQ(ZdsPageTransitionsBuilder::progressFor(false, midway), midway);
  for (ZdsPageTransition kind :
       {ZdsPageTransition::predictiveBack, ZdsPageTransition::horizontalSlide, ZdsPageTransition::fadeForwards}) {
    const ZdsPageTransitionsBuilder builder(kind);
    EXPECT_EQ(builder.durationMs(true), 0);
    EXPECT_GT(builder.durationMs(false), 0);
  }
  const ZdsMaterialTheme* t = theme(ZdsRamp::touch, ZdsTargets::touch);
  EXPECT_EQ(t->general().value("pageTransition").toString(), "fadeForwards");
  // This theme was built without reduced motion, but pageTransitionMs takes the flag at call time,
  // and true yields 0 all the same.
  EXPECT_EQ(t->pageTransitionMs(true), 0);
}

TEST(ZelvaneThemeTest, WarmBaseThemeSettingsAndTextTheme) {
  const ZdsMaterialTheme* warm = ZelvaneTheme::warm();
  EXPECT_EQ(ZelvaneTheme::warm(), warm);
  // The warm theme carries no design-system data, so code that reads extension() has to allow for
  // null.
  EXPECT_EQ(warm->extension(), nullptr);
  const auto rgba = [](const QVariant& value) { return value.value<QColor>().rgba(); };
  // The roles it sets, over the light scheme of its seed, which gives every
  // other role.
  const std::pair<const char*, QRgb> set[] = {{"primary", 0xFFD9BC78},
                                              {"onPrimary", 0xFF1A130A},
                                              {"secondary", 0xFF5B8FB9},
                                              {"surface", 0xFFFBF7ED},
                                              {"surfaceContainerHighest", 0xFFFFFFFF},
                                              {"outline", 0xFFE6DCC4},
                                              {"error", 0xFFC25450},
                                              {"onSurface", 0xFF1A130A},
                                              {"onSurfaceVariant", 0xFF5B4F3A}};
  std::map<QString, QRgb> overridden;
  for (const auto& [role, value] : set) {
    EXPECT_EQ(rgba(warm->colorScheme().value(role)), value) << role;
    overridden[role] = value;
  }
  // The seed is the same D9BC78 that the theme sets as primary. The generated primary is tone 40
  // of that hue, not the seed itself, which is why the overridden roles are left out of the
  // comparison.
  const std::vector<ZdsSchemeRole> generated = ZdsSeedScheme::light(0xFFD9BC78);
  for (const ZdsSchemeRole& role : generated) {
    if (overridden.count(role.name)) continue;
    EXPECT_EQ(rgba(warm->colorScheme().value(role.name)), role.colour) << role.name.toStdString();
  }
  // The generator returns 49 roles and the nine overrides replace names already among them, so
  // with the seed the scheme has 50 entries.
  EXPECT_EQ(warm->colorScheme().size(), generated.size() + 1);  // and the seed
  // The loop above compares the theme with the generator's own output, so a change in the
  // generator would pass there; these fixed values catch it. primaryContainer is tone 90 of the
  // primary palette, tertiary tone 40 of the palette turned by 60 degrees.
  EXPECT_EQ(rgba(warm->colorScheme().value("primaryContainer")), 0xFFFFDF96u);
  EXPECT_EQ(rgba(warm->colorScheme().value("tertiary")), 0xFF486548u);
  EXPECT_EQ(rgba(warm->general().value("scaffoldBackground")), 0xFFF4EFE5u);
  EXPECT_EQ(warm->general().value("themeAnimationMs").toInt(), 200);
  EXPECT_EQ(warm->setting("inputDecoration", "contentPaddingVertical").toInt(), 16);
  EXPECT_EQ(warm->setting("inputDecoration", "focusedBorderWidth").toDouble(), 1.5);
  EXPECT_EQ(warm->setting("card", "borderWidth").toInt(), 1);
  EXPECT_EQ(warm->stateRgba("switch.track", ZdsControlState::Selected), 0x47D9BC78u);
  EXPECT_EQ(warm->stateRgba("navigationRail.label", ZdsControlState::Selected), 0xFFE8C879u);
  // Nine slots set, the others left to the toolkit.
  const ZdsTextStyle* display = warm->textThemeStyle("displaySmall");
  // textThemeStyle returns null for a slot that is not set, as titleLarge shows below, so the
  // pointer is checked before it is read.
  ASSERT_TRUE(display);
  EXPECT_EQ(display->fontFamily, "Fraunces");
  EXPECT_EQ(display->fontFamilyFallback.first(), "Cormorant Garamond");
  EXPECT_EQ(display->lineHeightPixels(), 40);
  const ZdsTextStyle* label = warm->textThemeStyle("labelLarge");
  ASSERT_TRUE(label);
  EXPECT_EQ(label->fontWeight, 600);
  EXPECT_EQ(label->fontFamilyFallback.at(1), "Arial");
  EXPECT_EQ(warm->textThemeStyle("titleLarge"), nullptr);
  // The design-system theme's text theme is the one of its theme data.
  const ZdsMaterialTheme* light = theme(ZdsRamp::touch, ZdsTargets::touch);
  EXPECT_EQ(*light->textThemeStyle("bodyMedium"), light->extension()->textTheme().bodyMedium);
}

}  // namespace
}  // namespace zelvane
