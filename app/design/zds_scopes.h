// The inherited scopes of the design system and their lookup. Qt 6.4 has no
// public attached-property propagator, so a view finds its scopes by walking
// up its ancestors (items, then the objects that hold popups), here, once.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QLocale>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <optional>

#include "app/design/zds_density.h"
#include "app/design/zds_environment.h"
#include "app/design/zds_theme_data.h"

namespace zelvane {

// Decides (ramp, targets) for its subtree from the window width and from the
// presses it sees anywhere over its area, without taking them from the views
// below.
class ZdsDensityScope : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int ramp READ rampIndex NOTIFY densityChanged)
  Q_PROPERTY(int targets READ targetsIndex NOTIFY densityChanged)

 public:
  explicit ZdsDensityScope(QQuickItem* parent = nullptr);
  ZdsDensityScope(const ZdsEnvironment& environment, QQuickItem* parent = nullptr);
  ~ZdsDensityScope() override;

  ZdsDensity density() const { return published_; }
  int rampIndex() const { return static_cast<int>(published_.ramp); }
  int targetsIndex() const { return static_cast<int>(published_.targets); }

  static ZdsPointerKind kindOf(const QPointerEvent& event);

 signals:
  void densityChanged();

 protected:
  void itemChange(ItemChange change, const ItemChangeData& value) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void attachWindow(QQuickWindow* window);
  void refresh();
  bool inside(const QPointerEvent& event) const;

  ZdsEnvironment environment_;
  ZdsDensityState state_;
  ZdsDensity published_;
  QPointer<QQuickWindow> window_;
  QMetaObject::Connection widthConnection_;
};

// Decides reduced motion for its subtree from the desktop's accessibility
// settings and the platform query; re-reads them on resume and on a change of
// the settings, never by polling.
class ZdsMotionScope : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool reduced READ reduced NOTIFY motionChanged)
  Q_PROPERTY(bool disableAnimations READ disableAnimations NOTIFY motionChanged)

 public:
  explicit ZdsMotionScope(QQuickItem* parent = nullptr);
  ZdsMotionScope(const ZdsEnvironment& environment, QQuickItem* parent = nullptr);

  bool reduced() const { return reduced_; }
  // The media query below the scope: animations are disabled when they were
  // above it or when motion is reduced.
  bool disableAnimations() const;
  const ZdsEnvironment& environment() const { return environment_; }

 signals:
  void motionChanged();

 private:
  void readPlatform();

  ZdsEnvironment environment_;
  bool reduced_ = false;
};

// Marks its subtree as drawn on the dark hero surface.
class ZdsHeroScope : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
 public:
  using QQuickItem::QQuickItem;
};

// Gives living effects their rest time.
class ZdsLivingScope : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int rest READ rest WRITE setRest NOTIFY restChanged)
 public:
  using QQuickItem::QQuickItem;
  int rest() const { return rest_; }
  void setRest(int milliseconds);
 signals:
  void restChanged();

 private:
  int rest_ = 20000;
};

// What a view reads of its scopes.
class ZdsScopes {
 public:
  static constexpr int livingRestMs = 20000;

  // The next object up: for a popup's own item, the popup; an item's parent
  // item; for a popup, the item it is declared in, else the item it hangs on;
  // else the QObject parent.
  static QObject* ancestorOf(const QObject* object);
  template <class Scope>
  static Scope* nearest(const QObject* from) {
    for (QObject* ancestor = ancestorOf(from); ancestor; ancestor = ancestorOf(ancestor)) {
      if (auto* scope = qobject_cast<Scope*>(ancestor)) return scope;
    }
    return nullptr;
  }

  // The window width of an item, NaN without a window.
  static double widthOf(const QObject* object);
  // The locale of the QML engine's interface language, none when it is unset.
  static std::optional<QLocale> localeOf(const QObject* object);

  static ZdsDensity densityOf(const QObject* object);
  static bool reducedOf(const QObject* object);
  static int durationOf(const QObject* object, int durationMs);
  static bool heroOf(const QObject* object);
  static ZdsLivingScope* livingScopeOf(const QObject* object);
  // 20 s, whether or not a living scope encloses the object.
  static int restOf(const QObject* object);
  static double textScaleOf(const QObject* object);
  // The theme data of (density, script of the locale).
  static const ZdsThemeData* themeOf(const QObject* object);
};

// The design system's values on any item, as QML reads them: `Zds.theme`,
// `Zds.reduced`, `Zds.duration(300)`, ...
class ZdsAttached : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(zelvane::ZdsThemeData* theme READ theme NOTIFY changed)
  Q_PROPERTY(int ramp READ ramp NOTIFY changed)
  Q_PROPERTY(int targets READ targets NOTIFY changed)
  Q_PROPERTY(bool reduced READ reduced NOTIFY changed)
  Q_PROPERTY(bool hero READ hero NOTIFY changed)
  Q_PROPERTY(int livingRest READ livingRest CONSTANT)
  Q_PROPERTY(double textScale READ textScale NOTIFY changed)
  Q_PROPERTY(double displayTextScale READ displayTextScale NOTIFY changed)
  // Whether the interface language is written right to left (the QML
  // engine's uiLanguage); follows a change of the language.
  Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY changed)

 public:
  explicit ZdsAttached(QObject* owner);

  ZdsThemeData* theme() const { return const_cast<ZdsThemeData*>(theme_); }
  int ramp() const { return static_cast<int>(density_.ramp); }
  int targets() const { return static_cast<int>(density_.targets); }
  bool reduced() const { return reduced_; }
  bool hero() const { return hero_; }
  int livingRest() const { return ZdsScopes::livingRestMs; }
  double textScale() const { return textScale_; }
  double displayTextScale() const;
  bool rightToLeft() const { return rightToLeft_; }
  Q_INVOKABLE int duration(int durationMs) const { return ZdsMotion::of(reduced_, durationMs); }

 signals:
  void changed();

 private:
  void refresh();

  QObject* owner_;
  QList<QMetaObject::Connection> connections_;
  const ZdsThemeData* theme_ = nullptr;
  ZdsDensity density_;
  bool reduced_ = false;
  bool hero_ = false;
  double textScale_ = 1.0;
  bool rightToLeft_ = false;
};

class Zds : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Zds is read as an attached object: Zds.theme, Zds.reduced, ...")
  QML_ATTACHED(zelvane::ZdsAttached)
 public:
  static ZdsAttached* qmlAttachedProperties(QObject* object) { return new ZdsAttached(object); }
};

}  // namespace zelvane
