/*
 * Splits a URI text into its parts: scheme and authority are cut off the front, then fragment and
 * query off the back, and what remains is the path. Each part is checked against its own character
 * set before it is stored. A failure at any step gives std::nullopt and drops the partly filled
 * result. origin() later rebuilds scheme, host and port from the stored parts.
 */
#include "app/api/client/zelvane_uri.h"

#include <algorithm>
#include <cctype>

namespace zelvane {
namespace {

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }
bool isPathChar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '%'; }

// Every character allowed by `allowed`, and every "%" starts an escape.
template <typename Allowed>
bool consistsOf(std::string_view text, Allowed allowed) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!allowed(text[i])) return false;
    // The index i + 2 must exist before the digits are read: in "%41" it is 2 with size 3, while
    // "%4" has size 2 and is refused.
    if (text[i] == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))) return false;
  }
  return true;
}

bool parseAuthority(std::string_view authority, ZelvaneUri& uri) {
  // The last "@" ends the user information. An earlier one stays inside it and is refused there,
  // so "a@b@host" fails.
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userInfo = authority.substr(0, at);
    if (!consistsOf(userInfo, [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '%'; })) {
      return false;
    }
    uri.userInfo = std::string(userInfo);
    authority.remove_prefix(at + 1);
  }
  std::string_view rest;
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    // For "[::1]:80" the bracket closes at index 4, so the literal is the 3 characters "::1" and
    // `rest` becomes ":80".
    std::string_view literal = authority.substr(1, close - 1);
    if (literal.empty() ||
        !std::all_of(literal.begin(), literal.end(), [](char c) { return isHex(c) || c == ':' || c == '.'; })) {
      return false;
    }
    uri.host = std::string(literal);
    uri.hostIsIpLiteral = true;
    rest = authority.substr(close + 1);
  } else {
    std::size_t colon = authority.find(':');
    std::string_view host = authority.substr(0, colon);
    if (!consistsOf(host, [](char c) { return isUnreserved(c) || isSubDelim(c) || c == '%'; })) return false;
    uri.host = std::string(host);
    // The colon stays at the front of `rest`, so both host forms go through the same port check
    // below. "host:" gives a port that is present but empty, and "[::1]x" fails for want of the
    // colon.
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  if (!rest.empty()) {
    if (rest.front() != ':') return false;
    rest.remove_prefix(1);
    if (!std::all_of(rest.begin(), rest.end(), isDigit)) return false;
    uri.port = std::string(rest);
  }
  return true;
}

}  // namespace

std::string ZelvaneUri::origin() const {
  std::string out;
  for (char c : scheme.value_or("")) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  out += "://";
  out += hostIsIpLiteral ? "[" + host + "]" : host;
  if (port && !port->empty()) out += ":" + *port;
  return out;
}

std::optional<ZelvaneUri> tryParseZelvaneUri(std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f) return std::nullopt;
  }
  ZelvaneUri uri;
  std::string_view rest = text;
  // ^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\?([^#]*))?(#(.*))?
  std::size_t schemeEnd = rest.find_first_of(":/?#");
  // A colon ends a scheme only when it comes before any "/", "?" or "#": "a/b:c" is all path,
  // while "localhost:80/x" reads as scheme "localhost" and path "80/x".
  if (schemeEnd != std::string_view::npos && schemeEnd > 0 && rest[schemeEnd] == ':') {
    std::string_view scheme = rest.substr(0, schemeEnd);
    if (!isAlpha(scheme.front()) || !std::all_of(scheme.begin(), scheme.end(), [](char c) {
          return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
        })) {
      return std::nullopt;
    }
    uri.scheme = std::string(scheme);
    rest.remove_prefix(schemeEnd + 1);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t end = rest.find_first_of("/?#");
    uri.hasAuthority = true;
    if (!parseAuthority(rest.substr(0, end), uri)) return std::nullopt;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  // The fragment goes first because a "?" behind "#" belongs to it: "/p#a?b" has the fragment
  // "a?b" and no query.
  std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    std::string_view fragment = rest.substr(hash + 1);
    if (!consistsOf(fragment, [](char c) { return isPathChar(c) || c == '/' || c == '?'; })) return std::nullopt;
    uri.fragment = std::string(fragment);
    rest = rest.substr(0, hash);
  }
  std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    std::string_view query = rest.substr(question + 1);
    if (!consistsOf(query, [](char c) { return isPathChar(c) || c == '/' || c == '?'; })) return std::nullopt;
    uri.query = std::string(query);
    rest = rest.substr(0, question);
  }
  if (!consistsOf(rest, [](char c) { return isPathChar(c) || c == '/'; })) return std::nullopt;
  uri.path = std::string(rest);
  return uri;
}

}  // namespace zelvane
