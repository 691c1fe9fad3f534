// Desktop settings that a test sets.
#pragma once

#include "app/design/zds_desktop_settings.h"

namespace zelvane {

// Keeps both settings in memory, starting with animations on and scale 1; set replaces the two
// together and emits changed on every call, even when neither value differs.
class FakeDesktopSettings final : public ZdsDesktopSettings {
 public:
  bool animationsEnabled() const override { return animationsEnabled_; }
  double textScaleFactor() const override { return textScaleFactor_; }
  void set(bool animationsEnabled, double textScaleFactor) {
    animationsEnabled_ = animationsEnabled;
    textScaleFactor_ = textScaleFactor;
    emit changed();
  }

 private:
  bool animationsEnabled_ = true;
  double textScaleFactor_ = 1.0;
};

}  // namespace zelvane
