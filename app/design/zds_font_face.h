// The static font faces that stand in for the variable families. Qt 6.4 can
// neither set a variation axis nor an OpenType feature, so every (family,
// weight, optical size, frozen features) that a style needs is made at build
// time as a face of its own, with a family name of its own.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "app/design/zds_text_style.h"

namespace zelvane {

struct ZdsFontFace {
  QString source;  // the style's family: "Inter", "Fraunces", "JetBrains Mono", "NotoSansArabic", "NotoSansCJKSC"
  int weight = 400;
  std::optional<double> opticalSize;  // "opsz", where the source family has it
  double soft = 0;                    // "SOFT" (Fraunces)
  double wonk = 0;                    // "WONK" (Fraunces)
  QStringList features;               // features frozen into the face ("tnum", "zero")
  // The face with the characters that the family's main face lacks: Fraunces
  // comes split by Unicode range, Latin and Latin Extended.
  bool extension = false;

  // The family name the face is installed under, e.g. "Zelvane Inter 560 o14 tnum".
  QString familyName() const;
  // One line of the build plan: name|source|weight|opsz|soft|wonk|features|ext.
  QString planLine() const;

  // The face that sets a style's own family; nullopt for a family that is not
  // bundled.
  static std::optional<ZdsFontFace> of(const ZdsTextStyle& style);
  // The extension face of a face, for families that come split.
  std::optional<ZdsFontFace> extensionFace() const;
  // The bundled face that a fallback family name stands for at a weight.
  static std::optional<ZdsFontFace> fallback(const QString& family, int weight);
  // Every face the style sets of both ramps in every script need, with the
  // faces of their bundled fallbacks, each once, sorted by family name.
  static QList<ZdsFontFace> plan();

  friend bool operator==(const ZdsFontFace&, const ZdsFontFace&) = default;
};

}  // namespace zelvane
