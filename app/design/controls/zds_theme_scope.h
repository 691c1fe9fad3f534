// The scope that gives the controls below it their theme, and the attached
// `ZdsStyle.theme` through which every control of the Zds style reads it.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QQuickItem>

#include "app/design/controls/zds_material_theme.h"

namespace zelvane {

class ZdsAttached;

class ZdsMaterialThemeScope : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(zelvane::ZdsMaterialTheme* theme READ theme WRITE setTheme NOTIFY themeChanged)
 public:
  using QQuickItem::QQuickItem;
  ZdsMaterialTheme* theme() const { return theme_; }
  void setTheme(ZdsMaterialTheme* theme);
 signals:
  void themeChanged();

 private:
  QPointer<ZdsMaterialTheme> theme_;
};

// The theme of an object: the theme of the nearest theme scope above it;
// without one, the design-system theme of its own scopes (density, script,
// reduced motion).
class ZdsStyleAttached : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(zelvane::ZdsMaterialTheme* theme READ theme NOTIFY themeChanged)
 public:
  explicit ZdsStyleAttached(QObject* owner);
  ZdsMaterialTheme* theme() const { return const_cast<ZdsMaterialTheme*>(theme_); }
  static const ZdsMaterialTheme* themeOf(const QObject* object);
  // Lets the controls inside a popup find the scopes above the item the popup
  // hangs on: the popup's own item sits on the window's overlay.
  static void linkPopup(QObject* popup);
  static constexpr const char* popupLink = "zdsPopup";

 signals:
  void themeChanged();

 private:
  void refresh();
  QObject* owner_;
  ZdsAttached* context_;
  QList<QMetaObject::Connection> connections_;
  const ZdsMaterialTheme* theme_ = nullptr;
};

class ZdsStyle : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("ZdsStyle is read as an attached object: ZdsStyle.theme")
  QML_ATTACHED(zelvane::ZdsStyleAttached)
 public:
  static ZdsStyleAttached* qmlAttachedProperties(QObject* object) { return new ZdsStyleAttached(object); }
};

}  // namespace zelvane
