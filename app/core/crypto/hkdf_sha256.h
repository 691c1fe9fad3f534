// HKDF with SHA-256 (RFC 5869, extract then expand) through OpenSSL.
#pragma once

#include <cstddef>

#include "app/core/bytes.h"

namespace zelvane {

// The longest output HKDF-SHA256 defines: 255 blocks of 32 bytes.
inline constexpr std::size_t hkdfSha256MaxLength = 255 * 32;
// The longest info every OpenSSL 3.0 release accepts (the first releases cap
// it at 1024 bytes, later ones higher), so the limit does not change with the
// installed patch level.
inline constexpr std::size_t hkdfSha256MaxInfoLength = 1024;

// `length` bytes of output keying material. An empty salt means the RFC's
// default (32 zero bytes). Throws ArgumentError when length is 0 or above
// hkdfSha256MaxLength, or info is longer than hkdfSha256MaxInfoLength.
Bytes hkdfSha256(ByteView ikm, ByteView salt, ByteView info, std::size_t length);

}  // namespace zelvane
