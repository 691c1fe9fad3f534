/*
 * Reads and writes the desktop clipboard through Qt, converting between UTF-8 std::string and
 * QString; the clipboard is looked up on each call, so no pointer is kept.
 */
#include "app/platform/sharing/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QString>

namespace zelvane {

bool SystemClipboard::setText(const std::string& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return false;
  clipboard->setText(QString::fromStdString(text), QClipboard::Clipboard);
  return true;
}

std::string SystemClipboard::text() const {
  const QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return {};
  return clipboard->text(QClipboard::Clipboard).toStdString();
}

}  // namespace zelvane
