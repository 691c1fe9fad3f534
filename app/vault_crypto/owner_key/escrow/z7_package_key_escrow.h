// The package-key escrow: a 345-byte blob ("z7pke1") that seals one K_pack to
// an X25519 recipient key derived from the owner key, signed by a device
// signer (also derived from the owner key, bound to the sealing device) that
// the owner's rekey key certifies. Any device holding the owner key opens it
// (Z7PackageKeyEscrowOpener); the K_pack never leaves a device in clear.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/core/bytes.h"
#include "app/core/errors.h"
#include "app/records/beneficiary_message_identity.h"
#include "app/vault_crypto/sensitive_bytes.h"
#include "app/vault_crypto/vault_local_package_key.h"

namespace zelvane {

class SecureRandom;

// The ASCII label (43 characters) whose SHA-256 is the salt of every escrow
// derivation. Escrows made with it exist on servers: never change it.
inline constexpr std::string_view kZ7PackageKeyEscrowSaltLabel = "zelvane.z7.package-key-escrow.salt-label.v1";
inline constexpr std::size_t kZ7PackageKeyEscrowBlobLength = 345;
inline constexpr std::size_t kZ7PackageKeyEscrowSealedLength = 104;

// Text form: "Z7PackageKeyEscrowIntegrityException: <message>".
class Z7PackageKeyEscrowIntegrityException : public ZelvaneException {
 public:
  explicit Z7PackageKeyEscrowIntegrityException(std::string message)
      : ZelvaneException("Z7PackageKeyEscrowIntegrityException: " + message), message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// What one escrow is bound to: an asset reference or a message identity.
struct Z7PackageKeyEscrowBinding {
  std::optional<std::string> assetRef;
  std::optional<BeneficiaryMessageIdentity> contentIdentity;
  std::string packageRef;
};

// Not empty, at most 160 code points of valid UTF-8, no control or white-space
// character.
bool isZ7EscrowAssetRef(std::string_view text);

// The checks made before the owner key is asked for.
void requireZ7PackageKeyEscrowSealInputs(const Z7PackageKeyEscrowBinding& binding, std::string_view deviceId,
                                         std::string_view ownerId, const VaultLocalPackageKey& packageKey);

// The additional data and the device-signed transcript of one escrow.
std::string z7PackageKeyEscrowAad(const std::optional<BeneficiaryMessageIdentity>& contentIdentity,
                                  std::string_view ownerId, std::string_view deviceId, std::string_view keyId,
                                  ByteView recipientPublicKey, ByteView signerPublicKey, ByteView ephemeralPublicKey);
std::string z7PackageKeyEscrowTranscript(const Z7PackageKeyEscrowBinding& binding, std::string_view ownerId,
                                         std::string_view deviceId, std::string_view keyId, ByteView recipientPublicKey,
                                         ByteView signerPublicKey, ByteView sealedPart);

namespace detail {
// The derivations from the owner key (32 bytes) and the signer root.
Bytes z7EscrowRecipientSeed(ByteView ownerKey);
Bytes z7EscrowSignerRoot(ByteView ownerKey);
Bytes z7EscrowDeviceSignerSeed(ByteView signerRoot, std::string_view ownerId, std::string_view deviceId);
Bytes z7EscrowWrapKey(ByteView sharedSecret, ByteView ephemeralPublicKey, ByteView recipientPublicKey);
// The X25519 secret; a small-order peer is a failed key agreement.
Bytes z7EscrowSharedSecret(ByteView privateKey, ByteView peerPublicKey);
Bytes z7EscrowUuidBytes(std::string_view uuid);
std::string z7EscrowUuidFromBytes(ByteView bytes);
// Canonical unpadded base64url of exactly `length` bytes; else
// FormatException("Value must be canonical base64url.").
Bytes z7EscrowDecodeBase64UrlExact(std::string_view text, std::size_t length);
}  // namespace detail

// The 460-character escrow text of the package key.
QCoro::Task<std::string> sealZ7PackageKeyEscrow(Z7PackageKeyEscrowBinding binding, std::string deviceId,
                                                std::string ownerId, SensitiveBytes& ownerKey,
                                                const VaultLocalPackageKey& packageKey, SecureRandom& random);
// The same with the ephemeral seed and nonce given (the goldens use it).
QCoro::Task<std::string> sealZ7PackageKeyEscrowWith(Z7PackageKeyEscrowBinding binding, std::string deviceId,
                                                    std::string ownerId, SensitiveBytes& ownerKey,
                                                    const VaultLocalPackageKey& packageKey, Bytes ephemeralSeed,
                                                    Bytes nonce);

}  // namespace zelvane
