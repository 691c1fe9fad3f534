// The check both stores apply to the texts they keep.
#pragma once

#include <cstddef>
#include <string_view>

namespace zelvane {

// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing
// above U+10FFFF. These are the texts the strict JSON writer accepts.
bool isUtf8Text(std::string_view text);

// The length (2 to 4) of the well-formed UTF-8 sequence that starts at `p`
// (a lead byte of 0x80 or above) and ends before `end`, or 0 when there is
// none by the rules above.
std::size_t utf8SequenceLength(const unsigned char* p, const unsigned char* end);

}  // namespace zelvane
