/*
 * Builds a light colour scheme from one seed colour by working in hue, chroma and tone.
 * ZdsSeedScheme::light walks a fixed table and, for each role, takes a hue and chroma from
 * palette() and the colour at the role's tone from ZdsHct::toRgb. toRgb looks for a matching sRGB
 * colour through linearAt, which runs the appearance model backwards with xyzOfCam; camOfXyz is
 * the forward direction and supplies the seed's hue. Both directions read the constants of
 * Viewing::standard(), so a change there affects both alike.
 */
#include "app/design/controls/zds_seed_scheme.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace zelvane {

namespace {

using Vec3 = std::array<double, 3>;
constexpr double pi = std::numbers::pi;

// fmod keeps the sign of its input, so a negative remainder is moved up by one turn: 390 becomes
// 30 and -30 becomes 330.
double sanitizeDegrees(double degrees) {
  degrees = std::fmod(degrees, 360.0);
  return degrees < 0 ? degrees + 360.0 : degrees;
}

double signum(double x) { return x < 0 ? -1.0 : x > 0 ? 1.0 : 0.0; }

// sRGB channel (0..255) to linear (0..100) and back.
double linearized(int channel) {
  const double n = channel / 255.0;
  return (n <= 0.040449936 ? n / 12.92 : std::pow((n + 0.055) / 1.055, 2.4)) * 100.0;
}

// The result is neither rounded nor limited. A slightly negative input takes the linear branch, so
// pow does not see a negative base; channelOf then rounds and clamps.
double delinearized(double linear) {
  const double n = linear / 100.0;
  const double d = n <= 0.0031308 ? n * 12.92 : 1.055 * std::pow(n, 1.0 / 2.4) - 0.055;
  return d * 255.0;
}

int channelOf(double linear) { return std::clamp(static_cast<int>(std::lround(delinearized(linear))), 0, 255); }

// Alpha is ignored. The weights of the middle row add up to 1, so white, 100 in each channel, has
// a luminance Y of exactly 100 up to rounding.
Vec3 xyzOf(QRgb argb) {
  const double r = linearized(qRed(argb));
  const double g = linearized(qGreen(argb));
  const double b = linearized(qBlue(argb));
  return {0.41233895 * r + 0.35762064 * g + 0.18051042 * b, 0.2126 * r + 0.7152 * g + 0.0722 * b,
          0.01932141 * r + 0.11916382 * g + 0.95034478 * b};
}

Vec3 linearRgbOf(const Vec3& xyz) {
  const auto [x, y, z] = xyz;
  return {3.2413774792388685 * x - 1.5376652402851851 * y - 0.49885366846268053 * z,
          -0.9691452513005321 * x + 1.8758853451067872 * y + 0.04156585616912061 * z,
          0.05562093689691305 * x - 0.20395524564742123 * y + 1.0571799111220335 * z};
}

QRgb rgbOfLinear(const Vec3& linear) { return qRgb(channelOf(linear[0]), channelOf(linear[1]), channelOf(linear[2])); }

// The two branches meet at t = e, where kappa * e is 8: the line gives (8 + 16) / 116 = 6/29, the
// cube root of 216/24389. Changing one constant alone would open a step there.
double labF(double t) {
  constexpr double e = 216.0 / 24389.0;
  constexpr double kappa = 24389.0 / 27.0;
  return t > e ? std::cbrt(t) : (kappa * t + 16.0) / 116.0;
}

double labInvF(double ft) {
  constexpr double e = 216.0 / 24389.0;
  constexpr double kappa = 24389.0 / 27.0;
  const double cubed = ft * ft * ft;
  return cubed > e ? cubed : (116.0 * ft - 16.0) / kappa;
}

// The standard viewing conditions: D65 white, an adapting luminance of the
// L* 50 grey at 200 / pi cd/m2, an L* 50 background, average surround, no
// discounting of the illuminant.
struct Viewing {
  double n, aw, nbb, ncb, c, nc, fl, flRoot, z;
  Vec3 rgbD;

  // Computed once, on the first call, as a function-local static. It uses
  // ZdsColorMath::yFromLstar, which does not read Viewing, so the initialisation cannot call back
  // into itself.
  static const Viewing& standard() {
    static const Viewing v = [] {
      const Vec3 white{95.047, 100.0, 108.883};
      const double adapting = (200.0 / pi) * ZdsColorMath::yFromLstar(50.0) / 100.0;
      const double surround = 2.0;
      const double rW = white[0] * 0.401288 + white[1] * 0.650173 + white[2] * -0.051461;
      const double gW = white[0] * -0.250268 + white[1] * 1.204414 + white[2] * 0.045854;
      const double bW = white[0] * -0.002079 + white[1] * 0.048952 + white[2] * 0.953127;
      const double f = 0.8 + surround / 10.0;
      // With a surround of 2.0, f is 1.0 and the first branch gives c = 0.59 + 0.10 = 0.69.
      const double c =
          f >= 0.9 ? 0.59 + (0.69 - 0.59) * ((f - 0.9) * 10.0) : 0.525 + (0.59 - 0.525) * ((f - 0.8) * 10.0);
      double d = f * (1.0 - (1.0 / 3.6) * std::exp((-adapting - 42.0) / 92.0));
      d = std::clamp(d, 0.0, 1.0);
      const Vec3 rgbD{d * (100.0 / rW) + 1.0 - d, d * (100.0 / gW) + 1.0 - d, d * (100.0 / bW) + 1.0 - d};
      const double k = 1.0 / (5.0 * adapting + 1.0);
      const double k4 = k * k * k * k;
      const double k4F = 1.0 - k4;
      const double fl = k4 * adapting + 0.1 * k4F * k4F * std::cbrt(5.0 * adapting);
      const double n = ZdsColorMath::yFromLstar(50.0) / white[1];
      const double z = 1.48 + std::sqrt(n);
      const double nbb = 0.725 / std::pow(n, 0.2);
      const Vec3 factors{std::pow(fl * rgbD[0] * rW / 100.0, 0.42), std::pow(fl * rgbD[1] * gW / 100.0, 0.42),
                         std::pow(fl * rgbD[2] * bW / 100.0, 0.42)};
      const Vec3 rgbA{400.0 * factors[0] / (factors[0] + 27.13), 400.0 * factors[1] / (factors[1] + 27.13),
                      400.0 * factors[2] / (factors[2] + 27.13)};
      const double aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * nbb;
      // The values are matched to the fields by position, and all but the last are doubles, so
      // reordering the fields would compile and silently mix them up. nbb also fills ncb, and f
      // fills nc.
      return Viewing{n, aw, nbb, nbb, c, f, fl, std::pow(fl, 0.25), z, rgbD};
    }();
    return v;
  }
};

ZdsCam16 camOfXyz(const Vec3& xyz) {
  const Viewing& v = Viewing::standard();
  const auto [x, y, z] = xyz;
  const Vec3 cone{0.401288 * x + 0.650173 * y - 0.051461 * z, -0.250268 * x + 1.204414 * y + 0.045854 * z,
                  -0.002079 * x + 0.048952 * y + 0.953127 * z};
  Vec3 adapted{};
  for (int i = 0; i < 3; ++i) {
    const double d = v.rgbD[i] * cone[i];
    // The power is taken of the absolute value, since a negative base with exponent 0.42 gives
    // NaN; the sign is put back in the next step.
    const double af = std::pow(v.fl * std::abs(d) / 100.0, 0.42);
    adapted[i] = signum(d) * 400.0 * af / (af + 27.13);
  }
  const auto [rA, gA, bA] = adapted;
  const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
  const double b = (rA + gA - 2.0 * bA) / 9.0;
  const double u = (20.0 * rA + 20.0 * gA + 21.0 * bA) / 20.0;
  const double p2 = (40.0 * rA + 20.0 * gA + bA) / 20.0;
  const double hue = sanitizeDegrees(std::atan2(b, a) * 180.0 / pi);
  const double ac = p2 * v.nbb;
  const double j = 100.0 * std::pow(ac / v.aw, v.c * v.z);
  // The added turn leaves the cosine below unchanged apart from rounding, which is why xyzOfCam
  // can use the hue without this step.
  const double huePrime = hue < 20.14 ? hue + 360.0 : hue;
  const double eHue = 0.25 * (std::cos(huePrime * pi / 180.0 + 2.0) + 3.8);
  const double p1 = 50000.0 / 13.0 * eHue * v.nc * v.ncb;
  const double t = p1 * std::hypot(a, b) / (u + 0.305);
  const double alpha = std::pow(t, 0.9) * std::pow(1.64 - std::pow(0.29, v.n), 0.73);
  return ZdsCam16{hue, alpha * std::sqrt(j / 100.0), j};
}

// The XYZ colour of CAM16 (J, chroma, hue).
Vec3 xyzOfCam(double j, double chroma, double hue) {
  const Viewing& v = Viewing::standard();
  // Zero J would divide by zero here, so black and greys get an alpha of 0 directly.
  const double alpha = (chroma == 0.0 || j == 0.0) ? 0.0 : chroma / std::sqrt(j / 100.0);
  const double t = std::pow(alpha / std::pow(1.64 - std::pow(0.29, v.n), 0.73), 1.0 / 0.9);
  const double h = hue * pi / 180.0;
  const double eHue = 0.25 * (std::cos(h + 2.0) + 3.8);
  const double ac = v.aw * std::pow(j / 100.0, 1.0 / v.c / v.z);
  const double p1 = eHue * (50000.0 / 13.0) * v.nc * v.ncb;
  const double p2 = ac / v.nbb;
  const double hSin = std::sin(h);
  const double hCos = std::cos(h);
  const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
  const double a = gamma * hCos;
  const double b = gamma * hSin;
  const Vec3 adapted{(460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0, (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0,
                     (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0};
  Vec3 f{};
  for (int i = 0; i < 3; ++i) {
    // Inverts the compression x = 400 * f / (f + 27.13) into f = 27.13 * x / (400 - x). A response
    // above 400 would make this negative, and max() keeps that from reaching the fractional power
    // as a NaN.
    const double base = std::max(0.0, 27.13 * std::abs(adapted[i]) / (400.0 - std::abs(adapted[i])));
    f[i] = signum(adapted[i]) * (100.0 / v.fl) * std::pow(base, 1.0 / 0.42) / v.rgbD[i];
  }
  return {1.86206786 * f[0] - 1.01125463 * f[1] + 0.14918677 * f[2],
          0.38752654 * f[0] + 0.62144744 * f[1] - 0.00897398 * f[2],
          -0.01584150 * f[0] - 0.03412294 * f[1] + 1.04996444 * f[2]};
}

// The linear sRGB colour of (hue, chroma) whose luminance is `y`, found by
// bisection on J (luminance grows with J at a fixed hue and chroma); false
// when it lies outside sRGB.
bool linearAt(double hue, double chroma, double y, Vec3& out) {
  double low = 0.0;
  double high = 100.0;
  Vec3 xyz{};
  // Sixty halvings shrink the range of 100 to about 1e-16, as fine as a double can use here.
  for (int i = 0; i < 60; ++i) {
    const double mid = (low + high) / 2.0;
    xyz = xyzOfCam(mid, chroma, hue);
    (xyz[1] < y ? low : high) = mid;
  }
  xyz = xyzOfCam((low + high) / 2.0, chroma, hue);
  // Allows 0.2 percent of y, but at least 0.002: about 0.037 for y = 18.42. If no J reaches the
  // luminance, the search ends at one end of its range and is rejected here.
  if (std::abs(xyz[1] - y) > 0.002 * std::max(y, 1.0)) return false;
  // The output is written before the range test, so it may hold a colour outside sRGB when the
  // result is false. Callers must read it only on true, as toRgb does.
  out = linearRgbOf(xyz);
  constexpr double slack = 0.01;
  return std::all_of(out.begin(), out.end(), [](double c) { return c >= -slack && c <= 100.0 + slack; });
}

}  // namespace

double ZdsColorMath::lstarFromY(double y) { return 116.0 * labF(y / 100.0) - 16.0; }

double ZdsColorMath::yFromLstar(double lstar) { return 100.0 * labInvF((lstar + 16.0) / 116.0); }

double ZdsColorMath::lstarOf(QRgb argb) { return lstarFromY(xyzOf(argb)[1]); }

// Equal linear channels have a luminance equal to their common value, so Y serves directly as the
// channel: L* 50 gives Y of about 18.42 and channel 119.
QRgb ZdsColorMath::greyOfLstar(double lstar) {
  const int c = channelOf(yFromLstar(lstar));
  return qRgb(c, c, c);
}

ZdsCam16 ZdsCam16::of(QRgb argb) { return camOfXyz(xyzOf(argb)); }

ZdsHct ZdsHct::of(QRgb argb) {
  const ZdsCam16 cam = ZdsCam16::of(argb);
  return ZdsHct{cam.hue, cam.chroma, ZdsColorMath::lstarOf(argb)};
}

QRgb ZdsHct::toRgb(double hue, double chroma, double tone) {
  // Tone 0 is black and tone 100 white whatever the chroma, so the ends and near-greys skip the
  // search.
  if (chroma < 0.0001 || tone < 0.0001 || tone > 99.9999) return ZdsColorMath::greyOfLstar(tone);
  hue = sanitizeDegrees(hue);
  const double y = ZdsColorMath::yFromLstar(tone);
  Vec3 linear{};
  if (linearAt(hue, chroma, y, linear)) return rgbOfLinear(linear);
  // The most chroma sRGB holds at this hue and tone: chroma 0 (grey) always
  // fits, and the colours that fit form one span from there.
  double low = 0.0;
  double high = chroma;
  // Starts from the grey of luminance y, so there is a valid result even if no chroma tried below
  // fits.
  Vec3 best{y, y, y};
  // best changes together with low, so it holds a colour that passed linearAt. Each step costs 61
  // model evaluations, about 2440 for the loop, which makes out-of-range colours much slower than
  // ones that fit.
  for (int i = 0; i < 40; ++i) {
    const double mid = (low + high) / 2.0;
    Vec3 at{};
    if (linearAt(hue, mid, y, at)) {
      low = mid;
      best = at;
    } else {
      high = mid;
    }
  }
  return rgbOfLinear(best);
}

// Only the seed's hue is used; the chroma is fixed per palette, so a dull and a vivid seed of one
// hue give the same scheme. Tertiary wraps round: hue 330 becomes 30. A name not listed falls
// through to the error palette, which ignores the seed.
ZdsTonalPalette ZdsSeedScheme::palette(QRgb seed, const QString& name) {
  const double hue = ZdsHct::of(seed).hue;
  if (name == QLatin1String("primary")) return {hue, 36.0};
  if (name == QLatin1String("secondary")) return {hue, 16.0};
  if (name == QLatin1String("tertiary")) return {sanitizeDegrees(hue + 60.0), 24.0};
  if (name == QLatin1String("neutral")) return {hue, 6.0};
  if (name == QLatin1String("neutralVariant")) return {hue, 8.0};
  return {25.0, 84.0};  // error
}

std::vector<ZdsSchemeRole> ZdsSeedScheme::light(QRgb seed) {
  struct Entry {
    const char* name;
    const char* palette;
    double tone;
  };
  // The result keeps the order of these rows. The palette names have to match the strings compared
  // in palette(), because a misspelt one would yield error colours without any failure.
  static constexpr Entry entries[] = {
      {"primary", "primary", 40},
      {"onPrimary", "primary", 100},
      {"primaryContainer", "primary", 90},
      {"onPrimaryContainer", "primary", 10},
      {"primaryFixed", "primary", 90},
      {"primaryFixedDim", "primary", 80},
      {"onPrimaryFixed", "primary", 10},
      {"onPrimaryFixedVariant", "primary", 30},
      {"inversePrimary", "primary", 80},
      {"surfaceTint", "primary", 40},
      {"secondary", "secondary", 40},
      {"onSecondary", "secondary", 100},
      {"secondaryContainer", "secondary", 90},
      {"onSecondaryContainer", "secondary", 10},
      {"secondaryFixed", "secondary", 90},
      {"secondaryFixedDim", "secondary", 80},
      {"onSecondaryFixed", "secondary", 10},
      {"onSecondaryFixedVariant", "secondary", 30},
      {"tertiary", "tertiary", 40},
      {"onTertiary", "tertiary", 100},
      {"tertiaryContainer", "tertiary", 90},
      {"onTertiaryContainer", "tertiary", 10},
      {"tertiaryFixed", "tertiary", 90},
      {"tertiaryFixedDim", "tertiary", 80},
      {"onTertiaryFixed", "tertiary", 10},
      {"onTertiaryFixedVariant", "tertiary", 30},
      {"error", "error", 40},
      {"onError", "error", 100},
      {"errorContainer", "error", 90},
      {"onErrorContainer", "error", 10},
      {"surface", "neutral", 98},
      {"onSurface", "neutral", 10},
      {"surfaceDim", "neutral", 87},
      {"surfaceBright", "neutral", 98},
      {"surfaceContainerLowest", "neutral", 100},
      {"surfaceContainerLow", "neutral", 96},
      {"surfaceContainer", "neutral", 94},
      {"surfaceContainerHigh", "neutral", 92},
      {"surfaceContainerHighest", "neutral", 90},
      {"background", "neutral", 98},
      {"onBackground", "neutral", 10},
      {"inverseSurface", "neutral", 20},
      {"onInverseSurface", "neutral", 95},
      {"shadow", "neutral", 0},
      {"scrim", "neutral", 0},
      {"surfaceVariant", "neutralVariant", 90},
      {"onSurfaceVariant", "neutralVariant", 30},
      {"outline", "neutralVariant", 50},
      {"outlineVariant", "neutralVariant", 80},
  };
  std::vector<ZdsSchemeRole> roles;
  roles.reserve(std::size(entries));
  for (const Entry& e : entries) {
    const QString palette = QString::fromLatin1(e.palette);
    // The class name is needed because the local string palette hides the method. The seed's hue
    // is worked out again for each row.
    roles.push_back({QString::fromLatin1(e.name), palette, e.tone, ZdsSeedScheme::palette(seed, palette).tone(e.tone)});
  }
  return roles;
}

}  // namespace zelvane
