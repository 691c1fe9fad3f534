// The check both stores apply to the texts they keep.
#pragma once

#include <string_view>

namespace zelvane {

// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing
// above U+10FFFF. These are the texts the strict JSON writer accepts.
bool isUtf8Text(std::string_view text);

}  // namespace zelvane
