/*
 * Prepares a candidate owner key under a reserved operation and, for a password rekey, first
 * unlocks the current key. prepareZ7OwnerKeyCandidate drives the flow: reserve or adopt the
 * operation, derive the password contribution, wrap the key while the factor lease is open,
 * complete and read back, then hand over. The stages share one PreparationRun, and later ones
 * dereference what earlier ones filled, so their order matters. Reservation, completion and safety
 * hold go through Z7CandidatePreparationSteps, whose callback form forwards to
 * Z7KeyAuthorityCallbacks. Session checks surround the awaits because a session can change while a
 * coroutine is suspended. The service methods at the end supply the context.
 */
#include "app/key_authority/owner_key/z7_owner_key_candidate_preparation.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

#include "app/api/heartbeat/zelvane_heartbeat_state.h"
#include "app/api/owner_key/zelvane_z7_owner_key_operation_request.h"
#include "app/api/owner_key/zelvane_z7_owner_key_operation_resume.h"
#include "app/core/clock.h"
#include "app/core/json.h"
#include "app/core/secure_random.h"
#include "app/key_authority/owner_key/z7_owner_key_saga_digests.h"
#include "app/key_authority/z7_key_authority_app_server.h"
#include "app/vault_crypto/owner_key/owner_key_context.h"
#include "app/vault_crypto/owner_key/owner_key_wrap_v2.h"
#include "app/vault_crypto/owner_key/z7_rekey_proof_binding.h"
#include "app/vault_crypto/release/key_authority_bridge_exception.h"

namespace zelvane {

namespace {

// An empty check means that the caller asked for no session guard. A set one signals a stale
// session by throwing, so callers just continue when it returns.
void checkSession(const Z7RequireCurrentSession& requireCurrentSession) {
  if (requireCurrentSession) requireCurrentSession();
}

// A reporter at `stage`: derived from the caller's observer, else new on the
// preparation's observation.
std::shared_ptr<ZelvaneAuthFlowFailureObserver> observerAt(const Z7CandidatePreparationRequest& request,
                                                           ZelvaneAuthFlowStage stage) {
  // Deriving from the caller's observer keeps the report tied to the flow that the caller is
  // already observing; the request's own observation serves when there is none.
  if (request.failureObserver) {
    return std::make_shared<ZelvaneAuthFlowFailureObserver>(request.failureObserver->forStage(stage));
  }
  return std::make_shared<ZelvaneAuthFlowFailureObserver>(request.observation, stage);
}

// A missing key and a value of the wrong type give the same error, so a caller can't end up with a
// default value for a binding that the body lacks.
std::string bodyText(const Json& body, std::string_view key) {
  const auto found = body.find(key);
  if (found == body.end() || !found->is_string()) {
    throw Z7OwnerKeyOrchestrationException(kZ7CanonicalCandidateBindingIncomplete);
  }
  return found->get<std::string>();
}

// The integer counterpart of bodyText: text such as "5" is refused rather than converted.
std::int64_t bodyInteger(const Json& body, std::string_view key) {
  const auto found = body.find(key);
  if (found == body.end() || !isJsonInteger(*found)) {
    throw Z7OwnerKeyOrchestrationException(kZ7CanonicalCandidateBindingIncomplete);
  }
  return found->get<std::int64_t>();
}

// An exact, case-sensitive match. The proof signs the policy, so an unknown text has to stop the
// rekey instead of being mapped to a near equivalent.
Z7RekeyProofStepUpPolicy proofStepUpPolicy(const std::string& policy) {
  if (policy == "MFA_AAL2") return Z7RekeyProofStepUpPolicy::mfaAal2;
  if (policy == "DEVICE_EMAIL_RECENT") return Z7RekeyProofStepUpPolicy::deviceEmailRecent;
  throw Z7OwnerKeyOrchestrationException(kZ7StepUpPolicyUnsupported);
}

// These two purposes have an existing key that must vouch for the change, so they need a signed
// proof. The other purposes run without one, and their proof fields stay empty.
bool isCurrentKeyRekey(ZelvaneZ7OwnerKeyOperationPurpose purpose) {
  return purpose == ZelvaneZ7OwnerKeyOperationPurpose::passwordRekey ||
         purpose == ZelvaneZ7OwnerKeyOperationPurpose::level1Rekey;
}

// What the factor step leaves for the completion.
struct FactorStepResult {
  // Filled in the order reservation, registration, wrap, digest, proof. The first four are set
  // whenever factorStep returns normally, which is why later code dereferences them unchecked;
  // `proof` may remain empty and has to be tested.
  std::optional<KeyAuthoritySealedFactorResponse> reservation;
  std::optional<OwnerKeyWrapResult> wrap;
  std::string wrapperSha256;
  std::optional<ZelvaneZ7OwnerRecoveryShareARegistration> registration;
  std::optional<Z7CurrentKeyProof> proof;
};

// State of one preparation, held by shared_ptr so that each coroutine that received it keeps it
// alive across suspensions. `ownerKey` is the exception: it is borrowed from the caller, who must
// keep it alive until the whole preparation has finished. `operation` and `body` are filled by
// reserveAndBind before anything else reads them.
struct PreparationRun {
  Z7CandidatePreparationContext context;
  Z7CandidatePreparationRequest request;
  SensitiveBytes* ownerKey = nullptr;
  std::optional<ZelvaneZ7OwnerKeyOperation> operation;
  Z7CandidateCanonicalBody body;
  std::string z7IntentSha256;
  std::string authorityBindingSha256;
  std::int64_t frequencyDays = 0;
  std::shared_ptr<OwnerKeyPasswordContribution> contribution;
  FactorStepResult factor;
};

// Collects what identifies the candidate and its operation into one record. It may be called once
// the wrap, the share registration and the password contribution exist, because it dereferences
// them without a test. The password, the plain factor and the owner key are not among the fields;
// the key appears in its wrapped form.
Z7OwnerKeyOperationJournalRecord journalRecord(const PreparationRun& run) {
  const Z7CandidatePreparationRequest& request = run.request;
  const FactorStepResult& factor = run.factor;
  Z7OwnerKeyOperationJournalRecord::Fields fields;
  fields.ownerId = request.userId;
  fields.operationId = run.operation->operationId;
  fields.idempotencyKey = run.operation->idempotencyKey;
  fields.purpose = std::string(wireValue(request.purpose));
  fields.currentGeneration = run.operation->currentGeneration;
  fields.candidateGeneration = run.operation->candidateGeneration;
  fields.candidateAuthorityOwnerKeyId = request.candidateAuthorityOwnerKeyId;
  // Two different ids: the one above was chosen by the caller before the reservation, while this
  // one came out of the wrap.
  fields.derivedOwnerKeyId = factor.wrap->ownerKeyId;
  fields.factorReference = factor.reservation->factorReference;
  fields.factorCommitmentSha256 = factor.reservation->factorCommitmentSha256;
  fields.factorExpiresAt = factor.reservation->expiresAt;
  fields.challengeId = run.body.challengeId;
  fields.challengeNonce = run.body.challengeNonce;
  // The canonical body holds whole seconds, and the record wants an instant.
  fields.challengeIssuedAt = UtcInstant::fromSeconds(run.body.issuedAt);
  fields.encodedOwnerKeyWrapper = factor.wrap->envelope;
  fields.wrapperSha256 = factor.wrapperSha256;
  fields.passwordKdfSha256 = run.contribution->passwordKdfSha256;
  fields.packageRootSha256 = request.packageRootSha256;
  fields.deathMaterialRootSha256 = request.deathMaterialRootSha256;
  fields.authIntentSha256 = request.authIntentSha256;
  fields.z7IntentSha256 = run.z7IntentSha256;
  fields.authorityBindingSha256 = run.authorityBindingSha256;
  fields.candidateVerifierSha256 = request.verifier.publicKeySha256;
  // Signature and transcript digest are stored together or not at all, so a record of a non-rekey
  // purpose carries neither.
  if (factor.proof) {
    fields.currentKeyProofSignature = factor.proof->signatureBase64Url;
    fields.currentKeyProofTranscriptSha256 = factor.proof->transcriptSha256;
  }
  fields.ownerRecoveryShareARegistration = factor.registration->toJson();
  fields.checkpoint = Z7OwnerKeyOperationCheckpoint::prepared;
  return Z7OwnerKeyOperationJournalRecord(std::move(fields));
}

// Has the current owner key sign a statement that ties the old generation to this exact candidate.
// It must run after the wrap, since the statement includes the candidate's wrapper digest and
// factor commitment.
QCoro::Task<void> signCurrentKeyProof(std::shared_ptr<PreparationRun> run) {
  const Z7CandidatePreparationRequest& request = run->request;
  // Without the current material there are no old-side values to sign, and no verifier to compare
  // the signing key with.
  if (!request.current) throw Z7OwnerKeyOrchestrationException(kZ7RekeyRequiresCurrentMaterial);
  const ZelvaneZ7CurrentOwnerKeyMaterial& current = *request.current;
  const ZelvaneZ7OwnerKeyOperation& operation = *run->operation;
  Z7RekeyProofBinding binding;
  // Anything other than passwordRekey becomes level1Rekey here, so the function relies on
  // factorStep calling it just for the two purposes that isCurrentKeyRekey accepts.
  binding.purpose = request.purpose == ZelvaneZ7OwnerKeyOperationPurpose::passwordRekey
                        ? Z7RekeyProofPurpose::passwordRekey
                        : Z7RekeyProofPurpose::level1Rekey;
  binding.stepUpPolicy = proofStepUpPolicy(operation.stepUpPolicy);
  // Challenge and times are taken from the canonical body, the bytes that the Key Authority
  // request consists of, and not from the local clock. A locally read time would make the signed
  // statement differ from the request.
  binding.challengeId = run->body.challengeId;
  binding.challengeNonce = run->body.challengeNonce;
  binding.issuedAt = run->body.issuedAt;
  binding.expiresAt = run->body.expiresAt;
  binding.ownerId = request.userId;
  binding.deviceId = operation.deviceId;
  binding.clientInstallId = operation.clientInstallId;
  binding.deviceGeneration = operation.deviceGeneration;
  binding.operationId = operation.operationId;
  binding.idempotencyKey = operation.idempotencyKey;
  binding.authIssuerSha256 = operation.authIssuerSha256;
  binding.z2ProofSha256 = operation.z2AuthorizationProofSha256;
  // Both old-side generations come from the same material. If it stands at generation 3, the proof
  // names 3 as current and as expected, while the candidate's number is the one in the reserved
  // operation.
  binding.currentGeneration = current.generation;
  binding.expectedCasGeneration = current.generation;
  binding.currentVerifierSha256 = current.rekeyVerifierSha256;
  binding.currentWrapperSha256 = current.wrapperSha256;
  binding.currentPackageRootSha256 = current.packageRootSha256;
  binding.candidateGeneration = operation.candidateGeneration;
  // From here on the binding describes the new side; changing the wrapper, the password derivation
  // or a root afterwards would make the signature cover a different candidate.
  binding.candidateFactorCommitmentSha256 = run->factor.reservation->factorCommitmentSha256;
  binding.candidateWrapperSha256 = run->factor.wrapperSha256;
  binding.candidateKdfSha256 = run->contribution->passwordKdfSha256;
  binding.candidateVerifierSha256 = request.verifier.publicKeySha256;
  binding.candidatePackageRootSha256 = request.packageRootSha256;
  binding.authIntentSha256 = request.authIntentSha256;
  binding.deathMaterialRootSha256 = request.deathMaterialRootSha256;
  Z7CurrentKeyProof proof = co_await signZ7CurrentKeyProof(std::move(binding), *run->ownerKey);
  // The signer's verifier is compared with the one in the current material. A different owner key
  // could produce a well-formed signature too, but not one that belongs to the current generation.
  // The proof is stored after this test, so a rejected one doesn't reach the journal.
  if (proof.verifier.publicKeySha256 != current.rekeyVerifierSha256) {
    throw Z7OwnerKeyOrchestrationException(kZ7CurrentKeyProofVerifierMismatch);
  }
  run->factor.proof = std::move(proof);
}

// Steps 8 to 13: wrap, Share A, proof, local material and journal, with the
// candidate's factor open.
QCoro::Task<void> factorStep(std::shared_ptr<PreparationRun> run, const KeyAuthoritySealedFactorResponse& reservation,
                             KeyAuthorityFactorLease& lease) {
  // The reservation and the lease arrive by reference and are valid while the step runs under the
  // opened factor. What the completion needs later is therefore copied into run->factor. The order
  // inside is fixed: share registration during the wrap, then the wrapper digest, the proof, the
  // local material and finally the journal.
  const Z7CandidatePreparationRequest& request = run->request;
  const Z7RequireCurrentSession check = request.requireCurrentSession;
  checkSession(check);
  // One observer serves the whole step and is moved from stage to stage, so that the report in the
  // end names the stage at which the failure arose.
  const std::shared_ptr<ZelvaneAuthFlowFailureObserver> observer =
      observerAt(request, ZelvaneAuthFlowStage::z7WrapperPrepare);
  std::exception_ptr failure;
  try {
    // Copied first, because the proof, the journal record and the later completion all read it
    // from the run.
    run->factor.reservation = reservation;
    // The context names the owner, the generation, the factor and the password derivation that the
    // wrapper is made for. It has to agree with the values sent at completion, so they are taken
    // from the same reservation and contribution.
    OwnerKeyContext context;
    context.ownerId = request.userId;
    context.generation = run->operation->candidateGeneration;
    context.factorReference = reservation.factorReference;
    context.factorCommitmentSha256 = reservation.factorCommitmentSha256;
    context.passwordKdfSha256 = run->contribution->passwordKdfSha256;
    context.purpose = OwnerKeyPurpose::liveUnlock;
    Z7OwnerRecoveryShareARequest shareA;
    // The share is registered for the candidate generation, with the commitment of the same factor
    // that the wrapper uses.
    shareA.authorityGeneration = run->operation->candidateGeneration;
    shareA.deathMaterialRootSha256 = request.deathMaterialRootSha256;
    shareA.factorCommitmentSha256 = reservation.factorCommitmentSha256;
    shareA.frequencyDays = run->frequencyDays;
    shareA.packageRootSha256 = request.packageRootSha256;
    shareA.ownerId = request.userId;
    // Although the field is called current, it receives the request's verifier, the same digest
    // that the completion sends as the candidate verifier.
    shareA.currentVerifierSha256 = request.verifier.publicKeySha256;
    // Passed into the wrap because that is where the plain factor bytes and a copy of the owner
    // key are at hand together. The share is built from these two and stored in the run, so that
    // the raw values needn't be kept after the action.
    OwnerKeyFactorAction preWrap = [run, observer, shareA, check](ByteView factor,
                                                                  SensitiveBytes& ownerKeyCopy) -> QCoro::Task<void> {
      // The stage is switched for the share work and switched back afterwards. If the share
      // preparation throws, it stays at z7ShareAPrepare and the report below shows that; a later
      // wrap failure shows z7WrapperPrepare.
      observer->setStage(ZelvaneAuthFlowStage::z7ShareAPrepare);
      run->factor.registration.emplace(co_await prepareZ7OwnerRecoveryShareARegistration(
          shareA, factor, ownerKeyCopy, observerAt(run->request, ZelvaneAuthFlowStage::z7ShareAPrepare),
          *run->context.timeLockProvider, run->context.steps->clock(), *run->context.random));
      checkSession(check);
      observer->setStage(ZelvaneAuthFlowStage::z7WrapperPrepare);
    };
    // The lease and the current time go in together with the context. The action stays a local of
    // this coroutine, so it lives until the awaited wrap has ended.
    run->factor.wrap.emplace(co_await wrapOwnerKeyV2(
        std::move(context), preWrap, lease, run->context.steps->clock().now(), *run->ownerKey,
        *run->contribution->contribution, run->contribution->passwordKdfMetadata, *run->context.random));
    // Hashes the envelope text itself. The same text is sent when the candidate is finalized, and
    // the readback compares the server's digest with this value, so the envelope must not be
    // re-encoded in between.
    run->factor.wrapperSha256 = z7DigestText(run->factor.wrap->envelope);

    if (isCurrentKeyRekey(request.purpose)) co_await signCurrentKeyProof(run);

    // The caller receives the local material before the journal record is written and before the
    // Key Authority completes the candidate. The checks on both sides keep it from being delivered
    // for a session that has ended, and notice one that ended during delivery.
    if (request.onLocalMaterialPrepared) {
      checkSession(check);
      Z7Level2LocalCandidateMaterial material{run->factor.wrap->ownerKeyId, run->factor.wrap->envelope,
                                              run->factor.wrapperSha256,    run->contribution->passwordKdfSha256,
                                              run->z7IntentSha256,          *run->factor.registration};
      co_await request.onLocalMaterialPrepared(std::move(material));
      checkSession(check);
    }
    if (request.onCandidateJournalPrepared) {
      checkSession(check);
      // From this point a failure is reported as a journal failure. A throw from the local
      // material callback above still counts as z7WrapperPrepare.
      observer->setStage(ZelvaneAuthFlowStage::z7JournalPersist);
      Z7OwnerKeyOperationJournalRecord record = journalRecord(*run);
      // Awaited before the step returns, and so before the completion is requested: if the record
      // can't be stored, the flow stops while the candidate is still uncompleted at the Key
      // Authority.
      co_await request.onCandidateJournalPrepared(std::move(record));
      checkSession(check);
    }
    checkSession(check);
  } catch (...) {
    failure = std::current_exception();
  }
  // The failure is reported once, at the observer's last stage, and then passed on unchanged so
  // that the caller still sees the original type.
  if (failure) {
    observer->report(failure);
    std::rethrow_exception(failure);
  }
}

// Steps 1 to 5: the operation reserved or adopted, its canonical body checked
// against this app's bindings, the heartbeat frequency read.
QCoro::Task<void> reserveAndBind(std::shared_ptr<PreparationRun> run) {
  // Leaves the run with an operation, a checked canonical body, both binding digests and the
  // frequency. Everything after it relies on these, and no password has been derived or factor
  // opened when it fails.
  const Z7CandidatePreparationRequest& request = run->request;
  const Z7RequireCurrentSession check = request.requireCurrentSession;
  Z7CandidatePreparationSteps& steps = *run->context.steps;
  checkSession(check);
  // Computed before the branch because both ways need it: a new reservation sends it, and an
  // adopted one is compared with it.
  run->z7IntentSha256 = z7OwnerKeyIntentSha256(request.userId, request.operationId, request.idempotencyKey,
                                               request.purpose, request.candidateAuthorityOwnerKeyId);
  if (!request.reservedOperation) {
    checkSession(check);
    // The new operation names this installation's signing and sealing keys, so they have to be
    // known before the request can be built.
    const KeyAuthorityInstallationKey installation = co_await steps.resolveInstallationKey();
    checkSession(check);
    // Onboarding asks for the access chain as a preference. For the other purposes no mode is
    // passed at all, which is different from passing some default mode.
    const std::optional<ZelvaneAccessChainMode> mode =
        request.purpose == ZelvaneZ7OwnerKeyOperationPurpose::onboarding
            ? std::optional<ZelvaneAccessChainMode>(ZelvaneAccessChainMode::prefer)
            : std::nullopt;
    const Z7OwnerKeyOperationAuthorization authorization = co_await steps.authorizeOwnerKeyOperation(
        request.recoveryAuthorizationId, request.sessionToken, request.stepUpAccessToken, request.userId, mode,
        request.emailOtpResolver);
    checkSession(check);
    // A caller's override takes precedence. Otherwise the binding is derived from the user, the
    // operation, the challenge and its signature, so it can't be computed before the authorization
    // has returned.
    run->authorityBindingSha256 =
        request.authorityBindingSha256Override
            ? *request.authorityBindingSha256Override
            : z7AuthorityBindingSha256(request.userId, request.operationId, authorization.challenge.challengeId(),
                                       authorization.authorizationSignature);
    ZelvaneZ7OwnerKeyOperationRequest::Fields fields;
    // The ids come from the request and not from the server, so the caller knows them before the
    // reservation is made and can name the same operation again.
    fields.operationId = request.operationId;
    fields.idempotencyKey = request.idempotencyKey;
    fields.purpose = request.purpose;
    fields.challengeId = authorization.challenge.challengeId();
    fields.authorizationSignature = authorization.authorizationSignature;
    fields.emailOtp = authorization.emailOtp;
    fields.candidateOwnerKeyId = request.candidateAuthorityOwnerKeyId;
    fields.candidateSigningPublicKey = installation.signingPublicKey;
    fields.candidateSealingPublicJwk = installation.sealingPublicJwk;
    fields.candidateRekeyVerifierPublicKey = request.verifier.publicKeyBase64Url;
    fields.z7IntentSha256 = run->z7IntentSha256;
    fields.authorityBindingSha256 = run->authorityBindingSha256;
    fields.recoveryAuthorizationId = request.recoveryAuthorizationId;
    ZelvaneZ7OwnerKeyOperationRequest reservation(std::move(fields));
    // The challenge travels with the request, and the session check is handed on as well so that
    // the step can apply it during its own work.
    run->operation.emplace(co_await steps.reserveOperation(authorization.challenge, request.emailOtpResolver,
                                                           std::move(reservation), check, request.sessionToken,
                                                           request.stepUpAccessToken, request.userId));
    // The caller is told of the reservation before the body is verified. It therefore learns of
    // the operation even when the comparison below then refuses it.
    if (request.onReserved) co_await request.onReserved(*run->operation);
    checkSession(check);
  } else {
    // An adopted operation brings no fresh authorization from which a binding could be derived, so
    // the caller has to supply the one that was used for the reservation; the body comparison
    // below fails if it differs.
    run->authorityBindingSha256 = request.authorityBindingSha256Override.value_or(std::string());
    const ZelvaneZ7OwnerKeyOperation& reserved = *request.reservedOperation;
    // Adoption requires that the operation is still in the reserved state and was made for the
    // same ids and purpose. One that has advanced to keyAuthorityCandidatePrepared, for instance,
    // is refused, since preparing it again would yield a second wrapper for one operation.
    if (reserved.state != ZelvaneZ7OwnerKeyOperationState::reserved || reserved.operationId != request.operationId ||
        reserved.idempotencyKey != request.idempotencyKey || reserved.purpose != request.purpose) {
      throw Z7OwnerKeyOrchestrationException(kZ7ReservedCandidateMismatch);
    }
    run->operation = reserved;
  }

  run->body = Z7CandidateCanonicalBody::fromOperation(*run->operation);
  // The body is what will be sent to the Key Authority, so its intent and binding must equal the
  // values computed here, and its proof digest must equal the operation's own. This catches an
  // operation that has the right ids but was reserved with different content.
  if (run->body.z7IntentSha256 != run->z7IntentSha256 ||
      run->body.authorityBindingSha256 != run->authorityBindingSha256 ||
      run->body.z2AuthorizationProofSha256 != run->operation->z2AuthorizationProofSha256) {
    throw Z7OwnerKeyOrchestrationException(kZ7CanonicalCandidateBodyMismatch);
  }
  checkSession(check);
  // Read before the factor is opened, because the share registration needs the user's frequency
  // and the lease shouldn't wait for this request.
  const ZelvaneHeartbeatState heartbeat =
      co_await run->context.apiClient->getUserHeartbeat(request.sessionToken, request.userId);
  checkSession(check);
  // Zero and negative values mean that no usable frequency exists; 1 is the smallest accepted
  // value.
  if (heartbeat.heartbeatFrequencyDays < 1) throw Z7OwnerKeyOrchestrationException(kZ7ShareAFrequencyUnavailable);
  run->frequencyDays = heartbeat.heartbeatFrequencyDays;
}

// Steps 14 to 17: completion at the Key Authority, finalization at the app
// server and the readback.
QCoro::Task<Z7PreparedOwnerKeyCandidate> completeAndReadBack(std::shared_ptr<PreparationRun> run) {
  // Runs after the factor lease has ended and works from the copies in run->factor. The three
  // remote steps build on one another: the completion yields the receipt, the finalization hands
  // it to the app server, and the readback confirms what the server stored.
  const Z7CandidatePreparationRequest& request = run->request;
  const Z7RequireCurrentSession check = request.requireCurrentSession;
  Z7CandidatePreparationSteps& steps = *run->context.steps;
  const FactorStepResult& factor = run->factor;

  Z7KeyAuthorityCallbacks::CompleteCandidateValues values;
  // The purpose is taken from the operation on record. A legacyCutover operation throws here,
  // before the completion is requested.
  values.purpose = z7CandidateKeyAuthorityPurpose(run->operation->purpose);
  values.authIntentSha256 = request.authIntentSha256;
  // These values repeat what went into the wrap, the proof and the journal record. Recomputing one
  // of them here could make the completion disagree with the signed statement.
  values.authorityBindingSha256 = run->authorityBindingSha256;
  values.candidateVerifierSha256 = request.verifier.publicKeySha256;
  values.challengeIssuedAt = UtcInstant::fromSeconds(run->body.issuedAt);
  values.challengeNonce = run->body.challengeNonce;
  // As in the journal record, both proof values are given or both are absent.
  if (factor.proof) {
    values.currentKeyProofSignature = factor.proof->signatureBase64Url;
    values.currentKeyProofTranscriptSha256 = factor.proof->transcriptSha256;
  }
  values.deathMaterialRootSha256 = request.deathMaterialRootSha256;
  values.failureObserver = observerAt(request, ZelvaneAuthFlowStage::z7CompletionValidation);
  values.z7IntentSha256 = run->z7IntentSha256;
  values.packageRootSha256 = request.packageRootSha256;
  values.passwordKdfSha256 = run->contribution->passwordKdfSha256;
  values.wrapperSha256 = factor.wrapperSha256;
  KeyAuthorityOperationReceipt receipt = co_await steps.completeCandidate(
      request.keyAuthorityAccessToken, std::move(values), *run->operation, *factor.reservation);
  checkSession(check);
  // The server gets the wrapper together with the receipt, so it can't be finalized before the Key
  // Authority has completed the candidate.
  co_await steps.finalizeCandidatePrepared(factor.wrap->envelope, std::move(receipt), request.sessionToken,
                                           request.userId);
  checkSession(check);
  // The calls returning normally isn't taken as proof enough; the stored state is fetched again
  // and compared.
  ZelvaneZ7OwnerKeyOperationResume resume = co_await run->context.apiClient->getZ7OwnerKeyOperationResume(
      request.operationId, request.sessionToken, request.stepUpAccessToken, request.userId, false);
  checkSession(check);
  // `!resume.candidate` stands before the comparisons because they dereference it. The state must
  // be exactly keyAuthorityCandidatePrepared, and wrapper, factor and verifier must be the ones
  // made in this run, so another attempt's candidate under the same operation isn't accepted.
  if (resume.operation.state != ZelvaneZ7OwnerKeyOperationState::keyAuthorityCandidatePrepared || !resume.candidate ||
      resume.candidate->wrapperSha256() != factor.wrapperSha256 ||
      resume.candidate->factorReference() != factor.reservation->factorReference ||
      resume.candidate->rekeyVerifierSha256() != request.verifier.publicKeySha256) {
    throw Z7OwnerKeyOrchestrationException(kZ7CandidateReadbackMismatch);
  }
  // Operation and candidate are moved out of the answer, which is why this comes after the last
  // comparison that reads them.
  Z7PreparedOwnerKeyCandidate prepared{std::move(resume.operation),
                                       std::move(*resume.candidate),
                                       request.candidateAuthorityOwnerKeyId,
                                       factor.wrap->ownerKeyId,
                                       *factor.registration,
                                       request.recoveryAuthorizationId.value_or(std::string())};
  co_return prepared;
}

// Steps 19 and 20: the caller's hand-over; a failure there puts the candidate
// on safety hold when a session check is given.
QCoro::Task<void> handOver(std::shared_ptr<PreparationRun> run, const Z7PreparedOwnerKeyCandidate& candidate) {
  // By now the candidate exists both at the Key Authority and at the app server, so a failed
  // hand-over can't simply be forgotten: the caller may not have what it needs to go on with it.
  const Z7CandidatePreparationRequest& request = run->request;
  const Z7RequireCurrentSession check = request.requireCurrentSession;
  // Kept in a variable because C++ doesn't allow co_await inside a catch handler, and the safety
  // hold has to be awaited.
  std::exception_ptr failure;
  try {
    checkSession(check);
    if (request.onPrepared) co_await request.onPrepared(candidate);
    // A session that ends during the hand-over is treated like a failed hand-over and leads to the
    // same hold.
    checkSession(check);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (check) {
    // The original failure is rethrown after the hold has finished. If the hold throws itself,
    // that exception reaches the caller instead.
    co_await run->context.steps->putPreparedCandidateOnSafetyHold(
        request.keyAuthorityAccessToken, request.emailOtpResolver, candidate, check, request.sessionToken,
        request.stepUpAccessToken, request.userId);
  }
  std::rethrow_exception(failure);
}

}  // namespace

// Reads the bindings out of the exact bytes stored in the operation. Text that doesn't parse is
// reported as an invalid body; JSON that parses but lacks a binding, or names another operation,
// is reported as an incomplete binding.
Z7CandidateCanonicalBody Z7CandidateCanonicalBody::fromOperation(const ZelvaneZ7OwnerKeyOperation& operation) {
  const Bytes bytes = operation.keyAuthorityRequest.bodyBytes();
  const std::optional<Json> parsed =
      tryParseJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!parsed) throw Z7OwnerKeyOrchestrationException(kZ7CanonicalCandidateBodyInvalid);
  const Json& json = *parsed;
  // The object test comes first, so the key lookups run on an object. Both ids must match before
  // any other value is taken over.
  if (!json.is_object() || bodyText(json, "operation_id") != operation.operationId ||
      bodyText(json, "idempotency_key") != operation.idempotencyKey) {
    throw Z7OwnerKeyOrchestrationException(kZ7CanonicalCandidateBindingIncomplete);
  }
  Z7CandidateCanonicalBody body;
  body.challengeId = bodyText(json, "challenge_id");
  body.challengeNonce = bodyText(json, "challenge_nonce");
  body.z7IntentSha256 = bodyText(json, "z7_intent_sha256");
  body.authorityBindingSha256 = bodyText(json, "authority_binding_sha256");
  body.z2AuthorizationProofSha256 = bodyText(json, "z2_authorization_proof_sha256");
  body.rekeyVerifierPublicKey = bodyText(json, "rekey_verifier_public_key");
  // Seconds as whole numbers; the rest of the flow turns issuedAt into an instant through
  // UtcInstant::fromSeconds.
  body.issuedAt = bodyInteger(json, "issued_at");
  body.expiresAt = bodyInteger(json, "expires_at");
  return body;
}

// The salt is shared and not copied, so the caller can wipe that one buffer afterwards. The
// parameter keeps it alive while the derivation is suspended.
QCoro::Task<std::shared_ptr<OwnerKeyPasswordContribution>> Z7CandidatePreparationSteps::derivePasswordContribution(
    std::string password, std::shared_ptr<const Bytes> salt) {
  co_return std::make_shared<OwnerKeyPasswordContribution>(
      co_await deriveOwnerKeyPasswordContributionV2(std::move(password), *salt));
}

Z7CallbackCandidatePreparationSteps::Z7CallbackCandidatePreparationSteps(
    std::shared_ptr<Z7KeyAuthorityCallbacks> callbacks, SafetyHold safetyHold, ContributionInspection inspection)
    : callbacks_(std::move(callbacks)), safetyHold_(std::move(safetyHold)), inspection_(std::move(inspection)) {}

// Uses the base derivation and then lets an optional inspection see the salt and the result. It
// receives the shared objects themselves, so once prepareZ7OwnerKeyCandidate has wiped them,
// pointers kept by the inspection show the wiped state.
QCoro::Task<std::shared_ptr<OwnerKeyPasswordContribution>>
Z7CallbackCandidatePreparationSteps::derivePasswordContribution(std::string password,
                                                                std::shared_ptr<const Bytes> salt) {
  std::shared_ptr<OwnerKeyPasswordContribution> contribution =
      co_await Z7CandidatePreparationSteps::derivePasswordContribution(std::move(password), salt);
  if (inspection_) inspection_(salt, contribution);
  co_return contribution;
}

const Clock& Z7CallbackCandidatePreparationSteps::clock() const { return callbacks_->clock(); }

QCoro::Task<KeyAuthorityInstallationKey> Z7CallbackCandidatePreparationSteps::resolveInstallationKey() {
  // The local copy puts a reference into the coroutine frame, so the callbacks outlive the
  // suspension even if this steps object is destroyed meanwhile. The forwarding methods below do
  // the same.
  auto callbacks = callbacks_;
  co_return co_await callbacks->resolveInstallationKey();
}

QCoro::Task<Z7OwnerKeyOperationAuthorization> Z7CallbackCandidatePreparationSteps::authorizeOwnerKeyOperation(
    std::optional<std::string> recoveryAuthorizationId, std::string sessionToken,
    std::optional<std::string> stepUpAccessToken, std::string userId,
    std::optional<ZelvaneAccessChainMode> accessChainMode, ZelvaneEmailOtpResolver emailOtpResolver) {
  auto callbacks = callbacks_;
  co_return co_await callbacks->authorizeOwnerKeyOperation(std::move(recoveryAuthorizationId), std::move(sessionToken),
                                                           std::move(stepUpAccessToken), std::move(userId),
                                                           accessChainMode, std::move(emailOtpResolver));
}

QCoro::Task<ZelvaneZ7OwnerKeyOperation> Z7CallbackCandidatePreparationSteps::reserveOperation(
    ZelvaneDeviceAuthorizationChallenge challenge, ZelvaneEmailOtpResolver emailOtpResolver,
    ZelvaneZ7OwnerKeyOperationRequest request, Z7RequireCurrentSession requireCurrentSession, std::string sessionToken,
    std::optional<std::string> stepUpAccessToken, std::string userId) {
  auto callbacks = callbacks_;
  co_return co_await callbacks->reserveOperation(std::move(challenge), std::move(emailOtpResolver), std::move(request),
                                                 std::move(requireCurrentSession), std::move(sessionToken),
                                                 std::move(stepUpAccessToken), std::move(userId));
}

QCoro::Task<void> Z7CallbackCandidatePreparationSteps::withOpenedCandidateFactor(
    CandidateFactorStep step, std::string keyAuthorityAccessToken,
    std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver, ZelvaneZ7OwnerKeyOperation operation,
    Z7RequireCurrentSession requireCurrentSession, std::string userId) {
  auto callbacks = callbacks_;
  // The void form is used since the step leaves its results in the PreparationRun instead of
  // returning them.
  co_await callbacks->withOpenedCandidateFactor<void>(std::move(step), std::move(keyAuthorityAccessToken),
                                                      std::move(failureObserver), std::move(operation),
                                                      std::move(requireCurrentSession), std::move(userId));
}

QCoro::Task<KeyAuthorityOperationReceipt> Z7CallbackCandidatePreparationSteps::completeCandidate(
    std::string keyAuthorityAccessToken, Z7KeyAuthorityCallbacks::CompleteCandidateValues values,
    ZelvaneZ7OwnerKeyOperation operation, KeyAuthoritySealedFactorResponse reservation) {
  auto callbacks = callbacks_;
  co_return co_await callbacks->completeCandidate(std::move(keyAuthorityAccessToken), std::move(values),
                                                  std::move(operation), std::move(reservation));
}

QCoro::Task<void> Z7CallbackCandidatePreparationSteps::finalizeCandidatePrepared(std::string encodedOwnerKeyWrapper,
                                                                                 KeyAuthorityOperationReceipt receipt,
                                                                                 std::string sessionToken,
                                                                                 std::string userId) {
  auto callbacks = callbacks_;
  co_await callbacks->finalizeCandidatePrepared(std::move(encodedOwnerKeyWrapper), std::move(receipt),
                                                std::move(sessionToken), std::move(userId));
}

QCoro::Task<void> Z7CallbackCandidatePreparationSteps::putPreparedCandidateOnSafetyHold(
    std::string keyAuthorityAccessToken, ZelvaneEmailOtpResolver emailOtpResolver,
    Z7PreparedOwnerKeyCandidate candidate, Z7RequireCurrentSession requireCurrentSession, std::string sessionToken,
    std::optional<std::string> stepUpAccessToken, std::string userId) {
  // Copied into the frame for the same reason as the callbacks. It is called without a test for
  // emptiness, so the constructor has to be given a usable one.
  SafetyHold hold = safetyHold_;
  co_await hold(std::move(keyAuthorityAccessToken), std::move(emailOtpResolver), std::move(candidate),
                std::move(requireCurrentSession), std::move(sessionToken), std::move(stepUpAccessToken),
                std::move(userId));
}

// Changes the password that protects the current owner key. It fetches the material of the current
// generation, opens the key with the old password, confirms that it is the right key, and then
// prepares a candidate for the same key under the new password.
QCoro::Task<Z7PreparedOwnerKeyCandidate> prepareZ7PasswordRekey(Z7PasswordRekeyPreparationContext context,
                                                                Z7PasswordRekeyRequest request) {
  // Fetched before the first suspension and then carried along by value, so the later steps report
  // on the observation that was current when the call began.
  const ZelvaneAuthFlowObservationPtr observation = currentZelvaneAuthFlowObservation();
  const Z7RequireCurrentSession check = request.requireCurrentSession;
  // Unlike in the general preparation, the check is called directly here, so the request must
  // carry one.
  check();
  auto material = std::make_shared<const ZelvaneZ7CurrentOwnerKeyMaterial>(
      co_await context.preparation.apiClient->getZ7CurrentOwnerKeyMaterial(request.sessionToken, request.userId));
  check();
  // The step runs later and across suspensions, so context, inputs and material are held by
  // shared_ptr and captured by value.
  auto shared = std::make_shared<Z7PasswordRekeyPreparationContext>(context);
  auto inputs = std::make_shared<const Z7PasswordRekeyRequest>(request);
  std::function<QCoro::Task<Z7PreparedOwnerKeyCandidate>(SensitiveBytes&)> step =
      [shared, inputs, material, observation,
       check](SensitiveBytes& ownerKey) -> QCoro::Task<Z7PreparedOwnerKeyCandidate> {
    const Z7RekeyVerifier verifier = co_await deriveZ7RekeyVerifier(ownerKey);
    check();
    // Opening the wrapper isn't accepted as sufficient: the verifier derived from the opened key
    // must equal the recorded one, both as a public key and as a digest.
    if (verifier.publicKeyBase64Url != material->rekeyVerifierPublicKey ||
        verifier.publicKeySha256 != material->rekeyVerifierSha256) {
      throw Z7OwnerKeyOrchestrationException(kZ7CurrentOwnerKeyVerifierMismatch);
    }
    check();
    // Written after the verifier comparison, so a key that doesn't belong to this generation isn't
    // stored as the current one.
    co_await shared->store->writeCurrent(material->ownerKeyId, material->generation, ownerKey, inputs->userId, check);
    check();
    Z7CandidatePreparationRequest prepare;
    // Three separate new ids are drawn for each call, so a repeated rekey is a new operation and
    // not a retry of the former one. The intent digest below includes the operation id and so has
    // to follow.
    prepare.operationId = shared->newUuidV4();
    prepare.idempotencyKey = shared->newUuidV4();
    prepare.candidateAuthorityOwnerKeyId = shared->newUuidV4();
    prepare.authIntentSha256 =
        z7AuthIntentSha256(prepare.operationId, ZelvaneZ7OwnerKeyOperationPurpose::passwordRekey, inputs->userId);
    // The one access token serves twice: here for the Key Authority and further down as the
    // step-up token.
    prepare.keyAuthorityAccessToken = inputs->accessToken;
    prepare.deathMaterialRootSha256 = material->deathMaterialRootSha256;
    prepare.observation = observation;
    // Both roots are carried over from the current material, as a password change leaves the
    // package and the death material as they are.
    prepare.packageRootSha256 = material->packageRootSha256;
    prepare.newPassword = inputs->newPassword;
    prepare.purpose = ZelvaneZ7OwnerKeyOperationPurpose::passwordRekey;
    prepare.sessionToken = inputs->sessionToken;
    prepare.stepUpAccessToken = inputs->accessToken;
    prepare.userId = inputs->userId;
    // The candidate gets the current key's verifier because the owner key itself stays the same;
    // the wrapper around it is what changes.
    prepare.verifier = verifier;
    // Makes the current material available to signCurrentKeyProof, which refuses a passwordRekey
    // without it.
    prepare.current = *material;
    prepare.onPrepared = inputs->onPrepared;
    prepare.requireCurrentSession = check;
    prepare.emailOtpResolver = inputs->emailOtpResolver;
    Z7PreparedOwnerKeyCandidate prepared =
        co_await prepareZ7OwnerKeyCandidate(shared->preparation, ownerKey, std::move(prepare));
    co_return prepared;
  };
  Z7CurrentOwnerKeyRequest unwrap;
  unwrap.keyAuthorityAccessToken = request.accessToken;
  unwrap.emailOtpResolver = request.emailOtpResolver;
  // The old password is used for unlocking only; the new one goes into the preparation request
  // above.
  unwrap.password = request.currentPassword;
  unwrap.sessionToken = request.sessionToken;
  unwrap.stepUpAccessToken = request.accessToken;
  unwrap.userId = request.userId;
  unwrap.current = *material;
  unwrap.failureObserver =
      std::make_shared<ZelvaneAuthFlowFailureObserver>(observation, ZelvaneAuthFlowStage::z7RecipientReadKey);
  unwrap.requireCurrentSession = check;
  // The owner key is open just for the duration of the step, so the whole candidate preparation
  // runs inside this await.
  Z7PreparedOwnerKeyCandidate prepared = co_await context.withCurrentOwnerKey(step, std::move(unwrap));
  check();
  co_return prepared;
}

// Translates the server's purpose into the Key Authority's. The switch has no default, which lets
// a compiler warn when an enumerator is added without a case. legacyCutover, and a number outside
// the enum, fall through to the throw.
KeyAuthorityPurpose z7CandidateKeyAuthorityPurpose(ZelvaneZ7OwnerKeyOperationPurpose purpose) {
  switch (purpose) {
    case ZelvaneZ7OwnerKeyOperationPurpose::onboarding:
      return KeyAuthorityPurpose::onboarding;
    case ZelvaneZ7OwnerKeyOperationPurpose::passwordRekey:
      return KeyAuthorityPurpose::passwordRekey;
    case ZelvaneZ7OwnerKeyOperationPurpose::level1Rekey:
      return KeyAuthorityPurpose::level1Rekey;
    case ZelvaneZ7OwnerKeyOperationPurpose::level2Recovery:
      return KeyAuthorityPurpose::level2Recovery;
    case ZelvaneZ7OwnerKeyOperationPurpose::legacyCutover:
      break;
  }
  throw Z7OwnerKeyOrchestrationException(kZ7LegacyCutoverUndecided);
}

QCoro::Task<Z7PreparedOwnerKeyCandidate> prepareZ7OwnerKeyCandidate(Z7CandidatePreparationContext context,
                                                                    SensitiveBytes& ownerKey,
                                                                    Z7CandidatePreparationRequest request) {
  // The arguments move into one shared run, while the owner key stays with the caller and is just
  // pointed to. It must outlive this call.
  auto run = std::make_shared<PreparationRun>();
  run->context = std::move(context);
  run->request = std::move(request);
  run->ownerKey = &ownerKey;
  // Awaited before the try block, because a failure here happens before there is a salt or a
  // contribution to wipe.
  co_await reserveAndBind(run);

  // The salt and the password contribution live from here to the end of the
  // call and are wiped however it ends.
  auto salt = std::make_shared<Bytes>(run->context.random->bytes(16));
  std::optional<Z7PreparedOwnerKeyCandidate> prepared;
  // Holds the failure until the clean-up below has run, so that success and failure take the same
  // path through it.
  std::exception_ptr failure;
  try {
    // From here on the run shares the contribution with the factor step, the completion and the
    // clean-up.
    run->contribution = co_await run->context.steps->derivePasswordContribution(run->request.newPassword, salt);
    checkSession(run->request.requireCurrentSession);
    // The lambda isn't a coroutine itself: it passes its copy of `run` to factorStep, whose own
    // frame then keeps the run alive.
    Z7CandidatePreparationSteps::CandidateFactorStep step = [run](const KeyAuthoritySealedFactorResponse& reservation,
                                                                  KeyAuthorityFactorLease& lease) {
      return factorStep(run, reservation, lease);
    };
    // The lease ends with this await. The completion comes after it and needs no open factor, so
    // the plain factor isn't held during the requests that follow.
    co_await run->context.steps->withOpenedCandidateFactor(
        std::move(step), run->request.keyAuthorityAccessToken,
        observerAt(run->request, ZelvaneAuthFlowStage::z7RecipientOpen), *run->operation,
        run->request.requireCurrentSession, run->request.userId);
    prepared.emplace(co_await completeAndReadBack(run));
    co_await handOver(run, *prepared);
    // handOver has already returned at this point, so a session that is found stale here makes the
    // call fail without a safety hold.
    checkSession(run->request.requireCurrentSession);
  } catch (...) {
    failure = std::current_exception();
  }
  // Overwrites the shared buffer in place, so other holders of the pointer see zeros as well. This
  // has to precede the rethrow below.
  std::fill(salt->begin(), salt->end(), std::uint8_t{0});
  // Tested first because a failed derivation leaves the run without a contribution.
  if (run->contribution && run->contribution->contribution) run->contribution->contribution->dispose();
  if (failure) std::rethrow_exception(failure);
  // Without a failure the try block ran to its end, so `prepared` is set.
  Z7PreparedOwnerKeyCandidate result = std::move(*prepared);
  co_return result;
}

}  // namespace zelvane

namespace zelvane {

// ----- candidate preparation (Z7OwnerKeyOrchestrationService) -----

namespace {

// Builds the context from the service's own parts. The hold captures a plain pointer, and the
// time-lock provider and the random source are passed as addresses, so the service has to outlive
// every preparation that is started with this context.
Z7CandidatePreparationContext serviceContext(const Z7OwnerKeyOrchestrationService& service) {
  const Z7OwnerKeyOrchestrationService* saga = &service;
  Z7CallbackCandidatePreparationSteps::SafetyHold hold =
      [saga](std::string keyAuthorityAccessToken, ZelvaneEmailOtpResolver emailOtpResolver,
             Z7PreparedOwnerKeyCandidate candidate, Z7RequireCurrentSession requireCurrentSession,
             std::string sessionToken, std::optional<std::string> stepUpAccessToken, std::string userId) {
        // The service method takes plain text for the step-up token, so an absent one is passed on
        // as an empty string.
        return saga->putPreparedCandidateOnSafetyHold(std::move(keyAuthorityAccessToken), std::move(emailOtpResolver),
                                                      std::move(candidate), std::move(requireCurrentSession),
                                                      std::move(sessionToken),
                                                      stepUpAccessToken.value_or(std::string()), std::move(userId));
      };
  Z7CandidatePreparationContext context;
  context.steps = std::make_shared<Z7CallbackCandidatePreparationSteps>(
      service.callbacks(), std::move(hold), service.options().passwordContributionInspection);
  context.apiClient = service.apiClient();
  context.timeLockProvider = &service.timeLockProvider();
  context.random = &service.random();
  return context;
}

}  // namespace

// Entry point for callers that already hold the owner key. The key is borrowed by reference and
// must stay alive until the returned task has completed.
QCoro::Task<Z7PreparedOwnerKeyCandidate> Z7OwnerKeyOrchestrationService::prepareCandidate(
    SensitiveBytes& ownerKey, Z7CandidatePreparationRequest request) const {
  Z7CandidatePreparationContext context = serviceContext(*this);
  Z7PreparedOwnerKeyCandidate prepared =
      co_await prepareZ7OwnerKeyCandidate(std::move(context), ownerKey, std::move(request));
  co_return prepared;
}

// Entry point for a password change, where the owner key isn't at hand yet. It wires the service's
// key opening, key store and id source into the context, and packs the arguments into one request
// for prepareZ7PasswordRekey.
QCoro::Task<Z7PreparedOwnerKeyCandidate> Z7OwnerKeyOrchestrationService::preparePasswordRekey(
    std::string currentPassword, ZelvaneEmailOtpResolver emailOtpResolver, std::string newPassword,
    std::function<QCoro::Task<void>(Z7PreparedOwnerKeyCandidate)> onPrepared, Z7SagaSessionCheck requireCurrentSession,
    std::string sessionToken, std::string accessToken, std::string userId) const {
  Z7PasswordRekeyPreparationContext context;
  context.preparation = serviceContext(*this);
  context.store = authorizedOwnerKeyStore();
  const Z7OwnerKeyOrchestrationService* service = this;
  // Fixes the template to the candidate type, so that the free function can work with an ordinary
  // callable. The pointer stays valid as long as the service does, which therefore has to outlive
  // the task.
  context.withCurrentOwnerKey = [service](
                                    std::function<QCoro::Task<Z7PreparedOwnerKeyCandidate>(SensitiveBytes&)> action,
                                    Z7CurrentOwnerKeyRequest request) {
    return service->withCurrentOwnerKey<Z7PreparedOwnerKeyCandidate>(std::move(action), std::move(request));
  };
  context.newUuidV4 = [service] { return service->newUuidV4(); };
  Z7PasswordRekeyRequest request;
  request.currentPassword = std::move(currentPassword);
  request.emailOtpResolver = std::move(emailOtpResolver);
  request.newPassword = std::move(newPassword);
  request.onPrepared = std::move(onPrepared);
  request.requireCurrentSession = std::move(requireCurrentSession);
  request.sessionToken = std::move(sessionToken);
  request.accessToken = std::move(accessToken);
  request.userId = std::move(userId);
  Z7PreparedOwnerKeyCandidate prepared = co_await prepareZ7PasswordRekey(std::move(context), std::move(request));
  co_return prepared;
}

// ----- end of candidate preparation -----

}  // namespace zelvane
