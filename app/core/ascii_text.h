// Character classes and whole-text checks for the fixed ASCII forms the app
// reads (digits, token alphabets, timestamp shapes). Each check is one pass
// over the text with no recursion, whatever its length. The standard
// library's regular expressions (libstdc++) match recursively and overflow the
// stack on a few tens of kilobytes of input, so the app checks forms with
// these instead.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace zelvane::ascii {

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool isLetter(char c) { return isUpper(c) || isLower(c); }
constexpr bool isAlphanumeric(char c) { return isLetter(c) || isDigit(c); }
constexpr bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr bool isLowerHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }
// The base64url alphabet: letters, digits, "-" and "_".
constexpr bool isBase64Url(char c) { return isAlphanumeric(c) || c == '-' || c == '_'; }
// Space, tab, line feed, vertical tab, form feed and carriage return.
constexpr bool isWhitespace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// Letters, digits and "_": the characters on the inside of a word boundary.
constexpr bool isWordCharacter(char c) { return isAlphanumeric(c) || c == '_'; }

// Whether the text has minLength to maxLength characters, each accepted.
template <typename Accepts>
bool isRunOf(std::string_view text, std::size_t minLength, std::size_t maxLength, Accepts accepts) {
  return text.size() >= minLength && text.size() <= maxLength && std::all_of(text.begin(), text.end(), accepts);
}

// Whether the text has exactly the shape's length and, position by position,
// a digit where the shape has "#" and the shape's own character elsewhere
// ("####-##-##" accepts "2024-05-01").
constexpr bool hasDigitShape(std::string_view text, std::string_view shape) {
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (shape[i] == '#' ? !isDigit(text[i]) : text[i] != shape[i]) return false;
  }
  return true;
}

// The prefix followed by exactly `count` base64url characters.
constexpr bool isPrefixedBase64UrlRun(std::string_view text, std::string_view prefix, std::size_t count) {
  if (!text.starts_with(prefix) || text.size() != prefix.size() + count) return false;
  for (char c : text.substr(prefix.size())) {
    if (!isBase64Url(c)) return false;
  }
  return true;
}

}  // namespace zelvane::ascii
