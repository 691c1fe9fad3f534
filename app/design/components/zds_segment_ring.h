// The heartbeat ring: short rounded segments whose last ones are lit for the
// part of the check-in period that remains, a gold comet while a check-in is
// in flight, the regained segments popping in after an accepted check-in and a
// shake count that rises on each entry into failed.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QTimer>
#include <optional>

#include "app/design/components/zds_motion_items.h"
#include "app/design/zds_states.h"

namespace zelvane {

class ZdsRingGeometry {
 public:
  static constexpr double gapDeg = 3;
  static constexpr int popMs = 450;
  static constexpr int staggerMs = 12;
  static constexpr int cometMs = 900;
  static constexpr QRgb cometColour = 0xFFE8CC86;
  // The comet runs outside the ring's square (radius r + 9, 5 px wide), so
  // the painted item reaches this far beyond the square on every side.
  static constexpr double overhang = 8;

  static double radius(QSizeF size) { return std::min(size.width(), size.height()) / 2 - 5; }
  // Degrees clockwise from 3 o'clock.
  static double sweep(int total) { return (360 - gapDeg * total) / total; }
  static double start(int i, int total) { return i * (sweep(total) + gapDeg) - 88.5; }
  static bool lit(int i, int total, int lit) { return i >= total - lit; }
  static int refillDurationMs(int newSegments) { return popMs + staggerMs * newSegments; }
  // The pop scale of segment i during a refill: none when it is not in the
  // refilling run or the refill is not active; 0 while it still waits (drawn
  // unlit).
  static std::optional<double> popScale(int i, int total, int lit, int litBefore, double refillValue, int durationMs);
  // Thickness and colour choice of segment i.
  struct Segment {
    bool lit;
    double thickness;
  };
  static Segment segment(int i, int total, int lit, int litBefore, double refillValue, int durationMs,
                         double thickness);
  // The annular sector with rounded corners, or a plain arc when the segment
  // is too short to trim; `filled` tells which.
  static QPainterPath segmentPath(QPointF centre, double r, double thickness, double startDeg, double sweepDeg,
                                  bool* filled);
  // The comet's arc j (0..11): start angle and alpha.
  static double cometStart(double cometValue, int j) { return cometValue * 360 - 180 + 7.5 * j; }
  static double cometAlpha(int j) { return j / 12.0 * 0.9; }
};

class ZdsSegmentRingItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int lit READ lit WRITE setLit NOTIFY ringChanged)
  Q_PROPERTY(int total READ total WRITE setTotal NOTIFY ringChanged)
  Q_PROPERTY(int checkInState READ checkInStateIndex WRITE setCheckInStateIndex NOTIFY ringChanged)
  Q_PROPERTY(double thickness READ thickness WRITE setThickness NOTIFY ringChanged)
  Q_PROPERTY(bool hero READ hero WRITE setHero NOTIFY ringChanged)
  Q_PROPERTY(int shakeCount READ shakeCount NOTIFY shakeCountChanged)
  Q_PROPERTY(QString valueText READ valueText NOTIFY ringChanged)

 public:
  explicit ZdsSegmentRingItem(QQuickItem* parent = nullptr);

  int lit() const { return lit_; }
  void setLit(int lit);
  int total() const { return total_; }
  void setTotal(int total);
  ZdsCheckInState checkInState() const { return state_; }
  int checkInStateIndex() const { return static_cast<int>(state_); }
  void setCheckInStateIndex(int state);
  double thickness() const { return thickness_; }
  void setThickness(double thickness);
  bool hero() const { return hero_; }
  void setHero(bool hero);
  int shakeCount() const { return shakeCount_; }
  QString valueText() const { return QStringLiteral("%1/%2").arg(lit_).arg(total_); }
  int litBeforeRefill() const { return litBefore_; }
  double refillValue() const;
  int refillDurationMs() const { return refillDurationMs_; }
  bool refillRunning() const { return refillStart_.has_value() && refillValue() < 1; }
  double cometValue() const;
  bool cometRunning() const { return cometStart_.has_value(); }
  void setClock(ZdsClock clock) { clock_ = std::move(clock); }
  // Applies the property changes made since the last update as one update
  // (they are otherwise applied together at the next turn of the event loop).
  void applyUpdate();

  void paint(QPainter* painter) override;

 signals:
  void ringChanged();
  void shakeCountChanged();

 protected:
  void componentComplete() override;

 private:
  void scheduleUpdate();
  void syncComet();
  void frame();

  int lit_ = 0;
  int total_ = 0;
  ZdsCheckInState state_ = ZdsCheckInState::idle;
  double thickness_ = 10;
  bool hero_ = false;
  struct Applied {
    int lit;
    ZdsCheckInState state;
  };
  std::optional<Applied> applied_;
  bool updateQueued_ = false;
  int litBefore_ = 0;
  int shakeCount_ = 0;
  std::optional<qint64> refillStart_;
  int refillDurationMs_ = 0;
  std::optional<qint64> cometStart_;
  double cometRest_ = 0;
  ZdsClock clock_ = zdsSteadyClock();
  QTimer frames_;
};

}  // namespace zelvane
