/*
 * Works out which static bundled face draws a text style and what that face is called. The face
 * description is built from the style's family, its weight and, where the family has them, its
 * variation axes and frozen features; the family name is then spelled from those fields. The plan
 * applies the same mapping to the style sets for each ramp and script, so planned faces and faces
 * looked up from a style agree as long as both go through here.
 */
#include "app/design/zds_font_face.h"

#include <algorithm>
#include <cmath>

#include "app/design/zds_typography.h"

namespace zelvane {

namespace {

// Format 'g' drops trailing zeros and uses a point in any locale, so 14.0 becomes "14" and gives
// "o14" in a family name.
QString number(double value) { return QString::number(value, 'g', 6); }

// The static weights of the Arabic family.
int nearestArabicWeight(int weight) {
  // The comparison is strict and runs upwards, so a tie keeps the lighter weight: 650 is 50 away
  // from both 600 and 700 and gives 600, while 560 also gives 600.
  static const int weights[] = {400, 500, 600, 700};
  int best = 400;
  for (int candidate : weights) {
    if (std::abs(candidate - weight) < std::abs(best - weight)) best = candidate;
  }
  return best;
}

}  // namespace

QString ZdsFontFace::familyName() const {
  QString name = QStringLiteral("Zelvane %1 %2").arg(source).arg(weight);
  // Soft, wonk, features and the extension mark appear only when set, so weight 440 at optical
  // size 20 with the extension gives "Zelvane Fraunces 440 o20 ext".
  if (opticalSize) name += QStringLiteral(" o") + number(*opticalSize);
  if (soft != 0) name += QStringLiteral(" s") + number(soft);
  if (wonk != 0) name += QStringLiteral(" w") + number(wonk);
  for (const auto& feature : features) name += QStringLiteral(" ") + feature;
  if (extension) name += QStringLiteral(" ext");
  return name;
}

QString ZdsFontFace::planLine() const {
  const QStringList columns{
      familyName(), source,       QString::number(weight),         opticalSize ? number(*opticalSize) : QString(),
      number(soft), number(wonk), features.join(QLatin1Char(',')), extension ? QStringLiteral("ext") : QString()};
  return columns.join(QLatin1Char('|'));
}

std::optional<ZdsFontFace> ZdsFontFace::extensionFace() const {
  // An extension face yields nullopt here, so it gets no extension of its own.
  if (source != ZdsTypography::serifFamily || extension) return std::nullopt;
  ZdsFontFace face = *this;
  face.extension = true;
  return face;
}

std::optional<ZdsFontFace> ZdsFontFace::of(const ZdsTextStyle& style) {
  ZdsFontFace face;
  face.source = style.fontFamily;
  // A "wght" variation wins over fontWeight; with neither, the weight is 400.
  const int weight = static_cast<int>(std::lround(
      style.variation(QStringLiteral("wght")).value_or(static_cast<double>(style.fontWeight.value_or(400)))));
  face.weight = weight;
  if (style.fontFamily == ZdsTypography::sansFamily) {
    // Without "opsz" the size is fixed at 14 and does not follow fontSize, unlike the serif below.
    face.opticalSize = style.variation(QStringLiteral("opsz")).value_or(14);
    if (style.hasFeature(QStringLiteral("tnum"))) face.features << QStringLiteral("tnum");
    return face;
  }
  if (style.fontFamily == ZdsTypography::serifFamily) {
    face.opticalSize = style.variation(QStringLiteral("opsz")).value_or(style.fontSize.value_or(14));
    face.soft = style.variation(QStringLiteral("SOFT")).value_or(0);
    face.wonk = style.variation(QStringLiteral("WONK")).value_or(0);
    return face;
  }
  if (style.fontFamily == ZdsTypography::monoFamily) {
    if (style.hasFeature(QStringLiteral("zero"))) face.features << QStringLiteral("zero");
    return face;
  }
  if (style.fontFamily == ZdsTypography::arabicFamily || style.fontFamily == ZdsTypography::cjkFamily) {
    // The bundled weights decide here, not the one computed above.
    return fallback(style.fontFamily, style.fontWeight.value_or(400));
  }
  return std::nullopt;
}

std::optional<ZdsFontFace> ZdsFontFace::fallback(const QString& family, int weight) {
  ZdsFontFace face;
  face.source = family;
  if (family == ZdsTypography::arabicFamily) {
    face.weight = nearestArabicWeight(weight);
    return face;
  }
  if (family == ZdsTypography::cjkFamily) {
    // The CJK family is bundled at its regular weight, the only one the styles set.
    face.weight = 400;
    return face;
  }
  // Names such as "Roboto" end here, and plan() skips them.
  return std::nullopt;
}

QList<ZdsFontFace> ZdsFontFace::plan() {
  QList<ZdsFontFace> faces;
  const auto add = [&faces](const std::optional<ZdsFontFace>& face) {
    // Many styles share a face, so a face equal in all its fields is added once.
    if (face && !faces.contains(*face)) faces << *face;
  };
  for (const ZdsRamp ramp : {ZdsRamp::touch, ZdsRamp::pointer}) {
    for (const ZdsScript script : {ZdsScript::latin, ZdsScript::cyrillic, ZdsScript::arabic, ZdsScript::cjk}) {
      const auto& set = ZdsTypography::styles(ramp);
      for (const auto& field : ZdsTextStyles::fields()) {
        const ZdsTextStyle style = ZdsTypography::forScript(set.*field.member, script);
        const auto face = of(style);
        add(face);
        if (face) add(face->extensionFace());
        for (const auto& family : style.fontFamilyFallback) add(fallback(family, style.fontWeight.value_or(400)));
      }
    }
  }
  std::sort(faces.begin(), faces.end(),
            [](const ZdsFontFace& a, const ZdsFontFace& b) { return a.familyName() < b.familyName(); });
  return faces;
}

}  // namespace zelvane
