// What the local-services screen tests take for a control of the window's
// item tree: an item the accessibility tree offers as a button, a field, a
// box or a tab; and an item's box in the window.
#pragma once

#include <QAccessible>
#include <QQuickItem>
#include <QRectF>

namespace zelvane::test {

inline QRectF sceneBox(const QQuickItem* item) {
  return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

inline bool isControlRole(QAccessible::Role role) {
  switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::Link:
    case QAccessible::PageTab:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
      return true;
    default:
      return false;
  }
}

}  // namespace zelvane::test
