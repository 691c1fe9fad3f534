// The theme data every design-system view reads: colours, ramp, hit-target
// class, density metrics and the text styles re-fonted for the script, cached
// per (ramp, targets, script) for the life of the process.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QFont>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>

#include "app/design/zds_colors.h"
#include "app/design/zds_shadows.h"
#include "app/design/zds_text_style.h"
#include "app/design/zds_typography.h"

namespace zelvane {

// The hit-target class: follows the input devices in use; always `touch` on
// the touch ramp.
enum class ZdsTargets { touch, pointer };

// The density metrics, in logical pixels.
struct ZdsMetrics {
  double minTarget, buttonHeight, buttonHeightLarge, fieldHeight, radius, buttonHeightSmall, segmentHeight, rowHeight,
      rowHeightTwoLine, rowPaddingVertical, leadingTile, buttonIcon, buttonPaddingHorizontal, iconButtonSize,
      navItemHeight, cardRadius, cardPadding;

  static const ZdsMetrics& touchRamp();
  static const ZdsMetrics& pointerTargets();
  static const ZdsMetrics& pointerRampTouchTargets();
  // The field names, in order, beside their members.
  struct Field {
    const char* name;
    double ZdsMetrics::*member;
  };
  static const QList<Field>& fields();

  friend bool operator==(const ZdsMetrics&, const ZdsMetrics&) = default;
};

// One text style as QML binds it.
class ZdsTextStyleValue : public QObject {
  Q_OBJECT
  Q_PROPERTY(QFont font READ font CONSTANT)
  Q_PROPERTY(QColor color READ color CONSTANT)
  Q_PROPERTY(double lineHeight READ lineHeight CONSTANT)

 public:
  ZdsTextStyleValue(const ZdsTextStyle& style, QObject* parent);
  const ZdsTextStyle& style() const { return style_; }
  QFont font() const;
  QColor color() const { return QColor::fromRgba(style_.color); }
  double lineHeight() const { return style_.lineHeightPixels(); }

 private:
  ZdsTextStyle style_;
  mutable std::optional<QFont> font_;
};

class ZdsThemeData : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(int ramp READ rampIndex CONSTANT)
  Q_PROPERTY(int targets READ targetsIndex CONSTANT)
  Q_PROPERTY(int script READ scriptIndex CONSTANT)
  Q_PROPERTY(QVariantMap metrics READ metricsMap CONSTANT)
  Q_PROPERTY(QVariantMap text READ textMap CONSTANT)
  Q_PROPERTY(QVariantMap colors READ colorMap CONSTANT)

 public:
  // The cached theme data of a key: a hit returns the same instance.
  static const ZdsThemeData* resolve(ZdsRamp ramp, ZdsTargets targets, ZdsScript script);
  // How many keys the cache holds.
  static int cachedCount();

  const ZdsColors& colors() const { return *colors_; }
  ZdsRamp ramp() const { return ramp_; }
  ZdsTargets targets() const { return targets_; }
  ZdsScript script() const { return script_; }
  const ZdsMetrics& metrics() const { return *metrics_; }
  const ZdsTextStyles& text() const { return text_; }
  const ZdsMaterialTextTheme& textTheme() const { return textTheme_; }

  int rampIndex() const { return static_cast<int>(ramp_); }
  int targetsIndex() const { return static_cast<int>(targets_); }
  int scriptIndex() const { return static_cast<int>(script_); }
  QVariantMap metricsMap() const { return metricsMap_; }
  QVariantMap textMap() const { return textMap_; }
  QVariantMap colorMap() const;
  // The four colours of a tone (ZdsTone index) and the shadows of an
  // elevation (ZdsElevation index), for views.
  Q_INVOKABLE QVariantMap tone(int tone) const;
  Q_INVOKABLE QVariantList shadows(int elevation) const;
  // The style of a field name, or null.
  Q_INVOKABLE zelvane::ZdsTextStyleValue* style(const QString& name) const;

 private:
  ZdsThemeData(ZdsRamp ramp, ZdsTargets targets, ZdsScript script, const ZdsMetrics& metrics, ZdsTextStyles text);

  const ZdsColors* colors_;
  ZdsRamp ramp_;
  ZdsTargets targets_;
  ZdsScript script_;
  const ZdsMetrics* metrics_;
  ZdsTextStyles text_;
  ZdsMaterialTextTheme textTheme_;
  QVariantMap metricsMap_;
  QVariantMap textMap_;
};

}  // namespace zelvane
