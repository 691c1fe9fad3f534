// Server receipts of packages made by the vault package crypto, and key
// bytes for tests, so that service tests can list real packages.
#pragma once

#include <cstdint>
#include <string>

#include "app/api/packages/encrypted_package_receipt.h"
#include "app/core/base64.h"
#include "app/core/bytes.h"
#include "app/vault_crypto/vault_opaque_package.h"

namespace zelvane::test_fixtures {

// 32 bytes counting up from `seed`.
inline Bytes seededBytes(std::uint8_t seed, std::size_t size = 32) {
  Bytes out(size);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(seed + i);
  return out;
}

// The receipt the server lists for the uploaded package (version 2 envelope,
// ciphertext followed by its tag).
inline EncryptedPackageReceipt receiptOf(const VaultOpaquePackage& package, const std::string& packageId,
                                         const std::string& userId, std::optional<std::string> assetRef,
                                         UtcInstant createdAt, bool deleted = false) {
  EncryptedPackageReceipt receipt;
  receipt.packageId = packageId;
  receipt.userId = userId;
  receipt.packageRef = package.metadata.packageRef;
  receipt.assetRef = std::move(assetRef);
  receipt.version = 2;
  receipt.algorithm = package.payload.algorithm();
  receipt.keyId = package.payload.keyId();
  receipt.nonceB64 = package.payload.nonceBase64();
  receipt.ciphertextB64 = base64EncodePadded(concatBytes(
      {*base64DecodeLenient(package.payload.ciphertextBase64()), *base64DecodeLenient(package.payload.macBase64())}));
  receipt.isDeleted = deleted;
  receipt.createdAt = createdAt;
  return receipt;
}

}  // namespace zelvane::test_fixtures
