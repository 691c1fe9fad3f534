/*
 * Caps a page's content width by its kind and picks the hero card's glow from the shared colours
 * by urgency.
 */
#include "app/design/zds_states.h"

#include <algorithm>

#include "app/design/zds_colors.h"

namespace zelvane {

double ZdsStates::contentWidth(ZdsPageWidth width, double layoutMaximum) {
  switch (width) {
    case ZdsPageWidth::full:
      return layoutMaximum;
    case ZdsPageWidth::readable:
      // The cap never widens a page: a maximum of 600 stays 600, while 1200 becomes 760.
      return std::min(layoutMaximum, readableWidth);
    case ZdsPageWidth::form:
      return std::min(layoutMaximum, formWidth);
  }
  return layoutMaximum;
}

QRgb ZdsStates::heroGlow(ZdsUrgency urgency) {
  const ZdsColors& colours = ZdsColors::shared();
  switch (urgency) {
    case ZdsUrgency::normal:
      return colours.heroGlow();
    case ZdsUrgency::soon:
      return colours.heroGlowWarning();
    case ZdsUrgency::alert:
      return colours.heroGlowCritical();
  }
  // A value outside the enumeration gets the normal glow.
  return colours.heroGlow();
}

}  // namespace zelvane
