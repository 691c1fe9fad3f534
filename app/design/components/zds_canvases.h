// Small painters of the surfaces and status components: a surface's box with
// its elevation shadows, and a status dot's dot and pulsing halo.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QQuickPaintedItem>

#include "app/design/zds_shadows.h"

namespace zelvane {

// A white rounded box with the shadows of its elevation, painted inside an
// item that reaches `overhang` beyond the box on every side.
class ZdsSurfaceCanvas : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int elevation READ elevation WRITE setElevation NOTIFY changed)
  Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY changed)
  Q_PROPERTY(double overhang READ overhang CONSTANT)

 public:
  static constexpr double overhangPx = 24;
  explicit ZdsSurfaceCanvas(QQuickItem* parent = nullptr);
  int elevation() const { return static_cast<int>(elevation_); }
  void setElevation(int elevation);
  double radius() const { return radius_; }
  void setRadius(double radius);
  double overhang() const { return overhangPx; }
  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  ZdsElevation elevation_ = ZdsElevation::e1;
  double radius_ = 12;
};

// The status dot: a halo of radius 3 + 3p at alpha (1 − p) × 0.3 while the
// progress p is above 0, then the 3 px dot.
class ZdsHaloCanvas : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
  Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY changed)

 public:
  explicit ZdsHaloCanvas(QQuickItem* parent = nullptr);
  QColor color() const { return color_; }
  void setColor(const QColor& colour);
  double progress() const { return progress_; }
  void setProgress(double progress);
  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  QColor color_ = Qt::black;
  double progress_ = 0;
};

}  // namespace zelvane
