// The colour palette, the derived translucent colours and the six semantic
// tones of the design system. Colours are 32-bit ARGB values (QRgb).
#pragma once

#include <QtGui/qrgb.h>

namespace zelvane {

// The semantic tone of notices, pills, dots and tiles; the index selects the
// row of the tone table.
enum class ZdsTone { neutral, brand, success, warning, critical, info };

// The four colours of one tone.
struct ZdsToneColors {
  QRgb foreground;    // text, dot and glyph colour on light surfaces
  QRgb background;    // tinted fill of a pill, notice or tile
  QRgb accent;        // mid-strength accent
  QRgb onDarkAccent;  // the accent drawn on the hero surface

  friend bool operator==(const ZdsToneColors&, const ZdsToneColors&) = default;
};

// Colour X at alpha a: X with its alpha channel set to the nearest integer to
// a × 255 (halves away from zero).
QRgb zdsWithAlpha(QRgb colour, double alpha);

class ZdsColors {
 public:
  static constexpr QRgb ink = 0xFF0E0D0B;
  static constexpr QRgb inkSecondary = 0xFF4B4740;
  static constexpr QRgb inkTertiary = 0xFF65615A;
  static constexpr QRgb inkMuted = 0xFF8A857C;
  static constexpr QRgb dark = 0xFF17120B;
  static constexpr QRgb darkHover = 0xFF2A2318;
  static constexpr QRgb hairline = 0xFFE3E0DA;
  static constexpr QRgb fill = 0xFFEAE7E1;
  static constexpr QRgb canvas = 0xFFF5F4F0;
  static constexpr QRgb canvasDim = 0xFFEFEDE8;
  static constexpr QRgb handle = 0xFFD9D6CF;
  static constexpr QRgb surface = 0xFFFFFFFF;
  static constexpr QRgb gold = 0xFFC9A961;
  static constexpr QRgb goldLight = 0xFFE8CC86;
  static constexpr QRgb goldPale = 0xFFEAD9AC;
  static constexpr QRgb goldDeep = 0xFF7A5718;
  static constexpr QRgb goldWash = 0xFFF5EAD0;
  static constexpr QRgb error = 0xFFA3332F;
  static constexpr QRgb white = 0xFFFFFFFF;

  // The one instance that travels in the theme data.
  static const ZdsColors& shared();

  QRgb heroTrack() const;
  QRgb heroGlow() const;
  QRgb heroGlowWarning() const;
  QRgb heroGlowCritical() const;
  QRgb heroChip() const;
  QRgb scrim() const;
  QRgb selection() const;
  QRgb hover() const;

  // The same constant instance for a tone every time.
  static const ZdsToneColors& tone(ZdsTone tone);
};

}  // namespace zelvane
