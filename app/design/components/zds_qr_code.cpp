#include "app/design/components/zds_qr_code.h"

#include <QPainter>

#include <qrencode.h>

#include <algorithm>
#include <cmath>

namespace zelvane {

std::optional<ZdsQrMatrix> encodeZdsQr(const QByteArray& utf8) {
  if (utf8.isEmpty()) return std::nullopt;
  // Version 0: the smallest that holds the text; case-sensitive 8-bit data
  // where the text is not numeric or alphanumeric.
  QRcode* code = QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
  if (code == nullptr) return std::nullopt;
  ZdsQrMatrix matrix;
  matrix.size = code->width;
  matrix.dark.resize(static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width));
  for (std::size_t i = 0; i < matrix.dark.size(); ++i) matrix.dark[i] = (code->data[i] & 1) != 0;
  QRcode_free(code);
  return matrix;
}

ZdsQrCode::ZdsQrCode(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(false);
  setImplicitSize(180, 180);
}

ZdsQrCode::~ZdsQrCode() {
  // The text may be a secret's provisioning address: leave nothing of it behind.
  if (matrix_) std::fill(matrix_->dark.begin(), matrix_->dark.end(), false);
  text_.fill(QChar(0));
}

void ZdsQrCode::setText(const QString& text) {
  if (text == text_) return;
  text_.fill(QChar(0));
  text_ = text;
  QByteArray utf8 = text_.toUtf8();
  matrix_ = encodeZdsQr(utf8);
  utf8.fill('\0');
  emit textChanged();
  encodedSizeChanged();
}

void ZdsQrCode::setPreferredSide(int side) {
  if (side == preferredSide_) return;
  preferredSide_ = side;
  encodedSizeChanged();
}

int ZdsQrCode::modulePixels() const {
  if (!matrix_ || matrix_->size == 0) return 0;
  return std::max(kZdsQrMinimumModulePixels, preferredSide_ / matrix_->size);
}

void ZdsQrCode::encodedSizeChanged() {
  if (matrix_) setImplicitSize(codeSide(), codeSide());
  emit encodedChanged();
  update();
}

void ZdsQrCode::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  emit colorChanged();
  update();
}

QString ZdsQrCode::status() const {
  if (matrix_) return QStringLiteral("encoded");
  return text_.isEmpty() ? QStringLiteral("empty") : QStringLiteral("not encodable");
}

void ZdsQrCode::paint(QPainter* painter) {
  if (!matrix_ || matrix_->size == 0) return;
  const double side = std::min(width(), height());
  // Whole pixels per module where the item is large enough, so every module
  // is a crisp square; the code is centred in the item.
  const double exact = side / matrix_->size;
  const double module = exact >= 1 ? std::floor(exact) : exact;
  const double drawn = module * matrix_->size;
  const double left = std::round((width() - drawn) / 2);
  const double top = std::round((height() - drawn) / 2);
  painter->setRenderHint(QPainter::Antialiasing, false);
  painter->setPen(Qt::NoPen);
  painter->setBrush(color_);
  for (int y = 0; y < matrix_->size; ++y) {
    for (int x = 0; x < matrix_->size; ++x) {
      if (matrix_->at(x, y)) painter->drawRect(QRectF(left + x * module, top + y * module, module, module));
    }
  }
}

}  // namespace zelvane
