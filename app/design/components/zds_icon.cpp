/*
 * Draws one named glyph in a single colour over the item's whole rectangle. Setters ignore an
 * unchanged value; a new glyph, a new colour or a flip in mirroring then goes through repaint,
 * which counts the request before scheduling it. Mirroring is never stored but derived from the
 * glyph's flag and the text direction, so code that alters either compares it before and after.
 */
#include "app/design/components/zds_icon.h"

#include <QLoggingCategory>
#include <QPainter>

#include "app/design/glyphs/zds_glyphs.h"
#include "app/design/zds_scopes.h"

namespace zelvane {

namespace {
Q_LOGGING_CATEGORY(lcZdsIcon, "zelvane.design.icon")
}

ZdsIcon::ZdsIcon(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  setImplicitSize(size_, size_);
}

void ZdsIcon::setGlyph(const QString& name) {
  if (name == glyphName_) return;
  // Read before glyph_ is replaced, since mirrored() looks at the current glyph.
  const bool wasMirrored = mirrored();
  glyphName_ = name;
  glyph_ = ZdsGlyphs::byName(name);
  if (!glyph_ && !name.isEmpty()) qCWarning(lcZdsIcon) << "No glyph named" << name;
  emit glyphChanged();
  if (wasMirrored != mirrored()) emit mirroredChanged();
  repaint();
}

void ZdsIcon::setSize(double size) {
  if (size == size_) return;
  size_ = size;
  setImplicitSize(size, size);
  emit sizeChanged();
}

void ZdsIcon::setColor(const QColor& colour) {
  if (colour == color_) return;
  color_ = colour;
  emit colorChanged();
  repaint();
}

QColor ZdsIcon::effectiveColor() const { return color_.isValid() ? color_ : QColor(Qt::black); }

// Even a value equal to the ambient direction becomes explicit here and outranks the ambient one
// from then on.
void ZdsIcon::setRightToLeft(bool rightToLeft) { setDirection(true, rightToLeft, ambientRightToLeft_); }

void ZdsIcon::componentComplete() {
  QQuickPaintedItem::componentComplete();
  const auto locale = ZdsScopes::localeOf(this);
  // Without a locale the ambient direction is left to right; a direction set before completion
  // stays in force.
  setDirection(explicitDirection_, rightToLeft_, locale && locale->textDirection() == Qt::RightToLeft);
}

void ZdsIcon::setDirection(bool explicitDirection, bool rightToLeft, bool ambient) {
  const bool wasRightToLeft = this->rightToLeft();
  const bool wasMirrored = mirrored();
  explicitDirection_ = explicitDirection;
  rightToLeft_ = rightToLeft;
  ambientRightToLeft_ = ambient;
  if (wasRightToLeft != this->rightToLeft()) emit rightToLeftChanged();
  if (wasMirrored != mirrored()) {
    emit mirroredChanged();
    repaint();
  }
}

void ZdsIcon::repaint() {
  ++repaints_;
  update();
}

void ZdsIcon::paint(QPainter* painter) {
  if (!glyph_) return;
  ZdsGlyphPainter::paint(*painter, QRectF(0, 0, width(), height()), *glyph_, effectiveColor(), mirrored());
}

}  // namespace zelvane
