/*
 * Builds the warm light theme by hand, once per process, on the first call of warm(). One table of
 * text slots feeds both the theme's text styles and textStyle(), so the two give the same values.
 * Components refer to text styles by slot name, such as "labelLarge", and those names have to
 * match the table. Colours given to QML-facing maps are wrapped as QColor, while the state colours
 * stay plain QRgb numbers.
 */
#include "app/design/controls/zelvane_theme.h"

#include <QQmlEngine>

namespace zelvane {

namespace {

// fromRgba keeps the alpha byte, which the QRgb constructor of QColor would drop. The translucent
// entries below, such as 0x1FD9BC78, depend on it.
QVariant colour(QRgb value) { return QVariant::fromValue(QColor::fromRgba(value)); }

// The order is the order of preference: Latin families first, then the Arabic and Chinese fonts
// for glyphs those lack, and the generic family last. The list is built on the first call and
// shared afterwards.
const QStringList& warmSansFallback() {
  static const QStringList list{"Roboto", "Arial", "Helvetica", "NotoSansArabic", "NotoSansCJKSC", "sans-serif"};
  return list;
}

const QStringList& warmSerifFallback() {
  static const QStringList list{"Cormorant Garamond", "Georgia", "NotoSansArabic", "NotoSansCJKSC", "serif"};
  return list;
}

// One row of the text table. size and line are both lengths in the same unit; styleOf() turns line
// into a ratio. serif selects the family together with its matching fallback list.
struct Slot {
  const char* name;
  bool serif;
  double size, line;
  int weight;
  QRgb colour;
};

constexpr QRgb warmInk = 0xFF1A130A;
constexpr QRgb warmBrown = 0xFF5B4F3A;

const Slot textSlots[] = {
    {"displaySmall", true, 32, 40, 400, warmInk},   {"headlineLarge", true, 26, 32, 400, warmInk},
    {"headlineMedium", true, 22, 28, 400, warmInk}, {"headlineSmall", true, 18, 24, 400, warmInk},
    {"bodyLarge", false, 17, 24, 400, warmInk},     {"bodyMedium", false, 15, 22, 400, warmBrown},
    {"bodySmall", false, 13, 18, 400, warmBrown},   {"labelLarge", false, 17, 22, 600, warmInk},
    {"labelMedium", false, 13, 16, 500, warmBrown},
};

ZdsTextStyle styleOf(const Slot& slot) {
  ZdsTextStyle style;
  style.color = slot.colour;
  style.fontSize = slot.size;
  // The style wants the line height as a multiple of the font size. For bodyLarge that is 24 / 17,
  // about 1.41, and for displaySmall 40 / 32 = 1.25.
  style.height = slot.line / slot.size;
  style.fontWeight = slot.weight;
  style.fontFamily = slot.serif ? QStringLiteral("Fraunces") : QStringLiteral("Inter");
  style.fontFamilyFallback = slot.serif ? warmSerifFallback() : warmSansFallback();
  return style;
}

}  // namespace

// Searches the table by exact, case-sensitive name. A name that is not in it, such as
// "titleLarge", gives a default-constructed style and no error, so callers must expect one.
ZdsTextStyle ZelvaneTheme::textStyle(const QString& slot) {
  for (const Slot& s : textSlots) {
    if (slot == QLatin1String(s.name)) return styleOf(s);
  }
  return {};
}

const ZdsMaterialTheme* ZelvaneTheme::warm() {
  // The initialiser of a static local runs once, even when several threads call at the same time.
  // The theme is never deleted, so the returned pointer stays valid until the process ends.
  static const ZdsMaterialTheme* const theme = [] {
    auto* t = new ZdsMaterialTheme();
    // The object has no parent, and a QML engine may take ownership of such an object when it is
    // handed over, then garbage-collect it. This setting prevents that for the shared theme.
    QQmlEngine::setObjectOwnership(t, QQmlEngine::CppOwnership);
    t->platform_ = ZdsShapes::currentPlatform();
    t->general_ = {{"material3", true},
                   {"brightness", QStringLiteral("light")},
                   {"themeMode", QStringLiteral("light")},
                   {"themeAnimationMs", themeAnimationMs},
                   {"scaffoldBackground", colour(0xFFF4EFE5)},
                   {"fontFamily", QStringLiteral("Inter")},
                   {"fontFallback", warmSansFallback()},
                   {"divider", colour(0xFFE6DCC4)},
                   {"iconSize", 22},
                   {"iconColor", colour(warmBrown)}};
    // The roles the warm theme sets over the scheme of its seed.
    t->colorScheme_ = {{"seed", colour(seed)},          {"primary", colour(0xFFD9BC78)},
                       {"onPrimary", colour(warmInk)},  {"secondary", colour(0xFF5B8FB9)},
                       {"surface", colour(0xFFFBF7ED)}, {"surfaceContainerHighest", colour(0xFFFFFFFF)},
                       {"outline", colour(0xFFE6DCC4)}, {"error", colour(0xFFC25450)},
                       {"onSurface", colour(warmInk)},  {"onSurfaceVariant", colour(warmBrown)}};
    // A reference, so the assignments below fill the theme's own map; a copy would be lost. The
    // colours are literals and not lookups in the scheme: 0xFFD9BC78 appears as primary above and
    // again in the filled button, so a change to one has to be carried over to the other.
    QVariantMap& c = t->components_;
    c["appBar"] = QVariantMap{
        {"background", colour(0xFFF4EFE5)}, {"foreground", colour(warmInk)}, {"elevation", 0}, {"centerTitle", true}};
    c["card"] = QVariantMap{
        {"color", colour(0xFFFBF7ED)},      {"elevation", 0}, {"margin", 0}, {"radius", 20}, {"borderWidth", 1},
        {"borderColor", colour(0xFFE6DCC4)}};
    // Alpha 0 makes an unselected chip fully transparent: the surface behind it shows through and
    // only the border marks its shape. A selected chip is opaque white.
    c["chip"] = QVariantMap{{"background", colour(0x00000000)},
                            {"selectedColor", colour(0xFFFFFFFF)},
                            {"borderWidth", 1},
                            {"borderColor", colour(0xFFCDBE9C)},
                            {"shape", "stadium"},
                            {"labelStyle", "labelMedium"}};
    c["filledButton"] = QVariantMap{
        {"background", colour(0xFFD9BC78)}, {"foreground", colour(warmInk)}, {"fullWidth", true}, {"minimumHeight", 56},
        {"paddingHorizontal", 24},          {"textStyle", "labelLarge"},     {"radius", 12}};
    c["outlinedButton"] = QVariantMap{{"fullWidth", true},         {"minimumHeight", 52},
                                      {"paddingHorizontal", 20},   {"foreground", colour(warmInk)},
                                      {"borderWidth", 1},          {"borderColor", colour(0xFFCDBE9C)},
                                      {"textStyle", "labelLarge"}, {"radius", 12}};
    c["textButton"] = QVariantMap{{"foreground", colour(0xFF5B8FB9)}, {"textStyle", "labelLarge"}};
    // Focus changes both the colour of the border and its width, from 1 to 1.5. The radius of 12
    // is the same as that of the filled and outlined buttons.
    c["inputDecoration"] = QVariantMap{{"labelStyle", "bodyMedium"},
                                       {"labelColor", colour(warmBrown)},
                                       {"hintStyle", "bodyMedium"},
                                       {"hintColor", colour(0xFF897C63)},
                                       {"floatingLabel", QStringLiteral("auto")},
                                       {"floatingLabelAlignment", QStringLiteral("start")},
                                       {"dense", false},
                                       {"contentPaddingHorizontal", 16},
                                       {"contentPaddingVertical", 16},
                                       {"fillColor", colour(0xFFFFFFFF)},
                                       {"radius", 12},
                                       {"borderWidth", 1},
                                       {"borderColor", colour(0xFFE6DCC4)},
                                       {"focusedBorderWidth", 1.5},
                                       {"focusedBorderColor", colour(0xFFCDBE9C)}};
    // The indicator is the gold at alpha 0x1F, that is 31 / 255 or about 12 %, so it tints the
    // bar's background instead of covering it.
    c["navigationBar"] = QVariantMap{{"height", 72},
                                     {"background", colour(0xFFFBF7ED)},
                                     {"indicator", colour(0x1FD9BC78)},
                                     {"labelStyle", "labelMedium"}};
    // The rail is dark in an otherwise light theme. Its indicator is therefore a thin white veil,
    // 0x14 or about 8 % alpha, and its label and icon colours further down are lighter than those
    // of the navigation bar.
    c["navigationRail"] = QVariantMap{{"background", colour(0xFF23201B)},
                                      {"labelStyle", "labelLarge"},
                                      {"selectedLabelWeight", 600},
                                      {"indicator", colour(0x14FFFFFF)}};
    c["progressIndicator"] = QVariantMap{{"color", colour(0xFFD9BC78)}, {"linearTrack", colour(0xFFE6DCC4)}};
    using S = ZdsControlState;
    // Each list pairs a control state with a colour. The entry under 0 names no state and holds
    // the colour for controls that are not selected.
    auto& s = t->stateColors_;
    s["navigationBar.label"] = {{S::Selected, warmInk}, {0, 0xFF897C63}};
    s["navigationBar.icon"] = {{S::Selected, 0xFFD9BC78}, {0, 0xFF897C63}};
    s["navigationRail.label"] = {{S::Selected, 0xFFE8C879}, {0, 0xFFB9B0A0}};
    s["navigationRail.icon"] = {{S::Selected, 0xFFE8C879}, {0, 0xFFB9B0A0}};
    s["switch.thumb"] = {{S::Selected, 0xFFD9BC78}, {0, 0xFF897C63}};
    // The selected track is the thumb's gold at alpha 0x47, about 28 %, so the opaque thumb stands
    // out against it.
    s["switch.track"] = {{S::Selected, 0x47D9BC78}, {0, 0xFFFFFFFF}};
    for (const Slot& slot : textSlots) t->textTheme_.emplace(QString::fromLatin1(slot.name), styleOf(slot));
    return t;
  }();
  return theme;
}

}  // namespace zelvane
