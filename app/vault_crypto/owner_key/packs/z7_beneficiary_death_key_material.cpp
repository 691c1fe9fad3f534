/*
 * Draws a random 32-byte key and a random Share A, XORs them into Share B, and returns all three
 * in a consumable holder with digests of the key and of Share B.
 */
#include "app/vault_crypto/owner_key/packs/z7_beneficiary_death_key_material.h"

#include "app/core/crypto/secure_memory.h"
#include "app/core/secure_random.h"
#include "app/vault_crypto/z7_package_crypto_routines.h"

namespace zelvane {

std::unique_ptr<Z7BeneficiaryDeathKeyMaterial> generateZ7BeneficiaryDeathKeyMaterial(SecureRandom& random) {
  Bytes key = z7RandomBytes(random, 32);
  Bytes shareA = z7RandomBytes(random, 32);
  Bytes shareB;
  std::unique_ptr<Z7BeneficiaryDeathKeyMaterial> material;
  std::exception_ptr failure;
  try {
    if (key.size() != 32 || shareA.size() != 32) {
      throw Z7BeneficiaryDeathKeyException("Secure random generation returned an invalid length.");
    }
    shareB.resize(32);
    // For one byte, key 0x5A and Share A 0x3C give Share B 0x66, and 0x66 ^ 0x3C gives 0x5A back.
    for (std::size_t i = 0; i < 32; ++i) shareB[i] = key[i] ^ shareA[i];
    material = std::make_unique<Z7BeneficiaryDeathKeyMaterial>(
        z7Digest(key), z7Digest(shareB), std::make_unique<SensitiveBytes>(key),
        std::make_unique<SensitiveBytes>(shareA), std::make_unique<SensitiveBytes>(shareB));
  } catch (...) {
    // Held until the three wipes below have run, so both outcomes share them.
    failure = std::current_exception();
  }
  wipeBytes(key);
  wipeBytes(shareA);
  wipeBytes(shareB);
  if (failure) std::rethrow_exception(failure);
  return material;
}

}  // namespace zelvane
