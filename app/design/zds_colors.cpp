/*
 * Derives the translucent colours from opaque ones by replacing their alpha, and looks up tone
 * colours in a constant table. Nothing here changes after initialisation, so shared() and tone()
 * hand out references that stay valid.
 */
#include "app/design/zds_colors.h"

#include <cmath>
#include <iterator>

namespace zelvane {

QRgb zdsWithAlpha(QRgb colour, double alpha) {
  // std::lround rounds halves away from zero.
  const long a = std::lround(alpha * 255.0);
  // Replaces the old alpha rather than multiplying it, and clamps to a byte: 0.28 gives 71 (0x47),
  // 1.2 gives 306 and so 255.
  return qRgba(qRed(colour), qGreen(colour), qBlue(colour), static_cast<int>(a < 0 ? 0 : (a > 255 ? 255 : a)));
}

const ZdsColors& ZdsColors::shared() {
  static const ZdsColors instance;
  return instance;
}

QRgb ZdsColors::heroTrack() const { return zdsWithAlpha(white, 0.28); }
QRgb ZdsColors::heroGlow() const { return zdsWithAlpha(gold, 0.28); }
// The base colour equals the warning tone's accent in the table below, as the critical glow's does
// the critical accent; keep them in step.
QRgb ZdsColors::heroGlowWarning() const { return zdsWithAlpha(0xFFD4A045, 0.30); }
QRgb ZdsColors::heroGlowCritical() const { return zdsWithAlpha(0xFFC25450, 0.30); }
QRgb ZdsColors::heroChip() const { return zdsWithAlpha(white, 0.10); }
QRgb ZdsColors::scrim() const { return zdsWithAlpha(ink, 0.40); }
QRgb ZdsColors::selection() const { return zdsWithAlpha(ink, 0.06); }
QRgb ZdsColors::hover() const { return zdsWithAlpha(ink, 0.04); }

const ZdsToneColors& ZdsColors::tone(ZdsTone tone) {
  // Indexed by the tone: neutral, brand, success, warning, critical, info.
  static const ZdsToneColors tones[] = {
      {0xFF4B4740, 0xFFEAE7E1, 0xFF8A857C, 0xFFC9C0B0}, {0xFF7A5718, 0xFFF5EAD0, 0xFFC9A961, 0xFFEAD9AC},
      {0xFF1F6B48, 0xFFE3F0E7, 0xFF3FA776, 0xFF5CC28F}, {0xFF83580A, 0xFFF8ECD0, 0xFFD4A045, 0xFFF2C76E},
      {0xFFA3332F, 0xFFF8E2DF, 0xFFC25450, 0xFFF29B8F}, {0xFF2F5F87, 0xFFE2ECF5, 0xFF5B8FB9, 0xFF9FC3E4},
  };
  const auto index = static_cast<std::size_t>(tone);
  // A value outside the enum gets the neutral row instead of reading past the table; a negative
  // one turns into a huge index and is caught too.
  return tones[index < std::size(tones) ? index : 0];
}

}  // namespace zelvane
