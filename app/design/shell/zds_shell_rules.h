// The shell's rules as QML reads them: layouts, the shell choice, label sizes,
// row places, the dock's metrics and the geometry of each shell, computed in
// C++ from the values the view binds.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QFont>
#include <QObject>
#include <QQuickItem>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include "app/design/shell/zds_shell_scopes.h"

namespace zelvane {

class ZdsThemeData;

class ZdsShellRules : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  // {windowClass (ZdsWindowClass index), margin, maxContentWidth, columns, gap}
  Q_INVOKABLE QVariantMap layout(double width, double textScale) const;
  Q_INVOKABLE QVariantMap layoutOf(QQuickItem* item) const;
  // ZdsShellKind index.
  Q_INVOKABLE int shellKind(double width, double textScale, double compactBreakpoint) const;
  Q_INVOKABLE double navScale(double textScale) const;
  // The rail's or the sidebar's label size, row heights and row tops.
  Q_INVOKABLE QVariantMap column(zelvane::ZdsThemeData* theme, bool rail, const QStringList& labels,
                                 const QVariantList& secondary, double textScale, bool rightToLeft) const;
  // The dock's slots, label size and lines, and height.
  Q_INVOKABLE QVariantMap dock(zelvane::ZdsThemeData* theme, const QStringList& labels, const QVariantList& secondary,
                               double windowWidth, double leftInset, double rightInset, double textScale,
                               bool rightToLeft) const;
  // A navigation label's font: the named style at a size and weight, scaled
  // by the navigation's text scale; and its line height.
  Q_INVOKABLE QFont labelFont(zelvane::ZdsThemeData* theme, const QString& styleName, double size, int weight,
                              double textScale) const;
  Q_INVOKABLE double labelLineHeight(zelvane::ZdsThemeData* theme, const QString& styleName, double size,
                                     double textScale) const;
  // insets: {left, top, right, bottom, keyboard}; actionRestHeight: the
  // floating action's height at rest (ZdsShellGeometry).
  Q_INVOKABLE QVariantMap sideShell(bool sidebar, double width, double height, const QVariantMap& insets,
                                    bool rightToLeft, double actionWidth, double actionHeight,
                                    double actionRestHeight) const;
  Q_INVOKABLE QVariantMap compactShell(double width, double height, const QVariantMap& insets, bool rightToLeft,
                                       double dockHeight, double actionWidth, double actionHeight,
                                       double actionRestHeight) const;
  // -1 for none.
  Q_INVOKABLE int selectedDockDestination(int currentIndex, const QVariantList& secondary,
                                          const QVariantList& parents) const;
  Q_INVOKABLE double dockFilamentPosition(int slot, int slotCount, double innerWidth, bool rightToLeft) const;
  // The scroll target, or null when the row is in view.
  Q_INVOKABLE QVariant revealTarget(double rowTop, double rowHeight, double offset, double viewport,
                                    double maxExtent) const;
  // {left, top, right, bottom}, or null when the theme keeps its own.
  Q_INVOKABLE QVariant snackBarInsets(int shellKind, const QVariantMap& insets, double dockHeight) const;
  Q_INVOKABLE zelvane::ZdsShellScope* shellScopeOf(QQuickItem* item) const;
  Q_INVOKABLE double tabActivationOf(QQuickItem* item) const;
};

}  // namespace zelvane
