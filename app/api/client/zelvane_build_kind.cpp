/*
 * Reports the build kind that the preprocessor picked at compile time.
 */
#include "app/api/client/zelvane_build_kind.h"

namespace zelvane {

ZelvaneBuildKind zelvaneBuildKind() {
#if defined(ZELVANE_DEVELOPMENT_BUILD)
  return ZelvaneBuildKind::development;
#else
  return ZelvaneBuildKind::standard;
#endif
}

}  // namespace zelvane
