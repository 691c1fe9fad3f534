/*
 * Turns the design tokens into name-keyed maps that controls query for settings, text styles and
 * state colours. A request goes to light(), which looks for the key in the process-wide cache and
 * calls build() only on a miss; build() resolves the token data and fills the maps one after
 * another. Cached themes are shared by pointer and handed out for the rest of the process, so they
 * must not be changed after build() returns. A variation is made as a separate, owned copy
 * instead, as withSnackBarInset() does.
 */
#include "app/design/controls/zds_material_theme.h"

#include <QQmlEngine>

#include <tuple>
#include "app/design/controls/zds_page_transitions.h"

namespace zelvane {

namespace {

using C = ZdsColors;
using S = ZdsControlState;

// fromRgba keeps the alpha byte. The plain QColor(QRgb) constructor ignores it and would turn the
// transparent 0x00000000 used below into opaque black.
QVariant colour(QRgb value) { return QVariant::fromValue(QColor::fromRgba(value)); }

using CacheKey = std::tuple<std::optional<ZdsPlatform>, ZdsRamp, ZdsTargets, ZdsScript, bool>;

// Lives for the process and is never cleared: controls compare themes by
// identity, and switching the key only selects another built theme.
std::map<CacheKey, const ZdsMaterialTheme*>& themeCache() {
  static auto* cache = new std::map<CacheKey, const ZdsMaterialTheme*>();
  return *cache;
}

QString platformName(ZdsPlatform platform) {
  switch (platform) {
    case ZdsPlatform::android:
      return QStringLiteral("android");
    case ZdsPlatform::iOS:
      return QStringLiteral("iOS");
    case ZdsPlatform::macOS:
      return QStringLiteral("macOS");
    case ZdsPlatform::windows:
      return QStringLiteral("windows");
    case ZdsPlatform::linuxDesktop:
      return QStringLiteral("linux");
    case ZdsPlatform::fuchsia:
      return QStringLiteral("fuchsia");
  }
  // The switch has no default label, so a compiler can warn when an enumerator is added without a
  // name. Only a value outside the enum gets here, and it yields a null string.
  return {};
}

QString transitionName(ZdsPageTransition transition) {
  switch (transition) {
    case ZdsPageTransition::predictiveBack:
      return QStringLiteral("predictiveBack");
    case ZdsPageTransition::horizontalSlide:
      return QStringLiteral("horizontalSlide");
    case ZdsPageTransition::fadeForwards:
      return QStringLiteral("fadeForwards");
  }
  return {};
}

// snackBarInset() reads these four keys back by name. A key renamed on one side only would read as
// 0 there, without any error.
QVariantMap insetMap(const QMarginsF& inset) {
  return {{"left", inset.left()}, {"top", inset.top()}, {"right", inset.right()}, {"bottom", inset.bottom()}};
}

}  // namespace

// Rules are tried in list order, so the more specific or more important ones must come first. A
// rule with states 0 matches everything, because (states & 0) == 0, and hides whatever follows it.
// With the rules of "filledButton.background", Disabled | Hovered is 3; 3 & 1 equals 1, so the
// Disabled rule wins and the hover colour is never reached.
QRgb ZdsStateColor::resolve(int states) const {
  for (const Rule& rule : rules_) {
    if ((states & rule.states) == rule.states) return rule.colour;
  }
  // Reached when the list is empty or has no states-0 rule and nothing matched.
  return 0x00000000;
}

// An unknown component gives an invalid variant, whose toMap() is empty, so the second look-up is
// invalid too. Callers can't tell a missing component from a missing name.
QVariant ZdsMaterialTheme::setting(const QString& component, const QString& name) const {
  return components_.value(component).toMap().value(name);
}

// The pointer refers to this theme's own map entry, so it is valid only as long as the theme
// lives.
const ZdsTextStyle* ZdsMaterialTheme::textThemeStyle(const QString& slot) const {
  const auto found = textTheme_.find(slot);
  return found == textTheme_.end() ? nullptr : &found->second;
}

// Zero can mean an unknown key, no matching rule, or a rule that is transparent on purpose;
// hasStateColor() tells the first case from the others.
QRgb ZdsMaterialTheme::stateRgba(const QString& key, int states) const {
  const auto found = stateColors_.find(key);
  return found == stateColors_.end() ? 0x00000000 : found->second.resolve(states);
}

QMarginsF ZdsMaterialTheme::snackBarInset() const {
  const QVariantMap inset = setting(QStringLiteral("snackBar"), QStringLiteral("insetPadding")).toMap();
  // Covers a theme without a snack bar entry. Themes from build() do have one, holding the same
  // default.
  if (inset.isEmpty()) return ZdsTheme::defaultSnackBarInset;
  return {inset.value("left").toDouble(), inset.value("top").toDouble(), inset.value("right").toDouble(),
          inset.value("bottom").toDouble()};
}

// A QObject can't be copied, so the members are copied one by one. A member added to
// ZdsMaterialTheme must be added here as well, or the copy silently keeps its default value. The
// token data is shared by pointer, not duplicated.
ZdsMaterialTheme* ZdsTheme::withSnackBarInset(const ZdsMaterialTheme& base, const QMarginsF& inset, QObject* owner) {
  auto* theme = new ZdsMaterialTheme();
  theme->setParent(owner);
  theme->data_ = base.data_;
  theme->reduced_ = base.reduced_;
  theme->platform_ = base.platform_;
  theme->general_ = base.general_;
  theme->colorScheme_ = base.colorScheme_;
  theme->components_ = base.components_;
  theme->stateColors_ = base.stateColors_;
  theme->textTheme_ = base.textTheme_;
  // value() returns a copy of the nested map, so the edited map has to be inserted again to take
  // effect. The base theme keeps its own inset, because Qt's maps detach on write.
  QVariantMap snackBar = theme->components_.value(QStringLiteral("snackBar")).toMap();
  snackBar.insert(QStringLiteral("insetPadding"), insetMap(inset));
  theme->components_.insert(QStringLiteral("snackBar"), snackBar);
  return theme;
}

// Goes by the platform stored in the theme, so a platform override also changes the page
// transition.
ZdsPageTransition ZdsMaterialTheme::pageTransition() const { return ZdsTheme::pageTransitionFor(platform_); }

// The caller's argument decides about reduced motion here, not the theme's own reduced_ flag.
int ZdsMaterialTheme::pageTransitionMs(bool reduced) const {
  return ZdsPageTransitionsBuilder(pageTransition()).durationMs(reduced);
}

QColor ZdsMaterialTheme::stateColor(const QString& key, int states) const {
  return QColor::fromRgba(stateRgba(key, states));
}

// The order of the rules matters because states combine: a control both hovered and focused has
// states 6 and gets the hover alpha 0.05, not the focus alpha 0.08. Pressed comes first since a
// pressed control is usually hovered as well.
ZdsStateColor ZdsTheme::overlay(QRgb colour) {
  return {{S::Pressed, zdsWithAlpha(colour, 0.10)},
          {S::Hovered, zdsWithAlpha(colour, 0.05)},
          {S::Focused, zdsWithAlpha(colour, 0.08)},
          {0, 0x00000000}};
}

// Hover still beats focus here, so states 6 give 0.08 although focus alone gives 0.10.
ZdsStateColor ZdsTheme::toolkitOverlay(QRgb colour) {
  return {{S::Pressed, zdsWithAlpha(colour, 0.10)},
          {S::Hovered, zdsWithAlpha(colour, 0.08)},
          {S::Focused, zdsWithAlpha(colour, 0.10)},
          {0, 0x00000000}};
}

ZdsPageTransition ZdsTheme::pageTransitionFor(ZdsPlatform platform) {
  switch (platform) {
    case ZdsPlatform::android:
      return ZdsPageTransition::predictiveBack;
    case ZdsPlatform::iOS:
    case ZdsPlatform::macOS:
      return ZdsPageTransition::horizontalSlide;
    case ZdsPlatform::windows:
    case ZdsPlatform::linuxDesktop:
    case ZdsPlatform::fuchsia:
      return ZdsPageTransition::fadeForwards;
  }
  return ZdsPageTransition::fadeForwards;
}

QMarginsF ZdsTheme::fieldContentPadding(ZdsRamp ramp, const ZdsMetrics& metrics) {
  const double horizontal = ramp == ZdsRamp::touch ? 16 : 12;
  // Top and bottom padding plus 22 add up to the field height: a height of 44 would give 11, as 11
  // + 22 + 11 = 44. A height below 22 would make the padding negative.
  const double vertical = (metrics.fieldHeight - 22) / 2;
  return {horizontal, vertical, horizontal, vertical};
}

const ZdsMaterialTheme* ZdsTheme::light(ZdsRamp ramp, bool reduced, ZdsScript script, ZdsTargets targets,
                                        std::optional<ZdsPlatform> platform) {
  auto& cache = themeCache();
  // The platform goes into the key as it was passed. No override and an override naming the
  // current platform are therefore two keys with two theme objects, which count as different when
  // compared by identity.
  const CacheKey key{platform, ramp, targets, script, reduced};
  if (const auto found = cache.find(key); found != cache.end()) return found->second;
  const ZdsMaterialTheme* theme = build(ramp, reduced, script, targets, platform);
  cache.emplace(key, theme);
  return theme;
}

// Counts the distinct keys requested so far; repeated requests add nothing, nor do copies from
// withSnackBarInset().
int ZdsTheme::cachedCount() { return static_cast<int>(themeCache().size()); }

// The indices are checked before the casts, and one outside its range gives null. The bounds are
// written as numbers, so they have to be adjusted when one of these enums gains a value.
ZdsMaterialTheme* ZdsTheme::light(int ramp, bool reduced, int script, int targets) const {
  if (ramp < 0 || ramp > 1 || targets < 0 || targets > 1 || script < 0 || script > 3) return nullptr;
  // The enum arguments select the static overload, so QML shares cache entries with C++ callers
  // that pass no platform. The const_cast is there because the invokable returns a non-const
  // pointer; the theme's properties have no setters.
  return const_cast<ZdsMaterialTheme*>(
      light(static_cast<ZdsRamp>(ramp), reduced, static_cast<ZdsScript>(script), static_cast<ZdsTargets>(targets)));
}

// Each call allocates a new theme; sharing comes only from the cache in light(). The order of the
// sections is free except that the local values they use are worked out first.
ZdsMaterialTheme* ZdsTheme::build(ZdsRamp ramp, bool reduced, ZdsScript script, ZdsTargets targets,
                                  std::optional<ZdsPlatform> platform) {
  const ZdsThemeData* data = ZdsThemeData::resolve(ramp, targets, script);
  const ZdsMetrics& m = data->metrics();
  const ZdsColors& colours = data->colors();
  // Follows the targets, not the ramp. The two are separate parts of the key, so a touch ramp with
  // pointer targets still gets the compact density and dense fields.
  const bool touchTargets = targets == ZdsTargets::touch;

  auto* theme = new ZdsMaterialTheme();
  // Cached for the process: QML never takes it over.
  QQmlEngine::setObjectOwnership(theme, QQmlEngine::CppOwnership);
  theme->data_ = data;
  theme->reduced_ = reduced;
  // After this the theme holds a concrete platform; the entries below use it rather than the
  // optional argument.
  theme->platform_ = platform.value_or(ZdsShapes::currentPlatform());

  // Besides the stored flag, reduced motion changes just one value in the whole build: inkSplash,
  // which needs touch targets and no reduced motion. The maps are keyed by plain strings, so a
  // misspelt key shows up as an invalid value at the reader, not as a compile error.
  theme->general_ = {
      {"material3", true},
      {"brightness", QStringLiteral("light")},
      {"platform", platformName(theme->platform_)},
      {"fontFamily", QStringLiteral("Inter")},
      {"fontFallback", QStringList{"Roboto", "NotoSansArabic", "NotoSansCJKSC", "sans-serif"}},
      {"scaffoldBackground", colour(C::canvas)},
      {"canvas", colour(C::canvas)},
      {"divider", colour(C::hairline)},
      {"inkSplash", touchTargets && !reduced},
      {"hover", colour(colours.hover())},
      {"highlight", colour(0x00000000)},
      {"focus", colour(colours.selection())},
      {"tapTargetPadded", true},
      {"visualDensity", touchTargets ? QStringLiteral("standard") : QStringLiteral("compact")},
      {"iconSize", 20},
      {"iconColor", colour(C::inkSecondary)},
      {"pageTransition", transitionName(pageTransitionFor(theme->platform_))},
  };

  // The C:: colours are class constants and don't depend on the key, while scrim is read from the
  // resolved data. The tertiary colours and errorContainer are literals here, so a change to the
  // colour tokens won't reach them. surfaceTint is transparent, which leaves surfaces untinted.
  theme->colorScheme_ = {
      {"primary", colour(C::dark)},
      {"onPrimary", colour(C::white)},
      {"secondary", colour(C::gold)},
      {"onSecondary", colour(C::ink)},
      {"tertiary", colour(0xFF3FA776)},
      {"onTertiary", colour(C::white)},
      {"error", colour(C::error)},
      {"onError", colour(C::white)},
      {"surface", colour(C::white)},
      {"onSurface", colour(C::ink)},
      {"primaryContainer", colour(C::fill)},
      {"onPrimaryContainer", colour(C::ink)},
      {"secondaryContainer", colour(C::goldWash)},
      {"onSecondaryContainer", colour(C::goldDeep)},
      {"tertiaryContainer", colour(0xFFE3F0E7)},
      {"onTertiaryContainer", colour(0xFF1F6B48)},
      {"errorContainer", colour(0xFFF8E2DF)},
      {"onErrorContainer", colour(C::error)},
      {"surfaceDim", colour(C::canvasDim)},
      {"surfaceBright", colour(C::white)},
      {"surfaceContainerLowest", colour(C::white)},
      {"surfaceContainerLow", colour(C::canvas)},
      {"surfaceContainer", colour(C::canvas)},
      {"surfaceContainerHigh", colour(C::fill)},
      {"surfaceContainerHighest", colour(C::fill)},
      {"onSurfaceVariant", colour(C::inkSecondary)},
      {"outline", colour(C::inkMuted)},
      {"outlineVariant", colour(C::hairline)},
      {"shadow", colour(C::dark)},
      {"scrim", colour(colours.scrim())},
      {"inverseSurface", colour(C::dark)},
      {"onInverseSurface", colour(C::white)},
      {"inversePrimary", colour(C::goldLight)},
      {"surfaceTint", colour(0x00000000)},
  };

  // The styles are copied into the theme's map under the slot names that textThemeStyle() accepts.
  // A slot left out here would make that method return null.
  const ZdsMaterialTextTheme& text = data->textTheme();
  theme->textTheme_ = {{"displayLarge", text.displayLarge},     {"displayMedium", text.displayMedium},
                       {"displaySmall", text.displaySmall},     {"headlineLarge", text.headlineLarge},
                       {"headlineMedium", text.headlineMedium}, {"headlineSmall", text.headlineSmall},
                       {"titleLarge", text.titleLarge},         {"titleMedium", text.titleMedium},
                       {"titleSmall", text.titleSmall},         {"bodyLarge", text.bodyLarge},
                       {"bodyMedium", text.bodyMedium},         {"bodySmall", text.bodySmall},
                       {"labelLarge", text.labelLarge},         {"labelMedium", text.labelMedium},
                       {"labelSmall", text.labelSmall}};

  const QMarginsF field = fieldContentPadding(ramp, m);
  // A reference, so each assignment below writes straight into the theme. Entries such as "title"
  // or "button" name a text style rather than hold one. They aren't slots of the text theme above:
  // textThemeStyle("title") returns null, whereas "titleLarge" is found.
  QVariantMap& c = theme->components_;
  c["appBar"] = QVariantMap{{"background", colour(0x00000000)},
                            {"foreground", colour(C::ink)},
                            {"elevation", 0},
                            {"scrolledUnderElevation", 0},
                            {"iconColor", colour(C::ink)},
                            {"centerTitle", false},
                            {"toolbarHeight", 56},
                            {"titleStyle", "title"}};
  c["card"] =
      QVariantMap{{"color", colour(C::white)}, {"elevation", 0}, {"margin", 0}, {"radius", 20}, {"borderWidth", 0}};
  // Shared by the filled and the outlined button, so a change here reaches both. The text button
  // repeats the values it has in common and must be edited separately.
  const QVariantMap buttonShape{{"textStyle", "button"},
                                {"paddingHorizontal", m.buttonPaddingHorizontal},
                                {"paddingVertical", 0},
                                {"minimumWidth", 64},
                                {"minimumHeight", m.buttonHeight},
                                {"elevation", 0},
                                {"shape", "stadium"}};
  c["filledButton"] = buttonShape;
  // Works on a copy, so that borderWidth ends up in the outlined button's map only.
  c["outlinedButton"] = [&] {
    QVariantMap map = buttonShape;
    map["borderWidth"] = 0;
    return map;
  }();
  // Has no elevation entry, unlike the two buttons above, so asking for it gives an invalid value,
  // which converts to 0.
  c["textButton"] = QVariantMap{{"textStyle", "button"}, {"paddingHorizontal", 12},         {"paddingVertical", 0},
                                {"minimumWidth", 48},    {"minimumHeight", m.buttonHeight}, {"shape", "stadium"}};
  // Both minimums are minTarget, which keeps the smallest button square. The icon size repeats the
  // general iconSize, so the two 20s need changing together.
  c["iconButton"] = QVariantMap{{"minimumWidth", m.minTarget}, {"minimumHeight", m.minTarget}, {"iconSize", 20}};
  c["floatingActionButton"] = QVariantMap{{"foreground", colour(C::white)},
                                          {"background", colour(C::dark)},
                                          {"elevation", 0},
                                          {"shape", "stadium"},
                                          {"extendedTextStyle", "button"}};
  // Only the left and top paddings are stored. That is enough because fieldContentPadding()
  // returns equal left and right and equal top and bottom values. The border's widths are here,
  // but its colour depends on the state and is kept under "inputDecoration.border" below.
  c["inputDecoration"] = QVariantMap{{"labelStyle", "input"},
                                     {"labelColor", colour(C::inkSecondary)},
                                     {"floatingLabelStyle", "fieldLabel"},
                                     {"helperStyle", "caption"},
                                     {"helperMaxLines", 3},
                                     {"hintStyle", "input"},
                                     {"hintColor", colour(C::inkTertiary)},
                                     {"errorStyle", "caption"},
                                     {"errorColor", colour(C::error)},
                                     {"errorMaxLines", 3},
                                     {"dense", !touchTargets},
                                     {"contentPaddingHorizontal", field.left()},
                                     {"contentPaddingVertical", field.top()},
                                     {"iconColor", colour(C::inkTertiary)},
                                     {"fillColor", colour(C::white)},
                                     {"radius", m.radius},
                                     {"borderWidth", 1},
                                     {"focusedBorderWidth", 2}};
  c["textSelection"] = QVariantMap{
      {"cursor", colour(C::ink)}, {"selection", colour(zdsWithAlpha(C::gold, 0.35))}, {"handle", colour(C::dark)}};
  c["chip"] = QVariantMap{{"paddingHorizontal", 8},
                          {"paddingVertical", 0},
                          {"borderWidth", 0},
                          {"shape", "stadium"},
                          {"labelStyle", "label"},
                          {"secondaryLabelStyle", "label"},
                          {"secondaryLabelColor", colour(C::white)},
                          {"checkmarkColor", colour(C::white)}};
  // The border has the same colour as an unselected segment's background, so it blends into
  // unselected segments and frames a selected, dark one.
  c["segmentedButton"] = QVariantMap{
      {"textStyle", "label"},           {"minimumWidth", 48}, {"minimumHeight", m.segmentHeight}, {"borderWidth", 3},
      {"borderColor", colour(C::fill)}, {"shape", "stadium"}};
  // Deliberately empty maps like this one answer setting() just as a missing component would. The
  // switch's colours are all state-dependent and are held in stateColors_.
  c["switch"] = QVariantMap{};
  c["checkbox"] = QVariantMap{{"radius", 4}, {"borderWidth", 1.5}, {"borderColor", colour(C::inkMuted)}};
  c["radio"] = QVariantMap{};
  c["divider"] = QVariantMap{{"color", colour(C::hairline)}, {"space", 1}, {"thickness", 1}};
  c["listTile"] =
      QVariantMap{{"radius", m.radius},         {"iconColor", colour(C::ink)},  {"textColor", colour(C::ink)},
                  {"titleStyle", "bodyStrong"}, {"subtitleStyle", "secondary"}, {"paddingHorizontal", 16},
                  {"paddingVertical", 0}};
  c["dialog"] = QVariantMap{{"background", colour(C::white)},
                            {"elevation", 0},
                            {"radius", 20},
                            {"titleStyle", "title"},
                            {"contentStyle", "body"},
                            {"contentColor", colour(C::inkSecondary)},
                            {"barrier", colour(colours.scrim())}};
  // The barrier is its own ink at alpha 0.40, not the scrim the dialog uses, so changing the scrim
  // leaves bottom sheets as they are. Only the top corners are rounded.
  c["bottomSheet"] = QVariantMap{{"background", colour(C::white)},
                                 {"modalBackground", colour(C::white)},
                                 {"elevation", 0},
                                 {"modalElevation", 0},
                                 {"barrier", colour(zdsWithAlpha(C::ink, 0.40))},
                                 {"topRadius", 28},
                                 {"bottomRadius", 0},
                                 {"showDragHandle", true},
                                 {"dragHandleColor", colour(C::handle)},
                                 {"dragHandleWidth", 36},
                                 {"dragHandleHeight", 4}};
  // insetPadding is itself a map. withSnackBarInset() replaces this one entry and snackBarInset()
  // reads it back, so its name must match in all three places.
  c["snackBar"] = QVariantMap{{"background", colour(C::dark)},
                              {"actionColor", colour(C::goldLight)},
                              {"contentStyle", "body"},
                              {"contentColor", colour(C::white)},
                              {"elevation", 0},
                              {"shape", "stadium"},
                              {"behavior", QStringLiteral("floating")},
                              {"insetPadding", insetMap(ZdsTheme::defaultSnackBarInset)}};
  c["tooltip"] = QVariantMap{{"paddingHorizontal", 8},
                             {"paddingVertical", 5},
                             {"background", colour(C::dark)},
                             {"radius", 6},
                             {"textStyle", "caption"},
                             {"textColor", colour(C::white)},
                             {"waitMs", 400}};
  c["popupMenu"] = QVariantMap{{"background", colour(C::white)},
                               {"radius", m.radius},
                               {"elevation", 6},
                               {"shadow", colour(zdsWithAlpha(C::dark, 0.25))},
                               {"textStyle", "body"}};
  c["menu"] = QVariantMap{{"radius", m.radius}};
  c["progressIndicator"] = QVariantMap{{"color", colour(C::dark)},
                                       {"linearTrack", colour(C::fill)},
                                       {"circularTrack", colour(C::fill)},
                                       {"linearMinHeight", 2}};
  c["scrollbar"] = QVariantMap{{"thickness", 6}, {"radius", 999}, {"thumb", colour(zdsWithAlpha(C::inkMuted, 0.5))}};

  // From here on the colours depend on the state. Keys have the form "component.part", and within
  // each list the first matching rule wins, so the order is part of the meaning.
  auto& s = theme->stateColors_;
  // There is no Pressed rule: a press without hover (states 8) keeps C::dark, and the feedback
  // comes from the overlay entry.
  s["filledButton.background"] = {{S::Disabled, C::fill}, {S::Hovered, C::darkHover}, {0, C::dark}};
  s["filledButton.foreground"] = {{S::Disabled, C::inkMuted}, {0, C::white}};
  s["filledButton.overlay"] = overlay(C::white);
  s["outlinedButton.background"] = ZdsStateColor::all(C::fill);
  s["outlinedButton.foreground"] = {{S::Disabled, C::inkMuted}, {0, C::ink}};
  // Uses the toolkit's alphas, so hover is 0.08 here against 0.05 on the filled button.
  s["outlinedButton.overlay"] = toolkitOverlay(C::ink);
  s["textButton.background"] = ZdsStateColor::all(0x00000000);
  s["textButton.foreground"] = {{S::Disabled, C::inkMuted}, {0, C::ink}};
  s["textButton.overlay"] = toolkitOverlay(C::ink);
  s["iconButton.foreground"] = ZdsStateColor::all(C::ink);
  s["iconButton.overlay"] = toolkitOverlay(C::ink);
  s["floatingActionButton.overlay"] = toolkitOverlay(C::white);
  // The order ranks the states: a focused field with an error has states 36 and shows the error
  // colour, and a disabled field shows the hairline even when it has an error.
  s["inputDecoration.border"] = {
      {S::Disabled, C::hairline}, {S::Error, C::error}, {S::Focused, C::ink}, {0, C::inkMuted}};
  s["chip.background"] = {{S::Selected, C::dark}, {0, C::fill}};
  s["chip.foreground"] = {{S::Selected, C::white}, {0, C::ink}};
  s["chip.overlay"] = toolkitOverlay(C::ink);
  // The overlay rules don't test Selected, so the reader must pick this key for a selected chip.
  // White is used because that chip's background is dark; the ink overlay above suits the light
  // one.
  s["chip.overlay.selected"] = toolkitOverlay(C::white);
  // Ink wells (list tiles, menu items) take the theme's focus and hover
  // colours; the highlight is transparent.
  s["listTile.overlay"] = {{S::Focused, colours.selection()}, {S::Hovered, colours.hover()}, {0, 0x00000000}};
  // The combined rule must precede the plain Selected one. A selected, disabled segment has states
  // 17, and 17 & 16 equals 16, so with the order swapped it would get the full dark colour instead
  // of the faded one.
  s["segmentedButton.background"] = {
      {S::Selected | S::Disabled, zdsWithAlpha(C::dark, 0.38)}, {S::Selected, C::dark}, {0, C::fill}};
  // Selected comes first here, so states 17 give white text on the faded dark background; only an
  // unselected disabled segment gets the muted ink.
  s["segmentedButton.foreground"] = {{S::Selected, C::white}, {S::Disabled, C::inkMuted}, {0, C::ink}};
  s["segmentedButton.overlay.selected"] = overlay(C::white);
  s["segmentedButton.overlay"] = overlay(C::ink);
  s["switch.thumb"] = ZdsStateColor::all(C::white);
  s["switch.track"] = {{S::Selected, C::dark}, {0, C::handle}};
  // When on, the outline equals the track colour and disappears into it; when off, it sets the
  // lighter track apart.
  s["switch.trackOutline"] = {{S::Selected, C::dark}, {0, C::inkMuted}};
  // Transparent while unchecked, so only the border from the "checkbox" component is left to show
  // the box.
  s["checkbox.fill"] = {{S::Selected, C::dark}, {0, 0x00000000}};
  s["checkbox.check"] = ZdsStateColor::all(C::white);
  s["radio.fill"] = {{S::Selected, C::dark}, {0, C::inkMuted}};
  return theme;
}

}  // namespace zelvane
