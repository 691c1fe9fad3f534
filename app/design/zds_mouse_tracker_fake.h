// A mouse tracker whose answer a test sets.
#pragma once

#include "app/design/zds_density.h"

namespace zelvane {

class FakeMouseTracker final : public ZdsMouseTracker {
 public:
  explicit FakeMouseTracker(bool present) : present_(present) {}
  bool mousePresent() const override { return present_; }
  void setPresent(bool present) {
    present_ = present;
    emit changed();
  }

 private:
  bool present_;
};

}  // namespace zelvane
