// The warm base theme that the application root gives the application shell
// as its light and dark theme; the app scope's theme replaces it for every
// route, so it shows only where something reads the theme above the app scope.
#pragma once

#include "app/design/controls/zds_material_theme.h"

namespace zelvane {

class ZelvaneTheme {
 public:
  static constexpr QRgb seed = 0xFFD9BC78;
  // The root fixes the theme mode to light and animates theme changes over
  // 200 ms.
  static constexpr int themeAnimationMs = 200;

  // The one warm theme of the process.
  static const ZdsMaterialTheme* warm();
  // The nine text-theme slots it sets (the other six stay the toolkit's).
  static ZdsTextStyle textStyle(const QString& slot);
};

}  // namespace zelvane
