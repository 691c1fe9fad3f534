// Opening a web address in the system's browser, outside the app.
#pragma once

#include <QUrl>

namespace zelvane {

class UrlLauncher {
 public:
  virtual ~UrlLauncher() = default;
  // Hands `url` to the system; false when no program took it.
  virtual bool openExternally(const QUrl& url) = 0;
};

// The desktop's handler for the address's scheme (QDesktopServices).
class DesktopUrlLauncher final : public UrlLauncher {
 public:
  bool openExternally(const QUrl& url) override;
};

}  // namespace zelvane
