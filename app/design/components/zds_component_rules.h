// The rules of the static and status components that QML views bind to:
// list bleed and divider insets, row measures, pill and notice colours, the
// text scales of texts and the wordmark, the filament's value text and the
// avatar's initials.
#pragma once

#include <QColor>
#include <QString>

#include "app/design/zds_colors.h"
#include "app/design/zds_theme_data.h"

namespace zelvane {

struct ZdsListGeometry {
  double bleed = 0;
  double leadingSide = 0;
  double dividerStart = 0;
  double dividerEnd = 0;
  static ZdsListGeometry of(const ZdsThemeData& theme, bool insetDividers);
};

struct ZdsRowGeometry {
  double minHeight = 0;
  double verticalInset = 0;
  double radius = 0;
  bool subtitleUnlimited = false;  // large text: no line limit, no ellipsis
  static ZdsRowGeometry of(const ZdsThemeData& theme, bool subtitle, double textScale);
};

struct ZdsPillColors {
  QColor text, dot, background;  // background transparent when none
  double startInset = 0, endInset = 0;
  double minHeight = 0;
  static ZdsPillColors of(ZdsTone tone, bool hero, bool plain, const ZdsThemeData& theme);
};

class ZdsComponentRules {
 public:
  // The text scale a ZdsText of this style size uses (14 when it has none):
  // display sizes (24 and more) clamp it to 1.35.
  static double textScaleFor(double fontSize, double ambientScale);
  static double wordmarkScale(double ambientScale) { return std::min(ambientScale, 1.15); }
  // The glyph name of a notice's tone.
  static QString noticeGlyph(ZdsTone tone);
  static double filamentValue(double value);
  static QString filamentText(double value);
  // The avatar's text: the first grapheme cluster of the first one or two
  // pieces of the name split at whitespace, "@", ".", "_" and "-", in upper
  // case; "?" when nothing is left.
  static QString initials(const QString& name);
  // A wrapping run of two views: they share a line when both fit with the
  // gap between them, else the second moves to a line of its own.
  static bool wraps(double available, double first, double second, double gap) {
    return first + gap + second > available;
  }
};

}  // namespace zelvane
