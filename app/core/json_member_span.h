// Finds where a string member's value sits in a JSON text without parsing it,
// so a large string (an attachment's base64) can be read straight from the
// text and the rest parsed with it cut out.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace zelvane {

// The characters between the quotes of a string value, as offsets into the text.
struct JsonTextRange {
  std::size_t offset = 0;
  std::size_t length = 0;
  bool operator==(const JsonTextRange&) const = default;
};

// The value of the member reached by `path` (member names of nested objects
// from the outermost one) when that value is a string: the first member of
// each object whose name is written exactly as the path's name (a name with
// an escape never matches). std::nullopt when the text is not shaped so.
//
// This is a locator, not a validator: it checks only what it walks through,
// and the characters of the range are returned as written (escapes
// included). A caller that cuts the range out and parses the remainder with
// tryParseJson reads the same document the whole text is (with that value
// empty), provided the range holds only printable ASCII other than '"' and
// '\': the remainder parses exactly when the whole text does, and its
// parse checks everything else (duplicate names included).
std::optional<JsonTextRange> locateJsonStringMember(std::string_view text,
                                                    std::initializer_list<std::string_view> path);

}  // namespace zelvane
