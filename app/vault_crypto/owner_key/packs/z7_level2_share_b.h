// Share B of the level-2 owner recovery split: HKDF of the Key Authority live
// factor salted with the owner and the authority generation. The app and the
// Key Authority derive the same bytes, so this is one free function both the
// owner-key saga and a stand-in Key Authority call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/core/bytes.h"

namespace zelvane {

inline constexpr std::string_view kZ7Level2ShareBSaltLabel = "zelvane.z7.level2-share-b.salt.v1";
inline constexpr std::string_view kZ7Level2ShareBInfo = "zelvane.z7.level2-owner-recovery-share-b.v1";

// The label, "owner:<ownerId>" and "authority-generation:<generation>", each
// followed by a line feed; its SHA-256 is the HKDF salt.
std::string z7Level2ShareBSaltText(std::string_view ownerId, std::int64_t authorityGeneration);
// The 32 bytes of Share B. The caller wipes them.
Bytes deriveZ7Level2ShareB(ByteView liveFactor, std::string_view ownerId, std::int64_t authorityGeneration);

}  // namespace zelvane
