// The callbacks' owner-key candidate operations: the installation key, the
// server operation readback, the device authorization and reservation of an
// owner-key operation, the candidate factor's reservation and opening, the
// candidate's completion at the Key Authority, and the report of the
// CANDIDATE_PREPARED receipt.
#include <exception>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/core/base64.h"
#include "app/key_authority/z7_key_authority_callbacks.h"
#include "app/key_authority/z7_key_authority_challenge_signature.h"

namespace zelvane {

// The resolver comes from options_ and may be unset. In that case the returned task fails with a
// configuration exception before anything is awaited, and a caller sees it when it awaits the
// task.
QCoro::Task<KeyAuthorityInstallationKey> Z7KeyAuthorityCallbacks::resolveInstallationKey() const {
  // Holding a shared pointer in the coroutine frame keeps this object, and with it options_ and
  // the resolver stored there, alive until the awaited key arrives. The object must already be
  // owned by a shared_ptr when this is called.
  auto self = shared_from_this();
  if (!options_.installationKeyResolver) throw ZelvaneApiConfigurationException("Z7 installation key is unavailable.");
  co_return co_await options_.installationKeyResolver();
}

QCoro::Task<ZelvaneZ7OwnerKeyOperation> Z7KeyAuthorityCallbacks::readOperation(std::string operationId,
                                                                               std::string sessionToken,
                                                                               std::string userId) const {
  // The local copy keeps the server client alive across the await. No other member is touched
  // after the suspension, so self is not held here.
  auto server = appServer_;
  co_return co_await server->getZ7OwnerKeyOperation(std::move(operationId), std::move(sessionToken), std::move(userId));
}

// Runs in three steps: start a challenge at the app server, sign it, then obtain the email code if
// the challenge asks for one. The three results are returned together and nothing is reserved
// here; reserveOperation does that with a request built on the same challenge. A failure in any
// step throws, so a caller never receives a partial authorization.
QCoro::Task<Z7OwnerKeyOperationAuthorization> Z7KeyAuthorityCallbacks::authorizeOwnerKeyOperation(
    std::optional<std::string> recoveryAuthorizationId, std::string sessionToken,
    std::optional<std::string> stepUpAccessToken, std::string userId,
    std::optional<ZelvaneAccessChainMode> accessChainMode, ZelvaneEmailOtpResolver emailOtpResolver) const {
  auto self = shared_from_this();
  auto server = appServer_;
  // Read before the first co_await and handed on explicitly, so the signing step and both email
  // diagnostics below report to the observation that was current when the call began, whatever is
  // current after a resumption.
  const ZelvaneAuthFlowObservationPtr observation = currentZelvaneAuthFlowObservation();
  // A recovery authorization replaces the access chain.
  std::optional<ZelvaneDeviceAuthorizationChallenge> started;
  // accessChainMode is read only in the other branch, so a mode passed along with a recovery
  // authorization has no effect. Both branches fill started or throw, which is what makes the
  // dereference after them valid. Session token and user id are passed as copies because the user
  // id is needed again for signing.
  if (recoveryAuthorizationId) {
    started.emplace(co_await server->startRecoveryAuthorizedKeyAuthorityChallenge(sessionToken, stepUpAccessToken,
                                                                                  userId, *recoveryAuthorizationId));
  } else {
    const std::optional<ZelvaneKeyAuthorityAccessChain> chain =
        z7AccessChain(accessChainMode, ZelvaneKeyAuthorityChainScope::onboardingReserve);
    started.emplace(co_await server->startKeyAuthorityChallenge(chain, sessionToken, stepUpAccessToken, userId));
  }
  const ZelvaneDeviceAuthorizationChallenge challenge = *started;

  // Signing comes before the email prompt, so a device that cannot sign fails here without the
  // user having been asked for a code.
  const std::string signature = co_await signZ7KeyAuthorityChallenge(server, observation, challenge, userId);

  // Stays empty when the challenge needs no email confirmation; the authorization then carries no
  // code, which differs from a code that was asked for and not given.
  std::optional<std::string> code;
  if (challenge.emailConfirmationRequired()) {
    emitZelvaneAuthFlowDiagnostic(observation, ZelvaneAuthFlowOutcome::start, ZelvaneAuthFlowStage::emailResolver);
    // A missing resolver is treated like a user who gave no answer: code stays empty, the
    // cancelled outcome is emitted and the call throws.
    if (emailOtpResolver) {
      std::optional<std::string> answered = co_await emailOtpResolver(challenge);
      if (answered) code = trimZelvaneText(*answered);
    }
    // The check runs on the trimmed text. An answer of " 123456 " becomes "123456" and counts as
    // supplied, while one of three spaces becomes an empty string and counts as cancelled.
    const bool supplied = code && !code->empty();
    // Emitted before the throw below, so the start diagnostic of the email stage is paired with an
    // outcome in the cancelled case too. An exception thrown by the resolver itself passes through
    // without this second diagnostic.
    emitZelvaneAuthFlowDiagnostic(observation,
                                  supplied ? ZelvaneAuthFlowOutcome::supplied : ZelvaneAuthFlowOutcome::cancelled,
                                  ZelvaneAuthFlowStage::emailResolver);
    if (!supplied) throw ZelvaneApiConfigurationException(kZ7OwnerKeyEmailCodeRequired);
  }
  Z7OwnerKeyOperationAuthorization authorization{challenge, signature, code};
  co_return authorization;
}

// Posts the reservation either once and directly, or through the email code helper, which receives
// the posting step as a callback. The direct path is taken when the challenge needs no code or
// when there is no resolver to ask; the request then goes out with whatever code it already holds.
QCoro::Task<ZelvaneZ7OwnerKeyOperation> Z7KeyAuthorityCallbacks::reserveOperation(
    ZelvaneDeviceAuthorizationChallenge challenge, ZelvaneEmailOtpResolver emailOtpResolver,
    ZelvaneZ7OwnerKeyOperationRequest request, Z7RequireCurrentSession requireCurrentSession, std::string sessionToken,
    std::optional<std::string> stepUpAccessToken, std::string userId) const {
  auto self = shared_from_this();
  auto server = appServer_;
  // The challenge decides whether a code is needed and the request is what gets posted, so the two
  // must name the same challenge. Otherwise a code obtained for one challenge could be sent with
  // the reservation of another.
  if (challenge.challengeId() != request.challengeId()) {
    throw ArgumentError("challenge", "Z7 owner-key email challenge does not match the reservation request.");
  }
  if (!challenge.emailConfirmationRequired() || !emailOtpResolver) {
    // The arguments can be moved here because this path posts once and returns. The path below has
    // to keep them for the callback.
    co_return co_await server->reserveZ7OwnerKeyOperation(std::move(request), std::move(sessionToken),
                                                          std::move(stepUpAccessToken), std::move(userId));
  }
  // The callback owns copies of its captures and passes copies on, so calling it again with
  // another code sends the same request and credentials with only the code replaced. It is kept in
  // a named local, which lives in the coroutine frame for as long as the helper is awaited.
  std::function<QCoro::Task<ZelvaneZ7OwnerKeyOperation>(std::optional<std::string>)> post =
      [server, request, sessionToken, stepUpAccessToken, userId](std::optional<std::string> code) {
        return server->reserveZ7OwnerKeyOperation(request.withEmailOtp(std::move(code)), sessionToken,
                                                  stepUpAccessToken, userId);
      };
  // The code already in the request is handed over next to the resolver, so the helper has both an
  // existing code and a way to ask for one. The session check goes with them, since waiting for a
  // user can outlast the session that started the call.
  Z7EmailStepUpResult<ZelvaneZ7OwnerKeyOperation> stepUp =
      co_await postWithZ7KeyAuthorityEmailOtp<ZelvaneZ7OwnerKeyOperation>(
          challenge, emailOtpResolver, request.emailOtp(), kZ7OwnerKeyEmailCodeRequired, post, requireCurrentSession,
          clock_);
  ZelvaneZ7OwnerKeyOperation operation = std::move(stepUp.result);
  co_return operation;
}

namespace {

constexpr char kCandidateReservationMismatch[] = "Z7 candidate-factor reservation does not match its operation.";

// Derives an observer for one stage from the caller's observer. The given observer is left as it
// is and the result is a separate object, so one caller's observer can serve several stages. Null
// in gives null out, which is why the uses below test the pointer before reporting.
std::shared_ptr<ZelvaneAuthFlowFailureObserver> reporterFor(
    const std::shared_ptr<ZelvaneAuthFlowFailureObserver>& observer, ZelvaneAuthFlowStage stage) {
  if (!observer) return nullptr;
  return std::make_shared<ZelvaneAuthFlowFailureObserver>(observer->forStage(stage));
}

// The match is exact and case-sensitive, and an unlisted text throws instead of falling back to a
// default. A policy added on the server therefore has to be added here before completeCandidate
// can handle it.
KeyAuthorityStepUpPolicy stepUpPolicyOf(const std::string& text) {
  if (text == "MFA_AAL2") return KeyAuthorityStepUpPolicy::mfaAal2;
  if (text == "DEVICE_EMAIL_RECENT") return KeyAuthorityStepUpPolicy::deviceEmailRecent;
  if (text == "DEVICE_EMAIL_CHAIN") return KeyAuthorityStepUpPolicy::deviceEmailChain;
  throw FormatException("Unsupported Z7 owner-key step-up policy.");
}

}  // namespace

// Sends the Key Authority the request body that the app server stored in the operation, together
// with its SHA-256, and accepts the answer only if it describes that same operation. The body is
// forwarded as received and not rebuilt from the operation's fields, so its bytes and its digest
// stay a pair.
QCoro::Task<KeyAuthoritySealedFactorResponse> Z7KeyAuthorityCallbacks::reserveCandidateFactor(
    std::string keyAuthorityAccessToken, std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver,
    ZelvaneZ7OwnerKeyOperation operation, std::string userId) const {
  auto self = shared_from_this();
  std::shared_ptr<KeyAuthorityClient> client = keyAuthorityClient_;
  const std::shared_ptr<ZelvaneAuthFlowFailureObserver> reporter =
      reporterFor(failureObserver, ZelvaneAuthFlowStage::z7ReserveBinding);
  KeyAuthoritySealedFactorResponse response = co_await client->reserveCandidateFromCanonicalBody(
      std::move(keyAuthorityAccessToken), operation.keyAuthorityRequest.bodyBase64Url(),
      operation.keyAuthorityRequest.bodySha256(), reporter);
  // One differing field rejects the whole response. The owner is compared with the caller's user
  // id, and the generation with the candidate's, not the current one: for an operation going from
  // generation 3 to 4, a response with generation 3 is refused. The challenge id has no
  // counterpart in the operation, so it only has to be present; completeCandidate sends it back
  // later.
  if (response.operationId != operation.operationId || response.idempotencyKey != operation.idempotencyKey ||
      response.deviceId != operation.deviceId || response.deviceGeneration != operation.deviceGeneration ||
      response.clientInstallId != operation.clientInstallId || response.ownerId != userId ||
      response.generation != operation.candidateGeneration || response.challengeId.empty()) {
    // One exception object is both reported and thrown, so the observer and the caller see the
    // same failure.
    const FormatException mismatch(kCandidateReservationMismatch);
    if (reporter) reporter->report(mismatch);
    throw mismatch;
  }
  co_return response;
}

// Reserves the candidate factor and then opens it into a lease, returning both because
// completeCandidate needs the reservation as well. The session check runs before and after the
// reservation, and it can stop the flow only by throwing.
QCoro::Task<Z7KeyAuthorityCallbacks::CandidateFactor> Z7KeyAuthorityCallbacks::openCandidateFactor(
    std::string keyAuthorityAccessToken, std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver,
    ZelvaneZ7OwnerKeyOperation operation, Z7RequireCurrentSession requireCurrentSession, std::string userId) const {
  auto self = shared_from_this();
  const std::shared_ptr<ZelvaneAuthFlowFailureObserver> reporter =
      reporterFor(failureObserver, ZelvaneAuthFlowStage::z7RecipientOpen);
  // Checked before the reservation, so a build or platform without an opener does not reserve a
  // factor at the Key Authority that it could never open.
  if (!options_.factorLeaseOpener)
    throw ZelvaneApiConfigurationException("Z7 candidate-factor runtime is unavailable.");
  if (requireCurrentSession) requireCurrentSession();
  // The reporter is passed on as the base observer, and reserveCandidateFactor derives its own
  // reservation stage from it. This call stands outside the try block below, so its failures are
  // not reported a second time under the opening stage.
  KeyAuthoritySealedFactorResponse response =
      co_await reserveCandidateFactor(std::move(keyAuthorityAccessToken), reporter, std::move(operation), userId);
  // The session can end while the reservation is awaited. Checking again here keeps a factor from
  // being opened for a session that is no longer current.
  if (requireCurrentSession) requireCurrentSession();
  std::shared_ptr<KeyAuthorityFactorLease> lease;
  // The exception is carried out of the handler, reported, and then rethrown as the same object,
  // so its type survives for callers that distinguish failures by type.
  std::exception_ptr failure;
  try {
    lease = co_await options_.factorLeaseOpener(response, reporter);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (reporter) reporter->report(failure);
    std::rethrow_exception(failure);
  }
  CandidateFactor opened{std::move(response), std::move(lease)};
  co_return opened;
}

// Builds the completion request from three sources. The operation supplies identity, idempotency
// key and generations, the reservation supplies owner, factor and challenge, and values supplies
// the digests and proofs. Operation and reservation are not compared again here, so they must
// belong together, as a pair checked by reserveCandidateFactor does.
QCoro::Task<KeyAuthorityOperationReceipt> Z7KeyAuthorityCallbacks::completeCandidate(
    std::string keyAuthorityAccessToken, CompleteCandidateValues values, ZelvaneZ7OwnerKeyOperation operation,
    KeyAuthoritySealedFactorResponse reservation) const {
  auto self = shared_from_this();
  std::shared_ptr<KeyAuthorityClient> client = keyAuthorityClient_;
  KeyAuthorityCompleteCandidateRequest request;
  // The policy is converted first, so an unsupported text throws before a request is sent.
  request.stepUpPolicy = stepUpPolicyOf(operation.stepUpPolicy);
  request.bearerToken = std::move(keyAuthorityAccessToken);
  request.operationId = operation.operationId;
  request.idempotencyKey = operation.idempotencyKey;
  request.deviceId = operation.deviceId;
  request.deviceGeneration = operation.deviceGeneration;
  request.clientInstallId = operation.clientInstallId;
  // The two generations must not be swapped: expected is the one now in force and proposed is the
  // candidate's. For a change from 3 to 4 the request carries expected 3 and proposed 4.
  request.expectedGeneration = operation.currentGeneration;
  request.proposedGeneration = operation.candidateGeneration;
  request.emailConfirmedAt = operation.emailConfirmedAt;
  request.ownerId = reservation.ownerId;
  request.factorReference = reservation.factorReference;
  request.factorCommitmentSha256 = reservation.factorCommitmentSha256;
  request.challengeId = reservation.challengeId;
  // The challenge's id and expiry come from the reservation, while its issue time and nonce come
  // from values. The caller must take those from the same reservation for the request to describe
  // one challenge.
  request.challengeExpiresAt = reservation.expiresAt;
  request.challengeIssuedAt = values.challengeIssuedAt;
  request.challengeNonce = std::move(values.challengeNonce);
  request.purpose = values.purpose;
  request.wrapperSha256 = std::move(values.wrapperSha256);
  request.passwordKdfSha256 = std::move(values.passwordKdfSha256);
  request.candidateVerifierSha256 = std::move(values.candidateVerifierSha256);
  request.packageRootSha256 = std::move(values.packageRootSha256);
  request.deathMaterialRootSha256 = std::move(values.deathMaterialRootSha256);
  request.authIntentSha256 = std::move(values.authIntentSha256);
  request.z7IntentSha256 = std::move(values.z7IntentSha256);
  request.authorityBindingSha256 = std::move(values.authorityBindingSha256);
  request.currentKeyProofSignature = std::move(values.currentKeyProofSignature);
  request.currentKeyProofTranscriptSha256 = std::move(values.currentKeyProofTranscriptSha256);
  request.failureObserver = std::move(values.failureObserver);
  co_return co_await client->completeCandidate(std::move(request));
}

// Passes the Key Authority's receipt on to the app server with the wrapper. Payload, digest,
// signature and signing key version are taken from the one receipt, and its operation id selects
// the operation to finalize.
QCoro::Task<ZelvaneZ7SagaTransition> Z7KeyAuthorityCallbacks::finalizeCandidatePrepared(
    std::string encodedOwnerKeyWrapper, KeyAuthorityOperationReceipt receipt, std::string sessionToken,
    std::string userId) const {
  auto server = appServer_;
  // The wrapper string is treated as plain bytes and encoded once more for transport, without
  // padding: a wrapper "ab" would travel as "YWI". The view borrows from the parameter, which
  // stays alive in the coroutine frame.
  const auto* data = reinterpret_cast<const std::uint8_t*>(encodedOwnerKeyWrapper.data());
  ZelvaneZ7CandidatePreparedEnvelope envelope(base64UrlEncodeUnpadded(ByteView(data, encodedOwnerKeyWrapper.size())),
                                              receipt.payload.toJson(), receipt.payloadSha256, receipt.signature,
                                              receipt.signingKeyVersion);
  co_return co_await server->finalizeZ7CandidatePrepared(std::move(envelope), receipt.operationId,
                                                         std::move(sessionToken), std::move(userId));
}

}  // namespace zelvane
