// The commit of a prepared owner-key candidate: the state mapping between the
// app server and the Key Authority, which failures of an onboarding's final
// advance leave its outcome unknown, the step-by-step commit with its
// readbacks, the acknowledged first onboarding commit, the password re-key's
// promotion of CURRENT and the safety hold of a prepared candidate.
//
// Every step starts from the state the server reports, so the same call
// resumes a commit interrupted at any step; nothing is retried inside a step.
#include <exception>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/with_timeout.h"
#include "app/key_authority/owner_key/z7_owner_key_orchestration_service.h"
#include "app/key_authority/owner_key/z7_owner_key_saga_digests.h"
#include "app/platform/http_client.h"
#include "app/vault_crypto/release/vault_release_protocol_router.h"

namespace zelvane {

// Takes a prepared candidate from the state the app server reports either to COMMITTED or onto
// safety hold. commitPreparedCandidate reads the operation once and then passes it through a chain
// of state checks; a step replaces the operation with its own readback, so the following check
// matches in turn. The steps share one CommitRun, and the evidence of a transition is computed
// from the readback that preceded it, so steps cannot be reordered or batched. Member functions
// are called again after suspensions, so the service must outlive the tasks it returns.
KeyAuthorityCandidateState Z7OwnerKeyOrchestrationService::candidateState(ZelvaneZ7OwnerKeyOperationState state) {
  using From = ZelvaneZ7OwnerKeyOperationState;
  using To = KeyAuthorityCandidateState;
  switch (state) {
    case From::reserved:
      return To::reserved;
    case From::keyAuthorityCandidatePrepared:
      return To::keyAuthorityCandidatePrepared;
    case From::hetznerCandidateVerified:
      return To::hetznerCandidateVerified;
    case From::authCommitRequired:
      return To::authCommitRequired;
    case From::authCommitted:
      return To::authCommitted;
    case From::keyAuthorityActivated:
      return To::keyAuthorityActivated;
    case From::hetznerActivated:
      return To::hetznerActivated;
    case From::committed:
      return To::committed;
    case From::safetyHold:
      return To::safetyHold;
  }
  // Reached only by a value outside the listed enumerators. The switch has no default, which lets
  // a compiler warn when a new state is added without a mapping.
  throw Z7OwnerKeyOrchestrationException("Z7 owner-key state is unsupported by the Key Authority.");
}

bool Z7OwnerKeyOrchestrationService::isUnknownOnboardingAdvanceOutcome(const std::exception_ptr& failure) {
  // These statuses do not tell whether the request took effect: 408, 429 and the 5xx range. A 409
  // or 403 is a decision, so the advance counts as refused.
  const auto undecidedStatus = [](int status) { return status == 408 || status == 429 || status >= 500; };
  try {
    // An exception_ptr can be inspected only by rethrowing it, so the handlers below do the
    // classification.
    std::rethrow_exception(failure);
  } catch (const HttpTransportException&) {
    return true;
  } catch (const AsyncTimeoutException&) {
    return true;
  } catch (const ZelvaneApiException& error) {
    return undecidedStatus(error.statusCode());
  } catch (const KeyAuthorityTransportException& error) {
    // Without a status there was no answer to judge by, which counts as unknown. So a missing
    // status and 503 give true, while 409 gives false.
    return !error.statusCode() || undecidedStatus(*error.statusCode());
  } catch (...) {
    // Anything else, such as an exception from the session check, counts as a known failure, and
    // commitWithAcknowledgement rethrows it without asking for an acknowledgement.
    return false;
  }
}

QCoro::Task<ZelvaneZ7OwnerKeyOperation> Z7OwnerKeyOrchestrationService::readExpected(
    ZelvaneZ7OwnerKeyOperationState expectedState, std::string operationId, std::string sessionToken,
    std::string userId) const {
  // The copy lives in the coroutine frame and keeps the callbacks object alive while the read is
  // suspended.
  auto callbacks = callbacks_;
  ZelvaneZ7OwnerKeyOperation readback =
      co_await callbacks->readOperation(std::move(operationId), std::move(sessionToken), std::move(userId));
  // The match is exact: an operation that is already further along is refused just like one that
  // stayed behind. Nothing is lost by that, because the next run starts from whatever state is
  // then reported.
  if (readback.state != expectedState) {
    throw Z7OwnerKeyOrchestrationException("Z7 transition readback is " + std::string(wireValue(readback.state)) +
                                           "; expected " + std::string(wireValue(expectedState)) + ".");
  }
  co_return readback;
}

using State = ZelvaneZ7OwnerKeyOperationState;

// What every step of one commit shares.
struct Z7OwnerKeyOrchestrationService::CommitRun {
  std::shared_ptr<Z7KeyAuthorityCallbacks> callbacks;
  std::shared_ptr<Z7KeyAuthorityAppServer> api;
  std::string keyAuthorityAccessToken;
  ZelvaneEmailOtpResolver emailOtpResolver;
  // May be empty, in which case check() does nothing. transition() passes it on as it is.
  Z7SagaSessionCheck requireCurrentSession;
  std::string sessionToken;
  std::string stepUpAccessToken;
  std::string userId;
  std::string operationId;
  // Set for onboarding alone; for other purposes it stays empty and the transitions carry no
  // access chain mode.
  std::optional<ZelvaneAccessChainMode> accessChainMode;
  // The generation before this commit, sent as the expected generation of the transitions. Zero
  // together with the onboarding purpose selects the acknowledged final commit.
  std::int64_t currentGeneration = 0;
  std::string candidateGenerationId;
  std::string factorReference;
  // Kept here because commitWithAcknowledgement does not receive the candidate but needs this
  // digest as the seed of the final evidence.
  std::string wrapperSha256;

  void check() const {
    if (requireCurrentSession) requireCurrentSession();
  }
  // Copies the fields instead of moving them, since the same run feeds several steps. The expected
  // and next states are left to the caller; the activation is sent without setting them.
  Z7CandidateTransition transition(std::string evidenceSha256) const {
    Z7CandidateTransition t;
    t.accessChainMode = accessChainMode;
    t.keyAuthorityAccessToken = keyAuthorityAccessToken;
    t.candidateGenerationId = candidateGenerationId;
    t.emailOtpResolver = emailOtpResolver;
    t.evidenceSha256 = std::move(evidenceSha256);
    t.expectedGeneration = currentGeneration;
    t.factorReference = factorReference;
    t.operationId = operationId;
    t.requireCurrentSession = requireCurrentSession;
    t.sessionToken = sessionToken;
    t.stepUpAccessToken = stepUpAccessToken;
    t.userId = userId;
    return t;
  }
};

// Performs one state change and proves it by a readback. The evidence must come from the operation
// as read before the step, so the caller passes its latest readback and continues with the
// returned one. The run is held by shared_ptr so that it stays valid across the suspensions.
QCoro::Task<ZelvaneZ7OwnerKeyOperation> Z7OwnerKeyOrchestrationService::advanceStep(
    std::shared_ptr<CommitRun> run, State from, State to, std::string seed, ZelvaneZ7OwnerKeyOperation readback) const {
  run->check();
  Z7CandidateTransition transition = run->transition(z7TransitionEvidenceSha256(readback, seed));
  transition.expectedState = candidateState(from);
  transition.nextState = candidateState(to);
  // The result of the advance is not used; whether the step took hold is settled by readExpected
  // below.
  co_await run->callbacks->advanceCandidate(std::move(transition));
  // The session may have ended during the wait, so it is checked after each await before its
  // effect is built upon.
  run->check();
  ZelvaneZ7OwnerKeyOperation next = co_await readExpected(to, run->operationId, run->sessionToken, run->userId);
  run->check();
  co_return next;
}

// Parameters are taken by value because the coroutine outlives the caller's full expression, and
// references to temporaries would dangle at the first suspension. An operation already COMMITTED
// passes after the single read below, with no transition sent.
QCoro::Task<void> Z7OwnerKeyOrchestrationService::commitPreparedCandidate(
    std::string keyAuthorityAccessToken, CommitAuth commitAuth, Z7PreparedOwnerKeyCandidate candidate,
    std::string sessionToken, std::string stepUpAccessToken, std::string userId,
    ZelvaneEmailOtpResolver emailOtpResolver, Z7SagaSessionCheck requireCurrentSession) const {
  auto run = std::make_shared<CommitRun>();
  run->callbacks = callbacks_;
  run->api = apiClient_;
  run->keyAuthorityAccessToken = std::move(keyAuthorityAccessToken);
  run->emailOtpResolver = std::move(emailOtpResolver);
  run->requireCurrentSession = std::move(requireCurrentSession);
  run->sessionToken = std::move(sessionToken);
  run->stepUpAccessToken = std::move(stepUpAccessToken);
  run->userId = std::move(userId);
  run->operationId = candidate.operation.operationId;
  const bool onboarding = candidate.operation.purpose == ZelvaneZ7OwnerKeyOperationPurpose::onboarding;
  if (onboarding) run->accessChainMode = ZelvaneAccessChainMode::prefer;
  run->currentGeneration = candidate.operation.currentGeneration;
  // Refers into the by-value parameter, which lives in this coroutine's frame, so it stays valid
  // until the commit ends.
  const ZelvaneZ7OwnerKeyCandidateResume& part = candidate.candidate;
  run->candidateGenerationId = part.candidateGenerationId();
  run->factorReference = part.factorReference();
  run->wrapperSha256 = part.wrapperSha256();

  run->check();
  // The state stored in the candidate may be outdated after an interruption, so the path is chosen
  // from this fresh read. The candidate supplies just ids, digests, purpose and generation.
  ZelvaneZ7OwnerKeyOperation latest =
      co_await run->callbacks->readOperation(run->operationId, run->sessionToken, run->userId);
  run->check();
  // Must be captured before the steps overwrite `latest`. A run that reaches HETZNER_ACTIVATED by
  // itself has not sent the final advance yet; one that starts there may follow a run that did.
  const bool resumedAtFinalStep = latest.state == State::hetznerActivated;

  // These are separate ifs, not else-ifs, so that one call can run through several steps. Starting
  // at AUTH_COMMITTED, the first three are skipped, then the activation makes the next two match.
  if (latest.state == State::keyAuthorityCandidatePrepared) {
    latest = co_await advanceStep(run, State::keyAuthorityCandidatePrepared, State::hetznerCandidateVerified,
                                  part.receiptPayloadSha256(), latest);
  }
  if (latest.state == State::hetznerCandidateVerified) {
    latest = co_await advanceStep(run, State::hetznerCandidateVerified, State::authCommitRequired, part.wrapperSha256(),
                                  latest);
  }
  if (latest.state == State::authCommitRequired) {
    run->check();
    // Runs before AUTH_COMMITTED is recorded. If the run stops between the two, the next one finds
    // AUTH_COMMIT_REQUIRED again and repeats the call, so the callback has to tolerate repetition.
    if (commitAuth) co_await commitAuth();
    latest =
        co_await advanceStep(run, State::authCommitRequired, State::authCommitted, part.authIntentSha256(), latest);
  }
  if (latest.state == State::authCommitted) {
    run->check();
    // Activation goes through its own callback rather than advanceStep, but keeps the same
    // pattern: evidence from the latest readback, then a read that must show KEY_AUTHORITY
    // activated.
    Z7CandidateTransition activation = run->transition(z7TransitionEvidenceSha256(latest, part.receiptPayloadSha256()));
    co_await run->callbacks->activateCandidate(std::move(activation));
    run->check();
    latest = co_await readExpected(State::keyAuthorityActivated, run->operationId, run->sessionToken, run->userId);
    run->check();
  }
  if (latest.state == State::keyAuthorityActivated) {
    latest = co_await advanceStep(run, State::keyAuthorityActivated, State::hetznerActivated,
                                  part.receiptPayloadSha256(), latest);
  }
  // The Share-A registration comes before the final advance, so a failure here leaves the
  // operation resumable at HETZNER_ACTIVATED. Every resume at this state registers again.
  if (latest.state == State::hetznerActivated) {
    run->check();
    const ZelvaneZ7OwnerRecoveryShareARegistration& registration = candidate.ownerRecoveryShareARegistration;
    std::optional<std::string> recoveryAuthorizationId;
    // An empty id becomes nullopt, so the API call gets either an actual id or none.
    if (!candidate.recoveryAuthorizationId.empty()) recoveryAuthorizationId = candidate.recoveryAuthorizationId;
    const ZelvaneZ7OwnerRecoveryShareAReceipt receipt = co_await run->api->registerZ7OwnerRecoveryShareA(
        recoveryAuthorizationId, registration, run->sessionToken, run->stepUpAccessToken, run->userId);
    run->check();
    // Compares the digest the server reports with one derived here from the ciphertext that was
    // sent. A mismatch stops the commit before the final transition.
    if (receipt.ciphertextSha256 != z7DigestDecoded(registration.fields().timeLockCiphertextBase64Url)) {
      throw Z7OwnerKeyOrchestrationException("Z7 owner recovery Share-A registration readback is inconsistent.");
    }
    run->check();
    // Only an onboarding from generation 0 takes the acknowledged path. Onboarding from generation
    // 1, or a recovery from generation 0, uses the plain advance.
    if (!onboarding || run->currentGeneration != 0) {
      run->check();
      Z7CandidateTransition last = run->transition(z7TransitionEvidenceSha256(latest, part.wrapperSha256()));
      last.expectedState = KeyAuthorityCandidateState::hetznerActivated;
      last.nextState = KeyAuthorityCandidateState::committed;
      co_await run->callbacks->advanceCandidate(std::move(last));
    } else {
      co_await commitWithAcknowledgement(run, latest, resumedAtFinalStep);
    }
    run->check();
    // Both branches end on the same readback; an acknowledgement alone does not complete the
    // commit.
    latest = co_await readExpected(State::committed, run->operationId, run->sessionToken, run->userId);
    run->check();
  }
  // A state that no step above handles arrives here unchanged, for example RESERVED or
  // SAFETY_HOLD.
  if (latest.state != State::committed) {
    throw Z7OwnerKeyOrchestrationException("Z7 owner-key saga is not committable from " +
                                           std::string(wireValue(latest.state)) + ".");
  }
}

// Has three results: a receipt when the Key Authority confirms the commit, nullopt when it answers
// that nothing is committed, and an exception for everything else. Callers rely on nullopt being a
// definite answer, not a lost one.
QCoro::Task<std::optional<KeyAuthorityLifecycleReceipt>> Z7OwnerKeyOrchestrationService::acknowledgeCommit(
    std::shared_ptr<CommitRun> run, std::string idempotencyKey) const {
  run->check();
  // The lambda captures the shared_ptr by value, so the check stays usable even if the callbacks
  // hold on to it.
  const Z7RequireCurrentSession check = [run] { run->check(); };
  std::optional<KeyAuthorityLifecycleReceipt> receipt;
  std::exception_ptr failure;
  try {
    Z7OnboardingCommitAcknowledgementResult result = co_await run->callbacks->acknowledgeOnboardingCommit(
        run->emailOtpResolver, std::move(idempotencyKey), run->operationId, check, run->sessionToken,
        run->stepUpAccessToken, run->userId);
    receipt.emplace(std::move(result.committedReceipt));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const KeyAuthorityTransportException& error) {
      // An absent status compares unequal to 409, so a lost answer falls through to the rethrow
      // below instead of being taken for "not committed".
      if (error.statusCode() == 409 && error.errorCode() == "onboarding_commit_receipt_key_rotated") {
        throw Z7InterruptedOnboardingRestartRequiredException(false);
      }
      if (error.statusCode() != 409 || error.errorCode() != "onboarding_commit_not_committed") throw;
    }
  }
  co_return receipt;
}

// Sends the final advance of a first onboarding and lets the acknowledgement decide whether it
// took effect. A resumed run first asks whether an earlier advance was registered, so as not to
// send a second one.
QCoro::Task<void> Z7OwnerKeyOrchestrationService::commitWithAcknowledgement(std::shared_ptr<CommitRun> run,
                                                                            ZelvaneZ7OwnerKeyOperation readback,
                                                                            bool resumedAtFinalStep) const {
  // Taken from the operation itself, so the redelivery attempt and the acknowledgement after the
  // advance use the same key.
  const std::string idempotencyKey = readback.idempotencyKey;
  if (resumedAtFinalStep) {
    run->check();
    const ZelvaneZ7OwnerKeyOperationResume resume = co_await run->api->getZ7OwnerKeyOperationResume(
        run->operationId, run->sessionToken, run->stepUpAccessToken, run->userId, true);
    run->check();
    // The operation may have moved between the first read and this one; the final advance must not
    // be built on a state that no longer holds.
    if (resume.operation.operationId != run->operationId || resume.operation.state != State::hetznerActivated) {
      throw Z7OwnerKeyOrchestrationException("Interrupted Z7 onboarding commit readback is inconsistent.");
    }
    if (resume.finalAdvanceRegistered == true) {
      const std::optional<KeyAuthorityLifecycleReceipt> redelivered = co_await acknowledgeCommit(run, idempotencyKey);
      // With a receipt the commit is done. With nullopt the earlier advance did not commit, and
      // the code goes on to send it now.
      if (redelivered) co_return;
    }
  }

  run->check();
  Z7CandidateTransition last = run->transition(z7TransitionEvidenceSha256(readback, run->wrapperSha256));
  std::optional<KeyAuthorityLifecycleReceipt> advanced;
  // The failure is stored because C++ does not allow co_await inside a catch handler, and the
  // acknowledgement has to be awaited after it.
  std::exception_ptr undetermined;
  try {
    advanced.emplace(co_await run->callbacks->advanceCandidateForAcknowledgedCommit(std::move(last)));
  } catch (...) {
    undetermined = std::current_exception();
  }
  // A definite refusal such as 409 ends here. After a timeout or a 503 the commit may still have
  // happened, so the acknowledgement is asked.
  if (undetermined && !isUnknownOnboardingAdvanceOutcome(undetermined)) std::rethrow_exception(undetermined);

  const std::optional<KeyAuthorityLifecycleReceipt> acknowledged = co_await acknowledgeCommit(run, idempotencyKey);
  if (!acknowledged) {
    // The advance's own failure says more than the missing acknowledgement, so it is the one
    // reported.
    if (undetermined) std::rethrow_exception(undetermined);
    throw Z7OwnerKeyOrchestrationException("Z7 onboarding commit is not committed at the Key Authority.");
  }
  // Compared only when the advance returned a receipt; after a lost answer there is nothing to
  // compare and the acknowledged receipt stands.
  if (advanced && advanced->receiptPayloadSha256 != acknowledged->receiptPayloadSha256) {
    throw Z7OwnerKeyOrchestrationException("Z7 onboarding commit acknowledgement redelivered a different receipt.");
  }
}

QCoro::Task<VaultReleasePasswordRekeyResult> Z7OwnerKeyOrchestrationService::commitPasswordRekey(
    CommitAuth commitAuth, ZelvaneEmailOtpResolver emailOtpResolver, Z7PreparedOwnerKeyCandidate candidate,
    Z7SagaSessionCheck requireCurrentSession, std::string sessionToken, std::string accessToken,
    std::string userId) const {
  auto api = apiClient_;
  auto store = store_;
  const Z7SagaSessionCheck check = requireCurrentSession;
  if (check) check();
  // The candidate and the session values are copied, not moved, because the readback and the
  // promotion below still need them. The access token serves both as Key Authority token and as
  // step-up token.
  co_await commitPreparedCandidate(accessToken, std::move(commitAuth), candidate, sessionToken, accessToken, userId,
                                   std::move(emailOtpResolver), check);
  if (check) check();
  const ZelvaneZ7CurrentOwnerKeyMaterial material = co_await api->getZ7CurrentOwnerKeyMaterial(sessionToken, userId);
  if (check) check();
  // By now the server side is committed. On a mismatch the local CURRENT key is left as it was, so
  // it cannot be labelled with a generation or id that belongs to other material.
  if (material.generation != candidate.operation.candidateGeneration ||
      material.wrapperSha256 != candidate.candidate.wrapperSha256() ||
      material.factorReference != candidate.candidate.factorReference()) {
    throw Z7OwnerKeyOrchestrationException("Password re-key readback does not match the committed candidate.");
  }
  if (check) check();
  // Promotion comes last, after the material is confirmed. If a run stops before it, a repeated
  // call finds COMMITTED, sends no transition and arrives here again.
  co_await store->promoteCurrent(candidate.operation.currentGeneration, candidate.derivedOwnerKeyId,
                                 material.ownerKeyId, material.generation, userId);
  if (check) check();
  co_return VaultReleasePasswordRekeyResult{};
}

QCoro::Task<void> Z7OwnerKeyOrchestrationService::putPreparedCandidateOnSafetyHold(
    std::string keyAuthorityAccessToken, ZelvaneEmailOtpResolver emailOtpResolver,
    Z7PreparedOwnerKeyCandidate candidate, Z7SagaSessionCheck requireCurrentSession, std::string sessionToken,
    std::string stepUpAccessToken, std::string userId) const {
  auto callbacks = callbacks_;
  const Z7SagaSessionCheck check = requireCurrentSession;
  const std::string operationId = candidate.operation.operationId;
  if (check) check();
  const ZelvaneZ7OwnerKeyOperation readback = co_await callbacks->readOperation(operationId, sessionToken, userId);
  if (check) check();
  // Makes the hold repeatable: an operation already held needs no request.
  if (readback.state == State::safetyHold) co_return;
  if (readback.state == State::committed) {
    throw Z7OwnerKeyOrchestrationException("A committed Z7 owner-key candidate cannot enter safety hold.");
  }
  try {
    Z7CandidateTransition hold;
    if (candidate.operation.purpose == ZelvaneZ7OwnerKeyOperationPurpose::onboarding) {
      hold.accessChainMode = ZelvaneAccessChainMode::prefer;
    }
    hold.keyAuthorityAccessToken = keyAuthorityAccessToken;
    hold.emailOtpResolver = emailOtpResolver;
    // Uses the state just read, so a hold can start from an intermediate state as well as from the
    // prepared one.
    hold.expectedState = candidateState(readback.state);
    hold.evidenceSha256 = z7TransitionEvidenceSha256(readback, candidate.candidate.receiptPayloadSha256());
    hold.factorReference = candidate.candidate.factorReference();
    hold.operationId = operationId;
    hold.requireCurrentSession = check;
    hold.sessionToken = sessionToken;
    hold.stepUpAccessToken = stepUpAccessToken;
    hold.userId = userId;
    co_await callbacks->putCandidateOnSafetyHold(std::move(hold));
  } catch (...) {
    // The readback below decides.
  }
  // Stands outside the try block, so a session that ended during the hold request still stops the
  // call even though the handler above swallowed the exception.
  if (check) check();
  // A hold whose answer was lost passes here. One that did not take effect surfaces as the
  // readback mismatch, not as the original request failure.
  co_await readExpected(State::safetyHold, operationId, sessionToken, userId);
  if (check) check();
}

}  // namespace zelvane
