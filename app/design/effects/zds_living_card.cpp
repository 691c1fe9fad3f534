/*
 * Works out the size of the dark hero card's mark and its urgency colours, and paints the card's
 * face and the light over it. The static rules do the calculation, and a QML singleton wraps them,
 * turning negative numbers and plain indices into optional values and enums. Face and light are
 * separate painted items, each with its own radius, and the two radii must agree for the light to
 * stop at the card's edge. Setters request a repaint only when a value really changes.
 */
#include "app/design/effects/zds_living_card.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <limits>

#include "app/design/zds_colors.h"
#include "app/design/zds_shadows.h"

namespace zelvane {
namespace {

// The shadow layers can ask for a radius below zero: a card radius of 24 with a layer shrunk by 30
// gives -6, which is drawn with square corners.
QPainterPath cardPath(const QRectF& rect, double radius) {
  return ZdsShapes::of(ZdsShapes::currentPlatform(), std::max(0.0, radius)).path(rect);
}

}  // namespace

double ZdsLivingCardRules::markSide(const MarkInput& in) {
  // An explicit extent wins over the compact size, and compact wins over the ramp. From text scale
  // 2 upwards the mark goes in every case, even with an explicit extent.
  double m = in.markExtent ? *in.markExtent : in.compact ? 88 : in.ramp == ZdsRamp::pointer ? 168 : 136;
  if (in.textScale >= 2) return 0;
  if (in.textScale >= 1.5 && !in.anchored) m = std::min(m, 72.0);
  if (std::isfinite(in.availableWidth) && in.trailingMark) {
    // The mark gets what is left after the padding, the gap and the content. With width 400,
    // padding 16 and content 200 that is 400 - 32 - 24 - 200 = 144, so a mark of 168 shrinks to
    // 144. At width 300 only 44 is left, below the minimum of 64, and the mark is dropped. An
    // explicit extent under 64 is dropped here as well.
    m = std::min(m, in.availableWidth - 2 * in.padding - trailingGap - in.minContentWidth);
    if (m < minimumMark) m = 0;
  }
  return m;
}

ZdsParticleStyle ZdsLivingCardRules::style(ZdsUrgency urgency) {
  switch (urgency) {
    case ZdsUrgency::soon:
      return {{0xFFD4A045, 0xFFD9BC78, 0xFFF2C76E, 0xFFC9A961}, ZdsStates::heroGlow(urgency)};
    case ZdsUrgency::alert:
      return {{0xFFE59A78, 0xFFF29B8F, 0xFFD9BC78, 0xFFD4A045}, ZdsStates::heroGlow(urgency)};
    case ZdsUrgency::normal:
      break;
  }
  return {{0xFFC9A961, 0xFFD9BC78, 0xFFB8934D, 0xFFEAD9AC, 0xFFA98B4F}, ZdsStates::heroGlow(ZdsUrgency::normal)};
}

double ZdsLivingRules::markSide(bool compact, double markExtent, int ramp, double textScale, bool anchored,
                                double availableWidth, bool trailingMark, double minContentWidth,
                                double padding) const {
  ZdsLivingCardRules::MarkInput in;
  in.compact = compact;
  // Only a negative extent means none; 0 is passed on as an explicit size.
  if (markExtent >= 0) in.markExtent = markExtent;
  in.ramp = static_cast<ZdsRamp>(std::clamp(ramp, 0, 1));
  in.textScale = textScale;
  in.anchored = anchored;
  in.availableWidth = availableWidth < 0 ? std::numeric_limits<double>::infinity() : availableWidth;
  in.trailingMark = trailingMark;
  in.minContentWidth = minContentWidth;
  in.padding = padding;
  return ZdsLivingCardRules::markSide(in);
}

QVariantList ZdsLivingRules::palette(int urgency) const {
  QVariantList out;
  for (QRgb colour : ZdsLivingCardRules::style(static_cast<ZdsUrgency>(std::clamp(urgency, 0, 2))).palette) {
    out << QColor::fromRgba(colour);
  }
  return out;
}

QColor ZdsLivingRules::glow(int urgency) const {
  // The dereference relies on heroGlow() giving a value for each of the three urgencies.
  return QColor::fromRgba(*ZdsLivingCardRules::style(static_cast<ZdsUrgency>(std::clamp(urgency, 0, 2))).glow);
}

ZdsLivingCardFace::ZdsLivingCardFace(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void ZdsLivingCardFace::setRadius(double radius) {
  if (radius == radius_) return;
  radius_ = radius;
  update();
  emit changed();
}

QLinearGradient ZdsLivingCardFace::gradient(const QRectF& card) {
  // Maps alignment coordinates, -1 to 1 across the card, to points. On a card 200 wide, -0.34 lies
  // at 0.33 * 200 = 66 from the left edge.
  const auto at = [&](double ax, double ay) {
    return QPointF(card.left() + (ax + 1) / 2 * card.width(), card.top() + (ay + 1) / 2 * card.height());
  };
  QLinearGradient g(at(-0.34, -1.0), at(0.34, 1.0));
  g.setColorAt(0.0, QColor::fromRgba(0xFF2A2013));
  g.setColorAt(0.6, QColor::fromRgba(0xFF17120B));
  g.setColorAt(1.0, QColor::fromRgba(0xFF0E0B07));
  return g;
}

// A shadow's blur is approximated by stacking the shape grown from −blur/2 to
// +blur/2, each layer at a share of the colour's alpha.
void ZdsLivingCardFace::paint(QPainter* painter) {
  painter->setRenderHint(QPainter::Antialiasing, true);
  // The item is larger than the card, so the shadow has room inside the painted area: an item 380
  // wide holds a card of 300. At 80 or less nothing is drawn.
  const QRectF card = QRectF(0, 0, width(), height()).adjusted(overhangPx, overhangPx, -overhangPx, -overhangPx);
  if (card.isEmpty()) return;
  for (const ZdsBoxShadow& shadow : ZdsShadows::of(ZdsElevation::hero)) {
    const double spread = shadow.spreadRadius;
    const QRectF base = card.translated(shadow.offset).adjusted(-spread, -spread, spread, spread);
    constexpr int layers = 16;
    QColor layer = QColor::fromRgba(shadow.color);
    // Each of the 16 layers gets 1.6 / 16, a tenth of the shadow's alpha. All of them overlap in
    // the middle and fewer towards the rim, which makes the soft edge.
    layer.setAlphaF(layer.alphaF() * 1.6 / layers);
    for (int k = 0; k < layers; ++k) {
      // Runs evenly from minus half the blur to plus half: for a blur of 30, from -15 to +15. The
      // first layers shrink the shape, so on a small card they can be empty and are skipped.
      const double grow = shadow.blurRadius * (double(k) / (layers - 1) - 0.5);
      const QRectF rect = base.adjusted(-grow, -grow, grow, grow);
      if (rect.isEmpty()) continue;
      painter->fillPath(cardPath(rect, radius_ + spread + grow), layer);
    }
  }
  painter->fillPath(cardPath(card, radius_), gradient(card));
}

ZdsLivingCardLight::ZdsLivingCardLight(QQuickItem* parent) : QQuickPaintedItem(parent) {
  // Built once, about the origin; each paint moves it under the pointer.
  light_ = QRadialGradient(QPointF(0, 0), lightRadius);
  light_.setColorAt(0, QColor::fromRgba(zdsWithAlpha(gold, 0.08)));
  // Fades to the same gold at alpha 0, so the hue stays the same out to the rim.
  light_.setColorAt(1, QColor::fromRgba(zdsWithAlpha(gold, 0)));
}

void ZdsLivingCardLight::setHover(const QVariant& hover) {
  std::optional<QPointF> next;
  if (hover.isValid() && !hover.isNull()) next = hover.toPointF();
  if (next == hover_) return;
  hover_ = next;
  update();
  emit changed();
}

void ZdsLivingCardLight::setRadius(double radius) {
  if (radius == radius_) return;
  radius_ = radius;
  update();
  emit changed();
}

void ZdsLivingCardLight::paint(QPainter* painter) {
  painter->setRenderHint(QPainter::Antialiasing, true);
  const QRectF card(0, 0, width(), height());
  painter->setClipPath(cardPath(card, radius_));
  // The sheen depends only on the width, so pointer moves reuse it. The stored width starts at -1,
  // which no item has, and the counter shows how often the gradient was built.
  if (!sheen_ || sheenWidth_ != width()) {
    QLinearGradient sheen(QPointF(0, 0), QPointF(width(), 0));
    sheen.setColorAt(0.0, QColor::fromRgba(0x00FFFFFF));
    sheen.setColorAt(0.5, QColor::fromRgba(0x14FFFFFF));
    sheen.setColorAt(1.0, QColor::fromRgba(0x00FFFFFF));
    sheen_ = sheen;
    sheenWidth_ = width();
    ++sheenBuilds_;
  }
  painter->fillRect(QRectF(0, 0, width(), 1), *sheen_);
  if (!hover_) return;
  painter->save();
  // light_ is centred on the origin, so the painter is moved instead of the gradient. save() and
  // restore() keep that shift from outlasting this step.
  painter->translate(*hover_);
  painter->setPen(Qt::NoPen);
  painter->setBrush(light_);
  painter->drawEllipse(QPointF(0, 0), lightRadius, lightRadius);
  painter->restore();
}

}  // namespace zelvane
