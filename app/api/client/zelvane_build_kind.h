// Which kind of app build this is. The development build (CMake option
// ZELVANE_DEVELOPMENT_BUILD, off by default, built in its own folder) talks
// to the local stand-in services on 127.0.0.1 and is development tooling
// only; every other build is the standard one.
#pragma once

namespace zelvane {

enum class ZelvaneBuildKind {
  standard,
  development,
};

// The kind of this build, fixed when it was compiled.
ZelvaneBuildKind zelvaneBuildKind();

}  // namespace zelvane
