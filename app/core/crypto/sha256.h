// SHA-256 (FIPS 180-4) through OpenSSL.
#pragma once

#include "app/core/bytes.h"

namespace zelvane {

inline constexpr std::size_t sha256Length = 32;

// The 32-byte SHA-256 digest of the data.
Bytes sha256(ByteView data);

}  // namespace zelvane
