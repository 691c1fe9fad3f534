/*
 * Clears what this device saved for an onboarding that the server holds in a terminal safety hold,
 * once the hold, the local journal record and the Key Authority's receipt are shown to belong to
 * one operation. reconcile reads the server's resume and branches on its terminal readback: a
 * reservation without a receipt, a receipt still pending, or one already settled. An expired
 * reservation goes to completeZ7ExpiredHeldOnboarding, which reports even success by throwing.
 * Clearing comes last, so an earlier failure leaves the resume state for another run. The session
 * check is repeated around suspensions, because the session can change while a coroutine waits.
 */
#include "app/key_authority/onboarding/z7_terminal_onboarding.h"

#include <cctype>
#include <exception>
#include <utility>
#include <variant>

#include "app/core/errors.h"
#include "app/key_authority/client/key_authority_enums.h"
#include "app/key_authority/client/key_authority_errors.h"
#include "app/key_authority/owner_key/z7_owner_key_candidate_preparation.h"
#include "app/key_authority/owner_key/z7_owner_key_orchestration_service.h"
#include "app/key_authority/owner_key/z7_owner_key_saga_digests.h"
#include "app/vault_crypto/release/vault_release_protocol_router.h"

namespace zelvane {

namespace {

using Service = Z7OwnerKeyOrchestrationService;

// A check reports a lost session by throwing. An empty one is skipped, so a caller that passes
// none runs without this guard.
void checkSession(const Z7TerminalSessionCheck& check) {
  if (check) check();
}

[[noreturn]] void fail(const char* message) { throw Z7OwnerKeyOrchestrationException(message); }

// Measured by the server's clock, so a wrong device clock cannot change the result. The limit
// itself counts as expired: with expiresAt 1000, a server time of 1000 is expired and 999 is not.
bool expiredAt(const ZelvaneZ7OwnerKeyOperationResume& resume, const Z7CandidateCanonicalBody& body) {
  // The parsed resume always carries "server_now" (its reader refuses an
  // answer without it), so the "unavailable" case cannot arise here.
  return resume.serverNow.secondsSinceEpoch() >= body.expiresAt;
}

// Drops the fraction, so two instants within the same second compare equal. An absent instant
// equals only another absent one.
std::optional<std::int64_t> wholeSeconds(const std::optional<UtcInstant>& instant) {
  if (!instant) return std::nullopt;
  return instant->secondsSinceEpoch();
}

// A missing member, or one that is not a string, reads as empty text. In the comparisons below it
// then fails against a record that holds a digest, without a JSON exception.
std::string payloadText(const Json& payload, const char* member) {
  const auto found = payload.find(member);
  if (found == payload.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

}  // namespace

// Converts the app server's spelling of a policy into the Key Authority's wire spelling, so that
// the two can be compared: "AB_CD" becomes "ab-cd".
std::string z7KeyAuthorityStepUpPolicyText(std::string_view serverPolicy) {
  std::string out;
  out.reserve(serverPolicy.size());
  for (const char c : serverPolicy) {
    // The cast to unsigned char is required: std::tolower is undefined for negative values, which
    // a plain char can hold.
    out.push_back(c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

// Returns a reference into the caller's optional, so that optional has to outlive the use of the
// result; a temporary would leave it dangling.
const Z7OwnerKeyOperationJournalRecord& requireZ7TerminalOnboardingLocalBindings(
    std::string_view candidateOwnerKeyId, const std::optional<Z7OwnerKeyOperationJournalRecord>& record,
    const ZelvaneZ7OwnerKeyOperationResume& resume, std::string_view userId) {
  // The payload has to be an object before its members are looked up below. A missing record is
  // refused with the same message as a differing one, so a caller that can do without a record has
  // to test for it first.
  if (!resume.candidate || !resume.candidate->receiptPayload().is_object() || !record) {
    fail(kZ7TerminalLocalBindingsInconsistent);
  }
  const auto& r = record->fields();
  const auto& op = resume.operation;
  const auto& c = *resume.candidate;
  const Json& payload = c.receiptPayload();
  // The record must agree with three sources: the operation for identity, keys and generations,
  // the candidate for the wrapper, factor and digests, and the signed receipt's payload for the
  // last two digests. A record without a candidate key id fails too, because an empty optional
  // does not equal a set one.
  const bool same =
      r.ownerId == userId && r.operationId == op.operationId && r.idempotencyKey == op.idempotencyKey &&
      r.purpose == "onboarding" && r.currentGeneration == op.currentGeneration &&
      r.candidateGeneration == op.candidateGeneration &&
      r.candidateAuthorityOwnerKeyId == std::optional<std::string>(std::string(candidateOwnerKeyId)) &&
      r.factorReference == c.factorReference() && r.factorCommitmentSha256 == c.factorCommitmentSha256() &&
      r.encodedOwnerKeyWrapper == c.wrapper() && r.wrapperSha256 == c.wrapperSha256() &&
      r.passwordKdfSha256 == c.passwordKdfSha256() && r.packageRootSha256 == c.packageRootSha256() &&
      r.deathMaterialRootSha256 == c.deathMaterialRootSha256() && r.authIntentSha256 == c.authIntentSha256() &&
      r.candidateVerifierSha256 == c.rekeyVerifierSha256() &&
      r.z7IntentSha256 == payloadText(payload, "z7_intent_sha256") &&
      r.authorityBindingSha256 == payloadText(payload, "authority_binding_sha256");
  if (!same) fail(kZ7TerminalLocalBindingsInconsistent);
  return *record;
}

// Rebuilds the Key Authority request from the body the server kept and returns it for sending only
// if it fits the operation, the candidate and the local record.
KeyAuthorityPendingSafetyHoldReplayRequest requireZ7PendingTerminalOnboardingBindings(
    const Z7OwnerKeyOperationJournalRecord& record, const ZelvaneZ7PendingAuthorityReceiptReadback& pending,
    const ZelvaneZ7OwnerKeyOperationResume& resume, std::string_view userId) {
  KeyAuthorityPendingSafetyHoldReplayRequest request;
  // Only a protocol error, meaning a body that cannot be read or does not fit its digest, becomes
  // the retry-body message. Other exceptions pass through unchanged.
  try {
    request = KeyAuthorityPendingSafetyHoldReplayRequest::fromCanonicalBody(pending.requestBodyBase64Url,
                                                                            pending.requestBodySha256);
  } catch (const KeyAuthorityProtocolException&) {
    fail(kZ7TerminalRetryBodyInvalid);
  }
  const auto& op = resume.operation;
  const auto& r = record.fields();
  // Sequence 1 is the lowest that leaves a revision of at least 0 below. The candidate is tested
  // here because its receipt digest is read a few lines further on.
  if (pending.transitionSequence < 1 || !resume.candidate) fail(kZ7TerminalRetryBindingsInconsistent);
  // The evidence covers the operation as it stood before the transition, but the resume shows it
  // afterwards. A copy is therefore set back: for transition sequence 5 it gets revision 4 and the
  // state it was leaving. Computing the digest from the current operation would give a different
  // value.
  ZelvaneZ7OwnerKeyOperation leaving = op;
  leaving.revision = pending.transitionSequence - 1;
  leaving.state = pending.fromState;
  const std::string expectedEvidence = z7TransitionEvidenceSha256(leaving, resume.candidate->receiptPayloadSha256());
  const auto& ctx = request.context;
  // The evidence is tied down twice, to the request body and to the digest just recomputed. The
  // context's authority generation is the operation's current one, its release generation the
  // candidate's; swapping them would refuse valid requests. States and policies come from
  // different enums, so they are compared by wire text, and the email confirmation only to the
  // second.
  const bool same =
      pending.requestBodySha256 == request.bodySha256 && pending.evidenceSha256 == request.evidenceSha256 &&
      pending.evidenceSha256 == expectedEvidence && ctx.operationId == op.operationId &&
      ctx.idempotencyKey == op.idempotencyKey && ctx.ownerId == userId && ctx.deviceId == op.deviceId &&
      ctx.deviceGeneration == op.deviceGeneration && ctx.clientInstallId == op.clientInstallId &&
      ctx.authorityGeneration == op.currentGeneration && ctx.releaseGeneration == op.candidateGeneration &&
      ctx.z7IntentSha256 == r.z7IntentSha256 && ctx.authorityBindingSha256 == r.authorityBindingSha256 &&
      wireValue(ctx.stepUpPolicy) == z7KeyAuthorityStepUpPolicyText(op.stepUpPolicy) &&
      wholeSeconds(ctx.emailConfirmedAt) == wholeSeconds(op.emailConfirmedAt) &&
      request.factorReference == resume.candidate->factorReference() && request.factorReference == r.factorReference &&
      wireValue(request.expectedState) == wireValue(pending.fromState);
  if (!same) fail(kZ7TerminalRetryBindingsInconsistent);
  return request;
}

void requireZ7AttachedTerminalCompletion(const ZelvaneZ7AttachedAuthorityReceiptReadback& attached,
                                         const Z7TerminalOnboardingSafetyHoldCompletionResult& result,
                                         const ZelvaneZ7PendingAuthorityReceiptReadback& pending) {
  // Three accounts of one transition have to agree: what was pending, what the completion returned
  // and what the server now shows as attached. The first ties both others to the same request and
  // evidence, and the receipt itself is then compared between the last two. The commit time must
  // match to the microsecond, unlike the email confirmation above.
  const bool same =
      result.transitionRequestId == pending.transitionRequestId &&
      result.requestBodySha256 == pending.requestBodySha256 && result.evidenceSha256 == pending.evidenceSha256 &&
      attached.transitionRequestId == pending.transitionRequestId &&
      attached.transitionSequence == pending.transitionSequence && attached.fromState == pending.fromState &&
      attached.requestBodySha256 == pending.requestBodySha256 && attached.evidenceSha256 == pending.evidenceSha256 &&
      attached.receiptId == result.receiptId && attached.receiptPayloadSha256 == result.receiptPayloadSha256 &&
      attached.receiptSignature == result.receiptSignature &&
      attached.receiptSigningKeyVersion == result.receiptSigningKeyVersion &&
      attached.receiptCommittedAt.microsecondsSinceEpoch() == result.committedAt.microsecondsSinceEpoch();
  if (!same) fail(kZ7TerminalReceiptReadbackInconsistent);
}

// Does not return normally: each way out is an exception, and success is
// ZelvaneZ7ExpiredOnboardingCompleted. The request is taken by value so that it lives in the
// coroutine's frame, which keeps the two references below valid across suspensions.
QCoro::Task<void> completeZ7ExpiredHeldOnboarding(Z7ExpiredHeldOnboardingRequest request) {
  const auto& check = request.requireCurrentSession;
  const ZelvaneZ7OwnerKeyOperation& operation = request.resume.operation;
  Service::requireExactTerminalOnboardingSafetyHold(operation.operationId, request.resume,
                                                    ZelvaneZ7OwnerKeyOperationState::reserved);
  // Both collaborators are required before anything is read or written, so a missing one leaves
  // the local state as it was.
  if (!request.expiredOnboardingJournal) throw StateError("Expired-onboarding journal is unavailable.");
  if (!request.expiredCompletion) throw StateError("Expired-onboarding completion is unavailable.");
  checkSession(check);
  std::optional<Z7OwnerKeyOperationJournalRecord> record;
  // Without a journal, or without a record in it, the completion still goes ahead. The absence
  // matters again further down, where a conflict is read differently.
  if (request.operationJournal) record = co_await request.operationJournal->read(request.userId);
  checkSession(check);
  const Z7CandidateCanonicalBody body = Z7CandidateCanonicalBody::fromOperation(operation);
  // A record that exists must belong to this very reservation, or the work stops before the first
  // write. There is no candidate to compare with here, so the challenge and digests are checked
  // against the operation's canonical body.
  if (record) {
    const auto& r = record->fields();
    const bool same =
        r.ownerId == request.userId && r.operationId == operation.operationId &&
        r.idempotencyKey == operation.idempotencyKey && r.purpose == "onboarding" &&
        r.currentGeneration == operation.currentGeneration && r.candidateGeneration == operation.candidateGeneration &&
        r.candidateAuthorityOwnerKeyId == std::optional<std::string>(request.candidateOwnerKeyId) &&
        r.challengeId == body.challengeId && r.challengeNonce == body.challengeNonce &&
        r.z7IntentSha256 == body.z7IntentSha256 && r.authorityBindingSha256 == body.authorityBindingSha256;
    if (!same) fail(kZ7ExpiredOnboardingJournalMismatch);
  }
  // Written before the completion is asked for, so an interruption from here on leaves a note of
  // which body and which held revision were being completed. It is cleared only as the last step.
  Z7ExpiredOnboardingJournalRecord::Fields expiredFields{
      .ownerId = request.userId,
      .operationId = operation.operationId,
      .candidateOwnerKeyId = request.candidateOwnerKeyId,
      .originalBodySha256 = operation.keyAuthorityRequest.bodySha256(),
      .heldRevision = operation.revision,
  };
  Z7ExpiredOnboardingJournalRecord expiredRecord(std::move(expiredFields));
  co_await request.expiredOnboardingJournal->write(std::move(expiredRecord));
  checkSession(check);

  std::optional<ZelvaneZ7ExpiredOnboardingCompletion> completion;
  // The failure is kept and dealt with after the handler, so that the session is checked first: if
  // it was lost meanwhile, that is reported in place of the transport error.
  std::exception_ptr failure;
  bool conflictAfterExpiry = false;
  Z7ExpiredCompletionRequest completionRequest{
      .userId = request.userId,
      .sessionToken = request.sessionToken,
      .stepUpAccessToken = request.stepUpAccessToken,
      .operation = operation,
      .candidateOwnerKeyId = request.candidateOwnerKeyId,
      .requireCurrentSession = check,
      .emailOtpResolver = request.emailOtpResolver,
  };
  try {
    completion = co_await request.expiredCompletion(std::move(completionRequest));
  } catch (const KeyAuthorityTransportException& e) {
    failure = std::current_exception();
    // A restart is demanded only when three things hold: a local record exists, the reservation
    // has expired by the server's clock, and the Key Authority answered with this conflict. With
    // any of them missing, for example no record, the original exception is thrown on.
    conflictAfterExpiry = record.has_value() && expiredAt(request.resume, body) &&
                          Service::isKeyAuthorityConflict(e, "key_authority_conflict");
  }
  if (failure) {
    checkSession(check);
    if (conflictAfterExpiry) throw Z7InterruptedOnboardingRestartRequiredException(false);
    std::rethrow_exception(failure);
  }
  checkSession(check);
  // The completion has to name this candidate, operation and user before anything local is removed
  // on its word.
  completion->requireOperation(request.candidateOwnerKeyId, operation, request.userId);
  // The resume state goes first and the expired-onboarding record second. If the first step fails
  // or the session is lost between them, the record is still there to show what was under way.
  co_await Service::clearExactOnboardingResumeState(operation.operationId, request.operationJournal,
                                                    request.authorizedOwnerKeyStore, request.userId,
                                                    request.candidateOwnerKeyId, check);
  checkSession(check);
  co_await request.expiredOnboardingJournal->clear(operation.operationId, request.userId);
  checkSession(check);
  // Thrown so that callers cannot take this ending for an ordinary cleanup; they have to catch it
  // as a result and not as an error.
  throw ZelvaneZ7ExpiredOnboardingCompleted(*completion);
}

// The operation journal may be null and is then skipped. The completion actions and the
// expired-onboarding journal are tested only when a branch needs them, so a service without them
// still handles the other cases. The app server is called directly and must be present.
Z7TerminalOnboardingSafetyHoldCleanupService::Z7TerminalOnboardingSafetyHoldCleanupService(
    std::shared_ptr<Z7KeyAuthorityAppServer> apiClient,
    std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> authorizedOwnerKeyStore,
    std::shared_ptr<Z7OwnerKeyOperationJournal> operationJournal, Z7PendingHoldCompletionAction pendingHoldCompletion,
    Z7ExpiredCompletionAction expiredCompletion, std::shared_ptr<Z7ExpiredOnboardingJournal> expiredOnboardingJournal)
    : apiClient_(std::move(apiClient)),
      store_(std::move(authorizedOwnerKeyStore)),
      journal_(std::move(operationJournal)),
      pendingHoldCompletion_(std::move(pendingHoldCompletion)),
      expiredCompletion_(std::move(expiredCompletion)),
      expiredJournal_(std::move(expiredOnboardingJournal)) {}

// The members are read again after suspensions, so the service has to outlive the returned task.
QCoro::Task<void> Z7TerminalOnboardingSafetyHoldCleanupService::reconcile(ReconcileRequest request) const {
  const auto check = request.requireCurrentSession;
  auto api = apiClient_;
  checkSession(check);
  const ZelvaneZ7OwnerKeyOperationResume resume = co_await Service::readOnboardingResume(
      api, request.operationId, request.sessionToken, request.stepUpAccessToken, request.userId);
  checkSession(check);
  // Has to come before the dereference below, which relies on it for a terminal readback being
  // present.
  Service::requireExactTerminalOnboardingSafetyHold(request.operationId, resume);
  // The exact-hold check guarantees a terminal readback.
  const ZelvaneZ7SafetyHoldTerminalReadback& terminal = *resume.safetyHoldTerminal;

  // Only an expired reservation needs a completion at the Key Authority. One that has not expired
  // goes straight on to the clearing at the end.
  if (std::holds_alternative<ZelvaneZ7ReservedNoAuthorityReceiptReadback>(terminal)) {
    const Z7CandidateCanonicalBody body = Z7CandidateCanonicalBody::fromOperation(resume.operation);
    if (expiredAt(resume, body)) {
      Z7ExpiredHeldOnboardingRequest expired{
          .candidateOwnerKeyId = request.candidateOwnerKeyId,
          .expiredCompletion = expiredCompletion_,
          .emailOtpResolver = request.emailOtpResolver,
          .operationJournal = journal_,
          .authorizedOwnerKeyStore = store_,
          .requireCurrentSession = check,
          .resume = resume,
          .sessionToken = request.sessionToken,
          .stepUpAccessToken = request.stepUpAccessToken,
          .expiredOnboardingJournal = expiredJournal_,
          .userId = request.userId,
      };
      co_await completeZ7ExpiredHeldOnboarding(std::move(expired));
      co_return;  // not reached: the completion ends with its signal
    }
  } else if (const auto* pending = std::get_if<ZelvaneZ7PendingAuthorityReceiptReadback>(&terminal)) {
    checkSession(check);
    std::optional<Z7OwnerKeyOperationJournalRecord> record;
    if (journal_) record = co_await journal_->read(request.userId);
    checkSession(check);
    // A record is mandatory in this branch, since the request about to be repeated is checked
    // against its digests. The reference points into the local optional, which lives until the
    // branch ends.
    const Z7OwnerKeyOperationJournalRecord& bound =
        requireZ7TerminalOnboardingLocalBindings(request.candidateOwnerKeyId, record, resume, request.userId);
    KeyAuthorityPendingSafetyHoldReplayRequest replay =
        requireZ7PendingTerminalOnboardingBindings(bound, *pending, resume, request.userId);
    // Tested after the bindings, so inconsistent data is reported ahead of a missing completion
    // action.
    if (!pendingHoldCompletion_) throw StateError("Pending safety-hold completion is unavailable.");
    checkSession(check);
    Z7PendingHoldCompletionRequest completionRequest{
        .userId = request.userId,
        .sessionToken = request.sessionToken,
        .stepUpAccessToken = request.stepUpAccessToken,
        .transitionRequestId = pending->transitionRequestId,
        .request = std::move(replay),
        .requireCurrentSession = check,
        .emailOtpResolver = request.emailOtpResolver,
    };
    const Z7TerminalOnboardingSafetyHoldCompletionResult result =
        co_await pendingHoldCompletion_(std::move(completionRequest));
    checkSession(check);
    // The completion's own answer is not enough. The resume is read again, and the server must now
    // show the receipt as attached to the same hold before the local state may go.
    const ZelvaneZ7OwnerKeyOperationResume after = co_await api->getZ7OwnerKeyOperationResume(
        request.operationId, request.sessionToken, request.stepUpAccessToken, request.userId, false);
    checkSession(check);
    Service::requireExactTerminalOnboardingSafetyHold(request.operationId, after);
    // The readback can still be of another kind here, for example pending. get_if then gives null,
    // which the next line turns into its own message.
    const auto* attached = after.safetyHoldTerminal
                               ? std::get_if<ZelvaneZ7AttachedAuthorityReceiptReadback>(&*after.safetyHoldTerminal)
                               : nullptr;
    if (!attached) fail(kZ7TerminalReceiptNotAttached);
    // The record read before the completion is compared once more, this time with the new resume,
    // so a candidate that changed in between is noticed.
    requireZ7TerminalOnboardingLocalBindings(request.candidateOwnerKeyId, record, after, request.userId);
    requireZ7AttachedTerminalCompletion(*attached, result, *pending);
  } else {
    checkSession(check);
    std::optional<Z7OwnerKeyOperationJournalRecord> record;
    if (journal_) record = co_await journal_->read(request.userId);
    checkSession(check);
    // With the receipt already settled nothing has to be sent, so a missing record is accepted and
    // the clearing still runs. A record that is present must match, or another onboarding's state
    // could be cleared.
    if (record) requireZ7TerminalOnboardingLocalBindings(request.candidateOwnerKeyId, record, resume, request.userId);
  }

  checkSession(check);
  // Reached by an unexpired reservation, a pending receipt now confirmed and a settled one. The
  // check is passed along so that the session can be tested during the clearing as well.
  co_await Service::clearExactOnboardingResumeState(request.operationId, journal_, store_, request.userId,
                                                    request.candidateOwnerKeyId, check);
  checkSession(check);
}

}  // namespace zelvane
