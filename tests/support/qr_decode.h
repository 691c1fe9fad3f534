// Reads the QR codes a view drew back from its picture with zbarimg: the
// picture goes to a file of its own (never a screenshot's name, which the
// same suite run on another scene graph may be writing at that moment).
#pragma once

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

namespace zelvane::testing {

// The raw texts zbarimg reads, one per line, trimmed; a text in angle
// brackets when it could not run.
inline QString decodeQrImage(const QImage& image) {
  const QString zbar = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
  if (zbar.isEmpty()) return QStringLiteral("<zbarimg missing: run scripts/setup>");
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("qr.png"));
  if (!folder.isValid() || !image.save(path)) return QStringLiteral("<picture not written>");
  QProcess process;
  process.start(zbar, {QStringLiteral("--raw"), QStringLiteral("-q"), path});
  if (!process.waitForFinished(20000)) return QStringLiteral("<zbarimg did not finish>");
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

}  // namespace zelvane::testing
