// The label shared with the Key Authority for sealed factors: the HKDF salt
// that seals and opens them is the SHA-256 of these 35 ASCII bytes.
#pragma once

#include <string_view>

namespace zelvane {

inline constexpr std::string_view kZ7SealedFactorSaltLabel = "zelvane.z7.ka.sealed-factor-salt.v1";
static_assert(kZ7SealedFactorSaltLabel.size() == 35);

}  // namespace zelvane
