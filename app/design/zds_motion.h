// Motion tokens, the zero-duration rule of reduced motion and Windows' own
// client-area animation setting.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

namespace zelvane {

// A spring given by a duration and a bounce.
struct ZdsSpring {
  int durationMs;
  double bounce;
  friend bool operator==(const ZdsSpring&, const ZdsSpring&) = default;
};

class ZdsMotion {
 public:
  static constexpr ZdsSpring pop{450, 0.28};
  static constexpr ZdsSpring snap{300, 0.12};
  static constexpr ZdsSpring press{200, 0.0};

  // Zero when motion is reduced, else the duration.
  static int of(bool reduced, int durationMs) { return reduced ? 0 : durationMs; }
};

// Whether the platform asks, outside its accessibility flags, for less motion.
class ZdsPlatformMotionQuery {
 public:
  virtual ~ZdsPlatformMotionQuery() = default;
  virtual bool prefersReducedMotion() = 0;
};

// True only when Windows reports client-area animation off
// (SystemParametersInfoW, SPI_GETCLIENTAREAANIMATION); false on every other
// platform and on any failure.
class ZdsSystemMotionQuery final : public ZdsPlatformMotionQuery {
 public:
  bool prefersReducedMotion() override;
};

}  // namespace zelvane
