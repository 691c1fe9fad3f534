// The per-user store of the symmetric keys that seal vault packages on this
// device: the legacy vault key K_vault (one per user) and the Z7 package keys
// K_pack (one per package, stored by package reference and by key id). Keys
// live in the secure store under per-user keys; the K_vault key id lives in
// the preferences store.
//
// Z7 keys are protected against two hazards: a key that was staged but never
// confirmed (a pending marker makes it absent to every ordinary read until a
// staged write promotes it) and writes racing a local account closure (every
// Z7 operation runs under the user's account-closure lock, checks the fence,
// and the purge waits for the user's work in flight). A stored key never
// changes. Every key handed out belongs to the caller, who disposes it; every
// private copy of key bytes or key text is wiped before an operation ends.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <QCoroTask>

#include "app/core/async/shared_task.h"
#include "app/platform/preferences_store.h"
#include "app/storage/z7_local_account_closure_fence.h"
#include "app/storage/zelvane_secure_storage.h"
#include "app/vault_crypto/vault_local_package_key.h"
#include "app/vault_crypto/z7_tracked_writes.h"
#include "app/vault_crypto/z7_vault_package_key_store.h"

namespace zelvane {

class SecureRandom;

inline constexpr std::string_view kVaultKeyStorageKey = "zelvane.vault.kVault.v1";
inline constexpr std::string_view kVaultKeyIdPreferenceKey = "zelvane.vault.kVault.keyId";
inline constexpr std::string_view kLegacySessionUserIdPreferenceKey = "zelvane.session.userId";
inline constexpr std::string_view kZ7PackageKeyStorageKey = "zelvane.vault.kPack.v1";
inline constexpr std::string_view kVaultKeyIdPrefix = "z1.kvault.v1.";

// "z1.kvault.v1." + the first 22 characters of the unpadded base64url SHA-256
// of the key bytes.
std::string vaultKeyIdOf(ByteView keyBytes);

class SecureVaultKeyStore final : public Z7VaultPackageKeyStore {
 public:
  // Returns while the caller's session is still current; throws the caller's
  // own error otherwise. It must not call back into the store.
  using RequireCurrentSession = std::function<void()>;

  // Storage, preferences and random source must outlive the store, and the
  // store its operations.
  SecureVaultKeyStore(ZelvaneSecureStorage& storage, PreferencesStore& preferences, SecureRandom& random);
  SecureVaultKeyStore(const SecureVaultKeyStore&) = delete;
  SecureVaultKeyStore& operator=(const SecureVaultKeyStore&) = delete;

  // New random keys, not stored.
  VaultLocalPackageKey generateVaultLocalPackageKey();
  VaultLocalPackageKey generateZ7PackageKey();

  // ---- Legacy K_vault (no lock, no fence; callers serialise them)

  // The user's K_vault (migrating one left under the unscoped key by an older
  // build), or none. StateError "Stored vault key is invalid." unless it
  // decodes to 32 bytes; FormatException "Stored vault key is not base64url."
  // when it does not decode.
  QCoro::Task<std::optional<VaultLocalPackageKey>> readPackageKey(std::string userId);
  // The user's K_vault, created and stored when there is none. Concurrent
  // calls for one user share one creation, so a user never gets two K_vaults.
  QCoro::Task<VaultLocalPackageKey> readOrCreatePackageKey(std::string userId);
  QCoro::Task<void> writePackageKey(const VaultLocalPackageKey& key, std::string userId);
  QCoro::Task<void> clearPackageKey(std::string userId);

  // ---- Z7 K_pack (under the user's account-closure lock)

  QCoro::Task<std::optional<VaultLocalPackageKey>> readZ7PackageKeyById(std::string packageKeyId, std::string userId);
  // Stores the key under its id. With `requireCurrentSession` the write is
  // staged: marker, record, read-back, then promotion; a failure before the
  // promotion leaves the marker alone, so the key stays absent. The key must
  // stay alive until the task has finished.
  QCoro::Task<void> writeZ7PackageKeyById(const VaultLocalPackageKey& key, std::string userId,
                                          RequireCurrentSession requireCurrentSession = {});
  QCoro::Task<std::optional<VaultLocalPackageKey>> readZ7PackageKey(std::string packageReference, std::string userId);
  QCoro::Task<VaultLocalPackageKey> readOrCreateZ7PackageKey(std::string packageReference, std::string userId) override;
  QCoro::Task<void> deleteZ7PackageKey(std::string packageKeyId, std::string packageReference, std::string userId);
  // Takes the usage lock, then the closure lock; fences the account, waits for
  // the user's work in flight and deletes every Z7 entry of the user.
  QCoro::Task<void> purgeZ7PackageKeysForAccount(std::string userId) override;

 private:
  struct Z7Record;

  std::string z7Key(std::string_view userId, std::string_view rest) const;
  std::string byReferenceKey(std::string_view userId, std::string_view packageReference) const;
  std::string byKeyIdKey(std::string_view userId, std::string_view packageKeyId) const;
  std::string pendingKey(std::string_view userId, std::string_view packageKeyId) const;

  QCoro::Task<std::optional<VaultLocalPackageKey>> migrateLegacyPackageKey(std::string userId);
  QCoro::Task<void> createPackageKey(std::string userId);
  // Runs `start` unless a creation under `slot` is already running, waits for
  // the one that is, and forgets it once it has finished: concurrent first
  // uses share one creation instead of storing two keys.
  static QCoro::Task<void> joinCreation(std::map<std::string, SharedTask<void>>& creations, std::string slot,
                                        std::function<QCoro::Task<void>()> start);
  // Writes the K_vault bytes as their base64url text under the user's key,
  // wiping the bytes and the text whatever the write does.
  QCoro::Task<void> storeVaultKeyText(std::string userId, Bytes bytes);

  QCoro::Task<bool> isClosureFenced(std::string userId);
  QCoro::Task<void> ensureOpen(std::string userId);
  QCoro::Task<bool> isPending(std::string packageKeyId, std::string userId);
  QCoro::Task<std::optional<VaultLocalPackageKey>> readByIdRecord(std::string packageKeyId, std::string userId);
  QCoro::Task<std::optional<VaultLocalPackageKey>> readByIdHonouringMarker(std::string packageKeyId,
                                                                           std::string userId);
  QCoro::Task<std::optional<VaultLocalPackageKey>> readByIdLocked(std::string packageKeyId, std::string userId);
  QCoro::Task<std::optional<VaultLocalPackageKey>> readByReferenceLocked(std::string packageReference,
                                                                         std::string userId);
  QCoro::Task<void> writeByIdLocked(const VaultLocalPackageKey* key, std::string userId, RequireCurrentSession check);
  QCoro::Task<void> trackedWrite(const VaultLocalPackageKey* key, std::string userId, RequireCurrentSession guard);
  QCoro::Task<void> writeById(const VaultLocalPackageKey* key, std::string userId, RequireCurrentSession guard);
  QCoro::Task<std::optional<VaultLocalPackageKey>> readByReference(std::string packageReference, std::string userId,
                                                                   bool readPendingRecord);
  QCoro::Task<VaultLocalPackageKey> readOrCreateLocked(std::string packageReference, std::string userId);
  QCoro::Task<void> ensureZ7PackageKey(std::string packageReference, std::string userId);
  QCoro::Task<void> writeByReference(const VaultLocalPackageKey* key, std::string packageReference, std::string userId);
  QCoro::Task<void> deleteLocked(std::string packageKeyId, std::string packageReference, std::string userId);
  QCoro::Task<void> purgeLocked(std::string userId);

  ZelvaneSecureStorage& storage_;
  PreferencesStore& preferences_;
  SecureRandom& random_;
  Z7LocalAccountClosureFence closureFence_;
  Z7LocalOwnerKeyUsageFence usageFence_;
  // Storage key of a reference's by-reference entry → its running creation.
  std::map<std::string, SharedTask<void>> inFlightCreations_;
  // Normalised user id → the K_vault creation running for that user.
  std::map<std::string, SharedTask<void>> vaultKeyCreations_;
  // The by-key-id writes in flight, by normalised user id.
  Z7TrackedWrites trackedWrites_;
  // Users this process has seen closed; never shrinks.
  std::set<std::string> purgedUsers_;
};

}  // namespace zelvane
