// The owner key and its rekey key: an Ed25519 key pair whose seed is HKDF of
// the owner key, so any device holding the owner key derives the same public
// key (the rekey verifier) and can prove possession without revealing it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/core/bytes.h"
#include "app/vault_crypto/sensitive_bytes.h"

namespace zelvane {

class SecureRandom;

inline constexpr std::string_view kZ7RekeySaltLabel = "zelvane.z7.owner-key-rekey.salt.v1";
inline constexpr std::string_view kZ7RekeySeedInfo = "zelvane.z7.rekey-proof.ed25519-seed.v1";

struct Z7RekeyVerifier {
  std::string publicKeyBase64Url;  // 43 characters
  std::string publicKeySha256;     // digest text of the 32 public-key bytes
};

// 32 fresh random bytes in a holder the caller owns.
std::unique_ptr<SensitiveBytes> generateZ7OwnerKey(SecureRandom& random);

// Borrows the owner key (32 bytes, else OwnerKeyProtocolException("Owner key
// must contain exactly 32 bytes.")) and runs `action(seed, publicKey)` with the
// rekey key; the seed and salt are wiped however it ends.
QCoro::Task<void> withZ7RekeyKey(SensitiveBytes& ownerKey,
                                 std::function<void(ByteView seed, ByteView publicKey)> action);

QCoro::Task<Z7RekeyVerifier> deriveZ7RekeyVerifier(SensitiveBytes& ownerKey);

}  // namespace zelvane
