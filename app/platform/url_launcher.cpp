/*
 * Passes the address to QDesktopServices and returns its answer unchanged.
 */
#include "app/platform/url_launcher.h"

#include <QDesktopServices>

namespace zelvane {

bool DesktopUrlLauncher::openExternally(const QUrl& url) { return QDesktopServices::openUrl(url); }

}  // namespace zelvane
