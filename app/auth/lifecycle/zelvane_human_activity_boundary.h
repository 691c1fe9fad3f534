// Tells the session lifecycle controller about a person's input on the
// window: a pointer press (mouse, touch, tablet), a scroll wheel, and a real
// key press that is not a modifier key alone. It is an event filter on the
// window that never consumes an event, so everything still reaches the
// focused item below.
#pragma once

#include <QObject>

class QEvent;
class QKeyEvent;

namespace zelvane {

class ZelvaneCurrentAppSessionLifecycleController;

// A key-down that a person made: spontaneous (not sent by code to
// resynchronise or simulate keys), not an auto-repeat and not a modifier-only
// key (shift, control, alt, AltGr, meta, the two super keys, caps lock; Qt
// reports no Fn key).
bool zelvaneKeyEventCountsAsHumanActivity(const QKeyEvent& event);
// Whether any event counts: a press of a mouse button, a touch or a tablet
// pen, a wheel event, or a key press as above. The mouse press that Qt makes
// up from a touch does not count again.
bool zelvaneEventCountsAsHumanActivity(const QEvent& event);

class ZelvaneHumanActivityBoundary final : public QObject {
 public:
  // Install it on the window with `window->installEventFilter(&boundary)`.
  // The controller must outlive the boundary.
  explicit ZelvaneHumanActivityBoundary(ZelvaneCurrentAppSessionLifecycleController& controller,
                                        QObject* parent = nullptr);

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ZelvaneCurrentAppSessionLifecycleController& controller_;
};

}  // namespace zelvane
