/*
 * Unlocks the vault, checks the vault password and changes it by joining two halves: member
 * coroutines that pin the sign-in they serve, and free functions that do the Key Authority work
 * inside a mount's action. The constructor links them through a table of step functions that can
 * be replaced. What an operation needs is copied out of the root before it waits, because the root
 * may end meanwhile and a liveness token is then all that can still be asked. A stale unlock or
 * change throws, while the password check turns its failures into a false answer.
 */
#include "app/root/owner_key/root_vault_unlock.h"
#include "app/root/owner_key/root_vault_unlock_steps.h"

#include "app/api/zelvane_api_client.h"
#include "app/root/owner_key/root_key_authority_mount.h"

#include <exception>
#include <utility>

#include "app/api/client/zelvane_api_text.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/key_authority/owner_key/z7_owner_key_orchestration_service.h"
#include "app/key_authority/z7_key_authority_mount.h"
#include "app/root/session/authentication_attempts.h"
#include "app/root/session/hydration/root_authenticated_hydration.h"
#include "app/root/session/root_hosted_auth_session.h"
#include "app/root/session/root_lease_renewal.h"
#include "app/root/session/root_runtime_session.h"
#include "app/root/session/root_step_up_tokens.h"
#include "app/root/session/sign_out/root_sign_out.h"
#include "app/root/zelvane_app_state.h"
#include "app/signin/vault_release/vault_release_debug_error_record.h"
#include "app/vault_crypto/release/vault_release_protocol_router.h"
#include "app/vault_crypto/vault_password_wrap.h"

namespace zelvane {

namespace {

inline constexpr char kVaultUnlockStepMissing[] = "The vault unlock step is not connected.";

// The attempt of `generation` is current and `session` is still the
// runtime's current session; after the root's end the attempt counts as
// invalidated.
std::function<void()> attemptAndSessionCheck(RootContext* context, RootRuntimeSession* runtimeSession,
                                             std::int64_t generation, ZelvaneRuntimeSession session) {
  // The returned check shares ownership of the token, so it can still ask it after the root has
  // ended. The other two captures are raw pointers and are touched only once the token has
  // answered alive, which is why that test comes first.
  std::shared_ptr<RootAliveToken> alive = context->alive;
  return [context, runtimeSession, alive, generation, session] {
    if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
    // The attempt is tested before the session, so when both have moved on the caller sees the
    // attempt's error.
    requireCurrentAuthenticationAttempt(*context, generation);
    runtimeSession->requireCurrentRuntimeSession(session);
  };
}

// What the owner-key steps are built from, copied when the step is made.
struct OwnerKeyNeeds {
  std::shared_ptr<Z7KeyAuthorityAppServer> appServer;
  // Borrowed, like timeLock below: the pointed-to objects must outlive the operation, whereas the
  // shared pointers keep their services alive through the waits.
  SecureRandom* random = nullptr;
  std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> store;
  VaultTimeLockProvider* timeLock = nullptr;
  std::shared_ptr<Z7ExpiredOnboardingJournal> expiredOnboardingJournal;
  std::shared_ptr<Z7OwnerKeyOperationJournal> operationJournal;
  std::shared_ptr<ZelvaneSupabaseAuthClient> authClient;

  // Covers the four parts that both the check and the change dereference or pass on. The auth
  // client and the operation journal matter to the change alone, which tests them itself, so a
  // password check can run without them. The expired-onboarding journal may stay null and is
  // handed on as it is.
  bool complete() const { return appServer && random && store && timeLock; }
};

// Without a Key Authority mount, appServer and random stay null, complete() answers false and the
// operation throws before it dereferences either.
OwnerKeyNeeds ownerKeyNeedsOf(const RootServices& services) {
  OwnerKeyNeeds needs;
  if (services.keyAuthorityMount) {
    needs.appServer = services.keyAuthorityMount->appServer;
    needs.random = services.keyAuthorityMount->random;
  }
  needs.store = services.z7AuthorizedOwnerKeyStore;
  needs.timeLock = services.z7OwnerRecoveryTimeLockProvider;
  needs.expiredOnboardingJournal = services.expiredOnboardingJournal;
  needs.operationJournal = services.z7OwnerKeyOperationJournal;
  needs.authClient = services.supabaseAuth;
  return needs;
}

// Opens the current owner key inside a mount. The mount's action returns nothing, so the answer
// leaves through a shared bool, which stays false unless withCurrentOwnerKey finishes with true.
// An exception from the mount or the service passes through to the caller.
QCoro::Task<bool> checkOnMount(OwnerKeyNeeds needs, RootMountedKeyAuthorityRun mount, RootCurrentOwnerKeyCheck check) {
  if (!mount || !needs.complete()) throw StateError(kRootOwnerKeyServicesUnavailable);
  // The action is a std::function and must be copyable. Behind shared pointers, each copy refers
  // to the same request and the same answer, and both live as long as the action does.
  auto held = std::make_shared<RootCurrentOwnerKeyCheck>(std::move(check));
  auto opened = std::make_shared<bool>(false);
  RootMountedKeyAuthorityAction action = [needs, held,
                                          opened](MountedZ7KeyAuthorityCallbacks& mounted) -> QCoro::Task<void> {
    const Z7OwnerKeyOrchestrationService service(needs.appServer, mounted.callbacks(), needs.store, *needs.timeLock,
                                                 *needs.random);
    Z7CurrentOwnerKeyRequest request;
    // The same token fills this field and stepUpAccessToken, since the check carries no separate
    // Key Authority token.
    request.keyAuthorityAccessToken = held->stepUpAccessToken;
    request.emailOtpResolver = held->emailOtpResolver;
    request.password = held->password;
    request.sessionToken = held->sessionToken;
    request.stepUpAccessToken = held->stepUpAccessToken;
    request.userId = held->userId;
    request.failureObserver = held->failureObserver;
    // The key opened: nothing else is done with it.
    std::function<QCoro::Task<bool>(SensitiveBytes&)> opensOnly = [](SensitiveBytes&) -> QCoro::Task<bool> {
      co_return true;
    };
    *opened = co_await service.withCurrentOwnerKey<bool>(opensOnly, std::move(request));
  };
  // Left empty because a check changes nothing that would need the session to be current at the
  // end. The false passed below is allowVaultLocked, so a vault-locked session gets no mount.
  const std::function<void()> noCheck;
  co_await mount(held->userId, held->sessionToken, false, noCheck, std::move(action));
  co_return *opened;
}

// Has the shape of checkOnMount but runs the password-change transaction. The run's session check
// is used twice, by the mount and by the transaction's dependencies, so both work against the
// session the change was started for.
QCoro::Task<ZelvanePasswordChangeResult> changeOnMount(OwnerKeyNeeds needs, RootMountedKeyAuthorityRun mount,
                                                       RootPasswordChangeRun run) {
  if (!mount || !needs.complete() || !needs.authClient || !needs.operationJournal) {
    throw StateError(kRootOwnerKeyServicesUnavailable);
  }
  auto held = std::make_shared<RootPasswordChangeRun>(std::move(run));
  // Starts empty, so that after the mount a finished transaction can be told from an action that
  // left no result.
  auto result = std::make_shared<std::optional<ZelvanePasswordChangeResult>>();
  RootMountedKeyAuthorityAction action = [needs, held,
                                          result](MountedZ7KeyAuthorityCallbacks& mounted) -> QCoro::Task<void> {
    Z7OwnerKeyOrchestrationService::Options options;
    options.expiredOnboardingJournal = needs.expiredOnboardingJournal;
    // Shared, unlike the plain local in checkOnMount, because the dependencies built next receive
    // it as a shared pointer.
    auto service = std::make_shared<const Z7OwnerKeyOrchestrationService>(
        needs.appServer, mounted.callbacks(), needs.store, *needs.timeLock, *needs.random, std::move(options));
    Z7PasswordChangeDependencies dependencies =
        z7PasswordChangeDependencies(service, needs.authClient, needs.operationJournal, held->requireCurrentSession);
    ZelvanePasswordChangeResult changed =
        co_await executeZ7PasswordChangeTransaction(std::move(dependencies), held->request);
    result->emplace(std::move(changed));
  };
  const std::string userId = held->request.userId;
  co_await mount(userId, held->sessionToken, false, held->requireCurrentSession, std::move(action));
  // The mount came back without an exception but no result was stored. Throwing here also keeps
  // executeZ7PasswordChange from signing out after a change nobody confirmed.
  if (!*result) throw StateError(kRootOwnerKeyServicesUnavailable);
  ZelvanePasswordChangeResult out = std::move(**result);
  co_return out;
}

// Being a coroutine, it delivers a missing client as an exception from the awaited task, just like
// a failed request, and not from the call that creates the task.
QCoro::Task<VaultReleaseMaterials> readMaterials(const ZelvaneApiClient* client, std::string sessionToken,
                                                 std::string userId) {
  if (!client) throw StateError(kVaultUnlockStepMissing);
  VaultReleaseMaterials materials =
      co_await client->getVaultReleaseMaterials(std::move(sessionToken), std::move(userId));
  co_return materials;
}

}  // namespace

// Keeps references to its collaborators, so they must outlive this object. The rehydration and the
// step table are created in the initializer list because the body writes into both.
RootVaultUnlock::RootVaultUnlock(RootContext& context, RootRuntimeSession& runtimeSession,
                                 RootHostedAuthSession& hostedAuthSession, RootLeaseRenewal& leaseRenewal,
                                 RootAuthenticatedHydration& hydration, RootSignOut& signOut,
                                 RootKeyAuthorityMount& keyAuthorityMount)
    : context_(context),
      runtimeSession_(runtimeSession),
      hostedAuthSession_(hostedAuthSession),
      leaseRenewal_(leaseRenewal),
      hydration_(hydration),
      signOut_(signOut),
      rehydration_(std::make_unique<RootReleaseMaterialRehydration>(context, runtimeSession, hostedAuthSession)),
      steps_(std::make_unique<RootVaultUnlockSteps>()) {
  // The steps over the root's own services and its Key Authority mount (its
  // e-mail code dialog too); the rest of the root connects the others (the
  // resume test, the paired context, the legacy rehydration, the release
  // router, the marker store).
  const RootMountedKeyAuthorityRun mount = rootMountedKeyAuthorityRun(keyAuthorityMount);
  // The steps capture these pointers and not this object, so a copied step does not depend on the
  // RootVaultUnlock it came from. The API client is looked up at each call, so a client set later
  // is picked up.
  RootContext* root = &context_;
  RootKeyAuthorityMount* mounts = &keyAuthorityMount;
  steps_->emailOtpResolverFor = [mounts](ZelvaneEmailCodeReason reason) {
    return mounts->resolveZ7EmailOtpFor(reason);
  };
  steps_->checkCurrentOwnerKey = mountedCurrentOwnerKeyCheck(context_, mount);
  steps_->changePassword = mountedPasswordChange(context_, mount);
  steps_->readReleaseMaterials = [root](std::string sessionToken, std::string userId) {
    return readMaterials(root->services.apiClient, std::move(sessionToken), std::move(userId));
  };
  // Works from its arguments alone: the KDF parameters, the salt and the wrapped key all come with
  // the materials.
  steps_->verifyLegacyPassword = [](std::string password, VaultReleaseMaterials materials) {
    return verifyVaultKeyPassword(std::move(password), materials.passwordKdfParams, materials.passwordKdfSaltB64,
                                  materials.passwordWrappedVaultKey);
  };
  RootReleaseMaterialRehydrationSteps rehydrationSteps;
  // The package key restore goes through the same mount runner as the owner-key check and the
  // password change.
  rehydrationSteps.restoreCurrentPackageKeys = mountedCurrentPackageKeyRestore(context_, mount);
  rehydration_->setSteps(std::move(rehydrationSteps));
}

// Defined here because the header only forward-declares the rehydration and the steps, and
// unique_ptr needs the complete types to delete them.
RootVaultUnlock::~RootVaultUnlock() = default;

// Replaces the whole table, the constructor's steps included, so a member left empty in the
// argument is then missing. Use steps() to connect a single one. A password check or change
// already running keeps the functions it copied at its start.
void RootVaultUnlock::setSteps(RootVaultUnlockSteps steps) { *steps_ = std::move(steps); }

// The callback holds this object by pointer and must not be called after it is gone. The
// generation is fixed when the callback is made: if it was made for 4 and the root is now at 5,
// the call fails at the first check of unlockVaultKeys.
std::function<QCoro::Task<void>(std::string)> RootVaultUnlock::unlockVaultKeysForGeneration(std::int64_t generation) {
  return [this, generation](std::string password) { return unlockVaultKeys(std::move(password), generation); };
}

// Binds the unlock to the session that is current now. With no runtime or no current session it
// throws before any step runs.
QCoro::Task<void> RootVaultUnlock::unlockVaultKeys(std::string password, std::int64_t generation) {
  requireCurrentAuthenticationAttempt(context_, generation);
  const ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  const std::optional<ZelvaneRuntimeSession> current = runtime ? runtime->currentSession() : std::nullopt;
  if (!current) throw ZelvaneVaultSessionSupersededException();
  const ZelvaneRuntimeSession session = *current;
  const std::function<void()> unlockCheck = attemptAndSessionCheck(&context_, &runtimeSession_, generation, session);
  const std::shared_ptr<RootAliveToken> alive = context_.alive;
  const auto resolverFor = steps_->emailOtpResolverFor;
  RootContext* context = &context_;
  RootReleaseMaterialRehydration* rehydration = rehydration_.get();
  RootAuthenticatedHydration* hydration = &hydration_;
  // What the body uses was first copied into locals, so [=] captures those and not this. Naming a
  // member here would reach it through an object that may be gone after a wait.
  auto unlock = [=]() -> QCoro::Task<void> {
    unlockCheck();
    RootReleaseMaterialRehydrationRequest request(generation, session);
    // With no resolver step connected, the request keeps the resolver it was constructed with.
    if (resolverFor) request.keyAuthorityEmailOtpResolver = resolverFor(ZelvaneEmailCodeReason::vaultAccess);
    request.password = password;
    co_await rehydration->rehydrateVaultReleaseMaterialsForProtocol(std::move(request));
    // The rehydration waited, so the sign-in may have changed. Checking again keeps materials
    // restored for an old session from being confirmed in the view model, and makes sure the root
    // is alive before context is dereferenced.
    unlockCheck();
    if (context->services.appState) context->services.appState->confirmVaultReleaseMaterials();
    co_await hydration->rehydrateEncryptedPackagesIfReady(session, generation);
    if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
    // A normal return thus means that the attempt and the session were still current after the
    // packages were handled, not just when the unlock began.
    unlockCheck();
  };
  // The closure has to outlive the coroutine it starts, because captures live in the closure and
  // not in the coroutine's frame. As a named local it lasts until this await ends.
  co_await leaseRenewal_.withActivityRotationDeferred(session, unlock);
}

// Lets a caller pass a session it has held for a while. If it holds A and the runtime has moved on
// to B of the same family, B is used; if the runtime holds another family's session or none, A is
// kept, so the check never switches to a different sign-in.
ZelvaneRuntimeSession RootVaultUnlock::currentSuccessorOf(const ZelvaneRuntimeSession& session) const {
  const ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  if (runtime) {
    if (const auto current = runtime->currentSession(); current && current->sameSessionFamily(session)) {
      return *current;
    }
  }
  return session;
}

// The successor is resolved once, before the deferral, so the session whose rotation is held back
// is the one whose token the check sends.
QCoro::Task<bool> RootVaultUnlock::verifyVaultPasswordOnly(ZelvaneRuntimeSession session, std::string password,
                                                           ZelvaneEmailCodeReason reason) {
  const ZelvaneRuntimeSession successor = currentSuccessorOf(session);
  RootVaultUnlock* self = this;
  auto verify = [self, reason, password, successor]() -> QCoro::Task<bool> {
    const bool answer = co_await self->verifyVaultPasswordOnlyForSession(reason, password, successor);
    co_return answer;
  };
  const bool verified = co_await leaseRenewal_.withActivityRotationDeferred(successor, verify);
  co_return verified;
}

QCoro::Task<bool> RootVaultUnlock::verifyVaultPasswordOnly(ZelvaneRuntimeSession session, std::string password) {
  return verifyVaultPasswordOnly(std::move(session), std::move(password), ZelvaneEmailCodeReason::revokeDevice);
}

// Differs from the two-argument check in the reason alone, which selects the e-mail code resolver;
// the password test is the same.
QCoro::Task<bool> RootVaultUnlock::verifyVaultPasswordOnlyForExport(ZelvaneRuntimeSession session,
                                                                    std::string password) {
  return verifyVaultPasswordOnly(std::move(session), std::move(password), ZelvaneEmailCodeReason::exportVault);
}

// Reads the account state first and lets it pick the test: the current owner key on a mount, or
// the legacy wrap. The reason has an effect only on the first path. False means "not verified" and
// covers a wrong password, an unsuitable account state and a failed step alike.
QCoro::Task<bool> RootVaultUnlock::verifyVaultPasswordOnlyForSession(ZelvaneEmailCodeReason reason,
                                                                     std::string password,
                                                                     ZelvaneRuntimeSession session) {
  // Copied before the first wait: the check reads nothing of the root after it.
  const RootVaultUnlockSteps steps = *steps_;
  const auto readRuntime = context_.services.readZ7RuntimeReadback;
  PreferencesStore* preferences = context_.services.preferences;
  const Clock* clock = context_.services.clock;
  const std::shared_ptr<RootAliveToken> alive = context_.alive;
  const std::string userId = session.userId();
  const std::string sessionToken = session.sessionToken();
  // Carries the exception out of the handler, because co_await is not allowed inside a catch block
  // and recording the failure has to wait.
  std::exception_ptr failure;
  try {
    auto failureObserver = std::make_shared<ZelvaneAuthFlowFailureObserver>(currentZelvaneAuthFlowObservation(),
                                                                            ZelvaneAuthFlowStage::z7RecipientReadKey);
    if (!readRuntime) throw StateError(kVaultUnlockStepMissing);
    const ZelvaneZ7RuntimeReadback readback = co_await readRuntime(sessionToken, userId);
    // The root may have ended during the readback. Leaving here keeps hostedAuthSession_ below
    // from being reached through it.
    if (!alive->isAlive()) co_return false;
    switch (readback.accountState) {
      case ZelvaneZ7AccountState::current: {
        // The remembered session as it is now, after the readback.
        const auto& remembered = hostedAuthSession_.supabaseAuthSession();
        const std::optional<std::string> stepUp =
            resolveZ7StepUpAccessToken(remembered ? &*remembered : nullptr, userId, clock->now());
        // No step-up token could be resolved for this user at this time, so the answer is false
        // before a mount is tried. Nothing is recorded, as no exception was thrown.
        if (!stepUp) co_return false;
        if (!steps.checkCurrentOwnerKey) throw StateError(kVaultUnlockStepMissing);
        RootCurrentOwnerKeyCheck check;
        if (steps.emailOtpResolverFor) check.emailOtpResolver = steps.emailOtpResolverFor(reason);
        check.password = password;
        check.sessionToken = sessionToken;
        check.stepUpAccessToken = *stepUp;
        check.userId = userId;
        check.failureObserver = failureObserver;
        const bool opened = co_await steps.checkCurrentOwnerKey(std::move(check));
        co_return opened;
      }
      // The legacy path needs neither a mount nor a step-up token: the password is tried on the
      // wrapped key in the server's release materials. If the readback reports no such material,
      // the request is spared.
      case ZelvaneZ7AccountState::preCutover: {
        if (!readback.legacyReleaseMaterialPresent) co_return false;
        if (!steps.readReleaseMaterials || !steps.verifyLegacyPassword) throw StateError(kVaultUnlockStepMissing);
        VaultReleaseMaterials materials = co_await steps.readReleaseMaterials(sessionToken, userId);
        const bool opened = co_await steps.verifyLegacyPassword(password, std::move(materials));
        co_return opened;
      }
      // Neither test is tried in these states, so false says nothing about the password itself.
      case ZelvaneZ7AccountState::onboardingRequired:
      case ZelvaneZ7AccountState::legacyCutoverRequired:
      case ZelvaneZ7AccountState::operationPending:
      case ZelvaneZ7AccountState::safetyHold:
        co_return false;
    }
    co_return false;
  } catch (...) {
    failure = std::current_exception();
  }
  // The preferences and the clock are borrowed from the root's services, so the failure is
  // recorded only while the root is alive. The answer stays false either way.
  if (preferences && clock && alive->isAlive()) {
    co_await maybeRecordVaultReleaseDebugError(*preferences, *clock, failure, kPasswordCheckDebugStage);
  }
  co_return false;
}

// Runs the change for the session current at the call, with the token taken from the request. The
// two are not compared here; a token of another session is refused later, before a bridge is made.
QCoro::Task<ZelvanePasswordChangeResult> RootVaultUnlock::executeZ7PasswordChange(
    ZelvanePasswordChangeRequest request) {
  // A missing token and a blank one are treated alike: "   " trims to an empty string and is
  // refused.
  const std::string sessionToken = request.sessionToken ? trimZelvaneText(*request.sessionToken) : std::string();
  if (sessionToken.empty()) throw VaultReleaseProtocolException(kZ7PasswordRekeyRequiresExactSession);
  const ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  const std::optional<ZelvaneRuntimeSession> current = runtime ? runtime->currentSession() : std::nullopt;
  if (!current) throw ZelvaneVaultSessionSupersededException();
  const ZelvaneRuntimeSession session = *current;
  // No generation is passed in, unlike in unlockVaultKeys, so the present one is pinned. If it
  // changes while the transaction waits, changeCheck throws.
  const std::int64_t generation = context_.authenticationGeneration;
  const std::function<void()> changeCheck = attemptAndSessionCheck(&context_, &runtimeSession_, generation, session);
  const auto changePassword = steps_->changePassword;
  if (!changePassword) throw StateError(kVaultUnlockStepMissing);
  const std::shared_ptr<RootAliveToken> alive = context_.alive;
  RootPasswordChangeRun run{std::move(request), sessionToken, changeCheck};
  auto change = [changePassword, run]() -> QCoro::Task<ZelvanePasswordChangeResult> {
    ZelvanePasswordChangeResult changed = co_await changePassword(run);
    co_return changed;
  };
  // A failed change throws out of this await, so the sign-out below is reached only after a result
  // came back. If the root has ended by then, the sign-out is skipped and the result is still
  // returned.
  const ZelvanePasswordChangeResult result = co_await leaseRenewal_.withActivityRotationDeferred(session, change);
  // The change committed: the owner signs in again with the new password.
  if (alive->isAlive()) co_await signOut_.handleSignOut();
  co_return result;
}

// The context must outlive the returned function. Services are gathered at each call, so one
// connected after construction is seen, and they are copied before the coroutine starts, which
// then reads nothing more of the context.
std::function<QCoro::Task<bool>(RootCurrentOwnerKeyCheck)> mountedCurrentOwnerKeyCheck(
    const RootContext& context, RootMountedKeyAuthorityRun mount) {
  const RootContext* root = &context;
  return [root, mount](RootCurrentOwnerKeyCheck check) {
    return checkOnMount(ownerKeyNeedsOf(root->services), mount, std::move(check));
  };
}

// Binds the context in the same way, with the same lifetime rule, for the change.
std::function<QCoro::Task<ZelvanePasswordChangeResult>(RootPasswordChangeRun)> mountedPasswordChange(
    const RootContext& context, RootMountedKeyAuthorityRun mount) {
  const RootContext* root = &context;
  return [root, mount](RootPasswordChangeRun run) {
    return changeOnMount(ownerKeyNeedsOf(root->services), mount, std::move(run));
  };
}

// Turns the mount's member template into a plain callable, so the operations above can be given
// any function of that shape. The mount must outlive it.
RootMountedKeyAuthorityRun rootMountedKeyAuthorityRun(RootKeyAuthorityMount& mount) {
  RootKeyAuthorityMount* mounts = &mount;
  return [mounts](std::string userId, std::string sessionToken, bool allowVaultLocked,
                  std::function<void()> requireCurrentSession, RootMountedKeyAuthorityAction action) {
    // Built anew for each call, because one runner serves callers with different settings: the
    // check passes an empty requireCurrentSession, the change passes its own.
    RootKeyAuthorityMountOptions options;
    options.allowVaultLocked = allowVaultLocked;
    options.requireCurrentSession = std::move(requireCurrentSession);
    return mounts->withMountedZ7KeyAuthority<void>(std::move(userId), std::move(sessionToken), std::move(action),
                                                   std::move(options));
  };
}

}  // namespace zelvane
