// The single driver of current recoveries on an installation that is not
// signed in: it starts an intake for the account e-mail, verifies the e-mail
// proof, prepares this installation as the level-2 recovery target, submits
// the device-signed recovery request, follows the server's progress,
// withdraws or restarts the intake, starts the identity-verified claim and
// hands a live intake over to the level-2 recovery.
//
// Every step is pinned in the current-recovery journal after each server
// answer passed its checks, so a failure between a server call and its
// journal write is repaired by the next call: it repeats the same
// idempotency keys (start, verification, reissue and request ids) with the
// same capability. Every answer is checked against what was pinned.
//
// Every public operation runs on the process-wide chain
// "current-recovery-operation" (a name of the lock registry the root owns):
// it starts after every earlier operation of any coordinator has finished,
// succeeded or failed, and its failure reaches its caller alone. The
// journal's own locks apply beneath.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/api/recovery/current_recovery_challenge.h"
#include "app/api/recovery/current_recovery_receipt.h"
#include "app/api/recovery/zelvane_recovery_claim_records.h"
#include "app/core/async/named_locks.h"
#include "app/core/bytes.h"
#include "app/recovery/current/current_recovery_intake_record.h"
#include "app/recovery/current/recovery_public_link_route.h"
#include "app/storage/uncoordinated_device_identity_lock.h"

namespace zelvane {

class Clock;
class CurrentRecoveryJournal;
class DeviceSigningKeyStore;
class KeyAuthorityExistingRecipientBridge;
class SecureRandom;
class Z7Level2RecoveryCoordinator;
class Z7Level2RecoveryJournal;
class Z7Level2RecoveryRecord;
class ZelvaneApiClient;

inline constexpr char kCurrentRecoveryOperationChain[] = "current-recovery-operation";

class CurrentRecoveryCoordinator {
 public:
  // Every collaborator outlives the coordinator, and the coordinator
  // outlives every operation it was asked for. The lock registry is the
  // root's one registry, shared with the journals.
  CurrentRecoveryCoordinator(ZelvaneApiClient& api, DeviceSigningKeyStore& signingKeys,
                             KeyAuthorityExistingRecipientBridge& bridge, Z7Level2RecoveryCoordinator& level2,
                             Z7Level2RecoveryJournal& level2Journal, CurrentRecoveryJournal& journal,
                             const Clock& clock, SecureRandom& random, std::shared_ptr<NamedLocks> locks);
  CurrentRecoveryCoordinator(const CurrentRecoveryCoordinator&) = delete;
  CurrentRecoveryCoordinator& operator=(const CurrentRecoveryCoordinator&) = delete;

  // Starts an intake for the e-mail as typed, or asks for a fresh
  // verification e-mail of the active one. The active intake record.
  QCoro::Task<CurrentRecoveryIntakeRecord> start(std::string email);
  // Verifies the e-mail proof as typed (43 characters of base64url) and goes
  // on to the target and the signed request. The record after that step.
  QCoro::Task<CurrentRecoveryIntakeRecord> verifyEmail(std::string emailProof);
  // Goes on to the target and the signed request with the stored capability.
  QCoro::Task<CurrentRecoveryIntakeRecord> confirmPrepared();
  // Withdraws an intake that has no receipt yet; the withdrawn record.
  QCoro::Task<CurrentRecoveryIntakeRecord> withdraw();
  // The active record, refreshed through a signed progress call when it has
  // a target; or none.
  QCoro::Task<std::optional<CurrentRecoveryIntakeRecord>> refreshPage();
  // As refreshPage for the screen's first load; it answers once the record
  // remembered by hasProvenKycRecoveryNotice when that still describes the
  // active intake, and keeps a terminal stored state (other than "STALE")
  // when the progress call fails.
  QCoro::Task<std::optional<CurrentRecoveryIntakeRecord>> reopen();
  // None when the active intake (this start id) had ended and was cleared;
  // else the active record unchanged.
  QCoro::Task<std::optional<CurrentRecoveryIntakeRecord>> restartAfterTerminal(std::string startId);
  // Cancels an intake in grace whose identity verification came too early,
  // through the signed restart withdrawal, and clears it: none. A record
  // when there is nothing to restart.
  QCoro::Task<std::optional<CurrentRecoveryIntakeRecord>> restartAfterEarlyKyc(CurrentRecoveryIntakeRecord shown);

  // Starts the claim of a recovery e-mail link: signed for the intake this
  // installation pinned, or the public level-2 claim when the link names no
  // intake.
  QCoro::Task<RecoveryClaimSession> startClaim(RecoveryPublicLinkRoute route);
  // Whether the active intake's claim waits for an identity verification
  // whose outcome (or restart) the server now reports. When true the
  // progressed record is remembered for the next reopen.
  QCoro::Task<bool> hasProvenKycRecoveryNotice();

 private:
  // Runs `action` (a callable returning a QCoro::Task) on the chain.
  template <typename Action>
  auto serialized(Action action) {
    auto inside = [action = std::move(action)]() mutable {
      return UncoordinatedDeviceIdentityLock{}.synchronized(kCurrentRecoveryOperationChain, action);
    };
    return locks_->runExclusive(kCurrentRecoveryOperationChain, std::move(inside));
  }

  // The bodies of the public operations, run inside the chain.
  QCoro::Task<CurrentRecoveryIntakeRecord> startInChain(std::string email);
  QCoro::Task<CurrentRecoveryIntakeRecord> verifyEmailInChain(std::string emailProof);
  QCoro::Task<CurrentRecoveryIntakeRecord> confirmPreparedInChain();
  QCoro::Task<CurrentRecoveryIntakeRecord> withdrawInChain();
  QCoro::Task<std::optional<CurrentRecoveryIntakeRecord>> refreshPageInChain();
  QCoro::Task<std::optional<CurrentRecoveryIntakeRecord>> reopenInChain();
  QCoro::Task<std::optional<CurrentRecoveryIntakeRecord>> restartAfterTerminalInChain(std::string startId);
  QCoro::Task<std::optional<CurrentRecoveryIntakeRecord>> restartAfterEarlyKycInChain(
      CurrentRecoveryIntakeRecord shown);
  QCoro::Task<RecoveryClaimSession> startClaimInChain(RecoveryPublicLinkRoute route);
  QCoro::Task<bool> hasProvenKycRecoveryNoticeInChain();

  // The private steps, called only from inside the chain.

  // The active record; StateError "Recovery intake is unavailable." without one.
  QCoro::Task<CurrentRecoveryIntakeRecord> activeRecord();
  QCoro::Task<CurrentRecoveryIntakeRecord> reissueEmail(CurrentRecoveryIntakeRecord record, std::string email);
  QCoro::Task<CurrentRecoveryIntakeRecord> prepareAndRequest(CurrentRecoveryIntakeRecord record,
                                                             std::string capability);
  // The signed progress call and what its answer makes of the record.
  QCoro::Task<CurrentRecoveryIntakeRecord> progress(CurrentRecoveryIntakeRecord record);
  QCoro::Task<CurrentRecoveryIntakeRecord> rememberReceipt(CurrentRecoveryIntakeRecord record,
                                                           CurrentRecoveryReceipt receipt, bool fromProgress);
  // Writes the level-2 record of a live intake, or proves the one stored agrees.
  QCoro::Task<void> promote(CurrentRecoveryIntakeRecord record);
  // CurrentRecoveryWrongInstallationException unless this installation's
  // keys are the pinned target's.
  QCoro::Task<void> requireLocalTarget(CurrentRecoveryIntakeRecord record);
  // The device signature of an action over `body` for `challenge`.
  QCoro::Task<std::string> signAction(CurrentRecoveryIntakeRecord record, CurrentRecoveryChallenge challenge,
                                      std::string action, Bytes body, bool restartView);
  // Whether the level-2 journal holds this intake's reserved claim and the
  // signing key is still unbound. No side effects.
  QCoro::Task<bool> claimAwaitingKyc(CurrentRecoveryIntakeRecord record);
  QCoro::Task<void> clearTerminalRestart(CurrentRecoveryIntakeRecord record);
  static bool sameReceiptBinding(const CurrentRecoveryIntakeRecord& a, const CurrentRecoveryIntakeRecord& b);
  // The level-2 record names the intake's account, generations, target,
  // key digests and candidate owner key (the intake has context and target).
  static bool level2RecordAgrees(const Z7Level2RecoveryRecord& level2, const CurrentRecoveryIntakeRecord& intake);

  // A new intake at "PENDING_EMAIL" with fresh start, verification and
  // request ids.
  CurrentRecoveryIntakeRecord newIntakeRecord();
  // A version-4 UUID and a capability (base64url of 32 bytes) from the
  // secure random source.
  std::string newUuid();
  std::string newCapability();

  ZelvaneApiClient& api_;
  DeviceSigningKeyStore& signingKeys_;
  KeyAuthorityExistingRecipientBridge& bridge_;
  Z7Level2RecoveryCoordinator& level2_;
  Z7Level2RecoveryJournal& level2Journal_;
  CurrentRecoveryJournal& journal_;
  const Clock& clock_;
  SecureRandom& random_;
  std::shared_ptr<NamedLocks> locks_;
  // Set by hasProvenKycRecoveryNotice, consumed by reopen.
  std::optional<CurrentRecoveryIntakeRecord> remembered_;
};

}  // namespace zelvane
