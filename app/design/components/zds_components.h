// The component rules as QML reads them: each call returns a map of the
// values a view binds (measures, colours, names), computed in C++.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QFont>
#include <QObject>
#include <QQuickItem>
#include <QVariantMap>

namespace zelvane {

class ZdsThemeData;

class ZdsComponents : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  // ZdsButtonVariant and ZdsButtonSize indices.
  Q_INVOKABLE QVariantMap button(int variant, int size, zelvane::ZdsThemeData* theme, bool hero, bool enabled) const;
  Q_INVOKABLE QVariantMap iconButton(zelvane::ZdsThemeData* theme, bool hero) const;
  Q_INVOKABLE QVariantMap list(zelvane::ZdsThemeData* theme, bool insetDividers) const;
  Q_INVOKABLE QVariantMap row(zelvane::ZdsThemeData* theme, bool subtitle, double textScale) const;
  // ZdsTone index.
  Q_INVOKABLE QVariantMap pill(int tone, bool hero, bool plain, zelvane::ZdsThemeData* theme) const;
  Q_INVOKABLE QString noticeGlyph(int tone) const;
  Q_INVOKABLE double textScale(double fontSize, double ambientScale) const;
  Q_INVOKABLE double wordmarkScale(double ambientScale) const;
  Q_INVOKABLE double filamentValue(double value) const;
  Q_INVOKABLE QString filamentText(double value) const;
  Q_INVOKABLE QString initials(const QString& name) const;
  // Whether two views of these widths, `gap` apart, need two lines.
  Q_INVOKABLE bool wraps(double available, double first, double second, double gap) const;
  // A copy of a font with or without an underline (a style's font cannot be
  // bound and changed in one QML binding).
  Q_INVOKABLE QFont underlined(const QFont& font, bool underline) const;
  // A copy of a font at another pixel size.
  Q_INVOKABLE QFont resized(const QFont& font, double pixelSize) const;
  // Qt 6.4 has no live regions or announcements: the nearest it has is an
  // alert event on the item, which screen readers announce.
  Q_INVOKABLE void announce(QQuickItem* item);
  // Whether the QML engine's interface language of an object runs right to
  // left: the default text direction of the components.
  Q_INVOKABLE bool rightToLeftOf(QObject* object) const;

 signals:
  // Sent after each announcement (for views that log or mirror them).
  void announced(QQuickItem* item);
};

}  // namespace zelvane
