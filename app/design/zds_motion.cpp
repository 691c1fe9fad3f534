/*
 * Asks user32.dll at run time whether Windows has client-area animation off, and answers false
 * when that cannot be learned.
 */
#include "app/design/zds_motion.h"

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace zelvane {

bool ZdsSystemMotionQuery::prefersReducedMotion() {
#if defined(Q_OS_WIN)
  try {
    HMODULE library = LoadLibraryW(L"user32.dll");
    if (!library) return false;
    using Function = int(WINAPI*)(unsigned int, unsigned int, int*, unsigned int);
    const auto function = reinterpret_cast<Function>(GetProcAddress(library, "SystemParametersInfoW"));
    if (!function) {
      FreeLibrary(library);
      return false;
    }
    int value = 0;
    const int result = function(0x1042, 0, &value, 0);
    FreeLibrary(library);
    // A failed call leaves no usable answer, so it must return before the zero in `value` could
    // pass for "animation off".
    if (result == 0) return false;
    return value == 0;
  } catch (...) {
    return false;
  }
#else
  return false;
#endif
}

}  // namespace zelvane
