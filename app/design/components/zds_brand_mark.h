// The product's shield mark on a 32-unit grid, painted in code, and the item
// that draws it in a square.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>

#include "app/design/zds_colors.h"

namespace zelvane {

class ZdsBrandMarkPainter {
 public:
  // The outlines for a scale of `unit` logical pixels per grid unit.
  static QPainterPath outerPath(double unit);
  static QPainterPath innerPath(double unit);
  // Outer shield stroked 1.6u, inner 1.3u at alpha 0.6, a 2.1u dot at the
  // centre; u = the canvas's shorter side / 32, from its top-left corner.
  static void paint(QPainter& painter, const QSizeF& canvas, const QColor& colour);
};

class ZdsBrandMarkCanvas : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

 public:
  explicit ZdsBrandMarkCanvas(QQuickItem* parent = nullptr);
  // Gold unless given.
  QColor color() const { return color_; }
  void setColor(const QColor& colour);
  void paint(QPainter* painter) override;

 signals:
  void colorChanged();

 private:
  QColor color_ = QColor::fromRgba(ZdsColors::gold);
};

}  // namespace zelvane
