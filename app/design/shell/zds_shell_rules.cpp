/*
 * Answers QML's questions about layouts and shells: arguments are turned into C++ types, handed to
 * ZdsLayout, ZdsNavLabels, ZdsNavColumn, ZdsDockMetrics or ZdsShellGeometry, and the results are
 * packed into maps, numbers or variants. The helpers at the top convert in both directions. The
 * class keeps no state between calls, so a view passes the theme, text scale, insets and direction
 * that a call needs. QML reads the map keys by name, so the C++ compiler does not notice when a
 * key here and its use in a view part ways.
 */
#include "app/design/shell/zds_shell_rules.h"

#include "app/design/shell/zds_layout.h"
#include "app/design/shell/zds_nav_labels.h"
#include "app/design/shell/zds_shell_geometry.h"
#include "app/design/shell/zds_shell_scopes.h"
#include "app/design/zds_font_book.h"
#include "app/design/zds_theme_data.h"

namespace zelvane {
namespace {

// A null theme falls back to the touch ramp, touch targets and Latin script. The result is a
// reference to an object held elsewhere, so callers use it within the call and do not keep it.
const ZdsThemeData& orTouch(const ZdsThemeData* theme) {
  return theme ? *theme : *ZdsThemeData::resolve(ZdsRamp::touch, ZdsTargets::touch, ZdsScript::latin);
}

// Reads the matching style through its member pointer, so a style listed in fields() can be named
// from QML without a change here. The match is exact and case-sensitive; an unknown name gives the
// label style instead of an error.
ZdsTextStyle styleNamed(const ZdsThemeData* theme, const QString& name) {
  const ZdsTextStyles& styles = orTouch(theme).text();
  for (const auto& field : ZdsTextStyles::fields()) {
    if (name == QLatin1String(field.name)) return styles.*field.member;
  }
  return styles.label;
}

// Order and length are kept, so flag i still belongs to label i. An invalid entry counts as false:
// {true, invalid, 1} becomes {true, false, true}.
QList<bool> flags(const QVariantList& list) {
  QList<bool> out;
  for (const QVariant& value : list) out << value.toBool();
  return out;
}

QVariantList numbers(const QList<double>& values) {
  QVariantList out;
  for (double value : values) out << value;
  return out;
}

// A missing key reads as 0, so {top: 24} gives a top inset of 24 and nothing elsewhere. The
// keyboard stays apart from the bottom inset; the two are not added here.
ZdsWindowInsets insetsOf(const QVariantMap& map, bool rightToLeft) {
  ZdsWindowInsets insets;
  insets.left = map.value(QStringLiteral("left")).toDouble();
  insets.top = map.value(QStringLiteral("top")).toDouble();
  insets.right = map.value(QStringLiteral("right")).toDouble();
  insets.bottom = map.value(QStringLiteral("bottom")).toDouble();
  insets.keyboard = map.value(QStringLiteral("keyboard")).toDouble();
  insets.rightToLeft = rightToLeft;
  return insets;
}

QVariantMap rect(const QRectF& r) { return {{"x", r.x()}, {"y", r.y()}, {"width", r.width()}, {"height", r.height()}}; }

QVariantMap margins(const QMarginsF& m) {
  return {{"left", m.left()}, {"top", m.top()}, {"right", m.right()}, {"bottom", m.bottom()}};
}

Qt::LayoutDirection direction(bool rightToLeft) { return rightToLeft ? Qt::RightToLeft : Qt::LeftToRight; }

// Shared by layout and layoutOf so that both return the same keys. The window class crosses as its
// enum number, so reordering ZdsWindowClass changes what QML compares against.
QVariantMap layoutMap(const ZdsLayout& layout) {
  return {{"windowClass", static_cast<int>(layout.windowClass)},
          {"margin", layout.margin},
          {"maxContentWidth", layout.maxContentWidth},
          {"columns", layout.columns},
          {"gap", layout.gap}};
}

}  // namespace

QVariantMap ZdsShellRules::layout(double width, double textScale) const {
  return layoutMap(ZdsLayout::forWindow(width, textScale));
}

QVariantMap ZdsShellRules::layoutOf(QQuickItem* item) const { return layoutMap(ZdsLayout::of(item)); }

// The width counts twice: through the layout it produces and directly against the compact
// breakpoint. The number returned is the one snackBarInsets casts back to ZdsShellKind.
int ZdsShellRules::shellKind(double width, double textScale, double compactBreakpoint) const {
  return static_cast<int>(ZdsShellGeometry::choose(ZdsLayout::forWindow(width, textScale), width, compactBreakpoint));
}

double ZdsShellRules::navScale(double textScale) const { return ZdsNavLabels::navScaler(textScale).textScaleFactor(); }

// Measures with the navigation's scaler, as labelFont and labelLineHeight do; pass the same
// textScale to all three, or the row heights and the drawn text disagree.
QVariantMap ZdsShellRules::column(ZdsThemeData* theme, bool rail, const QStringList& labels,
                                  const QVariantList& secondary, double textScale, bool rightToLeft) const {
  const ZdsThemeData& data = orTouch(theme);
  const ZdsTextScaler scaler = ZdsNavLabels::navScaler(textScale);
  // The rail and the sidebar measure with different text styles, and only the sidebar is given the
  // theme's item height.
  const ZdsNavColumn column =
      rail ? ZdsNavColumn::rail(labels, flags(secondary), data.text().railLabel, scaler, direction(rightToLeft))
           : ZdsNavColumn::sidebar(labels, flags(secondary), data.text().navLabel, scaler, direction(rightToLeft),
                                   data.metrics().navItemHeight);
  // Without a separator, separatorTop is an invalid QVariant rather than 0, since 0 could be read
  // as a position.
  return {{"labelSize", column.labelSize},
          {"rowHeights", numbers(column.rowHeights)},
          {"rowTops", numbers(column.rowTops)},
          {"gap", column.gap},
          {"separatorTop", column.separatorTop ? QVariant(*column.separatorTop) : QVariant()},
          {"separatorHeight", column.separatorHeight},
          {"listHeight", column.listHeight}};
}

QVariantMap ZdsShellRules::dock(ZdsThemeData* theme, const QStringList& labels, const QVariantList& secondary,
                                double windowWidth, double leftInset, double rightInset, double textScale,
                                bool rightToLeft) const {
  const ZdsDockMetrics metrics =
      ZdsDockMetrics::of(labels, flags(secondary), windowWidth, leftInset, rightInset, orTouch(theme).text().dockLabel,
                         ZdsNavLabels::navScaler(textScale), direction(rightToLeft));
  QVariantList indices;
  for (int index : metrics.indices) indices << index;
  return {{"indices", indices},
          {"slotWidth", metrics.slotWidth},
          {"labelSize", metrics.labels.size},
          {"lines", metrics.labels.lines},
          {"height", metrics.height}};
}

QFont ZdsShellRules::labelFont(ZdsThemeData* theme, const QString& styleName, double size, int weight,
                               double textScale) const {
  // The weight is set first and the size last. The size is scaled here, so callers pass it
  // unscaled: if the scaler turns 12 into 15, the font is built at 15.
  const ZdsTextStyle style = ZdsNavLabels::withWeight(styleNamed(theme, styleName), weight);
  return ZdsFontBook::font(ZdsNavLabels::atSize(style, ZdsNavLabels::navScaler(textScale).scale(size)));
}

double ZdsShellRules::labelLineHeight(ZdsThemeData* theme, const QString& styleName, double size,
                                      double textScale) const {
  const ZdsTextStyle style = styleNamed(theme, styleName);
  // The style's height is a multiple of the font size, with 1.3 standing in when the style has
  // none: a size scaled to 15 then gives a line of 19.5.
  return style.height.value_or(1.3) * ZdsNavLabels::navScaler(textScale).scale(size);
}

QVariantMap ZdsShellRules::sideShell(bool sidebar, double width, double height, const QVariantMap& insets,
                                     bool rightToLeft, double actionWidth, double actionHeight,
                                     double actionRestHeight) const {
  const auto g = ZdsShellGeometry::side(sidebar, QSizeF(width, height), insetsOf(insets, rightToLeft),
                                        QSizeF(actionWidth, actionHeight), actionRestHeight);
  return {{"column", rect(g.column)},
          {"columnInset", margins(g.columnInset)},
          {"pageArea", rect(g.pageArea)},
          {"card", rect(g.card)},
          {"pageInsets", margins(g.pageInsets)},
          {"actionX", g.floatingAction.x()},
          {"actionY", g.floatingAction.y()},
          {"pageBottom", g.pageBottom}};
}

QVariantMap ZdsShellRules::compactShell(double width, double height, const QVariantMap& insets, bool rightToLeft,
                                        double dockHeight, double actionWidth, double actionHeight,
                                        double actionRestHeight) const {
  const auto g = ZdsShellGeometry::compact(QSizeF(width, height), insetsOf(insets, rightToLeft), dockHeight,
                                           QSizeF(actionWidth, actionHeight), actionRestHeight);
  // The dock is an invalid QVariant when the geometry has no dock rectangle, so a view tests it
  // before reading its x or height.
  return {{"pageBottomInset", g.pageBottomInset},
          {"actionX", g.floatingAction.x()},
          {"actionY", g.floatingAction.y()},
          {"dock", g.dock ? QVariant(rect(*g.dock)) : QVariant()},
          {"pageBottom", g.pageBottom}};
}

int ZdsShellRules::selectedDockDestination(int currentIndex, const QVariantList& secondary,
                                           const QVariantList& parents) const {
  QList<std::optional<int>> parentList;
  for (const QVariant& value : parents) {
    // The validity test comes before toInt, because an empty variant converts to 0 and would name
    // the first destination as the parent. Negative numbers also mean no parent: {null, 0, -1}
    // becomes {none, 0, none}.
    const int index = value.isValid() && !value.isNull() ? value.toInt() : -1;
    parentList << (index >= 0 ? std::optional<int>(index) : std::nullopt);
  }
  return ZdsShellGeometry::selectedDockDestination(currentIndex, flags(secondary), parentList).value_or(-1);
}

double ZdsShellRules::dockFilamentPosition(int slot, int slotCount, double innerWidth, bool rightToLeft) const {
  return ZdsShellGeometry::dockFilamentPosition(slot, slotCount, innerWidth, rightToLeft);
}

QVariant ZdsShellRules::revealTarget(double rowTop, double rowHeight, double offset, double viewport,
                                     double maxExtent) const {
  const auto target = ZdsShellGeometry::revealTarget(rowTop, rowHeight, offset, viewport, maxExtent);
  // Offset 0 is a real target, the top of the list, so "no scrolling needed" is an invalid
  // QVariant and not a number.
  return target ? QVariant(*target) : QVariant();
}

QVariant ZdsShellRules::snackBarInsets(int shellKind, const QVariantMap& insets, double dockHeight) const {
  // The clamp keeps the cast within 0 to 2 for a number that comes from QML: -1 becomes 0 and 5
  // becomes 2. The insets are always read as left-to-right here, since this call takes no
  // direction.
  const auto m = ZdsShellGeometry::snackBarInsets(static_cast<ZdsShellKind>(std::clamp(shellKind, 0, 2)),
                                                  insetsOf(insets, false), dockHeight);
  return m ? QVariant(margins(*m)) : QVariant();
}

ZdsShellScope* ZdsShellRules::shellScopeOf(QQuickItem* item) const { return ZdsShellScope::maybeOf(item); }

// Gives the value at the moment of the call; a QML binding is not re-evaluated by the activation's
// valueChanged through this function.
double ZdsShellRules::tabActivationOf(QQuickItem* item) const { return ZdsTabActivation::of(item); }

}  // namespace zelvane
