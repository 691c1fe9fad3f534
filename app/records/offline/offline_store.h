// The per-account offline store: each account's outbox (pending sync items,
// among them at most one package-sync metadata item) in the secure store, and
// its encrypted drafts in the preferences store (they are ciphertext already).
//
// Every access to an account's data runs under the account-closure lock
// "z7-local-account-closure:" + normalised user id, so one account's
// operations never interleave, whichever store object they go through; an
// account closed on this device is purged the first time anything touches it
// again. Calls with a blank user id mean "no account": they use the unscoped
// keys and take no lock.
//
// Older installations kept the outbox unscoped (first in the preferences,
// then in the secure store, shared by all accounts) and the drafts unscoped;
// those copies are split per account lazily, the first time an account's
// outbox is read while its own key is empty, or when it is purged.
#pragma once

#include <QCoroTask>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/errors.h"
#include "app/platform/preferences_store.h"
#include "app/records/offline/offline_store_codec.h"
#include "app/records/offline/opaque_vault_payload.h"
#include "app/storage/zelvane_secure_storage.h"

namespace zelvane {

// Storage keys. The account forms are the user-scoped keys of these
// ("zelvane.user." + id + ".syncOutbox", "zelvane.user." + id + ".opaqueVaultPayload." + key).
inline constexpr std::string_view kOfflineOutboxStorageKey = "zelvane.syncOutbox";
inline constexpr std::string_view kOfflineDraftStorageKeyPrefix = "zelvane.opaqueVaultPayload.";
// The owner of unscoped legacy drafts, written by older session code; read only.
inline constexpr std::string_view kOfflineLegacySessionUserIdKey = "zelvane.session.userId";
// The account form ("zelvane.user." + id + ".packageWriteProtocol") holds the
// package-write protocol last read for the account.
inline constexpr std::string_view kOfflinePackageWriteProtocolKey = "zelvane.packageWriteProtocol";

// A compare-and-swap of the outbox found it changed, or lost its write.
class OfflineStoreConflictException : public ZelvaneException {
 public:
  OfflineStoreConflictException() : ZelvaneException("Offline storage changed concurrently.") {}
};

// The preferences store refused to keep a value or a removal; what it held
// before stays.
class OfflinePreferencesWriteException : public ZelvaneException {
 public:
  OfflinePreferencesWriteException() : ZelvaneException("Offline preferences could not be written.") {}
};

// Throws ArgumentError("key", "Offline storage key must be stable metadata.", key)
// unless `key` matches ^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$.
void validateOfflineStorageKey(std::string_view key);

// What the local account-closure purge needs of the offline store.
class OfflineAccountClosurePurger {
 public:
  virtual ~OfflineAccountClosurePurger() = default;
  // Marks the account closed on this device and removes all its offline
  // data; StateError "Offline account purge did not complete." when anything
  // is left (the account stays closed, so the next touch purges again). The
  // user id must be valid and not blank.
  virtual QCoro::Task<void> purgeOfflineDataForAccount(std::string userId) = 0;
};

// An outbox's items as one shared, immutable list of shared, immutable texts:
// handed from the store to its callers and back without a copy, known to be
// unchanged when it is the very list seen before (one pointer comparison),
// and built anew from the texts of the lists it follows, so that its items
// compare with theirs by identity (sameSyncItem).
using SyncItemList = std::shared_ptr<const std::vector<SyncItem>>;

class OfflineStore : public OfflineAccountClosurePurger {
 public:
  // The account's outbox items in stored order; empty when nothing is stored
  // or the account was closed (its data is purged first).
  virtual QCoro::Task<std::vector<std::string>> pendingSyncItems(std::string userId) = 0;

  // Replaces the account's outbox with `items` only if it still holds exactly
  // `expectedItems` (same texts, same order), else OfflineStoreConflictException
  // with nothing written; also when the write is not read back. A bad item
  // fails with the codec's ArgumentError before anything is written. A blank
  // user id: ArgumentError("userId", "An account is required for snapshot
  // publication."); a closed account: StateError "Offline store was purged for
  // account closure." after purging it. Never retries.
  virtual QCoro::Task<void> replaceSyncItemsIfUnchanged(std::vector<std::string> items,
                                                        std::vector<std::string> expectedItems, std::string userId) = 0;

  // The same two operations over shared lists (never null, nor any of their
  // items). A store that keeps what it last read or wrote answers with that
  // very list while the outbox is unchanged, compares an expected list that
  // is that list by its pointer, and other lists item by item (sameSyncItem). The defaults go through the two
  // operations above, so a store that forwards or interposes on those sees these calls too.
  virtual QCoro::Task<SyncItemList> pendingSyncItemList(std::string userId);
  virtual QCoro::Task<void> replaceSyncItemListIfUnchanged(SyncItemList items, SyncItemList expectedItems,
                                                           std::string userId);

  // The draft under `key` (an asset reference is mapped to its current package
  // reference through the package-sync metadata), or none; none for a closed
  // account. A stored draft that does not decode fails and stays stored.
  virtual QCoro::Task<std::optional<OpaqueVaultPayload>> readEncryptedDraft(std::string key, std::string userId) = 0;

  // Stores the draft under `key` as given, replacing an earlier one; a closed
  // account: StateError "Offline store was purged for account closure.".
  virtual QCoro::Task<void> saveEncryptedDraft(std::string key, OpaqueVaultPayload payload, std::string userId) = 0;

  // The package-write protocol last read for the account (its stable name, a
  // metadata token), kept so that new assets can be written while the server
  // is out of reach; none when none was kept or the account was closed.
  virtual QCoro::Task<std::optional<std::string>> readPackageWriteProtocol(std::string userId) = 0;
  // Keeps `protocol` for the account (none: forgets it). ArgumentError
  // ("userId", "An account is required for its package-write protocol.")
  // for a blank user id (also when reading), the key check's ArgumentError
  // for a protocol that is not a metadata token; a closed
  // account: StateError "Offline store was purged for account closure.".
  virtual QCoro::Task<void> savePackageWriteProtocol(std::optional<std::string> protocol, std::string userId) = 0;
};

// The store over the secure storage facade (default options, plus the
// per-user option set for an account's outbox) and the preferences store.
// Instances over the same platform stores behave as one store: they share the
// data and the process-wide account-closure locks. The platform stores must
// outlive every operation; the store object itself may go away while its
// operations still run.
class SharedPreferencesOfflineStore final : public OfflineStore {
 public:
  SharedPreferencesOfflineStore(ZelvaneSecureStorage& secureStorage, PreferencesStore& preferences);
  ~SharedPreferencesOfflineStore() override;

  QCoro::Task<std::vector<std::string>> pendingSyncItems(std::string userId) override;
  QCoro::Task<void> replaceSyncItemsIfUnchanged(std::vector<std::string> items, std::vector<std::string> expectedItems,
                                                std::string userId) override;
  QCoro::Task<SyncItemList> pendingSyncItemList(std::string userId) override;
  QCoro::Task<void> replaceSyncItemListIfUnchanged(SyncItemList items, SyncItemList expectedItems,
                                                   std::string userId) override;
  QCoro::Task<std::optional<OpaqueVaultPayload>> readEncryptedDraft(std::string key, std::string userId) override;
  QCoro::Task<void> saveEncryptedDraft(std::string key, OpaqueVaultPayload payload, std::string userId) override;
  QCoro::Task<std::optional<std::string>> readPackageWriteProtocol(std::string userId) override;
  QCoro::Task<void> savePackageWriteProtocol(std::optional<std::string> protocol, std::string userId) override;
  QCoro::Task<void> purgeOfflineDataForAccount(std::string userId) override;

 private:
  class Engine;
  std::shared_ptr<Engine> engine_;
};

// A new store with exactly these parts, over the app's platform stores.
std::unique_ptr<SharedPreferencesOfflineStore> createPlatformOfflineStore(ZelvaneSecureStorage& secureStorage,
                                                                          PreferencesStore& preferences);

}  // namespace zelvane
