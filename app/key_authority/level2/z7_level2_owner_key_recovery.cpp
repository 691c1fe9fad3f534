/*
 * Rebuilds an owner key from two released shares and wraps it under a new password as the next
 * generation. The entry point first looks for a stored continuation: if there is one, the commit
 * is finished from it without the owner key. Otherwise the shares are released, opened and
 * recombined, the key is checked against the current generation, and a candidate is prepared,
 * committed and read back. The continuation is written by a callback given to the preparation,
 * which links the two paths. The flows speak to step interfaces; the classes at the end forward
 * those steps to the service, its callbacks and the bridge.
 */
#include "app/key_authority/level2/z7_level2_owner_key_recovery.h"

#include <exception>
#include <utility>

#include "app/api/client/zelvane_api_exception.h"
#include "app/auth/hosted/zelvane_password_policy.h"
#include "app/key_authority/client/key_authority_client.h"
#include "app/key_authority/native/key_authority_bridge.h"
#include "app/key_authority/owner_key/z7_owner_key_orchestration_service.h"
#include "app/key_authority/owner_key/z7_owner_key_saga_digests.h"
#include "app/vault_crypto/owner_key/packs/z7_level2_owner_recovery_material.h"
#include "app/vault_crypto/owner_key/z7_rekey_key.h"
#include "app/vault_crypto/release/key_authority_bridge_exception.h"
#include "app/vault_crypto/time_lock/vault_time_lock_provider.h"

namespace zelvane {

namespace {

using Purpose = ZelvaneZ7OwnerKeyOperationPurpose;
using State = ZelvaneZ7OwnerKeyOperationState;

// Accepts an empty holder, because a failure may come before a share was opened or the key
// rebuilt.
void disposeIfHeld(const std::shared_ptr<SensitiveBytes>& holder) {
  if (holder) holder->dispose();
}

// Both branches report under the read-key stage. Without an observer from the request, one is made
// on the observation taken when the recovery began.
ZelvaneAuthFlowFailureObserver readKeyObserver(const std::shared_ptr<ZelvaneAuthFlowFailureObserver>& given,
                                               const ZelvaneAuthFlowObservationPtr& observation) {
  if (given) return given->forStage(ZelvaneAuthFlowStage::z7RecipientReadKey);
  return ZelvaneAuthFlowFailureObserver(observation, ZelvaneAuthFlowStage::z7RecipientReadKey);
}

// Moves sole ownership into a shared handle, the type that the step interface returns. An empty
// pointer gives an empty handle.
std::shared_ptr<SensitiveBytes> shared(std::unique_ptr<SensitiveBytes> holder) {
  return std::shared_ptr<SensitiveBytes>(std::move(holder));
}

// Both shares opened, the owner key rebuilt from them; the shares are
// disposed whatever happens, the key is the caller's to dispose.
QCoro::Task<std::shared_ptr<SensitiveBytes>> openAndRecombine(Z7Level2RecoverySteps& steps,
                                                              const Z7Level2ReleasedOwnerKeyShares& shares,
                                                              ZelvaneAuthFlowFailureObserver& observer,
                                                              std::string targetClientInstallId) {
  // A reference into the caller's shares. The caller keeps them in its own frame until this task
  // has finished, so it stays valid across the awaits.
  const ZelvaneZ7Level2ReleasedShareA& released = shares.release.shareA();
  std::shared_ptr<SensitiveBytes> shareB;
  std::shared_ptr<SensitiveBytes> shareA;
  std::shared_ptr<SensitiveBytes> ownerKey;
  // The failure is kept and thrown again later, so that one piece of cleanup below serves success
  // and failure alike.
  std::exception_ptr failure;
  try {
    // A replayed release needs the other opener for Share-B. The flag is set if any one of the
    // three release steps reported a replay.
    if (shares.replayed) {
      shareB = co_await steps.openReplayedShareB(observer, targetClientInstallId,
                                                 shares.keyAuthorityResponse.sealedFactorResponse);
    } else {
      shareB = co_await steps.openSealedShareB(observer, targetClientInstallId,
                                               shares.keyAuthorityResponse.sealedFactorResponse);
    }
    // Opened after Share-B. If this throws, Share-B is already held and is disposed below.
    shareA = co_await steps.openTimeLockedShareA(released.ciphertextBase64Url, released.materialFormat,
                                                 released.notBefore, released.timeLockRound);
    // The expected commitments come from the finalized release. The one for Share-B has already
    // been compared with the key authority's response in recoverZ7Level2OwnerKeyShares.
    const std::string shareASha256 = released.shareACommitmentSha256;
    const std::string shareBSha256 = shares.release.shareBCommitmentSha256();
    // A plain pointer is enough: shareB stays in this frame and is disposed only after the nested
    // use has ended.
    SensitiveBytes* heldB = shareB.get();
    // The two uses are nested because recombination needs the bytes of both shares at the same
    // moment. The lambda is a coroutine and its captures live in the closure object, so it is a
    // named local that outlasts the await; a temporary closure held by nobody could leave them
    // dangling.
    auto rebuild = [&steps, &ownerKey, heldB, shareASha256,
                    shareBSha256](std::span<std::uint8_t> a) -> QCoro::Task<void> {
      // Named for the same reason as the outer lambda: its captures, including the view of
      // Share-A, must live until the inner use has finished.
      auto withB = [&steps, &ownerKey, a, shareASha256, shareBSha256](std::span<std::uint8_t> b) -> QCoro::Task<void> {
        // Commitments first, then bytes, with A before B in both pairs. Each pair has two
        // arguments of one type, so a swapped order would still compile.
        ownerKey = steps.recombine(shareASha256, shareBSha256, a, b);
        co_return;
      };
      // Must be awaited inside the outer use. The view of Share-A is borrowed for the length of
      // that call.
      co_await heldB->use(withB);
    };
    co_await shareA->use(rebuild);
  } catch (...) {
    failure = std::current_exception();
  }
  // The shares are no longer needed once the key exists, so they are disposed before the key is
  // returned or the failure thrown.
  disposeIfHeld(shareA);
  disposeIfHeld(shareB);
  if (failure) {
    // The key may already exist when one of the surrounding uses fails. The caller never receives
    // it in that case, so it has to be disposed here.
    disposeIfHeld(ownerKey);
    std::rethrow_exception(failure);
  }
  co_return ownerKey;
}

// Joins values from the request, the current material, the rebuilt key's verifier and the prepared
// material into one record. The record's constructor then checks the whole, so a mismatch between
// these sources throws before anything is stored.
Z7Level2CandidateContinuation continuationOf(const Z7Level2RecoveryRequest& request,
                                             const ZelvaneZ7CurrentOwnerKeyMaterial& current,
                                             const std::string& authIntentSha256, const std::string& derivedOwnerKeyId,
                                             const Z7RekeyVerifier& verifier,
                                             const Z7Level2LocalCandidateMaterial& material) {
  // The id computed from the rebuilt key must equal the one the preparation reports. Otherwise the
  // new wrapper would be recorded for a different key.
  if (material.derivedOwnerKeyId != derivedOwnerKeyId) {
    throw Z7OwnerKeyOrchestrationException(kZ7Level2WrapperChangedKey);
  }
  // The candidate generation is always one above the current: current 1 gives candidate 2. The
  // registration inside the material must already carry 2 and the same two root digests, or the
  // constructor refuses.
  Z7Level2CandidateContinuation::Fields fields{
      .userId = request.userId,
      .recoveryAuthorizationId = request.recoveryAuthorizationId,
      .operationId = request.operationId,
      .idempotencyKey = request.idempotencyKey,
      .currentGeneration = current.generation,
      .candidateGeneration = current.generation + 1,
      .candidateAuthorityOwnerKeyId = request.candidateAuthorityOwnerKeyId,
      .derivedOwnerKeyId = derivedOwnerKeyId,
      .encodedOwnerKeyWrapper = material.encodedOwnerKeyWrapper,
      .wrapperSha256 = material.wrapperSha256,
      .passwordKdfSha256 = material.passwordKdfSha256,
      .packageRootSha256 = current.packageRootSha256,
      .deathMaterialRootSha256 = current.deathMaterialRootSha256,
      .authIntentSha256 = authIntentSha256,
      .z7IntentSha256 = material.z7IntentSha256,
      .authorityBindingSha256 = request.authorityBindingSha256,
      .candidateVerifierSha256 = verifier.publicKeySha256,
      .ownerRecoveryShareARegistration = material.ownerRecoveryShareARegistration,
  };
  return Z7Level2CandidateContinuation(std::move(fields));
}

// Steps 9 to 15 of the direct path with the rebuilt key at hand.
QCoro::Task<void> reWrapAndCommit(Z7Level2RecoverySteps& steps, const Z7Level2RecoveryRequest& request,
                                  const ZelvaneAuthFlowObservationPtr& observation, SensitiveBytes& ownerKey) {
  // The verifier is derived from the rebuilt key itself, so it can serve as proof of which key the
  // shares gave.
  const Z7RekeyVerifier verifier = co_await deriveZ7RekeyVerifier(ownerKey);
  const ZelvaneZ7CurrentOwnerKeyMaterial current =
      co_await steps.getCurrentOwnerKeyMaterial(request.sessionToken, request.userId);
  // The key must be the one now in force. Both the digest and the public key are compared, and
  // this happens before a candidate is prepared or anything is written.
  if (current.rekeyVerifierSha256 != verifier.publicKeySha256 ||
      current.rekeyVerifierPublicKey != verifier.publicKeyBase64Url) {
    throw Z7OwnerKeyOrchestrationException(kZ7Level2NotCurrentOwnerKey);
  }

  // The continuation path computes this digest again from its request and compares it with the
  // stored one, so both places must use the same inputs and purpose.
  const std::string authIntent = z7AuthIntentSha256(request.operationId, Purpose::level2Recovery, request.userId);
  // The id is computed while the bytes are on loan, and just the resulting text leaves the holder.
  auto borrowId = [](std::span<std::uint8_t> bytes) -> QCoro::Task<std::string> { co_return z7OwnerKeyId(bytes); };
  const std::string derivedOwnerKeyId = co_await ownerKey.use(borrowId);

  // An empty result means that the server knows no such operation yet, which is normal for a first
  // attempt.
  const std::optional<ZelvaneZ7OwnerKeyOperationResume> resume = co_await readZ7Level2OperationResumeOrNull(
      steps, request.operationId, request.sessionToken, request.stepUpAccessToken, request.userId);
  // This path runs when no continuation was found. An operation past the reserved state already
  // has a candidate whose local details would be in that record, so making a second one here is
  // refused. A reserved operation can still go on.
  if (resume && resume->operation.state != State::reserved) {
    throw Z7OwnerKeyOrchestrationException(kZ7Level2ContinuationUnavailable);
  }

  // Gathers what the preparation needs. The two root digests are those of the current generation,
  // because this recovery replaces the wrapper and leaves the package and the death material as
  // they are.
  Z7CandidatePreparationRequest prepare;
  prepare.authIntentSha256 = authIntent;
  prepare.keyAuthorityAccessToken = request.keyAuthorityAccessToken;
  prepare.candidateAuthorityOwnerKeyId = request.candidateAuthorityOwnerKeyId;
  prepare.deathMaterialRootSha256 = current.deathMaterialRootSha256;
  prepare.idempotencyKey = request.idempotencyKey;
  prepare.observation = observation;
  prepare.operationId = request.operationId;
  prepare.packageRootSha256 = current.packageRootSha256;
  prepare.newPassword = request.newPassword;
  prepare.purpose = Purpose::level2Recovery;
  prepare.sessionToken = request.sessionToken;
  prepare.stepUpAccessToken = request.stepUpAccessToken;
  prepare.userId = request.userId;
  prepare.verifier = verifier;
  prepare.failureObserver = request.failureObserver;
  // The binding comes from the request and also goes into the continuation, so a later resume
  // compares it with the same value.
  prepare.authorityBindingSha256Override = request.authorityBindingSha256;
  prepare.recoveryAuthorizationId = request.recoveryAuthorizationId;
  prepare.current = current;
  // Hands over the operation found above, so the preparation knows of the existing reservation.
  // Without one the field stays empty.
  if (resume) prepare.reservedOperation = resume->operation;
  // Copied so that the callback below owns the writer and does not depend on the request for it.
  const std::function<QCoro::Task<void>(Z7Level2CandidateContinuation)> write = request.writeContinuation;
  // The callback holds this as a plain pointer. The request lives in the frame of
  // recoverZ7Level2OwnerKey until this task is done, so the callback must not be run after that.
  const Z7Level2RecoveryRequest* recovery = &request;
  // Called with the finished local material, this stores what a later attempt needs to go on
  // without the rebuilt key. It is a coroutine, so a caller that awaits it goes on only after the
  // write has completed. The other values are captured by copy, since the preparation request that
  // carries the callback is moved away.
  prepare.onLocalMaterialPrepared = [write, recovery, current, authIntent, derivedOwnerKeyId,
                                     verifier](Z7Level2LocalCandidateMaterial material) -> QCoro::Task<void> {
    // Building the record runs its checks, so an inconsistent one throws here and never reaches
    // the writer.
    Z7Level2CandidateContinuation continuation =
        continuationOf(*recovery, current, authIntent, derivedOwnerKeyId, verifier, material);
    co_await write(std::move(continuation));
  };

  Z7PreparedOwnerKeyCandidate candidate = co_await steps.prepareCandidate(ownerKey, std::move(prepare));
  // Read before the candidate is moved into the commit, because the read-back check and the key
  // store need the number afterwards.
  const std::int64_t candidateGeneration = candidate.operation.candidateGeneration;
  co_await steps.commitPreparedCandidate(request.keyAuthorityAccessToken, std::move(candidate), request.sessionToken,
                                         request.stepUpAccessToken, request.userId);

  // The commit is not taken at its word: the material is fetched again and compared before the key
  // is stored under its new generation.
  const ZelvaneZ7CurrentOwnerKeyMaterial committed =
      co_await steps.getCurrentOwnerKeyMaterial(request.sessionToken, request.userId);
  // The generation must have moved, from 1 to 2 for example, while the verifier and both roots
  // must not have. The key is the same and only its wrapper is new, so a changed verifier would
  // mean another key.
  if (committed.generation != candidateGeneration || committed.rekeyVerifierSha256 != verifier.publicKeySha256 ||
      committed.packageRootSha256 != current.packageRootSha256 ||
      committed.deathMaterialRootSha256 != current.deathMaterialRootSha256) {
    throw Z7OwnerKeyOrchestrationException(kZ7Level2CommitReadbackInconsistent);
  }
  // Comes last, so the local store never names a generation that the read-back did not confirm.
  // The key is lent by reference and disposed by the outer caller after this returns.
  co_await steps.writeCurrent(request.candidateAuthorityOwnerKeyId, candidateGeneration, ownerKey, request.userId);
}

}  // namespace

// The standard way to recombine, which a steps class may replace. The result counts as a candidate
// until reWrapAndCommit has compared its verifier with the current one.
std::shared_ptr<SensitiveBytes> Z7Level2RecoverySteps::recombine(const std::string& shareASha256,
                                                                 const std::string& shareBSha256, ByteView shareA,
                                                                 ByteView shareB) {
  return shared(recombineZ7Level2OwnerKeyForVerifierValidation(shareASha256, shareBSha256, shareA, shareB));
}

// Runs three calls in a fixed order: prepare the release, recover the sealed share, finalize the
// release. Each answer is checked against the operation at hand before the next call uses it, and
// the caller gets the shares only when the last two answers agree with each other.
QCoro::Task<Z7Level2ReleasedOwnerKeyShares> recoverZ7Level2OwnerKeyShares(
    Z7Level2ReleaseSteps& steps, Z7OwnerKeyOperationAuthorization authorization, std::string keyAuthorityAccessToken,
    std::string idempotencyKey, std::string operationId, KeyAuthorityInstallationKey installationKey,
    std::string recoveryAuthorizationId, std::string sessionToken, std::string stepUpAccessToken, std::string userId) {
  const ZelvaneZ7Level2ReleasePreparation preparation = co_await steps.prepareRelease(
      recoveryAuthorizationId, authorization.authorizationSignature, authorization.challenge.challengeId(),
      sessionToken, stepUpAccessToken, installationKey.sealingPublicJwk, installationKey.signingPublicKey, userId);
  // The preparation must speak of the same operation and idempotency key as this recovery. This is
  // checked before its body is sent to the key authority.
  if (preparation.operationId != operationId || preparation.idempotencyKey != idempotencyKey) {
    throw ZelvaneApiConfigurationException(kZ7Level2PreparationChangedOperation);
  }

  // The body and its digest go on exactly as the preparation gave them, since the digest covers
  // those bytes. The preparation's replay flag decides whether an expired replay is accepted.
  KeyAuthorityLevel2OwnerKeyRecoveryResponse response = co_await steps.recoverOwnerKeyShare(
      preparation.replayed, keyAuthorityAccessToken, preparation.keyAuthorityRequest.bodyBase64Url(),
      preparation.keyAuthorityRequest.bodySha256(), installationKey.sealingKeySha256);
  // The answer names its parent, operation and idempotency key itself. All three must be ours
  // before the answer is passed on to finalize the release.
  if (response.recoveryParentId != recoveryAuthorizationId || response.operationId != operationId ||
      response.idempotencyKey != idempotencyKey) {
    throw ZelvaneApiConfigurationException(kZ7Level2ReleaseChangedParent);
  }

  // The response is not moved here, because its sealed share is compared with the release just
  // below.
  ZelvaneZ7Level2OwnerKeyRelease release = co_await steps.finalizeRelease(recoveryAuthorizationId, response.response,
                                                                          sessionToken, stepUpAccessToken, userId);
  // Stays null if the response is not an object, or if the member is missing or not an object.
  // Each of these cases ends in the mismatch below.
  const Json* sealed = nullptr;
  if (response.response.is_object()) {
    const auto found = response.response.find("sealed_share_b");
    if (found != response.response.end() && found->is_object()) sealed = &*found;
  }
  // Two answers describe Share-B, one from each side, and they must agree on reference, commitment
  // and sealed content. The null test stands before the comparison that dereferences the pointer,
  // so the order of the terms matters.
  if (release.shareBReference() != response.shareReference ||
      release.shareBCommitmentSha256() != response.shareCommitmentSha256 || sealed == nullptr ||
      writeJson(*sealed) != writeJson(release.sealedShareB())) {
    throw ZelvaneApiConfigurationException(kZ7Level2ReleaseMismatch);
  }
  // One replay among the three is enough. For example, a fresh preparation with a replayed
  // response still selects the replay opener for Share-B. It is computed here because the next
  // line moves the response and the release away.
  const bool replayed = preparation.replayed || response.replayed || release.replayed();
  co_return Z7Level2ReleasedOwnerKeyShares{std::move(response), std::move(release), replayed};
}

// Makes absence an ordinary result. A 404 gives an empty optional; any other API failure passes on
// unchanged, so an outage is not mistaken for an operation that does not exist.
QCoro::Task<std::optional<ZelvaneZ7OwnerKeyOperationResume>> readZ7Level2OperationResumeOrNull(
    Z7Level2RecoverySteps& steps, std::string operationId, std::string sessionToken, std::string stepUpAccessToken,
    std::string userId) {
  try {
    ZelvaneZ7OwnerKeyOperationResume resume = co_await steps.getOperationResume(
        std::move(operationId), std::move(sessionToken), std::move(stepUpAccessToken), std::move(userId));
    co_return std::optional<ZelvaneZ7OwnerKeyOperationResume>(std::move(resume));
  } catch (const ZelvaneApiException& failure) {
    if (failure.statusCode() != 404) throw;
  }
  co_return std::nullopt;
}

namespace {

bool isHeld(const ZelvaneZ7OwnerKeyOperation& operation) { return operation.state == State::safetyHold; }

// The operation and its canonical body carry the continuation's generations
// and digests and the operation's own Z2 proof digest.
void requireOperationOfContinuation(const ZelvaneZ7OwnerKeyOperation& operation,
                                    const Z7Level2CandidateContinuation& continuation, const std::string& operationId) {
  // Both forms of the operation are examined: its own fields for identity and generations, and the
  // canonical body rebuilt from it for the digests.
  const Z7Level2CandidateContinuation::Fields& c = continuation.fields();
  const Z7CandidateCanonicalBody body = Z7CandidateCanonicalBody::fromOperation(operation);
  // The continuation holds no Z2 proof digest, so that one is compared between the body and the
  // operation itself.
  if (operation.operationId != operationId || operation.purpose != Purpose::level2Recovery ||
      operation.currentGeneration != c.currentGeneration || operation.candidateGeneration != c.candidateGeneration ||
      body.z7IntentSha256 != c.z7IntentSha256 || body.authorityBindingSha256 != c.authorityBindingSha256 ||
      body.z2AuthorizationProofSha256 != operation.z2AuthorizationProofSha256) {
    throw Z7OwnerKeyOrchestrationException(kZ7Level2OperationMismatch);
  }
  // Tested after the comparison, so an operation that does not belong here is reported as a
  // mismatch even if it is also on hold.
  if (isHeld(operation)) throw Z7OwnerKeyOrchestrationException(kZ7Level2SafetyHold);
}

// Returns a shared handle, which the reserve and complete steps take over and may keep while they
// are suspended. Without an observer in the request it falls back on the observation current at
// the time of the call.
std::shared_ptr<ZelvaneAuthFlowFailureObserver> observerAt(const Z7Level2RecoveryRequest& request,
                                                           ZelvaneAuthFlowStage stage) {
  if (request.failureObserver) {
    return std::make_shared<ZelvaneAuthFlowFailureObserver>(request.failureObserver->forStage(stage));
  }
  return std::make_shared<ZelvaneAuthFlowFailureObserver>(currentZelvaneAuthFlowObservation(), stage);
}

// Brings an interrupted candidate to the point where it can be committed. A reserved operation is
// completed first from the stored values; one that is further along is only checked. Both ways end
// in the same comparison with the continuation.
QCoro::Task<Z7PreparedOwnerKeyCandidate> resumeLevel2Candidate(Z7Level2RecoverySteps& steps,
                                                               const Z7Level2RecoveryRequest& request,
                                                               const Z7Level2CandidateContinuation& continuation,
                                                               std::optional<ZelvaneZ7OwnerKeyOperationResume> resume) {
  const Z7Level2CandidateContinuation::Fields& c = continuation.fields();
  // The operation was read successfully a moment ago, but without its resume data there is nothing
  // to compare or complete.
  if (!resume) throw Z7OwnerKeyOrchestrationException(kZ7Level2ResumeUnavailable);
  // Checked again although the caller has already checked its own copy: this operation comes from
  // a separate read, and its state may have changed in between.
  requireOperationOfContinuation(resume->operation, continuation, request.operationId);
  // The factor commitment fixed when Share-A was registered. Both the reservation and the
  // candidate read back must carry it.
  const std::string& registeredFactor = c.ownerRecoveryShareARegistration.fields().factorCommitmentSha256;

  if (resume->operation.state == State::reserved) {
    // A copy, because resume is replaced by a newer read at the end of this block.
    const ZelvaneZ7OwnerKeyOperation reserved = resume->operation;
    KeyAuthoritySealedFactorResponse reservation = co_await steps.reserveCandidateFactor(
        request.keyAuthorityAccessToken, observerAt(request, ZelvaneAuthFlowStage::z7ReserveValidation), reserved,
        request.userId);
    // The stored wrapper and registration belong to one particular factor. A reservation for
    // another one stops here, before the candidate is completed with values that do not fit it.
    if (reservation.factorCommitmentSha256 != registeredFactor) {
      throw Z7OwnerKeyOrchestrationException(kZ7Level2FactorReservationMismatch);
    }
    // The challenge's issue time and nonce are not part of the continuation, so they are taken
    // from the operation's canonical body.
    const Z7CandidateCanonicalBody body = Z7CandidateCanonicalBody::fromOperation(reserved);
    // The remaining digests come from the continuation. This is why neither the owner key nor the
    // new password is needed to complete the candidate.
    Z7KeyAuthorityCallbacks::CompleteCandidateValues values;
    values.authIntentSha256 = c.authIntentSha256;
    values.authorityBindingSha256 = c.authorityBindingSha256;
    values.candidateVerifierSha256 = c.candidateVerifierSha256;
    // The body holds the time as a count of seconds, while the completion values want an instant.
    values.challengeIssuedAt = UtcInstant::fromSeconds(body.issuedAt);
    values.challengeNonce = body.challengeNonce;
    values.deathMaterialRootSha256 = c.deathMaterialRootSha256;
    values.failureObserver = observerAt(request, ZelvaneAuthFlowStage::z7CompletionValidation);
    values.z7IntentSha256 = c.z7IntentSha256;
    values.packageRootSha256 = c.packageRootSha256;
    values.passwordKdfSha256 = c.passwordKdfSha256;
    values.purpose = KeyAuthorityPurpose::level2Recovery;
    values.wrapperSha256 = c.wrapperSha256;
    // The reservation is moved in, as this is its last use. The receipt that comes back is what
    // the next step needs, so completion cannot be reordered with finalization.
    KeyAuthorityOperationReceipt receipt = co_await steps.completeCandidate(
        request.keyAuthorityAccessToken, std::move(values), reserved, std::move(reservation));
    // Sends the wrapper that was stored before the interruption. A newly made one would not match
    // the digest just completed.
    co_await steps.finalizeCandidatePrepared(c.encodedOwnerKeyWrapper, std::move(receipt), request.sessionToken,
                                             request.userId);
    // The first read showed the reserved state without the finished candidate. The checks below
    // must see the result of the finalization, so it is read again.
    resume = co_await steps.getOperationResume(request.operationId, request.sessionToken, request.stepUpAccessToken,
                                               request.userId);
  }

  // Taken after the possible reassignment above, so it refers to the newest read on both ways.
  const ZelvaneZ7OwnerKeyOperation& operation = resume->operation;
  // The candidate must exist and the operation must have left the reserved state without landing
  // in a safety hold. This also refuses a finalization that appeared to succeed but left the
  // operation reserved.
  if (!resume->candidate || operation.state == State::reserved || isHeld(operation)) {
    throw Z7OwnerKeyOrchestrationException(kZ7Level2CandidateReadbackMismatch);
  }
  const ZelvaneZ7OwnerKeyCandidateResume& candidate = *resume->candidate;
  // Compares the server's candidate with the stored record, the wrapper itself as well as its
  // digest. A difference in one value is enough to stop before the commit.
  if (candidate.wrapper() != c.encodedOwnerKeyWrapper || candidate.wrapperSha256() != c.wrapperSha256 ||
      candidate.passwordKdfSha256() != c.passwordKdfSha256 ||
      candidate.rekeyVerifierSha256() != c.candidateVerifierSha256 ||
      candidate.packageRootSha256() != c.packageRootSha256 ||
      candidate.deathMaterialRootSha256() != c.deathMaterialRootSha256 ||
      candidate.authIntentSha256() != c.authIntentSha256 || candidate.factorCommitmentSha256() != registeredFactor) {
    throw Z7OwnerKeyOrchestrationException(kZ7Level2CandidateReadbackMismatch);
  }
  // The same type that prepareCandidate returns on the direct path, so one commit step serves
  // both. The key id and the registration come from the continuation.
  co_return Z7PreparedOwnerKeyCandidate{operation,
                                        candidate,
                                        request.candidateAuthorityOwnerKeyId,
                                        c.derivedOwnerKeyId,
                                        c.ownerRecoveryShareARegistration,
                                        request.recoveryAuthorizationId};
}

// Decides whether the material now in force is the result of this very recovery. The generation
// number alone would not do, since another operation could have reached it; the source operation,
// owner key id, wrapper and digests are therefore compared too.
void requireCommittedLevel2Authority(const Z7Level2RecoveryRequest& request,
                                     const Z7Level2CandidateContinuation& continuation,
                                     const ZelvaneZ7CurrentOwnerKeyMaterial& material) {
  const Z7Level2CandidateContinuation::Fields& c = continuation.fields();
  if (material.ownerKeyId != request.candidateAuthorityOwnerKeyId ||
      material.sourceOperationId != request.operationId || material.generation != c.candidateGeneration ||
      material.wrapper != c.encodedOwnerKeyWrapper || material.wrapperSha256 != c.wrapperSha256 ||
      material.passwordKdfSha256 != c.passwordKdfSha256 || material.rekeyVerifierSha256 != c.candidateVerifierSha256 ||
      material.packageRootSha256 != c.packageRootSha256 ||
      material.deathMaterialRootSha256 != c.deathMaterialRootSha256 ||
      material.authIntentSha256 != c.authIntentSha256 ||
      material.factorCommitmentSha256 != c.ownerRecoveryShareARegistration.fields().factorCommitmentSha256) {
    throw Z7OwnerKeyOrchestrationException(kZ7Level2CommittedMismatch);
  }
}

}  // namespace

// Finishes a recovery from its stored record and can be repeated. An operation that is already
// committed goes straight to the final check; any other allowed state is first resumed and
// committed. No owner key is at hand on this path, so no key is written to the local store here.
QCoro::Task<VaultReleasePasswordRekeyResult> commitZ7Level2FromContinuation(
    Z7Level2RecoverySteps& steps, const Z7Level2RecoveryRequest& request,
    const Z7Level2CandidateContinuation& continuation) {
  const Z7Level2CandidateContinuation::Fields& c = continuation.fields();
  // Both digests are computed afresh from the request, so the stored ones are compared with
  // something independent of the record.
  const std::string authIntent = z7AuthIntentSha256(request.operationId, Purpose::level2Recovery, request.userId);
  const std::string intent = z7OwnerKeyIntentSha256(request.userId, request.operationId, request.idempotencyKey,
                                                    Purpose::level2Recovery, request.candidateAuthorityOwnerKeyId);
  // Done before the first call to a step. A record left by a different recovery is refused without
  // touching the server.
  if (c.userId != request.userId || c.recoveryAuthorizationId != request.recoveryAuthorizationId ||
      c.operationId != request.operationId || c.idempotencyKey != request.idempotencyKey ||
      c.candidateAuthorityOwnerKeyId != request.candidateAuthorityOwnerKeyId ||
      c.authorityBindingSha256 != request.authorityBindingSha256 || c.authIntentSha256 != authIntent ||
      c.z7IntentSha256 != intent) {
    throw Z7OwnerKeyOrchestrationException(kZ7Level2ContinuationOfAnotherRecovery);
  }

  const ZelvaneZ7OwnerKeyOperation operation =
      co_await steps.readOperation(request.operationId, request.sessionToken, request.userId);
  // The idempotency key is compared here because requireOperationOfContinuation does not look at
  // it.
  if (operation.idempotencyKey != request.idempotencyKey) {
    throw Z7OwnerKeyOrchestrationException(kZ7Level2OperationMismatch);
  }
  requireOperationOfContinuation(operation, continuation, request.operationId);

  // Empty means that the current material could not be read for now, which is tolerated in one
  // state only.
  std::optional<ZelvaneZ7CurrentOwnerKeyMaterial> material;
  try {
    material = co_await steps.getCurrentOwnerKeyMaterial(request.sessionToken, request.userId);
  } catch (const ZelvaneApiException& failure) {
    // A 503 is let through just for the activated state named here; the commit below can then
    // still go on. In any other state, or with any other status, the failure passes to the caller.
    if (failure.statusCode() != 503 || operation.state != State::hetznerActivated) throw;
  }

  // For a committed operation the resume and the commit are skipped, and the material read above
  // is what gets checked.
  if (operation.state != State::committed) {
    // Before the commit, the generation in force must still be the old one: for a record going
    // from 1 to 2, this must read 1. The verifier is compared with the candidate's because the
    // owner key does not change. If the material was unavailable, the comparison is left out and
    // the final check must settle it.
    if (material &&
        (material->generation != c.currentGeneration || material->rekeyVerifierSha256 != c.candidateVerifierSha256 ||
         material->packageRootSha256 != c.packageRootSha256 ||
         material->deathMaterialRootSha256 != c.deathMaterialRootSha256)) {
      throw Z7OwnerKeyOrchestrationException(kZ7Level2ContinuationNotCurrent);
    }
    std::optional<ZelvaneZ7OwnerKeyOperationResume> resume = co_await readZ7Level2OperationResumeOrNull(
        steps, request.operationId, request.sessionToken, request.stepUpAccessToken, request.userId);
    Z7PreparedOwnerKeyCandidate candidate =
        co_await resumeLevel2Candidate(steps, request, continuation, std::move(resume));
    co_await steps.commitPreparedCandidate(request.keyAuthorityAccessToken, std::move(candidate), request.sessionToken,
                                           request.stepUpAccessToken, request.userId);
    // Replaces the earlier value, which described the old generation or was empty. The check below
    // needs the state after the commit.
    material = co_await steps.getCurrentOwnerKeyMaterial(request.sessionToken, request.userId);
  }
  // Guards the dereference on the next line.
  if (!material) throw Z7OwnerKeyOrchestrationException(kZ7Level2CommittedUnavailable);
  // Both ways meet here, so success is reported only for material that matches the continuation
  // and the request.
  requireCommittedLevel2Authority(request, continuation, *material);
  co_return VaultReleasePasswordRekeyResult{};
}

// Takes the request by value, so it stays in this frame for the whole recovery. The tasks below
// borrow it by reference.
QCoro::Task<VaultReleasePasswordRekeyResult> recoverZ7Level2OwnerKey(Z7Level2RecoverySteps& steps,
                                                                     Z7Level2RecoveryRequest request) {
  // Refused before any step runs. This also holds when a continuation exists, although that path
  // does not use the password.
  if (request.newPassword.empty()) throw ZelvanePasswordPolicyException(ZelvanePasswordPolicyViolation::required);
  // Read once at the start and handed on, so the later stages report to the same observation.
  const ZelvaneAuthFlowObservationPtr observation = currentZelvaneAuthFlowObservation();

  // Looked up before a new authorization or release is asked for. A recovery that already has its
  // candidate goes on from there and opens no shares.
  const std::optional<Z7Level2CandidateContinuation> continuation = co_await request.readContinuation();
  if (continuation) {
    co_return co_await commitZ7Level2FromContinuation(steps, request, *continuation);
  }

  const KeyAuthorityInstallationKey installationKey = co_await steps.resolveInstallationKey();
  Z7OwnerKeyOperationAuthorization authorization = co_await steps.authorizeOwnerKeyOperation(
      request.recoveryAuthorizationId, request.sessionToken, request.stepUpAccessToken, request.userId);
  // The authorization is moved in, being needed for this release alone. The installation key is
  // the one for which the release is prepared.
  const Z7Level2ReleasedOwnerKeyShares shares = co_await recoverZ7Level2OwnerKeyShares(
      steps, std::move(authorization), request.keyAuthorityAccessToken, request.idempotencyKey, request.operationId,
      installationKey, request.recoveryAuthorizationId, request.sessionToken, request.stepUpAccessToken,
      request.userId);

  const ZelvaneZ7Level2ReleasedShareA& shareA = shares.release.shareA();
  // The opening time is derived again from the time-lock round and its network and must equal the
  // stated one exactly. This comes before either share is opened, so a release that contradicts
  // itself yields no key.
  if (vaultTimeLockNotBeforeUtc(shareA.timeLockRound, shareA.drandNetwork) != shareA.notBefore) {
    throw Z7OwnerKeyOrchestrationException(kZ7Level2ShareANotBeforeMismatch);
  }

  // A named local, because the opening steps take the observer by reference and use it across
  // awaits.
  ZelvaneAuthFlowFailureObserver observer = readKeyObserver(request.failureObserver, observation);
  // From here on this function owns the key and has to dispose of it. openAndRecombine has already
  // disposed of the shares.
  const std::shared_ptr<SensitiveBytes> ownerKey =
      co_await openAndRecombine(steps, shares, observer, request.targetClientInstallId);

  // The same pattern as in openAndRecombine: keep the failure, clean up once, then throw it again.
  std::exception_ptr failure;
  try {
    co_await reWrapAndCommit(steps, request, observation, *ownerKey);
  } catch (...) {
    failure = std::current_exception();
  }
  // Runs after success and failure alike, and not before the task above has ended, since that task
  // lends the key to the preparation and to the local store.
  ownerKey->dispose();
  if (failure) std::rethrow_exception(failure);
  co_return VaultReleasePasswordRekeyResult{};
}

// ----- production steps -----

QCoro::Task<VaultReleasePasswordRekeyResult> Z7OwnerKeyOrchestrationService::recoverLevel2OwnerKey(
    KeyAuthorityBridge& bridge, Z7Level2RecoveryRequest request) const {
  // The steps object is a local that the recovery borrows by reference. The task is awaited here
  // instead of being returned directly, which keeps this frame and the object alive until the
  // recovery ends.
  Z7ServiceLevel2RecoverySteps steps(*this, bridge);
  co_return co_await recoverZ7Level2OwnerKey(steps, std::move(request));
}

Z7ServiceLevel2RecoverySteps::Z7ServiceLevel2RecoverySteps(const Z7OwnerKeyOrchestrationService& service,
                                                           KeyAuthorityBridge& bridge)
    : service_(service), bridge_(bridge) {}

QCoro::Task<KeyAuthorityInstallationKey> Z7ServiceLevel2RecoverySteps::resolveInstallationKey() {
  co_return co_await service_.callbacks()->resolveInstallationKey();
}

QCoro::Task<Z7OwnerKeyOperationAuthorization> Z7ServiceLevel2RecoverySteps::authorizeOwnerKeyOperation(
    std::string recoveryAuthorizationId, std::string sessionToken, std::string stepUpAccessToken, std::string userId) {
  // The recovery authorization and the step-up token are always passed here. The fifth argument is
  // left empty and the resolver is a default one.
  co_return co_await service_.callbacks()->authorizeOwnerKeyOperation(
      std::optional<std::string>(std::move(recoveryAuthorizationId)), std::move(sessionToken),
      std::optional<std::string>(std::move(stepUpAccessToken)), std::move(userId), std::nullopt,
      ZelvaneEmailOtpResolver());
}

QCoro::Task<ZelvaneZ7Level2ReleasePreparation> Z7CallbacksLevel2ReleaseSteps::prepareRelease(
    std::string authorizationId, std::string authorizationSignature, std::string challengeId, std::string sessionToken,
    std::string stepUpAccessToken, Json targetSealingPublicJwk, std::string targetSigningPublicKey,
    std::string userId) {
  // The local handle keeps the server object alive while the call is suspended.
  const std::shared_ptr<Z7KeyAuthorityAppServer> server = callbacks_.appServer();
  co_return co_await server->prepareZ7Level2OwnerKeyRelease(
      std::move(authorizationId), std::move(authorizationSignature), std::move(challengeId), std::move(sessionToken),
      std::optional<std::string>(std::move(stepUpAccessToken)), std::move(targetSealingPublicJwk),
      std::move(targetSigningPublicKey), std::move(userId));
}

QCoro::Task<KeyAuthorityLevel2OwnerKeyRecoveryResponse> Z7CallbacksLevel2ReleaseSteps::recoverOwnerKeyShare(
    bool allowExpiredReplay, std::string bearerToken, std::string canonicalBody, std::string canonicalBodySha256,
    std::string expectedDeviceKeyThumbprint) {
  // Held for the length of the call, like the server above. The body and its digest are forwarded
  // without being rebuilt, so they stay a matching pair.
  const std::shared_ptr<KeyAuthorityClient> client = callbacks_.keyAuthorityClient();
  co_return co_await client->recoverOwnerKeyShareFromCanonicalBody(
      allowExpiredReplay, std::move(bearerToken), std::move(canonicalBody), std::move(canonicalBodySha256),
      std::move(expectedDeviceKeyThumbprint));
}

QCoro::Task<ZelvaneZ7Level2OwnerKeyRelease> Z7CallbacksLevel2ReleaseSteps::finalizeRelease(
    std::string authorizationId, Json keyAuthorityResponse, std::string sessionToken, std::string stepUpAccessToken,
    std::string userId) {
  const std::shared_ptr<Z7KeyAuthorityAppServer> server = callbacks_.appServer();
  co_return co_await server->finalizeZ7Level2OwnerKeyRelease(
      std::move(authorizationId), std::move(keyAuthorityResponse), std::move(sessionToken),
      std::optional<std::string>(std::move(stepUpAccessToken)), std::move(userId));
}

QCoro::Task<ZelvaneZ7Level2ReleasePreparation> Z7ServiceLevel2RecoverySteps::prepareRelease(
    std::string authorizationId, std::string authorizationSignature, std::string challengeId, std::string sessionToken,
    std::string stepUpAccessToken, Json targetSealingPublicJwk, std::string targetSigningPublicKey,
    std::string userId) {
  // The release steps are reached through the callbacks adapter, here and in the next two methods,
  // so their arguments are wired to the server and client in one place. The adapter is a local
  // that lives until the await is over.
  Z7CallbacksLevel2ReleaseSteps release(*service_.callbacks());
  co_return co_await release.prepareRelease(std::move(authorizationId), std::move(authorizationSignature),
                                            std::move(challengeId), std::move(sessionToken),
                                            std::move(stepUpAccessToken), std::move(targetSealingPublicJwk),
                                            std::move(targetSigningPublicKey), std::move(userId));
}

QCoro::Task<KeyAuthorityLevel2OwnerKeyRecoveryResponse> Z7ServiceLevel2RecoverySteps::recoverOwnerKeyShare(
    bool allowExpiredReplay, std::string bearerToken, std::string canonicalBody, std::string canonicalBodySha256,
    std::string expectedDeviceKeyThumbprint) {
  Z7CallbacksLevel2ReleaseSteps release(*service_.callbacks());
  co_return co_await release.recoverOwnerKeyShare(allowExpiredReplay, std::move(bearerToken), std::move(canonicalBody),
                                                  std::move(canonicalBodySha256),
                                                  std::move(expectedDeviceKeyThumbprint));
}

QCoro::Task<ZelvaneZ7Level2OwnerKeyRelease> Z7ServiceLevel2RecoverySteps::finalizeRelease(std::string authorizationId,
                                                                                          Json keyAuthorityResponse,
                                                                                          std::string sessionToken,
                                                                                          std::string stepUpAccessToken,
                                                                                          std::string userId) {
  Z7CallbacksLevel2ReleaseSteps release(*service_.callbacks());
  co_return co_await release.finalizeRelease(std::move(authorizationId), std::move(keyAuthorityResponse),
                                             std::move(sessionToken), std::move(stepUpAccessToken), std::move(userId));
}

QCoro::Task<std::shared_ptr<SensitiveBytes>> Z7ServiceLevel2RecoverySteps::openSealedShareB(
    ZelvaneAuthFlowFailureObserver& observer, std::string expectedClientInstallId,
    KeyAuthoritySealedFactorResponse response) {
  // The bridge hands over sole ownership of the opened bytes. The shared handle returned here is
  // what openAndRecombine later disposes.
  std::unique_ptr<SensitiveBytes> opened =
      co_await bridge_.openSealedFactor(observer, std::move(expectedClientInstallId), std::move(response));
  co_return shared(std::move(opened));
}

QCoro::Task<std::shared_ptr<SensitiveBytes>> Z7ServiceLevel2RecoverySteps::openReplayedShareB(
    ZelvaneAuthFlowFailureObserver& observer, std::string expectedClientInstallId,
    KeyAuthoritySealedFactorResponse response) {
  // Same arguments as for a fresh share, but a separate entry of the bridge. openAndRecombine
  // chooses between the two by the release's replay flag.
  std::unique_ptr<SensitiveBytes> opened =
      co_await bridge_.openLevel2ReplayedShareB(observer, std::move(expectedClientInstallId), std::move(response));
  co_return shared(std::move(opened));
}

QCoro::Task<std::shared_ptr<SensitiveBytes>> Z7ServiceLevel2RecoverySteps::openTimeLockedShareA(std::string ciphertext,
                                                                                                std::string scheme,
                                                                                                UtcInstant notBefore,
                                                                                                std::int64_t round) {
  // The scheme is the material format named in the release. Its opening time and round were
  // checked against each other before this step is reached.
  std::unique_ptr<SensitiveBytes> opened =
      co_await bridge_.openTimeLockedShare(std::move(ciphertext), std::move(scheme), notBefore, round);
  co_return shared(std::move(opened));
}

QCoro::Task<ZelvaneZ7CurrentOwnerKeyMaterial> Z7ServiceLevel2RecoverySteps::getCurrentOwnerKeyMaterial(
    std::string sessionToken, std::string userId) {
  co_return co_await service_.apiClient()->getZ7CurrentOwnerKeyMaterial(std::move(sessionToken), std::move(userId));
}

QCoro::Task<ZelvaneZ7OwnerKeyOperationResume> Z7ServiceLevel2RecoverySteps::getOperationResume(
    std::string operationId, std::string sessionToken, std::string stepUpAccessToken, std::string userId) {
  // A missing operation is expected to show up as an API failure with status 404, which
  // readZ7Level2OperationResumeOrNull turns into an empty result.
  co_return co_await service_.apiClient()->getZ7OwnerKeyOperationResume(
      std::move(operationId), std::move(sessionToken), std::optional<std::string>(std::move(stepUpAccessToken)),
      std::move(userId), false);
}

QCoro::Task<Z7PreparedOwnerKeyCandidate> Z7ServiceLevel2RecoverySteps::prepareCandidate(
    SensitiveBytes& ownerKey, Z7CandidatePreparationRequest request) {
  co_return co_await service_.prepareCandidate(ownerKey, std::move(request));
}

QCoro::Task<void> Z7ServiceLevel2RecoverySteps::commitPreparedCandidate(std::string keyAuthorityAccessToken,
                                                                        Z7PreparedOwnerKeyCandidate candidate,
                                                                        std::string sessionToken,
                                                                        std::string stepUpAccessToken,
                                                                        std::string userId) {
  // The service's commit wants an authorization callback. Here it gets one that does nothing and
  // finishes at once, and as a named local it lasts until the commit has ended.
  const Z7OwnerKeyOrchestrationService::CommitAuth nothing = []() -> QCoro::Task<void> { co_return; };
  co_await service_.commitPreparedCandidate(std::move(keyAuthorityAccessToken), nothing, std::move(candidate),
                                            std::move(sessionToken), std::move(stepUpAccessToken), std::move(userId));
}

QCoro::Task<void> Z7ServiceLevel2RecoverySteps::writeCurrent(std::string authorityOwnerKeyId, std::int64_t generation,
                                                             SensitiveBytes& ownerKey, std::string userId) {
  // The key is borrowed, not given away. The await matters, because the recovery disposes of the
  // key once the surrounding task has returned.
  co_await service_.authorizedOwnerKeyStore()->writeCurrent(std::move(authorityOwnerKeyId), generation, ownerKey,
                                                            std::move(userId));
}

QCoro::Task<ZelvaneZ7OwnerKeyOperation> Z7ServiceLevel2RecoverySteps::readOperation(std::string operationId,
                                                                                    std::string sessionToken,
                                                                                    std::string userId) {
  co_return co_await service_.callbacks()->readOperation(std::move(operationId), std::move(sessionToken),
                                                         std::move(userId));
}

QCoro::Task<KeyAuthoritySealedFactorResponse> Z7ServiceLevel2RecoverySteps::reserveCandidateFactor(
    std::string keyAuthorityAccessToken, std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver,
    ZelvaneZ7OwnerKeyOperation operation, std::string userId) {
  // First of the three steps that complete a candidate still in the reserved state. Its answer is
  // checked against the registered factor and then moved into completeCandidate, whose receipt
  // goes to finalizeCandidatePrepared.
  co_return co_await service_.callbacks()->reserveCandidateFactor(
      std::move(keyAuthorityAccessToken), std::move(failureObserver), std::move(operation), std::move(userId));
}

QCoro::Task<KeyAuthorityOperationReceipt> Z7ServiceLevel2RecoverySteps::completeCandidate(
    std::string keyAuthorityAccessToken, Z7KeyAuthorityCallbacks::CompleteCandidateValues values,
    ZelvaneZ7OwnerKeyOperation operation, KeyAuthoritySealedFactorResponse reservation) {
  co_return co_await service_.callbacks()->completeCandidate(std::move(keyAuthorityAccessToken), std::move(values),
                                                             std::move(operation), std::move(reservation));
}

QCoro::Task<void> Z7ServiceLevel2RecoverySteps::finalizeCandidatePrepared(std::string encodedOwnerKeyWrapper,
                                                                          KeyAuthorityOperationReceipt receipt,
                                                                          std::string sessionToken,
                                                                          std::string userId) {
  // Last of the three. It takes the stored wrapper and the receipt, and resumeLevel2Candidate
  // reads the operation again afterwards to see the outcome.
  co_await service_.callbacks()->finalizeCandidatePrepared(std::move(encodedOwnerKeyWrapper), std::move(receipt),
                                                           std::move(sessionToken), std::move(userId));
}

}  // namespace zelvane
