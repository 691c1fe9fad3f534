// A QR code of a text: error-correction level L, the smallest version that
// holds the text, square modules and square finder patterns in one colour on
// a transparent ground (the view puts it on white, with its own quiet zone).
// Always drawn left to right. A text that does not fit a QR code (a pairing
// payload can exceed the capacity) makes the item report that it is not
// encodable and draw nothing; views hide it then.
//
// A camera (or a decoder reading a screenshot) needs whole modules of a few
// pixels and a light quiet zone of four modules: the item gives the pixels
// per module for its preferred side (never fewer than three, so a long text
// makes the code larger than that side), its code side at that size (also its
// implicit size) and the quiet zone the view leaves light around it.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QByteArray>
#include <QColor>
#include <QQuickPaintedItem>
#include <QString>

#include <optional>
#include <vector>

namespace zelvane {

inline constexpr int kZdsQrMinimumModulePixels = 3;
inline constexpr int kZdsQrQuietZoneModules = 4;

// The modules of an encoded text, row by row: `size` × `size`, true = dark.
struct ZdsQrMatrix {
  int size = 0;
  std::vector<bool> dark;

  bool at(int x, int y) const { return dark[static_cast<std::size_t>(y * size + x)]; }
};

// The matrix of the UTF-8 text, or none when the text is empty or does not fit.
std::optional<ZdsQrMatrix> encodeZdsQr(const QByteArray& utf8);

class ZdsQrCode : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
  // False for an empty text and for one that does not fit.
  Q_PROPERTY(bool encodable READ encodable NOTIFY encodedChanged)
  // "encoded", "empty" or "not encodable".
  Q_PROPERTY(QString status READ status NOTIFY encodedChanged)
  // Modules per side (0 when nothing is drawn).
  Q_PROPERTY(int modules READ modules NOTIFY encodedChanged)
  // The side the view would like the code to take (180 unless set).
  Q_PROPERTY(int preferredSide READ preferredSide WRITE setPreferredSide NOTIFY encodedChanged)
  // Whole pixels per module: as many as the preferred side allows, at least three (0 when nothing is drawn).
  Q_PROPERTY(int modulePixels READ modulePixels NOTIFY encodedChanged)
  // modules × modulePixels.
  Q_PROPERTY(int codeSide READ codeSide NOTIFY encodedChanged)
  // The light margin the view keeps on each side: four modules.
  Q_PROPERTY(int quietZone READ quietZone NOTIFY encodedChanged)

 public:
  explicit ZdsQrCode(QQuickItem* parent = nullptr);
  ~ZdsQrCode() override;

  QString text() const { return text_; }
  void setText(const QString& text);
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  bool encodable() const { return matrix_.has_value(); }
  QString status() const;
  int modules() const { return matrix_ ? matrix_->size : 0; }
  int preferredSide() const { return preferredSide_; }
  void setPreferredSide(int side);
  int modulePixels() const;
  int codeSide() const { return modules() * modulePixels(); }
  int quietZone() const { return kZdsQrQuietZoneModules * modulePixels(); }

  void paint(QPainter* painter) override;

 signals:
  void textChanged();
  void colorChanged();
  void encodedChanged();

 private:
  QString text_;
  QColor color_{0x0E, 0x0D, 0x0B};
  std::optional<ZdsQrMatrix> matrix_;
  int preferredSide_ = 180;

  void encodedSizeChanged();
};

}  // namespace zelvane
