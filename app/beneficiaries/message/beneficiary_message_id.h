// The id of a beneficiary's personal message: chosen once, when the first
// revision is stored, and kept by every later revision and the removal.
#pragma once

#include <string>

#include "app/core/secure_random.h"

namespace zelvane {

// A random version-4 UUID in lower-case canonical text: 16 bytes of the
// source, byte 6 as (byte & 0x0F) | 0x40, byte 8 as (byte & 0x3F) | 0x80,
// written as hex and split 8-4-4-4-12.
std::string newBeneficiaryMessageId(SecureRandom& random);

}  // namespace zelvane
