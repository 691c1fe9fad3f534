// UUID texts: generation of version-4 ids and the canonical-form checks.
#pragma once

#include <string>
#include <string_view>

#include "app/core/secure_random.h"

namespace zelvane {

// A fresh random (version 4, RFC 4122 variant) UUID in canonical lower-case text.
std::string generateUuidV4(SecureRandom& random);

// Canonical lower-case 8-4-4-4-12 hexadecimal text, any version or variant.
bool isCanonicalUuid(std::string_view text);

// 8-4-4-4-12 hexadecimal text with digits of either case, any version or variant.
bool isUuidTextOfEitherCase(std::string_view text);

// Canonical text whose version digit is 1-8 and whose variant digit is 8, 9, a or b.
bool isCanonicalRfcUuid(std::string_view text);

}  // namespace zelvane
