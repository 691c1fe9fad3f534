// The stage handlers of a level-2 recovery drive: one per journal stage from
// claimReserved to authResetVerified, each spending the capability the
// previous step stored, storing the successor capability before it moves the
// record on, and repairing a lost answer through the response resume. The
// last step commits the record and clears the trigger's secrets.
//
//   claimReserved          bootstrap, then the device step -> deviceAuthorized
//   deviceAuthorized       auth/begin                      -> authPrepared
//   authPrepared           password change or sign-in      -> passwordResetVerified
//   passwordResetVerified  seal reissue, then auth/complete -> authResetVerified
//   authResetVerified      device-bound session, owner key -> ownerKeyCommitted
//
// The password change in authPrepared is the point of no return: from there
// on a failure leaves the trigger in place for a retry with the same new
// password. Every binding mismatch fails closed and leaves the record at its
// stage. The coordinator owns one of these over its collaborators.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <QCoroTask>

#include "app/api/recovery/z7_level2_response_resume_result.h"
#include "app/api/recovery/zelvane_level2_recovery_records.h"
#include "app/core/utc_instant.h"
#include "app/recovery/level2/z7_level2_recovery_record.h"
#include "app/recovery/level2/z7_level2_resume_run.h"

namespace zelvane {

class Clock;
class DeviceSigningKeyStore;
class Z7Level2PasswordGrants;
class Z7Level2RecoveryJournal;
class Z7Level2ResponseResume;
class ZelvaneApiClient;
class ZelvaneDeviceBoundSessionRuntime;
class ZelvaneRuntimeSession;
struct Z7Level2RecoveryBootstrap;

inline constexpr char kZ7Level2BootstrapMismatch[] = "Z7 Level 2 bootstrap does not match the journal.";
inline constexpr char kZ7Level2DeviceAuthorizationMismatch[] =
    "Z7 Level 2 device authorization does not match the journal.";
inline constexpr char kZ7Level2ChildAuthorizationChanged[] = "Z7 Level 2 child authorization changed during recovery.";
inline constexpr char kZ7Level2AuthCompletionMismatch[] = "Z7 Level 2 auth completion does not match the journal.";
inline constexpr char kZ7Level2ResumeTokenUnavailable[] = "Z7 Level 2 resume token is unavailable.";
inline constexpr char kZ7Level2DeviceCapabilityExpired[] = "Z7 Level 2 device capability expired during authorization.";
inline constexpr char kZ7Level2DeviceCapabilityUnavailable[] = "Z7 Level 2 device capability is unavailable.";
inline constexpr char kZ7Level2AuthBeginUnavailable[] = "Z7 Level 2 Auth-begin capability is unavailable.";
inline constexpr char kZ7Level2AuthCompleteUnavailable[] = "Z7 Level 2 Auth-complete capability is unavailable.";
inline constexpr char kZ7Level2StageRecoveryTokenUnavailable[] = "Z7 Level 2 recovery token is unavailable.";
inline constexpr char kZ7Level2SealReissueIncomplete[] = "Z7 Level 2 seal reissue is incomplete.";
inline constexpr char kZ7Level2SessionSealKeyUnavailable[] = "Z7 Level 2 session seal key is unavailable.";
inline constexpr char kZ7Level2SessionNotActivated[] = "Z7 Level 2 Z2 session was not activated.";

// A device-bound session needs more than this much life (lease and expiry
// alike) to be kept for the owner-key step.
inline constexpr Duration kZ7Level2UsableSessionMargin = std::chrono::seconds(300);

// The root's owner-key completion: (record, session, fresh hosted-auth access
// token, new password), called once the new device-bound session exists.
using Z7Level2CompleteOwnerKey =
    std::function<QCoro::Task<void>(Z7Level2RecoveryRecord, ZelvaneRuntimeSession, std::string, std::string)>;

// The completion a record at authResetVerified or later stands for:
// authorization, user, child authorization and auth session, all canonical
// (FormatException otherwise), state "AUTH_RESET_VERIFIED".
Z7Level2AuthCompletion z7Level2CompletionFromRecord(const Z7Level2RecoveryRecord& record);
// A device-bound session of the record's user and target device at
// generation 1 whose lease and expiry both lie more than 300 seconds ahead.
bool isZ7Level2UsableRuntimeSession(const Z7Level2RecoveryRecord& record,
                                    const std::optional<ZelvaneRuntimeSession>& session, UtcInstant now);

class Z7Level2StageHandlers {
 public:
  // The collaborators outlive this object and its calls.
  Z7Level2StageHandlers(ZelvaneApiClient& api, ZelvaneDeviceBoundSessionRuntime& runtime,
                        DeviceSigningKeyStore& signingKeys, Z7Level2RecoveryJournal& journal, const Clock& clock,
                        Z7Level2ResponseResume& responseResume, Z7Level2PasswordGrants& passwordGrants,
                        const Z7Level2CompleteOwnerKey& completeOwnerKey);

  // Each handler runs on a run whose record is at its stage and leaves the
  // run's record at the next stage (or fails with the record where it was).
  QCoro::Task<void> runClaimReserved(std::shared_ptr<Z7Level2ResumeRun> run);
  QCoro::Task<void> runDeviceAuthorized(std::shared_ptr<Z7Level2ResumeRun> run);
  QCoro::Task<void> runAuthPrepared(std::shared_ptr<Z7Level2ResumeRun> run);
  QCoro::Task<void> runPasswordResetVerified(std::shared_ptr<Z7Level2ResumeRun> run);
  QCoro::Task<Z7Level2AuthCompletion> runAuthResetVerified(std::shared_ptr<Z7Level2ResumeRun> run);
  // Writes the record at ownerKeyCommitted (unless it is there already),
  // clears the trigger's secrets (which ends the active trigger), signs the
  // run's grant out (best effort) and answers the record's completion. The
  // record itself stays.
  QCoro::Task<Z7Level2AuthCompletion> finalizeCommitted(std::shared_ptr<Z7Level2ResumeRun> run);

 private:
  struct SealedCompletion {
    Z7Level2AuthCompletion completion;
    Z7Level2PasswordGrant grant;
  };

  // Copies the run's record with `change`, writes it and makes it the run's.
  QCoro::Task<void> advance(std::shared_ptr<Z7Level2ResumeRun> run, Z7Level2RecoveryRecordChange change);
  // A record without the supported completion contract discards the trigger
  // (Z7Level2CompletionContractUnavailableException).
  QCoro::Task<void> requireCompletionContractRecorded(std::shared_ptr<Z7Level2ResumeRun> run);
  // The server's contract must be the supported one (else the same discard);
  // the record takes it when it differs.
  QCoro::Task<void> requireEchoedCompletionContract(std::shared_ptr<Z7Level2ResumeRun> run,
                                                    std::optional<std::string> contract);
  // Binds the device, stores the auth-begin capability, redeems the recovery
  // token hash and enters deviceAuthorized.
  QCoro::Task<void> acceptDeviceAuthorizationResult(std::shared_ptr<Z7Level2ResumeRun> run,
                                                    std::string authBeginCapability,
                                                    std::optional<UtcInstant> expiresAt,
                                                    std::string childAuthorizationId, std::string recoveryTokenHash);
  QCoro::Task<void> enterAuthPrepared(std::shared_ptr<Z7Level2ResumeRun> run, std::optional<UtcInstant> expiresAt);
  QCoro::Task<SealedCompletion> sealAndCompleteAuth(std::shared_ptr<Z7Level2ResumeRun> run, std::string canonicalEmail,
                                                    Z7Level2PasswordGrant grant);
  // The readback of the completed auth step, with a fresh password proof.
  QCoro::Task<Z7Level2ResponseResumeResult> authCompleteReadback(std::shared_ptr<Z7Level2ResumeRun> run,
                                                                 std::string canonicalEmail);
  QCoro::Task<ZelvaneRuntimeSession> issueZ2Session(Z7Level2RecoveryRecord record, Z7Level2AuthCompletion completion,
                                                    Z7Level2PasswordGrant grant, std::string canonicalEmail);
  // With a stored auth-complete capability, a readback: a terminal state it
  // reports passes instead of `error`; any other outcome is ignored and
  // `error` passes.
  QCoro::Task<void> rethrowAfterTerminalProbe(std::shared_ptr<Z7Level2ResumeRun> run, std::string canonicalEmail,
                                              std::exception_ptr error);

  ZelvaneApiClient& api_;
  ZelvaneDeviceBoundSessionRuntime& runtime_;
  DeviceSigningKeyStore& signingKeys_;
  Z7Level2RecoveryJournal& journal_;
  const Clock& clock_;
  Z7Level2ResponseResume& responseResume_;
  Z7Level2PasswordGrants& passwordGrants_;
  const Z7Level2CompleteOwnerKey& completeOwnerKey_;
};

// The bootstrap names the record's authorization, user, trigger, target
// device and generations, and a register_recovery challenge of the record's
// target bound to the bootstrap's child authorization
// (ZelvaneApiConfigurationException kZ7Level2BootstrapMismatch).
void requireZ7Level2BootstrapMatches(const Z7Level2RecoveryRecord& record, const Z7Level2RecoveryBootstrap& bootstrap);
// The completion names the record's authorization, user and child
// authorization, and its auth session when the record has one
// (ZelvaneApiConfigurationException kZ7Level2AuthCompletionMismatch).
void requireZ7Level2AuthCompletionMatches(const Z7Level2RecoveryRecord& record,
                                          const Z7Level2AuthCompletion& completion);

}  // namespace zelvane
