/*
 * Carries out the owner-key flows the root starts for a session (finishing a level-2 recovery,
 * abandoning an onboarding, initializing an owner key) and leads the user back to an unfinished
 * completion. The public methods hand copied values to free coroutines, because the root may be
 * disposed while these wait. Each coroutine opens a Key Authority mount through the functions in
 * RootLevel2CompletionMounts and, inside the mounted action, builds a short-lived orchestration
 * service from the mounted callbacks. The level-2 path also holds a session continuation for its
 * whole run and closes it at the end, on success and on failure. Constructing the object hooks the
 * resume steps into the session bootstrap.
 */
#include "app/root/owner_key/root_level2_completion.h"

#include <exception>
#include <map>
#include <utility>

#include <QString>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/api/zelvane_api_client.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/auth/session/zelvane_initialization_session_continuation.h"
#include "app/auth/zelvane_z2_email_otp_completion.h"
#include "app/core/errors.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/key_authority/level2/z7_level2_continuation_record.h"
#include "app/key_authority/level2/z7_level2_owner_key_recovery.h"
#include "app/key_authority/onboarding/z7_onboarding_abandonment.h"
#include "app/key_authority/owner_key/z7_owner_key_orchestration_service.h"
#include "app/key_authority/z7_key_authority_app_server.h"
#include "app/key_authority/z7_key_authority_mount.h"
#include "app/root/owner_key/root_key_authority_mount.h"
#include "app/root/session/root_lease_renewal.h"
#include "app/screen_kit/frame_scheduler.h"
#include "app/screen_kit/root_navigator.h"
#include "app/vault_crypto/release/key_authority_bridge_exception.h"
#include "app/vault_crypto/release/vault_release_protocol_router.h"
#include "app/vault_crypto/release/vault_release_services.h"

namespace zelvane {

namespace {

// A record member the completion needs: present and not blank.
std::string requiredMember(const std::optional<std::string>& member) {
  // Trimming serves the test only: "  " is refused, while " a " passes and is returned with its
  // spaces, so the identifier goes on exactly as it was recorded.
  if (!member || trimZelvaneText(*member).empty()) throw ZelvaneApiConfigurationException(kZ7Level2BindingIncomplete);
  return *member;
}

// What a flow needs of the root's services, copied when it starts: nothing
// of the root is read after the first wait.
struct OwnerKeyNeeds {
  std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> ownerKeys;
  std::shared_ptr<Z7OwnerKeyOperationJournal> operationJournal;
  std::shared_ptr<Z7ExpiredOnboardingJournal> expiredOnboardingJournal;
  std::shared_ptr<Z7KeyAuthorityAppServer> appServer;
  // These two are borrowed, unlike the shared pointers above, so their owner has to keep them
  // alive until the flow has ended.
  VaultTimeLockProvider* timeLockProvider = nullptr;
  SecureRandom* random = nullptr;
};

// Takes the snapshot and refuses to start a flow with a required service missing. The two journals
// are copied as they are and may be null.
OwnerKeyNeeds ownerKeyNeedsOf(const RootServices& services) {
  OwnerKeyNeeds needs;
  needs.ownerKeys = services.z7AuthorizedOwnerKeyStore;
  needs.operationJournal = services.z7OwnerKeyOperationJournal;
  needs.expiredOnboardingJournal = services.expiredOnboardingJournal;
  // The mount supplies both the app server and the random source, so without it both stay null and
  // the check below throws.
  if (services.keyAuthorityMount) {
    needs.appServer = services.keyAuthorityMount->appServer;
    needs.random = services.keyAuthorityMount->random;
  }
  needs.timeLockProvider = services.z7OwnerRecoveryTimeLockProvider;
  if (!needs.ownerKeys || !needs.appServer || !needs.random || !needs.timeLockProvider) {
    throw StateError(kZ7Level2CompletionServicesUnavailable);
  }
  return needs;
}

// The server is a separate argument because the level-2 path brings one bound to its continuation,
// while the other flows pass the root's own. The service is given references to the borrowed
// members of needs, so it must not outlive what they point to.
Z7OwnerKeyOrchestrationService serviceOf(const OwnerKeyNeeds& needs, std::shared_ptr<Z7KeyAuthorityAppServer> server,
                                         std::shared_ptr<Z7KeyAuthorityCallbacks> callbacks,
                                         Z7OwnerKeyOrchestrationService::Options options) {
  return Z7OwnerKeyOrchestrationService(std::move(server), std::move(callbacks), needs.ownerKeys,
                                        *needs.timeLockProvider, *needs.random, std::move(options));
}

// Used by initialization and abandonment. The level-2 recovery passes empty options instead and
// keeps its progress through the read and write functions of its request.
Z7OwnerKeyOrchestrationService::Options journalsOf(const OwnerKeyNeeds& needs) {
  Z7OwnerKeyOrchestrationService::Options options;
  options.operationJournal = needs.operationJournal;
  options.expiredOnboardingJournal = needs.expiredOnboardingJournal;
  return options;
}

// The continuation check of a level-2 completion: the root alive, the
// captured generation current and the continuation's session (vault-locked
// ones included) still there.
std::function<void()> continuationCheck(std::shared_ptr<RootAliveToken> alive, const RootContext* context,
                                        std::int64_t generation,
                                        std::shared_ptr<const ZelvaneInitializationSessionContinuation> continuation) {
  return [alive, context, generation, continuation] {
    // The order matters: the context is a plain pointer that may dangle once the root is gone, so
    // the alive token is asked first and short-circuits the rest. Passing true accepts a session
    // whose vault is locked.
    if (!alive->isAlive() || !context->isCurrentGeneration(generation) || !continuation->resolveCurrentSession(true)) {
      throw ZelvaneVaultSessionSupersededException();
    }
  };
}

// Runs with the client that withInitializationSessionContinuation hands out. It takes its
// arguments by value, since the coroutine is suspended while the caller's frame moves on.
QCoro::Task<void> runLevel2Recovery(OwnerKeyNeeds needs, RootLevel2CompletionMounts mounts,
                                    std::shared_ptr<Z7Level2ContinuationJournal> journal, KeyAuthorityBridge* bridge,
                                    ZelvaneApiClient scoped, Z7Level2RecoveryRequest request, std::string triggerId,
                                    std::function<void()> check) {
  auto server = createZ7KeyAuthorityAppServer(std::make_shared<const ZelvaneApiClient>(std::move(scoped)));
  // Both functions are keyed by the same trigger id, so a candidate continuation written in one
  // run is what a later run for that trigger reads back.
  request.readContinuation = [journal, triggerId]() { return journal->readCandidateContinuation(triggerId); };
  request.writeContinuation = [journal, triggerId](Z7Level2CandidateContinuation continuation) {
    return journal->writeCandidateContinuation(triggerId, std::move(continuation));
  };
  // Shared and constant, so that the action can be copied into a std::function and the request
  // stays in place while the mount is being prepared.
  auto held = std::make_shared<const Z7Level2RecoveryRequest>(std::move(request));
  RootLevel2CompletionMounts::KeyAuthorityAction action =
      [needs, server, bridge, held](MountedZ7KeyAuthorityCallbacks& mounted) -> QCoro::Task<void> {
    // Can be built only here, since the callbacks exist once the authority is mounted. The service
    // is local to the action and is gone before the mount is given back.
    const Z7OwnerKeyOrchestrationService service = serviceOf(needs, server, mounted.callbacks(), {});
    // The held request is const and the service takes its argument by move, so it gets its own
    // copy.
    Z7Level2RecoveryRequest copy = *held;
    co_await service.recoverLevel2OwnerKey(*bridge, std::move(copy));
  };
  const std::string sessionToken = held->sessionToken;
  const std::string userId = held->userId;
  // The final true allows a locked vault. It matches the continuation check, which also accepts
  // vault-locked sessions; with false here, the two would disagree about such a session.
  co_await mounts.withMountedZ7KeyAuthority(std::move(action), std::move(check), sessionToken, userId, true);
}

// Validates the record, copies what it needs from the root, opens the continuation, runs the
// recovery under it and then cleans up. Everything before the continuation may simply throw, as
// there is nothing to close yet.
QCoro::Task<void> runCompletion(RootContext* context, RootLeaseRenewal* leaseRenewal, RootLevel2CompletionMounts mounts,
                                Z7Level2RecoveryRecord record, ZelvaneRuntimeSession session,
                                std::string freshAccessToken, std::string newPassword) {
  auto failureObserver = std::make_shared<ZelvaneAuthFlowFailureObserver>(currentZelvaneAuthFlowObservation(),
                                                                          ZelvaneAuthFlowStage::z7RecipientReadKey);
  Z7Level2RecoveryRequest request;
  // The five members are checked before any service is touched, so a record lacking one of them
  // fails without a request or a mount.
  request.recoveryAuthorizationId = requiredMember(record.authorizationId());
  request.operationId = requiredMember(record.operationId());
  request.idempotencyKey = requiredMember(record.idempotencyKey());
  request.candidateAuthorityOwnerKeyId = requiredMember(record.candidateAuthorityOwnerKeyId());
  request.authorityBindingSha256 = requiredMember(record.authorityBindingSha256());
  // Captured before the first wait. If a logout raises the generation from 4 to 5 meanwhile, the
  // check still compares with 4 and stops the flow.
  const std::int64_t generation = context->authenticationGeneration;
  // The recovery belongs to the user in the record; a session of another user must not complete
  // it.
  if (session.userId() != record.userId()) throw ZelvaneApiConfigurationException(kZ7RequiresExactSession);

  const RootServices& services = context->services;
  ZelvaneDeviceBoundSessionRuntime* runtime = services.sessionRuntime;
  if (!runtime || !services.apiClient || !services.z7Level2RecoveryJournal || !services.z7Level2KeyAuthorityBridge ||
      !mounts.withMountedZ7KeyAuthority) {
    throw StateError(kZ7Level2CompletionServicesUnavailable);
  }
  const OwnerKeyNeeds needs = ownerKeyNeedsOf(services);
  // Copied by value, so the client stays usable if the root drops its services during the wait.
  const ZelvaneApiClient client = *services.apiClient;
  const auto journal = services.z7Level2RecoveryJournal;
  KeyAuthorityBridge* bridge = services.z7Level2KeyAuthorityBridge;
  const std::shared_ptr<RootAliveToken> alive = context->alive;

  std::shared_ptr<ZelvaneInitializationSessionContinuation> continuation =
      runtime->beginInitializationContinuation(session, false);
  // A null continuation means that this session can no longer be continued. It is reported with
  // the same exception as a later failed check, so callers handle one case.
  if (!continuation) throw ZelvaneVaultSessionSupersededException();
  const std::function<void()> check = continuationCheck(alive, context, generation, continuation);

  request.failureObserver = std::move(failureObserver);
  // Copied here and moved on the next line, in that order: both fields carry the same fresh token,
  // and moving first would leave this one empty.
  request.keyAuthorityAccessToken = freshAccessToken;
  request.stepUpAccessToken = std::move(freshAccessToken);
  request.targetClientInstallId = record.targetClientInstallId();
  request.newPassword = std::move(newPassword);
  request.sessionToken = session.sessionToken();
  request.userId = record.userId();

  std::exception_ptr failure;
  try {
    // Looks up the token at each call, so a session replaced during the flow gives its new token.
    // The check must come first: it throws when there is no current session, which keeps the
    // dereference below it valid.
    std::function<std::string()> tokenResolver = [check, continuation] {
      check();
      return continuation->resolveCurrentSession(true)->sessionToken();
    };
    // Holds everything by value, because it runs after this function has suspended. The request is
    // copied for each run, so the closure itself stays unchanged.
    auto operation = [needs, mounts, journal, bridge, request, triggerId = record.triggerId(),
                      check](ZelvaneApiClient scoped) {
      return runLevel2Recovery(needs, mounts, journal, bridge, std::move(scoped), request, triggerId, check);
    };
    co_await client.withInitializationSessionContinuation(record.userId(), session.sessionToken(),
                                                          std::move(tokenResolver), std::move(operation));
  } catch (...) {
    // Kept instead of rethrown at once, so that the continuation is closed and the held-back
    // activity is flushed on both paths before the error goes on.
    failure = std::current_exception();
  }
  continuation->close();
  // The lease renewal is reached through a plain pointer that belongs to the root, so it is used
  // only while the root is alive. It gets the captured generation, which lets activity of an older
  // session be told from that of the current one.
  if (alive->isAlive()) leaseRenewal->flushSuppressedHumanActivity(generation, session);
  if (failure) std::rethrow_exception(failure);
}

// Uses a mount of its own kind, whose action receives abandonment callbacks instead of the
// owner-key ones. The missing-mount error is thrown inside the coroutine and so arrives when the
// task is awaited.
QCoro::Task<void> runAbandonment(OwnerKeyNeeds needs, RootLevel2CompletionMounts mounts,
                                 Z7OnboardingAbandonmentRequest request) {
  if (!mounts.withMountedZ7OnboardingAbandonmentAuthority) throw StateError(kZ7Level2CompletionServicesUnavailable);
  auto held = std::make_shared<const Z7OnboardingAbandonmentRequest>(request);
  RootLevel2CompletionMounts::AbandonmentAction action =
      [needs, held](MountedZ7OnboardingAbandonmentAuthority& mounted) -> QCoro::Task<void> {
    Z7OwnerKeyOrchestrationService::Options options = journalsOf(needs);
    options.abandonmentCallbacks = mounted.callbacks();
    // The abandonment reaches the Key Authority through its own callbacks
    // only: the service is given none of the owner-key callbacks.
    const Z7OwnerKeyOrchestrationService service = serviceOf(needs, needs.appServer, nullptr, std::move(options));
    co_await service.abandonInterruptedOnboarding(zelvaneChallengeEmailOtpResolver(held->emailOtpResolver),
                                                  held->operation, held->requireCurrentSession, held->sessionToken,
                                                  held->stepUpAccessToken, held->userId);
  };
  // The request is read again here, which works because the action holds its own copy.
  co_await mounts.withMountedZ7OnboardingAbandonmentAuthority(std::move(action), request.requireCurrentSession,
                                                              request.sessionToken, request.userId);
}

// Picks one of three service calls from the pending state in the request. The mounted action
// returns nothing, so the result travels through a shared optional that outlives the action.
QCoro::Task<VaultReleaseInitializationResult> runInitialization(OwnerKeyNeeds needs, RootLevel2CompletionMounts mounts,
                                                                Z7OwnerKeyInitializationRequest request) {
  if (!mounts.withMountedZ7KeyAuthority) throw StateError(kZ7Level2CompletionServicesUnavailable);
  auto held = std::make_shared<const Z7OwnerKeyInitializationRequest>(request);
  auto result = std::make_shared<std::optional<VaultReleaseInitializationResult>>();
  RootLevel2CompletionMounts::KeyAuthorityAction action =
      [needs, held, result](MountedZ7KeyAuthorityCallbacks& mounted) -> QCoro::Task<void> {
    const Z7OwnerKeyOrchestrationService service =
        serviceOf(needs, needs.appServer, mounted.callbacks(), journalsOf(needs));
    const Z7OwnerKeyInitializationRequest& r = *held;
    ZelvaneEmailOtpResolver resolver = zelvaneChallengeEmailOtpResolver(r.emailOtpResolver);
    // Comes first on purpose: a request to reconcile is followed even when pending ids are also
    // set.
    if (r.reconcileCurrent) {
      result->emplace(co_await service.reconcileCommittedOnboarding(
          std::move(resolver), r.password, r.requireCurrentSession, r.sessionToken, r.stepUpAccessToken, r.userId));
    } else if (r.pendingOnboardingOperationId && r.pendingOnboardingCandidateOwnerKeyId) {
      result->emplace(co_await service.resumeInterruptedOnboarding(
          *r.pendingOnboardingCandidateOwnerKeyId, std::move(resolver), *r.pendingOnboardingOperationId, r.password,
          r.requireCurrentSession, r.sessionToken, r.stepUpAccessToken, r.userId));
    } else if (r.pendingOnboardingOperationId || r.pendingOnboardingCandidateOwnerKeyId) {
      throw KeyAuthorityBridgeException(kZ7InitializationReconciliationAmbiguous);
    } else {
      // Reached when neither id is set. This is the only branch that uses frequencyDays, as the
      // other two go on with an onboarding that already exists.
      result->emplace(co_await service.initializeFreshOwnerKey(std::move(resolver), r.frequencyDays, r.password,
                                                               r.requireCurrentSession, r.sessionToken,
                                                               r.stepUpAccessToken, r.userId));
    }
  };
  co_await mounts.withMountedZ7KeyAuthority(std::move(action), request.requireCurrentSession, request.sessionToken,
                                            request.userId, true);
  // Filled by whichever branch ran. Had the action not run at all, value() would throw rather than
  // return an invented result.
  VaultReleaseInitializationResult out = std::move(result->value());
  co_return out;
}

}  // namespace

// Wraps the mount in plain functions, so the flows above depend on two signatures and not on the
// mount class. The pointer is not owned: the mount must outlive each copy of these functions.
RootLevel2CompletionMounts RootLevel2Completion::mountsOf(RootKeyAuthorityMount& mount) {
  RootLevel2CompletionMounts mounts;
  RootKeyAuthorityMount* root = &mount;
  mounts.withMountedZ7KeyAuthority = [root](RootLevel2CompletionMounts::KeyAuthorityAction action,
                                            std::function<void()> requireCurrentSession, std::string sessionToken,
                                            std::string userId, bool allowVaultLocked) {
    RootKeyAuthorityMountOptions options;
    options.allowVaultLocked = allowVaultLocked;
    options.requireCurrentSession = std::move(requireCurrentSession);
    // The mount takes the user id before the token, the reverse of this wrapper's parameters. Both
    // are strings, so a swap would compile unnoticed.
    return root->withMountedZ7KeyAuthority<void>(std::move(userId), std::move(sessionToken), std::move(action),
                                                 std::move(options));
  };
  mounts.withMountedZ7OnboardingAbandonmentAuthority = [root](RootLevel2CompletionMounts::AbandonmentAction action,
                                                              std::function<void()> requireCurrentSession,
                                                              std::string sessionToken, std::string userId) {
    return root->withMountedZ7OnboardingAbandonmentAuthority<void>(std::move(action), std::move(requireCurrentSession),
                                                                   std::move(sessionToken), std::move(userId));
  };
  return mounts;
}

// Installs two steps in the bootstrap that capture this object, so it has to stay alive as long as
// the bootstrap may call them.
RootLevel2Completion::RootLevel2Completion(RootContext& context, RootLeaseRenewal& leaseRenewal,
                                           RootSessionBootstrap& bootstrap, RootKeyAuthorityMount& mount)
    : context_(context), leaseRenewal_(leaseRenewal), mounts_(mountsOf(mount)) {
  RootSessionBootstrapSteps& steps = bootstrap.steps();
  steps.readLevel2CompletionInFlight = [this]() -> QCoro::Task<std::optional<RootLevel2CompletionInFlight>> {
    // The coordinator is copied into the coroutine frame before the wait, so neither this object
    // nor the context is read afterwards. Without a coordinator the answer is "nothing in flight",
    // not an error.
    const std::shared_ptr<Z7Level2CompletionProbe> coordinator = context_.services.z7Level2RecoveryCoordinator;
    if (!coordinator) co_return std::nullopt;
    co_return co_await coordinator->readLevel2CompletionInFlight();
  };
  steps.routeToLevel2CompletionResume = [this](RootLevel2CompletionInFlight) { routeToLevel2CompletionResume(); };
}

QCoro::Task<void> RootLevel2Completion::completeLevel2OwnerKey(Z7Level2RecoveryRecord record,
                                                               ZelvaneRuntimeSession session,
                                                               std::string freshSupabaseAccessToken,
                                                               std::string newPassword) {
  // Called from a plain function, but the validation sits in the coroutine, so its errors arrive
  // through the task.
  return runCompletion(&context_, &leaseRenewal_, mounts_, std::move(record), std::move(session),
                       std::move(freshSupabaseAccessToken), std::move(newPassword));
}

std::function<QCoro::Task<void>(Z7Level2RecoveryRecord, ZelvaneRuntimeSession, std::string, std::string)>
RootLevel2Completion::level2CompletionCallback() {
  return [this](Z7Level2RecoveryRecord record, ZelvaneRuntimeSession session, std::string token, std::string password) {
    return completeLevel2OwnerKey(std::move(record), std::move(session), std::move(token), std::move(password));
  };
}

QCoro::Task<std::optional<std::string>> RootLevel2Completion::level2CompletionInFlightEmail() {
  const std::shared_ptr<Z7Level2CompletionProbe> coordinator = context_.services.z7Level2RecoveryCoordinator;
  if (!coordinator) co_return std::nullopt;
  const std::optional<RootLevel2CompletionInFlight> inFlight = co_await coordinator->readLevel2CompletionInFlight();
  if (!inFlight) co_return std::nullopt;
  co_return std::optional<std::string>(inFlight->canonicalEmail);
}

QCoro::Task<bool> RootLevel2Completion::level2CompletionResumeAvailable() {
  const std::shared_ptr<Z7Level2CompletionProbe> coordinator = context_.services.z7Level2RecoveryCoordinator;
  if (!coordinator) co_return false;
  // Asks first for a recovery that can be resumed before sign-in; the in-flight record is read
  // only when there is none. Either one is enough for true.
  const bool resumable = co_await coordinator->hasResumablePreAuthRecovery();
  if (resumable) co_return true;
  const std::optional<RootLevel2CompletionInFlight> inFlight = co_await coordinator->readLevel2CompletionInFlight();
  co_return inFlight.has_value();
}

// Waits for the end of a frame, because the navigator may not be attached yet during start-up.
// Without a frame scheduler, or after disposal, it does nothing.
void RootLevel2Completion::routeToLevel2CompletionResume(int attempts) {
  if (!context_.services.frames || context_.disposed) return;
  auto alive = context_.alive;
  context_.services.frames->addPostFrameCallback([this, alive, attempts] {
    // The alive token goes first, as the captured object may be gone by the time the frame ends.
    // An unmounted root ends the attempt without a retry.
    if (!alive->isAlive() || context_.disposed || !context_.mounted) return;
    RootNavigator* navigator = context_.navigator;
    if (!navigator) {
      // Each retry waits for another frame. Starting at 0 with a limit of 3, for example, the
      // navigator would be looked for in four frames and then given up.
      if (attempts < kLevel2CompletionRouteRetries) routeToLevel2CompletionResume(attempts + 1);
      return;
    }
    const std::shared_ptr<NavigatorRoute> top = navigator->top();
    // Already on a completion route, so it is left alone; replacing it would discard what the user
    // has entered there.
    if (top && top->name().contains(QLatin1String(kLevel2CompletionRouteMarker))) return;
    // Clears the whole stack, so going back cannot lead to a page from before the resume.
    navigator->replaceAll(RouteSettings{QString::fromLatin1(kLevel2CompletionRoute), {}});
  });
}

QCoro::Task<void> RootLevel2Completion::abandonInterruptedOnboarding(Z7OnboardingAbandonmentRequest request) {
  // The snapshot is taken before the coroutine starts. A missing required service therefore throws
  // straight from this call, whereas later errors come through the task; initializeOwnerKey does
  // the same.
  return runAbandonment(ownerKeyNeedsOf(context_.services), mounts_, std::move(request));
}

std::function<QCoro::Task<void>(Z7OnboardingAbandonmentRequest)> RootLevel2Completion::abandonOnboarding() {
  return [this](Z7OnboardingAbandonmentRequest request) { return abandonInterruptedOnboarding(std::move(request)); };
}

QCoro::Task<VaultReleaseInitializationResult> RootLevel2Completion::initializeOwnerKey(
    Z7OwnerKeyInitializationRequest request) {
  return runInitialization(ownerKeyNeedsOf(context_.services), mounts_, std::move(request));
}

std::function<QCoro::Task<VaultReleaseInitializationResult>(Z7OwnerKeyInitializationRequest)>
RootLevel2Completion::ownerKeyInitializer() {
  return [this](Z7OwnerKeyInitializationRequest request) { return initializeOwnerKey(std::move(request)); };
}

// Decides from the server's readback whether an onboarding may be picked up again. Without an
// active operation, or with one of another purpose, the answer is false whatever the account
// state.
bool RootLevel2Completion::resumesInterruptedOnboarding(const ZelvaneZ7RuntimeReadback& readback) {
  const std::optional<ZelvaneZ7ActiveOperation>& operation = readback.activeOperation;
  if (!operation || operation->purpose != ZelvaneZ7OwnerKeyOperationPurpose::onboarding) return false;
  // A pending onboarding can be resumed without looking at the key generation. Past this line only
  // a safety hold is considered.
  if (readback.accountState == ZelvaneZ7AccountState::operationPending) return true;
  if (readback.accountState != ZelvaneZ7AccountState::safetyHold) return false;
  // Generation 0 without a current key: the hold came before any owner key took effect, so the
  // onboarding is still unfinished.
  if (readback.currentGeneration == 0 && !readback.currentOwnerKeyId) return true;
  // Generation 1 on a ready runtime can be the first key of this very onboarding, committed but
  // not yet wound up. It counts only if the current key is the operation's candidate: current "k1"
  // with candidate "k1" gives true, with "k2" false. From generation 2 on the answer is false.
  if (readback.runtimeState == ZelvaneZ7RuntimeState::ready && readback.protocolReady &&
      readback.currentGeneration == 1) {
    return readback.currentOwnerKeyId == operation->candidateOwnerKeyId;
  }
  return false;
}

}  // namespace zelvane
