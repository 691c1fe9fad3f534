// The legacy vault key K_vault wrapped under the owner's vault password for
// the server's vault-release materials: Argon2id (with associated data) turns
// password and salt into an AES-256-GCM key, which seals the 32 key bytes with
// additional data bound to the key id and to the exact KDF parameters, so
// parameters altered at the server fail as an integrity failure. The wrapped
// text is "z1.wkpw.v1." + unpadded base64url of a compact JSON envelope.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/api/packages/vault_release_materials.h"
#include "app/api/sync/zelvane_sync_operation.h"
#include "app/core/bytes.h"
#include "app/core/crypto/argon2id.h"
#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/vault_crypto/vault_local_package_key.h"
#include "app/vault_crypto/vault_time_lock_materials.h"

namespace zelvane {

class Clock;
class SecureRandom;

inline constexpr std::string_view kVaultPasswordWrapPrefix = "z1.wkpw.v1.";
inline constexpr std::string_view kVaultPasswordKdfAssociatedData = "zelvane.kdf.vault-password-wrap.v1";

struct VaultPasswordKdfProfile {
  std::int64_t memoryKib = 19456;
  std::int64_t iterations = 2;
  std::int64_t parallelism = 1;
  std::int64_t hashLengthBytes = 32;

  // The profile of every new wrap: 19456 KiB, 2 passes, 1 lane, 32 bytes.
  static VaultPasswordKdfProfile forNewWraps() { return {}; }

  // {"algorithm":"argon2id","version":19,"memory_kib","iterations",
  // "parallelism","hash_length_bytes","associated_data","wrap_algorithm":
  // "aes-256-gcm","envelope_prefix":"z1.wkpw.v1."} in this order.
  Json toJson() const;
};

class VaultPasswordWrapException : public ZelvaneException {
 public:
  explicit VaultPasswordWrapException(std::string message)
      : ZelvaneException("VaultPasswordWrapException: " + message), message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

struct VaultPasswordWrapResult {
  std::string wrappedVaultKey;
  std::string saltBase64;  // standard base64 with padding
  Json parameters;         // the KDF parameters object, stored and sent unchanged
};

// The opened K_vault and the password that opened it. The password is
// overwritten when the verification is destroyed.
class VaultReleasePasswordVerification {
 public:
  VaultReleasePasswordVerification(VaultLocalPackageKey key, std::string password);
  VaultReleasePasswordVerification(VaultReleasePasswordVerification&&) noexcept = default;
  VaultReleasePasswordVerification& operator=(VaultReleasePasswordVerification&&) = delete;
  ~VaultReleasePasswordVerification();

  const VaultLocalPackageKey& key() const { return key_; }
  VaultLocalPackageKey& key() { return key_; }
  const std::string& password() const { return password_; }

 private:
  VaultLocalPackageKey key_;
  std::string password_;
};

// The parameters object as compact JSON with its top-level keys in ascending
// UTF-16 code-unit order and each value written as received. The one writer of
// the text that both wrap and unwrap put into the additional data.
std::string vaultPasswordCanonicalParamsJson(const Json& parameters);

// "zelvane.crypto.vault-password-wrap.aes-256-gcm", 0x00 0x01, then the key id
// and the canonical parameters text, each after its byte length as 8 bytes
// big-endian.
Bytes vaultPasswordWrapAad(std::string_view keyId, std::string_view canonicalParams);

// The Argon2id parameters a KDF parameters object asks for, read and checked
// before any derivation: positive integers (FormatException "Password KDF
// field \"<key>\" must be positive."), the algorithm, a salt of 16 bytes or
// more, version 19, the security floor (12,288 KiB, 2 passes, 1 lane, 32
// bytes), the cost ceiling (kArgon2idMaxMemoryKiB = 4,194,304 KiB and
// kArgon2idMaxIterations = 64: "Password KDF parameters are above the Zelvane
// cost ceiling.") and the fixed metadata, each refusal a
// VaultPasswordWrapException unless said otherwise.
Argon2idParameters vaultPasswordKdfArgon2idParameters(const Json& parameters, std::size_t saltLength);

// Wraps K_vault under a password that passes the full password policy
// (ZelvanePasswordPolicyException otherwise), with a fresh salt and nonce.
QCoro::Task<VaultPasswordWrapResult> wrapVaultKeyWithPassword(std::string password, const VaultLocalPackageKey& key,
                                                              SecureRandom& random, const Clock& clock,
                                                              bool enforcePolicy = true);

// Wraps K_vault (the password must pass the policy) and adds the time lock.
// ArgumentErrors after the wrap: timeLockCiphertext / drandNetwork "Value must
// not be empty.", timeLockRound "Round must be positive.".
QCoro::Task<VaultReleaseMaterialsPayload> buildVaultReleaseMaterialsPayload(std::string password,
                                                                            VaultTimeLockMaterials timeLock,
                                                                            const VaultLocalPackageKey& key,
                                                                            SecureRandom& random, const Clock& clock);
// The same for a password that already opened the materials: it need only be non-empty.
QCoro::Task<VaultReleaseMaterialsPayload> buildVaultReleaseMaterialsPayloadAfterPasswordVerification(
    const VaultReleasePasswordVerification& verification, VaultTimeLockMaterials timeLock,
    const VaultLocalPackageKey& key, SecureRandom& random, const Clock& clock);

// Opens a wrapped K_vault; the caller disposes it. An empty password fails
// with ZelvanePasswordPolicyException(required); envelope, parameter and floor
// refusals as documented in the .cpp; a wrong password, altered parameters,
// key id or ciphertext: VaultPasswordWrapException "Password-wrapped vault key
// failed integrity checks.".
QCoro::Task<VaultLocalPackageKey> unwrapVaultKeyWithPassword(std::string password, Json parameters,
                                                             std::string saltBase64, std::string wrappedVaultKey);
QCoro::Task<VaultLocalPackageKey> unwrapVaultKeyFromReleaseMaterials(VaultReleaseMaterials materials,
                                                                     std::string password);
// True when the password opens the wrap; a wrong password fails with the
// integrity failure (it does not answer false). Keeps nothing.
QCoro::Task<bool> verifyVaultKeyPassword(std::string password, Json parameters, std::string saltBase64,
                                         std::string wrappedVaultKey);
QCoro::Task<VaultReleasePasswordVerification> verifyVaultReleasePasswordForRefresh(VaultReleaseMaterials materials,
                                                                                   std::string password);
// The "keyId" of a wrapped vault key; no password needed.
std::string vaultKeyIdFromPasswordWrappedVaultKey(std::string_view wrappedVaultKey);

}  // namespace zelvane
