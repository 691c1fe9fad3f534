/*
 * Brings an onboarding that stopped partway to a definite end: it is carried on to the commit, put
 * on safety hold, completed as expired or abandoned. The decisions and comparisons are plain
 * functions over the server's resume, this device's journal record and the staged key, while the
 * coroutines make the calls through functions kept in a context. A resume reads the server's state
 * first and splits on whether the operation is still reserved; each side either yields a prepared
 * candidate for the commit or ends by throwing. Session checks are repeated around the awaits,
 * since a session can end while a coroutine is suspended. The two hold coroutines clear local
 * state only after reading the operation back. The service's members at the end build the context
 * and bind the tokens and ids into it.
 */
#include "app/key_authority/onboarding/z7_interrupted_onboarding.h"

#include <utility>
#include <variant>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/auth/intents/z7_onboarding_restart_intent.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "app/key_authority/owner_key/z7_owner_key_candidate_preparation.h"
#include "app/key_authority/owner_key/z7_owner_key_orchestration_service.h"
#include "app/key_authority/owner_key/z7_owner_key_saga_digests.h"
#include "app/vault_crypto/owner_key/z7_rekey_key.h"
#include "app/vault_crypto/release/key_authority_bridge_exception.h"
#include "app/vault_crypto/release/vault_release_protocol_router.h"

namespace zelvane {

namespace {

using State = ZelvaneZ7OwnerKeyOperationState;
using Purpose = ZelvaneZ7OwnerKeyOperationPurpose;

// Being marked noreturn, it lets the code after a failed check rely on that check, for example by
// reading an optional, without an else branch.
[[noreturn]] void fail(const char* message) { throw Z7OwnerKeyOrchestrationException(message); }

// Tests for one specific refusal: status 409 and, after trimming, exactly this message. A 409 with
// another text does not count, nor does the same text under another status. A null pointer gives
// false up front, because rethrowing one is undefined behaviour.
bool isServerRefusal(const std::exception_ptr& failure, std::string_view message) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const ZelvaneApiException& e) {
    return e.statusCode() == 409 && trimZelvaneText(e.message()) == message;
  } catch (...) {
    return false;
  }
}

// An empty function means that no check was asked for; calling it would throw
// std::bad_function_call. The check returns nothing, so throwing is its one way to stop the flow.
void checkSession(const std::function<void()>& check) {
  if (check) check();
}

}  // namespace

// Gate for everything the resume does later. It accepts an unfinished first onboarding, generation
// 0 to 1, with the requested id. A candidate must be present exactly when the state is past
// reserved: a reserved operation with a candidate is refused, and so is a prepared one without.
// The prepared branch reads the candidate without a further test on the strength of this.
void requireZ7ResumableInterruptedOnboarding(const ZelvaneZ7OwnerKeyOperationResume& resume,
                                             std::string_view operationId) {
  const auto& operation = resume.operation;
  const bool resumable = Z7OwnerKeyOrchestrationService::isNonterminalOnboardingState(operation.state) &&
                         operation.operationId == operationId && operation.purpose == Purpose::onboarding &&
                         operation.currentGeneration == 0 && operation.candidateGeneration == 1 &&
                         resume.candidate.has_value() == (operation.state != State::reserved);
  if (!resumable) fail(kZ7InterruptedOnboardingNotResumable);
}

Z7ReservedOnboardingStep z7ReservedOnboardingStep(const ZelvaneZ7OwnerKeyOperationResume& resume) {
  // The expiry is decided first: an expired reservation is completed as
  // expired even when the session was replaced meanwhile. The parsed resume
  // always carries the server's time (its reader refuses an answer without).
  const Z7CandidateCanonicalBody body = Z7CandidateCanonicalBody::fromOperation(resume.operation);
  // The expiry second itself counts as expired: with expiresAt 1000, a server time of 1000
  // completes the operation as expired, while 999 still lets it go on.
  if (resume.serverNow.secondsSinceEpoch() >= body.expiresAt) return Z7ReservedOnboardingStep::completeExpired;
  // Nothing is rebound at this stage. A reservation whose session was replaced goes on hold,
  // whereas a prepared candidate can still be rebound to the new session.
  if (resume.resumeSessionReplaced) return Z7ReservedOnboardingStep::holdReplacedSession;
  return Z7ReservedOnboardingStep::prepareFromStagedCandidate;
}

// Compares the journal record with the candidate the server already holds. A missing record gives
// false instead of an error, because the caller decides what a mismatch means: a hold if the
// session was replaced, a failure otherwise. The checkpoint is not compared, so a record that has
// moved past prepared can match too.
bool z7PostReservedOnboardingJournalMatches(const ZelvaneZ7OwnerKeyCandidateResume& candidate,
                                            std::string_view candidateOwnerKeyId,
                                            const ZelvaneZ7OwnerKeyOperation& operation,
                                            const std::optional<Z7OwnerKeyOperationJournalRecord>& record,
                                            std::string_view userId) {
  if (!record) return false;
  const auto& r = record->fields();
  // The recorded candidate id is optional. Wrapping the expected id in an optional makes a record
  // without one compare unequal, with no separate test for absence.
  return r.ownerId == userId && r.operationId == operation.operationId &&
         r.idempotencyKey == operation.idempotencyKey && r.purpose == "onboarding" &&
         r.currentGeneration == operation.currentGeneration && r.candidateGeneration == operation.candidateGeneration &&
         r.candidateAuthorityOwnerKeyId == std::optional<std::string>(std::string(candidateOwnerKeyId)) &&
         r.factorReference == candidate.factorReference() &&
         r.factorCommitmentSha256 == candidate.factorCommitmentSha256() &&
         r.encodedOwnerKeyWrapper == candidate.wrapper() && r.wrapperSha256 == candidate.wrapperSha256() &&
         r.passwordKdfSha256 == candidate.passwordKdfSha256() && r.packageRootSha256 == candidate.packageRootSha256() &&
         r.deathMaterialRootSha256 == candidate.deathMaterialRootSha256() &&
         r.authIntentSha256 == candidate.authIntentSha256() &&
         r.candidateVerifierSha256 == candidate.rekeyVerifierSha256();
}

// Counterpart for a reservation, where the server has no candidate to compare with. The challenge,
// its issue time, the intent and the authority binding come from the canonical body of the
// reserved request instead, the roots and the auth intent from the caller. The checkpoint must
// still be prepared.
bool z7ReservedOnboardingJournalMatches(const ZelvaneZ7OwnerKeyOperation& reserved,
                                        std::string_view candidateOwnerKeyId,
                                        const std::optional<Z7OwnerKeyOperationJournalRecord>& record,
                                        std::string_view emptyPackageRoot, std::string_view emptyDeathMaterialRoot,
                                        std::string_view authIntentSha256, std::string_view userId) {
  if (!record) return false;
  const auto& r = record->fields();
  const Z7CandidateCanonicalBody body = Z7CandidateCanonicalBody::fromOperation(reserved);
  // The body gives the issue time in whole seconds while the record holds an instant, so the
  // seconds are converted before the two are compared.
  return r.ownerId == userId && r.operationId == reserved.operationId && r.idempotencyKey == reserved.idempotencyKey &&
         r.purpose == "onboarding" && r.currentGeneration == reserved.currentGeneration &&
         r.candidateGeneration == reserved.candidateGeneration &&
         r.candidateAuthorityOwnerKeyId == std::optional<std::string>(std::string(candidateOwnerKeyId)) &&
         r.challengeId == body.challengeId && r.challengeNonce == body.challengeNonce &&
         r.challengeIssuedAt == UtcInstant::fromSeconds(body.issuedAt) && r.z7IntentSha256 == body.z7IntentSha256 &&
         r.authorityBindingSha256 == body.authorityBindingSha256 && r.packageRootSha256 == emptyPackageRoot &&
         r.deathMaterialRootSha256 == emptyDeathMaterialRoot && r.authIntentSha256 == authIntentSha256 &&
         record->checkpoint() == Z7OwnerKeyOperationCheckpoint::prepared;
}

// Combines two facts into the next step. A replaced session with a matching journal is rebound and
// committed, and without a match it is held. With the session unchanged, a match commits directly,
// and a mismatch throws, because the session offers no explanation for it.
Z7PreparedOnboardingStep z7PreparedOnboardingStep(bool sessionReplaced, bool journalMatches) {
  if (sessionReplaced) {
    return journalMatches ? Z7PreparedOnboardingStep::rebindThenCommit : Z7PreparedOnboardingStep::hold;
  }
  if (!journalMatches) fail(kZ7InterruptedOnboardingJournalInconsistent);
  return Z7PreparedOnboardingStep::commit;
}

// A first onboarding has no packages and no death material yet, so both roots of the server's
// candidate must equal the empty roots computed for this user. The auth intent ties the candidate
// to this operation and user.
void requireZ7InterruptedOnboardingCandidate(const ZelvaneZ7OwnerKeyCandidateResume& candidate,
                                             std::string_view emptyPackageRoot, std::string_view emptyDeathMaterialRoot,
                                             std::string_view authIntentSha256) {
  if (candidate.packageRootSha256() != emptyPackageRoot ||
      candidate.deathMaterialRootSha256() != emptyDeathMaterialRoot ||
      candidate.authIntentSha256() != authIntentSha256) {
    fail(kZ7InterruptedOnboardingCandidateInconsistent);
  }
}

// Restores the Share-A registration from the journal and checks that it belongs to this very
// candidate. A registration that cannot be parsed and one that parses but differs end in the same
// error, so a caller sees a single kind of journal inconsistency.
ZelvaneZ7OwnerRecoveryShareARegistration requireZ7InterruptedOnboardingShareARegistration(
    const Z7OwnerKeyOperationJournalRecord& record, const ZelvaneZ7OwnerKeyCandidateResume& candidate,
    std::string_view emptyPackageRoot, std::string_view emptyDeathMaterialRoot) {
  std::optional<ZelvaneZ7OwnerRecoveryShareARegistration> registration;
  try {
    registration.emplace(
        ZelvaneZ7OwnerRecoveryShareARegistration::fromJson(record.fields().ownerRecoveryShareARegistration));
  } catch (const ZelvaneException&) {
    fail(kZ7InterruptedOnboardingShareAJournalInconsistent);
  }
  const auto& f = registration->fields();
  // The verifier and the factor commitment tie the registration to the server's candidate.
  // Generation 1 and the two empty roots tie it to a first onboarding.
  if (f.authorityGeneration != 1 || f.currentVerifierSha256 != candidate.rekeyVerifierSha256() ||
      f.factorCommitmentSha256 != candidate.factorCommitmentSha256() || f.packageRootSha256 != emptyPackageRoot ||
      f.deathMaterialRootSha256 != emptyDeathMaterialRoot) {
    fail(kZ7InterruptedOnboardingShareAJournalInconsistent);
  }
  return std::move(*registration);
}

// Two independent comparisons. The id stored beside the staged key must equal the id derived from
// its bytes, and the verifier derived from the key must equal the one in the reservation. The
// second catches an intact key that the server did not reserve this operation for.
void requireZ7InterruptedOnboardingStagedKey(std::string_view stagedDerivedOwnerKeyId,
                                             std::string_view derivedOwnerKeyIdOfKey,
                                             std::string_view verifierPublicKey,
                                             std::string_view reservedVerifierPublicKey) {
  if (stagedDerivedOwnerKeyId != derivedOwnerKeyIdOfKey || verifierPublicKey != reservedVerifierPublicKey) {
    fail(kZ7InterruptedOnboardingStagedKeyInconsistent);
  }
}

// A rebind changes the session and leaves the operation where it was: an operation at revision 5
// must still be reported at 5 and in the same state. A higher revision would mean that something
// else has moved it on.
void requireZ7OnboardingSessionRebind(const ZelvaneZ7OnboardingSessionRebind& rebind,
                                      const ZelvaneZ7OwnerKeyOperation& operation) {
  if (rebind.operationId != operation.operationId || rebind.state != operation.state ||
      rebind.revision != operation.revision) {
    fail(kZ7InterruptedOnboardingRebindInconsistent);
  }
}

// Confirms from a second read that the session is now the current one and that the operation and
// its candidate stayed the same. The resume goes on to commit from the copy read before the
// rebind, so this equality is what keeps that copy usable.
void requireZ7OnboardingSessionRebindReadback(const ZelvaneZ7OwnerKeyOperationResume& before,
                                              const ZelvaneZ7OwnerKeyOperationResume& after) {
  const auto& a = before.operation;
  const auto& b = after.operation;
  // Both candidates are tested for presence before the terms that read them, so the order within
  // this expression matters.
  const bool same = !after.resumeSessionReplaced && b.operationId == a.operationId && b.state == a.state &&
                    b.revision == a.revision && b.idempotencyKey == a.idempotencyKey && b.purpose == a.purpose &&
                    b.deviceId == a.deviceId && before.candidate && after.candidate &&
                    after.candidate->wrapperSha256() == before.candidate->wrapperSha256() &&
                    after.candidate->factorReference() == before.candidate->factorReference() &&
                    after.candidate->receiptPayloadSha256() == before.candidate->receiptPayloadSha256();
  if (!same) fail(kZ7InterruptedOnboardingRebindReadbackInconsistent);
}

// The hold must have raised the revision by exactly one, for example from 5 to 6, and left the
// request untouched. Both the digest and the bytes are compared, because the expired completion
// that follows works from the held copy.
void requireZ7ExpiredOnboardingHeldBytes(const ZelvaneZ7OwnerKeyOperationResume& reserved,
                                         const ZelvaneZ7OwnerKeyOperationResume& held) {
  const auto& a = reserved.operation;
  const auto& b = held.operation;
  const bool same = b.keyAuthorityRequest.bodySha256() == a.keyAuthorityRequest.bodySha256() &&
                    b.revision == a.revision + 1 && b.idempotencyKey == a.idempotencyKey &&
                    b.keyAuthorityRequest.bodyBytes() == a.keyAuthorityRequest.bodyBytes();
  if (!same) fail(kZ7ExpiredOnboardingHeldBytesChanged);
}

// Separates the one refusal after which a hold is the right continuation from other failures, such
// as a lost connection, which are passed on unchanged.
bool isZ7OnboardingSessionRebindUnavailable(const std::exception_ptr& failure) {
  return isServerRefusal(failure, kZ7OnboardingRebindNotAvailable);
}

// The refusal can come from two places: from the app server as a 409 with a known message, or from
// the Key Authority as a conflict. Both have to be recognized for the caller to report one
// outcome.
bool isZ7OnboardingAbandonmentRefusal(const std::exception_ptr& failure) {
  if (isServerRefusal(failure, kZ7OnboardingAbandonmentNotAvailable)) return true;
  if (!failure) return false;
  try {
    // The exception is thrown a second time because the first test gave no more than a yes or no.
    // A type other than the transport exception counts as no refusal.
    std::rethrow_exception(failure);
  } catch (const KeyAuthorityTransportException& e) {
    return Z7OwnerKeyOrchestrationService::isKeyAuthorityConflict(e, kZ7OnboardingCandidateNotAbandonable);
  } catch (...) {
    return false;
  }
}

// ----- holds, rebind and the expired path -----

namespace {

// Reads the operation afresh and checks the session on both sides of the call, so an answer that
// arrives after the session ended is not used. The context is taken by reference and must outlive
// the task; the callers keep it in their own coroutine frames.
QCoro::Task<ZelvaneZ7OwnerKeyOperationResume> readResumeAgain(const Z7InterruptedOnboardingContext& context,
                                                              std::string operationId) {
  checkSession(context.requireCurrentSession);
  ZelvaneZ7OwnerKeyOperationResume resume = co_await context.apiClient->getZ7OwnerKeyOperationResume(
      std::move(operationId), context.sessionToken, context.stepUpAccessToken, context.userId, false);
  checkSession(context.requireCurrentSession);
  co_return resume;
}

// Evidence for leaving the reserved state. The state is set on a copy, so the digest is computed
// for a reserved operation whatever state the argument carries. With no candidate receipt at this
// stage, the digest of the request body takes its place.
std::string reservedEvidence(const ZelvaneZ7OwnerKeyOperation& operation) {
  ZelvaneZ7OwnerKeyOperation leaving = operation;
  leaving.state = State::reserved;
  return z7TransitionEvidenceSha256(leaving, operation.keyAuthorityRequest.bodySha256());
}

}  // namespace

// Puts a reservation on hold, confirms it, clears what this device kept for it and then throws:
// the failure of the hold call if there was one, otherwise the given message. It never returns
// normally.
QCoro::Task<void> putZ7ReservedOnboardingOnSafetyHold(Z7InterruptedOnboardingContext context, std::string message,
                                                      ZelvaneZ7OwnerKeyOperationResume resume) {
  const std::string operationId = resume.operation.operationId;
  std::exception_ptr holdFailure;
  try {
    checkSession(context.requireCurrentSession);
    const std::string evidence = reservedEvidence(resume.operation);
    co_await context.putReservedOnboardingOnSafetyHold(evidence);
  } catch (...) {
    // The failure is kept rather than passed on at once. A call can fail after the server has
    // applied it, for example when the answer is lost, so the read that follows decides what
    // really happened.
    holdFailure = std::current_exception();
  }
  const ZelvaneZ7OwnerKeyOperationResume held = co_await readResumeAgain(context, operationId);
  // Has to come before the clearing. If the local state went first and the hold turned out not to
  // be in force, the staged key needed to continue the reservation would be gone.
  Z7OwnerKeyOrchestrationService::requireExactTerminalOnboardingSafetyHold(operationId, held, State::reserved);
  co_await Z7OwnerKeyOrchestrationService::clearExactOnboardingResumeState(
      operationId, context.operationJournal, context.authorizedOwnerKeyStore, context.userId);
  // Even with the hold confirmed and the local state cleared, the original failure is what the
  // caller gets to see.
  if (holdFailure) std::rethrow_exception(holdFailure);
  checkSession(context.requireCurrentSession);
  throw Z7OwnerKeyOrchestrationException(message);
}

// The same sequence for an operation that already has a candidate, with one more condition: the
// local state is cleared only if the held operation carries an attached authority receipt. It also
// ends by throwing on every path.
QCoro::Task<void> putZ7PreparedOnboardingOnSafetyHold(Z7InterruptedOnboardingContext context,
                                                      ZelvaneZ7OwnerKeyOperationResume resume) {
  const std::string operationId = resume.operation.operationId;
  // Taken from the resume as it was before the hold, because the readback has to show a hold that
  // was entered from this state.
  const State origin = resume.operation.state;
  std::exception_ptr holdFailure;
  try {
    checkSession(context.requireCurrentSession);
    // Sits inside the try block, so a missing candidate is treated like a failed hold call: the
    // operation is still read back before the error is reported.
    if (!resume.candidate) fail(kZ7InterruptedOnboardingNotResumable);
    const std::string evidence = z7TransitionEvidenceSha256(resume.operation, resume.candidate->receiptPayloadSha256());
    const KeyAuthorityCandidateState state = Z7OwnerKeyOrchestrationService::candidateState(origin);
    co_await context.putCandidateOnSafetyHold(evidence, state, resume.candidate->factorReference());
  } catch (...) {
    holdFailure = std::current_exception();
  }
  const ZelvaneZ7OwnerKeyOperationResume held = co_await readResumeAgain(context, operationId);
  Z7OwnerKeyOrchestrationService::requireExactTerminalOnboardingSafetyHold(operationId, held, origin);
  // The optional is tested before the variant inside it is examined. A hold without a terminal
  // readback and one with another kind of readback both count as not attached.
  const bool attached = held.safetyHoldTerminal &&
                        std::holds_alternative<ZelvaneZ7AttachedAuthorityReceiptReadback>(*held.safetyHoldTerminal);
  // Without the receipt the journal record and the staged key stay in place, since nothing has
  // been cleared yet. A failure of the hold call takes precedence over the message about the
  // receipt.
  if (!attached) {
    if (holdFailure) std::rethrow_exception(holdFailure);
    fail(kZ7TerminalOnboardingReceiptNotAttached);
  }
  co_await Z7OwnerKeyOrchestrationService::clearExactOnboardingResumeState(
      operationId, context.operationJournal, context.authorizedOwnerKeyStore, context.userId);
  if (holdFailure) std::rethrow_exception(holdFailure);
  checkSession(context.requireCurrentSession);
  // The regular end of this path: the held onboarding cannot be continued, so the caller is told
  // through a type of its own that a restart is required.
  throw Z7InterruptedOnboardingRestartRequiredException(false);
}

// Moves a prepared operation to the current session and returns only when the server's answer and
// a second read both confirm it. If the server does not offer the rebind, the operation is put on
// hold, which ends by throwing.
QCoro::Task<void> rebindZ7InterruptedOnboardingSession(Z7InterruptedOnboardingContext context,
                                                       ZelvaneZ7OwnerKeyOperationResume resume) {
  checkSession(context.requireCurrentSession);
  std::optional<ZelvaneZ7OnboardingSessionRebind> rebind;
  std::exception_ptr failure;
  try {
    rebind.emplace(co_await context.rebindOnboardingSession(resume.operation));
  } catch (...) {
    failure = std::current_exception();
  }
  // Handled after the catch block because C++ does not allow co_await inside a handler, and the
  // hold has to be awaited.
  if (failure) {
    if (!isZ7OnboardingSessionRebindUnavailable(failure)) std::rethrow_exception(failure);
    co_await putZ7PreparedOnboardingOnSafetyHold(context, resume);
    // Not reached in practice, as the hold above throws on every path. It keeps the code below
    // from reading an empty rebind.
    co_return;
  }
  checkSession(context.requireCurrentSession);
  requireZ7OnboardingSessionRebind(*rebind, resume.operation);
  const ZelvaneZ7OwnerKeyOperationResume after = co_await readResumeAgain(context, resume.operation.operationId);
  requireZ7OnboardingSessionRebindReadback(resume, after);
}

// Closes a reservation that ran out of time. It is first put on hold, then read back and compared,
// and the held copy is handed to the expired completion. Unlike the other hold paths, a failure of
// the hold call goes straight to the caller, with no readback and no local clearing here.
QCoro::Task<void> completeZ7ExpiredReservedOnboarding(Z7InterruptedOnboardingContext context,
                                                      ZelvaneZ7OwnerKeyOperationResume resume) {
  // Checked before the first server call. Without this journal the completion could not be
  // recorded, and the operation would already be on hold by the time that was noticed.
  if (!context.expiredOnboardingJournal) fail(kZ7ExpiredOnboardingTerminalJournalUnavailable);
  const std::string evidence = reservedEvidence(resume.operation);
  co_await context.putReservedOnboardingOnSafetyHold(evidence);
  checkSession(context.requireCurrentSession);
  ZelvaneZ7OwnerKeyOperationResume held = co_await context.apiClient->getZ7OwnerKeyOperationResume(
      resume.operation.operationId, context.sessionToken, context.stepUpAccessToken, context.userId, false);
  checkSession(context.requireCurrentSession);
  // Compares the two copies before the held one is moved into the request below. From then on the
  // completion works with the held copy and no longer with the reservation.
  requireZ7ExpiredOnboardingHeldBytes(resume, held);
  Z7ExpiredHeldOnboardingRequest expired{
      .candidateOwnerKeyId = context.candidateOwnerKeyId,
      .expiredCompletion = context.completeExpiredOnboarding,
      .emailOtpResolver = context.emailOtpResolver,
      .operationJournal = context.operationJournal,
      .authorizedOwnerKeyStore = context.authorizedOwnerKeyStore,
      .requireCurrentSession = context.requireCurrentSession,
      .resume = std::move(held),
      .sessionToken = context.sessionToken,
      .stepUpAccessToken = context.stepUpAccessToken,
      .expiredOnboardingJournal = context.expiredOnboardingJournal,
      .userId = context.userId,
  };
  co_await completeZ7ExpiredHeldOnboarding(std::move(expired));
}

// ----- the resume -----

namespace {

// The prepared candidate of the operation as the server holds it, with this
// device's journalled ids and Share-A registration.
Z7PreparedOwnerKeyCandidate journalledCandidate(const Z7InterruptedOnboardingResumeRequest& request,
                                                const ZelvaneZ7OwnerKeyOperationResume& resume,
                                                const Z7OwnerKeyOperationJournalRecord& record) {
  // The candidate must be present. The reserved branch tests it on the fresh resume before
  // calling, and the prepared branch relies on requireZ7ResumableInterruptedOnboarding().
  const ZelvaneZ7OwnerKeyCandidateResume& candidate = *resume.candidate;
  // The operation and candidate come from the server, the derived key id and the registration from
  // the journal. The registration is checked while the value is being built, so an inconsistent
  // one stops the flow before the commit. A first onboarding has no recovery authorization, hence
  // the empty id.
  return Z7PreparedOwnerKeyCandidate{
      .operation = resume.operation,
      .candidate = candidate,
      .candidateAuthorityOwnerKeyId = request.context.candidateOwnerKeyId,
      .derivedOwnerKeyId = record.fields().derivedOwnerKeyId,
      .ownerRecoveryShareARegistration = requireZ7InterruptedOnboardingShareARegistration(
          record, candidate, request.emptyPackageRoot, request.emptyDeathMaterialRoot),
      .recoveryAuthorizationId = {},
  };
}

}  // namespace

// Drives the whole resume. The request is taken by value, so it lives in the coroutine frame and
// the reference to its context stays valid over every suspension, as do the functions stored in
// it.
QCoro::Task<VaultReleaseInitializationResult> resumeZ7InterruptedOnboarding(
    Z7InterruptedOnboardingResumeRequest request) {
  const Z7InterruptedOnboardingContext& context = request.context;
  checkSession(context.requireCurrentSession);
  const ZelvaneZ7OwnerKeyOperationResume resume = co_await Z7OwnerKeyOrchestrationService::readOnboardingResume(
      context.apiClient, request.operationId, context.sessionToken, context.stepUpAccessToken, context.userId);
  checkSession(context.requireCurrentSession);
  requireZ7ResumableInterruptedOnboarding(resume, request.operationId);

  // Filled by whichever branch succeeds. Paths that cannot fill it end by throwing, and the commit
  // at the end depends on that when it takes the value out.
  std::optional<Z7PreparedOwnerKeyCandidate> prepared;
  if (resume.operation.state == State::reserved) {
    const Z7ReservedOnboardingStep step = z7ReservedOnboardingStep(resume);
    if (step == Z7ReservedOnboardingStep::completeExpired) {
      co_await completeZ7ExpiredReservedOnboarding(context, resume);
      // The held completion always ends by throwing.
      fail(kZ7InterruptedOnboardingNotResumable);
    }
    if (step == Z7ReservedOnboardingStep::holdReplacedSession) {
      co_await putZ7ReservedOnboardingOnSafetyHold(context, kZ7InterruptedOnboardingReplacementHeld, resume);
      // Like the expired completion, this hold ends by throwing. The fail() after it makes sure
      // that control cannot run on into the preparation.
      fail(kZ7InterruptedOnboardingReplacementHeld);
    }
    if (!context.operationJournal) fail(kZ7OnboardingJournalUnavailable);
    checkSession(context.requireCurrentSession);
    const std::optional<Z7OwnerKeyOperationJournalRecord> record =
        co_await context.operationJournal->read(context.userId);
    checkSession(context.requireCurrentSession);
    bool staged = true;
    // Decides between finishing an earlier attempt and preparing anew. With no record, or with a
    // record of another operation, the preparation starts from the staged key. With reservation r1
    // and a record of r1, the journalled candidate is completed as it stands.
    if (record && record->operationId() == resume.operation.operationId) {
      // The candidate was prepared and journalled before the server learnt of
      // it (the Key Authority may hold it already): it goes on as it is.
      if (!z7ReservedOnboardingJournalMatches(resume.operation, context.candidateOwnerKeyId, record,
                                              request.emptyPackageRoot, request.emptyDeathMaterialRoot,
                                              request.authIntentSha256, context.userId)) {
        fail(kZ7InterruptedOnboardingJournalInconsistent);
      }
      // False means that the staged key could not be leased and the candidate was not completed.
      // Other problems arrive as exceptions.
      staged = co_await request.completeJournalledCandidate(resume, *record);
      if (staged) {
        // The resume read at the start still shows a reservation without a candidate. A fresh one
        // is needed to see that the server now holds the candidate, and it is checked in full
        // before it is used.
        const ZelvaneZ7OwnerKeyOperationResume after = co_await readResumeAgain(context, request.operationId);
        if (after.operation.state != State::keyAuthorityCandidatePrepared || !after.candidate) {
          fail(kZ7InterruptedOnboardingJournalInconsistent);
        }
        requireZ7InterruptedOnboardingCandidate(*after.candidate, request.emptyPackageRoot,
                                                request.emptyDeathMaterialRoot, request.authIntentSha256);
        if (!z7PostReservedOnboardingJournalMatches(*after.candidate, context.candidateOwnerKeyId, after.operation,
                                                    record, context.userId)) {
          fail(kZ7InterruptedOnboardingJournalInconsistent);
        }
        // Built from the fresh resume, because the older one has no candidate to read.
        prepared.emplace(journalledCandidate(request, after, *record));
      }
    } else {
      prepared = co_await request.prepareFromStagedCandidate(resume);
      staged = prepared.has_value();
    }
    // Both ways of preparing end here when the staged key is gone. The key cannot be recovered
    // from the server's reservation, so the operation is put on hold, which also clears the
    // journal record.
    if (!staged) {
      co_await putZ7ReservedOnboardingOnSafetyHold(context, kZ7InterruptedOnboardingLostKeyHeld, resume);
      fail(kZ7InterruptedOnboardingLostKeyHeld);
    }
  } else {
    if (!context.operationJournal) fail(kZ7OnboardingJournalUnavailable);
    checkSession(context.requireCurrentSession);
    const ZelvaneZ7OwnerKeyCandidateResume& candidate = *resume.candidate;
    // Runs before the journal is read: a candidate with wrong roots or a wrong intent is refused
    // whatever the journal says.
    requireZ7InterruptedOnboardingCandidate(candidate, request.emptyPackageRoot, request.emptyDeathMaterialRoot,
                                            request.authIntentSha256);
    const std::optional<Z7OwnerKeyOperationJournalRecord> record =
        co_await context.operationJournal->read(context.userId);
    checkSession(context.requireCurrentSession);
    const bool matches = z7PostReservedOnboardingJournalMatches(candidate, context.candidateOwnerKeyId,
                                                                resume.operation, record, context.userId);
    // Throws if the journal does not match while the session is unchanged, so the lines below deal
    // with the three remaining outcomes.
    const Z7PreparedOnboardingStep step = z7PreparedOnboardingStep(resume.resumeSessionReplaced, matches);
    if (step == Z7PreparedOnboardingStep::hold) {
      co_await putZ7PreparedOnboardingOnSafetyHold(context, resume);
      fail(kZ7InterruptedOnboardingNotResumable);
    }
    if (step == Z7PreparedOnboardingStep::rebindThenCommit) {
      // Returns only if the operation came through the rebind unchanged, so the resume and the
      // record read earlier can still be used.
      co_await rebindZ7InterruptedOnboardingSession(context, resume);
    }
    // The record can be read without a test: both steps that lead here require a match, and a
    // missing record does not match.
    prepared.emplace(journalledCandidate(request, resume, *record));
  }
  checkSession(context.requireCurrentSession);
  VaultReleaseInitializationResult result = co_await request.commitAndReconcile(std::move(*prepared));
  co_return result;
}

// ----- abandonment -----

namespace {

// Adapts the abandonment callbacks to the access interface that the abandonment below uses, and
// reduces their answer to the operation id.
class CallbacksOnboardingAccess final : public Z7KeyAuthorityOnboardingAccess {
 public:
  explicit CallbacksOnboardingAccess(std::shared_ptr<Z7OnboardingAbandonmentCallbacks> callbacks)
      : callbacks_(std::move(callbacks)) {}

  QCoro::Task<std::string> abandon(AbandonRequest request) override {
    // A copy of the shared pointer held in the coroutine frame keeps the callbacks alive even if
    // this adapter is destroyed while the call is suspended.
    auto callbacks = callbacks_;
    const ZelvaneZ7OnboardingAbandonment abandonment = co_await callbacks->abandonInterruptedOnboarding(
        std::move(request.emailOtpResolver), request.expectedRevision, std::move(request.idempotencyKey),
        std::move(request.operationId), std::move(request.requireCurrentSession), std::move(request.sessionToken),
        std::move(request.stepUpAccessToken), std::move(request.userId));
    co_return std::string(abandonment.operationId());
  }

 private:
  std::shared_ptr<Z7OnboardingAbandonmentCallbacks> callbacks_;
};

// Removes what this device kept for the abandoned operation. The request is taken by reference, so
// the caller has to keep it until the task is done.
QCoro::Task<void> clearAbandonedOnboardingLocally(const Z7InterruptedOnboardingAbandonRequest& request) {
  const auto& operation = request.operation;
  if (request.expiredOnboardingJournal) {
    const auto record = co_await request.expiredOnboardingJournal->read(request.userId);
    checkSession(request.requireCurrentSession);
    // The expired record goes only if both the operation and the candidate are the abandoned ones.
    // A record that differs in either belongs to something else and stays.
    if (record && record->operationId() == operation.operationId &&
        record->candidateOwnerKeyId() == operation.candidateOwnerKeyId) {
      co_await request.expiredOnboardingJournal->clear(operation.operationId, request.userId);
      checkSession(request.requireCurrentSession);
    }
  }
  co_await Z7OwnerKeyOrchestrationService::clearExactOnboardingResumeState(
      operation.operationId, request.operationJournal, request.authorizedOwnerKeyStore, request.userId);
}

}  // namespace

std::shared_ptr<Z7KeyAuthorityOnboardingAccess> createZ7KeyAuthorityOnboardingAccess(
    std::shared_ptr<Z7OnboardingAbandonmentCallbacks> callbacks) {
  return std::make_shared<CallbacksOnboardingAccess>(std::move(callbacks));
}

// Has the operation abandoned at the server and then clears the local state as far as possible.
// Only the server's part decides the outcome: a failure of the clearing is dropped, whereas a
// wrong answer or a lost session is reported.
QCoro::Task<void> abandonZ7InterruptedOnboarding(Z7InterruptedOnboardingAbandonRequest request) {
  checkSession(request.requireCurrentSession);
  const ZelvaneZ7ActiveOperation operation = request.operation;
  // Refused before a call is made: another purpose is no onboarding, and a committed operation has
  // already taken effect.
  if (operation.purpose != Purpose::onboarding || operation.state == State::committed) {
    throw Z7OnboardingAbandonmentUnavailableException();
  }
  std::string abandonedId;
  std::exception_ptr failure;
  try {
    // The revision, the idempotency key and the id are all taken from the one operation the caller
    // was shown, so the three describe the same state of it. The request's own fields are copied,
    // as the clearing and the session checks still need them.
    Z7KeyAuthorityOnboardingAccess::AbandonRequest call{
        .emailOtpResolver = request.emailOtpResolver,
        .expectedRevision = operation.revision,
        .idempotencyKey = operation.idempotencyKey,
        .operationId = operation.operationId,
        .requireCurrentSession = request.requireCurrentSession,
        .sessionToken = request.sessionToken,
        .stepUpAccessToken = request.stepUpAccessToken,
        .userId = request.userId,
    };
    abandonedId = co_await request.access->abandon(std::move(call));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The refusals of both servers become one exception, the same as for an operation ruled out
    // above. Other failures keep their type.
    if (isZ7OnboardingAbandonmentRefusal(failure)) throw Z7OnboardingAbandonmentUnavailableException();
    std::rethrow_exception(failure);
  }
  checkSession(request.requireCurrentSession);
  // Checked before the clearing, so an answer about another operation does not cost this device
  // its journal record and staged key.
  if (abandonedId != operation.operationId) fail(kZ7OnboardingAbandonmentResultInconsistent);
  // The operation is gone at the server: whatever is left here blocks
  // nothing, because the next fresh onboarding clears it first.
  try {
    co_await clearAbandonedOnboardingLocally(request);
  } catch (...) {
  }
  // The catch block above also swallows a failed session check from within the clearing. Repeating
  // the check here makes sure that a session which ended meanwhile is still reported.
  checkSession(request.requireCurrentSession);
}

// ----- the service's members -----

QCoro::Task<VaultReleaseInitializationResult> Z7OwnerKeyOrchestrationService::resumeInterruptedOnboarding(
    std::string candidateOwnerKeyId, ZelvaneEmailOtpResolver emailOtpResolver, std::string operationId,
    std::string password, Z7SagaSessionCheck requireCurrentSession, std::string sessionToken,
    std::string stepUpAccessToken, std::string userId) const {
  // The observation of the auth flow as the resume started: the preparation
  // and the reconciliation report their failures against it.
  const ZelvaneAuthFlowObservationPtr observation = currentZelvaneAuthFlowObservation();
  // Local copies of the shared pointers, which the functions below capture by value. These objects
  // then stay alive for as long as the functions do.
  const auto callbacks = callbacks_;
  const auto store = store_;
  const auto journal = options_.operationJournal;
  const Z7SagaSessionCheck check = requireCurrentSession;

  Z7InterruptedOnboardingResumeRequest request;
  Z7InterruptedOnboardingContext& context = request.context;
  context.apiClient = apiClient_;
  context.operationJournal = journal;
  context.authorizedOwnerKeyStore = store;
  context.expiredOnboardingJournal = options_.expiredOnboardingJournal;
  // Not a coroutine itself: it hands back the task of the callbacks. The evidence is the one value
  // that varies by call, while the tokens, the operation and the user are fixed when the resume
  // starts.
  context.putReservedOnboardingOnSafetyHold = [callbacks, emailOtpResolver, operationId, check, sessionToken,
                                               stepUpAccessToken, userId](std::string evidenceSha256) {
    return callbacks->putReservedOnboardingOnSafetyHold(emailOtpResolver, std::move(evidenceSha256), operationId, check,
                                                        sessionToken, stepUpAccessToken, userId);
  };
  // This one is a coroutine, so its captures are read from the function object while it runs. That
  // object has to live until the hold is finished, which the context kept by the awaiting
  // coroutine provides.
  context.putCandidateOnSafetyHold = [callbacks, emailOtpResolver, operationId, check, sessionToken, stepUpAccessToken,
                                      userId](std::string evidenceSha256, KeyAuthorityCandidateState state,
                                              std::string factorReference) -> QCoro::Task<void> {
    Z7CandidateTransition hold;
    hold.accessChainMode = ZelvaneAccessChainMode::prefer;
    // The step-up token serves twice here, as the access token for the Key Authority and as the
    // step-up token itself.
    hold.keyAuthorityAccessToken = stepUpAccessToken;
    hold.emailOtpResolver = emailOtpResolver;
    hold.evidenceSha256 = std::move(evidenceSha256);
    hold.expectedState = state;
    hold.factorReference = std::move(factorReference);
    hold.operationId = operationId;
    hold.requireCurrentSession = check;
    hold.sessionToken = sessionToken;
    hold.stepUpAccessToken = stepUpAccessToken;
    hold.userId = userId;
    co_await callbacks->putCandidateOnSafetyHold(std::move(hold));
  };
  // The revision and the id come from the operation passed in, that is from the server's resume,
  // and not from values captured at the start.
  context.rebindOnboardingSession = [callbacks, check, sessionToken, stepUpAccessToken,
                                     userId](ZelvaneZ7OwnerKeyOperation operation) {
    return callbacks->rebindOnboardingSession(operation.revision, operation.operationId, check, sessionToken,
                                              stepUpAccessToken, userId);
  };
  context.completeExpiredOnboarding = [callbacks](Z7ExpiredCompletionRequest completion) {
    return callbacks->completeExpiredOnboarding(std::move(completion));
  };
  // These values are copied and not moved, because the functions built further down capture them
  // again.
  context.candidateOwnerKeyId = candidateOwnerKeyId;
  context.emailOtpResolver = emailOtpResolver;
  context.requireCurrentSession = check;
  context.sessionToken = sessionToken;
  context.stepUpAccessToken = stepUpAccessToken;
  context.userId = userId;

  request.operationId = operationId;
  // The empty roots depend on the user as well as on a label, so those of one account do not fit
  // another. They are the reference for every root comparison during the resume.
  request.emptyPackageRoot = emptyRoot(kZ7PackageRootEmptyLabel, userId);
  request.emptyDeathMaterialRoot = emptyRoot(kZ7DeathMaterialRootEmptyLabel, userId);
  request.authIntentSha256 = z7AuthIntentSha256(operationId, Purpose::onboarding, userId);

  // A plain pointer without ownership: the service has to outlive the resume, since the
  // preparation and the commit call back into it.
  const Z7OwnerKeyOrchestrationService* service = this;
  // Separate copies for the functions below, so that they do not refer to the request, which is
  // moved away at the end.
  const std::string packageRoot = request.emptyPackageRoot;
  const std::string deathMaterialRoot = request.emptyDeathMaterialRoot;
  const std::string authIntent = request.authIntentSha256;
  // Prepares a candidate for the existing reservation from the key staged on this device. It gives
  // no value if the store does not lease that key, which the resume answers with a hold.
  request.prepareFromStagedCandidate =
      [service, store, journal, observation, candidateOwnerKeyId, emailOtpResolver, operationId, password, check,
       sessionToken, stepUpAccessToken, userId, packageRoot, deathMaterialRoot,
       authIntent](ZelvaneZ7OwnerKeyOperationResume resume) -> QCoro::Task<std::optional<Z7PreparedOwnerKeyCandidate>> {
    const Z7CandidateCanonicalBody body = Z7CandidateCanonicalBody::fromOperation(resume.operation);
    const ZelvaneZ7OwnerKeyOperation reserved = resume.operation;
    // Runs while the staged key is leased. As a coroutine with captures it needs its function
    // object to stay alive, and as a local of the awaiting coroutine it does so until the lease
    // call is finished.
    auto prepare = [service, journal, observation, candidateOwnerKeyId, emailOtpResolver, password, check, sessionToken,
                    stepUpAccessToken, userId, packageRoot, deathMaterialRoot, authIntent, body,
                    reserved](SensitiveBytes& stagedKey,
                              std::string stagedDerivedOwnerKeyId) -> QCoro::Task<Z7PreparedOwnerKeyCandidate> {
      const Z7RekeyVerifier verifier = co_await deriveZ7RekeyVerifier(stagedKey);
      checkSession(check);
      auto idOf = [](std::span<std::uint8_t> bytes) -> QCoro::Task<std::string> { co_return z7OwnerKeyId(bytes); };
      const std::string keyId = co_await stagedKey.use(idOf);
      // Has to pass before the key is used for the preparation. Otherwise a candidate could be
      // built from a key whose verifier is not the reserved one.
      requireZ7InterruptedOnboardingStagedKey(stagedDerivedOwnerKeyId, keyId, verifier.publicKeyBase64Url,
                                              body.rekeyVerifierPublicKey);
      Z7CandidatePreparationRequest preparation;
      // The preparation is given the operation the server has already reserved, along with its id,
      // idempotency key and authority binding, so that it continues this reservation.
      preparation.reservedOperation = reserved;
      preparation.authorityBindingSha256Override = body.authorityBindingSha256;
      // Writes the candidate's record to the journal. That record is what lets a later resume
      // complete the same candidate if this attempt is interrupted again. The null test guards
      // this function by itself, although the resume has refused a missing journal earlier.
      preparation.onCandidateJournalPrepared = [journal](Z7OwnerKeyOperationJournalRecord record) -> QCoro::Task<void> {
        if (!journal) fail(kZ7OnboardingJournalUnavailable);
        co_await journal->write(std::move(record));
      };
      preparation.purpose = Purpose::onboarding;
      preparation.operationId = reserved.operationId;
      preparation.idempotencyKey = reserved.idempotencyKey;
      preparation.candidateAuthorityOwnerKeyId = candidateOwnerKeyId;
      preparation.verifier = verifier;
      preparation.packageRootSha256 = packageRoot;
      preparation.deathMaterialRootSha256 = deathMaterialRoot;
      preparation.authIntentSha256 = authIntent;
      preparation.newPassword = password;
      preparation.keyAuthorityAccessToken = stepUpAccessToken;
      preparation.sessionToken = sessionToken;
      preparation.stepUpAccessToken = stepUpAccessToken;
      preparation.userId = userId;
      preparation.observation = observation;
      preparation.requireCurrentSession = check;
      preparation.emailOtpResolver = emailOtpResolver;
      Z7PreparedOwnerKeyCandidate prepared = co_await service->prepareCandidate(stagedKey, std::move(preparation));
      co_return prepared;
    };
    // The lease names the user, the candidate, generation 1 and the operation, so a key staged for
    // another operation is not what is being asked for.
    Z7OwnerKeyLeaseResult<Z7PreparedOwnerKeyCandidate> leased =
        co_await store->withStagedCandidateLease(userId, candidateOwnerKeyId, 1, operationId, prepare);
    if (!leased) co_return std::nullopt;
    co_return std::optional<Z7PreparedOwnerKeyCandidate>(std::move(*leased));
  };
  // Finishes a candidate that an earlier attempt had journalled. The password is not captured,
  // because the wrapper it served to make is already in the record. The result tells whether the
  // staged key could be leased.
  request.completeJournalledCandidate =
      [store, callbacks, observation, candidateOwnerKeyId, operationId, check, sessionToken, stepUpAccessToken, userId](
          ZelvaneZ7OwnerKeyOperationResume resume, Z7OwnerKeyOperationJournalRecord record) -> QCoro::Task<bool> {
    const ZelvaneZ7OwnerKeyOperation reserved = resume.operation;
    const Z7CandidateCanonicalBody body = Z7CandidateCanonicalBody::fromOperation(reserved);
    auto complete = [callbacks, observation, check, sessionToken, stepUpAccessToken, userId, body, reserved, record](
                        SensitiveBytes& stagedKey, std::string stagedDerivedOwnerKeyId) -> QCoro::Task<void> {
      // Refers to the record captured by this function object, which stays alive in the enclosing
      // coroutine while the lease is awaited.
      const Z7OwnerKeyOperationJournalRecord::Fields& r = record.fields();
      const Z7RekeyVerifier verifier = co_await deriveZ7RekeyVerifier(stagedKey);
      checkSession(check);
      auto idOf = [](std::span<std::uint8_t> bytes) -> QCoro::Task<std::string> { co_return z7OwnerKeyId(bytes); };
      const std::string keyId = co_await stagedKey.use(idOf);
      requireZ7InterruptedOnboardingStagedKey(stagedDerivedOwnerKeyId, keyId, verifier.publicKeyBase64Url,
                                              body.rekeyVerifierPublicKey);
      // The check above ties the staged key to the reservation; this one ties it to the journal.
      // Together they make sure that the key, the reservation and the record describe one
      // candidate before the Key Authority is called.
      if (keyId != r.derivedOwnerKeyId || verifier.publicKeySha256 != r.candidateVerifierSha256) {
        fail(kZ7InterruptedOnboardingJournalInconsistent);
      }
      // The same canonical reservation again: the Key Authority answers the
      // factor it reserved for the candidate.
      auto reporter =
          std::make_shared<ZelvaneAuthFlowFailureObserver>(observation, ZelvaneAuthFlowStage::z7ReserveValidation);
      KeyAuthoritySealedFactorResponse reservation =
          co_await callbacks->reserveCandidateFactor(stepUpAccessToken, reporter, reserved, userId);
      checkSession(check);
      // The wrapper in the journal was made with the earlier factor. If the Key Authority answered
      // with another one, the journalled wrapper and the factor would no longer belong together,
      // so the completion is not sent.
      if (reservation.factorReference != r.factorReference ||
          reservation.factorCommitmentSha256 != r.factorCommitmentSha256) {
        fail(kZ7InterruptedOnboardingJournalInconsistent);
      }
      // The completion the interrupted attempt sent or was about to send,
      // from its journalled values: byte for byte the same request.
      Z7KeyAuthorityCallbacks::CompleteCandidateValues values;
      // Apart from the purpose and the observer, every value is taken from the record and nothing
      // is computed again. A new challenge or a new wrapper would make this a different request.
      values.purpose = KeyAuthorityPurpose::onboarding;
      values.authIntentSha256 = r.authIntentSha256;
      values.authorityBindingSha256 = r.authorityBindingSha256;
      values.candidateVerifierSha256 = r.candidateVerifierSha256;
      values.challengeIssuedAt = r.challengeIssuedAt;
      values.challengeNonce = r.challengeNonce;
      values.deathMaterialRootSha256 = r.deathMaterialRootSha256;
      values.failureObserver =
          std::make_shared<ZelvaneAuthFlowFailureObserver>(observation, ZelvaneAuthFlowStage::z7CompletionValidation);
      values.z7IntentSha256 = r.z7IntentSha256;
      values.packageRootSha256 = r.packageRootSha256;
      values.passwordKdfSha256 = r.passwordKdfSha256;
      values.wrapperSha256 = r.wrapperSha256;
      // The receipt returned here is what the app server needs next, so the order is fixed: first
      // the Key Authority completes the candidate, then the server is given the journalled wrapper
      // together with that receipt.
      KeyAuthorityOperationReceipt receipt =
          co_await callbacks->completeCandidate(stepUpAccessToken, std::move(values), reserved, std::move(reservation));
      checkSession(check);
      co_await callbacks->finalizeCandidatePrepared(r.encodedOwnerKeyWrapper, std::move(receipt), sessionToken, userId);
      checkSession(check);
    };
    Z7OwnerKeyLeaseResult<void> leased =
        co_await store->withStagedCandidateLease(userId, candidateOwnerKeyId, 1, operationId, complete);
    // True means that the work above ran under the lease to its end. Its result is then read from
    // the server and not passed back from here.
    co_return leased.has_value();
  };
  // The last stage, shared by both branches of the resume: the candidate is committed first, and
  // then the committed onboarding is reconciled to obtain the result. The session is checked
  // between the two.
  request.commitAndReconcile =
      [service, observation, emailOtpResolver, password, check, sessionToken, stepUpAccessToken,
       userId](Z7PreparedOwnerKeyCandidate prepared) -> QCoro::Task<VaultReleaseInitializationResult> {
    // The commit expects a function for an accompanying auth step. A resumed onboarding has none,
    // so it gets one that finishes at once.
    Z7OwnerKeyOrchestrationService::CommitAuth nothing = []() -> QCoro::Task<void> { co_return; };
    co_await service->commitPreparedCandidate(stepUpAccessToken, nothing, std::move(prepared), sessionToken,
                                              stepUpAccessToken, userId, emailOtpResolver, check);
    checkSession(check);
    auto reporter =
        std::make_shared<ZelvaneAuthFlowFailureObserver>(observation, ZelvaneAuthFlowStage::z7RecipientReadKey);
    VaultReleaseInitializationResult result = co_await service->reconcileCommittedOnboarding(
        emailOtpResolver, password, check, sessionToken, stepUpAccessToken, userId, reporter);
    co_return result;
  };
  // Moving the request puts its functions into the frame of the resume, where they stay alive
  // until the last of them has finished.
  VaultReleaseInitializationResult result = co_await resumeZ7InterruptedOnboarding(std::move(request));
  co_return result;
}

QCoro::Task<void> Z7OwnerKeyOrchestrationService::abandonInterruptedOnboarding(ZelvaneEmailOtpResolver emailOtpResolver,
                                                                               ZelvaneZ7ActiveOperation operation,
                                                                               Z7SagaSessionCheck requireCurrentSession,
                                                                               std::string sessionToken,
                                                                               std::string stepUpAccessToken,
                                                                               std::string userId) const {
  // The access object is optional for the service. Its absence is reported before the request is
  // filled, so neither the server nor the local state is touched.
  if (!onboardingAccess_) throw KeyAuthorityBridgeException("Z7 onboarding abandonment authority is not mounted.");
  Z7InterruptedOnboardingAbandonRequest request;
  request.access = onboardingAccess_;
  // The journals and the store are passed along for the local clearing, which takes place only
  // after the server has confirmed the abandonment.
  request.operationJournal = options_.operationJournal;
  request.authorizedOwnerKeyStore = store_;
  request.expiredOnboardingJournal = options_.expiredOnboardingJournal;
  request.emailOtpResolver = std::move(emailOtpResolver);
  request.operation = std::move(operation);
  request.requireCurrentSession = std::move(requireCurrentSession);
  request.sessionToken = std::move(sessionToken);
  request.stepUpAccessToken = std::move(stepUpAccessToken);
  request.userId = std::move(userId);
  co_await abandonZ7InterruptedOnboarding(std::move(request));
}

}  // namespace zelvane
