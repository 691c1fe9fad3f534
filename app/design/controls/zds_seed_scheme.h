// A Material 3 light colour scheme generated from one seed colour, as the
// toolkit's seed schemes make it (the tonal-spot variant): colours are read in
// the hue-chroma-tone space (hue and chroma of the CAM16 appearance model
// under the standard viewing conditions, tone = CIE L*), the seed's hue gives
// six tonal palettes, and every role takes a fixed tone of one palette.
#pragma once

#include <QRgb>
#include <QString>
#include <vector>

namespace zelvane {

// Hue, chroma and tone of a colour.
struct ZdsHct {
  double hue = 0;
  double chroma = 0;
  double tone = 0;

  static ZdsHct of(QRgb argb);
  // The sRGB colour of (hue, chroma, tone); a chroma the tone cannot reach
  // in sRGB at that hue is lowered to the most it can.
  static QRgb toRgb(double hue, double chroma, double tone);
};

// The CAM16 appearance of a colour under the standard viewing conditions
// (D65 white, adapting luminance of L* 50 grey, average surround).
struct ZdsCam16 {
  double hue = 0;
  double chroma = 0;
  double j = 0;

  static ZdsCam16 of(QRgb argb);
};

class ZdsColorMath {
 public:
  // CIE L* of a relative luminance Y (0..100), and back.
  static double lstarFromY(double y);
  static double yFromLstar(double lstar);
  static double lstarOf(QRgb argb);
  // The grey of a given L*.
  static QRgb greyOfLstar(double lstar);
};

// The colours of one hue and chroma at every tone.
class ZdsTonalPalette {
 public:
  ZdsTonalPalette(double hue, double chroma) : hue_(hue), chroma_(chroma) {}
  QRgb tone(double t) const { return ZdsHct::toRgb(hue_, chroma_, t); }
  double hue() const { return hue_; }
  double chroma() const { return chroma_; }

 private:
  double hue_;
  double chroma_;
};

// One role of the scheme: its name, the palette it takes and the tone.
struct ZdsSchemeRole {
  QString name;
  QString palette;
  double tone;
  QRgb colour;
};

class ZdsSeedScheme {
 public:
  // The light tonal-spot scheme of `seed`, one entry per colour role.
  static std::vector<ZdsSchemeRole> light(QRgb seed);
  // The palettes the scheme draws from: "primary", "secondary", "tertiary",
  // "neutral", "neutralVariant", "error".
  static ZdsTonalPalette palette(QRgb seed, const QString& name);
};

}  // namespace zelvane
