// The sidebar's page card in two layers around the page: below it the white
// card with its faint shadow, above it the 1 px hairline border and, outside
// the 11 px rounded corners, the surrounding colour, so the page's square
// clip reads as rounded (the software renderer has no rounded clip).
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QQuickPaintedItem>

namespace zelvane {

class ZdsShellCard : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool front READ front WRITE setFront NOTIFY changed)
  Q_PROPERTY(QColor outside READ outside WRITE setOutside NOTIFY changed)

 public:
  static constexpr double radius = 12;
  static constexpr double clipRadius = 11;
  static constexpr QRgb border = 0xFFE3E0DA;
  static constexpr QRgb shadow = 0x0D17120B;
  // How far the layers reach beyond the card on each side (for the shadow).
  static constexpr double overhang = 4;

  explicit ZdsShellCard(QQuickItem* parent = nullptr);
  bool front() const { return front_; }
  void setFront(bool front);
  QColor outside() const { return outside_; }
  void setOutside(const QColor& colour);
  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  bool front_ = false;
  QColor outside_ = QColor::fromRgba(0xFFEFEDE8);
};

}  // namespace zelvane
