// The pre-sign-in memory of current recoveries: one intake record per start
// id in the preferences store (JSON text under
// "zelvane.z7.current-recovery-intake.v1.record." + start id), a pointer to
// the active intake ("zelvane.z7.current-recovery-intake.v1.active") and,
// per intake, the 32-byte capability that resumes it at the server, kept in
// the secure store only ("zelvane.z7.current-recovery-intake.v1.capability."
// + start id). No key carries a user id: the intake exists before sign-in.
//
// Writes of one start id run one after another on the named lock
// "current-recovery:" + start id of the registry the root owns, and, once a
// record names its user, under that account's closure lock. Reads take no
// lock; every read reloads the preferences first, so a value written by
// another engine of this installation is seen.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/core/async/named_locks.h"
#include "app/key_authority/z7_local_account_purge.h"
#include "app/recovery/current/current_recovery_intake_record.h"
#include "app/storage/uncoordinated_device_identity_lock.h"
#include "app/storage/z7_local_account_closure_fence.h"

namespace zelvane {

class PreferencesStore;
class ZelvaneSecureStorage;

inline constexpr char kCurrentRecoveryIntakeKeyPrefix[] = "zelvane.z7.current-recovery-intake.v1";
inline constexpr char kCurrentRecoveryActiveKey[] = "zelvane.z7.current-recovery-intake.v1.active";
inline constexpr char kCurrentRecoverySerialLockPrefix[] = "current-recovery:";

class CurrentRecoveryJournal final : public CurrentRecoveryJournalAccountClosurePurger {
 public:
  // The stores and the lock registry outlive the journal and its calls.
  CurrentRecoveryJournal(PreferencesStore& preferences, ZelvaneSecureStorage& storage,
                         std::shared_ptr<NamedLocks> locks);
  CurrentRecoveryJournal(const CurrentRecoveryJournal&) = delete;
  CurrentRecoveryJournal& operator=(const CurrentRecoveryJournal&) = delete;

  // The record of the start id, or none (also when its account is fenced).
  QCoro::Task<std::optional<CurrentRecoveryIntakeRecord>> read(std::string startId);
  QCoro::Task<std::optional<CurrentRecoveryIntakeRecord>> readActive();
  // The first record whose context reserved this trigger, or none.
  QCoro::Task<std::optional<CurrentRecoveryIntakeRecord>> readForTrigger(std::string triggerId);
  // Stores the record after the immutable-binding check; unless it comes
  // from a signed progress answer it becomes the active intake.
  QCoro::Task<void> write(CurrentRecoveryIntakeRecord record, bool fromSignedProgress = false);
  // The capability of a live intake, or none (missing or terminal record).
  QCoro::Task<std::optional<std::string>> readCapability(std::string startId);
  QCoro::Task<void> writeCapability(std::string startId, std::string capability);
  // Clears the capability and the active pointer of an ended active intake;
  // the record stays.
  QCoro::Task<void> clearActiveIfTerminal(std::string startId);
  QCoro::Task<void> purgeForAccountClosure(std::string userId) override;

  // Runs `action` (a callable returning a QCoro::Task) after every earlier
  // action of the start id has finished; a failure never breaks the chain.
  template <typename Action>
  auto synchronized(std::string startId, Action action) {
    std::string name = std::string(kCurrentRecoverySerialLockPrefix) + requireStartId(startId);
    auto inside = [action = std::move(action), name]() mutable {
      return UncoordinatedDeviceIdentityLock{}.synchronized(name, action);
    };
    return locks_->runExclusive(std::move(name), std::move(inside));
  }

 private:
  static std::string requireStartId(const std::string& startId);
  // The preferences after a reload from the platform; a store that cannot be
  // read again fails the operation instead of answering from stale memory.
  PreferencesStore& preferences();
  // Stores the text under the key, reads it back and compares.
  void storeText(const std::string& key, const std::string& text);

  // The steps that run inside the locks, with their inputs copied in.
  QCoro::Task<void> writeUnderClosureLock(CurrentRecoveryIntakeRecord record, bool fromSignedProgress);
  QCoro::Task<void> writeRecord(CurrentRecoveryIntakeRecord record, bool fromSignedProgress);
  QCoro::Task<void> writeCapabilityLocked(std::string startId, std::string capability);
  QCoro::Task<void> storeCapability(std::string startId, std::string capability, std::optional<std::string> userId);
  QCoro::Task<void> clearActiveLocked(std::string startId);
  QCoro::Task<void> purgeLocked(std::string userId);

  PreferencesStore& preferences_;
  ZelvaneSecureStorage& storage_;
  std::shared_ptr<NamedLocks> locks_;
  Z7LocalAccountClosureFence fence_;
};

}  // namespace zelvane
