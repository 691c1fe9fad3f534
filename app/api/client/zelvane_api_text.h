// Text rules shared by the API client: what counts as white space when a
// setting, a token or a server text is trimmed or checked, and how an
// identifier becomes one segment of a request path.
#pragma once

#include <string>
#include <string_view>

namespace zelvane {

// The text without leading and trailing white space: ASCII tab, line feed,
// vertical tab, form feed, carriage return and space, and the Unicode white
// space characters U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000 and U+FEFF (written as UTF-8).
std::string trimZelvaneText(std::string_view text);

// Whether any of those white space characters occurs in the text.
bool containsZelvaneWhitespace(std::string_view text);

// The value percent-encoded as one path segment: bytes A-Z, a-z, 0-9, "-",
// ".", "_" and "~" stay, every other byte becomes "%" and two upper-case
// hexadecimal digits. An empty value, "." and ".." would change the path's
// shape and raise ArgumentError(name, "Path segment must not be empty or a dot segment.").
std::string encodeZelvanePathSegment(std::string_view value, std::string_view name);

}  // namespace zelvane
