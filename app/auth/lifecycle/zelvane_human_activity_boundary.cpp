/*
 * Sorts Qt events into input that counts as a person's activity and everything else, and reports
 * each counted one to the session controller. The filter hands every event to one classifier,
 * which decides by event type and passes key presses on to a stricter key test. Nothing is kept
 * between events, and the filter's answer to Qt is the same whether or not the event counted.
 */
#include "app/auth/lifecycle/zelvane_human_activity_boundary.h"

#include <QEvent>
#include <QInputDevice>
#include <QKeyEvent>
#include <QMouseEvent>

#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"

namespace zelvane {

namespace {

bool isModifierOnlyKey(int key) {
  switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool zelvaneKeyEventCountsAsHumanActivity(const QKeyEvent& event) {
  return event.type() == QEvent::KeyPress && event.spontaneous() && !event.isAutoRepeat() &&
         !isModifierOnlyKey(event.key());
}

bool zelvaneEventCountsAsHumanActivity(const QEvent& event) {
  switch (event.type()) {
    case QEvent::MouseButtonPress: {
      // Qt follows an unhandled touch with a mouse press made from it, on the
      // touch screen's device; the touch itself already counted.
      const auto* device = static_cast<const QMouseEvent&>(event).device();
      // A press that names no device still counts; the only press dropped is one known to come
      // from a touch screen.
      return !device || device->type() != QInputDevice::DeviceType::TouchScreen;
    }
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
    case QEvent::Wheel:
      return true;
    case QEvent::KeyPress:
      return zelvaneKeyEventCountsAsHumanActivity(static_cast<const QKeyEvent&>(event));
    default:
      return false;
  }
}

ZelvaneHumanActivityBoundary::ZelvaneHumanActivityBoundary(ZelvaneCurrentAppSessionLifecycleController& controller,
                                                           QObject* parent)
    : QObject(parent), controller_(controller) {}

bool ZelvaneHumanActivityBoundary::eventFilter(QObject* watched, QEvent* event) {
  // Recorded before the base class answers. QObject's own filter returns false, so Qt goes on to
  // deliver the event.
  if (event && zelvaneEventCountsAsHumanActivity(*event)) controller_.recordHumanActivity();
  return QObject::eventFilter(watched, event);
}

}  // namespace zelvane
