// The window's input a sheet (a modal popup) needs to see itself, taken
// before the window delivers it: a press outside its own box (a mouse press
// or the first touch) is told, whatever the popup's close policy, so the
// sheet decides whether to close; a turn of the wheel inside its box goes to
// `wheelTarget` (the sheet's scrolling content), which the overlay of a
// modal popup would otherwise keep from it. Watches only while enabled and
// visible.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

namespace zelvane {

class ZdsSheetInput : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QQuickItem* wheelTarget READ wheelTarget WRITE setWheelTarget NOTIFY wheelTargetChanged)

 public:
  explicit ZdsSheetInput(QQuickItem* parent = nullptr);

  QQuickItem* wheelTarget() const { return wheelTarget_; }
  void setWheelTarget(QQuickItem* target);

 signals:
  void pressedOutside();
  void wheelTargetChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 private:
  void watch(QQuickWindow* window);
  bool forwardWheel(QWheelEvent* wheel);
  QPointer<QQuickWindow> watched_;
  QPointer<QQuickItem> wheelTarget_;
};

}  // namespace zelvane
