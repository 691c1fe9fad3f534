#include "app/design/controls/zds_page_transitions.h"

#include "app/design/zds_motion.h"

namespace zelvane {

ZdsPageTransitionsBuilder::Progress ZdsPageTransitionsBuilder::progressFor(bool reduced, Progress real) {
  if (reduced) return {1.0, 0.0};
  return real;
}

int ZdsPageTransitionsBuilder::durationMs(bool reduced) const {
  // The page route runs 300 ms; the fade-forwards transition asks for 800 ms.
  const int duration = wrapped_ == ZdsPageTransition::fadeForwards ? 800 : 300;
  return ZdsMotion::of(reduced, duration);
}

}  // namespace zelvane
