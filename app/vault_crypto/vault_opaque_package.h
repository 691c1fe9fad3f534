// The encrypted form in which one vault asset leaves the device: a package
// reference derived from the asset's content and an opaque payload sealed with
// XChaCha20-Poly1305 under the package's key (K_vault for the legacy
// protocol, the package's own K_pack for Z7), bound to the key id by the
// additional authenticated data. The server only sees reference and payload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/core/bytes.h"
#include "app/core/errors.h"
#include "app/core/utc_instant.h"
#include "app/records/offline/opaque_vault_payload.h"
#include "app/records/vault_asset.h"
#include "app/vault_crypto/opened_vault_opaque_package.h"
#include "app/vault_crypto/vault_local_package_key.h"

namespace zelvane {

class Clock;
class SecureRandom;

inline constexpr std::string_view kVaultOpaquePackageAlgorithm = "xchacha20poly1305";
inline constexpr std::size_t kVaultAttachmentMaxBytes = 26214400;

enum class VaultOpaquePackageProtocol { legacyPreCutover, z7 };

// "VaultOpaquePackageProtocol." and the member name.
std::string toString(VaultOpaquePackageProtocol protocol);

struct VaultOpaquePackageMetadata {
  std::string packageRef;
  bool operator==(const VaultOpaquePackageMetadata&) const = default;
};

struct VaultOpaquePackage {
  VaultOpaquePackageMetadata metadata;
  OpaqueVaultPayload payload;
  bool operator==(const VaultOpaquePackage&) const = default;
};

// What the package reference is computed from. The views must stay valid
// for the call. Inside a coroutine, name the aggregate before a co_await.
struct VaultOpaquePackageReferenceInput {
  std::string_view attachmentName{};    // trimmed; empty gives null
  std::string_view attachmentDigest{};  // trimmed; empty gives null
  std::optional<std::int64_t> attachmentSizeBytes{};
  UtcInstant createdAtUtc{};
  std::string_view nonceToken{};
  std::string_view notesValue{};
  VaultOpaquePackageProtocol protocol = VaultOpaquePackageProtocol::legacyPreCutover;
  std::string_view secretValue{};
};

// The compact reference metadata document whose SHA-256 names the package:
// {"version":2|1,"kind":…,"createdAt":…,"nonce":…,"secretSha256":…,
// "notesSha256":…,"attachment":{"nameSha256":…,"sizeBytes":…,"digestBase64":…}}.
std::string vaultOpaquePackageReferenceMetadataJson(const VaultOpaquePackageReferenceInput& input);
// "z7.vaultpkg.v1." (Z7) or "z1.vaultpkg.v1." + the hex SHA-256 of that text.
VaultOpaquePackageMetadata createVaultOpaquePackageMetadata(const VaultOpaquePackageReferenceInput& input);
// The same with the protocol fixed to z7.
VaultOpaquePackageMetadata createZ7VaultOpaquePackageMetadata(VaultOpaquePackageReferenceInput input);

// The additional authenticated data of a package under the key id: the label
// ("zelvane.z7.crypto.pack.xchacha20poly1305.v1" for a Z7 package key id,
// else "zelvane.crypto.vault-package.xchacha20poly1305"), 0x00 0x02, the key
// id's byte length as 8 big-endian bytes, the key id.
Bytes vaultOpaquePackageAad(std::string_view keyId);

// The content of a package. The views (secret, notes, attachment) must stay
// valid for the call; nothing of them is kept. Inside a coroutine, name the
// aggregate before a co_await expression.
struct VaultOpaquePackageContent {
  std::optional<VaultAsset> assetManifest{};
  ByteView attachmentBytes{};
  std::optional<std::string> attachmentName{};
  std::string_view notesValue{};
  std::string_view secretValue{};
  std::optional<UtcInstant> createdAtUtc{};  // the clock's time when absent
  std::optional<std::string> nonceToken{};   // a fresh 16-byte token when absent
};

// The compact UTF-8 cleartext document, written into a buffer of exactly its
// size (no reallocation leaves a copy behind); the caller wipes it.
// `attachmentDigest` is the standard base64 SHA-256 of the bytes.
Bytes vaultOpaquePackageCleartext(const VaultOpaquePackageContent& content, std::string_view attachmentName,
                                  std::string_view attachmentDigest);

// Seals the content under the key. ArgumentErrors (nothing is encrypted):
// key "Z7 packages require a per-package Z7 K_pack." / "Z7 K_pack cannot be
// used through the legacy package path."; attachmentBytes "Vault attachments
// cannot exceed 25 MB."; attachmentName "Vault attachment name is required
// when attachment bytes are present." / "Vault attachment bytes are required
// when an attachment name is present."; assetManifest "Vault asset manifest
// attachment metadata requires attachment bytes."; assetManifest.attachmentName
// "Vault asset manifest attachment name must match attachment bytes.";
// assetManifest.attachmentSizeBytes "Vault asset manifest attachment size must
// match attachment bytes."; secretValue / notesValue / attachmentName "Must be
// valid UTF-8.". A disposed key fails with its StateError. The work is done
// before the task is returned, so the arguments need only live for the call.
QCoro::Task<VaultOpaquePackage> createVaultOpaquePackage(
    const VaultLocalPackageKey& key, VaultOpaquePackageContent content, SecureRandom& random, const Clock& clock,
    VaultOpaquePackageProtocol protocol = VaultOpaquePackageProtocol::legacyPreCutover);
QCoro::Task<VaultOpaquePackage> createZ7VaultOpaquePackage(const VaultLocalPackageKey& key,
                                                           VaultOpaquePackageContent content, SecureRandom& random,
                                                           const Clock& clock);

class VaultOpaquePackageIntegrityException : public ZelvaneException {
 public:
  explicit VaultOpaquePackageIntegrityException(std::string message)
      : ZelvaneException("VaultOpaquePackageIntegrityException: " + message), message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// Opens a payload with the key; every failure is a
// VaultOpaquePackageIntegrityException: "Unsupported local vault package
// algorithm.", "Local vault package key mismatch." or "Encrypted local vault
// package failed integrity checks." (an attachment of more than
// kVaultAttachmentMaxBytes among them, refused before it is decoded). The
// caller disposes the result. Done before the task is returned.
QCoro::Task<OpenedVaultOpaquePackage> openVaultOpaquePackage(const OpaqueVaultPayload& payload,
                                                             const VaultLocalPackageKey& key);

// The same two calls with the cipher and encodings on a worker thread of Qt's
// global pool, so the calling (UI) thread stays free while a large
// attachment is sealed or opened; the task finishes on the calling thread's
// event loop. Refusals, failures and results are those of the calls above.
// What differs is lifetime: the random source and the clock are used only
// before the call returns, and the key is copied before it returns (it may be
// disposed at once); but the views of `content`, and `payload`, must stay
// valid and unchanged until the task has finished.
QCoro::Task<VaultOpaquePackage> createVaultOpaquePackageOnWorker(
    const VaultLocalPackageKey& key, VaultOpaquePackageContent content, SecureRandom& random, const Clock& clock,
    VaultOpaquePackageProtocol protocol = VaultOpaquePackageProtocol::legacyPreCutover);
QCoro::Task<OpenedVaultOpaquePackage> openVaultOpaquePackageOnWorker(const OpaqueVaultPayload& payload,
                                                                     const VaultLocalPackageKey& key);

// Reads a decrypted cleartext document into an opened package. Every byte of
// `plaintext` is overwritten with zeros however the reading ends (the buffer
// keeps its storage; the caller releases it). The attachment's base64 is
// decoded straight into the package's own buffer and cut out of `plaintext`
// in place before the rest is parsed; its length is checked against
// kVaultAttachmentMaxBytes before its buffer is allocated. Any rule broken is
// VaultOpaquePackageIntegrityException "Encrypted local vault package failed
// integrity checks.".
OpenedVaultOpaquePackage readVaultOpaquePackageCleartext(Bytes& plaintext);

}  // namespace zelvane
