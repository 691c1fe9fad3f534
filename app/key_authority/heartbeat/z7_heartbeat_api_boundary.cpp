/*
 * Sends the heartbeat and release-head calls to the app server as coroutines, passing along the
 * caller's tokens and ids. Preparing a heartbeat is the involved path: a challenge is authorized
 * first, then an e-mail step-up helper runs the send loop, with a code if one is needed, and marks
 * shared by those runs decide how a failure is reported. A caller can thereby tell a prepare that
 * did not start from one whose outcome is unknown. The remaining calls make no such distinction
 * and let the server's exceptions through unchanged.
 */
#include "app/key_authority/heartbeat/z7_heartbeat_api_boundary.h"

#include <exception>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/with_timeout.h"
#include "app/key_authority/heartbeat/z7_heartbeat_deadlines.h"
#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/key_authority/z7_key_authority_step_up.h"

namespace zelvane {

namespace {

// The two marks of one prepare; they outlive every attempt the e-mail
// step-up makes, so that a later failure is classified with earlier sends.
struct PrepareMarks {
  // Set just before the server call, after the body is built and credentials are refreshed, so a
  // failure in those steps on the first send leaves it false.
  bool sendAttempted = false;
  // Once true it stays true: a later clean rejection says nothing about what an earlier send did.
  // It is set only after sendAttempted.
  bool mayHaveReachedServer = false;
};

// Rethrows the stored exception to test its type, so the pointer must not be null.
bool isConfigurationFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ZelvaneApiConfigurationException&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Runs one step-up attempt, with or without a code, as a series of sends. Parameters are taken by
// value or shared pointer so the coroutine frame owns them across suspensions; clock and scheduler
// are raw pointers and must outlive it.
QCoro::Task<ZelvaneZ7PreparedHeartbeat> prepareAttempt(std::shared_ptr<Z7KeyAuthorityAppServer> server,
                                                       const Clock* clock, Scheduler* scheduler,
                                                       std::shared_ptr<const Z7HeartbeatPrepareRequest> request,
                                                       Z7ChallengeAuthorization authorization,
                                                       std::shared_ptr<PrepareMarks> marks,
                                                       std::optional<std::string> code) {
  std::optional<ZelvaneZ7PrepareHeartbeatRequest> body;
  try {
    // Built once per attempt, so each resend carries the same operation id, idempotency key and
    // signature. A different code needs a new attempt.
    body.emplace(ZelvaneZ7PrepareHeartbeatRequest::Fields{
        request->operationId, request->idempotencyKey, authorization.challenge.deviceId(),
        request->expectedReleaseGeneration, authorization.challenge.challengeId(), authorization.authorizationSignature,
        code, request->heartbeatFrequencyDays, request->deathShareItems});
  } catch (...) {
    // The wrapper tells prepareHeartbeat that the failure arose on this side and not from the
    // server call.
    throw Z7PrepareLocalFailure(std::current_exception());
  }
  std::exception_ptr lastFailure;
  for (int send = 1; send <= kZ7HeartbeatPrepareMaxSends; ++send) {
    // A resend is pointless once the challenge has expired, and the exact expiry instant already
    // counts as expired. If send 1 fails ambiguously and the challenge runs out during the 1s
    // pause, the caller gets send 1's failure. The first send skips this check because lastFailure
    // is still null then.
    if (send > 1 && clock->now() >= authorization.challenge.expiresAt()) std::rethrow_exception(lastFailure);
    std::optional<Z7HeartbeatRunCredentials> credentials;
    std::exception_ptr localFailure;
    try {
      // Credentials are fetched again before each send, since the pauses and timeouts may outlast
      // a token. With no refresher, or an empty result, the tokens from the request are used.
      if (request->credentialRefresher) credentials = co_await request->credentialRefresher();
    } catch (...) {
      localFailure = std::current_exception();
    }
    if (localFailure) throw Z7PrepareLocalFailure(localFailure);
    marks->sendAttempted = true;
    // Fresh copies per send, because the call below moves them away.
    std::string sessionToken = credentials ? credentials->sessionToken : request->sessionToken;
    std::string stepUpToken = credentials ? credentials->stepUpAccessToken : request->stepUpAccessToken;
    std::exception_ptr failure;
    try {
      // The timeout covers one send, not the refresh or the pauses, and its exception is
      // classified below like any other failure.
      ZelvaneZ7PreparedHeartbeat prepared = co_await withTimeout(
          server->prepareZ7Heartbeat(*body, std::move(sessionToken), std::optional<std::string>(std::move(stepUpToken)),
                                     request->userId),
          kZ7HeartbeatPrepareSendTimeout, *scheduler);
      co_return prepared;
    } catch (...) {
      failure = std::current_exception();
    }
    // Handled after the catch block because co_await is not allowed inside a handler, and the
    // pause needs it. An ambiguous failure is the only kind that is resent: 1s after the first
    // send, 3s after later ones, and no pause after the last.
    if (isAmbiguousZ7PrepareError(failure)) {
      marks->mayHaveReachedServer = true;
      lastFailure = failure;
      if (send == kZ7HeartbeatPrepareMaxSends) std::rethrow_exception(failure);
      co_await scheduler->sleepFor(send == 1 ? Duration(1s) : Duration(3s));
      continue;
    }
    // A failure that is neither ambiguous nor a definitive rejection is not resent, but it still
    // counts as possibly having reached the server.
    if (!isDefinitiveZ7PrepareRejection(failure)) marks->mayHaveReachedServer = true;
    std::rethrow_exception(failure);
  }
  std::rethrow_exception(lastFailure);
}

}  // namespace

QCoro::Task<ZelvaneZ7PreparedHeartbeat> Z7HeartbeatApiBoundary::prepareHeartbeat(
    Z7HeartbeatPrepareRequest request) const {
  auto server = server_;
  const Clock* clock = clock_;
  Scheduler* scheduler = scheduler_;
  // Shared so that each attempt reads the same request without copying it.
  auto shared = std::make_shared<const Z7HeartbeatPrepareRequest>(std::move(request));
  std::optional<Z7ChallengeAuthorization> authorization;
  std::exception_ptr authorizationFailure;
  try {
    authorization.emplace(co_await lifecycle_.authorize(
        z7AccessChain(shared->accessChainMode, ZelvaneKeyAuthorityChainScope::heartbeat), shared->emailOtpResolver,
        shared->sessionToken, std::optional<std::string>(shared->stepUpAccessToken), shared->userId));
  } catch (...) {
    authorizationFailure = std::current_exception();
  }
  // No prepare has been sent at this point, so a failed authorization is always reported as
  // preSend.
  if (authorizationFailure)
    throw Z7HeartbeatNotStartedException(Z7HeartbeatNotStartedPhase::preSend, authorizationFailure);

  auto marks = std::make_shared<PrepareMarks>();
  const Z7ChallengeAuthorization signedChallenge = *authorization;
  std::function<QCoro::Task<ZelvaneZ7PreparedHeartbeat>(std::optional<std::string>)> attempt =
      [server, clock, scheduler, shared, signedChallenge, marks](std::optional<std::string> code) {
        // This lambda is not a coroutine itself; it copies its captures into prepareAttempt's
        // frame, so the task does not depend on the lambda staying alive. Each attempt reuses the
        // one signed challenge and the same marks.
        return prepareAttempt(server, clock, scheduler, shared, signedChallenge, marks, std::move(code));
      };
  std::exception_ptr failure;
  try {
    Z7EmailStepUpResult<ZelvaneZ7PreparedHeartbeat> stepUp =
        co_await postWithZ7KeyAuthorityEmailOtp<ZelvaneZ7PreparedHeartbeat>(
            signedChallenge.challenge, shared->emailOtpResolver, signedChallenge.emailOtp,
            kZ7LifecycleEmailCodeRequired, attempt, {}, *clock);
    ZelvaneZ7PreparedHeartbeat prepared = std::move(stepUp.result);
    co_return prepared;
  } catch (...) {
    failure = std::current_exception();
  }
  bool local = false;
  try {
    std::rethrow_exception(failure);
  } catch (const Z7PrepareLocalFailure& wrapped) {
    local = true;
    // Unwrapped so that callers see the original cause; the local flag keeps the fact that it was
    // wrapped.
    failure = wrapped.cause();
  } catch (...) {
  }
  // This test must come first. If send 1 was ambiguous and send 2 is definitively rejected, the
  // rejection is rethrown as it is, because reporting "not started" could be false for send 1.
  if (marks->mayHaveReachedServer) std::rethrow_exception(failure);
  if (marks->sendAttempted) {
    // Here each send that was made ended in a definitive rejection. A local failure in a following
    // attempt, such as a failed refresh after a code was demanded, therefore still means that
    // nothing started.
    if (local || isDefinitiveZ7PrepareRejection(failure) || isConfigurationFailure(failure)) {
      throw Z7HeartbeatNotStartedException(Z7HeartbeatNotStartedPhase::definitiveRejection, failure);
    }
    // Other failures, such as one raised by the step-up helper between attempts, pass through
    // without a claim that nothing started.
    std::rethrow_exception(failure);
  }
  throw Z7HeartbeatNotStartedException(Z7HeartbeatNotStartedPhase::preSend, failure);
}

QCoro::Task<ZelvaneZ7HeartbeatCommit> Z7HeartbeatApiBoundary::finalizeHeartbeat(KeyAuthorityLifecycleReceipt receipt,
                                                                                std::string sessionToken,
                                                                                std::string userId) const {
  auto server = server_;
  // The operation id and the envelope are taken from the same receipt, so the two cannot disagree.
  ZelvaneZ7LifecycleReceiptEnvelope envelope = z7LifecycleReceiptEnvelope(receipt);
  co_return co_await server->finalizeZ7Heartbeat(receipt.operationId, std::move(envelope), std::move(sessionToken),
                                                 std::move(userId));
}

QCoro::Task<ZelvaneZ7DeathShareCommit> Z7HeartbeatApiBoundary::finalizeDeathShareB(std::string materialId,
                                                                                   KeyAuthorityLifecycleReceipt receipt,
                                                                                   std::string sessionToken,
                                                                                   std::string userId) const {
  auto server = server_;
  ZelvaneZ7LifecycleReceiptEnvelope envelope = z7LifecycleReceiptEnvelope(receipt);
  co_return co_await server->finalizeZ7DeathShareB(receipt.operationId, std::move(materialId), std::move(envelope),
                                                   std::move(sessionToken), std::move(userId));
}

QCoro::Task<ZelvaneZ7HeartbeatSafetyHold> Z7HeartbeatApiBoundary::putHeartbeatOnSafetyHold(
    std::string evidenceSha256, std::string idempotencyKey, std::string operationId, std::string sessionToken,
    std::string stepUpAccessToken, std::string userId) const {
  auto server = server_;
  co_return co_await server->putZ7HeartbeatOnSafetyHold(
      std::move(evidenceSha256), std::move(idempotencyKey), std::move(operationId), std::move(sessionToken),
      std::optional<std::string>(std::move(stepUpAccessToken)), std::move(userId));
}

QCoro::Task<ZelvaneZ7HeartbeatFinalReadback> Z7HeartbeatApiBoundary::readFinalHeartbeat(std::string operationId,
                                                                                        std::string sessionToken,
                                                                                        std::string userId) const {
  auto server = server_;
  co_return co_await server->getZ7HeartbeatFinalReadback(std::move(operationId), std::move(sessionToken),
                                                         std::move(userId));
}

QCoro::Task<ZelvaneZ7ReleaseHeadAdoptionAuthorization> Z7HeartbeatApiBoundary::authorizeReleaseHeadAdoption(
    std::optional<ZelvaneAccessChainMode> mode, ZelvaneEmailOtpResolver resolver, std::string idempotencyKey,
    std::string operationId, Z7RequireCurrentSession requireCurrentSession, std::string sessionToken,
    std::string stepUpAccessToken, std::string userId) const {
  auto server = server_;
  // The authorization arrives as an argument here, whereas prepareHeartbeat signs first and
  // captures the result. The lifecycle helper therefore handles both authorizing and posting.
  std::function<QCoro::Task<ZelvaneZ7ReleaseHeadAdoptionAuthorization>(Z7ChallengeAuthorization,
                                                                       std::optional<std::string>)>
      post = [server, idempotencyKey, operationId, sessionToken, stepUpAccessToken, userId](
                 Z7ChallengeAuthorization authorization, std::optional<std::string> code) {
        // Captured values are copied, not moved, so the function can be called again with a code;
        // only its own code argument is moved.
        return server->authorizeZ7ReleaseHeadAdoption(
            authorization.authorizationSignature, authorization.challenge.challengeId(), std::move(code),
            idempotencyKey, operationId, sessionToken, std::optional<std::string>(stepUpAccessToken), userId);
      };
  co_return co_await lifecycle_.authorizeWithEmailOtp<ZelvaneZ7ReleaseHeadAdoptionAuthorization>(
      z7AccessChain(mode, ZelvaneKeyAuthorityChainScope::releaseHeadAdoption), resolver, post, requireCurrentSession,
      sessionToken, std::optional<std::string>(stepUpAccessToken), userId);
}

// Signs nothing new: the caller supplies the challenge id and the receipt.
QCoro::Task<ZelvaneZ7ReleaseHeadAdoption> Z7HeartbeatApiBoundary::finalizeReleaseHeadAdoption(
    std::string challengeId, Json receipt, std::string sessionToken, std::string stepUpAccessToken,
    std::string userId) const {
  auto server = server_;
  co_return co_await server->finalizeZ7ReleaseHeadAdoption(
      std::move(challengeId), std::move(receipt), std::move(sessionToken),
      std::optional<std::string>(std::move(stepUpAccessToken)), std::move(userId));
}

}  // namespace zelvane
