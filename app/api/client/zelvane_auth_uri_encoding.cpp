/*
 * Escapes bytes under two rule sets, one for a single URI component and one for form queries, and
 * reads form queries back. The encoders share the hexadecimal escaping and differ in the marks
 * they keep and in how they write a space. The reader splits at the separators before it decodes,
 * so an escaped "&" or "=" stays part of its key or value.
 */
#include "app/api/client/zelvane_auth_uri_encoding.h"

#include <algorithm>
#include <cstring>

namespace zelvane {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isAsciiAlphanumeric(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void appendEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHexDigits[c >> 4];
  out += kHexDigits[c & 0x0f];
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes bytes only; whether the result is valid UTF-8 is not checked.
std::optional<std::string> formDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%') {
      // Both digits must lie inside the text. In "%41" the test is 2 >= 3, so decoding goes on and
      // 4 * 16 + 1 gives 65, "A"; in "%4" it is 2 >= 2 and the whole text is refused.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string formEncode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (isAsciiAlphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

}  // namespace

std::string encodeZelvaneUriComponent(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // strchr also finds the terminating zero of the string it searches, so a zero byte must be
    // ruled out first, or it would be kept instead of becoming "%00".
    const bool mark = c != '\0' && std::strchr("-_.!~*'()", static_cast<char>(c)) != nullptr;
    if (isAsciiAlphanumeric(c) || mark) {
      out += static_cast<char>(c);
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::string encodeZelvaneFormQuery(const std::vector<std::pair<std::string, std::string>>& parameters) {
  std::string out;
  for (const auto& [key, value] : parameters) {
    // Once a pair is written `out` holds at least its "=", so this test separates pairs correctly
    // even when the first key and value are empty.
    if (!out.empty()) out += '&';
    out += formEncode(key);
    out += '=';
    out += formEncode(value);
  }
  return out;
}

std::optional<std::vector<std::pair<std::string, std::string>>> decodeZelvaneFormQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> parameters;
  std::size_t start = 0;
  // The last part ends at query.size(), which moves `start` one past it and stops the loop. An
  // empty query runs through once, adds nothing and gives an empty list rather than none.
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view part = query.substr(start, end - start);
    if (!part.empty()) {
      // Only the first "=" splits: "a=b=c" gives key "a" and value "b=c". Without one, substr
      // takes the whole part as the key and the value is empty.
      const std::size_t equals = part.find('=');
      std::optional<std::string> key = formDecode(part.substr(0, equals));
      std::optional<std::string> value =
          equals == std::string_view::npos ? std::optional<std::string>("") : formDecode(part.substr(equals + 1));
      if (!key || !value) return std::nullopt;
      parameters.emplace_back(std::move(*key), std::move(*value));
    }
    start = end + 1;
  }
  return parameters;
}

}  // namespace zelvane
