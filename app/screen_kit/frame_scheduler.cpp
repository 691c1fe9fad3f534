/*
 * Collects one-time callbacks and runs them as a batch, in the order added, after the window
 * reports a swapped frame.
 */
#include "app/screen_kit/frame_scheduler.h"

#include <QQuickWindow>

namespace zelvane {

QuickWindowFrameScheduler::QuickWindowFrameScheduler(QQuickWindow* window, QObject* parent)
    : QObject(parent), window_(window) {
  connect(window, &QQuickWindow::frameSwapped, this, &QuickWindowFrameScheduler::frameDrawn, Qt::QueuedConnection);
}

void QuickWindowFrameScheduler::addPostFrameCallback(std::function<void()> callback) {
  callbacks_.push_back(std::move(callback));
  if (window_) window_->update();
}

void QuickWindowFrameScheduler::frameDrawn() {
  // Callbacks added while these run wait for the frame after.
  auto due = std::move(callbacks_);
  // A moved-from vector has no guaranteed content, so it is emptied before callbacks can add to
  // it.
  callbacks_.clear();
  for (auto& callback : due) callback();
}

}  // namespace zelvane
