// Remembers, per user, the one owner-key operation in flight, so an
// interrupted onboarding or password change can be resumed, finished or
// cleaned up after a restart. Every step runs under the user's account-closure
// lock; a purged account stays fenced.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/storage/z7_local_account_closure_fence.h"
#include "app/vault_crypto/owner_key/store/z7_owner_key_operation_journal_record.h"

namespace zelvane {

class ZelvaneSecureStorage;

inline constexpr std::string_view kZ7OwnerKeyJournalStorageKey = "zelvane.vault.z7OperationJournal.v1";

// The role the password-change transaction receives.
class Z7OwnerKeyOperationJournal {
 public:
  virtual ~Z7OwnerKeyOperationJournal() = default;
  virtual QCoro::Task<std::optional<Z7OwnerKeyOperationJournalRecord>> read(std::string userId) = 0;
  virtual QCoro::Task<void> write(Z7OwnerKeyOperationJournalRecord record) = 0;
  virtual QCoro::Task<void> clear(std::string operationId, std::string userId) = 0;
  virtual QCoro::Task<void> markProviderCommitAttempted(std::string operationId, std::string userId) = 0;
  virtual QCoro::Task<void> markProviderCommitted(std::string operationId, std::string userId) = 0;
};

// The role the local account-closure purger reaches.
class Z7OwnerKeyOperationJournalAccountClosurePurger {
 public:
  virtual ~Z7OwnerKeyOperationJournalAccountClosurePurger() = default;
  virtual QCoro::Task<void> purgeZ7OwnerKeyJournalForAccount(std::string userId) = 0;
};

class SecureZ7OwnerKeyOperationJournal final : public Z7OwnerKeyOperationJournal,
                                               public Z7OwnerKeyOperationJournalAccountClosurePurger {
 public:
  explicit SecureZ7OwnerKeyOperationJournal(ZelvaneSecureStorage& storage) : storage_(storage), fence_(storage) {}

  QCoro::Task<std::optional<Z7OwnerKeyOperationJournalRecord>> read(std::string userId) override;
  QCoro::Task<void> write(Z7OwnerKeyOperationJournalRecord record) override;
  QCoro::Task<void> clear(std::string operationId, std::string userId) override;
  QCoro::Task<void> markProviderCommitAttempted(std::string operationId, std::string userId) override;
  QCoro::Task<void> markProviderCommitted(std::string operationId, std::string userId) override;
  QCoro::Task<void> purgeZ7OwnerKeyJournalForAccount(std::string userId) override;

 private:
  QCoro::Task<std::optional<Z7OwnerKeyOperationJournalRecord>> readLocked(std::string userId);
  QCoro::Task<std::optional<Z7OwnerKeyOperationJournalRecord>> readStored(std::string userId);
  QCoro::Task<void> writeLocked(Z7OwnerKeyOperationJournalRecord record);
  QCoro::Task<void> clearLocked(std::string operationId, std::string userId);
  QCoro::Task<void> advanceLocked(Z7OwnerKeyOperationCheckpoint from, Z7OwnerKeyOperationCheckpoint to,
                                  std::string operationId, std::string userId);
  QCoro::Task<void> purgeLocked(std::string userId);
  QCoro::Task<void> ensureAccountIsOpen(std::string userId, bool cleanup = false);
  QCoro::Task<void> deleteJournal(std::string userId);

  ZelvaneSecureStorage& storage_;
  Z7LocalAccountClosureFence fence_;
};

// The journal over the facade, with its own closure fence.
std::unique_ptr<SecureZ7OwnerKeyOperationJournal> createZ7OwnerKeyOperationJournal(ZelvaneSecureStorage& storage);

// The user's storage key, after checking the user id as a canonical UUID.
std::string z7OwnerKeyJournalStorageKey(std::string_view userId);
// The record of a stored text (std::nullopt when empty), which must belong to
// the user; any failure is StateError("Stored Z7 owner-key journal is invalid.").
std::optional<Z7OwnerKeyOperationJournalRecord> decodeZ7OwnerKeyJournal(std::string_view text, std::string_view userId);

}  // namespace zelvane
