#include "app/records/record_text.h"

#include <QString>

#include "app/core/errors.h"
#include "app/platform/utf8_text.h"

namespace zelvane {
namespace {

QString toQString(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::string toStdString(const QString& text) { return text.toUtf8().toStdString(); }

// The ASCII characters that QChar::isSpace counts as white space: tab, line
// feed, vertical tab, form feed, carriage return and space.
bool isAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool isAsciiNonSpace(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x80 && !isAsciiSpace(byte);
}

}  // namespace

std::string trimText(std::string_view text) {
  // Nothing to trim and nothing the conversion would change (it replaces
  // malformed UTF-8): the text as it stands, without the round trip.
  if (text.empty()) return std::string();
  if (isAsciiNonSpace(text.front()) && isAsciiNonSpace(text.back()) && isUtf8Text(text)) return std::string(text);
  return toStdString(toQString(text).trimmed());
}

bool isBlankText(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) return trimText(text).empty();
    if (!isAsciiSpace(byte)) return false;
  }
  return true;
}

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

std::string writeRecordJson(const Json& record, const std::string& message) {
  try {
    return writeJson(record);
  } catch (const Json::type_error& error) {
    // 316: a string that is not UTF-8; any other type error is not ours to rename.
    if (error.id != 316) throw;
    throw FormatException(message);
  }
}

}  // namespace zelvane
