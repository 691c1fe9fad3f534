// The ink response of the design system (ZdsTapTarget: hover, pressed and
// splash tints, a 2 px focus ring) and the grown tappable box of a control
// drawn smaller than the minimum target (ZdsHitArea).
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QTimer>
#include <optional>

#include "app/design/components/zds_motion_items.h"

namespace zelvane {

// The tints of the ink, all of the base colour (ink, white on the hero
// surface).
struct ZdsInkColors {
  QColor hover, highlight, splash, ring;
  static ZdsInkColors of(bool hero);
};

// The focus ring's centre line: the bounds inflated by offset + 1 on every
// side; an oval for a circle, else the rounded rectangle with its radius
// inflated the same way.
QPainterPath zdsFocusRingPath(const QSizeF& size, double radius, bool circle, double offset);

class ZdsFocusRing : public QQuickPaintedItem {
  Q_OBJECT
 public:
  explicit ZdsFocusRing(QQuickItem* parent);
  void setRing(const QColor& colour, double radius, bool circle, double offset, QSizeF target);
  void paint(QPainter* painter) override;
  int repaints() const { return repaints_; }

 private:
  QColor colour_;
  double radius_ = 0;
  bool circle_ = false;
  double offset_ = 0;
  QSizeF target_;
  int repaints_ = 0;
};

class ZdsTapTarget : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool tappable READ tappable WRITE setTappable NOTIFY changed)
  Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY changed)
  Q_PROPERTY(bool circle READ circle WRITE setCircle NOTIFY changed)
  Q_PROPERTY(double focusRingOffset READ focusRingOffset WRITE setFocusRingOffset NOTIFY changed)
  Q_PROPERTY(bool autofocus READ autofocus WRITE setAutofocus NOTIFY changed)
  Q_PROPERTY(bool hovered READ hovered NOTIFY stateChanged)
  Q_PROPERTY(bool down READ down NOTIFY stateChanged)
  Q_PROPERTY(bool focused READ focused NOTIFY stateChanged)

 public:
  explicit ZdsTapTarget(QQuickItem* parent = nullptr);

  // False makes the target inert: no ink, not focusable, no tap.
  bool tappable() const { return tappable_; }
  void setTappable(bool tappable);
  double radius() const { return radius_; }
  void setRadius(double radius);
  bool circle() const { return circle_; }
  void setCircle(bool circle);
  double focusRingOffset() const { return ringOffset_; }
  void setFocusRingOffset(double offset);
  bool autofocus() const { return autofocus_; }
  void setAutofocus(bool autofocus);
  bool hovered() const { return hovered_; }
  bool down() const { return down_; }
  bool focused() const { return focused_; }
  bool hero() const;
  ZdsFocusRing* ring() const { return ring_; }
  // The ink shape over the target's bounds. A change of `circle` or `radius`
  // moves it there over 200 ms (its corner radii go linearly from where they
  // were to the new shape's), not at once.
  QPainterPath inkShape() const;
  // The horizontal and vertical corner radii of the ink shape now; a circle
  // is the rounded rectangle with half the width and half the height.
  QPointF inkCornerRadii() const;
  static constexpr int shapeChangeMs = 200;
  // The splash circle's radius in flight, none when no splash runs.
  std::optional<double> splashRadius() const;
  void setClock(ZdsClock clock) { clock_ = std::move(clock); }

  void paint(QPainter* painter) override;

 signals:
  void tapped();
  void hoverChanged(bool hovered);
  void changed();
  void stateChanged();

 protected:
  void componentComplete() override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseUngrabEvent() override;
  void touchEvent(QTouchEvent* event) override;
  void hoverEnterEvent(QHoverEvent* event) override;
  void hoverLeaveEvent(QHoverEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void geometryChange(const QRectF& next, const QRectF& previous) override;
  // A disabled or hidden item gets no more hover events, so not the leave
  // either: it stops being hovered at once (its tooltip goes with it).
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 private:
  void press(QPointF at);
  void setDown(bool down);
  void endHover();
  // The corner radii of the shape the properties name, without animation.
  QPointF targetCornerRadii() const;
  // Starts the shape change from the radii shown now.
  void beginShapeChange();
  void updateRing();
  void applyTappable();

  bool tappable_ = false;
  double radius_ = 0;
  bool circle_ = false;
  double ringOffset_ = 2;
  bool autofocus_ = false;
  bool hovered_ = false;
  bool down_ = false;
  bool focused_ = false;
  ZdsFocusRing* ring_;
  QPointF splashAt_;
  std::optional<qint64> splashStart_;
  std::optional<qint64> shapeStart_;
  QPointF shapeFrom_;
  ZdsClock clock_ = zdsSteadyClock();
  QTimer frames_;
};

// Centres its child at the child's own size in a box of at least
// minWidth × minHeight; a tap anywhere in the box that the child does not take
// itself calls `tapped`.
class ZdsHitArea : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double minWidth READ minWidth WRITE setMinWidth NOTIFY changed)
  Q_PROPERTY(double minHeight READ minHeight WRITE setMinHeight NOTIFY changed)
  Q_PROPERTY(bool tappable READ tappable WRITE setTappable NOTIFY changed)

 public:
  explicit ZdsHitArea(QQuickItem* parent = nullptr);
  double minWidth() const { return minWidth_; }
  void setMinWidth(double width);
  double minHeight() const { return minHeight_; }
  void setMinHeight(double height);
  bool tappable() const { return tappable_; }
  void setTappable(bool tappable);

 signals:
  void tapped();
  void changed();

 protected:
  void itemChange(ItemChange change, const ItemChangeData& value) override;
  void geometryChange(const QRectF& next, const QRectF& previous) override;
  void updatePolish() override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void relayout();
  double minWidth_ = 0;
  double minHeight_ = 0;
  bool tappable_ = false;
  QList<QMetaObject::Connection> childConnections_;
};

}  // namespace zelvane
