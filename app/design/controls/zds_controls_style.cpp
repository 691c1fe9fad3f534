/*
 * Sets the controls style for the whole process, whereas the import path is added per engine.
 */
#include "app/design/controls/zds_controls_style.h"

#include <QQmlEngine>
#include <QQuickStyle>

namespace zelvane {

void ZdsControlsStyle::select() { QQuickStyle::setStyle(name); }

// Asks Qt, so a style set without select() shows too.
QString ZdsControlsStyle::selected() { return QQuickStyle::name(); }

void ZdsControlsStyle::addImportPath(QQmlEngine& engine) { engine.addImportPath(importPath); }

}  // namespace zelvane
