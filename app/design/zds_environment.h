// The services the design-system scopes read: the clock, the mouse tracker,
// the desktop's settings and the platform's motion query. A scope made in C++
// is handed them; a scope made in QML takes the process's environment, which
// the application root installs once at start (or the system one by default).
#pragma once

#include "app/core/clock.h"
#include "app/design/zds_density.h"
#include "app/design/zds_desktop_settings.h"
#include "app/design/zds_motion.h"

namespace zelvane {

struct ZdsEnvironment {
  const Clock* clock = nullptr;
  ZdsMouseTracker* mouseTracker = nullptr;
  ZdsDesktopSettings* desktopSettings = nullptr;
  ZdsPlatformMotionQuery* motionQuery = nullptr;

  // The environment of scopes made in QML: the one installed, else the
  // system's (system clock, Qt's input devices, the desktop portal, the
  // platform motion query), made on first use.
  static const ZdsEnvironment& current();
  // Installs the environment for scopes made from now on; every pointer must
  // stay valid for the life of those scopes.
  static void install(const ZdsEnvironment& environment);
  // Goes back to the system's environment.
  static void reset();
};

}  // namespace zelvane
