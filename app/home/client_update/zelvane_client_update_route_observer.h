// Makes the update notice look again after every change of the navigator's
// stack: the change registers a one-time callback for after the next frame
// (which asks the window for one), and the callback tells the listeners,
// unless the observer was disposed by then.
#pragma once

#include <QObject>

#include <memory>

#include "app/screen_kit/frame_scheduler.h"

namespace zelvane {

class PwaUpdateRouteObserver final : public QObject {
  Q_OBJECT

 public:
  // The frame scheduler must outlive the observer.
  explicit PwaUpdateRouteObserver(FrameScheduler& frames, QObject* parent = nullptr);
  ~PwaUpdateRouteObserver() override;

  // A route was pushed, popped, removed or replaced.
  void routeChanged();

  // Sets the disposed flag, then lets go of every listener.
  void dispose();
  bool isDisposed() const { return *disposed_; }

 signals:
  void changed();

 private:
  FrameScheduler& frames_;
  std::shared_ptr<bool> disposed_ = std::make_shared<bool>(false);
};

}  // namespace zelvane
