// The type scale: the three families with their fallbacks, the style builders,
// the two style sets, the writing script of a locale, the re-fonting of a style
// for a script, the Material text theme and the clamped display text scaler.
#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>
#include <optional>

#include "app/design/zds_text_style.h"

namespace zelvane {

// The typography and metrics ramp: `pointer` at 1024 logical pixels and wider.
enum class ZdsRamp { touch, pointer };

// The writing script that selects fonts.
enum class ZdsScript { latin, cyrillic, arabic, cjk };

// A text scaler: a factor within bounds, as the platform's text size setting
// gives it.
struct ZdsTextScaler {
  double factor = 1.0;
  double minFactor = 0.0;
  double maxFactor = 1e9;

  double textScaleFactor() const;
  double scale(double fontSize) const { return fontSize * textScaleFactor(); }
  // A scaler whose bounds are narrowed to [minimum, maximum].
  ZdsTextScaler clamp(double minimum, double maximum) const;

  friend bool operator==(const ZdsTextScaler&, const ZdsTextScaler&) = default;
};

class ZdsTypography {
 public:
  static inline const QString sansFamily = QStringLiteral("Inter");
  static inline const QString serifFamily = QStringLiteral("Fraunces");
  static inline const QString monoFamily = QStringLiteral("JetBrains Mono");
  static inline const QString arabicFamily = QStringLiteral("NotoSansArabic");
  static inline const QString cjkFamily = QStringLiteral("NotoSansCJKSC");
  static const QStringList& sansFallback();
  static const QStringList& serifFallback();
  static const QStringList& monoFallback();

  static const QList<ZdsFontFeature>& tabular();      // "tnum" = 1
  static const QList<ZdsFontFeature>& slashedZero();  // "zero" = 1

  // The published dynamic tracking of the sans family at a size.
  static double sansTracking(double size);

  static ZdsTextStyle sans(QRgb colour, double lineHeight, double size,
                           std::optional<QList<ZdsFontFeature>> features = std::nullopt,
                           std::optional<double> letterSpacing = std::nullopt, int weight = 400);
  static ZdsTextStyle serif(double letterSpacing, double lineHeight, double size, int weight);
  static ZdsTextStyle monospace(QRgb colour, double lineHeight, double size,
                                std::optional<QList<ZdsFontFeature>> features = std::nullopt, double letterSpacing = 0,
                                int weight = 500);

  // The style set of a ramp, built on first use and kept for the process.
  static const ZdsTextStyles& styles(ZdsRamp ramp);
  static const ZdsTextStyles& touch();
  static const ZdsTextStyles& pointer();

  static ZdsMaterialTextTheme textTheme(const ZdsTextStyles& styles);

  static ZdsScript scriptOf(const QString& languageCode);
  static ZdsScript scriptOf(const QLocale& locale);

  static ZdsTextStyle forScript(const ZdsTextStyle& style, ZdsScript script);

  // The media query's text scaler limited to 135 % for display-sized text.
  static ZdsTextScaler displayScaler(const ZdsTextScaler& mediaQueryScaler);
  static constexpr double displayMaxScale = 1.35;
  // Whether a style is display-sized (24 px or more; no size counts as 14).
  static bool usesDisplayScaler(const ZdsTextStyle& style);

 private:
  static ZdsTextStyles build(ZdsRamp ramp);
};

}  // namespace zelvane
