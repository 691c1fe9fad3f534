// The level-2 stage handlers: what each stage sends, checks and stores, and
// how a lost answer is recovered through the response resume.
#include "app/recovery/level2/z7_level2_stage_handlers.h"

#include <utility>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/client/zelvane_device_authorization_challenge.h"
#include "app/api/recovery/z7_level2_recovery_bootstrap.h"
#include "app/api/zelvane_api_client.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/core/canonical_encoding.h"
#include "app/core/clock.h"
#include "app/core/json.h"
#include "app/recovery/level2/z7_level2_password_grants.h"
#include "app/recovery/level2/z7_level2_recovery_journal.h"
#include "app/recovery/level2/z7_level2_response_resume.h"
#include "app/recovery/z7_level2_recovery_exception.h"
#include "app/recovery/z7_level2_refusals.h"
#include "app/storage/device_signing_key_store.h"

namespace zelvane {
namespace {

using Phase = ZelvaneZ7Level2CapabilityPhase;

// The recovery target is the first generation of its device.
constexpr std::int64_t kTargetDeviceGeneration = 1;

// Marked noreturn so that a caller can test a value, call this and use the value on the next line,
// as required() does.
[[noreturn]] void fail(const char* message) { throw ZelvaneApiConfigurationException(message); }

// A ZelvaneApiException refused because the capability's server state moved
// on: the caller repairs it with a response resume.
bool isRepairableCapabilityRefusal(const std::exception_ptr& error) {
  // Rethrowing is the way to learn the type behind an exception_ptr. The pointer must not be null
  // here; callers test it first or arrive only after a catch has filled it.
  try {
    std::rethrow_exception(error);
  } catch (const ZelvaneApiException&) {
    return isCapabilityStateError(error);
  } catch (...) {
    return false;
  }
}

template <typename Value>
Value required(std::optional<Value> value, const char* message) {
  // The parameter is taken by value and its content moved out. After required(std::move(x)) the
  // caller's optional still reports a value, but a moved-from one, so it must not be read again.
  if (!value) fail(message);
  return std::move(*value);
}

// Records and readbacks both pass through the completion's own JSON parser here, so locally built
// completions meet the same rules as parsed ones. A missing child authorization or auth session id
// is written as an explicit null, not left out.
Z7Level2AuthCompletion completionOf(const std::string& authorizationId, const std::string& userId,
                                    const std::optional<std::string>& childAuthorizationId,
                                    const std::optional<std::string>& authSessionId) {
  Json object = Json::object();
  object["authorization_id"] = authorizationId;
  object["user_id"] = userId;
  object["child_authorization_id"] = childAuthorizationId ? Json(*childAuthorizationId) : Json(nullptr);
  object["auth_session_id"] = authSessionId ? Json(*authSessionId) : Json(nullptr);
  object["state"] = "AUTH_RESET_VERIFIED";
  return Z7Level2AuthCompletion::fromJson(object);
}

// The completion a readback of the auth-complete step reports.
Z7Level2AuthCompletion completionFromReadback(const Z7Level2ResponseResumeResult& readback) {
  // The fields are copied, not moved: sealAndCompleteAuth goes on using the same readback for its
  // seal key or its sealed session.
  return completionOf(readback.authorizationId, readback.userId, readback.childAuthorizationId, readback.authSessionId);
}

}  // namespace

Z7Level2AuthCompletion z7Level2CompletionFromRecord(const Z7Level2RecoveryRecord& record) {
  // A record without an authorization id yields an empty text, which is left to the completion's
  // parser to judge.
  return completionOf(record.authorizationId().value_or(""), record.userId(), record.childAuthorizationId(),
                      record.authSessionId());
}

bool isZ7Level2UsableRuntimeSession(const Z7Level2RecoveryRecord& record,
                                    const std::optional<ZelvaneRuntimeSession>& session, UtcInstant now) {
  // The optional is tested first, which keeps the later dereferences valid. Both the lease and the
  // session itself must outlast now by more than the margin; with exactly the margin left the
  // session does not count as usable, and runAuthResetVerified then issues a new one.
  return session && session->userId() == record.userId() && session->deviceId() == record.targetDeviceId() &&
         session->deviceGeneration() == kTargetDeviceGeneration &&
         session->leaseExpiresAt() - now > kZ7Level2UsableSessionMargin &&
         session->expiresAt() - now > kZ7Level2UsableSessionMargin;
}

void requireZ7Level2BootstrapMatches(const Z7Level2RecoveryRecord& record, const Z7Level2RecoveryBootstrap& bootstrap) {
  // Six values are compared with the record. The last line compares the bootstrap with itself: its
  // challenge has to name the same child authorization the bootstrap announces.
  const bool matches = record.authorizationId() == bootstrap.authorizationId && record.userId() == bootstrap.userId &&
                       record.triggerId() == bootstrap.triggerId &&
                       record.targetDeviceId() == bootstrap.targetDeviceId &&
                       record.currentAuthorityGeneration() == bootstrap.currentAuthorityGeneration &&
                       record.candidateGeneration() == bootstrap.candidateGeneration &&
                       bootstrap.challenge.recoveryAuthorizationId() == bootstrap.childAuthorizationId;
  if (!matches) fail(kZ7Level2BootstrapMismatch);
  // A challenge that does not fit the record is reported with the same bootstrap message as any
  // other difference. Exceptions of other types pass through unchanged.
  try {
    requireZ7Level2DeviceChallengeMatches(record, bootstrap.challenge);
  } catch (const ZelvaneApiConfigurationException&) {
    fail(kZ7Level2BootstrapMismatch);
  }
}

void requireZ7Level2AuthCompletionMatches(const Z7Level2RecoveryRecord& record,
                                          const Z7Level2AuthCompletion& completion) {
  // The auth session id is compared only once the record has one. Before the stage
  // authResetVerified is recorded it may be absent, and then any session id is let through;
  // sealAndCompleteAuth decides afterwards whether it belongs to the current grant or an earlier
  // one.
  const bool matches = record.authorizationId() == completion.authorizationId && record.userId() == completion.userId &&
                       record.childAuthorizationId() == completion.childAuthorizationId &&
                       (!record.authSessionId() || *record.authSessionId() == completion.authSessionId);
  if (!matches) fail(kZ7Level2AuthCompletionMismatch);
}

Z7Level2StageHandlers::Z7Level2StageHandlers(ZelvaneApiClient& api, ZelvaneDeviceBoundSessionRuntime& runtime,
                                             DeviceSigningKeyStore& signingKeys, Z7Level2RecoveryJournal& journal,
                                             const Clock& clock, Z7Level2ResponseResume& responseResume,
                                             Z7Level2PasswordGrants& passwordGrants,
                                             const Z7Level2CompleteOwnerKey& completeOwnerKey)
    : api_(api),
      runtime_(runtime),
      signingKeys_(signingKeys),
      journal_(journal),
      clock_(clock),
      responseResume_(responseResume),
      passwordGrants_(passwordGrants),
      completeOwnerKey_(completeOwnerKey) {}

// The run is held by a shared_ptr taken by value, so it outlives every suspension even if the
// caller drops its own.
QCoro::Task<void> Z7Level2StageHandlers::advance(std::shared_ptr<Z7Level2ResumeRun> run,
                                                 Z7Level2RecoveryRecordChange change) {
  Z7Level2RecoveryRecord next = run->record.copyWith(change);
  // The journal is written before memory. If the write throws, run->record still shows the old
  // stage, in line with what a restart would read, and the stage can be run again.
  co_await journal_.write(next);
  run->record = std::move(next);
}

QCoro::Task<void> Z7Level2StageHandlers::requireCompletionContractRecorded(std::shared_ptr<Z7Level2ResumeRun> run) {
  // An absent contract differs from the expected one too, so a record that never stored it is
  // refused. The trigger is discarded before the exception leaves, so the refused recovery does
  // not stay in the journal.
  if (run->record.completionContract() == kZ7Level2CompletionContract) co_return;
  co_await journal_.discardTrigger(run->record.triggerId());
  throw Z7Level2CompletionContractUnavailableException();
}

QCoro::Task<void> Z7Level2StageHandlers::requireEchoedCompletionContract(std::shared_ptr<Z7Level2ResumeRun> run,
                                                                         std::optional<std::string> contract) {
  // The server's echo is compared first; an answer without a contract compares unequal and ends
  // the recovery in the same way as a different one.
  if (contract != kZ7Level2CompletionContract) {
    co_await journal_.discardTrigger(run->record.triggerId());
    throw Z7Level2CompletionContractUnavailableException();
  }
  // Written only when it differs, so repeating the claim does not rewrite the journal. The change
  // carries the contract alone and leaves the stage as it is.
  if (run->record.completionContract() != contract) {
    Z7Level2RecoveryRecordChange change;
    change.completionContract = contract;
    co_await advance(run, change);
  }
}

QCoro::Task<void> Z7Level2StageHandlers::runClaimReserved(std::shared_ptr<Z7Level2ResumeRun> run) {
  // A copy, because advance() replaces run->record while this coroutine is still using the id.
  const std::string triggerId = run->record.triggerId();

  // A device-registration capability already spent means the device step
  // happened and only its answer was lost: its resume hands out what the
  // answer carried.
  if (std::optional<std::string> stored = co_await journal_.readPhaseCapability(Phase::deviceRegistration, triggerId)) {
    std::optional<Z7Level2ResponseResumeResult> reissued;
    // C++ does not allow co_await inside a catch handler. The failure is therefore carried out of
    // the handler as an exception_ptr and dealt with below, a pattern repeated through the later
    // stages.
    std::exception_ptr failure;
    try {
      reissued.emplace(co_await responseResume_.resumeConsumedCapability(run->record, *stored,
                                                                         Phase::deviceRegistration, std::nullopt));
    } catch (...) {
      failure = std::current_exception();
    }
    // A repairable refusal means this capability has no spent answer to hand out, so control falls
    // through to the bootstrap below. Any other failure ends the step.
    if (failure && !isRepairableCapabilityRefusal(failure)) std::rethrow_exception(failure);
    if (reissued) {
      co_await acceptDeviceAuthorizationResult(
          run, required(std::move(reissued->capability), kZ7Level2DeviceCapabilityUnavailable),
          reissued->capabilityExpiresAt,
          required(std::move(reissued->childAuthorizationId), kZ7Level2ChildAuthorizationChanged),
          required(std::move(reissued->supabaseRecoveryTokenHash), kZ7Level2StageRecoveryTokenUnavailable));
      co_return;
    }
  }

  std::optional<std::string> resumeTokenText = co_await journal_.readResumeToken(triggerId);
  if (!resumeTokenText) fail(kZ7Level2ResumeTokenUnavailable);
  const Z7Level2SecretText resumeToken(std::move(*resumeTokenText));

  // These four values are filled either by the bootstrap or by its resume, so the code after both
  // paths need not know which one ran.
  std::optional<ZelvaneDeviceAuthorizationChallenge> challenge;
  Z7Level2SecretText deviceCapability;
  std::optional<UtcInstant> deviceCapabilityExpiresAt;
  std::string childAuthorizationId;
  std::exception_ptr bootstrapFailure;
  try {
    Z7Level2RecoveryBootstrap bootstrap = co_await api_.bootstrapLevel2Recovery(resumeToken.value());
    // Checked before any of the answer is stored, so a bootstrap for another recovery leaves no
    // capability behind in the journal.
    requireZ7Level2BootstrapMatches(run->record, bootstrap);
    co_await requireEchoedCompletionContract(run, bootstrap.completionContract);
    challenge.emplace(bootstrap.challenge);
    deviceCapability = Z7Level2SecretText(std::move(bootstrap.capability));
    deviceCapabilityExpiresAt = bootstrap.capabilityExpiresAt;
    childAuthorizationId = bootstrap.childAuthorizationId;
  } catch (const ZelvaneApiException&) {
    bootstrapFailure = std::current_exception();
  }
  if (bootstrapFailure) {
    // This check comes before the repair: a refusal it recognises ends the step here, and only
    // what it lets pass may lead to a resume.
    co_await responseResume_.throwIfRefusedBeforeIrreversible(run, bootstrapFailure);
    if (!isRepairableCapabilityRefusal(bootstrapFailure)) std::rethrow_exception(bootstrapFailure);
    // The bootstrap already spent the resume token: its resume reissues the
    // device capability and challenge.
    Z7Level2ResponseResumeResult reissued =
        co_await responseResume_.resumeBeforeReset(run, resumeToken.value(), Phase::resume);
    // The reissued answer has to echo the contract as well, so a lost bootstrap answer cannot
    // bypass that requirement.
    co_await requireEchoedCompletionContract(run, reissued.completionContract);
    challenge = required(std::move(reissued.challenge), kZ7Level2BootstrapMismatch);
    deviceCapability =
        Z7Level2SecretText(required(std::move(reissued.capability), kZ7Level2DeviceCapabilityUnavailable));
    deviceCapabilityExpiresAt = reissued.capabilityExpiresAt;
    childAuthorizationId = required(std::move(reissued.childAuthorizationId), kZ7Level2BootstrapMismatch);
  }

  // Covers both paths: the bootstrap's challenge was already compared above, whereas a reissued
  // one is first compared in this function here, before anything is signed.
  requireZ7Level2DeviceChallengeMatches(run->record, *challenge);
  // Stored before the server is asked to spend it. If the answer is lost or the app stops after
  // the call, the next run finds the capability at the top of this method and resumes from it.
  co_await journal_.writePhaseCapability(Phase::deviceRegistration, triggerId, deviceCapability.value());
  const std::string signature = co_await signingKeys_.signActive(challenge->signingInput(), run->record.userId());

  std::optional<Z7Level2DeviceAuthorization> authorization;
  std::exception_ptr deviceFailure;
  try {
    authorization.emplace(co_await api_.authorizeLevel2RecoveryDevice(
        deviceCapability.value(), challenge->challengeId(), run->clientType, signature));
  } catch (const ZelvaneApiException&) {
    deviceFailure = std::current_exception();
  }
  // Exactly one of authorization and deviceFailure is set here, since an exception of any other
  // type has already left the method.
  if (authorization) {
    const Z7Level2RecoveryRecord& record = run->record;
    // The answer must belong to this recovery before acceptDeviceAuthorizationResult binds the
    // device to it. The child authorization id passed on below is the one from the bootstrap or
    // its resume.
    if (record.authorizationId() != authorization->authorizationId || record.userId() != authorization->userId ||
        record.targetDeviceId() != authorization->targetDeviceId ||
        record.candidateGeneration() != authorization->candidateGeneration) {
      fail(kZ7Level2DeviceAuthorizationMismatch);
    }
    co_await acceptDeviceAuthorizationResult(run, std::move(authorization->authCapability),
                                             authorization->authCapabilityExpiresAt, childAuthorizationId,
                                             std::move(authorization->supabaseRecoveryTokenHash));
  } else {
    if (!isRepairableCapabilityRefusal(deviceFailure)) std::rethrow_exception(deviceFailure);
    // The device step ran and its answer was lost.
    Z7Level2ResponseResumeResult reissued =
        co_await responseResume_.resumeBeforeReset(run, deviceCapability.value(), Phase::deviceRegistration);
    co_await acceptDeviceAuthorizationResult(
        run, required(std::move(reissued.capability), kZ7Level2AuthBeginUnavailable), reissued.capabilityExpiresAt,
        required(std::move(reissued.childAuthorizationId), kZ7Level2ChildAuthorizationChanged),
        required(std::move(reissued.supabaseRecoveryTokenHash), kZ7Level2StageRecoveryTokenUnavailable));
  }
  // The record has advanced already; the capability's expiry passing on the
  // way still counts as a failed step.
  if (deviceCapabilityExpiresAt && *deviceCapabilityExpiresAt < clock_.now()) fail(kZ7Level2DeviceCapabilityExpired);
}

// Three paths of runClaimReserved end here: the resume at its start, the direct answer and the
// resume after a lost answer. The stage moves only in the last statement, so a failure before that
// leaves the record at its old stage and the step is run again.
QCoro::Task<void> Z7Level2StageHandlers::acceptDeviceAuthorizationResult(std::shared_ptr<Z7Level2ResumeRun> run,
                                                                         std::string authBeginCapability,
                                                                         std::optional<UtcInstant> expiresAt,
                                                                         std::string childAuthorizationId,
                                                                         std::string recoveryTokenHash) {
  const Z7Level2SecretText capability(std::move(authBeginCapability));
  requireCanonicalZelvaneUuid(childAuthorizationId, "childAuthorizationId");
  // Once recorded, the child authorization is fixed. The comparison stands before the binding and
  // the journal writes, so a changed id has no effects.
  if (run->record.childAuthorizationId() && *run->record.childAuthorizationId() != childAuthorizationId) {
    fail(kZ7Level2ChildAuthorizationChanged);
  }
  const Z7Level2RecoveryRecord record = run->record;
  co_await signingKeys_.bindDevice(record.targetDeviceId(), kTargetDeviceGeneration, record.userId());
  // The auth-begin capability must be in the journal before the stage advances, because
  // runDeviceAuthorized reads it from there.
  co_await journal_.writePhaseCapability(Phase::authBegin, record.triggerId(), capability.value());
  co_await passwordGrants_.redeemRecoveryTokenHash(record, std::move(recoveryTokenHash));
  Z7Level2RecoveryRecordChange change;
  change.stage = Z7Level2RecoveryStage::deviceAuthorized;
  change.childAuthorizationId = std::move(childAuthorizationId);
  change.capabilityExpiresAt = expiresAt;
  co_await advance(run, change);
}

QCoro::Task<void> Z7Level2StageHandlers::runDeviceAuthorized(std::shared_ptr<Z7Level2ResumeRun> run) {
  // The contract is demanded again from the record, so a recovery that was stored without it stops
  // before auth-begin is spent.
  co_await requireCompletionContractRecorded(run);
  const std::string triggerId = run->record.triggerId();
  std::optional<std::string> authBegin = co_await journal_.readPhaseCapability(Phase::authBegin, triggerId);
  std::optional<std::string> recoveryAccessToken = co_await journal_.readRecoverySessionAccessToken(triggerId);
  const std::optional<std::string> email = co_await journal_.readRecoveryCanonicalEmail(triggerId);

  // Both values are needed; with only one present the session is treated as lost and obtained
  // anew.
  if (!recoveryAccessToken || !email) {
    // The recovery session is lost (a restart). When auth-begin was already
    // spent, its resume reissues what its answer carried.
    if (authBegin) {
      // Tried first because a spent auth-begin cannot be used again, whereas its resume yields the
      // auth-complete capability directly. A repairable refusal means there is no such answer, and
      // the device step's resume below takes over.
      std::optional<Z7Level2ResponseResumeResult> reissued;
      std::exception_ptr failure;
      try {
        reissued.emplace(
            co_await responseResume_.resumeConsumedCapability(run->record, *authBegin, Phase::authBegin, std::nullopt));
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure && !isRepairableCapabilityRefusal(failure)) std::rethrow_exception(failure);
      if (reissued) {
        // Written before the stage changes: the later stages look for auth-complete only in the
        // journal.
        co_await journal_.writePhaseCapability(
            Phase::authComplete, triggerId,
            required(std::move(reissued->capability), kZ7Level2AuthCompleteUnavailable));
        co_await passwordGrants_.redeemRecoveryTokenHash(
            run->record,
            required(std::move(reissued->supabaseRecoveryTokenHash), kZ7Level2StageRecoveryTokenUnavailable));
        co_await enterAuthPrepared(run, reissued->capabilityExpiresAt);
        // Auth-begin already took effect on the server, so the call to begin below is skipped.
        co_return;
      }
    }
    // Otherwise the device step's resume reissues auth-begin with a fresh
    // recovery token hash.
    std::optional<std::string> device = co_await journal_.readPhaseCapability(Phase::deviceRegistration, triggerId);
    // runClaimReserved stored this capability before using it, and it is the last means left to
    // get a new recovery session.
    if (!device) fail(kZ7Level2DeviceCapabilityUnavailable);
    Z7Level2ResponseResumeResult reissued =
        co_await responseResume_.resumeBeforeReset(run, std::move(*device), Phase::deviceRegistration);
    authBegin = required(std::move(reissued.capability), kZ7Level2AuthBeginUnavailable);
    // The reissued auth-begin replaces the stored one, so that a stop from here on resumes with
    // the capability used in the call below.
    co_await journal_.writePhaseCapability(Phase::authBegin, triggerId, *authBegin);
    const ZelvaneSupabaseAuthSession session = co_await passwordGrants_.redeemRecoveryTokenHash(
        run->record, required(std::move(reissued.supabaseRecoveryTokenHash), kZ7Level2StageRecoveryTokenUnavailable));
    recoveryAccessToken = session.accessToken();
  }
  // Reached without a value when the access token and email were both still held but auth-begin
  // was not.
  if (!authBegin) fail(kZ7Level2AuthBeginUnavailable);
  // The token is present on either way here: it was read from the journal, or set from the
  // redeemed session just above.
  const Z7Level2SecretText heldAccessToken(std::move(*recoveryAccessToken));

  Z7Level2SecretText authComplete;
  std::optional<UtcInstant> expiresAt;
  std::exception_ptr beginFailure;
  try {
    Z7Level2AuthCapability capability = co_await api_.beginLevel2RecoveryAuth(*authBegin, heldAccessToken.value());
    authComplete = Z7Level2SecretText(std::move(capability.authCapability));
    expiresAt = capability.authCapabilityExpiresAt;
  } catch (const ZelvaneApiException&) {
    beginFailure = std::current_exception();
  }
  if (beginFailure) {
    // A repairable refusal means begin ran and its answer was lost. The resume with the same
    // auth-begin then supplies auth-complete together with a new recovery token hash, which is
    // redeemed below so that the next stage has a recovery session.
    if (!isRepairableCapabilityRefusal(beginFailure)) std::rethrow_exception(beginFailure);
    Z7Level2ResponseResumeResult reissued =
        co_await responseResume_.resumeBeforeReset(run, *authBegin, Phase::authBegin);
    authComplete = Z7Level2SecretText(required(std::move(reissued.capability), kZ7Level2AuthCompleteUnavailable));
    expiresAt = reissued.capabilityExpiresAt;
    co_await passwordGrants_.redeemRecoveryTokenHash(
        run->record, required(std::move(reissued.supabaseRecoveryTokenHash), kZ7Level2StageRecoveryTokenUnavailable));
  }
  // Capability first, stage second. With the order reversed, a stop in between would leave the
  // record in authPrepared without the auth-complete capability that later stages need.
  co_await journal_.writePhaseCapability(Phase::authComplete, triggerId, authComplete.value());
  co_await enterAuthPrepared(run, expiresAt);
}

// Both exits of runDeviceAuthorized go through here. The caller must have stored the auth-complete
// capability already.
QCoro::Task<void> Z7Level2StageHandlers::enterAuthPrepared(std::shared_ptr<Z7Level2ResumeRun> run,
                                                           std::optional<UtcInstant> expiresAt) {
  Z7Level2RecoveryRecordChange change;
  change.stage = Z7Level2RecoveryStage::authPrepared;
  change.capabilityExpiresAt = expiresAt;
  // From here on the completion counts as in flight.
  change.inFlightStartedAt = clock_.now();
  co_await advance(run, change);
}

QCoro::Task<void> Z7Level2StageHandlers::runAuthPrepared(std::shared_ptr<Z7Level2ResumeRun> run) {
  // The last check of the contract before the account's password may change.
  co_await requireCompletionContractRecorded(run);
  const std::string email = co_await passwordGrants_.requiredCanonicalEmail(run->record.triggerId());
  // The point of no return: a typed password that does not sign in yet is
  // set as the account's password with the recovery session.
  co_await passwordGrants_.acquireS2(run, email, false);
  // The grant returned by acquireS2 is not kept; runPasswordResetVerified acquires its own. The
  // stage therefore records only that the password step is done, and a stop before this write
  // repeats that step.
  Z7Level2RecoveryRecordChange change;
  change.stage = Z7Level2RecoveryStage::passwordResetVerified;
  co_await advance(run, change);
}

QCoro::Task<void> Z7Level2StageHandlers::runPasswordResetVerified(std::shared_ptr<Z7Level2ResumeRun> run) {
  const std::string email = co_await passwordGrants_.requiredCanonicalEmail(run->record.triggerId());
  // The flag is true here and false in runAuthPrepared, because the stage already says that the
  // password was reset.
  Z7Level2PasswordGrant grant = co_await passwordGrants_.acquireS2(run, email, true);
  SealedCompletion sealed = co_await sealAndCompleteAuth(run, email, std::move(grant));
  // The grant adopted is the one that comes back, not the one acquired above: when the server
  // completed with an earlier session, the two differ.
  run->adoptGrant(std::move(sealed.grant));
  Z7Level2RecoveryRecordChange change;
  change.stage = Z7Level2RecoveryStage::authResetVerified;
  // Both ids go into the record with the stage, since runAuthResetVerified rebuilds the completion
  // from the record alone, even after a restart.
  change.childAuthorizationId = sealed.completion.childAuthorizationId;
  change.authSessionId = sealed.completion.authSessionId;
  co_await advance(run, change);
}

QCoro::Task<Z7Level2ResponseResumeResult> Z7Level2StageHandlers::authCompleteReadback(
    std::shared_ptr<Z7Level2ResumeRun> run, std::string canonicalEmail) {
  std::optional<std::string> capability =
      co_await journal_.readPhaseCapability(Phase::authComplete, run->record.triggerId());
  // Without the stored capability there is nothing to ask the server about, so the readback fails
  // locally. Each call proves the password anew, which is why sealAndCompleteAuth keeps the result
  // and reads back at most once.
  if (!capability) fail(kZ7Level2AuthCompleteUnavailable);
  co_return co_await passwordGrants_.resumeWithFreshPasswordProof(run, std::move(canonicalEmail),
                                                                  std::move(*capability), Phase::authComplete);
}

// Works in three steps: seal the session, complete the auth step, then make sure the sealed
// session is the one the server completed with. Each step tolerates having run in an earlier
// attempt. The returned grant is the one that matches the completion.
QCoro::Task<Z7Level2StageHandlers::SealedCompletion> Z7Level2StageHandlers::sealAndCompleteAuth(
    std::shared_ptr<Z7Level2ResumeRun> run, std::string canonicalEmail, Z7Level2PasswordGrant grant) {
  const std::string triggerId = run->record.triggerId();
  std::optional<std::string> authBegin = co_await journal_.readPhaseCapability(Phase::authBegin, triggerId);
  if (!authBegin) fail(kZ7Level2AuthBeginUnavailable);

  // The auth-begin resume with the proven new password hands out the seal
  // key and a fresh auth-complete capability; once auth-complete was spent
  // it is refused, and the refusal is kept for later.
  std::exception_ptr sealRefusal;
  try {
    Z7Level2ResponseResumeResult reissued = co_await passwordGrants_.resumeWithFreshPasswordProof(
        run, canonicalEmail, std::move(*authBegin), Phase::authBegin);
    // Both parts are needed together: the key to seal the session and the capability to complete
    // with it.
    if (!reissued.sessionSealKey || !reissued.capability) fail(kZ7Level2SealReissueIncomplete);
    co_await journal_.writePhaseCapability(Phase::authComplete, triggerId, *reissued.capability);
    // Sealing comes before completion. If the app stops between the two, the sealed session is
    // already in place; the other way round, the server could have completed with a session whose
    // tokens were held only in memory.
    co_await passwordGrants_.sealSession(run, grant, std::move(*reissued.sessionSealKey));
  } catch (const ZelvaneApiException&) {
    sealRefusal = std::current_exception();
  }
  if (sealRefusal && !isRepairableCapabilityRefusal(sealRefusal)) std::rethrow_exception(sealRefusal);

  std::optional<Z7Level2AuthCompletion> completion;
  // Read from the journal so that one path serves both cases: the capability written a moment ago,
  // or the one left by an earlier attempt when the seal was refused.
  const std::optional<std::string> authComplete = co_await journal_.readPhaseCapability(Phase::authComplete, triggerId);
  if (authComplete) {
    std::exception_ptr completeFailure;
    try {
      completion.emplace(co_await api_.completeLevel2RecoveryAuth(*authComplete, grant.accessToken.value()));
    } catch (const ZelvaneApiException&) {
      completeFailure = std::current_exception();
    }
    // A repairable refusal means the completion has already happened. It leaves completion empty,
    // and the readback below fetches the result.
    if (completeFailure && !isRepairableCapabilityRefusal(completeFailure)) std::rethrow_exception(completeFailure);
  }
  std::optional<Z7Level2ResponseResumeResult> readback;
  if (!completion) {
    if (!authComplete) {
      // With no capability stored, the earlier refusal explains more than a missing value does, so
      // it is reported in preference.
      if (sealRefusal) std::rethrow_exception(sealRefusal);
      fail(kZ7Level2AuthCompleteUnavailable);
    }
    readback.emplace(co_await authCompleteReadback(run, canonicalEmail));
    completion.emplace(completionFromReadback(*readback));
  }
  // Applied to a direct answer and to a readback alike, before any session is accepted on the
  // strength of it.
  requireZ7Level2AuthCompletionMatches(run->record, *completion);

  // Equal ids mean the server completed with the session held right now, so only its sealed copy
  // remains to be ensured.
  if (completion->authSessionId == grant.authSessionId) {
    const bool sealed = co_await passwordGrants_.sealedSessionPersisted(run, grant);
    // Happens when the seal step was refused and this session had not been sealed before. The
    // auth-complete readback carries the seal key as well, and a readback made above is used
    // again.
    if (!sealed) {
      if (!readback) readback.emplace(co_await authCompleteReadback(run, canonicalEmail));
      if (!readback->sessionSealKey) fail(kZ7Level2SessionSealKeyUnavailable);
      co_await passwordGrants_.sealSession(run, grant, *readback->sessionSealKey);
    }
    co_return SealedCompletion{std::move(*completion), std::move(grant)};
  }
  // The server completed with the hosted-auth session of an earlier attempt:
  // that session is the one sealed; the current one is signed out.
  if (!readback) readback.emplace(co_await authCompleteReadback(run, canonicalEmail));
  Z7Level2PasswordGrant earlier =
      co_await passwordGrants_.s2FromSealedSession(run, std::move(*readback), completion->authSessionId);
  // Signed out only after the earlier session was recovered, so a failure there does not cost the
  // current one. The wipe comes last because signing out still needs the access token.
  co_await passwordGrants_.signOutBestEffort(grant.accessToken.value());
  grant.wipe();
  co_return SealedCompletion{std::move(*completion), std::move(earlier)};
}

// The parameters are taken by value so that they live in the coroutine frame across the four
// awaits.
QCoro::Task<ZelvaneRuntimeSession> Z7Level2StageHandlers::issueZ2Session(Z7Level2RecoveryRecord record,
                                                                         Z7Level2AuthCompletion completion,
                                                                         Z7Level2PasswordGrant grant,
                                                                         std::string canonicalEmail) {
  // The same child authorization id goes into the start and the completion of the challenge, which
  // ties both calls to this recovery.
  const ZelvaneDeviceAuthorizationChallenge challenge =
      co_await api_.startUserSessionChallenge(grant.accessToken.value(), record.targetDeviceId(), record.userId(),
                                              std::nullopt, completion.childAuthorizationId);
  const std::string signature = co_await api_.signUserSessionChallenge(challenge, record.userId());
  ZelvaneUserSessionToken token =
      co_await api_.completeUserSessionChallenge(grant.accessToken.value(), challenge.challengeId(), signature,
                                                 record.userId(), std::nullopt, completion.childAuthorizationId);
  co_return co_await runtime_.activateIssuedSession(std::move(canonicalEmail), std::move(token));
}

// Does not return normally: it throws the terminal signal if the server reports one, and the
// original error otherwise.
QCoro::Task<void> Z7Level2StageHandlers::rethrowAfterTerminalProbe(std::shared_ptr<Z7Level2ResumeRun> run,
                                                                   std::string canonicalEmail,
                                                                   std::exception_ptr error) {
  std::optional<std::string> terminal;
  try {
    const std::optional<std::string> capability =
        co_await journal_.readPhaseCapability(Phase::authComplete, run->record.triggerId());
    if (capability) {
      // The result is dropped on purpose; only a terminal signal thrown on the way is of interest.
      co_await passwordGrants_.resumeWithFreshPasswordProof(run, canonicalEmail, *capability, Phase::authComplete);
    }
  } catch (const Z7Level2TerminalSignal& signal) {
    terminal = signal.state();
  } catch (...) {
    // Only a terminal state of the server changes the outcome.
  }
  if (terminal) throw Z7Level2TerminalSignal(*terminal);
  std::rethrow_exception(error);
}

QCoro::Task<Z7Level2AuthCompletion> Z7Level2StageHandlers::runAuthResetVerified(
    std::shared_ptr<Z7Level2ResumeRun> run) {
  // A copy, so that the later steps work on the same values throughout, whatever happens to
  // run->record during the awaits.
  const Z7Level2RecoveryRecord record = run->record;
  const Z7Level2AuthCompletion completion = z7Level2CompletionFromRecord(record);
  const std::string email = co_await passwordGrants_.requiredCanonicalEmail(record.triggerId());
  std::optional<Z7Level2PasswordGrant> grant = co_await passwordGrants_.readMemoryS2(run);
  std::optional<ZelvaneRuntimeSession> session = co_await runtime_.restorePersistedSessionForLifecycleAction();
  const bool usable = isZ7Level2UsableRuntimeSession(record, session, clock_.now());

  // Either gap calls for a readback. If only the runtime session is unusable, its result goes
  // unused, but the call still has to succeed before a new session is issued.
  if (!grant || !usable) {
    Z7Level2ResponseResumeResult readback = co_await authCompleteReadback(run, email);
    if (!grant) grant.emplace(co_await passwordGrants_.s2FromSealedSession(run, std::move(readback), std::nullopt));
  }
  // Passed without a move, because the local grant is still needed for the session and the owner
  // key. The run's grant stays until finalizeCommitted signs it out.
  run->adoptGrant(*grant);
  // Comes before the owner key step, which takes the typed password as input and so must not run
  // with an unverified one.
  co_await passwordGrants_.requireTypedPasswordVerified(run, email);

  std::exception_ptr failure;
  try {
    if (!usable) {
      // The persisted session is unusable, so it is cleared first; if issuing fails, no stale
      // session remains in the variable.
      session.reset();
      session.emplace(co_await issueZ2Session(record, completion, *grant, email));
    }
    if (!session) fail(kZ7Level2SessionNotActivated);
    co_await completeOwnerKey_(record, *session, grant->accessToken.value(), run->newPassword.value());
  } catch (...) {
    failure = std::current_exception();
  }
  grant->wipe();
  if (failure) {
    bool probe = false;
    // Only an API refusal can qualify for the probe. Any other exception leaves the flag false and
    // is rethrown as it was.
    try {
      std::rethrow_exception(failure);
    } catch (const ZelvaneApiException&) {
      probe = isTerminalProbeCandidate(failure);
    } catch (...) {
    }
    if (probe) co_await rethrowAfterTerminalProbe(run, email, failure);
    std::rethrow_exception(failure);
  }
  co_return co_await finalizeCommitted(run);
}

QCoro::Task<Z7Level2AuthCompletion> Z7Level2StageHandlers::finalizeCommitted(std::shared_ptr<Z7Level2ResumeRun> run) {
  const Z7Level2AuthCompletion completion = z7Level2CompletionFromRecord(run->record);
  // The method may be entered with a record that is already committed. The stage is then not
  // written again, and only the cleanup below is repeated.
  if (run->record.stage() != Z7Level2RecoveryStage::ownerKeyCommitted) {
    Z7Level2RecoveryRecordChange change;
    change.stage = Z7Level2RecoveryStage::ownerKeyCommitted;
    // The committed stage is stored before the secrets are cleared. After a stop in between, the
    // record already says that only cleanup is left; the reverse order could leave an earlier
    // stage without the secrets it needs to go on.
    co_await advance(run, change);
  }
  co_await journal_.clearSecrets(run->record.triggerId());
  // Absent when this run never adopted a grant, for instance when only the cleanup is being
  // repeated. Signing out needs the access token, so the wipe follows it.
  if (run->passwordGrant) {
    co_await passwordGrants_.signOutBestEffort(run->passwordGrant->accessToken.value());
    run->passwordGrant->wipe();
    run->passwordGrant.reset();
  }
  co_return completion;
}

}  // namespace zelvane
