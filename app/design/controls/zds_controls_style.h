// Selects the Zds Controls style: the toolkit's controls drawn with the
// design tokens. The style is the QML module "ZdsStyle" in the resources.
#pragma once

#include <QString>

class QQmlEngine;

namespace zelvane {

class ZdsControlsStyle {
 public:
  static inline const QString name = QStringLiteral("ZdsStyle");
  static inline const QString importPath = QStringLiteral("qrc:/qt/qml");
  // Makes the style the one `import QtQuick.Controls` resolves to. Call it
  // before the first engine loads a view.
  static void select();
  // The style the toolkit's controls are drawn in now.
  static QString selected();
  // Lets an engine find the style module (and the app's own module).
  static void addImportPath(QQmlEngine& engine);
};

}  // namespace zelvane
