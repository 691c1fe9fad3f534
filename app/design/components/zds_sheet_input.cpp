/*
 * Filters the events of the window that holds this item, moving the filter along when the item
 * changes scene. Presses are only observed and travel on to the window, while a wheel turn inside
 * the item is offered to wheelTarget_ and withheld from the window if the target accepts it.
 */
#include "app/design/components/zds_sheet_input.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTouchEvent>
#include <QWheelEvent>

namespace zelvane {

ZdsSheetInput::ZdsSheetInput(QQuickItem* parent) : QQuickItem(parent) {}

void ZdsSheetInput::setWheelTarget(QQuickItem* target) {
  if (wheelTarget_ == target) return;
  wheelTarget_ = target;
  emit wheelTargetChanged();
}

void ZdsSheetInput::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickItem::itemChange(change, value);
  // The window is null when the item leaves its scene, and watch() then just removes the filter.
  if (change == ItemSceneChange) watch(value.window);
}

void ZdsSheetInput::watch(QQuickWindow* window) {
  if (watched_ == window) return;
  if (watched_) watched_->removeEventFilter(this);
  watched_ = window;
  if (watched_) watched_->installEventFilter(this);
}

bool ZdsSheetInput::forwardWheel(QWheelEvent* wheel) {
  if (!wheelTarget_ || !contains(mapFromScene(wheel->scenePosition()))) return false;
  const QPointF local = wheelTarget_->mapFromScene(wheel->scenePosition());
  QWheelEvent forwarded(local, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(),
                        wheel->modifiers(), wheel->phase(), wheel->inverted(), wheel->source());
  forwarded.setTimestamp(wheel->timestamp());
  // Events are created accepted, so the flag is cleared first to let isAccepted() tell whether the
  // target took the turn.
  forwarded.setAccepted(false);
  QCoreApplication::sendEvent(wheelTarget_, &forwarded);
  return forwarded.isAccepted();
}

bool ZdsSheetInput::eventFilter(QObject* watched, QEvent* event) {
  if (watched != watched_ || !isEnabled() || !isVisible()) return false;
  QPointF at;
  switch (event->type()) {
    case QEvent::Wheel:
      return forwardWheel(static_cast<QWheelEvent*>(event));
    case QEvent::MouseButtonPress:
      at = static_cast<QMouseEvent*>(event)->scenePosition();
      break;
    case QEvent::TouchBegin: {
      const auto* touch = static_cast<QTouchEvent*>(event);
      // front() below needs at least one point.
      if (touch->points().isEmpty()) return false;
      at = touch->points().front().scenePosition();
      break;
    }
    default:
      return false;
  }
  // Scene positions are mapped into this item because contains() works in its own coordinates.
  if (!contains(mapFromScene(at))) emit pressedOutside();
  return false;
}

}  // namespace zelvane
