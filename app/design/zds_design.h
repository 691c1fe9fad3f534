// The design system's values that a QML view asks for by key rather than
// through its scopes (a type sheet, a preview of another density).
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QStringList>

#include "app/design/zds_theme_data.h"

namespace zelvane {

class ZdsDesign : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  // The cached theme data of (ZdsRamp, ZdsTargets, ZdsScript) indices; null
  // for an index out of range.
  Q_INVOKABLE zelvane::ZdsThemeData* theme(int ramp, int targets, int script) const;
  // The 34 style names in field order.
  Q_INVOKABLE QStringList styleNames() const;
};

}  // namespace zelvane
