// One text style of the design system and the set of 34 named styles.
#pragma once

#include <QtGui/qrgb.h>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>

namespace zelvane {

// An OpenType feature setting ("tnum" = 1) or a font-variation axis value
// ("wght" = 560).
struct ZdsFontFeature {
  QString tag;
  int value = 1;
  friend bool operator==(const ZdsFontFeature&, const ZdsFontFeature&) = default;
};

struct ZdsFontVariation {
  QString axis;
  double value = 0;
  friend bool operator==(const ZdsFontVariation&, const ZdsFontVariation&) = default;
};

struct ZdsTextStyle {
  QRgb color = 0;
  std::optional<double> fontSize;  // logical pixels
  std::optional<double> height;    // line height divided by the size
  std::optional<int> fontWeight;   // 1..1000, used as it is (560 stays 560)
  double letterSpacing = 0;        // logical pixels
  std::optional<QList<ZdsFontFeature>> fontFeatures;
  QList<ZdsFontVariation> fontVariations;
  QString fontFamily;
  QStringList fontFamilyFallback;

  // The line height in pixels, factor × size.
  double lineHeightPixels() const { return height.value_or(1.3) * fontSize.value_or(14); }
  bool hasFeature(const QString& tag) const;
  std::optional<double> variation(const QString& axis) const;

  friend bool operator==(const ZdsTextStyle&, const ZdsTextStyle&) = default;
};

// The 34 styles, in field order.
struct ZdsTextStyles {
  ZdsTextStyle heroFigure, heroFigureSmall, heroLabel, heroFigureLarge, headline, title, sectionTitle, figure,
      subheadline, bodyStrong, numeric, body, paragraph, secondary, caption, fieldLabel, input, buttonLarge, button,
      label, pill, labelSmall, dockLabel, railLabel, navLabel, eyebrow, mono, monoSmall, monoLabel, code, wordmark,
      wordmarkTag, serifDisplay, serifTitle;

  static constexpr int count = 34;

  // The field name and member of every style, in field order.
  struct Field {
    const char* name;
    ZdsTextStyle ZdsTextStyles::*member;
  };
  static const std::array<Field, count>& fields();

  // A new set with every style replaced by the function's result for it.
  ZdsTextStyles map(const std::function<ZdsTextStyle(const ZdsTextStyle&)>& function) const;

  friend bool operator==(const ZdsTextStyles&, const ZdsTextStyles&) = default;
};

// The toolkit's 15-slot Material text theme, filled from a style set.
struct ZdsMaterialTextTheme {
  ZdsTextStyle displayLarge, displayMedium, displaySmall, headlineLarge, headlineMedium, headlineSmall, titleLarge,
      titleMedium, titleSmall, bodyLarge, bodyMedium, bodySmall, labelLarge, labelMedium, labelSmall;

  friend bool operator==(const ZdsMaterialTextTheme&, const ZdsMaterialTextTheme&) = default;
};

}  // namespace zelvane
