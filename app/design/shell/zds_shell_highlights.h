// The two moving highlights of the navigation: the gold filament (a 3 px bar
// that springs to its target and stretches with its speed) and the selection
// fill behind the selected row. Each is painted over the track it moves
// along; the first target places it, later ones spring there from the
// current value and velocity, or jump under reduced motion.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QTimer>
#include <optional>

#include "app/design/components/zds_motion_items.h"

namespace zelvane {

// A value that follows its target on the snap spring.
class ZdsSpringTrack {
 public:
  // True when the value is (or starts) moving.
  bool retarget(double target, bool reduced, qint64 nowMs);
  bool advance(qint64 nowMs);
  bool placed() const { return value_.has_value(); }
  double value() const { return value_ ? value_->value() : 0; }
  double velocity() const { return value_ ? value_->velocity() : 0; }
  bool moving() const { return value_ && value_->target().has_value(); }

 private:
  std::optional<ZdsSpringValue> value_;
};

// The frame clock, the spring and the first-target rule both highlights share.
class ZdsSpringHighlight : public QQuickPaintedItem {
  Q_OBJECT
  QML_ANONYMOUS
 public:
  explicit ZdsSpringHighlight(QQuickItem* parent = nullptr);
  void setClock(ZdsClock clock) { clock_ = std::move(clock); }
  void tick();

 signals:
  void changed();
  void moved();

 protected:
  void componentComplete() override;
  // Moves towards a new target (the first one places it).
  void retarget(double target);
  // Repaints after a change that does not move it.
  void restyle();
  const ZdsSpringTrack& track() const { return track_; }

 private:
  void follow();
  std::optional<double> target_;
  ZdsSpringTrack track_;
  ZdsClock clock_ = zdsSteadyClock();
  QTimer frames_;
};

class ZdsShellFilament : public ZdsSpringHighlight {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool vertical READ vertical WRITE setVertical NOTIFY changed)
  Q_PROPERTY(double target READ target WRITE setTarget NOTIFY changed)
  Q_PROPERTY(double crossOffset READ crossOffset WRITE setCrossOffset NOTIFY changed)
  Q_PROPERTY(double length READ length WRITE setLength NOTIFY changed)
  Q_PROPERTY(bool rightToLeft READ rightToLeft WRITE setRightToLeft NOTIFY changed)
  Q_PROPERTY(double position READ position NOTIFY moved)

 public:
  static constexpr double thickness = 3;
  static constexpr QRgb colour = 0xFF86651D;

  explicit ZdsShellFilament(QQuickItem* parent = nullptr);
  bool vertical() const { return vertical_; }
  void setVertical(bool vertical);
  double target() const { return target_; }
  void setTarget(double target);
  double crossOffset() const { return crossOffset_; }
  void setCrossOffset(double offset);
  double length() const { return length_; }
  void setLength(double length);
  // For the vertical bar: the start edge is the right one.
  bool rightToLeft() const { return rightToLeft_; }
  void setRightToLeft(bool rightToLeft);
  double position() const { return track().value(); }
  // The drawn length now: up to 1.6 times the length while it travels fast.
  double drawnLength() const;
  // The bar in the item's coordinates.
  QRectF bar() const;
  void paint(QPainter* painter) override;

 private:
  bool vertical_ = false;
  double target_ = 0;
  double crossOffset_ = 0;
  double length_ = 20;
  bool rightToLeft_ = false;
};

class ZdsShellSelectionFill : public ZdsSpringHighlight {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double fillTop READ fillTop WRITE setFillTop NOTIFY changed)
  Q_PROPERTY(double startOffset READ startOffset WRITE setStartOffset NOTIFY changed)
  // A negative width reaches the end edge.
  Q_PROPERTY(double fillWidth READ fillWidth WRITE setFillWidth NOTIFY changed)
  Q_PROPERTY(double fillHeight READ fillHeight WRITE setFillHeight NOTIFY changed)
  Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY changed)
  Q_PROPERTY(bool rightToLeft READ rightToLeft WRITE setRightToLeft NOTIFY changed)
  Q_PROPERTY(double currentTop READ currentTop NOTIFY moved)

 public:
  static constexpr QRgb colour = 0x120E0D0B;

  explicit ZdsShellSelectionFill(QQuickItem* parent = nullptr);
  double fillTop() const { return fillTop_; }
  void setFillTop(double top);
  double startOffset() const { return startOffset_; }
  void setStartOffset(double offset);
  double fillWidth() const { return fillWidth_; }
  void setFillWidth(double width);
  double fillHeight() const { return fillHeight_; }
  void setFillHeight(double height);
  double radius() const { return radius_; }
  void setRadius(double radius);
  bool rightToLeft() const { return rightToLeft_; }
  void setRightToLeft(bool rightToLeft);
  double currentTop() const { return track().value(); }
  QRectF box() const;
  void paint(QPainter* painter) override;

 private:
  double fillTop_ = 0;
  double startOffset_ = 0;
  double fillWidth_ = -1;
  double fillHeight_ = 0;
  double radius_ = 0;
  bool rightToLeft_ = false;
};

}  // namespace zelvane
