// Hexadecimal text of bytes: written in lower case, read strictly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/core/bytes.h"

namespace zelvane {

std::string hexEncode(ByteView bytes);
// Lower-case hexadecimal of even length only; std::nullopt for anything else.
std::optional<Bytes> hexDecodeLowerCase(std::string_view text);

}  // namespace zelvane
