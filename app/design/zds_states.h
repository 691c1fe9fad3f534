// The design system's small enumerations that several components share: the
// content width of public pages, the urgency of the hero card and the
// check-in state that the hero card and the segment ring show.
#pragma once

#include <QtGui/qrgb.h>

namespace zelvane {

enum class ZdsPageWidth { full, readable, form };

enum class ZdsUrgency { normal, soon, alert };

enum class ZdsCheckInState { idle, pending, accepted, failed, queuedOffline };

class ZdsStates {
 public:
  static constexpr double readableWidth = 760;
  static constexpr double formWidth = 560;

  // The content width of a page: the layout's maximum for `full`, capped at
  // 760 px for `readable` and at 560 px for `form`.
  static double contentWidth(ZdsPageWidth width, double layoutMaximum);
  // The glow of the hero card at an urgency.
  static QRgb heroGlow(ZdsUrgency urgency);
};

}  // namespace zelvane
