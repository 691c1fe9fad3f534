// Drives a level-2 recovery on a fresh installation, from the reserved claim
// to a new device-bound session and the committed owner key. Built once by
// the root for the life of the window; everything that must survive lives in
// the level-2 journal, the coordinator itself keeps no mutable state.
//
// Here: the three operations that start a recovery before any server stage
// runs (this installation's target for a current-recovery intake or for a
// public claim link, and the claim session the server returns), the
// deterministic local identities of the target device and the candidate owner
// key, the drive that the level-2 completion screen starts (one per trigger
// at a time, through the stage handlers of z7_level2_stage_handlers.h, with
// every failure mapped to what the screens can tell the owner), and the two
// read-only questions of the root and the screens.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>

#include "app/api/recovery/current_recovery_context.h"
#include "app/api/recovery/z7_level2_recovery_target.h"
#include "app/api/recovery/zelvane_level2_recovery_records.h"
#include "app/api/recovery/zelvane_recovery_claim_records.h"
#include "app/core/utc_instant.h"
#include "app/recovery/current/recovery_public_link_route.h"
#include "app/recovery/level2/z7_level2_completion_probe.h"
#include "app/recovery/level2/z7_level2_password_grants.h"
#include "app/recovery/level2/z7_level2_recovery_record.h"
#include "app/recovery/level2/z7_level2_response_resume.h"
#include "app/recovery/level2/z7_level2_stage_handlers.h"

namespace zelvane {

class Clock;
class DeviceSigningKeyStore;
class KeyAuthorityDeviceEnrollmentBridge;
class Z7Level2RecoveryJournal;
class ZelvaneApiClient;
class ZelvaneDeviceBoundSessionRuntime;
class ZelvaneRuntimeSession;
class ZelvaneSupabaseAuthClient;

// This installation's target for an intake and the record that pins it (at
// targetPrepared, not yet written).
struct Z7Level2PreparedIntakeTarget {
  Z7Level2RecoveryTarget target;
  Z7Level2RecoveryRecord record;
};

inline constexpr char kZ7Level2LocalIdentityLabel[] = "zelvane:z7:level2-local-identity:v1";
inline constexpr char kZ7Level2TargetDevicePurpose[] = "target-device";
inline constexpr char kZ7Level2CandidateOwnerKeyPurpose[] = "candidate-authority-owner-key";

// The text hashed into a local identity: the label line, "purpose:" + the
// purpose, then per value "value-length:" + its UTF-8 byte count and "value:"
// + the value; every line ends with a line feed.
std::string z7Level2LocalIdentityText(std::string_view purpose, const std::vector<std::string>& values);
// The first 16 bytes of the text's SHA-256 as a version-8 UUID of the RFC
// 4122 variant, lower-case 8-4-4-4-12: the same inputs always give the same id.
std::string z7Level2DeterministicUuid(std::string_view purpose, const std::vector<std::string>& values);

// What the drive makes of a failure, first rule that applies: a terminal
// signal of the server; a typed level-2 failure as it is; an identity
// verification timing refusal (its own failure while the installation was
// not bound before the drive and the record is at claimReserved, a fresh
// verification then discarding the trigger; else a retry); another device
// finishing the recovery; a retry once the password may have changed or the
// record is at passwordResetVerified or later, or for a maturity refusal at
// authPrepared; otherwise the failure as it is.
enum class Z7Level2DriveFailureAction {
  handleTerminal,
  passUnchanged,
  discardForFreshKyc,   // Z7Level2FreshKycRequiredException
  kycTimingPending,     // Z7Level2KycTimingPendingException
  recoveryInProgress,   // Z7Level2RecoveryInProgressException
  completionResumable,  // Z7Level2CompletionResumableException
};
Z7Level2DriveFailureAction z7Level2DriveFailureAction(const std::exception_ptr& failure, Z7Level2RecoveryStage stage,
                                                      bool deviceAlreadyBound, bool passwordMayHaveChanged);

class Z7Level2RecoveryCoordinator final : public Z7Level2CompletionProbe {
 public:
  // The root's completeLevel2OwnerKey: (record, session, fresh hosted-auth
  // access token, new password), called once the new session exists.
  using CompleteOwnerKey = Z7Level2CompleteOwnerKey;
  // Completes after the given duration (the root passes a timer wait).
  using Delay = std::function<QCoro::Task<void>(Duration)>;

  // Every collaborator outlives the coordinator and its calls.
  Z7Level2RecoveryCoordinator(ZelvaneApiClient& api, ZelvaneSupabaseAuthClient& hostedAuth,
                              ZelvaneDeviceBoundSessionRuntime& runtime, DeviceSigningKeyStore& signingKeys,
                              KeyAuthorityDeviceEnrollmentBridge& bridge, CompleteOwnerKey completeOwnerKey,
                              Z7Level2RecoveryJournal& journal, const Clock& clock, Delay delay);
  Z7Level2RecoveryCoordinator(const Z7Level2RecoveryCoordinator&) = delete;
  Z7Level2RecoveryCoordinator& operator=(const Z7Level2RecoveryCoordinator&) = delete;

  // This installation as the level-2 target of an intake; writes nothing.
  QCoro::Task<Z7Level2PreparedIntakeTarget> prepareIntakeTarget(CurrentRecoveryContext context);
  // This installation as the target of a public claim link; writes the
  // record at targetPrepared (an existing record keeps its target ids).
  QCoro::Task<Z7Level2RecoveryTarget> prepareClaimTarget(RecoveryPublicLinkRoute route);
  // Pins the claim session's authorization as the claim reservation checkpoint.
  QCoro::Task<void> persistClaimSession(RecoveryClaimSession session);

  // Drives the active trigger's recovery, under its authentication-reset
  // lock, to a new device-bound session and the committed owner key; every
  // failure is mapped to a typed level-2 failure where one applies. No active
  // trigger: ZelvaneApiConfigurationException "No pre-auth Z7 Level 2
  // recovery is resumable.".
  QCoro::Task<Z7Level2AuthCompletion> resumeActiveAndResetAuthentication(std::string clientType,
                                                                         std::string newPassword);
  // The same for a named trigger.
  QCoro::Task<Z7Level2AuthCompletion> resumeAndResetAuthentication(std::string clientType, std::string newPassword,
                                                                   std::string triggerId);

  QCoro::Task<bool> hasResumablePreAuthRecovery() override;
  QCoro::Task<std::optional<Z7Level2CompletionInFlight>> readLevel2CompletionInFlight() override;

 private:
  // The drive of one trigger, run under its authentication-reset lock; a
  // failure is mapped to its typed level-2 failure where one applies.
  QCoro::Task<Z7Level2AuthCompletion> resumeAndResetAuthenticationLocked(std::string clientType,
                                                                         Z7Level2SecretText newPassword,
                                                                         std::string triggerId);
  // The stage handlers one after another, from the run's stage to the end.
  QCoro::Task<Z7Level2AuthCompletion> drive(std::shared_ptr<Z7Level2ResumeRun> run);
  // Turns a failure of the drive into the caller's outcome (always throws,
  // except for a terminal "CONSUMED", which is the recovery finished).
  QCoro::Task<Z7Level2AuthCompletion> mapDriveFailure(std::shared_ptr<Z7Level2ResumeRun> run,
                                                      std::exception_ptr failure);
  // This installation's recipient key of the target device must be the
  // record's sealing key.
  QCoro::Task<void> requireRecipientKey(Z7Level2RecoveryRecord record);
  // The record's key bindings are this installation's signing key, unbound
  // or bound to the target device at generation 1, and an issued session may
  // be activated for the user; answers whether the device was bound already.
  QCoro::Task<bool> requireLocalPreconditions(Z7Level2RecoveryRecord record);
  // "CONSUMED": the server finished the recovery, commit it. Any other state
  // discards the trigger (Z7Level2RecoveryEndedException).
  QCoro::Task<Z7Level2AuthCompletion> handleTerminal(std::shared_ptr<Z7Level2ResumeRun> run, std::string state);

  ZelvaneApiClient& api_;
  ZelvaneSupabaseAuthClient& hostedAuth_;
  ZelvaneDeviceBoundSessionRuntime& runtime_;
  DeviceSigningKeyStore& signingKeys_;
  KeyAuthorityDeviceEnrollmentBridge& bridge_;
  CompleteOwnerKey completeOwnerKey_;
  Z7Level2RecoveryJournal& journal_;
  const Clock& clock_;
  Delay delay_;
  // The response resume and the password grants of the stage handlers, over
  // the collaborators above.
  Z7Level2ResponseResume responseResume_;
  Z7Level2PasswordGrants passwordGrants_;
  Z7Level2StageHandlers stageHandlers_;
};

}  // namespace zelvane
