// Page changes that honour reduced motion: under reduced motion a pushed page
// shows in its final place at once and the page below does not move.
#pragma once

#include "app/design/controls/zds_material_theme.h"

namespace zelvane {

class ZdsPageTransitionsBuilder {
 public:
  // The animations a page change runs on: the page's own (0 = off, 1 = in
  // place) and the one of the page that covers it.
  struct Progress {
    double animation;
    double secondary;
    friend bool operator==(const Progress&, const Progress&) = default;
  };

  explicit ZdsPageTransitionsBuilder(ZdsPageTransition wrapped) : wrapped_(wrapped) {}
  ZdsPageTransition wrapped() const { return wrapped_; }
  // Reduced: the animation fixed at complete and the secondary one at
  // dismissed; otherwise the real values.
  static Progress progressFor(bool reduced, Progress real);
  // How long the wrapped transition runs, 0 under reduced motion.
  int durationMs(bool reduced) const;

 private:
  ZdsPageTransition wrapped_;
};

}  // namespace zelvane
