// HMAC-SHA256 (RFC 2104) through OpenSSL.
#pragma once

#include "app/core/bytes.h"

namespace zelvane {

// The 32-byte HMAC-SHA256 of the data under the key (any length, empty included).
Bytes hmacSha256(ByteView key, ByteView data);

}  // namespace zelvane
