// One change the device owes the server: storing or deleting the encrypted
// package of a vault asset or of a beneficiary message. Operations live in the
// account's outbox as one-line JSON operation items (version 2), so they
// survive restarts and can be replayed by the offline sync service.
//
// The item's key names are shared with other readers of the outbox (the vault
// screen, the package-staging recovery, the vault export), and items are
// compared as texts, so equal operations always encode to identical text.
//
// Two legacy kinds (createUser, heartbeat) can still be decoded from old
// outboxes; the queue drops them and the service refuses to replay them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/packages/encrypted_package_base.h"
#include "app/api/packages/encrypted_package_envelope.h"
#include "app/api/packages/encrypted_package_mode.h"
#include "app/api/packages/encrypted_package_owner_key_escrow.h"
#include "app/api/packages/heartbeat_reencrypted_package.h"
#include "app/core/json.h"
#include "app/records/beneficiary_message_identity.h"

namespace zelvane {

enum class ZelvaneSyncOperationKind {
  createUser,              // legacy: create a server user for an e-mail address
  storeEncryptedPackage,   // upload a new version of an encrypted package
  deleteEncryptedPackage,  // delete the package of an asset
  heartbeat,               // legacy: an offline heartbeat check-in with its release materials
};

// The member name ("storeEncryptedPackage", ...).
std::string_view wireName(ZelvaneSyncOperationKind kind);

// The vault-release materials of a legacy heartbeat operation.
struct VaultReleaseMaterialsPayload {
  std::string passwordWrappedVaultKey;
  std::string passwordKdfSaltB64;
  Json passwordKdfParams = Json::object();  // a JSON object, copied
  std::string timeLockCiphertext;
  std::int64_t timeLockRound = 0;
  std::string drandNetwork;

  // Exactly "password_wrapped_vault_key", "password_kdf_salt_b64",
  // "password_kdf_params", "time_lock_ciphertext", "time_lock_round",
  // "drand_network", in this order; no checks.
  Json toJson() const;
};

inline constexpr std::int64_t kZelvaneSyncOperationItemVersion = 2;
// Package keys with this prefix need an owner-key escrow on upload.
inline constexpr std::string_view kZelvaneZ7PackageKeyPrefix = "z7.kpack.v1.";

// The optional parts of a store. Inside a coroutine, name the aggregate
// before a co_await expression (see CONTRIBUTING.md).
struct ZelvaneSyncStoreOptions {
  std::optional<BeneficiaryMessageIdentity> contentIdentity{};
  std::optional<std::string> expectedMessageRef{};
  std::optional<std::string> operationId{};  // a new identifier when none
  bool removeMessage = false;
  bool withdrawSealedVersions = false;
};

// An immutable record: its fields live in one shared block, so a copy costs a
// reference count (queues copy their operations freely), and its storage item
// and request identity are computed once, on first use, and then shared by
// every copy.
class ZelvaneSyncOperation {
 public:
  using StoreOptions = ZelvaneSyncStoreOptions;

  // A moved-from operation stays a valid copy (there is no move of its own).
  ZelvaneSyncOperation(const ZelvaneSyncOperation&) = default;
  ZelvaneSyncOperation& operator=(const ZelvaneSyncOperation&) = default;

  // ---- Factories (not parked, not sent)

  static ZelvaneSyncOperation createUser(std::string email, std::string operationId);
  // The mode is always DIRECT_BENEFICIARY.
  static ZelvaneSyncOperation storeEncryptedPackage(std::string userId, std::string packageRef,
                                                    EncryptedPackageEnvelope envelope,
                                                    std::optional<std::string> assetRef,
                                                    std::optional<EncryptedPackageBase> base,
                                                    StoreOptions options = {});
  static ZelvaneSyncOperation deleteEncryptedPackage(std::string userId, std::string assetRef,
                                                     std::optional<EncryptedPackageBase> base,
                                                     std::optional<std::string> operationId = std::nullopt);
  static ZelvaneSyncOperation heartbeat(std::string userId, std::string deviceId,
                                        std::optional<std::int64_t> frequencyDays, std::string operationId,
                                        std::vector<HeartbeatReencryptedPackage> reencryptedPackages,
                                        std::optional<VaultReleaseMaterialsPayload> vaultReleaseMaterials);

  // ---- Storage item

  // Decodes an operation item; every failure is a FormatException with the
  // item's messages (or those of the envelope, base, identity and escrow
  // readers). An item without "operationId" gets a new identifier each time.
  static ZelvaneSyncOperation fromStorageItem(std::string_view item);
  // The compact one-line JSON item, keys in their fixed order. Re-checks the
  // envelope, escrow and re-encrypted packages through their own writers; a
  // text field that is not UTF-8 fails with FormatException "Offline sync
  // operation text must be UTF-8.".
  const std::string& toStorageItem() const;
  // The same text as a shared one that keeps this record alive: every copy
  // of one record hands out the very same text (compared by its pointer).
  std::shared_ptr<const std::string> sharedStorageItem() const;
  // The canonical request identity: what a replay must send unchanged once
  // the operation is marked sent. Fails as toStorageItem does.
  const std::string& requestIdentity() const;
  // The request identity without its "owner_key_escrow" member (written
  // afresh, not kept): two copies of an operation that differ only in the
  // escrow attached when it was frozen have the same one.
  const std::string& requestIdentityWithoutEscrow() const;
  // The length of the package envelope's ciphertext text (0 without one):
  // what makes the operation's texts large.
  std::size_t envelopeTextSize() const;
  // Whether any of the three texts above (and, for an operation with a
  // frozen request, the digests canonicalRequestMatches compares) is still
  // to be written; and writing them now (safe on any thread: each is written
  // once and shared).
  bool hasUnwrittenTexts() const;
  void writeTexts() const;

  // ---- Fields

  ZelvaneSyncOperationKind kind() const { return fields().kind; }
  const std::string& operationId() const { return fields().operationId; }
  const std::optional<std::string>& email() const { return fields().email; }
  const std::optional<std::string>& userId() const { return fields().userId; }
  const std::optional<std::string>& packageRef() const { return fields().packageRef; }
  const std::optional<std::string>& assetRef() const { return fields().assetRef; }
  const std::optional<BeneficiaryMessageIdentity>& contentIdentity() const { return fields().contentIdentity; }
  const std::optional<std::string>& expectedMessageRef() const { return fields().expectedMessageRef; }
  bool removeMessage() const { return fields().removeMessage; }
  const std::optional<EncryptedPackageMode>& packageMode() const { return fields().packageMode; }
  const std::optional<EncryptedPackageEnvelope>& envelope() const { return fields().envelope; }
  const std::optional<std::string>& deviceId() const { return fields().deviceId; }
  const std::optional<std::int64_t>& frequencyDays() const { return fields().frequencyDays; }
  const std::optional<VaultReleaseMaterialsPayload>& vaultReleaseMaterials() const {
    return fields().vaultReleaseMaterials;
  }
  const std::vector<HeartbeatReencryptedPackage>& reencryptedPackages() const { return fields().reencryptedPackages; }
  const std::optional<EncryptedPackageOwnerKeyEscrow>& ownerKeyEscrow() const { return fields().ownerKeyEscrow; }
  bool withdrawSealedVersions() const { return fields().withdrawSealedVersions; }
  bool parked() const { return fields().parked; }
  const std::optional<EncryptedPackageBase>& base() const { return fields().base; }
  bool sent() const { return fields().sent; }
  // The request a sent operation froze, as older items kept it: its full
  // text ("canonicalRequest"). Items written now keep its SHA-256 instead.
  const std::optional<std::string>& canonicalRequest() const { return fields().canonicalRequest; }
  // The SHA-256 of the frozen request, lower-case hex ("canonicalRequestSha256").
  const std::optional<std::string>& canonicalRequestSha256() const { return fields().canonicalRequestSha256; }
  // Whether a request was frozen (in either form).
  bool hasCanonicalRequest() const { return fields().canonicalRequest || fields().canonicalRequestSha256; }
  // The lower-case hex SHA-256 of requestIdentity(), computed once per record.
  const std::string& requestIdentitySha256() const;
  // Whether the frozen request is this operation's request identity: the
  // digests compared (an older item's full text is digested once). False
  // without a frozen request.
  bool canonicalRequestMatches() const;

  // "ZelvaneSyncOperation(<kind>, payload: <redacted>)"; the payload is never printed.
  std::string text() const;

  bool operator==(const ZelvaneSyncOperation& other) const;
  std::size_t hash() const;

 private:
  friend class PersistentZelvaneSyncQueue;
  friend class ZelvaneOfflineSyncService;
  friend struct ZelvaneSyncOperationTestAccess;

  struct Fields {
    ZelvaneSyncOperationKind kind = ZelvaneSyncOperationKind::createUser;
    std::string operationId;
    std::optional<std::string> email;
    std::optional<std::string> userId;
    std::optional<std::string> packageRef;
    std::optional<std::string> assetRef;
    std::optional<BeneficiaryMessageIdentity> contentIdentity;
    std::optional<std::string> expectedMessageRef;
    bool removeMessage = false;
    std::optional<EncryptedPackageMode> packageMode;
    std::optional<EncryptedPackageEnvelope> envelope;
    std::optional<std::string> deviceId;
    std::optional<std::int64_t> frequencyDays;
    std::optional<VaultReleaseMaterialsPayload> vaultReleaseMaterials;
    std::vector<HeartbeatReencryptedPackage> reencryptedPackages;
    std::optional<EncryptedPackageOwnerKeyEscrow> ownerKeyEscrow;
    bool withdrawSealedVersions = false;
    bool parked = false;
    std::optional<EncryptedPackageBase> base;
    bool sent = false;
    std::optional<std::string> canonicalRequest;
    std::optional<std::string> canonicalRequestSha256;
  };
  // The fields and the texts made from them. A text is set once, on first
  // use, and never changes after; a race of two first uses only computes the
  // same text twice (one is kept). A copy whose changes leave a text as it
  // was starts with that very text (shared, not written again).
  using Text = std::shared_ptr<const std::string>;
  struct Shared {
    explicit Shared(Fields f) : fields(std::move(f)) {}
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    const Fields fields;
    mutable std::atomic<Text> storageItem{};
    mutable std::atomic<Text> requestIdentity{};
    mutable std::atomic<Text> requestIdentityWithoutEscrow{};
    mutable std::atomic<Text> requestIdentitySha256{};
    // The digest of an older item's full canonical request text.
    mutable std::atomic<Text> canonicalRequestTextSha256{};
  };

  explicit ZelvaneSyncOperation(Fields fields) : shared_(std::make_shared<const Shared>(std::move(fields))) {}
  const Fields& fields() const { return shared_->fields; }
  std::string encodeStorageItem() const;
  std::string encodeRequestIdentity(bool withEscrow = true) const;

  // fromStorageItem of an already parsed item.
  static ZelvaneSyncOperation fromStorageJson(const Json& json);
  // A copy with the given fields replaced; a field cannot be cleared this way.
  ZelvaneSyncOperation copy(std::optional<EncryptedPackageOwnerKeyEscrow> ownerKeyEscrow = std::nullopt,
                            std::optional<bool> parked = std::nullopt, std::optional<bool> sent = std::nullopt,
                            std::optional<std::string> canonicalRequest = std::nullopt,
                            std::optional<std::string> canonicalRequestSha256 = std::nullopt) const;
  // 16 random bytes as unpadded base64url (22 characters).
  static std::string newSyncOperationId();

  // Whether both are copies of one record (then everything about them is equal).
  bool sameRecord(const ZelvaneSyncOperation& other) const { return shared_ == other.shared_; }

  std::shared_ptr<const Shared> shared_;
};

// Whether the text is an operation identifier: ^[A-Za-z0-9_-]{22}$.
bool isZelvaneSyncOperationId(std::string_view text);

}  // namespace zelvane

template <>
struct std::hash<zelvane::ZelvaneSyncOperation> {
  std::size_t operator()(const zelvane::ZelvaneSyncOperation& operation) const { return operation.hash(); }
};
