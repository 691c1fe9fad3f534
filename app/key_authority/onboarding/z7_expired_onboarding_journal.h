// Remembers, per user, the one held onboarding operation whose expired
// completion the device is running, so that a crash or a lost answer never
// leads to a second, different completion and the next start can finish the
// local cleanup. At most one write-once record per user in the secure store,
// every operation under the user's account-closure lock; once the account is
// fenced, reads delete what they find and writes are refused.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/api/owner_key/zelvane_z7_owner_key_operation.h"
#include "app/core/json.h"
#include "app/storage/z7_local_account_closure_fence.h"

namespace zelvane {

class ZelvaneSecureStorage;

inline constexpr char kZ7ExpiredOnboardingJournalVersion[] = "z7-expired-onboarding-journal-v1";
inline constexpr char kZ7ExpiredOnboardingJournalKeyPrefix[] = "zelvane.z7.expiredOnboardingJournal.v1.";

class Z7ExpiredOnboardingJournalRecord {
 public:
  struct Fields {
    std::string ownerId;
    std::string operationId;
    std::string candidateOwnerKeyId;
    std::string originalBodySha256;
    std::int64_t heldRevision = 1;
  };

  // Unchecked; write() and fromJson() check.
  explicit Z7ExpiredOnboardingJournalRecord(Fields fields) : fields_(std::move(fields)) {}

  // Exactly the six members in order: "version", "owner_id", "operation_id",
  // "candidate_owner_key_id", "original_body_sha256", "held_revision".
  Json toJson() const;
  // FormatException "Terminal onboarding journal is invalid." for the member
  // count, version or revision; "<key> must be a canonical lowercase UUID."
  // for the ids in order; the base64url reader's message for the digest.
  static Z7ExpiredOnboardingJournalRecord fromJson(const Json& json);
  // FormatException "Terminal onboarding journal differs from its original
  // operation." unless the operation is the record's at the held revision
  // with the original canonical request.
  void requireOperation(const ZelvaneZ7OwnerKeyOperation& operation) const;

  const Fields& fields() const { return fields_; }
  const std::string& ownerId() const { return fields_.ownerId; }
  const std::string& operationId() const { return fields_.operationId; }
  const std::string& candidateOwnerKeyId() const { return fields_.candidateOwnerKeyId; }

 private:
  Fields fields_;
};

class Z7ExpiredOnboardingJournal {
 public:
  virtual ~Z7ExpiredOnboardingJournal() = default;
  virtual QCoro::Task<std::optional<Z7ExpiredOnboardingJournalRecord>> read(std::string userId) = 0;
  virtual QCoro::Task<void> write(Z7ExpiredOnboardingJournalRecord record) = 0;
  virtual QCoro::Task<void> clear(std::string operationId, std::string userId) = 0;
  virtual QCoro::Task<void> purgeForAccount(std::string userId) = 0;
};

class SecureZ7ExpiredOnboardingJournal final : public Z7ExpiredOnboardingJournal {
 public:
  // The storage must outlive the journal.
  explicit SecureZ7ExpiredOnboardingJournal(ZelvaneSecureStorage& storage) : storage_(storage), fence_(storage) {}

  // None once the account is fenced (the stored text is deleted first).
  QCoro::Task<std::optional<Z7ExpiredOnboardingJournalRecord>> read(std::string userId) override;
  // Accepts the identical record again; StateError "Account closure fences
  // terminal journal writes.", "Pending terminal journal is immutable." or
  // "Terminal journal write was not retained.".
  QCoro::Task<void> write(Z7ExpiredOnboardingJournalRecord record) override;
  // StateError "Terminal journal cleanup operation changed." for a record of
  // another operation (kept), "Terminal journal cleanup was not retained.".
  QCoro::Task<void> clear(std::string operationId, std::string userId) override;
  // Fences the account and deletes the record; StateError "Terminal journal
  // account purge was not retained." when the key survives.
  QCoro::Task<void> purgeForAccount(std::string userId) override;

 private:
  QCoro::Task<std::optional<Z7ExpiredOnboardingJournalRecord>> readPrivate(std::string userId);
  QCoro::Task<std::optional<Z7ExpiredOnboardingJournalRecord>> readLocked(std::string userId);
  QCoro::Task<void> writeLocked(Z7ExpiredOnboardingJournalRecord record);
  QCoro::Task<void> clearLocked(std::string operationId, std::string userId);
  QCoro::Task<void> purgeLocked(std::string userId);

  ZelvaneSecureStorage& storage_;
  Z7LocalAccountClosureFence fence_;
};

// "zelvane.z7.expiredOnboardingJournal.v1." + lowercase hex SHA-256 of the
// user id; FormatException "userId must be a canonical lowercase UUID.".
std::string z7ExpiredOnboardingJournalStorageKey(std::string_view userId);

}  // namespace zelvane
