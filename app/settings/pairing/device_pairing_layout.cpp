/*
 * Derives page padding from the available width and a payload text style from the caller's style
 * set, which it leaves unchanged.
 */
#include "app/settings/pairing/device_pairing_layout.h"

#include <algorithm>

#include "app/design/zds_colors.h"

namespace zelvane {

DevicePairingPagePadding devicePairingPagePadding(double availableWidth) {
  constexpr double maximumContentWidth = 640;
  constexpr double minimumSide = 20;
  // Width 1000 gives (1000 - 640) / 2 = 180; below 680, 20 wins.
  const double side = std::max(minimumSide, (availableWidth - maximumContentWidth) / 2);
  return DevicePairingPagePadding{.left = side, .right = side, .top = 16, .bottom = 32};
}

ZdsTextStyle devicePairingPayloadStyle(const ZdsTextStyles& styles) {
  ZdsTextStyle style = styles.mono;
  style.color = ZdsColors::ink;
  return style;
}

}  // namespace zelvane
