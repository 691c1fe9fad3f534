// The theme of the toolkit's controls (the Zds Controls style): colours,
// shapes, insets and text styles of every control, built from the design
// tokens and cached per (platform override, ramp, targets, script, reduced
// motion) for the life of the process.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QMarginsF>
#include <QObject>
#include <QVariantMap>
#include <map>
#include <optional>
#include <vector>

#include "app/design/zds_shadows.h"
#include "app/design/zds_theme_data.h"

namespace zelvane {

// The interaction states a state-dependent colour is chosen by (bit flags).
class ZdsControlState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("ZdsControlState only names the state flags")
 public:
  enum Flag { Disabled = 1, Hovered = 2, Focused = 4, Pressed = 8, Selected = 16, Error = 32 };
  Q_ENUM(Flag)
};

// A colour chosen by the states: the first rule whose states are all set
// wins; a rule with no states is the default.
class ZdsStateColor {
 public:
  struct Rule {
    int states;
    QRgb colour;
  };
  ZdsStateColor() = default;
  ZdsStateColor(std::initializer_list<Rule> rules) : rules_(rules) {}
  static ZdsStateColor all(QRgb colour) { return {{0, colour}}; }
  QRgb resolve(int states) const;

 private:
  std::vector<Rule> rules_;
};

// How a page change moves, per platform.
enum class ZdsPageTransition { predictiveBack, horizontalSlide, fadeForwards };

class ZdsMaterialTheme : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(zelvane::ZdsThemeData* data READ dataObject CONSTANT)
  Q_PROPERTY(bool reduced READ reduced CONSTANT)
  Q_PROPERTY(QVariantMap general READ general CONSTANT)
  Q_PROPERTY(QVariantMap colorScheme READ colorScheme CONSTANT)
  Q_PROPERTY(QVariantMap components READ components CONSTANT)

 public:
  // The theme data this theme was built from: its one extension. Null for a
  // theme that is not built from the design tokens.
  const ZdsThemeData* extension() const { return data_; }
  ZdsThemeData* dataObject() const { return const_cast<ZdsThemeData*>(data_); }
  bool reduced() const { return reduced_; }
  ZdsPlatform platform() const { return platform_; }
  QVariantMap general() const { return general_; }
  QVariantMap colorScheme() const { return colorScheme_; }
  QVariantMap components() const { return components_; }
  // One setting of a component ("inputDecoration", "contentPaddingVertical"):
  // an invalid value when unset.
  QVariant setting(const QString& component, const QString& name) const;

  // A slot of the theme's text theme ("bodyMedium"); null when the theme
  // leaves the slot to the toolkit's default.
  const ZdsTextStyle* textThemeStyle(const QString& slot) const;

  // The state-dependent colour of a key ("filledButton.background") in the
  // states (ZdsControlState flags); transparent for an unknown key.
  Q_INVOKABLE QColor stateColor(const QString& key, int states) const;
  QRgb stateRgba(const QString& key, int states) const;
  bool hasStateColor(const QString& key) const { return stateColors_.count(key) != 0; }
  // Where a floating snack bar sits inside the area that hosts it.
  QMarginsF snackBarInset() const;
  ZdsPageTransition pageTransition() const;
  // How long a page change runs here: 0 under reduced motion.
  Q_INVOKABLE int pageTransitionMs(bool reduced) const;

 private:
  friend class ZdsTheme;
  friend class ZelvaneTheme;
  ZdsMaterialTheme() = default;

  const ZdsThemeData* data_ = nullptr;
  bool reduced_ = false;
  ZdsPlatform platform_ = ZdsPlatform::linuxDesktop;
  QVariantMap general_;
  QVariantMap colorScheme_;
  QVariantMap components_;
  std::map<QString, ZdsStateColor> stateColors_;
  std::map<QString, ZdsTextStyle> textTheme_;
};

// The design system's controls theme, as C++ and as the QML singleton
// `ZdsTheme` read it.
class ZdsTheme : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  // The cached theme of the key, built on the first request.
  static const ZdsMaterialTheme* light(ZdsRamp ramp, bool reduced, ZdsScript script, ZdsTargets targets,
                                       std::optional<ZdsPlatform> platform = std::nullopt);
  static int cachedCount();
  // The overlay of a control over `colour`: alpha 0.10 pressed, else 0.05
  // hovered, else 0.08 focused, else none (transparent).
  static ZdsStateColor overlay(QRgb colour);
  // The toolkit's overlay for a button's overlay colour: alpha 0.10 pressed,
  // 0.08 hovered, 0.10 focused.
  static ZdsStateColor toolkitOverlay(QRgb colour);
  static ZdsPageTransition pageTransitionFor(ZdsPlatform platform);
  // The content inset of a text field: horizontal 16 on the touch ramp and 12
  // on the pointer ramp, vertical (fieldHeight − 22) / 2.
  static QMarginsF fieldContentPadding(ZdsRamp ramp, const ZdsMetrics& metrics);
  // The toolkit's inset of a floating snack bar: 15, 5, 15, 10.
  static constexpr QMarginsF defaultSnackBarInset{15, 5, 15, 10};
  // A copy of `base` whose floating snack bars sit at `inset`, owned by
  // `owner` (not cached: the caller keeps or drops it).
  static ZdsMaterialTheme* withSnackBarInset(const ZdsMaterialTheme& base, const QMarginsF& inset, QObject* owner);

  // QML: ZdsTheme.light(ramp, reduced, script, targets) with the enum indices.
  Q_INVOKABLE zelvane::ZdsMaterialTheme* light(int ramp, bool reduced, int script, int targets) const;

 private:
  static ZdsMaterialTheme* build(ZdsRamp ramp, bool reduced, ZdsScript script, ZdsTargets targets,
                                 std::optional<ZdsPlatform> platform);
};

}  // namespace zelvane
