/*
 * Turns taps and Control + digit into select requests, leaving the index to the owner. The item
 * filters the key events of the window it is in, and moves that filter whenever its scene changes.
 */
#include "app/design/shell/zds_shell_selection.h"

namespace zelvane {

ZdsShellSelection::ZdsShellSelection(QQuickItem* parent) : QQuickItem(parent) {}

void ZdsShellSelection::setCurrentIndex(int index) {
  if (currentIndex_ == index) return;
  currentIndex_ = index;
  emit currentIndexChanged();
}

void ZdsShellSelection::setCount(int count) {
  if (count_ == count) return;
  count_ = count;
  emit countChanged();
}

void ZdsShellSelection::requestSelect(int index) {
  if (index == currentIndex_) return;
  emit select(index);
}

bool ZdsShellSelection::editingText() const {
  if (!window_) return false;
  // Climbs from the focus item because focus may sit on a child of the text item. Types are
  // matched by class name, which also covers derived fields.
  for (const QQuickItem* at = window_->activeFocusItem(); at; at = at->parentItem()) {
    if (at->inherits("QQuickTextInput") || at->inherits("QQuickTextEdit")) return true;
  }
  return false;
}

int ZdsShellSelection::shortcutIndex(const QKeyEvent& event, int count) {
  const Qt::KeyboardModifiers modifiers = event.modifiers();
  if (modifiers != Qt::ControlModifier) return -1;  // also refuses the keypad's digits
  const int key = event.key();
  if (key < Qt::Key_1 || key > Qt::Key_9) return -1;
  // With 3 destinations, Control+3 gives index 2, while Control+4 gives 3, which is out of range,
  // so -1.
  const int index = key - Qt::Key_1;
  return index < std::min(count, maxShortcuts) ? index : -1;
}

void ZdsShellSelection::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickItem::itemChange(change, value);
  // The window is null when the item leaves its scene; attachWindow then only removes the old
  // filter.
  if (change == ItemSceneChange) attachWindow(value.window);
}

void ZdsShellSelection::attachWindow(QQuickWindow* window) {
  if (window_ == window) return;
  if (window_) window_->removeEventFilter(this);
  window_ = window;
  if (window_) window_->installEventFilter(this);
}

bool ZdsShellSelection::focusInside() const {
  if (!window_) return false;
  const QQuickItem* focus = window_->activeFocusItem();
  // isAncestorOf does not count the item itself, hence the separate comparison.
  return focus && (focus == this || isAncestorOf(focus));
}

bool ZdsShellSelection::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_ || event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  const int index = shortcutIndex(*key, count_);
  if (index < 0 || !focusInside()) return false;
  // While text is edited the keys stay the field's.
  if (editingText()) return false;
  // The key is consumed even when it names the current destination and no select is emitted.
  requestSelect(index);
  return true;
}

}  // namespace zelvane
