/*
 * Splits an owner key into two XOR shares, with Share B derived from the live factor instead of
 * drawn at random, and joins two such shares back into the key. The split nests two borrows, live
 * factor outside and owner key inside, and builds the material in the inner callback, where both
 * are at hand. Joining checks the shares against their digests but does not compare the resulting
 * key with an owner key digest.
 */
#include "app/vault_crypto/owner_key/packs/z7_level2_owner_recovery_material.h"

#include "app/core/crypto/secure_memory.h"
#include "app/core/uuid.h"
#include "app/vault_crypto/owner_key/packs/z7_level2_share_b.h"
#include "app/vault_crypto/z7_package_crypto_routines.h"

namespace zelvane {

// Both SensitiveBytes are held by reference and must outlive the returned task; ownerId is taken
// by value and lives in the coroutine frame.
QCoro::Task<std::unique_ptr<Z7Level2OwnerRecoveryMaterial>> deriveZ7Level2OwnerRecoveryMaterial(
    std::int64_t authorityGeneration, SensitiveBytes& liveFactor, std::string ownerId, SensitiveBytes& ownerKey) {
  if (!isCanonicalUuid(ownerId) || authorityGeneration < 1) {
    throw Z7Level2OwnerRecoveryException("Z7 Level 2 owner recovery context is invalid.");
  }
  std::unique_ptr<Z7Level2OwnerRecoveryMaterial> material;
  auto withFactor = [&](std::span<std::uint8_t> factor) -> QCoro::Task<void> {
    if (factor.size() != 32) throw Z7Level2OwnerRecoveryException("The live factor must contain exactly 32 bytes.");
    auto withOwnerKey = [&](std::span<std::uint8_t> key) -> QCoro::Task<void> {
      if (key.size() != 32) throw Z7Level2OwnerRecoveryException("The owner key must contain exactly 32 bytes.");
      Bytes factorCopy(factor.begin(), factor.end());
      Bytes keyCopy(key.begin(), key.end());
      Bytes shareB;
      Bytes shareA;
      std::exception_ptr failure;
      try {
        shareB = deriveZ7Level2ShareB(factorCopy, ownerId, authorityGeneration);
        if (shareB.size() != 32) throw Z7Level2OwnerRecoveryException("Z7 Level 2 owner recovery failed.");
        shareA.resize(32);
        // Share B is fixed by the derivation, so Share A is the half computed to fit: key byte
        // 0xC3 and Share B 0x0F give 0xCC, and 0xCC ^ 0x0F gives 0xC3 again.
        for (std::size_t i = 0; i < 32; ++i) shareA[i] = keyCopy[i] ^ shareB[i];
        material = std::make_unique<Z7Level2OwnerRecoveryMaterial>(
            z7Digest(keyCopy), z7Digest(shareA), z7Digest(shareB), std::make_unique<SensitiveBytes>(shareA),
            std::make_unique<SensitiveBytes>(shareB));
      } catch (...) {
        failure = std::current_exception();
      }
      wipeBytes(factorCopy);
      wipeBytes(keyCopy);
      wipeBytes(shareA);
      wipeBytes(shareB);
      if (failure) std::rethrow_exception(failure);
      co_return;
    };
    co_await ownerKey.use(withOwnerKey);
  };
  co_await liveFactor.use(withFactor);
  co_return material;
}

std::unique_ptr<SensitiveBytes> recombineZ7Level2OwnerKeyForVerifierValidation(const std::string& shareASha256,
                                                                               const std::string& shareBSha256,
                                                                               ByteView shareA, ByteView shareB) {
  // Lengths are tested first, so a share of the wrong size is rejected before hashing and the loop
  // below stays in range.
  if (shareA.size() != 32 || shareB.size() != 32 || z7Digest(shareA) != shareASha256 ||
      z7Digest(shareB) != shareBSha256) {
    throw Z7Level2OwnerRecoveryException("Z7 Level 2 recovery share validation failed.");
  }
  Bytes ownerKey(32);
  for (std::size_t i = 0; i < 32; ++i) ownerKey[i] = shareA[i] ^ shareB[i];
  std::unique_ptr<SensitiveBytes> holder;
  try {
    // Creating the holder can throw, for instance on a failed allocation, so the plain key is
    // wiped on that path too before the same exception continues.
    holder = std::make_unique<SensitiveBytes>(ownerKey);
  } catch (...) {
    wipeBytes(ownerKey);
    throw;
  }
  wipeBytes(ownerKey);
  return holder;
}

}  // namespace zelvane
