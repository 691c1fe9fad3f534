// RootCheckIn::runMountedCheckIn: one Z7 check-in on a mounted Key Authority
// session, with everything it builds kept for this run only.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/zelvane_api_client.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/errors.h"
#include "app/heartbeat/z7_heartbeat_authority.h"
#include "app/heartbeat/z7_heartbeat_executor.h"
#include "app/heartbeat/z7_heartbeat_plan.h"
#include "app/heartbeat/z7_heartbeat_plan_owner_key_access.h"
#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/key_authority/owner_key/z7_owner_key_access.h"
#include "app/key_authority/owner_key/z7_owner_key_orchestration_service.h"
#include "app/key_authority/z7_key_authority_mount.h"
#include "app/root/owner_key/root_check_in.h"
#include "app/root/owner_key/root_check_in_recovery.h"
#include "app/root/owner_key/root_key_authority_mount.h"
#include "app/root/session/authentication_attempts.h"
#include "app/root/session/root_lease_renewal.h"
#include "app/root/session/root_runtime_session.h"
#include "app/vault_crypto/recovery/z7_package_key_recovery_service.h"

namespace zelvane {

namespace {

// What a run reads of the root, copied when it starts.
struct CheckInNeeds {
  // The shared_ptr members hold their services for as long as a closure or this struct keeps a
  // copy. The one for the API client is the exception: it is built without ownership and only
  // carries the address.
  std::shared_ptr<const ZelvaneApiClient> apiClient;
  std::shared_ptr<const Z7KeyAuthorityMountServices> mount;
  std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> ownerKeys;
  std::shared_ptr<Z7OwnerKeyOperationJournal> operationJournal;
  std::shared_ptr<Z7ExpiredOnboardingJournal> expiredOnboardingJournal;
  std::shared_ptr<Z7HeartbeatOperationJournal> heartbeatJournal;
  std::shared_ptr<Z7AssetDurabilityStore> durability;
  // From here down the pointers are borrowed. Closures that outlast a suspension copy some of
  // them, so the objects must live until the run has finished.
  SecureVaultKeyStore* packageKeys = nullptr;
  Z7PackageKeyRecoveryService* recovery = nullptr;
  VaultTimeLockProvider* timeLock = nullptr;
  SecureRandom* random = nullptr;
  const Clock* clock = nullptr;
  Scheduler* scheduler = nullptr;
  // May stay null; runOnMount then uses the process-wide shared latch.
  Z7HeartbeatRestoreLatch* restoreLatch = nullptr;
};

// The run's shared state: the session it started with and the session a
// password step is bound to.
struct CheckInRun {
  explicit CheckInRun(ZelvaneRuntimeSession start) : startSession(std::move(start)) {}

  // The raw pointers below lead into the root and say nothing about its lifetime. Code that
  // resumes after a suspension has to ask the alive token before following them.
  RootContext* context = nullptr;
  std::shared_ptr<RootAliveToken> alive;
  RootCheckIn* checkIn = nullptr;
  RootRuntimeSession* runtimeSession = nullptr;
  RootLeaseRenewal* leaseRenewal = nullptr;
  // The authentication generation the request was made under; the attempt check compares the root
  // against it.
  std::int64_t generation = 0;
  ZelvaneRuntimeSession startSession;
  // Holds a value only while withPasswordStep is running its action. Its presence switches
  // requireCurrentCheckInStep and checkInStepSession from following the session to insisting on
  // one fixed session.
  std::optional<ZelvaneRuntimeSession> stepSession;

  // Throws unless the root is alive and the authentication attempt is still the one the run began
  // with. The alive test must come first, because the second check dereferences the context.
  void requireCurrentCheckIn() const {
    if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
    requireCurrentAuthenticationAttempt(*context, generation);
  }
  // The stricter guard for work inside a password step: besides the attempt, the pinned session
  // must still be the runtime's current one. Outside a step it equals requireCurrentCheckIn.
  void requireCurrentCheckInStep() {
    requireCurrentCheckIn();
    if (stepSession) runtimeSession->requireCurrentRuntimeSession(*stepSession);
  }
  // Gives the session whose token the next call should use. For example, if the run started with
  // session A and currentSuccessorOf(A) now yields B, callers get B; once a step has pinned B,
  // they keep getting B until the step ends, without asking again. The pinned path touches no root
  // pointer, so it needs no alive test.
  ZelvaneRuntimeSession checkInStepSession() const {
    if (stepSession) return *stepSession;
    if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
    return checkIn->currentSuccessorOf(startSession);
  }
};

// Runs an action with one session pinned in the run and activity rotation deferred for that same
// session. Both parameters are taken by value so that the coroutine frame owns them across its
// suspensions.
QCoro::Task<void> withPasswordStep(std::shared_ptr<CheckInRun> run, std::function<QCoro::Task<void>()> action) {
  // Also protects the next line, which follows the checkIn pointer into the root.
  run->requireCurrentCheckIn();
  const ZelvaneRuntimeSession session = run->checkIn->currentSuccessorOf(run->startSession);
  run->stepSession = session;
  std::exception_ptr failure;
  // Named before the co_await: a closure built inside the awaited expression
  // is destroyed twice.
  std::function<QCoro::Task<void>()> bound = [run, action]() -> QCoro::Task<void> {
    // Checked on both sides of the action: before, so that nothing starts for a stale session, and
    // after, so that a logout or session change during the suspension turns a finished action into
    // a failure.
    run->requireCurrentCheckInStep();
    co_await action();
    run->requireCurrentCheckInStep();
  };
  try {
    co_await run->leaseRenewal->withActivityRotationDeferred(session, std::move(bound));
  } catch (...) {
    // Kept rather than rethrown here, so that success and failure both pass through the reset
    // below.
    failure = std::current_exception();
  }
  // Without this a failed step would leave its session pinned, and later token reads in the run
  // would go on using it.
  run->stepSession.reset();
  if (failure) std::rethrow_exception(failure);
}

// Builds the owner-key service, plan factory, authority port and executor for this mount, then
// hands them as closures to the recovery flow, which decides the order of the steps. The mounted
// callbacks come by reference, so the mount has to stay open until this task completes.
QCoro::Task<Z7HeartbeatExecutionResult> runOnMount(std::shared_ptr<CheckInRun> run, CheckInNeeds needs,
                                                   RootMountedHeartbeatRequest request,
                                                   MountedZ7KeyAuthorityCallbacks& mounted) {
  const ZelvaneApiClient& api = *needs.apiClient;
  const std::string userId = request.userId;
  const ZelvaneRuntimeSession& start = run->startSession;
  // The user is compared first, then both tokens after the client has resolved them the same way,
  // so the comparison is between resolved values and not the raw strings. A mismatch ends the run
  // before any service is built.
  if (start.userId() != userId || api.resolveInitializationSessionToken(start.sessionToken(), userId) !=
                                      api.resolveInitializationSessionToken(request.sessionToken, userId)) {
    throw ZelvaneApiConfigurationException(kZ7RequiresExactSession);
  }

  Z7OwnerKeyOrchestrationService::Options options;
  options.operationJournal = needs.operationJournal;
  options.expiredOnboardingJournal = needs.expiredOnboardingJournal;
  // Shared because the plan factory and the restore closures below each keep using it after this
  // statement.
  auto service = std::make_shared<const Z7OwnerKeyOrchestrationService>(
      needs.mount->appServer, mounted.callbacks(), needs.ownerKeys, *needs.timeLock, *needs.random, options);
  SecureRandom* random = needs.random;
  // The plan factory reaches the owner key through the same service instance as the restore
  // callback, so both work on the same mounted callbacks and key store.
  auto plans = std::make_shared<Z7ProductionHeartbeatPlanFactory>(
      Z7ProductionHeartbeatPlanFactory::assignmentsReaderOf(needs.apiClient),
      std::make_shared<Z7OrchestrationHeartbeatOwnerKeyAccess>(Z7OrchestrationOwnerKeyAccess(service)),
      *needs.packageKeys, *needs.timeLock, *needs.random, [random] { return z7HeartbeatNewUuidV4(*random); });
  auto port = MountedZ7HeartbeatAuthority::create(needs.apiClient, mounted.callbacks());

  // Called with the credentials and password of the run. It wraps the restore in a password step,
  // so the token read inside it and the guard passed to the service refer to the same pinned
  // session.
  Z7HeartbeatRestoreCallback restore = [run, service](std::string user, Z7HeartbeatRunCredentials credentials,
                                                      std::string password,
                                                      ZelvaneEmailOtpResolver emailOtpResolver) -> QCoro::Task<void> {
    // Named before the co_await, as in withPasswordStep.
    std::function<QCoro::Task<void>()> restoreOwnerKey = [run, service, user, credentials, password,
                                                          emailOtpResolver]() -> QCoro::Task<void> {
      Z7CurrentOwnerKeyRequest current;
      current.keyAuthorityAccessToken = credentials.stepUpAccessToken;
      current.emailOtpResolver = emailOtpResolver;
      current.password = password;
      // Read when the closure runs, by which time withPasswordStep has pinned the session, so this
      // is the pinned token and not the one the run started with.
      current.sessionToken = run->checkInStepSession().sessionToken();
      current.stepUpAccessToken = credentials.stepUpAccessToken;
      current.userId = user;
      current.accessChainMode = ZelvaneAccessChainMode::prefer;
      current.requireCurrentSession = [run] { run->requireCurrentCheckInStep(); };
      // The key is only brought back and stored, not used here.
      std::function<QCoro::Task<void>(SensitiveBytes&)> keep = [](SensitiveBytes&) -> QCoro::Task<void> { co_return; };
      co_await service->withCurrentOwnerKey<void>(std::move(keep), std::move(current));
    };
    co_await withPasswordStep(run, std::move(restoreOwnerKey));
  };
  Z7ProductionHeartbeatExecutor::Environment environment;
  environment.clock = needs.clock;
  environment.scheduler = needs.scheduler;
  environment.newUuid = [random] { return z7HeartbeatNewUuidV4(*random); };
  environment.restoreLatch = needs.restoreLatch ? needs.restoreLatch : &Z7HeartbeatRestoreLatch::shared();
  auto executor = Z7ProductionHeartbeatExecutor::create(needs.durability, port, needs.heartbeatJournal, plans,
                                                        std::move(restore), environment);

  Z7PackageKeyRecoveryService* recovery = needs.recovery;
  std::shared_ptr<const ZelvaneApiClient> client = needs.apiClient;
  Z7CheckInRecoverySteps steps;
  // The plain attempt check, with no session comparison, unlike the guards handed to the restore
  // steps below.
  steps.requireCurrent = [run] { run->requireCurrentCheckIn(); };
  // The token is looked up on each call, so a read made after a session rotation uses the
  // successor's token.
  steps.readSnapshot = [run, client, userId] {
    return client->readEncryptedPackageSnapshot(run->checkInStepSession().sessionToken(), userId);
  };
  steps.restoreWithStoredOwnerKey = [run, recovery, userId](std::vector<EncryptedPackageReceipt> packages) {
    return recovery->restoreWithStoredOwnerKey(
        std::move(packages), [run] { run->requireCurrentCheckInStep(); }, run->checkInStepSession().sessionToken(),
        userId);
  };
  // With no password in the request, restoreThroughOwnerKeyService stays unset, so the recovery
  // flow receives no way to restore through the owner-key service.
  if (request.password) {
    const std::string password = *request.password;
    const ZelvaneEmailOtpResolver otp = request.emailOtpResolver;
    const std::string stepUp = request.stepUpAccessToken;
    steps.restoreThroughOwnerKeyService = [run, service, password, otp, stepUp, userId] {
      return service->restoreCurrentPackageKeys(
          otp, password, [run] { run->requireCurrentCheckInStep(); }, run->checkInStepSession().sessionToken(), stepUp,
          userId);
    };
  }
  steps.passwordStep = [run](std::function<QCoro::Task<void>()> action) {
    return withPasswordStep(run, std::move(action));
  };
  // Each call builds a fresh check-in from the copied request. The operation id, idempotency key
  // and expected generation are therefore identical if it is executed again, while the session
  // token is looked up anew.
  steps.execute = [run, executor, request]() {
    Z7HeartbeatCheckIn checkIn;
    checkIn.userId = request.userId;
    checkIn.sessionToken = run->checkInStepSession().sessionToken();
    checkIn.stepUpAccessToken = request.stepUpAccessToken;
    checkIn.bearerToken = request.bearerToken;
    checkIn.operationId = request.operationId;
    checkIn.idempotencyKey = request.idempotencyKey;
    checkIn.expectedGeneration = request.expectedGeneration;
    checkIn.frequencyDays = request.frequencyDays;
    // A missing password becomes an empty string, so the executor cannot tell the two apart.
    checkIn.password = request.password.value_or("");
    checkIn.emailOtpResolver = request.emailOtpResolver;
    checkIn.accessChainMode = request.accessChainMode;
    return executor->execute(std::move(checkIn));
  };
  steps.missingAssignedAssetRefs = [run, recovery, userId] {
    return recovery->missingAssignedPackageAssetRefs(run->checkInStepSession().sessionToken(), userId);
  };
  // Awaited here instead of returning the task, so that this frame and its locals stay alive until
  // the recovery flow ends.
  co_return co_await runZ7HeartbeatWithPackageKeyRecovery(std::move(steps));
}

}  // namespace

// Checks the attempt, the session and the services, copies what the run needs, and opens the mount
// around runOnMount. Everything used after the mount's co_await is a local copy, since the root
// may be gone by then.
QCoro::Task<Z7HeartbeatExecutionResult> RootCheckIn::runMountedCheckIn(RootMountedHeartbeatRequest request) {
  requireCurrentAuthenticationAttempt(context_, request.authenticationGeneration);
  const RootServices& services = context_.services;
  // A missing session runtime and a runtime without a session both end as an empty optional, and
  // so in the same exception.
  const std::optional<ZelvaneRuntimeSession> start =
      services.sessionRuntime ? services.sessionRuntime->currentSession() : std::nullopt;
  if (!start) throw ZelvaneApiConfigurationException(kZ7RequiresExactSession);
  // The owner-key operation journal, the expired-onboarding journal and the restore latch are not
  // part of this test, so they may reach the run as null.
  if (!services.apiClient || !services.keyAuthorityMount || !services.z7AuthorizedOwnerKeyStore ||
      !services.z7HeartbeatOperationJournal || !services.z7AssetDurabilityStore || !services.vaultKeys ||
      !services.z7PackageKeyRecoveryService || !services.z7OwnerRecoveryTimeLockProvider || !services.random ||
      !services.clock || !services.scheduler) {
    throw StateError(kZ7CheckInServicesUnavailable);
  }
  CheckInNeeds needs;
  // Not owned: the client outlives the root state.
  needs.apiClient = std::shared_ptr<const ZelvaneApiClient>(std::shared_ptr<const void>(), services.apiClient);
  needs.mount = services.keyAuthorityMount;
  needs.ownerKeys = services.z7AuthorizedOwnerKeyStore;
  needs.operationJournal = services.z7OwnerKeyOperationJournal;
  needs.expiredOnboardingJournal = services.expiredOnboardingJournal;
  needs.heartbeatJournal = services.z7HeartbeatOperationJournal;
  needs.durability = services.z7AssetDurabilityStore;
  needs.packageKeys = services.vaultKeys;
  needs.recovery = services.z7PackageKeyRecoveryService;
  needs.timeLock = services.z7OwnerRecoveryTimeLockProvider;
  needs.random = services.random;
  needs.clock = services.clock;
  needs.scheduler = services.scheduler;
  needs.restoreLatch = services.heartbeatRestoreLatch;

  auto run = std::make_shared<CheckInRun>(*start);
  run->context = &context_;
  run->alive = context_.alive;
  run->checkIn = this;
  run->runtimeSession = &runtimeSession_;
  run->leaseRenewal = &leaseRenewal_;
  run->generation = request.authenticationGeneration;

  // Taken before the suspension so that the refresh below can be decided and started without
  // reading a member of this object.
  const std::shared_ptr<RootAliveToken> alive = context_.alive;
  const std::function<QCoro::Task<void>()> refreshCount = refreshPendingOfflineSyncCount_;
  const std::string userId = request.userId;
  const std::string sessionToken = request.sessionToken;
  Z7KeyAuthorityOperation<Z7HeartbeatExecutionResult> operation = [run, needs,
                                                                   request](MountedZ7KeyAuthorityCallbacks& mounted) {
    return runOnMount(run, needs, request, mounted);
  };
  std::optional<Z7HeartbeatExecutionResult> result;
  std::exception_ptr failure;
  try {
    result.emplace(co_await keyAuthorityMount_.withMountedZ7KeyAuthority<Z7HeartbeatExecutionResult>(
        userId, sessionToken, std::move(operation)));
  } catch (...) {
    // C++ does not allow co_await inside a catch handler, so the failure is parked here to let the
    // count refresh be awaited first.
    failure = std::current_exception();
  }
  // The count follows every run, before its outcome reaches the caller.
  if (refreshCount && alive->isAlive()) co_await refreshCount();
  if (failure) std::rethrow_exception(failure);
  // The result is filled whenever this line is reached: the await either emplaced it or left a
  // failure that was rethrown above.
  co_return std::move(*result);
}

}  // namespace zelvane
