// The dark hero card's rules and painters: the mark's size for the card's
// width and text scale, the urgency palettes, the card's gradient face with
// the hero shadow, and its light (a sheen along the top edge and a gold light
// under the pointer). The card itself is ZdsLivingCard.qml.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QLinearGradient>
#include <QObject>
#include <QQuickPaintedItem>
#include <QVariant>
#include <optional>

#include "app/design/effects/zds_particle_mark.h"
#include "app/design/zds_states.h"
#include "app/design/zds_typography.h"

namespace zelvane {

class ZdsLivingCardRules {
 public:
  static constexpr double trailingGap = 24;
  static constexpr double minimumMark = 64;

  struct MarkInput {
    bool compact = false;
    std::optional<double> markExtent;
    ZdsRamp ramp = ZdsRamp::touch;
    double textScale = 1;
    bool anchored = false;
    // The width the card may take; infinite when unbounded.
    double availableWidth = std::numeric_limits<double>::infinity();
    bool trailingMark = false;
    double minContentWidth = 0;
    double padding = 16;
  };
  // The side of the mark in logical pixels; 0 draws no mark (and no slot).
  static double markSide(const MarkInput& input);
  // 16 when compact, else the density's card padding.
  static double padding(bool compact, double cardPadding) { return compact ? 16 : cardPadding; }
  // Locked dots sit on a 4 px grid on the pointer ramp.
  static double snap(ZdsRamp ramp) { return ramp == ZdsRamp::pointer ? 4 : 0; }
  static ZdsParticleStyle style(ZdsUrgency urgency);
};

// The rules as QML reads them.
class ZdsLivingRules : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
 public:
  using QObject::QObject;
  // markExtent < 0: none; availableWidth < 0: unbounded. ramp: ZdsRamp index.
  Q_INVOKABLE double markSide(bool compact, double markExtent, int ramp, double textScale, bool anchored,
                              double availableWidth, bool trailingMark, double minContentWidth, double padding) const;
  Q_INVOKABLE double padding(bool compact, double cardPadding) const {
    return ZdsLivingCardRules::padding(compact, cardPadding);
  }
  Q_INVOKABLE double snap(int ramp) const { return ZdsLivingCardRules::snap(static_cast<ZdsRamp>(ramp)); }
  // ZdsUrgency index.
  Q_INVOKABLE QVariantList palette(int urgency) const;
  Q_INVOKABLE QColor glow(int urgency) const;
};

// The card's face: the hero shadow, then the rounded warm near-black
// gradient, in an item that reaches `overhang` beyond the card on every side.
class ZdsLivingCardFace : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY changed)
  Q_PROPERTY(double overhang READ overhang CONSTANT)

 public:
  static constexpr double overhangPx = 40;
  explicit ZdsLivingCardFace(QQuickItem* parent = nullptr);
  double radius() const { return radius_; }
  void setRadius(double radius);
  double overhang() const { return overhangPx; }
  // The gradient over a card rectangle: (−0.34, −1) to (0.34, 1).
  static QLinearGradient gradient(const QRectF& card);
  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  double radius_ = 24;
};

// The light over the card: a 1 px sheen along the top edge and, while a hover
// position is set, a gold light of radius 220 around it.
class ZdsLivingCardLight : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QVariant hover READ hover WRITE setHover NOTIFY changed)
  Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY changed)

 public:
  static constexpr double lightRadius = 220;
  static constexpr QRgb gold = 0xFFC9A961;
  explicit ZdsLivingCardLight(QQuickItem* parent = nullptr);
  // A point, or null for none.
  QVariant hover() const { return hover_ ? QVariant(*hover_) : QVariant(); }
  void setHover(const QVariant& hover);
  double radius() const { return radius_; }
  void setRadius(double radius);
  int sheenBuilds() const { return sheenBuilds_; }
  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  std::optional<QPointF> hover_;
  double radius_ = 24;
  std::optional<QLinearGradient> sheen_;
  double sheenWidth_ = -1;
  int sheenBuilds_ = 0;
  QRadialGradient light_;
};

}  // namespace zelvane
