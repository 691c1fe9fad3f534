/*
 * Each method hands one check-in operation to one of two shared objects: the app server for the
 * heartbeat state and the final readback, the Key Authority callbacks for the run, its
 * credentials, commit recovery and release head adoption. Every method first copies the shared
 * pointer it needs into its own coroutine frame, then awaits the call on that copy. No method
 * catches anything, so a failure raised by the callee reaches the awaiting caller as it was
 * raised. Nothing is written to the object after construction, and the methods need no order among
 * themselves.
 */
#include "app/heartbeat/z7_heartbeat_authority.h"

#include "app/key_authority/z7_key_authority_app_server.h"
#include "app/key_authority/z7_key_authority_callbacks.h"

namespace zelvane {

MountedZ7HeartbeatAuthority::MountedZ7HeartbeatAuthority(std::shared_ptr<Z7KeyAuthorityAppServer> appServer,
                                                         std::shared_ptr<const Z7KeyAuthorityCallbacks> callbacks)
    : appServer_(std::move(appServer)), callbacks_(std::move(callbacks)) {}

std::shared_ptr<MountedZ7HeartbeatAuthority> MountedZ7HeartbeatAuthority::create(
    std::shared_ptr<const ZelvaneApiClient> client, std::shared_ptr<const Z7KeyAuthorityCallbacks> callbacks) {
  // The client goes only into the app server made here; the callbacks are stored as given, not
  // built on that server.
  return std::make_shared<MountedZ7HeartbeatAuthority>(createZ7KeyAuthorityAppServer(std::move(client)),
                                                       std::move(callbacks));
}

QCoro::Task<Z7HeartbeatExecutionResult> MountedZ7HeartbeatAuthority::runHeartbeat(Z7HeartbeatRunRequest request) {
  // The local copy keeps the callbacks alive across the suspension below, even if this port is
  // destroyed while the run is pending. After resuming, the coroutine reads no member.
  const std::shared_ptr<const Z7KeyAuthorityCallbacks> callbacks = callbacks_;
  co_return co_await callbacks->runHeartbeat(std::move(request));
}

QCoro::Task<Z7HeartbeatRunCredentials> MountedZ7HeartbeatAuthority::resolveRunCredentials(
    Z7HeartbeatRunCredentials current, Duration minimumSessionValidity, Duration minimumStepUpValidity,
    std::string userId) {
  const std::shared_ptr<const Z7KeyAuthorityCallbacks> callbacks = callbacks_;
  co_return co_await callbacks->resolveHeartbeatRunCredentials(std::move(current), minimumSessionValidity,
                                                               minimumStepUpValidity, std::move(userId));
}

QCoro::Task<std::optional<ZelvaneKeyAuthorityHeartbeatStatus>>
MountedZ7HeartbeatAuthority::readKeyAuthorityHeartbeatStatus(std::string sessionToken, std::string userId) {
  const std::shared_ptr<Z7KeyAuthorityAppServer> server = appServer_;
  // A failed read is raised here, so an empty result means that the state was read and had no such
  // part, not that the read failed.
  const ZelvaneHeartbeatState state = co_await server->getUserHeartbeat(std::move(sessionToken), std::move(userId));
  co_return state.keyAuthorityHeartbeat;
}

QCoro::Task<void> MountedZ7HeartbeatAuthority::confirmSessionIsCurrent(std::string sessionToken, std::string userId) {
  const std::shared_ptr<Z7KeyAuthorityAppServer> server = appServer_;
  // The answer is dropped because completing is the whole result. The exception carries the
  // reason, and an unrelated failed request raises too, so callers have to look at it before
  // concluding that the session has ended.
  co_await server->getUserHeartbeat(std::move(sessionToken), std::move(userId));
}

QCoro::Task<ZelvaneZ7HeartbeatFinalReadback> MountedZ7HeartbeatAuthority::readFinalHeartbeat(std::string operationId,
                                                                                             std::string sessionToken,
                                                                                             std::string userId) {
  const std::shared_ptr<Z7KeyAuthorityAppServer> server = appServer_;
  co_return co_await server->getZ7HeartbeatFinalReadback(std::move(operationId), std::move(sessionToken),
                                                         std::move(userId));
}

QCoro::Task<bool> MountedZ7HeartbeatAuthority::recoverKeyAuthorityHeartbeatCommit(
    std::string stepUpAccessToken, std::string keyAuthorityCommitBodyBase64Url,
    std::string keyAuthorityCommitBodySha256, std::string sessionToken, std::string ownerId) {
  const std::shared_ptr<const Z7KeyAuthorityCallbacks> callbacks = callbacks_;
  // All five arguments are strings, so a swapped pair would still compile; keep them in the order
  // the callbacks declare.
  co_return co_await callbacks->recoverKeyAuthorityHeartbeatCommit(
      std::move(stepUpAccessToken), std::move(keyAuthorityCommitBodyBase64Url), std::move(keyAuthorityCommitBodySha256),
      std::move(sessionToken), std::move(ownerId));
}

QCoro::Task<ZelvaneZ7ReleaseHeadAdoption> MountedZ7HeartbeatAuthority::adoptKeyAuthorityReleaseHead(
    ZelvaneEmailOtpResolver emailOtpResolver, std::string idempotencyKey, std::string operationId,
    std::string sessionToken, std::string stepUpAccessToken, std::string userId) {
  const std::shared_ptr<const Z7KeyAuthorityCallbacks> callbacks = callbacks_;
  co_return co_await callbacks->adoptKeyAuthorityReleaseHead(std::move(emailOtpResolver), std::move(idempotencyKey),
                                                             std::move(operationId), std::move(sessionToken),
                                                             std::move(stepUpAccessToken), std::move(userId));
}

}  // namespace zelvane
