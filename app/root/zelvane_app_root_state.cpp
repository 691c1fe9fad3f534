/*
 * Builds the application root's collaborators over one shared RootContext and wires them to each
 * other. Control starts in the constructor, which creates them in dependency order. Where two of
 * them need each other, the one built first gets its link later, through a setter or a step
 * callback. The callbacks capture raw pointers, while the state itself owns the objects. Much of
 * what they pass on carries an authentication generation, so late work can be told from current
 * work. dispose() marks the context disposed, ends the alive token, silences the change signal and
 * stops the collaborators with a shutdown of their own.
 */
#include "app/root/zelvane_app_root_state.h"

#include "app/root/owner_key/root_package_staging.h"

#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/launch_detached.h"
#include "app/l10n/zelvane_localizations.h"
#include "app/root/owner_key/root_check_in.h"
#include "app/root/owner_key/root_release_service_steps.h"
#include "app/root/owner_key/root_silent_release_seal.h"
#include "app/root/pairing/root_device_enrollment_renewal.h"
#include "app/root/pairing/root_device_key_authority_completion.h"
#include "app/root/pairing/root_device_pairing_authorization.h"
#include "app/root/pairing/root_new_device_pairing.h"
#include "app/root/pairing/root_paired_vault_unlock.h"
#include "app/root/pairing/root_pairing_step_up.h"
#include "app/root/session/root_step_up_tokens.h"
#include "app/signin/zelvane_email_code_dialog.h"

namespace zelvane {

namespace {

// Waits for a logout the lifecycle controller is running (joining it), if any.
QCoro::Task<void> awaitRunningLogout(ZelvaneCurrentAppSessionLifecycleController* lifecycle) {
  // A null controller or no logout in flight finishes at once. Nothing suspends between this check
  // and the call below, so logout() is reached only while one is running and does not start a new
  // one.
  if (lifecycle == nullptr || !lifecycle->isLogoutInFlight()) co_return;
  co_await lifecycle->logout();
}

}  // namespace

// The order of construction matters: each make_unique dereferences collaborators that must exist
// by then, and each lambda evaluates its .get() capture on the spot. Moving a lambda above the
// object it captures would store a null pointer for good.
ZelvaneAppRootState::ZelvaneAppRootState(RootServices services, QObject* parent)
    : QObject(parent), context_(std::make_unique<RootContext>(std::move(services))) {
  // Set before any collaborator is built, so each of them finds the callback in place. dispose()
  // takes it away again.
  context_->rootChanged = [this] { emit rootChanged(); };
  hostedAuthSession_ = std::make_unique<RootHostedAuthSession>(*context_);
  loginRedirect_ = std::make_unique<RootLoginRedirect>(*context_);
  // The user id is looked up each time the purge asks, not fixed here, so it follows later
  // sign-ins. No hosted session gives nullopt.
  closedAccountPurge_ = std::make_unique<RootClosedAccountPurge>(
      *context_, context_->services.closedAccountPurge, [session = hostedAuthSession_.get()] {
        const auto& held = session->supabaseAuthSession();
        return held ? std::optional<std::string>(held->user().id) : std::nullopt;
      });
  accountClosures_ = std::make_unique<RootAccountClosures>(*context_, *closedAccountPurge_);
  // The lambda owns its own localizations object, so the default texts depend on nothing else
  // staying alive. setLocalizedText() replaces the whole callback.
  context_->localizedText = [localizations = ZelvaneLocalizations(ZelvaneLocalizations::italian())](
                                const QString& key) { return localizations.text(key); };
  pairingAdmission_ = std::make_unique<RootPairingAdmission>(*context_, *hostedAuthSession_);
  leaseRenewal_ = std::make_unique<RootLeaseRenewal>(*context_, *pairingAdmission_);
  invalidatedAttemptCleanup_ =
      std::make_unique<RootInvalidatedAttemptCleanup>(*context_, *hostedAuthSession_, *loginRedirect_);
  referralAttribution_ = std::make_unique<RootReferralAttribution>(*context_);
  platformStatus_ = std::make_unique<RootPlatformStatus>(*context_, context_->services.connectivity,
                                                         context_->services.nativeSessionSecurity);
  terminalOnboarding_ = std::make_unique<RootTerminalOnboarding>(*context_);
  signOut_ = std::make_unique<RootSignOut>(*context_, *hostedAuthSession_, *pairingAdmission_, *leaseRenewal_,
                                           *loginRedirect_);
  runtimeSession_ = std::make_unique<RootRuntimeSession>(*context_);
  offlineQueue_ = std::make_unique<RootOfflineQueue>(*context_);
  packageStaging_ = std::make_unique<RootPackageStaging>(*context_, *runtimeSession_, *offlineQueue_);
  authenticatedHydration_ = std::make_unique<RootAuthenticatedHydration>(*context_, *runtimeSession_);
  sessionBootstrap_ = std::make_unique<RootSessionBootstrap>(*context_, *runtimeSession_, *hostedAuthSession_,
                                                             *accountClosures_, *leaseRenewal_, *pairingAdmission_);
  // Holds only the steps whose targets exist now. restoringAfterLocalUnlock and
  // preparePendingPairedVaultUnlockBeforeHydration are written later through steps(), so this set
  // has to be installed before them; installed afterwards it would carry both empty.
  RootSessionBootstrapSteps steps;
  steps.holdRetainedLocalUnlockIfRequired = [signOut = signOut_.get()](std::int64_t generation) {
    return signOut->holdRetainedLocalUnlockIfRequired(generation);
  };
  steps.flushPendingOfflineSyncQueue = [queue = offlineQueue_.get()] {
    launchDetached(queue->flushPendingOfflineSyncQueue(), "Offline outbox flush");
  };
  sessionBootstrap_->setSteps(std::move(steps));
  sessionBootstrap_->setHydration(*authenticatedHydration_);
  // The closures were built before the sign-out, so they receive it here. The second callback
  // reads the lifecycle controller from the context when called, and awaitRunningLogout() accepts
  // a null one.
  accountClosures_->setSignOut(
      [signOut = signOut_.get()] { return signOut->handleSignOut(); },
      [context = context_.get()] { return awaitRunningLogout(context->services.sessionLifecycle); });
  // Names the account by the most specific session held: the device-bound runtime's current one,
  // then the bound runtime session, then the hosted one. If the runtime has no current session,
  // the bound one belongs to user A and the hosted one to user B, the answer is A.
  accountClosures_->setRefusedAccount([context = context_.get(), hosted = hostedAuthSession_.get()] {
    if (const ZelvaneDeviceBoundSessionRuntime* runtime = context->services.sessionRuntime) {
      if (const auto current = runtime->currentSession()) return std::optional<std::string>(current->userId());
    }
    if (context->boundRuntimeSession) return std::optional<std::string>(context->boundRuntimeSession->userId());
    const auto& session = hosted->supabaseAuthSession();
    return session ? std::optional<std::string>(session->user().id) : std::nullopt;
  });
  stepUp_ = std::make_unique<RootStepUp>(*context_, *hostedAuthSession_);
  refusedSession_ = std::make_unique<RootRefusedSession>(*context_, *hostedAuthSession_, *stepUp_, *signOut_);
  locale_ = std::make_unique<RootLocale>(*context_, *hostedAuthSession_, *stepUp_);
  // Works on a copy of the hooks already present, so setHooks() below puts them back along with
  // the two added here. A hook written in place between the copy and setHooks() would be lost.
  RootHydrationHooks hydrationHooks = authenticatedHydration_->hooks();
  hydrationHooks.submitPendingReferralAttribution = [referral = referralAttribution_.get()](
                                                        ZelvaneRuntimeSession session, std::int64_t generation) {
    return referral->submitPendingReferralAttribution(std::move(session), generation);
  };
  hydrationHooks.syncProfileLocale = [locale = locale_.get()] {
    // Detached, so hydration does not wait for the language sync, while the referral hook above
    // hands its result back to the caller.
    launchDetached(locale->syncProfileLocale(), "profile language sync");
  };
  authenticatedHydration_->setHooks(std::move(hydrationHooks));
  localUnlock_ = std::make_unique<RootLocalUnlock>(*context_, *hostedAuthSession_, *accountClosures_);
  pairingUnlockCandidate_ = std::make_unique<RootPairingUnlockCandidate>(*pairingAdmission_);
  localUnlock_->setPairingCandidate(pairingUnlockCandidate_.get());
  // The marker is turned into a hold by the pairing candidate before it reaches the sign-out. The
  // account closures' callback passes no hold to the same method.
  localUnlock_->setSignOut(
      [signOut = signOut_.get(), candidate = pairingUnlockCandidate_.get()](std::optional<std::string> marker) {
        return signOut->handleSignOut(candidate->holdOf(marker));
      });
  localUnlock_->setPurgeRuntimeSecretsForBackground(
      [signOut = signOut_.get()] { return signOut->purgeRuntimeSecretsForBackground(); });
  localUnlock_->setHandleAuthenticated([bootstrap = sessionBootstrap_.get()](std::int64_t generation) {
    return bootstrap->handleAuthenticated(generation);
  });
  // This lambda is itself a coroutine, and its captured pointer lives in the lambda, not in the
  // coroutine frame. It has no co_await before the pointer is read, so keep it that way or copy
  // the pointer first. An exception from the token check reaches whoever awaits the task.
  localUnlock_->setRequireFreshStepUpToken([context = context_.get()](ZelvaneSupabaseAuthSession session,
                                                                      bool requireAal2) -> QCoro::Task<std::string> {
    co_return requireFreshZ7StepUpAccessToken(session, requireAal2, session.user().id, context->services.clock->now());
  });
  localUnlock_->setRefreshNativeSecuritySnapshot(
      [platform = platformStatus_.get()] { return platform->refreshNativeSecuritySnapshot(); });
  localUnlock_->setRefreshNetworkConnectivity([platform = platformStatus_.get()] {
    launchDetached(platform->refreshNetworkConnectivity(), "connectivity refresh");
  });
  // Fills one of the steps left empty above, now that the local unlock exists.
  sessionBootstrap_->steps().restoringAfterLocalUnlock = [unlock = localUnlock_.get()] {
    return unlock->restoringAfterLocalUnlock();
  };
  // Needs the queue, staging, platform status and hydration to be built, and runs after setHooks()
  // so that its in-place edits are not overwritten.
  wireOfflineQueue();
  keyAuthorityMount_ = std::make_unique<RootKeyAuthorityMount>(
      *context_, *runtimeSession_, *hostedAuthSession_, *sessionBootstrap_, *pairingAdmission_, *terminalOnboarding_);
  // Asked on each call, so a language change after this point is picked up.
  keyAuthorityMount_->setActiveLocale([locale = locale_.get()] { return locale->activeLocale(); });
  level2Completion_ =
      std::make_unique<RootLevel2Completion>(*context_, *leaseRenewal_, *sessionBootstrap_, *keyAuthorityMount_);
  vaultUnlock_ = std::make_unique<RootVaultUnlock>(*context_, *runtimeSession_, *hostedAuthSession_, *leaseRenewal_,
                                                   *authenticatedHydration_, *signOut_, *keyAuthorityMount_);
  connectReleaseServiceSteps(vaultUnlock_->releaseMaterialRehydration().steps(), *context_);
  // Receives the rehydration object owned by the vault unlock rather than a second one, so both
  // unlock paths work with the same steps.
  pairedVaultUnlock_ = std::make_unique<RootPairedVaultUnlock>(
      *context_, *runtimeSession_, *hostedAuthSession_, *leaseRenewal_, *sessionBootstrap_, *pairingAdmission_,
      *signOut_, *keyAuthorityMount_, vaultUnlock_->releaseMaterialRehydration(), *authenticatedHydration_);
  // The paired unlock takes the bootstrap in its constructor and the bootstrap needs this step
  // from it, so the second half of the cycle is closed here.
  sessionBootstrap_->steps().preparePendingPairedVaultUnlockBeforeHydration =
      [unlock = pairedVaultUnlock_.get()](ZelvaneRuntimeSession session, std::int64_t generation) {
        return unlock->preparePendingPairedVaultUnlockBeforeHydration(std::move(session), generation);
      };
  devicePairingAuthorization_ = std::make_unique<RootDevicePairingAuthorization>(
      *context_, *runtimeSession_, *hostedAuthSession_, *leaseRenewal_, *keyAuthorityMount_, *locale_);
  devicePairingAuthorization_->steps().rehydratePairedDeviceVaultWithPassword =
      [unlock = pairedVaultUnlock_.get()](std::int64_t generation, ZelvaneEmailCodeReason reason, std::string password,
                                          bool recovery, ZelvaneRuntimeSession session) {
        return unlock->rehydratePairedDeviceVaultWithPassword(generation, reason, std::move(password), recovery,
                                                              std::move(session));
      };
  // The admission is among the first objects built, but the check belongs to the pairing
  // authorization, which depends on the mount and the locale.
  pairingAdmission_->setDeviceAccessAttemptCheck(
      [access = devicePairingAuthorization_.get()](const std::string& identity, std::int64_t generation,
                                                   const ZelvaneRuntimeSession& session, bool allowVaultLocked) {
        access->requireDeviceAccessAttempt(identity, generation, session, allowVaultLocked);
      });
  deviceKeyAuthorityCompletion_ = std::make_unique<RootDeviceKeyAuthorityCompletion>(
      *context_, *hostedAuthSession_, *leaseRenewal_, *pairingAdmission_, *keyAuthorityMount_,
      *devicePairingAuthorization_);
  newDevicePairing_ = std::make_unique<RootNewDevicePairing>(*context_, *hostedAuthSession_, *pairingAdmission_,
                                                             *runtimeSession_, *leaseRenewal_, *keyAuthorityMount_,
                                                             *sessionBootstrap_, *pairedVaultUnlock_);
  pairingStepUp_ = std::make_unique<RootPairingStepUp>(*context_, *runtimeSession_, *hostedAuthSession_, *leaseRenewal_,
                                                       *keyAuthorityMount_);
  hostedAuthSession_->setOptionalMfaStepUp(pairingAccessTokenFallbackStepUp(*pairingStepUp_, *context_));
  // Set apart from the steps connected earlier because pairingStepUp_ needs the key authority
  // mount and did not exist then.
  vaultUnlock_->releaseMaterialRehydration().steps().resolvePairedOnboardingContext =
      [stepUp = pairingStepUp_.get()](std::int64_t generation, std::string password, ZelvaneRuntimeSession session) {
        return stepUp->resolvePairedZ7OnboardingContext(generation, std::move(password), std::move(session));
      };
  deviceEnrollmentRenewal_ = std::make_unique<RootDeviceEnrollmentRenewal>(
      *context_, *runtimeSession_, *hostedAuthSession_, *pairingAdmission_, *pairedVaultUnlock_);
  // The renewal is built from the paired unlock and then hands its hooks back to it, so this call
  // must follow both constructions.
  pairedVaultUnlock_->setRenewal(deviceEnrollmentRenewal_->pairedVaultUnlockHooks());
  checkIn_ = std::make_unique<RootCheckIn>(*context_, *stepUp_, *leaseRenewal_, *keyAuthorityMount_, *runtimeSession_);
  silentReleaseSeal_ =
      std::make_unique<RootSilentReleaseSeal>(*context_, *checkIn_, *stepUp_, *hostedAuthSession_, *platformStatus_);
  // Closes another cycle: the check-in is built on the mount, and the mount takes its heartbeat
  // credentials from the check-in.
  keyAuthorityMount_->setHeartbeatRunCredentials(checkIn_->heartbeatRunCredentials());
  checkIn_->setRefreshPendingOfflineSyncCount(
      [queue = offlineQueue_.get()] { return queue->refreshPendingOfflineSyncCount(); });
  // One test of owner presence serves both the queue and the staging. Each setter gets a copy, and
  // both copies ask the same seal object.
  auto ownerPresent = [seal = silentReleaseSeal_.get()] { return seal->ownerPresentForEscrowSeal(); };
  offlineQueue_->setOwnerPresence(ownerPresent);
  packageStaging_->setOwnerPresence(ownerPresent);
  appLifecycle_ = std::make_unique<RootAppLifecycle>(*context_, *pairingAdmission_, *platformStatus_, *accountClosures_,
                                                     *authenticatedHydration_);
  preAuthDwell_ = std::make_unique<RootPreAuthDwell>(*context_, *pairingAdmission_, *leaseRenewal_);
}

// Runs while the members still exist. They are then destroyed in reverse order of declaration, so
// context_, declared first, goes last and outlives the collaborators that refer to it.
ZelvaneAppRootState::~ZelvaneAppRootState() { dispose(); }

void ZelvaneAppRootState::wireOfflineQueue() {
  // Both resolvers come from the one generation passed in, so a pair cannot mix two generations.
  offlineQueue_->setEscrowResolvers([staging = packageStaging_.get()](std::int64_t generation) {
    return RootSyncEscrowResolvers{staging->ownerKeyEscrowResolverForGeneration(generation),
                                   staging->messageEscrowResolverForGeneration(generation)};
  });
  // The platform status starts these and moves on. The hydration hooks below return the same tasks
  // instead, so hydration can await them.
  platformStatus_->setOfflineQueue(
      [queue = offlineQueue_.get()] { launchDetached(queue->flushPendingOfflineSyncQueue(), "Offline outbox flush"); },
      [queue = offlineQueue_.get()] {
        launchDetached(queue->refreshPendingOfflineSyncCount(), "Offline outbox recount");
      });
  offlineQueue_->setReacquisition(
      [hydration = authenticatedHydration_.get()](ZelvaneRuntimeSession session, std::int64_t generation) {
        return hydration->rehydrateEncryptedPackagesIfReady(std::move(session), generation);
      });
  // Edits the live hooks through a reference, which keeps the referral and locale hooks installed
  // by the constructor. A copy would drop these two on return.
  RootHydrationHooks& hooks = authenticatedHydration_->hooks();
  hooks.flushPendingOfflineSyncQueue = [queue = offlineQueue_.get()] { return queue->flushPendingOfflineSyncQueue(); };
  hooks.refreshPendingOfflineSyncCount = [queue = offlineQueue_.get()] {
    return queue->refreshPendingOfflineSyncCount();
  };
}

// Accepts null to forget the navigator. The locale is applied only to a real one, so each new
// navigator gets the close texts when it is set.
void ZelvaneAppRootState::setNavigator(RootNavigator* navigator) {
  context_->navigator = navigator;
  if (navigator != nullptr) locale_->applyTo(*navigator);
}

void ZelvaneAppRootState::dispose() {
  // A second call does nothing, so an explicit dispose() followed by the destructor is fine. The
  // flag is set before anything else, which also covers a call made from inside one of the stops
  // below.
  if (context_->disposed) return;
  context_->disposed = true;
  context_->alive->end();
  // Cleared before the stops, so nothing they do can raise the signal through the context.
  context_->rootChanged = nullptr;
  localUnlock_->stop();
  leaseRenewal_->dispose();
  pairingAdmission_->dispose();
}

}  // namespace zelvane
