// The callbacks' owner-key candidate operations: the installation key, the
// server operation readback, the device authorization and reservation of an
// owner-key operation, the candidate factor's reservation and opening, the
// candidate's completion at the Key Authority, and the report of the
// CANDIDATE_PREPARED receipt, the lifecycle transitions and the onboarding
// commit acknowledgement.
#include <exception>
#include <span>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/core/base64.h"
#include "app/core/crypto/secure_memory.h"
#include "app/key_authority/z7_key_authority_callbacks.h"
#include "app/key_authority/z7_key_authority_challenge_signature.h"

namespace zelvane {

QCoro::Task<KeyAuthorityInstallationKey> Z7KeyAuthorityCallbacks::resolveInstallationKey() const {
  // The resolver is a member callable, so the coroutine holds a reference to its own object while
  // it is suspended. Without it, the last outside owner could let go during the await and destroy
  // options_ under the running call.
  auto self = shared_from_this();
  if (!options_.installationKeyResolver) throw ZelvaneApiConfigurationException("Z7 installation key is unavailable.");
  co_return co_await options_.installationKeyResolver();
}

QCoro::Task<ZelvaneZ7OwnerKeyOperation> Z7KeyAuthorityCallbacks::readOperation(std::string operationId,
                                                                               std::string sessionToken,
                                                                               std::string userId) const {
  // Only the server is needed after this point, so a copy of its pointer in the coroutine frame is
  // enough and the object itself need not be kept alive.
  auto server = appServer_;
  co_return co_await server->getZ7OwnerKeyOperation(std::move(operationId), std::move(sessionToken), std::move(userId));
}

// Runs in three steps: start a device challenge, sign it, then collect the email code if the
// challenge asks for one. The returned authorization holds the challenge, its signature and the
// code, so the caller can build a reservation request for that same challenge.
QCoro::Task<Z7OwnerKeyOperationAuthorization> Z7KeyAuthorityCallbacks::authorizeOwnerKeyOperation(
    std::optional<std::string> recoveryAuthorizationId, std::string sessionToken,
    std::optional<std::string> stepUpAccessToken, std::string userId,
    std::optional<ZelvaneAccessChainMode> accessChainMode, ZelvaneEmailOtpResolver emailOtpResolver) const {
  auto self = shared_from_this();
  auto server = appServer_;
  // Read once before the first suspension and then handed on explicitly, so that signing and both
  // email diagnostics below report to the same observation.
  const ZelvaneAuthFlowObservationPtr observation = currentZelvaneAuthFlowObservation();
  // A recovery authorization replaces the access chain.
  std::optional<ZelvaneDeviceAuthorizationChallenge> started;
  if (recoveryAuthorizationId) {
    // accessChainMode is not read on this path. Even a mode of require adds no chain once a
    // recovery authorization is given.
    started.emplace(co_await server->startRecoveryAuthorizedKeyAuthorityChallenge(sessionToken, stepUpAccessToken,
                                                                                  userId, *recoveryAuthorizationId));
  } else {
    // The chain follows the mode: prefer gives a chain of prefer with the onboardingReserve scope,
    // while an empty mode gives an empty chain and the challenge starts without one.
    const std::optional<ZelvaneKeyAuthorityAccessChain> chain =
        z7AccessChain(accessChainMode, ZelvaneKeyAuthorityChainScope::onboardingReserve);
    started.emplace(co_await server->startKeyAuthorityChallenge(chain, sessionToken, stepUpAccessToken, userId));
  }
  const ZelvaneDeviceAuthorizationChallenge challenge = *started;

  // Signing comes before the email prompt, so a signing failure ends the call before the user is
  // asked for a code.
  const std::string signature = co_await signZ7KeyAuthorityChallenge(server, observation, challenge, userId);

  std::optional<std::string> code;
  if (challenge.emailConfirmationRequired()) {
    // The start event is emitted even if there is no resolver. It is then followed by supplied or
    // cancelled, unless the resolver itself throws.
    emitZelvaneAuthFlowDiagnostic(observation, ZelvaneAuthFlowOutcome::start, ZelvaneAuthFlowStage::emailResolver);
    if (emailOtpResolver) {
      std::optional<std::string> answered = co_await emailOtpResolver(challenge);
      // Whitespace around a typed code is dropped: " 123456 " becomes "123456", and a code of
      // three spaces becomes the empty string, which counts as no code below.
      if (answered) code = trimZelvaneText(*answered);
    }
    // A missing resolver, a resolver that answers nothing and a blank answer all end up here as
    // not supplied, and are reported as cancelled before the exception is thrown.
    const bool supplied = code && !code->empty();
    emitZelvaneAuthFlowDiagnostic(observation,
                                  supplied ? ZelvaneAuthFlowOutcome::supplied : ZelvaneAuthFlowOutcome::cancelled,
                                  ZelvaneAuthFlowStage::emailResolver);
    if (!supplied) throw ZelvaneApiConfigurationException(kZ7OwnerKeyEmailCodeRequired);
  }
  // The code stays empty when the challenge needs no email confirmation, so an empty code in the
  // result does not mean a failure.
  Z7OwnerKeyOperationAuthorization authorization{challenge, signature, code};
  co_return authorization;
}

// Posts the reservation once, or through the email step-up helper when the challenge needs a code
// and a resolver can supply one. The request must already name the given challenge.
QCoro::Task<ZelvaneZ7OwnerKeyOperation> Z7KeyAuthorityCallbacks::reserveOperation(
    ZelvaneDeviceAuthorizationChallenge challenge, ZelvaneEmailOtpResolver emailOtpResolver,
    ZelvaneZ7OwnerKeyOperationRequest request, Z7RequireCurrentSession requireCurrentSession, std::string sessionToken,
    std::optional<std::string> stepUpAccessToken, std::string userId) const {
  auto self = shared_from_this();
  auto server = appServer_;
  // Checked before anything is sent: a code obtained for one challenge must not be posted with a
  // request that names another.
  if (challenge.challengeId() != request.challengeId()) {
    throw ArgumentError("challenge", "Z7 owner-key email challenge does not match the reservation request.");
  }
  // Either condition leads to a single post that carries whatever code the request already has.
  // requireCurrentSession is not called on this path, and a rejected code reaches the caller as
  // the server's exception.
  if (!challenge.emailConfirmationRequired() || !emailOtpResolver) {
    co_return co_await server->reserveZ7OwnerKeyOperation(std::move(request), std::move(sessionToken),
                                                          std::move(stepUpAccessToken), std::move(userId));
  }
  // The helper may call this more than once, so the captured values are copied into each post and
  // not moved. Each attempt differs from the original request only in its email code.
  std::function<QCoro::Task<ZelvaneZ7OwnerKeyOperation>(std::optional<std::string>)> post =
      [server, request, sessionToken, stepUpAccessToken, userId](std::optional<std::string> code) {
        return server->reserveZ7OwnerKeyOperation(request.withEmailOtp(std::move(code)), sessionToken,
                                                  stepUpAccessToken, userId);
      };
  // The request's own code is tried first and the resolver is asked for another after a rejection.
  // For example, with "111111" in the request and one rejection, the second post carries the
  // resolver's "222222".
  Z7EmailStepUpResult<ZelvaneZ7OwnerKeyOperation> stepUp =
      co_await postWithZ7KeyAuthorityEmailOtp<ZelvaneZ7OwnerKeyOperation>(
          challenge, emailOtpResolver, request.emailOtp(), kZ7OwnerKeyEmailCodeRequired, post, requireCurrentSession,
          clock_);
  ZelvaneZ7OwnerKeyOperation operation = std::move(stepUp.result);
  co_return operation;
}

namespace {

constexpr char kCandidateReservationMismatch[] = "Z7 candidate-factor reservation does not match its operation.";

// Gives a new observer bound to one stage and leaves the caller's observer as it was. A null
// observer stays null, so callers have to test the result before reporting.
std::shared_ptr<ZelvaneAuthFlowFailureObserver> reporterFor(
    const std::shared_ptr<ZelvaneAuthFlowFailureObserver>& observer, ZelvaneAuthFlowStage stage) {
  if (!observer) return nullptr;
  return std::make_shared<ZelvaneAuthFlowFailureObserver>(observer->forStage(stage));
}

// Matches the exact text, case included, so "mfa_aal2" is refused like any unknown policy. There
// is no default, because a fallback would complete a candidate under a policy the operation does
// not name.
KeyAuthorityStepUpPolicy stepUpPolicyOf(const std::string& text) {
  if (text == "MFA_AAL2") return KeyAuthorityStepUpPolicy::mfaAal2;
  if (text == "DEVICE_EMAIL_RECENT") return KeyAuthorityStepUpPolicy::deviceEmailRecent;
  if (text == "DEVICE_EMAIL_CHAIN") return KeyAuthorityStepUpPolicy::deviceEmailChain;
  throw FormatException("Unsupported Z7 owner-key step-up policy.");
}

}  // namespace

// Sends the request body that the operation already carries, then accepts the sealed factor only
// if it belongs to that operation, device, installation and user.
QCoro::Task<KeyAuthoritySealedFactorResponse> Z7KeyAuthorityCallbacks::reserveCandidateFactor(
    std::string keyAuthorityAccessToken, std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver,
    ZelvaneZ7OwnerKeyOperation operation, std::string userId) const {
  auto self = shared_from_this();
  std::shared_ptr<KeyAuthorityClient> client = keyAuthorityClient_;
  const std::shared_ptr<ZelvaneAuthFlowFailureObserver> reporter =
      reporterFor(failureObserver, ZelvaneAuthFlowStage::z7ReserveBinding);
  // The encoded body and its digest are passed on as the operation holds them and are not rebuilt
  // from its fields. A rebuilt body could differ in its bytes and no longer match the digest.
  KeyAuthoritySealedFactorResponse response = co_await client->reserveCandidateFromCanonicalBody(
      std::move(keyAuthorityAccessToken), operation.keyAuthorityRequest.bodyBase64Url(),
      operation.keyAuthorityRequest.bodySha256(), reporter);
  // The generation must equal the candidate's, not the current one, and the owner is compared with
  // the caller's userId. The challenge id has only to be present, and completeCandidate later
  // copies it from this response.
  if (response.operationId != operation.operationId || response.idempotencyKey != operation.idempotencyKey ||
      response.deviceId != operation.deviceId || response.deviceGeneration != operation.deviceGeneration ||
      response.clientInstallId != operation.clientInstallId || response.ownerId != userId ||
      response.generation != operation.candidateGeneration || response.challengeId.empty()) {
    // One exception object serves both the report and the throw, so the observer and the caller
    // see the same failure.
    const FormatException mismatch(kCandidateReservationMismatch);
    if (reporter) reporter->report(mismatch);
    throw mismatch;
  }
  co_return response;
}

// Reserves the candidate factor and then opens it into a lease, returning both together. The
// session is checked before the reservation and again between the reservation and the opening.
QCoro::Task<Z7KeyAuthorityCallbacks::CandidateFactor> Z7KeyAuthorityCallbacks::openCandidateFactor(
    std::string keyAuthorityAccessToken, std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver,
    ZelvaneZ7OwnerKeyOperation operation, Z7RequireCurrentSession requireCurrentSession, std::string userId) const {
  auto self = shared_from_this();
  const std::shared_ptr<ZelvaneAuthFlowFailureObserver> reporter =
      reporterFor(failureObserver, ZelvaneAuthFlowStage::z7RecipientOpen);
  // Tested before the reservation, so a missing opener fails here and does not leave a reservation
  // at the Key Authority that this call could never open.
  if (!options_.factorLeaseOpener)
    throw ZelvaneApiConfigurationException("Z7 candidate-factor runtime is unavailable.");
  if (requireCurrentSession) requireCurrentSession();
  // reserveCandidateFactor derives its own reserve-stage reporter from the one passed here, so its
  // mismatches are reported under that stage and opener failures under the recipient-open stage.
  KeyAuthoritySealedFactorResponse response =
      co_await reserveCandidateFactor(std::move(keyAuthorityAccessToken), reporter, std::move(operation), userId);
  // The session may have ended while the reservation was awaited. The check's return value is not
  // used, so it can stop the opening only by throwing.
  if (requireCurrentSession) requireCurrentSession();
  std::shared_ptr<KeyAuthorityFactorLease> lease;
  // The opener's failure is kept here and handled after the try block, where it is reported and
  // rethrown as the same exception with its original type.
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
  // The response is moved only now, because the opener was given it as an argument and has
  // finished with it by this point.
  CandidateFactor opened{std::move(response), std::move(lease)};
  co_return opened;
}

// Joins three sources into one request: the operation gives the identity and generations, the
// reservation gives the factor and its challenge, and values gives the digests and proofs worked
// out by the caller.
QCoro::Task<KeyAuthorityOperationReceipt> Z7KeyAuthorityCallbacks::completeCandidate(
    std::string keyAuthorityAccessToken, CompleteCandidateValues values, ZelvaneZ7OwnerKeyOperation operation,
    KeyAuthoritySealedFactorResponse reservation) const {
  auto self = shared_from_this();
  std::shared_ptr<KeyAuthorityClient> client = keyAuthorityClient_;
  KeyAuthorityCompleteCandidateRequest request;
  // An unsupported policy throws on this line, before the request is filled and before anything is
  // sent.
  request.stepUpPolicy = stepUpPolicyOf(operation.stepUpPolicy);
  request.bearerToken = std::move(keyAuthorityAccessToken);
  request.operationId = operation.operationId;
  request.idempotencyKey = operation.idempotencyKey;
  request.deviceId = operation.deviceId;
  request.deviceGeneration = operation.deviceGeneration;
  request.clientInstallId = operation.clientInstallId;
  // The generations form a step from current to candidate: the authority is told which generation
  // is expected now and which one is proposed to replace it.
  request.expectedGeneration = operation.currentGeneration;
  request.proposedGeneration = operation.candidateGeneration;
  request.emailConfirmedAt = operation.emailConfirmedAt;
  // Owner, factor and challenge id come from the reservation, so the reservation passed in must be
  // the one made for this operation. No comparison between the two is repeated here.
  request.ownerId = reservation.ownerId;
  request.factorReference = reservation.factorReference;
  request.factorCommitmentSha256 = reservation.factorCommitmentSha256;
  request.challengeId = reservation.challengeId;
  request.challengeExpiresAt = reservation.expiresAt;
  // The issue time and nonce come from the caller's values, while the expiry above comes from the
  // reservation. All of them must describe the same challenge.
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

QCoro::Task<ZelvaneZ7SagaTransition> Z7KeyAuthorityCallbacks::finalizeCandidatePrepared(
    std::string encodedOwnerKeyWrapper, KeyAuthorityOperationReceipt receipt, std::string sessionToken,
    std::string userId) const {
  auto server = appServer_;
  // A byte view over the parameter's text without a copy. The parameter lives in the coroutine
  // frame, so the view stays valid while the envelope is built.
  const auto* data = reinterpret_cast<const std::uint8_t*>(encodedOwnerKeyWrapper.data());
  // The wrapper text is encoded as a whole, even though it is already an encoded form. A wrapper
  // of 14 bytes gives 19 characters, where padding would have made it 20.
  ZelvaneZ7CandidatePreparedEnvelope envelope(base64UrlEncodeUnpadded(ByteView(data, encodedOwnerKeyWrapper.size())),
                                              receipt.payload.toJson(), receipt.payloadSha256, receipt.signature,
                                              receipt.signingKeyVersion);
  // The operation id is taken from the receipt, so the envelope and the operation it is filed
  // under come from the same source.
  co_return co_await server->finalizeZ7CandidatePrepared(std::move(envelope), receipt.operationId,
                                                         std::move(sessionToken), std::move(userId));
}

namespace {

// Registers the intent of the request the Key Authority client is about to
// send, then checks the session when the transition checks it.
QCoro::Task<void> registerCandidateIntent(std::shared_ptr<const Z7KeyAuthorityCallbacks> callbacks,
                                          KeyAuthorityLifecyclePreSend preSend, Z7AuthorizedLifecycleContext authorized,
                                          std::string sessionToken, std::optional<std::string> stepUpAccessToken,
                                          std::string userId, std::optional<std::string> evidenceSha256,
                                          std::optional<std::string> transitionRequestId,
                                          Z7RequireCurrentSession check) {
  // The values arrive as by-value parameters and so live in this coroutine's frame, which keeps
  // them valid after the callback that started it has returned.
  co_await callbacks->lifecycleBoundary().registerIntent(
      std::move(preSend), std::move(sessionToken), std::move(stepUpAccessToken), std::move(userId),
      std::move(authorized), std::move(evidenceSha256), std::move(transitionRequestId));
  if (check) check();
}

}  // namespace

// Shared path of the four transitions: authorize a lifecycle context, send the request with a hook
// that registers its intent first, then finalize the receipt with the app server. The kind decides
// which request is built, whether the session is checked and whether the receipt is finalized
// here.
QCoro::Task<KeyAuthorityLifecycleReceipt> Z7KeyAuthorityCallbacks::runCandidateTransition(
    TransitionKind kind, Z7CandidateTransition transition) const {
  auto self = shared_from_this();
  auto client = keyAuthorityClient_;
  // Only a safety hold and an acknowledged commit check the session. For activate and advance, a
  // requireCurrentSession set in the transition is ignored.
  const bool guarded = kind == TransitionKind::safetyHold || kind == TransitionKind::acknowledgedCommit;
  const Z7RequireCurrentSession check = guarded ? transition.requireCurrentSession : Z7RequireCurrentSession();
  std::optional<std::string> transitionRequestId;
  std::optional<std::string> intentEvidence;
  // Only a safety hold has a request id and puts its evidence digest in the intent. The other
  // kinds register an intent without either, though their requests still carry the evidence.
  if (kind == TransitionKind::safetyHold) {
    // Generated once per call and used for both the intent and the finalization, so the two
    // records share one id. A second call gets a new id.
    transitionRequestId = newUuidV4();
    requireZ7UuidV4(*transitionRequestId, "transitionRequestId");
    intentEvidence = transition.evidenceSha256;
  }
  // Advance and acknowledged commit both fall through to advanceCandidate; they differ only in the
  // request fields set further down.
  const KeyAuthorityLifecycleAction action =
      kind == TransitionKind::activate     ? KeyAuthorityLifecycleAction::activateCandidate
      : kind == TransitionKind::safetyHold ? KeyAuthorityLifecycleAction::putCandidateOnSafetyHold
                                           : KeyAuthorityLifecycleAction::advanceCandidate;
  // An acknowledged commit uses prefer whatever mode the transition carries. The other kinds pass
  // on the caller's mode, which may be empty.
  const std::optional<ZelvaneAccessChainMode> mode = kind == TransitionKind::acknowledgedCommit
                                                         ? std::optional(ZelvaneAccessChainMode::prefer)
                                                         : transition.accessChainMode;

  if (check) check();
  const Z7AuthorizedLifecycleContext authorized = co_await lifecycleBoundary_.prepareCandidateContext(
      mode, z7ApiLifecycleAction(action), transition.emailOtpResolver, transition.operationId, transition.sessionToken,
      transition.stepUpAccessToken, transition.userId);
  if (check) check();

  const std::string sessionToken = transition.sessionToken;
  const std::optional<std::string> stepUpAccessToken = transition.stepUpAccessToken;
  const std::string userId = transition.userId;
  // The hook owns copies of all it needs and a reference to this object, so it does not depend on
  // this frame. It is a plain lambda that returns the task of a separate coroutine, so no
  // coroutine body reads the lambda's captures.
  KeyAuthorityPreSendCallback preSend = [self, authorized, sessionToken, stepUpAccessToken, userId, intentEvidence,
                                         transitionRequestId, check](KeyAuthorityLifecyclePreSend announced) {
    return registerCandidateIntent(self, std::move(announced), authorized, sessionToken, stepUpAccessToken, userId,
                                   intentEvidence, transitionRequestId, check);
  };

  std::optional<KeyAuthorityLifecycleReceipt> receipt;
  if (kind == TransitionKind::activate) {
    KeyAuthorityActivateCandidateRequest request;
    request.bearerToken = transition.keyAuthorityAccessToken;
    request.candidateGenerationId = transition.candidateGenerationId;
    request.context = authorized.context;
    request.evidenceSha256 = transition.evidenceSha256;
    request.expectedGeneration = transition.expectedGeneration;
    request.factorReference = transition.factorReference;
    request.preSend = preSend;
    receipt.emplace(co_await client->activateCandidate(std::move(request)));
  } else if (kind == TransitionKind::safetyHold) {
    // A hold is matched on the expected state alone. The generation fields and the next state of
    // the transition are not read for this kind.
    KeyAuthoritySafetyHoldRequest request;
    request.bearerToken = transition.keyAuthorityAccessToken;
    request.context = authorized.context;
    request.evidenceSha256 = transition.evidenceSha256;
    request.expectedState = transition.expectedState;
    request.factorReference = transition.factorReference;
    request.preSend = preSend;
    receipt.emplace(co_await client->putCandidateOnSafetyHold(std::move(request)));
  } else {
    const bool acknowledged = kind == TransitionKind::acknowledgedCommit;
    KeyAuthorityAdvanceCandidateRequest request;
    request.bearerToken = transition.keyAuthorityAccessToken;
    request.candidateGenerationId = transition.candidateGenerationId;
    request.context = authorized.context;
    request.evidenceSha256 = transition.evidenceSha256;
    // An acknowledged commit has fixed ends: generation 0, one expected state and committed as the
    // next. Values the caller put in expectedGeneration, expectedState or nextState are
    // overridden, while a plain advance uses them as given.
    request.expectedGeneration = acknowledged ? 0 : transition.expectedGeneration;
    request.expectedState = acknowledged ? KeyAuthorityCandidateState::hetznerActivated : transition.expectedState;
    request.factorReference = transition.factorReference;
    request.nextState = acknowledged ? KeyAuthorityCandidateState::committed : transition.nextState;
    request.preSend = preSend;
    request.requireCommitAcknowledgement = acknowledged;
    receipt.emplace(co_await client->advanceCandidate(std::move(request)));
  }
  if (check) check();

  // The receipt of an acknowledged commit is returned without being finalized here. For the other
  // kinds the call succeeds only after the app server has accepted the receipt, so a failure here
  // can follow a transition the authority has already made.
  if (kind != TransitionKind::acknowledgedCommit) {
    co_await lifecycleBoundary_.finalizeCandidate(*receipt, sessionToken, userId, std::nullopt, std::nullopt,
                                                  transitionRequestId);
    if (check) check();
  }
  KeyAuthorityLifecycleReceipt given = std::move(*receipt);
  co_return given;
}

// Not a coroutine itself: it moves the transition into runCandidateTransition and returns that
// task. The generations, states and mode are used as the caller set them.
QCoro::Task<KeyAuthorityLifecycleReceipt> Z7KeyAuthorityCallbacks::advanceCandidate(
    Z7CandidateTransition transition) const {
  return runCandidateTransition(TransitionKind::advance, std::move(transition));
}

// Uses the candidate generation id and the expected generation; the expected and next states of
// the transition have no effect here.
QCoro::Task<KeyAuthorityLifecycleReceipt> Z7KeyAuthorityCallbacks::activateCandidate(
    Z7CandidateTransition transition) const {
  return runCandidateTransition(TransitionKind::activate, std::move(transition));
}

// The transition needs its evidence digest and expected state. If it has a session check, that
// check runs around each await, including after the intent is registered.
QCoro::Task<KeyAuthorityLifecycleReceipt> Z7KeyAuthorityCallbacks::putCandidateOnSafetyHold(
    Z7CandidateTransition transition) const {
  return runCandidateTransition(TransitionKind::safetyHold, std::move(transition));
}

// The caller supplies the identity, evidence and factor, while the states, generation and access
// chain mode are set by the kind.
QCoro::Task<KeyAuthorityLifecycleReceipt> Z7KeyAuthorityCallbacks::advanceCandidateForAcknowledgedCommit(
    Z7CandidateTransition transition) const {
  return runCandidateTransition(TransitionKind::acknowledgedCommit, std::move(transition));
}

namespace {

constexpr char kAcknowledgementDiffers[] =
    "Onboarding commit acknowledgement authorization differs from the committed operation.";

// A missing field, a field of another type and a different text all give false, so callers need no
// separate type check and no JSON type error is thrown.
bool hasText(const Json& object, const char* name, const std::string& expected) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() && it->get<std::string>() == expected;
}

}  // namespace

// Gets an authorization with its exact request body, posts that body to the Key Authority, then
// finalizes the returned receipts with the app server. Each answer is compared with the operation,
// user or key it should belong to before the next step uses it.
QCoro::Task<Z7OnboardingCommitAcknowledgementResult> Z7KeyAuthorityCallbacks::acknowledgeOnboardingCommit(
    ZelvaneEmailOtpResolver emailOtpResolver, std::string idempotencyKey, std::string operationId,
    Z7RequireCurrentSession requireCurrentSession, std::string sessionToken, std::string stepUpAccessToken,
    std::string userId) const {
  auto self = shared_from_this();
  auto client = keyAuthorityClient_;
  const Z7RequireCurrentSession check = requireCurrentSession;
  if (check) check();
  const ZelvaneZ7OnboardingCommitAcknowledgementAuthorization authorization =
      co_await onboardingAccessBoundary_.authorizeOnboardingCommitAcknowledgement(
          ZelvaneAccessChainMode::prefer, emailOtpResolver, operationId, check, sessionToken, stepUpAccessToken,
          userId);
  // Taken as soon as the authorization returns, since the retry window is counted from this moment
  // and not from the start of the call.
  const UtcInstant authorizedAt = clock_.now();
  if (check) check();

  const Json binding = authorization.binding();
  const std::string bodyDigest = authorization.keyAuthorityRequest().bodySha256();
  const auto generation = binding.is_object() ? binding.find("authority_generation") : binding.end();
  // The binding must have exactly ten fields, so an added or dropped one is refused even when the
  // six read in this method are right. The generation has to be the integer 0; a value of 0.0 is
  // not an integer and fails.
  if (!binding.is_object() || binding.size() != 10 || !hasText(binding, "owner_id", userId) ||
      !hasText(binding, "operation_id", operationId) || !hasText(binding, "idempotency_key", idempotencyKey) ||
      generation == binding.end() || !generation->is_number_integer() || generation->get<std::int64_t>() != 0 ||
      !hasText(binding, "acknowledgement_body_sha256", bodyDigest)) {
    throw FormatException(kAcknowledgementDiffers);
  }
  const auto challenge = binding.find("authorization_challenge_id");
  if (challenge == binding.end() || !challenge->is_string()) throw FormatException(kAcknowledgementDiffers);
  const std::string challengeId = challenge->get<std::string>();
  // One deadline covers both the authority post and the finalization, so time spent retrying the
  // first leaves less for the second.
  const UtcInstant deadline = authorizedAt + kZ7CanonicalRetryWindow;

  // Shared between this frame and the post callable, so copies of the callable point to this one
  // buffer and the wipe below reaches it.
  auto body = std::make_shared<Bytes>(authorization.keyAuthorityRequest().bodyBytes());
  std::optional<KeyAuthorityOnboardingCommitAcknowledgement> acknowledgement;
  std::exception_ptr failure;
  // The body check and the retries both sit inside the try, so the wipe that follows runs whether
  // they succeed or throw.
  try {
    requireZ7CanonicalOnboardingBody("acknowledge_onboarding_commit", binding, *body, "acknowledgement_body_sha256",
                                     "Onboarding commit acknowledgement");
    // Each attempt sends the same binding, bytes and digest, with the step-up token as the
    // credential. The body must therefore stay intact until the retries are over.
    std::function<QCoro::Task<KeyAuthorityOnboardingCommitAcknowledgement>()> post = [client, stepUpAccessToken,
                                                                                      binding, body, bodyDigest]() {
      return client->acknowledgeOnboardingCommitCanonical(stepUpAccessToken, binding, *body, bodyDigest);
    };
    acknowledgement.emplace(co_await retryCanonicalKeyAuthorityPost<KeyAuthorityOnboardingCommitAcknowledgement>(
        deadline, check, post, clock_, scheduler_));
  } catch (...) {
    failure = std::current_exception();
  }
  // Must come after the last attempt, which still reads the buffer, and before the rethrow, which
  // would otherwise skip it.
  wipeBytes(std::span<std::uint8_t>(*body));
  // The observer sees the buffer after the wipe. Wiping through a span cannot change its length,
  // so the observer gets as many bytes as were posted.
  if (options_.acknowledgementBodyWipeObserver) options_.acknowledgementBodyWipeObserver(*body);
  if (failure) std::rethrow_exception(failure);

  if (check) check();
  // The acknowledgement has a value here, because the only way to leave it empty is a failure, and
  // that was rethrown above.
  const KeyAuthorityLifecycleReceipt committed = acknowledgement->committedReceipt;
  if (committed.operationId != operationId || committed.ownerId != userId ||
      committed.idempotencyKey != idempotencyKey) {
    throw FormatException("Key Authority acknowledged a different onboarding commit than authorized.");
  }
  const Json acknowledgementReceipt = acknowledgement->acknowledgementReceipt;
  // Holds this object and copies of the receipts, so a retry sends the same challenge id and
  // receipts as the first attempt.
  std::function<QCoro::Task<ZelvaneZ7OnboardingCommitAcknowledgement>()> finalize =
      [self, challengeId, committed, acknowledgementReceipt, sessionToken, stepUpAccessToken, userId]() {
        return self->onboardingAccessBoundary().finalizeOnboardingCommitAcknowledgement(
            challengeId, committed, acknowledgementReceipt, sessionToken, stepUpAccessToken, userId);
      };
  const ZelvaneZ7OnboardingCommitAcknowledgement finalized =
      co_await retryCanonicalZelvaneFinalize<ZelvaneZ7OnboardingCommitAcknowledgement>(deadline, check, finalize,
                                                                                       clock_, scheduler_);
  if (check) check();
  // Runs after the server has answered, so a mismatch withholds the result from the caller but
  // does not undo what the server has recorded.
  if (finalized.operationId != operationId) {
    throw FormatException("Zelvane committed a different onboarding acknowledgement than authorized.");
  }
  Z7OnboardingCommitAcknowledgementResult result{committed};
  co_return result;
}

}  // namespace zelvane
