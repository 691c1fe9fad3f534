/*
 * Turns a resolved theme and a few flags into the measures, colours and texts that views bind. The
 * list and pill builders fill their structs in order, because later fields are computed from
 * earlier ones. The other functions depend on their arguments alone and clamp or fall back on odd
 * input instead of reporting it.
 */
#include "app/design/components/zds_component_rules.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <cmath>

namespace zelvane {
namespace {

// fromRgba keeps the alpha byte, which the QColor(QRgb) constructor would replace with full
// opacity.
QColor rgba(QRgb value) { return QColor::fromRgba(value); }

QString firstGrapheme(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  const qsizetype end = finder.toNextBoundary();
  // The finder reports -1 when there is no further boundary, as for empty text.
  return end <= 0 ? text : text.left(end);
}

}  // namespace

ZdsListGeometry ZdsListGeometry::of(const ZdsThemeData& theme, bool insetDividers) {
  ZdsListGeometry g;
  g.bleed = theme.ramp() == ZdsRamp::touch ? 0 : 10;
  g.leadingSide = theme.metrics().leadingTile > 0 ? theme.metrics().leadingTile : 20;
  // With a bleed of 10 and a leading side of 20, inset dividers start at 10 + 20 + 12 = 42.
  g.dividerStart = g.bleed + (insetDividers ? g.leadingSide + 12 : 0);
  g.dividerEnd = g.bleed;
  return g;
}

ZdsRowGeometry ZdsRowGeometry::of(const ZdsThemeData& theme, bool subtitle, double textScale) {
  ZdsRowGeometry g;
  g.minHeight = subtitle ? theme.metrics().rowHeightTwoLine : theme.metrics().rowHeight;
  g.verticalInset = theme.metrics().rowPaddingVertical;
  g.radius = theme.ramp() == ZdsRamp::touch ? 0 : 10;
  // Both sides carry the same factor, so a scale of exactly 1.3 already counts as large.
  g.subtitleUnlimited = textScale * 14 >= 1.3 * 14;
  return g;
}

ZdsPillColors ZdsPillColors::of(ZdsTone tone, bool hero, bool plain, const ZdsThemeData& theme) {
  const ZdsToneColors& t = ZdsColors::tone(tone);
  ZdsPillColors p;
  p.text = rgba(hero ? ZdsColors::white : t.foreground);
  p.dot = rgba(hero ? t.onDarkAccent : t.foreground);
  // Tested before plain, so a plain pill on a hero surface still gets a background.
  if (hero) {
    p.background = rgba(zdsWithAlpha(ZdsColors::white, 0.10));
  } else {
    p.background = plain ? QColor(Qt::transparent) : rgba(t.background);
  }
  // Must follow the background choice: a pill without a visible background gets no insets.
  if (p.background.alpha() > 0) {
    p.startInset = 8;
    p.endInset = 10;
  }
  p.minHeight = theme.ramp() == ZdsRamp::touch ? 24 : 22;
  return p;
}

double ZdsComponentRules::textScaleFor(double fontSize, double ambientScale) {
  return fontSize >= 24 ? std::min(ambientScale, 1.35) : ambientScale;
}

QString ZdsComponentRules::noticeGlyph(ZdsTone tone) {
  switch (tone) {
    case ZdsTone::success:
      return QStringLiteral("checkCircle");
    case ZdsTone::warning:
    case ZdsTone::critical:
      return QStringLiteral("alertCircle");
    default:
      return QStringLiteral("info");
  }
}

double ZdsComponentRules::filamentValue(double value) { return std::clamp(value, 0.0, 1.0); }

QString ZdsComponentRules::filamentText(double value) {
  // lround takes halves away from zero: 0.125 gives 12.5 and then "13%".
  return QString::number(static_cast<int>(std::lround(filamentValue(value) * 100))) + QLatin1Char('%');
}

QString ZdsComponentRules::initials(const QString& name) {
  // The Unicode option lets \s match spaces beyond ASCII, such as a no-break space.
  static const QRegularExpression separators(QStringLiteral("[\\s@._-]+"),
                                             QRegularExpression::UseUnicodePropertiesOption);
  const QStringList pieces = name.trimmed().split(separators, Qt::SkipEmptyParts);
  if (pieces.isEmpty()) return QStringLiteral("?");
  QString text = firstGrapheme(pieces[0]);
  if (pieces.size() > 1) text += firstGrapheme(pieces[1]);
  return text.toUpper();
}

}  // namespace zelvane
