/*
 * Turns an offered width, a text scale or a locale tag into the values the signed-out page and its
 * top bar draw with. The typed results come from the two static of() builders, and the rules
 * object repackages them as QVariantMaps, whose string keys QML reads as properties. Nothing is
 * stored between calls, so a view has to ask again when its width or locale changes.
 */
#include "app/home/zelvane_public_page_rules.h"

#include <algorithm>

#include "app/design/shell/zds_layout.h"
#include "app/design/zds_colors.h"
#include "app/l10n/zelvane_locale_registry.h"
#include "app/l10n/zelvane_localizations.h"

namespace zelvane {

ZelvanePublicPageGeometry ZelvanePublicPageGeometry::of(double offeredWidth, ZdsPageWidth pageWidth) {
  const ZdsLayout layout = ZdsLayout::fromWidth(offeredWidth);
  ZelvanePublicPageGeometry geometry;
  geometry.sideMargin = layout.margin;
  geometry.gapBelowBar = layout.windowClass == ZdsWindowClass::compact ? 24 : 32;
  // Stays at 0 once the margins use up the width: 20 px offered with 16 px margins would otherwise
  // give -12.
  const double between = offeredWidth > 2 * layout.margin ? offeredWidth - 2 * layout.margin : 0;
  geometry.contentWidth = std::min(ZdsStates::contentWidth(pageWidth, layout.maxContentWidth), between);
  return geometry;
}

ZelvaneLocaleMenu ZelvaneLocaleMenu::of(const ZelvaneLocale& current) {
  ZelvaneLocaleMenu menu;
  menu.buttonCode = current.languageCode().toUpper();
  menu.title = ZelvaneLocalizations::lookup(current).profileLanguageTitle();
  for (const ZelvaneLocale& locale : ZelvaneLocalizations::supportedLocales()) {
    // Selection compares whole locales, so a current locale outside the supported list leaves
    // every entry unselected.
    menu.entries.append(
        {ZelvaneLocaleRegistry::toLanguageTag(locale), ZelvaneLocaleRegistry::autonym(locale), locale == current});
  }
  return menu;
}

// Only the upper end is limited; an ambient scale of 0.8 stays 0.8.
double ZelvanePublicPageRules::barTextScale(double ambientScale) { return std::min(ambientScale, barTextScaleLimit); }

double ZelvanePublicPageRules::wordmarkTextScale(double ambientScale) {
  return std::min(ambientScale, wordmarkTextScaleLimit);
}

bool ZelvanePublicPageRules::showsSecondaryAction(const QString& label, const QJSValue& action) {
  return !label.isEmpty() && action.isCallable();
}

QVariantMap ZelvanePublicPageRules::page(double offeredWidth, int pageWidth) const {
  // QML passes a plain int, so it is clamped into the enum's 0 to 2 before the cast: -1 acts as 0
  // and 7 as 2.
  const ZelvanePublicPageGeometry g =
      ZelvanePublicPageGeometry::of(offeredWidth, static_cast<ZdsPageWidth>(std::clamp(pageWidth, 0, 2)));
  return {{"sideMargin", g.sideMargin},
          {"topPadding", g.topPadding},
          {"bottomPadding", g.bottomPadding},
          {"gapBelowBar", g.gapBelowBar},
          {"contentWidth", g.contentWidth}};
}

QVariantMap ZelvanePublicPageRules::bar() const {
  return {{"topBarMinHeight", topBarMinHeight},   {"topBarTopGap", topBarTopGap},    {"logoTileSide", logoTileSide},
          {"logoMarkSide", logoMarkSide},         {"wordmarkGap", wordmarkGap},      {"secondaryGap", secondaryGap},
          {"controlMinHeight", controlMinHeight}, {"menuItemHeight", menuItemHeight}};
}

QVariantMap ZelvanePublicPageRules::localeMenu(const QString& currentTag) const {
  const ZelvaneLocale current =
      ZelvaneLocaleRegistry::resolveEnabledLocale(currentTag).value_or(ZelvaneLocalizations::italian());
  const ZelvaneLocaleMenu menu = ZelvaneLocaleMenu::of(current);
  QVariantList entries;
  for (const ZelvaneLocaleMenuEntry& entry : menu.entries) {
    // Entries become maps because QML cannot read the fields of a plain struct.
    entries.append(QVariantMap{{"tag", entry.tag}, {"autonym", entry.autonym}, {"selected", entry.selected}});
  }
  return {{"buttonCode", menu.buttonCode}, {"title", menu.title}, {"entries", entries}};
}

// fromRgba keeps the alpha of the packed colour, which QColor's own QRgb constructor would ignore.
QColor ZelvanePublicPageRules::accent() const { return QColor::fromRgba(ZdsColors::tone(ZdsTone::brand).accent); }

}  // namespace zelvane
