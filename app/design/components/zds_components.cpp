/*
 * Adapts the C++ component rules to calls that QML can make. Most calls take plain numbers, flags
 * and a theme pointer, bring them into range, hand them to a layout or rule function and copy the
 * result into a map or return it directly. Nothing is cached here, so a binding gets new values
 * only when it calls again. Announcing is the one call with an outside effect: it raises an
 * accessibility event and then a signal.
 */
#include "app/design/components/zds_components.h"

#include <QAccessible>
#include <cmath>

#include "app/design/components/zds_button.h"
#include "app/design/components/zds_component_rules.h"
#include "app/design/zds_scopes.h"
#include "app/design/zds_theme_data.h"

namespace zelvane {
namespace {

// Lets a view bind before its theme exists: a null theme yields the touch measures in Latin
// script, not a crash on the dereference.
const ZdsThemeData& orTouch(const ZdsThemeData* theme) {
  return theme ? *theme : *ZdsThemeData::resolve(ZdsRamp::touch, ZdsTargets::touch, ZdsScript::latin);
}

}  // namespace

QVariantMap ZdsComponents::button(int variant, int size, ZdsThemeData* theme, bool hero, bool enabled) const {
  // QML passes bare integers, so both are clamped before the cast to keep the enum values in
  // range: variant 9 becomes 6 and size -1 becomes 0.
  const auto buttonLayout =
      ZdsButtonLayout::of(static_cast<ZdsButtonVariant>(std::clamp(variant, 0, 6)),
                          static_cast<ZdsButtonSize>(std::clamp(size, 0, 2)), orTouch(theme), hero, enabled);
  // The keys are what QML reads by name. A renamed key fails silently there, because a missing
  // property reads as undefined.
  return {{"height", buttonLayout.height},
          {"labelStyle", buttonLayout.labelStyle},
          {"glyphSize", buttonLayout.glyphSize},
          {"horizontalInset", buttonLayout.horizontalInset},
          {"verticalInset", buttonLayout.verticalInset},
          {"background", buttonLayout.colors.background},
          {"gradient", buttonLayout.colors.gradient},
          {"foreground", buttonLayout.colors.foreground},
          {"gloss", buttonLayout.gloss},
          {"underlineOnHover", buttonLayout.underlineOnHover},
          {"hitMinHeight", buttonLayout.hitMinHeight}};
}

QVariantMap ZdsComponents::iconButton(ZdsThemeData* theme, bool hero) const {
  const auto buttonLayout = ZdsIconButtonLayout::of(orTouch(theme), hero);
  return {{"side", buttonLayout.side},
          {"glyphSize", buttonLayout.glyphSize},
          {"color", buttonLayout.color},
          {"hitMinSide", buttonLayout.hitMinSide}};
}

QVariantMap ZdsComponents::list(ZdsThemeData* theme, bool insetDividers) const {
  const auto g = ZdsListGeometry::of(orTouch(theme), insetDividers);
  return {{"bleed", g.bleed}, {"dividerStart", g.dividerStart}, {"dividerEnd", g.dividerEnd}};
}

QVariantMap ZdsComponents::row(ZdsThemeData* theme, bool subtitle, double textScale) const {
  const auto g = ZdsRowGeometry::of(orTouch(theme), subtitle, textScale);
  return {{"minHeight", g.minHeight},
          {"verticalInset", g.verticalInset},
          {"radius", g.radius},
          {"subtitleUnlimited", g.subtitleUnlimited}};
}

QVariantMap ZdsComponents::pill(int tone, bool hero, bool plain, ZdsThemeData* theme) const {
  // Tones are clamped to 0..5 here and in noticeGlyph, so one out-of-range index picks the same
  // tone for the colours and the glyph.
  const auto p = ZdsPillColors::of(static_cast<ZdsTone>(std::clamp(tone, 0, 5)), hero, plain, orTouch(theme));
  return {{"text", p.text},
          {"dot", p.dot},
          {"background", p.background},
          {"startInset", p.startInset},
          {"endInset", p.endInset},
          {"minHeight", p.minHeight}};
}

QString ZdsComponents::noticeGlyph(int tone) const {
  return ZdsComponentRules::noticeGlyph(static_cast<ZdsTone>(std::clamp(tone, 0, 5)));
}

double ZdsComponents::textScale(double fontSize, double ambientScale) const {
  return ZdsComponentRules::textScaleFor(fontSize, ambientScale);
}

double ZdsComponents::wordmarkScale(double ambientScale) const {
  return ZdsComponentRules::wordmarkScale(ambientScale);
}

double ZdsComponents::filamentValue(double value) const { return ZdsComponentRules::filamentValue(value); }

QString ZdsComponents::filamentText(double value) const { return ZdsComponentRules::filamentText(value); }

QString ZdsComponents::initials(const QString& name) const { return ZdsComponentRules::initials(name); }

bool ZdsComponents::wraps(double available, double first, double second, double gap) const {
  return ZdsComponentRules::wraps(available, first, second, gap);
}

QFont ZdsComponents::underlined(const QFont& font, bool underline) const {
  QFont copy = font;
  copy.setUnderline(underline);
  return copy;
}

void ZdsComponents::announce(QQuickItem* item) {
  // A null item sends neither the event nor the signal.
  if (!item) return;
  QAccessibleEvent event(item, QAccessible::Alert);
  QAccessible::updateAccessibility(&event);
  // Emitted whether or not an accessibility bridge receives the event, so listeners can rely on it
  // on platforms without one.
  emit announced(item);
}

bool ZdsComponents::rightToLeftOf(QObject* object) const {
  const auto locale = ZdsScopes::localeOf(object);
  // An object with no locale in scope counts as left to right.
  return locale && locale->textDirection() == Qt::RightToLeft;
}

QFont ZdsComponents::resized(const QFont& font, double pixelSize) const {
  QFont copy = font;
  // QFont takes whole pixels and rejects sizes of zero or less, so the size is rounded and then
  // raised to at least 1: 13.5 becomes 14 and 0.3 becomes 1.
  copy.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
  return copy;
}

}  // namespace zelvane
