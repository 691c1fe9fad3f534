// A lenient reader of absolute and relative URI texts (RFC 3986, appendix B),
// used for the API base URL and for URLs in server answers. It keeps every
// part as written; nothing is decoded, re-cased or normalised, so checks on
// the host see exactly the text that was configured.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvane {

struct ZelvaneUri {
  std::optional<std::string> scheme;  // as written, without ":"
  bool hasAuthority = false;          // "//" was present
  std::optional<std::string> userInfo;
  std::string host;                 // an IPv6 literal without its brackets
  bool hostIsIpLiteral = false;     // written in brackets
  std::optional<std::string> port;  // digits, possibly empty ("host:")
  std::string path;
  std::optional<std::string> query;     // without "?"; present (maybe empty) when "?" was written
  std::optional<std::string> fragment;  // without "#"; present when "#" was written

  // "scheme://host[:port]" with the scheme in lower case and the host as
  // written (brackets restored for an IPv6 literal). User information is
  // never part of it.
  std::string origin() const;
};

// std::nullopt for a text that is no URI: bytes outside printable ASCII, a
// "%" without two hexadecimal digits, a bad scheme, a port with non-digits,
// a host with characters a host cannot have, or characters a path, query or
// fragment cannot have.
std::optional<ZelvaneUri> tryParseZelvaneUri(std::string_view text);

}  // namespace zelvane
