// The vault screen's write path for an asset that already exists: an edit
// re-encrypts the asset's package on this device under the key it already
// has, keeps the new ciphertext as an encrypted draft, queues a store in the
// offline outbox, flushes it at once and, for a Z7 package, reads back the
// package's durability mark; a deletion queues a delete and flushes. Either
// way the owner sees exactly one snack bar that says how far the change got,
// and the view model changes only for outcomes that leave the change on the
// device or the server. Also here: the choice of the package write protocol
// that the asset form is opened with.
//
// Nothing here talks to the server directly except the key-protocol runtime
// readback: every store and delete goes through the offline sync service, so
// an edit made offline survives and is replayed later. The outbox part runs
// inside the sync service's serial section of the offline store, so two
// mutations (or a mutation and the app's own flush) never interleave.
//
// The screen owns one object (made by `create`) and hands it fresh inputs at
// every rebuild; each step reads them when it needs them. A step in flight
// holds the object, so it may finish after the screen went; its snack bar is
// then dropped (the mounted test).
#pragma once

#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/api/packages/encrypted_package_base.h"
#include "app/api/sync/zelvane_offline_sync_callbacks.h"
#include "app/api/sync/zelvane_offline_sync_service.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/core/bytes.h"
#include "app/core/errors.h"
#include "app/core/utc_instant.h"
#include "app/records/offline/opaque_vault_payload.h"
#include "app/records/vault_asset.h"
#include "app/vault/vault_asset_write_types.h"
#include "app/vault/vault_write_model.h"
#include "app/vault/write/vault_encrypted_package_store.h"
#include "app/vault_crypto/durability/z7_asset_durability_readback.h"
#include "app/vault_crypto/vault_local_package_key.h"
#include "app/vault_crypto/vault_opaque_package.h"
#include "app/vault_crypto/z7_prepared_vault_package.h"
#include "app/vault_crypto/z7_stable_package_manifest.h"

namespace zelvane {

class Clock;
class OfflineStore;
class SecureRandom;
class SecureVaultKeyStore;
class Z7AssetDurabilityStore;
class ZdsSnackBarMessenger;
class ZelvaneApiClient;
class ZelvaneDeviceBoundSessionRuntime;
class Scheduler;

// The server could not be reached to read how new assets are written, and
// this device kept no protocol from an earlier read. Text form:
// "VaultPackageWriteSetupRequiredException".
class VaultPackageWriteSetupRequiredException : public ZelvaneException {
 public:
  VaultPackageWriteSetupRequiredException() : ZelvaneException("VaultPackageWriteSetupRequiredException") {}
};

// The asset's encrypted data, its key, its package reference or its
// durability mark do not bind to the asset being edited. One constant failure
// without fields. Text form: "VaultAssetEditBindingException".
class VaultAssetEditBindingException : public ZelvaneException {
 public:
  VaultAssetEditBindingException() : ZelvaneException("VaultAssetEditBindingException") {}
};

// The server rejected the asset's queued operation for good (the outbox
// parked it). Carries the rejection's safe message; none when the operation
// was found parked after a failed flush. Text form:
// "VaultAssetMutationRejectedException(<message>)" or
// "VaultAssetMutationRejectedException".
class VaultAssetMutationRejectedException : public ZelvaneException {
 public:
  explicit VaultAssetMutationRejectedException(std::optional<std::string> message);
  const std::optional<std::string>& message() const { return message_; }

 private:
  std::optional<std::string> message_;
};

// How far a stored edit got.
enum class VaultAssetMutationSyncDisposition {
  // The store completed; a Z7 package's durability mark is COMMITTED.
  synced,
  // The store completed; the Z7 mark is PENDING_HEARTBEAT, LOCAL_CLEANUP_PENDING
  // or not written yet: beneficiaries get the new version after the next sealing.
  pendingZ7Durability,
};

// The outcome of one edit sync.
struct VaultAssetMutationResult {
  std::string packageReference;            // of the new package
  std::optional<std::string> operationId;  // of the queued store
  // None while the store is only queued.
  std::optional<VaultAssetMutationSyncDisposition> disposition;
};

// What a store through the outbox gave.
struct VaultPackageStoreOutcome {
  std::string operationId;
  bool completed = false;
};

enum class VaultAssetDeleteDisposition { synced, queued, rejected };

// Where the vault screen's mutations get what they work with. The screen
// fills it from the home shell's inputs and its own place on the navigator.
struct VaultAssetMutationsInputs {
  // The view model's part the write path reads and writes.
  std::shared_ptr<VaultWriteModel> appState;
  // Its current session chooses the write protocol (may be null).
  const ZelvaneDeviceBoundSessionRuntime* sessionRuntime = nullptr;
  // The device-bound session for a user action, or none.
  std::function<QCoro::Task<std::optional<ZelvaneRuntimeSession>>()> ensureDeviceBoundSessionForUserAction;
  const ZelvaneApiClient* apiClient = nullptr;
  // The root's package staging, bound to the shell build's generation:
  // stage a Z7 package's material (records its PENDING_HEARTBEAT mark),
  // abort staged material (drops the key when its draft is gone).
  std::function<QCoro::Task<void>(Z7PreparedVaultPackage)> stageZ7PackageMaterial;
  std::function<QCoro::Task<void>(std::string userId, Z7PreparedVaultPackage)> abortZ7PackageMaterial;
  // The owner-key escrow of uploads of the shell build's generation.
  std::shared_ptr<ZelvaneOwnerKeyEscrowResolver> ownerKeyEscrowResolver;
  // The app's offline store, vault key store and asset-durability store;
  // all outlive the screen.
  OfflineStore* offlineStore = nullptr;
  SecureVaultKeyStore* vaultKeys = nullptr;
  Z7AssetDurabilityStore* durabilityStore = nullptr;
  // The re-encryption's nonces and creation time; both outlive the screen.
  SecureRandom* random = nullptr;
  const Clock* clock = nullptr;
  // Times the wait for the protocol's readback (none: no limit); outlives the screen.
  Scheduler* scheduler = nullptr;
  // Where the outcome's snack bar goes (may be gone), in which language
  // (the active localizations' language code), and whether the screen that
  // started the save is still shown.
  QPointer<ZdsSnackBarMessenger> messenger;
  QString languageCode = QStringLiteral("en");
  std::function<bool()> mounted;
  // Counts the outbox again once a change the server took is noted, so that
  // the sync status sees the change; none: the status waits for the next count.
  std::function<QCoro::Task<void>()> recountAfterChange;
  // For tests that read the bytes: called with every buffer that held the
  // opened asset's content or its key ("package key", "attachment", "secret
  // text", "notes text") right after it was zero-filled, while it is still
  // alive. None by default.
  std::function<void(std::string_view buffer, ByteView bytes)> wipeObserver;
};

class VaultAssetMutations : public std::enable_shared_from_this<VaultAssetMutations> {
 public:
  static inline constexpr char kSessionRequiredForSync[] = "Device session is required before asset sync.";
  static inline constexpr char kSessionRequiredForProtocol[] =
      "A device-bound session is required to select the package protocol.";
  static inline constexpr char kLegacyMaterialsRequired[] =
      "PRE_CUTOVER package writes require legacy release materials.";
  static inline constexpr char kOperationNotCompleted[] = "package_operation_not_completed";
  static inline constexpr char kCleanupFailureLine[] = "Zelvane Z7 package cleanup failure type=";
  // How long the asset form's launch waits for the protocol's readback
  // before it takes the protocol kept from the last read.
  static inline constexpr Duration kProtocolReadbackWait = std::chrono::seconds(5);

  static std::shared_ptr<VaultAssetMutations> create(VaultAssetMutationsInputs inputs);
  VaultAssetMutations(const VaultAssetMutations&) = delete;
  VaultAssetMutations& operator=(const VaultAssetMutations&) = delete;

  const VaultAssetMutationsInputs& inputs() const { return inputs_; }
  void setInputs(VaultAssetMutationsInputs inputs) { inputs_ = std::move(inputs); }

  // ---- The screen's entry points

  // An edit (isDelete false: `updated` is the edited asset) or a deletion
  // (isDelete true: `updated` is the asset marked deleted). Never fails: it
  // ends with exactly one snack bar while the screen is mounted. `review`
  // comes from the package conflict review; `withdrawSealedVersions` from the
  // detail sheet (edits only).
  QCoro::Task<void> saveAssetMutation(VaultAsset listed, bool isDelete, VaultAsset updated,
                                      std::optional<PackageConflictReview> review = std::nullopt,
                                      bool withdrawSealedVersions = false);
  // The protocol the asset form writes new packages with: z7 for a CURRENT
  // account, legacyPreCutover before the cut-over with legacy release
  // materials. StateErrors: kSessionRequiredForProtocol, kLegacyMaterialsRequired,
  // "Package writes are unavailable for <state>." for every other state.
  // Each readback's answer is kept in the offline store for the account (a
  // state that allows no write forgets the kept one); when the server cannot
  // be reached (a transport failure, or no answer within
  // kProtocolReadbackWait) the kept protocol is the answer, and without one
  // VaultPackageWriteSetupRequiredException.
  QCoro::Task<VaultPackageWriteProtocol> resolvePackageWriteProtocol();
  // The same with the session already at hand (an edit's).
  QCoro::Task<VaultPackageWriteProtocol> resolvePackageWriteProtocolFor(ZelvaneRuntimeSession session);

  // ---- Its steps

  // Re-encrypts the asset under the key it already has and stores it.
  // VaultAssetEditBindingException whenever the draft, its key, its package
  // reference or its durability mark do not bind to the asset (no session,
  // no readback, no draft, an account state that allows no edit, ...).
  QCoro::Task<VaultAssetMutationResult> syncAssetMutation(std::string assetRef, VaultAsset listed, VaultAsset updated,
                                                          std::optional<PackageConflictReview> review,
                                                          std::string unassignedLabel, bool withdrawSealedVersions);
  // Queues the package's store (or reconciles it on the reviewed base) and
  // flushes once. StateError kSessionRequiredForSync without a session;
  // VaultAssetMutationRejectedException when the server parked it.
  QCoro::Task<VaultPackageStoreOutcome> storePackage(VaultOpaquePackage package, std::string assetRef,
                                                     VaultAsset listed, std::optional<PackageConflictReview> review,
                                                     OfflineStore& store, bool withdrawSealedVersions);
  // Queues the asset's deletion and flushes once. StateError
  // kSessionRequiredForSync without a session; OfflineStoreConflictException
  // for a review of another account or a rejection that must be reviewed.
  QCoro::Task<VaultAssetDeleteDisposition> deleteAssetPackage(std::string assetRef, VaultAsset listed,
                                                              std::optional<PackageConflictReview> review);
  // The K_pack by id, else the one recorded for the reference (none while
  // the account is fenced); a binding failure when both exist and differ.
  // The caller disposes the key.
  QCoro::Task<std::optional<VaultLocalPackageKey>> readExistingZ7PackageKey(std::string userId,
                                                                            std::string packageReference,
                                                                            std::string packageKeyId);
  // The durability mark of the manifest's package, or none; a binding
  // failure when it cannot be read or belongs to another version or user.
  QCoro::Task<std::optional<Z7AssetDurabilityReadback>> readZ7AssetDurability(Z7StablePackageManifest manifest,
                                                                              std::string userId);
  // Trimmed keys; a blank or invalid key reads and saves nothing. Every
  // other failure of the store passes on.
  static QCoro::Task<std::optional<OpaqueVaultPayload>> tryReadEncryptedDraft(OfflineStore& store, std::string key,
                                                                              std::string userId);
  static QCoro::Task<void> trySaveEncryptedDraft(OfflineStore& store, std::string key, OpaqueVaultPayload payload,
                                                 std::string userId);
  // Aborts the staged material of a prepared package; never fails (a
  // failure leaves one debug line naming its type).
  QCoro::Task<void> abortStagedZ7Package(std::optional<Z7PreparedVaultPackage> prepared, std::string userId);

  // The asset's ref: its trimmed assetRef, else the ref of its title.
  static std::string assetRefFor(const VaultAsset& asset);
  // What a mutation of the listed asset is based on: its pending operation,
  // else its server package, else none (queued without a base).
  static std::optional<EncryptedPackageBase> originalPackageBase(const VaultAsset& asset);

 private:
  explicit VaultAssetMutations(VaultAssetMutationsInputs inputs) : inputs_(std::move(inputs)) {}

  // The inputs' recount after a noted change; never fails.
  QCoro::Task<void> recountAfterChange();

  // The opened draft, its key and the decoded texts of one edit.
  struct EditSecrets;
  // Opens the draft and seals the edited asset's new package under the same key.
  QCoro::Task<VaultOpaquePackage> sealEdit(EditSecrets& secrets, const OpaqueVaultPayload& draft,
                                           VaultPackageWriteProtocol protocol, std::string assetRef,
                                           const VaultAsset& listed, const VaultAsset& updated,
                                           std::string unassignedLabel);
  // Zero-fills everything the secrets hold (each buffer observed).
  void disposeSecrets(EditSecrets& secrets) const;
  // What an edit's work inside the outbox's lock tells its waiter: the queued
  // operation and when its flush began.
  struct StoreUpload {
    QueuedUploadMark mark;
    std::string operationId;
  };
  static QCoro::Task<VaultPackageStoreOutcome> storeInsideLock(
      std::shared_ptr<VaultAssetMutations> self, EncryptedPackageEnvelope envelope, std::string packageRef,
      std::string assetRef, VaultAsset listed, std::optional<PackageConflictReview> review, OfflineStore* store,
      ZelvaneRuntimeSession session, bool withdraw, std::shared_ptr<StoreUpload> upload);
  static QCoro::Task<VaultAssetDeleteDisposition> deleteInsideLock(std::shared_ptr<VaultAssetMutations> self,
                                                                   std::string assetRef, VaultAsset listed,
                                                                   std::optional<PackageConflictReview> review,
                                                                   OfflineStore* store, ZelvaneRuntimeSession session);
  QCoro::Task<std::unique_ptr<ZelvaneOfflineSyncService>> restoreService(OfflineStore& store,
                                                                         const ZelvaneRuntimeSession& session);
  void recordSyncObservation(const ZelvaneOfflineSyncService& service, const std::string& userId) const;
  void setParkedCount(const ZelvaneOfflineSyncService& service) const;
  void observeWipe(std::string_view buffer, ByteView bytes) const;
  void show(const QString& text) const;
  std::string languageCode() const;

  VaultAssetMutationsInputs inputs_;
};

}  // namespace zelvane
