#include "app/design/zds_environment.h"

#include <optional>

namespace zelvane {

namespace {

std::optional<ZdsEnvironment>& installed() {
  static std::optional<ZdsEnvironment> environment;
  return environment;
}

}  // namespace

const ZdsEnvironment& ZdsEnvironment::current() {
  if (installed()) return *installed();
  // The system's services live for the process, like the scopes that use them.
  static const ZdsEnvironment system{new SystemClock(), new ZdsSystemMouseTracker(), new ZdsPortalDesktopSettings(),
                                     new ZdsSystemMotionQuery()};
  return system;
}

void ZdsEnvironment::install(const ZdsEnvironment& environment) { installed() = environment; }

void ZdsEnvironment::reset() { installed().reset(); }

}  // namespace zelvane
