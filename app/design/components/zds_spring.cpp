/*
 * Works out a damped spring's motion as a formula of time, so any moment can be asked for in any
 * order without stepping. The constructor picks one of three solutions from the sign of the
 * discriminant and fits its two constants to the start position and velocity; x, dx and isDone
 * then only read them. The duration must be above 0 and the bounce above -1, since both end up in
 * divisors.
 */
#include "app/design/components/zds_spring.h"

#include <cmath>

namespace zelvane {

ZdsSpringSimulation::ZdsSpringSimulation(ZdsSpring spring, double start, double end, double velocity)
    : end_(end), d0_(start - end), v0_(velocity) {
  const double duration = spring.durationMs / 1000.0;
  const double stiffness = std::pow(2 * M_PI / duration, 2);
  const double damping =
      spring.bounce >= 0 ? 4 * M_PI * (1 - spring.bounce) / duration : 4 * M_PI / (duration * (1 + spring.bounce));
  const double discriminant = damping * damping - 4 * stiffness;
  // Bounce 0 makes both terms 16π² / duration², equal but for rounding, hence the relative
  // tolerance. It also keeps r2_ - r1_ and omega_, divisors below, away from zero.
  if (std::abs(discriminant) < 1e-9 * damping * damping) {
    kind_ = Kind::critical;
    r1_ = -damping / 2;
    c1_ = d0_;
    c2_ = v0_ - r1_ * d0_;
  } else if (discriminant > 0) {
    kind_ = Kind::over;
    r1_ = (-damping - std::sqrt(discriminant)) / 2;
    r2_ = (-damping + std::sqrt(discriminant)) / 2;
    c2_ = (v0_ - r1_ * d0_) / (r2_ - r1_);
    c1_ = d0_ - c2_;
  } else {
    kind_ = Kind::under;
    decay_ = damping / 2;
    omega_ = std::sqrt(-discriminant) / 2;
    c1_ = d0_;
    // Makes dx(0) equal v0_: c2_ * omega_ - decay_ * c1_.
    c2_ = (v0_ + decay_ * d0_) / omega_;
  }
}

double ZdsSpringSimulation::x(double t) const {
  switch (kind_) {
    case Kind::critical:
      return end_ + (c1_ + c2_ * t) * std::exp(r1_ * t);
    case Kind::over:
      return end_ + c1_ * std::exp(r1_ * t) + c2_ * std::exp(r2_ * t);
    case Kind::under:
      return end_ + std::exp(-decay_ * t) * (c1_ * std::cos(omega_ * t) + c2_ * std::sin(omega_ * t));
  }
  return end_;
}

double ZdsSpringSimulation::dx(double t) const {
  switch (kind_) {
    case Kind::critical:
      return (c2_ + r1_ * (c1_ + c2_ * t)) * std::exp(r1_ * t);
    case Kind::over:
      return c1_ * r1_ * std::exp(r1_ * t) + c2_ * r2_ * std::exp(r2_ * t);
    case Kind::under: {
      const double e = std::exp(-decay_ * t), c = std::cos(omega_ * t), s = std::sin(omega_ * t);
      return e * ((c2_ * omega_ - decay_ * c1_) * c - (c1_ * omega_ + decay_ * c2_) * s);
    }
  }
  return 0;
}

// Both tests are needed: an overshooting spring crosses the end at speed, and stands still at each
// turning point away from it.
bool ZdsSpringSimulation::isDone(double t) const { return std::abs(x(t) - end_) < 0.001 && std::abs(dx(t)) < 0.06; }

}  // namespace zelvane
