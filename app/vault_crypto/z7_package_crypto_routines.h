// The small routines the Z7 package crypto shares: base64url and digest
// texts, secure random bytes and tokens, and the strict field checks, each
// refusal a Z7PackageCryptoException with its fixed message.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/bytes.h"

namespace zelvane {

class SecureRandom;

// Base64 with the URL-safe alphabet and no "=".
std::string z7Base64Url(ByteView bytes);
// z7Base64Url of the SHA-256 of the bytes: 43 characters.
std::string z7Digest(ByteView bytes);
// `count` bytes from the secure random source.
Bytes z7RandomBytes(SecureRandom& random, std::size_t count);
// z7Base64Url of 16 random bytes (22 characters); the bytes are wiped.
std::string z7RandomToken(SecureRandom& random);

// Text matching ^[A-Za-z0-9_-]{43}$; else "Z7 <field> is invalid.".
void z7RequireDigest(std::string_view text, std::string_view field);
// A lower-case hyphenated UUID of any version and variant, the nil UUID
// included; else "Z7 <field> is invalid.".
void z7RequireUuid(std::string_view text, std::string_view field);
// The bytes of canonical padded standard base64: either alphabet decodes, but
// the standard padded encoding of the bytes must equal the text, and with
// `exactLength` the byte count must equal it; else "Z7 package <field> is
// invalid." (the decoded copy is wiped first).
Bytes z7DecodeCanonicalBase64(std::string_view text, std::string_view field,
                              std::optional<std::size_t> exactLength = std::nullopt);

}  // namespace zelvane
