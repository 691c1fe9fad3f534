/*
 * Turns the typed estimate into whole euros, or refuses it, and turns a byte count into a short
 * size text. The reading is a chain: the check for cents sees the separators while they are still
 * there, then they are stripped, then sign and digits are checked before the number is parsed. No
 * state is kept between calls.
 */
#include "app/vault/details/vault_asset_details_rules.h"

#include <QString>

#include <charconv>
#include <cstdio>

namespace zelvane {
namespace {

bool isDropped(QChar c) { return c.isSpace() || c == QLatin1Char('.') || c == QLatin1Char(',') || c == QChar(0x20AC); }

// The last dot or comma of the text is followed by one or two digits and
// nothing else but white space and euro signs.
bool endsWithDecimalPart(const QString& text) {
  const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
  const qsizetype comma = text.lastIndexOf(QLatin1Char(','));
  // A missing character gives -1, so the larger index is the later separator: in "1.234,56" the
  // comma at 5 wins over the dot at 1.
  const qsizetype separator = std::max(dot, comma);
  if (separator < 0) return false;
  int digits = 0;
  for (qsizetype i = separator + 1; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
      ++digits;
    } else if (!c.isSpace() && c != QChar(0x20AC)) {
      return false;  // another character: the whole-number reading decides
    }
  }
  return digits == 1 || digits == 2;
}

std::string withDecimals(double value) {
  char text[32];
  std::snprintf(text, sizeof text, value < 10 ? "%.1f" : "%.0f", value);
  return text;
}

}  // namespace

VaultEstimatedValueReading readVaultEstimatedValue(std::string_view text) {
  const QString trimmed = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
  if (trimmed.isEmpty()) return {};
  if (endsWithDecimalPart(trimmed)) return {.valid = false};
  std::string kept;
  for (const QChar c : trimmed) {
    if (isDropped(c)) continue;
    // Checked before the narrowing cast, which would turn U+0131 into the digit 1.
    if (c.unicode() > 0x7F) return {.valid = false};
    kept.push_back(static_cast<char>(c.unicode()));
  }
  std::string_view digits = kept;
  bool negative = false;
  // from_chars accepts a minus but no plus, so the sign is split off here and only a minus is put
  // back.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return {.valid = false};
  for (const char c : digits) {
    if (c < '0' || c > '9') return {.valid = false};
  }
  // Read with the sign so that the most negative value fits.
  const std::string signedDigits = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
  if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return {.valid = false};
  return {.valid = true, .value = value};
}

std::string formatVaultDocumentSize(std::int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  const double kilobytes = static_cast<double>(bytes) / 1024;
  // The unit is chosen before rounding, so 1048575 bytes stay in kilobytes and print as "1024 KB".
  if (kilobytes < 1024) return withDecimals(kilobytes) + " KB";
  return withDecimals(kilobytes / 1024) + " MB";
}

}  // namespace zelvane
