/*
 * Turns a button's variant, size, theme and state into measures and colours, and paints the
 * stadium behind its label. The layout functions are pure calculations that hold no state. The
 * face item knows nothing of variants: it paints from its fill, gradient and gloss properties, and
 * each setter that changes one schedules a repaint and emits the shared signal.
 */
#include "app/design/components/zds_button.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace zelvane {
namespace {

QColor rgba(QRgb value) { return QColor::fromRgba(value); }

constexpr QRgb heroMuted = 0xFFC9C0B0;

}  // namespace

// Gives the colours by variant, surface and state. A disabled ghost gets the muted foreground
// here, which ZdsButtonLayout::of then overrides, so the two differ for that case.
ZdsButtonColors ZdsButtonLayout::colorsOf(ZdsButtonVariant variant, bool hero, bool enabled) {
  const QColor none = Qt::transparent;
  const bool outline = variant == ZdsButtonVariant::ghost || variant == ZdsButtonVariant::destructive;
  // Handled before the switch, so disabled filled variants all look alike: the gold one loses its
  // gradient and the danger one its red.
  if (!enabled) {
    const QColor muted = rgba(hero ? heroMuted : ZdsColors::inkMuted);
    if (outline) return {none, false, muted};
    return {rgba(hero ? zdsWithAlpha(ZdsColors::white, 0.10) : ZdsColors::fill), false, muted};
  }
  switch (variant) {
    case ZdsButtonVariant::primary:
      return {rgba(ZdsColors::dark), false, rgba(ZdsColors::white)};
    // The background is transparent because the gradient flag takes its place.
    case ZdsButtonVariant::gold:
      return {none, true, rgba(ZdsColors::ink)};
    case ZdsButtonVariant::onDark:
      return {rgba(zdsWithAlpha(ZdsColors::white, 0.10)), false, rgba(ZdsColors::white)};
    case ZdsButtonVariant::secondary:
      return {rgba(ZdsColors::fill), false, rgba(ZdsColors::ink)};
    case ZdsButtonVariant::ghost:
      return {none, false, rgba(hero ? ZdsColors::white : ZdsColors::ink)};
    case ZdsButtonVariant::destructive:
      return {none, false, rgba(ZdsColors::error)};
    case ZdsButtonVariant::danger:
      return {rgba(ZdsColors::error), false, rgba(ZdsColors::white)};
  }
  // Reached only by a value outside the enumerators, since every named variant returns above.
  return {none, false, rgba(ZdsColors::ink)};
}

ZdsButtonLayout ZdsButtonLayout::of(ZdsButtonVariant variant, ZdsButtonSize size, const ZdsThemeData& theme, bool hero,
                                    bool enabled) {
  const ZdsMetrics& m = theme.metrics();
  const bool touchRamp = theme.ramp() == ZdsRamp::touch;
  ZdsButtonLayout buttonLayout;
  switch (size) {
    case ZdsButtonSize::small:
      buttonLayout.height = m.buttonHeightSmall;
      buttonLayout.labelStyle = QStringLiteral("label");
      buttonLayout.glyphSize = 16;
      buttonLayout.horizontalInset = 12;
      break;
    case ZdsButtonSize::regular:
      buttonLayout.height = m.buttonHeight;
      buttonLayout.labelStyle = QStringLiteral("button");
      buttonLayout.glyphSize = m.buttonIcon;
      buttonLayout.horizontalInset = m.buttonPaddingHorizontal;
      break;
    case ZdsButtonSize::large:
      buttonLayout.height = m.buttonHeightLarge;
      // Only the touch ramp has a larger label for this size; on other ramps a large button
      // differs from a regular one in height alone.
      buttonLayout.labelStyle = touchRamp ? QStringLiteral("buttonLarge") : QStringLiteral("button");
      buttonLayout.glyphSize = m.buttonIcon;
      buttonLayout.horizontalInset = m.buttonPaddingHorizontal;
      break;
  }
  const bool ghost = variant == ZdsButtonVariant::ghost;
  // Must follow the switch, as it replaces the inset chosen there: these two variants have the
  // same narrow inset at every size.
  if (ghost || variant == ZdsButtonVariant::destructive) buttonLayout.horizontalInset = 8;
  buttonLayout.colors = colorsOf(variant, hero, enabled);
  // A ghost button's label and glyphs keep the ink (white on the hero
  // surface) in every state.
  if (ghost) buttonLayout.colors.foreground = rgba(hero ? ZdsColors::white : ZdsColors::ink);
  buttonLayout.gloss = enabled && variant == ZdsButtonVariant::gold;
  buttonLayout.underlineOnHover = ghost && theme.targets() == ZdsTargets::pointer;
  // The visible height stays as it is and only the hit area grows. With a height of 32 and a
  // minimum target of 44, the hit height is 44; at 44 or more it stays 0, meaning none is needed.
  if (buttonLayout.height < m.minTarget) buttonLayout.hitMinHeight = m.minTarget;
  return buttonLayout;
}

ZdsIconButtonLayout ZdsIconButtonLayout::of(const ZdsThemeData& theme, bool hero) {
  const ZdsMetrics& m = theme.metrics();
  ZdsIconButtonLayout buttonLayout;
  buttonLayout.side = m.iconButtonSize;
  buttonLayout.glyphSize = theme.targets() == ZdsTargets::touch ? 20 : 18;
  buttonLayout.color = rgba(hero ? ZdsColors::white : ZdsColors::ink);
  // The same rule as for the button's height, applied to the square's side.
  if (buttonLayout.side < m.minTarget) buttonLayout.hitMinSide = m.minTarget;
  return buttonLayout;
}

ZdsButtonFace::ZdsButtonFace(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void ZdsButtonFace::setFill(const QColor& fill) {
  // Stopping on an equal value avoids a needless repaint and keeps bindings from being notified
  // without a change.
  if (fill == fill_) return;
  fill_ = fill;
  update();
  emit faceChanged();
}

void ZdsButtonFace::setGradient(bool gradient) {
  if (gradient == gradient_) return;
  gradient_ = gradient;
  update();
  emit faceChanged();
}

void ZdsButtonFace::setGloss(bool gloss) {
  if (gloss == gloss_) return;
  gloss_ = gloss;
  update();
  emit faceChanged();
}

void ZdsButtonFace::paint(QPainter* painter) {
  const QRectF box(0, 0, width(), height());
  // Half the shorter side makes the short ends full semicircles; a square box becomes a circle.
  const double r = std::min(box.width(), box.height()) / 2;
  QPainterPath stadium;
  stadium.addRoundedRect(box, r, r);
  painter->setRenderHint(QPainter::Antialiasing, true);
  const QPointF centre = box.center();
  // Maps alignment coordinates to pixels, with (0, 0) at the centre and ±1 at the edges. In a 100
  // by 40 box, (-0.34, -1) is (33, 0) and (0.34, 1) is (67, 40), so the gradient's slant follows
  // the button's proportions.
  const auto at = [&](double ax, double ay) {
    return QPointF(centre.x() + ax * box.width() / 2, centre.y() + ay * box.height() / 2);
  };
  // The gradient wins over the fill; a fill set at the same time is not painted.
  if (gradient_) {
    QLinearGradient gold(at(-0.34, -1.0), at(0.34, 1.0));
    gold.setColorAt(0.0, rgba(0xFFF0D58F));
    gold.setColorAt(0.5, rgba(0xFFD2AE5E));
    gold.setColorAt(1.0, rgba(0xFFB88F3E));
    painter->fillPath(stadium, gold);
  } else if (fill_.alpha() > 0) {
    painter->fillPath(stadium, fill_);
  }
  // Painted last, over the gradient or fill. The white fades from alpha 0x73 (about 45%) to
  // nothing within the top 8% of the height, 4 px on a 50 px button, and the final transparent
  // stop extends to the bottom.
  if (gloss_) {
    QLinearGradient gloss(box.topLeft(), box.bottomLeft());
    gloss.setColorAt(0.0, rgba(0x73FFFFFF));
    gloss.setColorAt(0.08, rgba(0x00FFFFFF));
    painter->fillPath(stadium, gloss);
  }
}

}  // namespace zelvane
