// The scope that gives the controls below it their theme, and the attached
// `ZdsStyle.theme` through which every control of the Zds style reads it.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QQuickItem>
#include <optional>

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

// A theme whose floating snack bars sit at `inset` ({left, top, right,
// bottom}), derived from `base`; with no inset it is `base` itself. Only the
// theme of the current (base, inset) is kept: a new inset (the keyboard's
// moves it every frame) replaces it, so derived themes never pile up.
class ZdsSnackBarInsetTheme : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(zelvane::ZdsMaterialTheme* base READ base WRITE setBase NOTIFY baseChanged)
  Q_PROPERTY(QVariant inset READ inset WRITE setInset NOTIFY insetChanged)
  Q_PROPERTY(zelvane::ZdsMaterialTheme* theme READ theme NOTIFY themeChanged)
 public:
  using QObject::QObject;
  ZdsMaterialTheme* base() const { return base_; }
  void setBase(ZdsMaterialTheme* base);
  QVariant inset() const { return inset_; }
  void setInset(const QVariant& inset);
  ZdsMaterialTheme* theme() const;
  // How many derived themes this object holds: 0 or 1 (a replaced one is
  // released and deleted once the pending events are through).
  int heldCount() const;

 signals:
  void baseChanged();
  void insetChanged();
  void themeChanged();

 private:
  void rebuild();
  QPointer<ZdsMaterialTheme> base_;
  QVariant inset_;
  std::optional<QMarginsF> margins_;
  QPointer<ZdsMaterialTheme> derived_;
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
