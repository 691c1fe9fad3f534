// ZdsIcon: the one view through which components and screens draw a glyph of
// the glyph set; a square of `size` painted by the glyph painter, mirrored
// when the glyph asks for it and the text runs right to left. Hidden from
// accessibility: the control around it carries the label.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QQuickPaintedItem>

#include "app/design/glyphs/zds_glyph.h"

namespace zelvane {

class ZdsIcon : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString glyph READ glyph WRITE setGlyph NOTIFY glyphChanged)
  Q_PROPERTY(double size READ size WRITE setSize NOTIFY sizeChanged)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
  Q_PROPERTY(bool rightToLeft READ rightToLeft WRITE setRightToLeft NOTIFY rightToLeftChanged)
  Q_PROPERTY(bool mirrored READ mirrored NOTIFY mirroredChanged)

 public:
  explicit ZdsIcon(QQuickItem* parent = nullptr);

  QString glyph() const { return glyphName_; }
  void setGlyph(const QString& name);
  const ZdsGlyph* glyphValue() const { return glyph_; }
  double size() const { return size_; }
  void setSize(double size);
  // The icon's own colour; an invalid colour falls back to black.
  QColor color() const { return color_; }
  void setColor(const QColor& colour);
  QColor effectiveColor() const;
  // The text direction: set explicitly, else the direction of the QML
  // engine's interface language.
  bool rightToLeft() const { return explicitDirection_ ? rightToLeft_ : ambientRightToLeft_; }
  void setRightToLeft(bool rightToLeft);
  // Glyph mirror flag and right-to-left text direction together.
  bool mirrored() const { return glyph_ && glyph_->mirror && rightToLeft(); }
  // How many times the item asked to be repainted after a property change.
  int repaintRequests() const { return repaints_; }

  void paint(QPainter* painter) override;

 signals:
  void glyphChanged();
  void sizeChanged();
  void colorChanged();
  void rightToLeftChanged();
  void mirroredChanged();

 protected:
  void componentComplete() override;

 private:
  void repaint();
  void setDirection(bool explicitDirection, bool rightToLeft, bool ambient);

  QString glyphName_;
  const ZdsGlyph* glyph_ = nullptr;
  double size_ = 24;
  QColor color_;
  bool rightToLeft_ = false;
  bool explicitDirection_ = false;
  bool ambientRightToLeft_ = false;
  int repaints_ = 0;
};

}  // namespace zelvane
