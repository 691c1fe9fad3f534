// A damped spring given by a perceived duration and a bounce, in closed form:
// mass 1, stiffness (2π / duration)², damping 4π (1 − bounce) / duration for a
// bounce of 0 or more (4π / (duration (1 + bounce)) below 0), so bounce 0 is
// critically damped and a positive bounce overshoots.
#pragma once

#include "app/design/zds_motion.h"

namespace zelvane {

class ZdsSpringSimulation {
 public:
  // From `start` with `velocity` (units per second) towards `end`.
  ZdsSpringSimulation(ZdsSpring spring, double start, double end, double velocity);

  double x(double seconds) const;
  double dx(double seconds) const;
  // At rest within 0.001 of the end with a velocity below 0.001 × 60.
  bool isDone(double seconds) const;
  double end() const { return end_; }

 private:
  double end_;
  double d0_;  // start − end
  double v0_;
  double r1_ = 0, r2_ = 0;        // real roots (critical: r1 == r2)
  double decay_ = 0, omega_ = 0;  // under-damped: e^(−decay t), angular frequency
  enum class Kind { critical, over, under } kind_;
  double c1_ = 0, c2_ = 0;
};

}  // namespace zelvane
