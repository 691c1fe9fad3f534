// Text rules the vault formats share: the white space that trimming removes
// and lower-case hex digests of texts.
#pragma once

#include <string>
#include <string_view>

#include "app/core/bytes.h"

namespace zelvane {

// U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000 and U+FEFF.
bool isVaultWhiteSpace(char32_t codePoint);

// The UTF-8 text without leading and trailing vault white space. Bytes that
// do not form UTF-8 are kept as they are (they are never white space).
std::string trimVaultText(std::string_view text);

// The bytes of a text without copying them (for secrets that must not be copied).
ByteView bytesView(std::string_view text);

// Overwrites the text's bytes with zeros, then empties it (its buffer is kept
// until the string releases it, wiped).
void wipeVaultText(std::string& text);

// Lower-case hex of the SHA-256 of the bytes of the text (64 characters).
std::string sha256LowerHex(std::string_view text);

}  // namespace zelvane
