// The scaffold's selection: it never changes its own current index, it asks
// its owner through `select` for a different one, from the navigation's taps
// and from Control + 1 to 9 anywhere inside it while no text is being edited.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QKeyEvent>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

namespace zelvane {

class ZdsShellSelection : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int currentIndex READ currentIndex WRITE setCurrentIndex NOTIFY currentIndexChanged)
  Q_PROPERTY(int count READ count WRITE setCount NOTIFY countChanged)

 public:
  static constexpr int maxShortcuts = 9;
  explicit ZdsShellSelection(QQuickItem* parent = nullptr);

  int currentIndex() const { return currentIndex_; }
  void setCurrentIndex(int index);
  // The number of destinations.
  int count() const { return count_; }
  void setCount(int count);

  // Asks for a destination: nothing for the current one, else `select`.
  Q_INVOKABLE void requestSelect(int index);
  // Whether the keyboard focus is on an editable text or inside one.
  bool editingText() const;
  // The destination a key press stands for: Control + a digit 1 to 9 of the
  // main keyboard, without Shift, Alt or Meta, within the destinations; -1
  // otherwise.
  static int shortcutIndex(const QKeyEvent& event, int count);

 signals:
  void currentIndexChanged();
  void countChanged();
  // The owner's callback: rebuild with this index.
  void select(int index);

 protected:
  void itemChange(ItemChange change, const ItemChangeData& value) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void attachWindow(QQuickWindow* window);
  bool focusInside() const;

  int currentIndex_ = 0;
  int count_ = 0;
  QPointer<QQuickWindow> window_;
};

}  // namespace zelvane
