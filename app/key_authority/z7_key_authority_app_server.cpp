/*
 * Connects the Key Authority flows to the app server in two ways. The adapter class forwards each
 * port call to a shared API client, while the base-class bodies further down refuse calls that an
 * implementation does not override. Both report through the returned task: a client failure passes
 * through uncaught, and a refusal is a StateError raised inside a coroutine, so the caller meets
 * either one where it awaits. Nothing is remembered between calls; tokens, ids and receipts arrive
 * as arguments each time. The adapter type is local to this source, and the factory at the end
 * hands it out as the port type.
 */
#include "app/key_authority/z7_key_authority_app_server.h"

#include "app/api/zelvane_api_client.h"
#include "app/core/errors.h"

namespace zelvane {

namespace {

// Every override follows one pattern: take the arguments by value, copy client_ into a local, then
// await the client. By-value parameters matter because a coroutine keeps them in its frame across
// suspension, whereas a reference could dangle once the caller's expression has ended. After the
// local copy is made, no override touches the adapter again. No field changes after construction,
// so overlapping calls share nothing mutable in this class.
class ApiClientAppServer final : public Z7KeyAuthorityAppServer {
 public:
  // Moves the caller's reference in without checking it for null. Each override dereferences the
  // pointer, so a client must be supplied.
  explicit ApiClientAppServer(std::shared_ptr<const ZelvaneApiClient> client) : client_(std::move(client)) {}

  // Passes an optional access chain and leaves out the client's recovery authorization argument.
  // The recovery variant further down uses the same client call the other way round, with no chain
  // but with a recovery authorization id.
  QCoro::Task<ZelvaneDeviceAuthorizationChallenge> startKeyAuthorityChallenge(
      std::optional<ZelvaneKeyAuthorityAccessChain> accessChain, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId) override {
    // The local copy lives in the coroutine frame and keeps the client alive until the call
    // completes, even if the adapter is released meanwhile. If the adapter holds the only
    // reference, the count rises from 1 to 2 here; destroying the adapter during the call drops it
    // to 1, not 0. A QCoro task starts running at once, so the copy is made before the caller
    // receives the task.
    auto client = client_;
    co_return co_await client->startKeyAuthorityChallenge(std::move(accessChain), std::move(sessionToken),
                                                          std::move(stepUpAccessToken), std::move(userId));
  }
  // Takes neither a session token nor a step-up token: the challenge and the user id are all the
  // client gets. The challenge is moved onward, so a caller that needs its id for a later
  // authorize call should read it before giving the object away.
  QCoro::Task<std::string> signDeviceAuthorizationChallenge(ZelvaneDeviceAuthorizationChallenge challenge,
                                                            std::string userId) override {
    auto client = client_;
    co_return co_await client->signDeviceAuthorizationChallenge(std::move(challenge), std::move(userId));
  }
  // All twelve arguments go through in their declared order. The first three are plain strings and
  // idempotencyKey sits next to operationId, so exchanging neighbours would still compile and send
  // a value under the wrong meaning. An empty optional is passed on as empty, not replaced by a
  // default.
  QCoro::Task<ZelvaneZ7FactorLeaseAuthorization> authorizeZ7FactorLease(
      std::string authorizationSignature, std::string challengeId, std::string deviceEnrollmentMode,
      std::optional<DeviceEnrollmentTicket> deviceEnrollmentTicket, std::optional<std::string> emailOtp,
      std::string idempotencyKey, std::string operationId, std::optional<std::string> sealingKeySha256,
      std::optional<Json> sealingPublicJwk, std::string sessionToken, std::optional<std::string> stepUpAccessToken,
      std::string userId) override {
    auto client = client_;
    co_return co_await client->authorizeZ7FactorLease(
        std::move(authorizationSignature), std::move(challengeId), std::move(deviceEnrollmentMode),
        std::move(deviceEnrollmentTicket), std::move(emailOtp), std::move(idempotencyKey), std::move(operationId),
        std::move(sealingKeySha256), std::move(sealingPublicJwk), std::move(sessionToken), std::move(stepUpAccessToken),
        std::move(userId));
  }
  // Works with the session token alone, unlike authorizeZ7FactorLease, which also accepts a
  // step-up token. The idempotency key comes before the operation id, the same relative order as
  // in that call.
  QCoro::Task<ZelvaneZ7DeviceEnrollmentReadback> readZ7DeviceEnrollment(std::string idempotencyKey,
                                                                        std::string operationId,
                                                                        std::string sessionToken,
                                                                        std::string userId) override {
    auto client = client_;
    co_return co_await client->readZ7DeviceEnrollment(std::move(idempotencyKey), std::move(operationId),
                                                      std::move(sessionToken), std::move(userId));
  }
  // There is no value to return, but the await still matters: this task completes only after the
  // client call has, and an exception from the client reaches the caller through it.
  QCoro::Task<void> acknowledgeZ7DeviceEnrollment(DeviceEnrollmentReceipt receipt, std::string sessionToken,
                                                  std::optional<std::string> stepUpAccessToken,
                                                  DeviceEnrollmentTicket ticket, std::string userId) override {
    auto client = client_;
    co_await client->acknowledgeZ7DeviceEnrollment(std::move(receipt), std::move(sessionToken),
                                                   std::move(stepUpAccessToken), std::move(ticket), std::move(userId));
  }
  // The request is moved into the client call and nothing here sends it again after a failure, so
  // a caller that may retry keeps its own copy. The same holds for registerZ7LifecycleIntent.
  QCoro::Task<ZelvaneZ7PreparedLifecycleContext> prepareZ7LifecycleContext(ZelvaneZ7LifecycleContextRequest request,
                                                                           std::string sessionToken,
                                                                           std::optional<std::string> stepUpAccessToken,
                                                                           std::string userId) override {
    auto client = client_;
    co_return co_await client->prepareZ7LifecycleContext(std::move(request), std::move(sessionToken),
                                                         std::move(stepUpAccessToken), std::move(userId));
  }
  QCoro::Task<ZelvaneZ7LifecycleIntentRegistration> registerZ7LifecycleIntent(
      ZelvaneZ7LifecycleIntentRequest request, std::string sessionToken, std::optional<std::string> stepUpAccessToken,
      std::string userId) override {
    auto client = client_;
    co_return co_await client->registerZ7LifecycleIntent(std::move(request), std::move(sessionToken),
                                                         std::move(stepUpAccessToken), std::move(userId));
  }
  // The operation id leads and the envelope follows, the reverse of finalizeZ7CandidatePrepared.
  // The step-up token and terminalRetryContextChallengeId are neighbours of the same optional
  // string type, so only their position tells them apart.
  QCoro::Task<ZelvaneZ7SagaTransition> finalizeZ7CandidateLifecycle(
      std::string operationId, ZelvaneZ7LifecycleReceiptEnvelope envelope, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::optional<std::string> terminalRetryContextChallengeId,
      std::string userId) override {
    auto client = client_;
    co_return co_await client->finalizeZ7CandidateLifecycle(
        std::move(operationId), std::move(envelope), std::move(sessionToken), std::move(stepUpAccessToken),
        std::move(terminalRetryContextChallengeId), std::move(userId));
  }

  // ----- check-in and release head -----
  QCoro::Task<ZelvaneZ7PreparedHeartbeat> prepareZ7Heartbeat(ZelvaneZ7PrepareHeartbeatRequest request,
                                                             std::string sessionToken,
                                                             std::optional<std::string> stepUpAccessToken,
                                                             std::string userId) override {
    // This override replaces a base-class body that refuses the call, as does every override from
    // here to the end of the class.
    auto client = client_;
    co_return co_await client->prepareZ7Heartbeat(std::move(request), std::move(sessionToken),
                                                  std::move(stepUpAccessToken), std::move(userId));
  }
  // Takes no step-up token, in contrast to prepareZ7Heartbeat, so a prepared check-in can be
  // finalized with the session token alone. finalizeZ7DeathShareB and getZ7HeartbeatFinalReadback
  // are alike in this.
  QCoro::Task<ZelvaneZ7HeartbeatCommit> finalizeZ7Heartbeat(std::string operationId,
                                                            ZelvaneZ7LifecycleReceiptEnvelope receipt,
                                                            std::string sessionToken, std::string userId) override {
    auto client = client_;
    co_return co_await client->finalizeZ7Heartbeat(std::move(operationId), std::move(receipt), std::move(sessionToken),
                                                   std::move(userId));
  }
  // The child operation id and the material id are adjacent strings, told apart only by order. The
  // receipt has the same envelope type as in finalizeZ7Heartbeat, so the compiler will not notice
  // one that was meant for the other call.
  QCoro::Task<ZelvaneZ7DeathShareCommit> finalizeZ7DeathShareB(std::string childOperationId, std::string materialId,
                                                               ZelvaneZ7LifecycleReceiptEnvelope receipt,
                                                               std::string sessionToken, std::string userId) override {
    auto client = client_;
    co_return co_await client->finalizeZ7DeathShareB(std::move(childOperationId), std::move(materialId),
                                                     std::move(receipt), std::move(sessionToken), std::move(userId));
  }
  // Four plain strings stand in a row: evidence hash, idempotency key, operation id and session
  // token. The hash is forwarded as given, not computed here. The idempotency key is the caller's
  // to choose and to keep for a repeat, because none is generated or remembered in this class.
  QCoro::Task<ZelvaneZ7HeartbeatSafetyHold> putZ7HeartbeatOnSafetyHold(
      std::string evidenceSha256, std::string idempotencyKey, std::string operationId, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId) override {
    auto client = client_;
    co_return co_await client->putZ7HeartbeatOnSafetyHold(std::move(evidenceSha256), std::move(idempotencyKey),
                                                          std::move(operationId), std::move(sessionToken),
                                                          std::move(stepUpAccessToken), std::move(userId));
  }
  // Asks once per call and does not poll. Waiting for a later state, or asking again after a
  // failure, is up to the caller.
  QCoro::Task<ZelvaneZ7HeartbeatFinalReadback> getZ7HeartbeatFinalReadback(std::string operationId,
                                                                           std::string sessionToken,
                                                                           std::string userId) override {
    auto client = client_;
    co_return co_await client->getZ7HeartbeatFinalReadback(std::move(operationId), std::move(sessionToken),
                                                           std::move(userId));
  }
  // Carries an idempotency key as well as an operation id, while
  // authorizeZ7OnboardingCommitAcknowledgement has only the latter. An argument list copied from
  // one to the other would therefore not line up after the one-time code.
  QCoro::Task<ZelvaneZ7ReleaseHeadAdoptionAuthorization> authorizeZ7ReleaseHeadAdoption(
      std::string authorizationSignature, std::string challengeId, std::optional<std::string> emailOtp,
      std::string idempotencyKey, std::string operationId, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId) override {
    auto client = client_;
    co_return co_await client->authorizeZ7ReleaseHeadAdoption(
        std::move(authorizationSignature), std::move(challengeId), std::move(emailOtp), std::move(idempotencyKey),
        std::move(operationId), std::move(sessionToken), std::move(stepUpAccessToken), std::move(userId));
  }
  // The receipt travels as general Json, so its type says nothing about its shape, unlike the
  // envelope given to finalizeZ7Heartbeat. The leading string is the authorization challenge id;
  // an operation id would compile in its place.
  QCoro::Task<ZelvaneZ7ReleaseHeadAdoption> finalizeZ7ReleaseHeadAdoption(std::string authorizationChallengeId,
                                                                          Json keyAuthorityReceipt,
                                                                          std::string sessionToken,
                                                                          std::optional<std::string> stepUpAccessToken,
                                                                          std::string userId) override {
    auto client = client_;
    co_return co_await client->finalizeZ7ReleaseHeadAdoption(std::move(authorizationChallengeId),
                                                             std::move(keyAuthorityReceipt), std::move(sessionToken),
                                                             std::move(stepUpAccessToken), std::move(userId));
  }
  // ----- end of check-in and release head -----
  // ----- owner-key saga -----
  QCoro::Task<ZelvaneDeviceAuthorizationChallenge> startRecoveryAuthorizedKeyAuthorityChallenge(
      std::string sessionToken, std::optional<std::string> stepUpAccessToken, std::string userId,
      std::string recoveryAuthorizationId) override {
    auto client = client_;
    // This is the one forward whose argument list differs from the port's. An empty access chain
    // goes in front and the recovery authorization id becomes the fifth argument: (session,
    // stepUp, user, recovery) turns into (nullopt, session, stepUp, user, recovery). The nullopt
    // has to stay first, since the client expects the chain in that position.
    co_return co_await client->startKeyAuthorityChallenge(std::nullopt, std::move(sessionToken),
                                                          std::move(stepUpAccessToken), std::move(userId),
                                                          std::move(recoveryAuthorizationId));
  }
  // Returns the same type as getZ7OwnerKeyOperation, so a caller can handle a new reservation and
  // a later lookup with the same code. Only the reservation accepts a step-up token.
  QCoro::Task<ZelvaneZ7OwnerKeyOperation> reserveZ7OwnerKeyOperation(ZelvaneZ7OwnerKeyOperationRequest request,
                                                                     std::string sessionToken,
                                                                     std::optional<std::string> stepUpAccessToken,
                                                                     std::string userId) override {
    auto client = client_;
    co_return co_await client->reserveZ7OwnerKeyOperation(std::move(request), std::move(sessionToken),
                                                          std::move(stepUpAccessToken), std::move(userId));
  }
  QCoro::Task<ZelvaneZ7OwnerKeyOperation> getZ7OwnerKeyOperation(std::string operationId, std::string sessionToken,
                                                                 std::string userId) override {
    auto client = client_;
    co_return co_await client->getZ7OwnerKeyOperation(std::move(operationId), std::move(sessionToken),
                                                      std::move(userId));
  }
  // The envelope comes before the operation id here, and there is no step-up token parameter, two
  // differences from finalizeZ7CandidateLifecycle although both return a saga transition.
  QCoro::Task<ZelvaneZ7SagaTransition> finalizeZ7CandidatePrepared(ZelvaneZ7CandidatePreparedEnvelope envelope,
                                                                   std::string operationId, std::string sessionToken,
                                                                   std::string userId) override {
    auto client = client_;
    co_return co_await client->finalizeZ7CandidatePrepared(std::move(envelope), std::move(operationId),
                                                           std::move(sessionToken), std::move(userId));
  }
  // Unlike the plain lookup in getZ7OwnerKeyOperation, this one also carries a step-up token.
  // includeFinalAdvance is passed on uninterpreted, and without std::move, which would gain
  // nothing for a bool.
  QCoro::Task<ZelvaneZ7OwnerKeyOperationResume> getZ7OwnerKeyOperationResume(
      std::string operationId, std::string sessionToken, std::optional<std::string> stepUpAccessToken,
      std::string userId, bool includeFinalAdvance) override {
    auto client = client_;
    co_return co_await client->getZ7OwnerKeyOperationResume(std::move(operationId), std::move(sessionToken),
                                                            std::move(stepUpAccessToken), std::move(userId),
                                                            includeFinalAdvance);
  }
  // Registrations with and without a recovery authorization share this path. An absent id stays
  // nullopt and is not turned into an empty string, which keeps the two cases distinct for the
  // client.
  QCoro::Task<ZelvaneZ7OwnerRecoveryShareAReceipt> registerZ7OwnerRecoveryShareA(
      std::optional<std::string> recoveryAuthorizationId, ZelvaneZ7OwnerRecoveryShareARegistration registration,
      std::string sessionToken, std::optional<std::string> stepUpAccessToken, std::string userId) override {
    auto client = client_;
    co_return co_await client->registerZ7OwnerRecoveryShareA(std::move(recoveryAuthorizationId),
                                                             std::move(registration), std::move(sessionToken),
                                                             std::move(stepUpAccessToken), std::move(userId));
  }
  // Has no operation id, so a caller cannot use it to pick out one particular saga;
  // getZ7OwnerKeyOperation is the call that takes one.
  QCoro::Task<ZelvaneZ7CurrentOwnerKeyMaterial> getZ7CurrentOwnerKeyMaterial(std::string sessionToken,
                                                                             std::string userId) override {
    auto client = client_;
    co_return co_await client->getZ7CurrentOwnerKeyMaterial(std::move(sessionToken), std::move(userId));
  }
  QCoro::Task<ZelvaneZ7OnboardingCommitAcknowledgementAuthorization> authorizeZ7OnboardingCommitAcknowledgement(
      std::string authorizationSignature, std::string challengeId, std::optional<std::string> emailOtp,
      std::string operationId, std::string sessionToken, std::optional<std::string> stepUpAccessToken,
      std::string userId) override {
    auto client = client_;
    co_return co_await client->authorizeZ7OnboardingCommitAcknowledgement(
        std::move(authorizationSignature), std::move(challengeId), std::move(emailOtp), std::move(operationId),
        std::move(sessionToken), std::move(stepUpAccessToken), std::move(userId));
  }
  // Two Json arguments stand side by side, committedReceipt first and receipt second. Exchanging
  // them would compile, so this order has to stay matched with the client's.
  QCoro::Task<ZelvaneZ7OnboardingCommitAcknowledgement> finalizeZ7OnboardingCommitAcknowledgement(
      std::string authorizationChallengeId, Json committedReceipt, Json receipt, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId) override {
    auto client = client_;
    co_return co_await client->finalizeZ7OnboardingCommitAcknowledgement(
        std::move(authorizationChallengeId), std::move(committedReceipt), std::move(receipt), std::move(sessionToken),
        std::move(stepUpAccessToken), std::move(userId));
  }
  // The result is handed back as general Json without being parsed, so the caller has to extract
  // and check the fields it relies on. The same applies to authorizeExpiredOnboarding and
  // finalizeExpiredOnboarding.
  QCoro::Task<Json> readExpiredOnboardingCompletion(std::string operationId, std::string sessionToken,
                                                    std::optional<std::string> stepUpAccessToken,
                                                    std::string userId) override {
    auto client = client_;
    co_return co_await client->readExpiredOnboardingCompletion(std::move(operationId), std::move(sessionToken),
                                                               std::move(stepUpAccessToken), std::move(userId));
  }
  QCoro::Task<ZelvaneHeartbeatState> getUserHeartbeat(std::string sessionToken, std::string userId) override {
    auto client = client_;
    co_return co_await client->getUserHeartbeat(std::move(sessionToken), std::move(userId));
  }
  // ----- end of owner-key saga -----
  // ----- level-2 recovery -----
  QCoro::Task<ZelvaneZ7Level2ReleasePreparation> prepareZ7Level2OwnerKeyRelease(
      std::string authorizationId, std::string authorizationSignature, std::string challengeId,
      std::string sessionToken, std::optional<std::string> stepUpToken, Json targetSealingPublicJwk,
      std::string targetSigningPublicKey, std::string userId) override {
    // The authorization id comes before the signature and challenge id, whereas the authorize
    // calls in this class begin with the signature. The two target keys also differ in form: the
    // sealing key is Json, the signing key a string.
    auto client = client_;
    co_return co_await client->prepareZ7Level2OwnerKeyRelease(
        std::move(authorizationId), std::move(authorizationSignature), std::move(challengeId), std::move(sessionToken),
        std::move(stepUpToken), std::move(targetSealingPublicJwk), std::move(targetSigningPublicKey),
        std::move(userId));
  }
  // The Key Authority's response is relayed without being opened. Both level-2 calls take an
  // authorizationId, but this one takes no challenge or signature, and nothing here links it to an
  // earlier prepare; running them in order is the caller's task.
  QCoro::Task<ZelvaneZ7Level2OwnerKeyRelease> finalizeZ7Level2OwnerKeyRelease(std::string authorizationId,
                                                                              Json keyAuthorityResponse,
                                                                              std::string sessionToken,
                                                                              std::optional<std::string> stepUpToken,
                                                                              std::string userId) override {
    auto client = client_;
    co_return co_await client->finalizeZ7Level2OwnerKeyRelease(std::move(authorizationId),
                                                               std::move(keyAuthorityResponse), std::move(sessionToken),
                                                               std::move(stepUpToken), std::move(userId));
  }
  // ----- end of level-2 recovery -----
  // ----- onboarding resume -----
  QCoro::Task<ZelvaneZ7OnboardingSessionRebind> rebindZ7OnboardingOperationSession(
      std::int64_t expectedRevision, std::string operationId, std::string sessionToken,
      std::optional<std::string> stepUpAccessToken, std::string userId) override {
    auto client = client_;
    // The revision is the caller's own number and goes through unchanged: a 7 passed in is a 7
    // passed on. Nothing here rereads or raises it, so a repeat after the revision has moved needs
    // a newly read value. It is the first argument here but the fourth in
    // authorizeExpiredOnboarding.
    co_return co_await client->rebindZ7OnboardingOperationSession(expectedRevision, std::move(operationId),
                                                                  std::move(sessionToken), std::move(stepUpAccessToken),
                                                                  std::move(userId));
  }
  QCoro::Task<Json> authorizeExpiredOnboarding(std::string authorizationSignature, std::string challengeId,
                                               std::optional<std::string> emailOtp, std::int64_t expectedRevision,
                                               std::string operationId, std::string sessionToken,
                                               std::optional<std::string> stepUpAccessToken,
                                               std::string userId) override {
    auto client = client_;
    co_return co_await client->authorizeExpiredOnboarding(
        std::move(authorizationSignature), std::move(challengeId), std::move(emailOtp), expectedRevision,
        std::move(operationId), std::move(sessionToken), std::move(stepUpAccessToken), std::move(userId));
  }
  // Takes neither an operation id nor an expected revision, so the caller has to carry the
  // authorization challenge id over from the earlier step.
  QCoro::Task<Json> finalizeExpiredOnboarding(std::string authorizationChallengeId, Json receipt,
                                              std::string sessionToken, std::optional<std::string> stepUpAccessToken,
                                              std::string userId) override {
    auto client = client_;
    co_return co_await client->finalizeExpiredOnboarding(std::move(authorizationChallengeId), std::move(receipt),
                                                         std::move(sessionToken), std::move(stepUpAccessToken),
                                                         std::move(userId));
  }
  // ----- end of onboarding resume -----

 private:
  // Set once by the constructor. Shared ownership is what lets a running call hold the client
  // beyond the adapter's own life, and the pointer to const limits the overrides to the client's
  // const methods.
  std::shared_ptr<const ZelvaneApiClient> client_;
};

}  // namespace

// ----- check-in and release head: refusing defaults -----
namespace {
// Yields a task that fails with a StateError, whatever the result type. Because the throw happens
// inside a coroutine, the exception is stored in the task and rethrown on await, the same place
// where a failure of a forwarded call appears. The three similar helpers below differ in their
// message, which tells a reader of the error which group of calls refused.
template <typename T>
QCoro::Task<T> refuseCheckInCall() {
  // An empty optional names a T without constructing one, so result types need no default
  // constructor. It is never filled, so the condition below holds on every call.
  std::optional<T> none;
  if (!none) throw StateError("This app server port does not carry check-in or release-head calls.");
  // Never reached, yet needed: co_return is what makes this function a coroutine. Without it the
  // throw would escape from the call itself, before any task existed, and a caller guarding only
  // its co_await would not catch it.
  co_return std::move(*none);
}
}  // namespace

// An ordinary function that just returns the helper's task, with its parameters unnamed because
// refusing needs none of them. On a port without its own version, the call returns a task that has
// already failed, and the StateError surfaces at the caller's co_await.
QCoro::Task<ZelvaneZ7PreparedHeartbeat> Z7KeyAuthorityAppServer::prepareZ7Heartbeat(ZelvaneZ7PrepareHeartbeatRequest,
                                                                                    std::string,
                                                                                    std::optional<std::string>,
                                                                                    std::string) {
  return refuseCheckInCall<ZelvaneZ7PreparedHeartbeat>();
}
QCoro::Task<ZelvaneZ7HeartbeatCommit> Z7KeyAuthorityAppServer::finalizeZ7Heartbeat(std::string,
                                                                                   ZelvaneZ7LifecycleReceiptEnvelope,
                                                                                   std::string, std::string) {
  return refuseCheckInCall<ZelvaneZ7HeartbeatCommit>();
}
QCoro::Task<ZelvaneZ7DeathShareCommit> Z7KeyAuthorityAppServer::finalizeZ7DeathShareB(std::string, std::string,
                                                                                      ZelvaneZ7LifecycleReceiptEnvelope,
                                                                                      std::string, std::string) {
  return refuseCheckInCall<ZelvaneZ7DeathShareCommit>();
}
// Refusing instead of returning some default hold keeps a caller from believing that a hold was
// placed by a port that cannot place one.
QCoro::Task<ZelvaneZ7HeartbeatSafetyHold> Z7KeyAuthorityAppServer::putZ7HeartbeatOnSafetyHold(
    std::string, std::string, std::string, std::string, std::optional<std::string>, std::string) {
  return refuseCheckInCall<ZelvaneZ7HeartbeatSafetyHold>();
}
// A refusal here says nothing about the operation itself; callers should not read the StateError
// as meaning that the check-in is absent or unfinished.
QCoro::Task<ZelvaneZ7HeartbeatFinalReadback> Z7KeyAuthorityAppServer::getZ7HeartbeatFinalReadback(std::string,
                                                                                                  std::string,
                                                                                                  std::string) {
  return refuseCheckInCall<ZelvaneZ7HeartbeatFinalReadback>();
}
QCoro::Task<ZelvaneZ7ReleaseHeadAdoptionAuthorization> Z7KeyAuthorityAppServer::authorizeZ7ReleaseHeadAdoption(
    std::string, std::string, std::optional<std::string>, std::string, std::string, std::string,
    std::optional<std::string>, std::string) {
  return refuseCheckInCall<ZelvaneZ7ReleaseHeadAdoptionAuthorization>();
}
QCoro::Task<ZelvaneZ7ReleaseHeadAdoption> Z7KeyAuthorityAppServer::finalizeZ7ReleaseHeadAdoption(
    std::string, Json, std::string, std::optional<std::string>, std::string) {
  return refuseCheckInCall<ZelvaneZ7ReleaseHeadAdoption>();
}
// ----- end of check-in and release head -----
// ----- owner-key saga: a server outside the saga -----
namespace {

// Works like refuseCheckInCall, including the co_return that is never reached but keeps the throw
// inside the task.
template <typename T>
QCoro::Task<T> sagaCallUnavailable() {
  std::optional<T> never;
  if (!never) throw StateError("Z7 owner-key saga call is unavailable.");
  co_return std::move(*never);
}

}  // namespace

// Does not fall back to startKeyAuthorityChallenge, which has no parameter for the recovery
// authorization id: the id would be dropped unnoticed and an ordinary challenge started.
QCoro::Task<ZelvaneDeviceAuthorizationChallenge> Z7KeyAuthorityAppServer::startRecoveryAuthorizedKeyAuthorityChallenge(
    std::string, std::optional<std::string>, std::string, std::string) {
  return sagaCallUnavailable<ZelvaneDeviceAuthorizationChallenge>();
}
QCoro::Task<ZelvaneZ7OwnerKeyOperation> Z7KeyAuthorityAppServer::reserveZ7OwnerKeyOperation(
    ZelvaneZ7OwnerKeyOperationRequest, std::string, std::optional<std::string>, std::string) {
  return sagaCallUnavailable<ZelvaneZ7OwnerKeyOperation>();
}
QCoro::Task<ZelvaneZ7OwnerKeyOperation> Z7KeyAuthorityAppServer::getZ7OwnerKeyOperation(std::string, std::string,
                                                                                        std::string) {
  return sagaCallUnavailable<ZelvaneZ7OwnerKeyOperation>();
}
QCoro::Task<ZelvaneZ7SagaTransition> Z7KeyAuthorityAppServer::finalizeZ7CandidatePrepared(
    ZelvaneZ7CandidatePreparedEnvelope, std::string, std::string, std::string) {
  return sagaCallUnavailable<ZelvaneZ7SagaTransition>();
}
// The flag plays no part in the refusal, so true and false end in the same StateError.
QCoro::Task<ZelvaneZ7OwnerKeyOperationResume> Z7KeyAuthorityAppServer::getZ7OwnerKeyOperationResume(
    std::string, std::string, std::optional<std::string>, std::string, bool) {
  return sagaCallUnavailable<ZelvaneZ7OwnerKeyOperationResume>();
}
QCoro::Task<ZelvaneZ7OwnerRecoveryShareAReceipt> Z7KeyAuthorityAppServer::registerZ7OwnerRecoveryShareA(
    std::optional<std::string>, ZelvaneZ7OwnerRecoveryShareARegistration, std::string, std::optional<std::string>,
    std::string) {
  return sagaCallUnavailable<ZelvaneZ7OwnerRecoveryShareAReceipt>();
}
QCoro::Task<ZelvaneZ7CurrentOwnerKeyMaterial> Z7KeyAuthorityAppServer::getZ7CurrentOwnerKeyMaterial(std::string,
                                                                                                    std::string) {
  return sagaCallUnavailable<ZelvaneZ7CurrentOwnerKeyMaterial>();
}
QCoro::Task<ZelvaneZ7OnboardingCommitAcknowledgementAuthorization>
Z7KeyAuthorityAppServer::authorizeZ7OnboardingCommitAcknowledgement(std::string, std::string,
                                                                    std::optional<std::string>, std::string,
                                                                    std::string, std::optional<std::string>,
                                                                    std::string) {
  return sagaCallUnavailable<ZelvaneZ7OnboardingCommitAcknowledgementAuthorization>();
}
QCoro::Task<ZelvaneZ7OnboardingCommitAcknowledgement>
Z7KeyAuthorityAppServer::finalizeZ7OnboardingCommitAcknowledgement(std::string, Json, Json, std::string,
                                                                   std::optional<std::string>, std::string) {
  return sagaCallUnavailable<ZelvaneZ7OnboardingCommitAcknowledgement>();
}
// Even with a loosely typed Json result the refusal is an exception, so a caller never has to tell
// it apart from a returned document.
QCoro::Task<Json> Z7KeyAuthorityAppServer::readExpiredOnboardingCompletion(std::string, std::string,
                                                                           std::optional<std::string>, std::string) {
  return sagaCallUnavailable<Json>();
}
// Belongs to the saga group despite its name, so its error carries the saga message and not the
// check-in one.
QCoro::Task<ZelvaneHeartbeatState> Z7KeyAuthorityAppServer::getUserHeartbeat(std::string, std::string) {
  return sagaCallUnavailable<ZelvaneHeartbeatState>();
}
// ----- end of owner-key saga -----
// ----- level-2 recovery: a server outside level-2 recovery -----
namespace {

// Both level-2 calls share this text, so the message identifies the group but not which of the two
// methods was called.
template <typename T>
QCoro::Task<T> level2ReleaseCallUnavailable() {
  std::optional<T> never;
  if (!never) throw StateError("Z7 level-2 release call is unavailable.");
  co_return std::move(*never);
}

}  // namespace

QCoro::Task<ZelvaneZ7Level2ReleasePreparation> Z7KeyAuthorityAppServer::prepareZ7Level2OwnerKeyRelease(
    std::string, std::string, std::string, std::string, std::optional<std::string>, Json, std::string, std::string) {
  return level2ReleaseCallUnavailable<ZelvaneZ7Level2ReleasePreparation>();
}
// Refuses on its own, without regard to the prepare call. A port that supports the release has to
// override both methods, or the flow would stop after preparation.
QCoro::Task<ZelvaneZ7Level2OwnerKeyRelease> Z7KeyAuthorityAppServer::finalizeZ7Level2OwnerKeyRelease(
    std::string, Json, std::string, std::optional<std::string>, std::string) {
  return level2ReleaseCallUnavailable<ZelvaneZ7Level2OwnerKeyRelease>();
}
// ----- end of level-2 recovery -----
// ----- onboarding resume: a server outside onboarding resume -----
namespace {

// Instantiated once for a typed session rebind and twice for Json; the optional inside lets one
// body serve both kinds of result.
template <typename T>
QCoro::Task<T> onboardingResumeCallUnavailable() {
  std::optional<T> never;
  if (!never) throw StateError("Z7 onboarding resume call is unavailable.");
  co_return std::move(*never);
}

}  // namespace

// The revision is not looked at before refusing. A stale number and a current one give the same
// StateError, which therefore must not be taken for a revision conflict.
QCoro::Task<ZelvaneZ7OnboardingSessionRebind> Z7KeyAuthorityAppServer::rebindZ7OnboardingOperationSession(
    std::int64_t, std::string, std::string, std::optional<std::string>, std::string) {
  return onboardingResumeCallUnavailable<ZelvaneZ7OnboardingSessionRebind>();
}
QCoro::Task<Json> Z7KeyAuthorityAppServer::authorizeExpiredOnboarding(std::string, std::string,
                                                                      std::optional<std::string>, std::int64_t,
                                                                      std::string, std::string,
                                                                      std::optional<std::string>, std::string) {
  return onboardingResumeCallUnavailable<Json>();
}
QCoro::Task<Json> Z7KeyAuthorityAppServer::finalizeExpiredOnboarding(std::string, Json, std::string,
                                                                     std::optional<std::string>, std::string) {
  return onboardingResumeCallUnavailable<Json>();
}
// ----- end of onboarding resume -----

std::shared_ptr<Z7KeyAuthorityAppServer> createZ7KeyAuthorityAppServer(std::shared_ptr<const ZelvaneApiClient> client) {
  // The caller's reference is moved into the adapter. If it was the last one, the client now lives
  // until the adapter and any call still running have let go of it. The result converts to the
  // port type, so users see only the port's methods.
  return std::make_shared<ApiClientAppServer>(std::move(client));
}

}  // namespace zelvane
