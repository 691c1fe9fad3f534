/*
 * Resolves a check-in's starting tokens first, then hands the same request on to the wrapped entry
 * with those tokens written over its own.
 */
#include "app/heartbeat/z7_heartbeat_owner_confirmation.h"

namespace zelvane {

namespace {
// The parameters are taken by value, so the coroutine's frame owns its callables and request and
// does not depend on the wrapping lambda after a suspension.
QCoro::Task<VaultReleaseHeartbeatExecution> confirmed(Z7HeartbeatEntry entry,
                                                      ZelvaneZ2EmailOtpResolverPtr defaultEmailOtpResolver,
                                                      Z7HeartbeatInitialCredentialsResolver initialCredentials,
                                                      VaultReleaseHeartbeatRequest request) {
  // If this await throws, the exception leaves through the returned task and the entry is not
  // started.
  const Z7HeartbeatInitialCredentials initial =
      co_await initialCredentials(request.userId, request.sessionToken, request.stepUpAccessToken);
  request.sessionToken = initial.sessionToken;
  request.stepUpAccessToken = initial.stepUpAccessToken;
  if (!request.emailOtpResolver) request.emailOtpResolver = defaultEmailOtpResolver;
  co_return co_await entry(std::move(request));
}
}  // namespace

Z7HeartbeatEntry z7HeartbeatWithOwnerConfirmation(Z7HeartbeatEntry entry,
                                                  ZelvaneZ2EmailOtpResolverPtr defaultEmailOtpResolver,
                                                  Z7HeartbeatInitialCredentialsResolver initialCredentials) {
  return [entry, defaultEmailOtpResolver, initialCredentials](VaultReleaseHeartbeatRequest request) {
    return confirmed(entry, defaultEmailOtpResolver, initialCredentials, std::move(request));
  };
}

}  // namespace zelvane
