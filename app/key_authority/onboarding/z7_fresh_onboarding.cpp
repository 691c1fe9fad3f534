// Fresh onboarding and the reconciliation of a committed onboarding start by
// finishing a pending expired-onboarding completion; this file holds that
// first step, the fresh onboarding and the reconciliation.
#include <exception>

#include "app/api/onboarding/zelvane_z7_expired_onboarding_completion.h"
#include "app/key_authority/owner_key/z7_owner_key_candidate_preparation.h"
#include "app/key_authority/owner_key/z7_owner_key_orchestration_service.h"
#include "app/key_authority/owner_key/z7_owner_key_saga_digests.h"
#include "app/vault_crypto/owner_key/z7_rekey_key.h"

namespace zelvane {

// These methods give a new account its first owner key, or restore the key locally once an
// onboarding has been committed. Both entry points first finish a pending expired completion.
// Fresh onboarding then clears leftovers, generates a key, has it prepared and committed, and
// compares the server's readback with what it committed; reconciliation unwraps the server's
// current key and checks its verifier. Either way CURRENT is written before the resume state is
// cleared, so a stop in between leaves something to resume from. The session check is repeated
// around the awaits, because the session may change while a coroutine is suspended.
QCoro::Task<void> Z7OwnerKeyOrchestrationService::reconcilePendingExpiredOnboardingCompletion(
    Z7SagaSessionCheck requireCurrentSession, std::string sessionToken, std::optional<std::string> stepUpAccessToken,
    std::string userId) const {
  // The session check may be empty, and this wrapper makes that case a no-op. It captures a
  // parameter by reference, which holds across suspensions because the parameter lives in the
  // coroutine frame.
  const auto check = [&requireCurrentSession] {
    if (requireCurrentSession) requireCurrentSession();
  };
  auto expired = options_.expiredOnboardingJournal;
  if (!expired) co_return;
  const std::optional<Z7ExpiredOnboardingJournalRecord> record = co_await expired->read(userId);
  check();
  // With no journal or no record the method ends before any server call, so both entry points can
  // call it unconditionally.
  if (!record) co_return;
  auto api = apiClient_;
  const std::string operationId = record->operationId();
  // A 404 here is not a restart: the held operation must still be readable.
  const ZelvaneZ7OwnerKeyOperationResume resume =
      co_await api->getZ7OwnerKeyOperationResume(operationId, sessionToken, stepUpAccessToken, userId, false);
  check();
  requireExactTerminalOnboardingSafetyHold(operationId, resume, ZelvaneZ7OwnerKeyOperationState::reserved);
  // The local record must name the same operation id, revision and original body as the server's
  // operation. This comes before the completion is requested and before anything local is deleted.
  record->requireOperation(resume.operation);
  const Json answer =
      co_await api->readExpiredOnboardingCompletion(operationId, sessionToken, stepUpAccessToken, userId);
  const ZelvaneZ7ExpiredOnboardingCompletion completion = ZelvaneZ7ExpiredOnboardingCompletion::fromJson(answer);
  check();
  completion.requireOperation(record->candidateOwnerKeyId(), resume.operation, userId);
  // The resume state goes first and the expired record last. If the run stops between the two, the
  // record is still there and leads the next call back here; in the opposite order nothing would.
  co_await clearExactOnboardingResumeState(operationId, options_.operationJournal, store_, userId,
                                           record->candidateOwnerKeyId(), requireCurrentSession);
  check();
  co_await expired->clear(operationId, userId);
  check();
}

QCoro::Task<VaultReleaseInitializationResult> Z7OwnerKeyOrchestrationService::reconcileCommittedOnboarding(
    ZelvaneEmailOtpResolver emailOtpResolver, std::string password, Z7SagaSessionCheck requireCurrentSession,
    std::string sessionToken, std::string stepUpAccessToken, std::string userId,
    std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver) const {
  // A caller may pass no observer; a default one for this stage then takes its place in the
  // request below.
  if (!failureObserver) failureObserver = detail::z7DefaultFailureObserver(ZelvaneAuthFlowStage::z7RecipientReadKey);
  const Z7SagaSessionCheck check = requireCurrentSession;
  if (check) check();
  co_await reconcilePendingExpiredOnboardingCompletion(check, sessionToken, stepUpAccessToken, userId);
  auto api = apiClient_;
  const ZelvaneZ7CurrentOwnerKeyMaterial material = co_await api->getZ7CurrentOwnerKeyMaterial(sessionToken, userId);
  if (check) check();

  Z7CurrentOwnerKeyRequest request;
  request.keyAuthorityAccessToken = stepUpAccessToken;
  // The resolver and password are moved because nothing below uses them. The token, user id and
  // material are copied, since later steps still need some of them.
  request.emailOtpResolver = std::move(emailOtpResolver);
  request.password = std::move(password);
  request.sessionToken = sessionToken;
  request.stepUpAccessToken = stepUpAccessToken;
  request.userId = userId;
  request.accessChainMode = ZelvaneAccessChainMode::prefer;
  // The action below captures this same material, so the unwrap and the verifier check refer to
  // one readback.
  request.current = material;
  request.failureObserver = failureObserver;
  request.requireCurrentSession = check;
  auto store = store_;
  // The captures of a lambda coroutine live in the closure, not in the coroutine's own frame.
  // Keeping the closure in a named local keeps them alive for the whole await below.
  std::function<QCoro::Task<void>(SensitiveBytes&)> action = [store, material, userId,
                                                              check](SensitiveBytes& ownerKey) -> QCoro::Task<void> {
    if (check) check();
    const Z7RekeyVerifier verifier = co_await deriveZ7RekeyVerifier(ownerKey);
    if (check) check();
    // Public key and digest must both match before the key is stored. On a mismatch the throw
    // leaves CURRENT unwritten, and the cleanup after the unwrap is not reached.
    if (verifier.publicKeyBase64Url != material.rekeyVerifierPublicKey ||
        verifier.publicKeySha256 != material.rekeyVerifierSha256) {
      throw Z7OwnerKeyOrchestrationException("Reconciled K_owner does not match CURRENT authority.");
    }
    if (check) check();
    co_await store->writeCurrent(material.ownerKeyId, material.generation, ownerKey, userId, check);
    if (check) check();
  };
  co_await withCurrentOwnerKey<void>(action, std::move(request));
  // The operation id comes from the server's material and not from a local record, so this also
  // works on an installation that never ran the onboarding.
  co_await clearOnboardingResumeState(material.sourceOperationId, userId);
  if (check) check();
  co_return VaultReleaseInitializationResult{};
}

QCoro::Task<void> Z7OwnerKeyOrchestrationService::clearLeftoverOnboardingState(
    std::string userId, Z7SagaSessionCheck requireCurrentSession) const {
  const Z7SagaSessionCheck check = requireCurrentSession;
  auto store = store_;
  auto journal = options_.operationJournal;
  const std::optional<std::string> staged = co_await store->stagedCandidateOperationId(userId);
  if (check) check();
  // Stays empty when there is no journal; a staged candidate is then the only leftover considered.
  std::optional<Z7OwnerKeyOperationJournalRecord> record;
  if (journal) record = co_await journal->read(userId);
  if (check) check();
  // A record with another purpose is not treated as an onboarding leftover and stays in the
  // journal.
  const bool onboardingRecord = record && record->fields().purpose == "onboarding";
  if (onboardingRecord) {
    const std::string recorded = record->fields().operationId;
    // A staged key of yet another operation first: the record's own cleanup
    // would refuse it.
    if (staged && *staged != recorded) co_await store->clearStagedCandidate(*staged, userId);
    if (check) check();
    co_await clearExactOnboardingResumeState(recorded, journal, store, userId, std::nullopt, check);
  } else if (staged) {
    co_await store->clearStagedCandidate(*staged, userId);
  }
  if (check) check();
}

QCoro::Task<VaultReleaseInitializationResult> Z7OwnerKeyOrchestrationService::initializeFreshOwnerKey(
    ZelvaneEmailOtpResolver emailOtpResolver, std::int64_t frequencyDays, std::string password,
    Z7SagaSessionCheck requireCurrentSession, std::string sessionToken, std::string stepUpAccessToken,
    std::string userId) const {
  const Z7SagaSessionCheck check = requireCurrentSession;
  if (check) check();
  // Checked before a key exists and before any server or store call, so a refused value leaves
  // nothing to wipe or clean up. 1 is the smallest accepted value.
  if (frequencyDays < 1) throw Z7OwnerKeyOrchestrationException("Z7 onboarding heartbeat frequency must be positive.");
  // Both cleanups must finish before the reservation below, whose callback stages a new candidate
  // for the same user.
  co_await reconcilePendingExpiredOnboardingCompletion(check, sessionToken, stepUpAccessToken, userId);
  co_await clearLeftoverOnboardingState(userId, check);

  auto store = store_;
  auto journal = options_.operationJournal;
  auto api = apiClient_;
  // The key is shared with the inspection hook and the staging callback. All of them hold one
  // object, so the single dispose at the end covers every holder.
  const std::shared_ptr<SensitiveBytes> ownerKey(generateZ7OwnerKey(random_));
  if (options_.ownerKeyInspection) options_.ownerKeyInspection(ownerKey);
  std::exception_ptr failure;
  try {
    const Z7RekeyVerifier verifier = co_await deriveZ7RekeyVerifier(*ownerKey);
    if (check) check();
    // This id goes into the intent digest, the request and the final cleanup. The three uses must
    // agree, so it is generated once here.
    const std::string operationId = newUuidV4();
    const std::string idempotencyKey = newUuidV4();
    const std::string candidateOwnerKeyId = newUuidV4();

    Z7CandidatePreparationRequest request;
    request.authIntentSha256 = z7AuthIntentSha256(operationId, ZelvaneZ7OwnerKeyOperationPurpose::onboarding, userId);
    request.keyAuthorityAccessToken = stepUpAccessToken;
    request.candidateAuthorityOwnerKeyId = candidateOwnerKeyId;
    // A new account has neither kind of material yet, so both roots are empty roots for this user,
    // each made under its own label.
    request.deathMaterialRootSha256 = emptyRoot(kZ7DeathMaterialRootEmptyLabel, userId);
    request.idempotencyKey = idempotencyKey;
    request.observation = currentZelvaneAuthFlowObservation();
    request.operationId = operationId;
    request.packageRootSha256 = emptyRoot(kZ7PackageRootEmptyLabel, userId);
    request.newPassword = password;
    request.purpose = ZelvaneZ7OwnerKeyOperationPurpose::onboarding;
    request.sessionToken = sessionToken;
    request.stepUpAccessToken = stepUpAccessToken;
    request.userId = userId;
    request.verifier = verifier;
    request.emailOtpResolver = emailOtpResolver;
    request.requireCurrentSession = check;
    // Runs once the server has reserved the operation. Generation and operation id are taken from
    // that reservation, and the captures are held by value because the callback runs later, from
    // inside prepareCandidate.
    request.onReserved = [store, ownerKey, candidateOwnerKeyId,
                          userId](ZelvaneZ7OwnerKeyOperation reserved) -> QCoro::Task<void> {
      co_await store->stageCandidate(candidateOwnerKeyId, reserved.candidateGeneration, reserved.operationId, *ownerKey,
                                     userId);
    };
    request.onCandidateJournalPrepared = [journal](Z7OwnerKeyOperationJournalRecord record) -> QCoro::Task<void> {
      // A missing journal is noticed only here, after the reservation. The throw ends the
      // preparation, so the commit is not reached without a record to resume from.
      if (!journal) throw Z7OwnerKeyOrchestrationException("Z7 onboarding journal is unavailable.");
      co_await journal->write(std::move(record));
    };
    const Z7PreparedOwnerKeyCandidate candidate = co_await prepareCandidate(*ownerKey, std::move(request));

    if (check) check();
    // Onboarding has nothing to do at the commit's authentication step, so it passes a coroutine
    // that returns at once.
    CommitAuth nothing = []() -> QCoro::Task<void> { co_return; };
    co_await commitPreparedCandidate(stepUpAccessToken, nothing, candidate, sessionToken, stepUpAccessToken, userId,
                                     emailOtpResolver, check);
    if (check) check();
    const ZelvaneZ7CurrentOwnerKeyMaterial material = co_await api->getZ7CurrentOwnerKeyMaterial(sessionToken, userId);
    if (check) check();
    // If the candidate has generation 1 and the readback says 2, this throws. CURRENT is then not
    // written, and the staged candidate and journal record stay for a later reconciliation.
    if (material.generation != candidate.operation.candidateGeneration ||
        material.wrapperSha256 != candidate.candidate.wrapperSha256() ||
        material.rekeyVerifierSha256 != verifier.publicKeySha256) {
      throw Z7OwnerKeyOrchestrationException("Fresh Z7 owner-key readback does not match the committed candidate.");
    }
    if (check) check();
    // The key is stored under the id and generation the server reported. The resume state is
    // cleared only after this write has succeeded.
    co_await store->writeCurrent(material.ownerKeyId, material.generation, *ownerKey, userId, check);
    co_await clearOnboardingResumeState(operationId, userId);
    if (check) check();
  } catch (...) {
    // Kept instead of rethrown at once, so that success and failure both pass the dispose below.
    // The caller then gets the original exception.
    failure = std::current_exception();
  }
  ownerKey->dispose();
  if (failure) std::rethrow_exception(failure);
  co_return VaultReleaseInitializationResult{};
}

}  // namespace zelvane
