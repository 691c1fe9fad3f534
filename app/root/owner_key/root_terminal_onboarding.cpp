/*
 * Carries out the Key Authority work of an onboarding on safety hold without leaning on the root
 * while it waits. The members copy the service handles and the alive token out of the root
 * context, then return a free coroutine that owns its arguments. Both completions wrap their work
 * in an action for runMounted, which checks the session, reads the runtime state, builds the
 * mount, runs the action and disposes the mount. The clean-up hands these completions to its
 * service as callbacks, so a mount is built only when the service calls one.
 */
#include "app/root/owner_key/root_terminal_onboarding.h"

#include <exception>
#include <map>
#include <optional>
#include <utility>

#include "app/api/client/zelvane_api_exception.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/auth/zelvane_z2_email_otp_completion.h"
#include "app/core/errors.h"
#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/key_authority/onboarding/z7_terminal_onboarding.h"
#include "app/key_authority/onboarding/z7_terminal_onboarding_completion.h"
#include "app/key_authority/z7_key_authority_mount.h"
#include "app/vault_crypto/release/vault_release_protocol_router.h"

namespace zelvane {

namespace {

// What a terminal mount needs of the root's services, copied when the work
// starts: nothing of the root is read after the first wait.
struct TerminalMountNeeds {
  // Not owned, so holding it does not keep the runtime alive. Null is accepted here and ends in
  // the exact-session refusal.
  ZelvaneDeviceBoundSessionRuntime* sessionRuntime = nullptr;
  std::shared_ptr<const Z7KeyAuthorityMountServices> keyAuthorityMount;
  std::shared_ptr<Z7ExpiredOnboardingServer> expiredOnboardingServer;
  // Takes the session token first and the user id second; both are strings, so a swap would still
  // compile.
  std::function<QCoro::Task<ZelvaneZ7RuntimeReadback>(std::string, std::string)> readZ7RuntimeReadback;
};

// Reads the root, so it has to run in the member call itself, before a coroutine can suspend.
TerminalMountNeeds needsOf(const RootServices& services) {
  return TerminalMountNeeds{services.sessionRuntime, services.keyAuthorityMount, services.expiredOnboardingServer,
                            services.readZ7RuntimeReadback};
}

// Needed after each wait in runMounted, as the root may have been disposed while the coroutine was
// suspended.
void requireAlive(const std::shared_ptr<RootAliveToken>& alive) {
  if (!alive->isAlive()) throw ZelvaneVaultSessionSupersededException();
}

void requireExactSession(const ZelvaneDeviceBoundSessionRuntime* runtime,
                         const std::optional<ZelvaneRuntimeSession>& session, const std::string& sessionToken,
                         const std::string& userId) {
  // The order matters: the null and empty tests guard the dereferences after them. Token and user
  // id are compared as they come, so a token with a trailing blank is refused.
  if (!runtime || !session || !runtime->matchesRuntimeSession(*session, true) || session->userId() != userId ||
      session->sessionToken() != sessionToken) {
    throw ZelvaneApiConfigurationException(kZ7TerminalRetryRequiresExactSession);
  }
}

// Parameters are taken by value because the coroutine frame has to own them across its waits.
QCoro::Task<void> runMounted(TerminalMountNeeds needs, std::shared_ptr<RootAliveToken> alive,
                             Z7TerminalMountedAction action, Z7TerminalSessionCheck requireCurrentSession,
                             std::string sessionToken, std::string userId) {
  // Thrown inside the coroutine, so the error reaches the caller through the task.
  if (!requireCurrentSession) throw StateError("The terminal mount requires a session check.");
  requireCurrentSession();
  ZelvaneDeviceBoundSessionRuntime* runtime = needs.sessionRuntime;
  std::optional<ZelvaneRuntimeSession> session;
  if (runtime) {
    session = runtime->currentSession();
    // Only a locked vault leads to a restore; a signed-out runtime leaves the session empty and is
    // refused below.
    if (!session && runtime->vaultLocked()) {
      session = co_await runtime->restorePersistedSessionForLifecycleAction();
      // Stands between the wait and the next use of the raw runtime pointer.
      requireAlive(alive);
    }
  }
  requireCurrentSession();
  // From here on the session is known to be present, which the dereference at the mount relies on.
  requireExactSession(runtime, session, sessionToken, userId);
  // Tested after the session, so a wrong session is reported as such even when services are absent
  // too.
  if (!needs.keyAuthorityMount || !needs.readZ7RuntimeReadback) {
    throw StateError(kZ7TerminalOnboardingServicesUnavailable);
  }

  const ZelvaneZ7RuntimeReadback readback = co_await needs.readZ7RuntimeReadback(sessionToken, userId);
  requireAlive(alive);
  requireCurrentSession();

  // The shared services are const, so the mount gets a copy of its own to move from.
  Z7KeyAuthorityMountServices mountServices = *needs.keyAuthorityMount;
  std::shared_ptr<MountedZ7TerminalOnboardingSafetyHoldCompletion> mounted =
      co_await mountZ7TerminalOnboardingSafetyHoldCompletion(std::move(mountServices), needs.expiredOnboardingServer,
                                                             readback, *session);
  std::exception_ptr failure;
  try {
    // The mount exists by now, so these checks sit inside the try: a throw ahead of it would skip
    // the disposal.
    requireAlive(alive);
    requireCurrentSession();
    co_await action(*mounted);
    // Even an action that succeeded ends in an error if the root or the session went away
    // meanwhile.
    requireAlive(alive);
    requireCurrentSession();
  } catch (...) {
    failure = std::current_exception();
  }
  // Disposal is explicit because an action may have kept a pointer to the mount's runtime, which
  // would then outlive this frame.
  mounted->dispose();
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<Z7TerminalOnboardingSafetyHoldCompletionResult> runPendingSafetyHold(
    TerminalMountNeeds needs, std::shared_ptr<RootAliveToken> alive, Z7PendingHoldCompletionRequest request) {
  // The action returns no value, so its result leaves through this slot, which the closure and
  // this frame share.
  auto result = std::make_shared<std::optional<Z7TerminalOnboardingSafetyHoldCompletionResult>>();
  // Copied, not moved: the request's session check, token and user id are still read for
  // runMounted below.
  auto held = std::make_shared<const Z7PendingHoldCompletionRequest>(request);
  // The lambda is a coroutine that reads its captures through the closure, which runMounted keeps
  // in its frame until the action has ended.
  Z7TerminalMountedAction action =
      [result, held](MountedZ7TerminalOnboardingSafetyHoldCompletion& mounted) -> QCoro::Task<void> {
    Z7PendingHoldCompletionRequest copy = *held;
    Z7TerminalOnboardingSafetyHoldCompletionResult done =
        co_await mounted.terminalCompletion()->completePending(std::move(copy));
    result->emplace(std::move(done));
  };
  co_await runMounted(std::move(needs), std::move(alive), std::move(action), request.requireCurrentSession,
                      request.sessionToken, request.userId);
  // The slot is filled here, since runMounted returns normally only after the action has finished.
  Z7TerminalOnboardingSafetyHoldCompletionResult out = std::move(result->value());
  co_return out;
}

QCoro::Task<ZelvaneZ7ExpiredOnboardingCompletion> runExpiredOnboarding(TerminalMountNeeds needs,
                                                                       std::shared_ptr<RootAliveToken> alive,
                                                                       Z7ExpiredCompletionRequest request) {
  // Same shared slot as in the pending replay, for the same reason.
  auto result = std::make_shared<std::optional<ZelvaneZ7ExpiredOnboardingCompletion>>();
  auto held = std::make_shared<const Z7ExpiredCompletionRequest>(request);
  Z7TerminalMountedAction action =
      [result, held](MountedZ7TerminalOnboardingSafetyHoldCompletion& mounted) -> QCoro::Task<void> {
    Z7ExpiredCompletionRequest copy = *held;
    ZelvaneZ7ExpiredOnboardingCompletion done = co_await mounted.expiredCompletion()->complete(std::move(copy));
    result->emplace(std::move(done));
  };
  co_await runMounted(std::move(needs), std::move(alive), std::move(action), request.requireCurrentSession,
                      request.sessionToken, request.userId);
  ZelvaneZ7ExpiredOnboardingCompletion out = std::move(result->value());
  co_return out;
}

// The service is the call's own: it lives in this frame until the reconcile
// ends.
QCoro::Task<void> runReconcile(Z7TerminalOnboardingSafetyHoldCleanupService service,
                               Z7TerminalOnboardingSafetyHoldCleanupService::ReconcileRequest request) {
  // Awaited here, not returned, so that the service is not destroyed while its reconcile is
  // suspended.
  co_await service.reconcile(std::move(request));
}

}  // namespace

QCoro::Task<void> RootTerminalOnboarding::withMountedZ7TerminalOnboardingSafetyHoldCompletion(
    Z7TerminalMountedAction action, std::function<void()> requireCurrentSession, std::string sessionToken,
    std::string userId) {
  // The context is read before the task exists, and the task keeps no reference to this object.
  return runMounted(needsOf(context_.services), context_.alive, std::move(action), std::move(requireCurrentSession),
                    std::move(sessionToken), std::move(userId));
}

QCoro::Task<Z7TerminalOnboardingSafetyHoldCompletionResult> RootTerminalOnboarding::completePendingSafetyHold(
    Z7PendingHoldCompletionRequest request) {
  return runPendingSafetyHold(needsOf(context_.services), context_.alive, std::move(request));
}

QCoro::Task<ZelvaneZ7ExpiredOnboardingCompletion> RootTerminalOnboarding::completeExpiredOnboarding(
    Z7ExpiredCompletionRequest request) {
  return runExpiredOnboarding(needsOf(context_.services), context_.alive, std::move(request));
}

QCoro::Task<void> RootTerminalOnboarding::cleanUpTerminalOnboarding(Z7TerminalOnboardingCleanupRequest request) {
  const RootServices& services = context_.services;
  // This is no coroutine, so the error leaves the call directly. The runtime and the readback are
  // not tested here: a hold cleaned without a mount never needs them, and runMounted refuses when
  // one does.
  if (!services.keyAuthorityMount || !services.keyAuthorityMount->appServer || !services.z7AuthorizedOwnerKeyStore ||
      !services.z7OwnerKeyOperationJournal || !services.expiredOnboardingJournal) {
    throw StateError(kZ7TerminalOnboardingServicesUnavailable);
  }
  // The two completions hold copies of what they need, never the root.
  const TerminalMountNeeds needs = needsOf(services);
  const std::shared_ptr<RootAliveToken> alive = context_.alive;
  // Captures by value and copies the needs on each call, so the service may call it after this
  // member has returned.
  Z7PendingHoldCompletionAction pending = [needs, alive](Z7PendingHoldCompletionRequest r) {
    return runPendingSafetyHold(needs, alive, std::move(r));
  };
  Z7ExpiredCompletionAction expired = [needs, alive](Z7ExpiredCompletionRequest r) {
    return runExpiredOnboarding(needs, alive, std::move(r));
  };
  Z7TerminalOnboardingSafetyHoldCleanupService service(
      services.keyAuthorityMount->appServer, services.z7AuthorizedOwnerKeyStore, services.z7OwnerKeyOperationJournal,
      std::move(pending), std::move(expired), services.expiredOnboardingJournal);
  Z7TerminalOnboardingSafetyHoldCleanupService::ReconcileRequest reconcile;
  reconcile.candidateOwnerKeyId = std::move(request.candidateOwnerKeyId);
  reconcile.emailOtpResolver = zelvaneChallengeEmailOtpResolver(std::move(request.emailOtpResolver));
  reconcile.operationId = std::move(request.operationId);
  reconcile.requireCurrentSession = std::move(request.requireCurrentSession);
  reconcile.sessionToken = std::move(request.sessionToken);
  reconcile.stepUpAccessToken = std::move(request.stepUpAccessToken);
  reconcile.userId = std::move(request.userId);
  return runReconcile(std::move(service), std::move(reconcile));
}

std::function<QCoro::Task<void>(Z7TerminalOnboardingCleanupRequest)>
RootTerminalOnboarding::terminalOnboardingCleanup() {
  // The object is needed only when the hook is called; a clean-up already under way works on its
  // copies.
  return [this](Z7TerminalOnboardingCleanupRequest request) { return cleanUpTerminalOnboarding(std::move(request)); };
}

}  // namespace zelvane
