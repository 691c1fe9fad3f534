// The design system's environment for a view test: a fake clock, a mouse
// that is present, desktop settings without reduced motion at the given text
// scale, installed while the object lives (the scopes made in QML read it;
// nothing animates on its own).
#pragma once

#include "app/core/clock_fake.h"
#include "app/design/zds_desktop_settings_fake.h"
#include "app/design/zds_environment.h"
#include "app/design/zds_mouse_tracker_fake.h"

namespace zelvane::testing {

struct ZdsFakeEnvironment {
  explicit ZdsFakeEnvironment(double textScale = 1.0) {
    desktop.set(false, textScale);
    ZdsEnvironment::install(ZdsEnvironment{&clock, &mouse, &desktop, nullptr});
  }
  ~ZdsFakeEnvironment() { ZdsEnvironment::reset(); }
  ZdsFakeEnvironment(const ZdsFakeEnvironment&) = delete;
  ZdsFakeEnvironment& operator=(const ZdsFakeEnvironment&) = delete;

  FakeClock clock;
  FakeMouseTracker mouse{true};
  FakeDesktopSettings desktop;
};

}  // namespace zelvane::testing
