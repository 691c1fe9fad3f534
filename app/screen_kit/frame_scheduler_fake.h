// The test frame scheduler: frames are drawn when the test says so.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "app/screen_kit/frame_scheduler.h"

namespace zelvane {

class SteppedFrameScheduler final : public FrameScheduler {
 public:
  void addPostFrameCallback(std::function<void()> callback) override { callbacks_.push_back(std::move(callback)); }

  // Draws one frame: runs the callbacks added before it.
  void drawFrame() {
    auto due = std::move(callbacks_);
    callbacks_.clear();
    for (auto& callback : due) callback();
  }
  std::size_t pendingCount() const { return callbacks_.size(); }

 private:
  std::vector<std::function<void()>> callbacks_;
};

}  // namespace zelvane
