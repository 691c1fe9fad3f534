/*
 * Turns the owner id and authority generation into a salt, then expands the live factor with
 * HKDF-SHA-256 into 32 bytes. Changing the label, info or text layout changes every share.
 */
#include "app/vault_crypto/owner_key/packs/z7_level2_share_b.h"

#include "app/core/crypto/hkdf_sha256.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/crypto/sha256.h"

namespace zelvane {

std::string z7Level2ShareBSaltText(std::string_view ownerId, std::int64_t authorityGeneration) {
  return std::string(kZ7Level2ShareBSaltLabel) + "\nowner:" + std::string(ownerId) +
         "\nauthority-generation:" + std::to_string(authorityGeneration) + "\n";
}

Bytes deriveZ7Level2ShareB(ByteView liveFactor, std::string_view ownerId, std::int64_t authorityGeneration) {
  Bytes saltInput = bytesOf(z7Level2ShareBSaltText(ownerId, authorityGeneration));
  Bytes salt = sha256(saltInput);
  Bytes info = bytesOf(kZ7Level2ShareBInfo);
  Bytes shareB;
  // The catch exists for the wipes: without it a throwing HKDF would leave the intermediate
  // buffers uncleared.
  try {
    shareB = hkdfSha256(liveFactor, salt, info, 32);
  } catch (...) {
    wipeBytes(saltInput);
    wipeBytes(salt);
    wipeBytes(info);
    throw;
  }
  wipeBytes(saltInput);
  wipeBytes(salt);
  wipeBytes(info);
  return shareB;
}

}  // namespace zelvane
