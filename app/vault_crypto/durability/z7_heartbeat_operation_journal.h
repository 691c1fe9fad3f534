// The one check-in of a user that is in flight, kept in the secure store so
// that the next run of the check-in executor can settle a check-in cut off
// at any step: the whole plan (one child per re-sealed beneficiary pack with
// its encrypted packages), the step reached, the time of the last progress
// and, once the Key Authority commit is about to leave, the exact commit
// body for a byte-identical replay. Writes that would change a pending plan,
// skip a step or discard a record the step does not allow are refused. Every
// operation runs under the user's account-closure lock; after an account
// closure the journal is purged and stays purged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>

#include "app/core/json.h"
#include "app/core/utc_instant.h"
#include "app/storage/z7_local_account_closure_fence.h"

namespace zelvane {

class ZelvaneSecureStorage;

// "zelvane.vault.z7HeartbeatJournal.v1"; the stored key is that name, ".",
// the normalised user id, scoped to the user.
inline constexpr char kZ7HeartbeatJournalKeyName[] = "zelvane.vault.z7HeartbeatJournal.v1";
inline constexpr std::int64_t kZ7HeartbeatJournalMaxProgressEpochMs = 8640000000000000;
inline constexpr std::size_t kZ7HeartbeatJournalMaxCommitBodyLength = 8192;

enum class Z7HeartbeatJournalState {
  localPrepared,
  prepareSent,
  remotePrepared,
  keyAuthorityCommitSent,
  legacySafetyHold
};

// "LOCAL_PREPARED", "PREPARE_SENT", "REMOTE_PREPARED",
// "KEY_AUTHORITY_COMMIT_SENT", "SAFETY_HOLD".
std::string_view z7HeartbeatJournalStateWireValue(Z7HeartbeatJournalState state);
std::optional<Z7HeartbeatJournalState> z7HeartbeatJournalStateFromWireValue(std::string_view text);

// Why the executor gives up a pending record; the journal only decides
// whether the reason fits the step reached. Never stored.
enum class Z7HeartbeatJournalDiscardReason {
  neverSent,
  definitiveRejection,
  holdConfirmed,
  keyAuthorityCommitRecovered,
  notVisibleToSession,
  serverOpen,
  serverTerminal,
  committedElsewhere,
};

// Whether a record of `version` in `state` may be discarded for `reason`.
bool z7HeartbeatJournalDiscardAllowed(std::int64_t version, Z7HeartbeatJournalState state,
                                      Z7HeartbeatJournalDiscardReason reason);

// One encrypted package bound into a child's pack.
class Z7HeartbeatJournalPackage {
 public:
  // FormatException "encryptedPackageId must be a canonical lowercase
  // UUID.", "assetRef must not be empty.", "Z7 heartbeat package binding is
  // invalid." (key id, size) or the digest's message for ciphertextObjectSha256.
  Z7HeartbeatJournalPackage(std::string encryptedPackageId, std::string assetRef, std::string packageKeyId,
                            std::string ciphertextObjectSha256, std::int64_t ciphertextObjectSizeBytes);

  // Exactly "encrypted_package_id", "asset_ref", "package_key_id",
  // "ciphertext_object_sha256", "ciphertext_object_size_bytes".
  static Z7HeartbeatJournalPackage fromJson(const Json& json);
  Json toJson() const;

  const std::string& encryptedPackageId() const { return encryptedPackageId_; }
  const std::string& assetRef() const { return assetRef_; }
  const std::string& packageKeyId() const { return packageKeyId_; }
  const std::string& ciphertextObjectSha256() const { return ciphertextObjectSha256_; }
  std::int64_t ciphertextObjectSizeBytes() const { return ciphertextObjectSizeBytes_; }

  bool operator==(const Z7HeartbeatJournalPackage&) const = default;

 private:
  std::string encryptedPackageId_;
  std::string assetRef_;
  std::string packageKeyId_;
  std::string ciphertextObjectSha256_;
  std::int64_t ciphertextObjectSizeBytes_;
};

// One beneficiary pack re-sealed by the check-in.
class Z7HeartbeatJournalChild {
 public:
  struct Fields {
    std::string childOperationId;
    std::string childIdempotencyKey;
    std::string materialId;
    std::string stablePackId;
    std::string beneficiaryId;
    std::string stablePackRootSha256;
    std::int64_t stablePackByteSize = 0;
    std::string packEnvelopeContextSha256;
    std::string packEnvelopeCiphertextBase64Url;
    std::string packEnvelopeSha256;
    std::string shareBCommitmentSha256;
    std::string beneficiaryKeyCommitmentSha256;
    std::int64_t materialGeneration = 0;
    std::int64_t timeLockRound = 0;
    UtcInstant timeLockNotBefore;
    std::string timeLockCiphertextBase64Url;
    std::string beneficiaryPackWrapContextSha256;
    std::string beneficiaryPackWrapCiphertextBase64Url;
    std::vector<Z7HeartbeatJournalPackage> packages;
  };

  // Runs every construction check (messages in the implementation's table).
  explicit Z7HeartbeatJournalChild(Fields fields);

  // The 19 keys in their order; "time_lock_not_before" as
  // YYYY-MM-DDTHH:MM:SS.mmm[uuu]Z.
  static Z7HeartbeatJournalChild fromJson(const Json& json);
  Json toJson() const;

  const Fields& fields() const { return fields_; }
  const std::string& childOperationId() const { return fields_.childOperationId; }
  const std::string& childIdempotencyKey() const { return fields_.childIdempotencyKey; }
  const std::string& materialId() const { return fields_.materialId; }
  const std::string& stablePackId() const { return fields_.stablePackId; }
  const std::vector<Z7HeartbeatJournalPackage>& packages() const { return fields_.packages; }

 private:
  Fields fields_;
};

// The journalled check-in. Immutable; every construction runs the checks.
class Z7HeartbeatJournalRecord {
 public:
  struct Fields {
    std::string ownerId;
    std::string operationId;
    std::string idempotencyKey;
    std::int64_t expectedGeneration = 0;
    std::int64_t ownerReleaseGeneration = 0;
    std::int64_t frequencyDays = 0;
    Z7HeartbeatJournalState state = Z7HeartbeatJournalState::localPrepared;
    std::vector<Z7HeartbeatJournalChild> children;
    std::int64_t version = 3;
    std::optional<UtcInstant> lastProgressAt;
    std::optional<std::string> keyAuthorityCommitBodyBase64Url;
    std::optional<std::string> keyAuthorityCommitBodySha256;
  };

  explicit Z7HeartbeatJournalRecord(Fields fields);

  // Versions 1, 2 and 3 with their exact key sets.
  static Z7HeartbeatJournalRecord fromJson(const Json& json);
  // StateError "Z7 heartbeat journal progress time is required." for a
  // version-2 or -3 record without a progress time.
  Json toJson() const;
  // The plan without "state", progress time and commit body.
  Json immutableJson() const;
  // The same plan, version 3, in `state` at `at`, with the given body pair
  // when either is given, else the record's own. StateError "Legacy Z7
  // heartbeat journal records are read-only." for a version-1 record.
  Z7HeartbeatJournalRecord withState(Z7HeartbeatJournalState state, UtcInstant at,
                                     std::optional<std::string> keyAuthorityCommitBodyBase64Url = std::nullopt,
                                     std::optional<std::string> keyAuthorityCommitBodySha256 = std::nullopt) const;
  // The server acknowledged the prepare.
  bool isAcknowledged() const;

  const Fields& fields() const { return fields_; }
  std::int64_t version() const { return fields_.version; }
  const std::string& ownerId() const { return fields_.ownerId; }
  const std::string& operationId() const { return fields_.operationId; }
  const std::string& idempotencyKey() const { return fields_.idempotencyKey; }
  std::int64_t expectedGeneration() const { return fields_.expectedGeneration; }
  std::int64_t ownerReleaseGeneration() const { return fields_.ownerReleaseGeneration; }
  std::int64_t frequencyDays() const { return fields_.frequencyDays; }
  Z7HeartbeatJournalState state() const { return fields_.state; }
  const std::vector<Z7HeartbeatJournalChild>& children() const { return fields_.children; }
  const std::optional<UtcInstant>& lastProgressAt() const { return fields_.lastProgressAt; }
  const std::optional<std::string>& keyAuthorityCommitBodyBase64Url() const {
    return fields_.keyAuthorityCommitBodyBase64Url;
  }
  const std::optional<std::string>& keyAuthorityCommitBodySha256() const {
    return fields_.keyAuthorityCommitBodySha256;
  }

 private:
  Fields fields_;
};

class Z7HeartbeatOperationJournal {
 public:
  virtual ~Z7HeartbeatOperationJournal() = default;

  virtual QCoro::Task<std::optional<Z7HeartbeatJournalRecord>> read(std::string userId) = 0;
  // Stores a new plan in LOCAL_PREPARED at `at`; the identical plan again
  // writes nothing.
  virtual QCoro::Task<void> writePrepared(Z7HeartbeatJournalRecord record, UtcInstant at) = 0;
  virtual QCoro::Task<void> markPrepareSent(UtcInstant at, std::string operationId, std::string userId) = 0;
  virtual QCoro::Task<void> markRemotePrepared(UtcInstant at, std::string operationId, std::string userId) = 0;
  virtual QCoro::Task<void> markKeyAuthorityCommitSent(UtcInstant at, std::string keyAuthorityCommitBodyBase64Url,
                                                       std::string keyAuthorityCommitBodySha256,
                                                       std::string operationId, std::string userId) = 0;
  virtual QCoro::Task<void> discard(std::string operationId, Z7HeartbeatJournalDiscardReason reason,
                                    std::string userId) = 0;
  virtual QCoro::Task<void> clear(std::string operationId, std::string userId) = 0;
};

class Z7HeartbeatOperationJournalAccountClosurePurger {
 public:
  virtual ~Z7HeartbeatOperationJournalAccountClosurePurger() = default;
  virtual QCoro::Task<void> purgeZ7HeartbeatJournalForAccount(std::string userId) = 0;
};

// The journal over the secure-storage facade; it keeps nothing in memory.
class SecureZ7HeartbeatOperationJournal final : public Z7HeartbeatOperationJournal,
                                                public Z7HeartbeatOperationJournalAccountClosurePurger {
 public:
  // The storage must outlive the journal.
  explicit SecureZ7HeartbeatOperationJournal(ZelvaneSecureStorage& storage) : storage_(storage), fence_(storage) {}

  QCoro::Task<std::optional<Z7HeartbeatJournalRecord>> read(std::string userId) override;
  QCoro::Task<void> writePrepared(Z7HeartbeatJournalRecord record, UtcInstant at) override;
  QCoro::Task<void> markPrepareSent(UtcInstant at, std::string operationId, std::string userId) override;
  QCoro::Task<void> markRemotePrepared(UtcInstant at, std::string operationId, std::string userId) override;
  QCoro::Task<void> markKeyAuthorityCommitSent(UtcInstant at, std::string keyAuthorityCommitBodyBase64Url,
                                               std::string keyAuthorityCommitBodySha256, std::string operationId,
                                               std::string userId) override;
  QCoro::Task<void> discard(std::string operationId, Z7HeartbeatJournalDiscardReason reason,
                            std::string userId) override;
  QCoro::Task<void> clear(std::string operationId, std::string userId) override;
  QCoro::Task<void> purgeZ7HeartbeatJournalForAccount(std::string userId) override;

 private:
  QCoro::Task<std::optional<Z7HeartbeatJournalRecord>> readStored(std::string userId);
  QCoro::Task<std::optional<Z7HeartbeatJournalRecord>> readLocked(std::string userId);
  QCoro::Task<void> writeRecord(Z7HeartbeatJournalRecord record);
  QCoro::Task<void> requireNotFenced(std::string userId);
  QCoro::Task<Z7HeartbeatJournalRecord> requireStoredOperation(std::string operationId, std::string userId);
  QCoro::Task<void> writePreparedLocked(Z7HeartbeatJournalRecord candidate);
  QCoro::Task<void> transitionLocked(Z7HeartbeatJournalState from, Z7HeartbeatJournalState to, bool refresh,
                                     UtcInstant at, std::optional<std::string> body, std::optional<std::string> digest,
                                     std::string operationId, std::string userId);
  QCoro::Task<void> discardLocked(std::string operationId, Z7HeartbeatJournalDiscardReason reason, std::string userId);
  QCoro::Task<void> clearLocked(std::string operationId, std::string userId);
  QCoro::Task<void> purgeLocked(std::string userId);

  ZelvaneSecureStorage& storage_;
  Z7LocalAccountClosureFence fence_;
};

// Gives up the record of a check-in whose run failed before the server
// accepted its prepare: with `neverSent` from LOCAL_PREPARED, with
// `definitiveRejection` from PREPARE_SENT, when the stored record is of that
// operation and not of version 1; any other record stays. Never fails.
QCoro::Task<void> discardZ7HeartbeatJournalNeverSent(std::shared_ptr<Z7HeartbeatOperationJournal> journal,
                                                     std::string operationId, std::string userId);

// The journal over `storage` (which must outlive it), with the fence's
// process-wide named lock over the device-identity lock.
std::shared_ptr<SecureZ7HeartbeatOperationJournal> createZ7HeartbeatOperationJournal(ZelvaneSecureStorage& storage);

// "zelvane.user.<id>.vault.z7HeartbeatJournal.v1.<id>" for the normalised id.
std::string z7HeartbeatJournalStorageKey(std::string_view userId);

}  // namespace zelvane
