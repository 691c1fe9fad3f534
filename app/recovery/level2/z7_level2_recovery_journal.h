// The on-device memory of level-2 recoveries, one per recovery trigger: the
// record (z7_level2_recovery_record.h), the write-once claim reservation
// checkpoint, the single-use capabilities and bearer material each stage
// hands to the next, and the owner-key step's candidate continuation. Every
// value lives in the secure store under keys that begin
// "zelvane.z7.level2-recovery.v1"; the hosted-auth tokens are held in memory
// only and are lost with the process.
//
// Exclusion: every account-bound read and write runs under the account's
// closure lock (Z7LocalAccountClosureFence); record and checkpoint writes also
// under the trigger's claim-reservation lock "z7-level2-claim-reservation:" +
// trigger id, and a drive of a trigger under "z7-level2-authentication-reset:"
// + trigger id, both named locks of the registry the root owns. Reads of a
// closed account never fail: they answer nothing and delete what they would
// have read.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QCoroTask>

#include "app/api/recovery/zelvane_z7_level2_capability_phase.h"
#include "app/core/async/named_locks.h"
#include "app/key_authority/z7_local_account_purge.h"
#include "app/recovery/level2/z7_level2_completion_probe.h"
#include "app/recovery/level2/z7_level2_recovery_record.h"
#include "app/recovery/level2/z7_level2_sealed_auth_session.h"
#include "app/storage/uncoordinated_device_identity_lock.h"
#include "app/storage/z7_local_account_closure_fence.h"

namespace zelvane {

class ZelvaneSecureStorage;

inline constexpr char kZ7Level2RecoveryKeyPrefix[] = "zelvane.z7.level2-recovery.v1";
inline constexpr char kZ7Level2ClaimReservationLockPrefix[] = "z7-level2-claim-reservation:";
inline constexpr char kZ7Level2AuthenticationResetLockPrefix[] = "z7-level2-authentication-reset:";

class Z7Level2RecoveryJournal final : public Z7Level2RecoveryJournalAccountClosurePurger,
                                      public Z7Level2ContinuationJournal {
 public:
  // The storage and the lock registry outlive the journal and its calls.
  Z7Level2RecoveryJournal(ZelvaneSecureStorage& storage, std::shared_ptr<NamedLocks> locks);
  // Zeroes the hosted-auth tokens still held in memory.
  ~Z7Level2RecoveryJournal() override;
  Z7Level2RecoveryJournal(const Z7Level2RecoveryJournal&) = delete;
  Z7Level2RecoveryJournal& operator=(const Z7Level2RecoveryJournal&) = delete;

  // Every operation taking a trigger id first requires a canonical UUID
  // ("triggerId must be a canonical lowercase UUID.").

  // The trigger's record snapshot (the checkpoint's record while the public
  // record is at targetPrepared or claimReserved), or none.
  QCoro::Task<std::optional<Z7Level2RecoveryRecord>> read(std::string triggerId);
  // Stores the record and makes its trigger active; past claimReserved the
  // checkpoint is deleted.
  QCoro::Task<void> write(Z7Level2RecoveryRecord record);
  // Stores the claim reservation checkpoint, write-once.
  QCoro::Task<void> writeClaimReservation(Z7Level2RecoveryRecord record, std::string resumeToken);
  QCoro::Task<std::optional<std::string>> readActiveTriggerId();

  QCoro::Task<std::optional<std::string>> readResumeToken(std::string triggerId);
  QCoro::Task<std::optional<std::string>> readPhaseCapability(ZelvaneZ7Level2CapabilityPhase phase,
                                                              std::string triggerId);
  QCoro::Task<void> writePhaseCapability(ZelvaneZ7Level2CapabilityPhase phase, std::string triggerId,
                                         std::string capability);
  QCoro::Task<std::optional<std::string>> readRecoveryCanonicalEmail(std::string triggerId);
  QCoro::Task<void> writeRecoverySession(std::string accessToken, std::string canonicalEmail, std::string triggerId);
  QCoro::Task<std::optional<std::string>> readRecoverySessionAccessToken(std::string triggerId);
  QCoro::Task<void> writeRecoveryTokenHash(std::string triggerId, std::string tokenHash);
  QCoro::Task<void> writeFreshSupabaseAccessToken(std::string triggerId, std::string accessToken);
  QCoro::Task<std::optional<std::string>> readFreshSupabaseAccessToken(std::string triggerId);
  QCoro::Task<void> writeFreshSupabaseRefreshToken(std::string triggerId, std::string refreshToken);
  QCoro::Task<std::optional<std::string>> readFreshSupabaseRefreshToken(std::string triggerId);
  QCoro::Task<void> writeSealedAuthSession(Z7Level2SealedAuthSession session, std::string triggerId);
  QCoro::Task<std::optional<Z7Level2SealedAuthSession>> readSealedAuthSession(std::string triggerId);
  // The intent of a password change, stored before the change is sent and
  // kept until the trigger's secrets are cleared; a stored text that is no
  // intent fails the read.
  QCoro::Task<void> writePasswordChangeIntent(std::string triggerId, Z7Level2PasswordChangeIntent intent);
  QCoro::Task<std::optional<Z7Level2PasswordChangeIntent>> readPasswordChangeIntent(std::string triggerId);

  QCoro::Task<std::optional<Z7Level2CandidateContinuation>> readCandidateContinuation(std::string triggerId) override;
  QCoro::Task<void> writeCandidateContinuation(std::string triggerId,
                                               Z7Level2CandidateContinuation continuation) override;

  // Deletes every secret of the trigger; the record stays.
  QCoro::Task<void> clearSecrets(std::string triggerId);
  // Deletes the secrets and the record.
  QCoro::Task<void> discardTrigger(std::string triggerId);
  QCoro::Task<void> deleteLegacySupabaseBearerKeys(std::string triggerId);

  // Runs `action` (a callable returning a QCoro::Task) under the trigger's
  // authentication-reset lock: one drive per trigger at a time.
  template <typename Action>
  auto synchronizedAuthenticationReset(std::string triggerId, Action action) {
    std::string name = std::string(kZ7Level2AuthenticationResetLockPrefix) + requireTrigger(triggerId);
    auto inside = [action = std::move(action), name]() mutable {
      return UncoordinatedDeviceIdentityLock{}.synchronized(name, action);
    };
    return locks_->runExclusive(std::move(name), std::move(inside));
  }

  // Marks the account fenced, deletes every record and secret of its
  // triggers and the active trigger when it names one of them, then proves
  // both. Every later read of the user's triggers answers nothing and every
  // write fails with "Z7 Level 2 journal was purged for account closure.".
  QCoro::Task<void> purgeForAccountClosure(std::string userId) override;

 private:
  using Step = std::function<QCoro::Task<void>()>;
  template <typename Value>
  using ReadStep = std::function<QCoro::Task<std::optional<Value>>()>;

  static std::string requireTrigger(const std::string& triggerId);

  // The owner map: binding a trigger to a second user fails.
  std::optional<std::string> knownOwner(const std::string& triggerId) const;
  void bindOwner(const std::string& triggerId, const std::string& userId);
  // Purged in this process or fenced in the store.
  QCoro::Task<bool> isAccountFenced(std::string userId);

  // The stored forms, without locks; a corrupt text fails.
  QCoro::Task<std::optional<Z7Level2RecoveryRecord>> readPublicRecord(std::string triggerId);
  QCoro::Task<std::optional<Z7Level2ClaimReservationCheckpoint>> readCheckpoint(std::string triggerId);
  // The public record, or the checkpoint's record while the public one has
  // not moved past claimReserved.
  QCoro::Task<std::optional<Z7Level2RecoveryRecord>> snapshot(std::string triggerId);
  QCoro::Task<std::optional<Z7Level2RecoveryRecord>> readLocked(std::string owner, std::string triggerId);

  template <typename Value>
  QCoro::Task<std::optional<Value>> accountBoundRead(std::string triggerId, ReadStep<Value> readStep, Step cleanupStep);
  template <typename Value>
  QCoro::Task<std::optional<Value>> accountBoundReadLocked(std::string owner, ReadStep<Value> readStep,
                                                           Step cleanupStep);
  QCoro::Task<void> accountBoundWrite(std::string triggerId, Step writeStep);
  QCoro::Task<void> accountBoundWriteLocked(std::string owner, Step writeStep);
  QCoro::Task<void> underClaimReservationLock(std::string triggerId, Step action);

  QCoro::Task<void> writeLocked(Z7Level2RecoveryRecord record);
  QCoro::Task<void> storePublicRecord(Z7Level2RecoveryRecord record);
  QCoro::Task<void> claimReservationLocked(Z7Level2RecoveryRecord record, std::string resumeToken);
  QCoro::Task<void> storeClaimReservation(Z7Level2RecoveryRecord record, std::string resumeToken);
  QCoro::Task<std::optional<std::string>> readStoredSecret(std::string key);
  QCoro::Task<std::optional<std::string>> readResumeTokenStep(std::string triggerId);
  template <typename Record>
  QCoro::Task<std::optional<Record>> readStoredObject(std::string triggerId, std::string key, const char* notAnObject);
  QCoro::Task<void> writeStoredText(std::string triggerId, std::string key, std::string text);
  QCoro::Task<void> writeCandidateContinuationStep(std::string triggerId, Z7Level2CandidateContinuation continuation);
  QCoro::Task<void> writeRecoverySessionStep(std::string triggerId, std::string accessToken,
                                             std::string canonicalEmail);
  // The in-memory token of the trigger; when there is none, the legacy key
  // of the same name (if any) is deleted.
  QCoro::Task<std::optional<std::string>> memoryTokenOrDropLegacy(std::map<std::string, std::string>* tokens,
                                                                  std::string triggerId,
                                                                  std::optional<std::string> legacyKey);
  QCoro::Task<void> keepMemoryToken(std::map<std::string, std::string>* tokens, std::string triggerId,
                                    std::string token, std::optional<std::string> legacyKey);
  QCoro::Task<void> dropMemoryToken(std::map<std::string, std::string>* tokens, std::string triggerId);
  void dropBearerMemory(const std::string& triggerId);
  QCoro::Task<void> clearBearerMaterial(std::string triggerId);
  QCoro::Task<void> clearSecretsSteps(std::string triggerId);
  // The active trigger through the store's cleanup read, for the clearing
  // and purge paths; a stored value that is not a canonical UUID fails.
  QCoro::Task<std::optional<std::string>> readActiveTriggerForCleanup();
  QCoro::Task<void> discardLocked(std::string owner, std::string triggerId);
  QCoro::Task<void> purgeLocked(std::string userId);
  QCoro::Task<std::vector<std::string>> listRecordKeysOf(std::string userId);

  ZelvaneSecureStorage& storage_;
  std::shared_ptr<NamedLocks> locks_;
  Z7LocalAccountClosureFence fence_;
  // Trigger id to the user id that owns it; never rebound to another user.
  std::map<std::string, std::string> triggerOwners_;
  std::set<std::string> purgedUsers_;
  // Bearer material per trigger, in memory only.
  std::map<std::string, std::string> recoveryTokenHashes_;
  std::map<std::string, std::string> recoverySessionAccessTokens_;
  std::map<std::string, std::string> freshAccessTokens_;
  std::map<std::string, std::string> freshRefreshTokens_;
};

}  // namespace zelvane
