#include "app/records/record_text.h"

#include <QString>

namespace zelvane {
namespace {

QString toQString(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::string toStdString(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace

std::string trimText(std::string_view text) { return toStdString(toQString(text).trimmed()); }

std::string lowerCaseText(std::string_view text) { return toStdString(toQString(text).toLower()); }

std::string upperCaseText(std::string_view text) { return toStdString(toQString(text).toUpper()); }

std::string replaceSeparatorRuns(std::string_view text, char replacement) {
  const QString source = toQString(text);
  QString out;
  out.reserve(source.size());
  bool inRun = false;
  for (QChar c : source) {
    if (c.isSpace() || c == u'-') {
      if (!inRun) out.append(QLatin1Char(replacement));
      inRun = true;
    } else {
      out.append(c);
      inRun = false;
    }
  }
  return toStdString(out);
}

}  // namespace zelvane
