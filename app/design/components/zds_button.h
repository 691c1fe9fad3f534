// The measures and colours of the design system's buttons (ZdsButton's seven
// variants and three sizes, ZdsIconButton) from the theme's density metrics,
// and the painter of a button's stadium: solid fill or the slanted gold
// gradient with its gloss.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QQuickPaintedItem>
#include <QString>

#include "app/design/zds_theme_data.h"

namespace zelvane {

enum class ZdsButtonVariant { primary, gold, onDark, secondary, ghost, destructive, danger };
enum class ZdsButtonSize { small, regular, large };

struct ZdsButtonColors {
  QColor background;  // transparent when none
  bool gradient = false;
  QColor foreground;
};

struct ZdsButtonLayout {
  double height = 0;
  QString labelStyle;  // a field name of ZdsTextStyles
  double glyphSize = 0;
  double horizontalInset = 0;
  double verticalInset = 6;
  ZdsButtonColors colors;
  bool gloss = false;
  bool underlineOnHover = false;
  double hitMinHeight = 0;  // 0: no hit area

  // The triple of the variant by the two colour tables (`_colors`).
  static ZdsButtonColors colorsOf(ZdsButtonVariant variant, bool hero, bool enabled);
  static ZdsButtonLayout of(ZdsButtonVariant variant, ZdsButtonSize size, const ZdsThemeData& theme, bool hero,
                            bool enabled);
};

struct ZdsIconButtonLayout {
  double side = 0;
  double glyphSize = 0;
  QColor color;
  double hitMinSide = 0;  // 0: no hit area
  static ZdsIconButtonLayout of(const ZdsThemeData& theme, bool hero);
};

// The stadium of a button: its fill, the gold gradient from alignment
// (-0.34, -1) to (0.34, 1), and the gloss of an enabled gold button.
class ZdsButtonFace : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QColor fill READ fill WRITE setFill NOTIFY faceChanged)
  Q_PROPERTY(bool gradient READ gradient WRITE setGradient NOTIFY faceChanged)
  Q_PROPERTY(bool gloss READ gloss WRITE setGloss NOTIFY faceChanged)

 public:
  explicit ZdsButtonFace(QQuickItem* parent = nullptr);
  QColor fill() const { return fill_; }
  void setFill(const QColor& fill);
  bool gradient() const { return gradient_; }
  void setGradient(bool gradient);
  bool gloss() const { return gloss_; }
  void setGloss(bool gloss);
  void paint(QPainter* painter) override;

 signals:
  void faceChanged();

 private:
  QColor fill_ = Qt::transparent;
  bool gradient_ = false;
  bool gloss_ = false;
};

}  // namespace zelvane
