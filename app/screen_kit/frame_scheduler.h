// "After the next drawn frame": one-time callbacks that run once the window
// has shown its next frame. The app's window drives them from its swapped
// frames; tests step frames by hand (frame_scheduler_fake.h).
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

class QQuickWindow;

namespace zelvane {

class FrameScheduler {
 public:
  virtual ~FrameScheduler() = default;
  // Runs `callback` once, on the UI thread, after the next frame is drawn.
  virtual void addPostFrameCallback(std::function<void()> callback) = 0;
};

// Frames of a Qt Quick window: QQuickWindow::frameSwapped (emitted on the
// render thread with the threaded render loop) is taken to the UI thread,
// and a callback asks the window for a frame so that one comes.
class QuickWindowFrameScheduler final : public QObject, public FrameScheduler {
  Q_OBJECT

 public:
  explicit QuickWindowFrameScheduler(QQuickWindow* window, QObject* parent = nullptr);
  void addPostFrameCallback(std::function<void()> callback) override;

 private:
  void frameDrawn();

  QPointer<QQuickWindow> window_;
  std::vector<std::function<void()>> callbacks_;
};

}  // namespace zelvane
