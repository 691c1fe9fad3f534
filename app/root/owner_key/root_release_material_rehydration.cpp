#include "app/root/owner_key/root_release_material_rehydration.h"

#include <map>
#include <utility>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/client/zelvane_api_text.h"
#include "app/auth/session/zelvane_initialization_session_continuation.h"
#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/key_authority/owner_key/z7_owner_key_orchestration_service.h"
#include "app/key_authority/z7_key_authority_mount.h"
#include "app/root/session/authentication_attempts.h"
#include "app/root/session/root_hosted_auth_session.h"
#include "app/root/session/root_runtime_session.h"
#include "app/root/session/root_step_up_tokens.h"
#include "app/root/zelvane_app_state.h"
#include "app/signin/vault_release/zelvane_vault_release_initialization_marker_store.h"
#include "app/vault_crypto/release/vault_release_protocol_router.h"

namespace zelvane {

namespace {

inline constexpr char kRehydrationStepMissing[] = "The release-material rehydration step is not connected.";

template <typename Step>
const Step& required(const Step& step) {
  if (!step) throw StateError(kRehydrationStepMissing);
  return step;
}

// The two currentness checks of one call. They reach the root only while it
// is alive; after its end the attempt counts as invalidated.
struct Checks {
  RootContext* context;
  RootRuntimeSession* runtimeSession;
  std::shared_ptr<RootAliveToken> alive;
  std::int64_t generation;
  ZelvaneRuntimeSession session;

  // The attempt (generation, window, shared pairing), then the session.
  void restoreSession() const {
    if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
    requireCurrentAuthenticationAttempt(*context, generation);
    runtimeSession->requireCurrentRuntimeSession(session, true);
  }
  // The generation alone, then the session.
  void recoverySession() const {
    if (!alive->isAlive() || generation != context->authenticationGeneration) throwAuthenticationAttemptInvalidated();
    runtimeSession->requireCurrentRuntimeSession(session, true);
  }
};

}  // namespace

bool isMissingVaultReleaseMaterials(const ZelvaneApiException& error) {
  return error.statusCode() == 404 && error.path().find("/vault-release-materials") != std::string::npos;
}

RootReleaseMaterialRehydration::RootReleaseMaterialRehydration(RootContext& context, RootRuntimeSession& runtimeSession,
                                                               RootHostedAuthSession& hostedAuthSession)
    : context_(context), runtimeSession_(runtimeSession), hostedAuthSession_(hostedAuthSession) {}

QCoro::Task<void> RootReleaseMaterialRehydration::rehydrateVaultReleaseMaterialsForProtocol(
    RootReleaseMaterialRehydrationRequest request) {
  // Everything of the root that is read after a wait is copied here.
  const RootReleaseMaterialRehydrationSteps steps = steps_;
  RootContext* context = &context_;
  RootHostedAuthSession* hosted = &hostedAuthSession_;
  const std::shared_ptr<RootAliveToken> alive = context_.alive;
  const Clock* clock = context_.services.clock;
  const auto checks =
      std::make_shared<const Checks>(Checks{context, &runtimeSession_, alive, request.generation, request.session});
  const std::function<void()> restoreCheck = [checks] { checks->restoreSession(); };
  const std::function<void()> recoveryCheck = [checks] { checks->recoverySession(); };
  const ZelvaneRuntimeSession& session = request.session;
  const std::string userId = session.userId();
  const std::string sessionToken = session.sessionToken();

  auto failureObserver = std::make_shared<ZelvaneAuthFlowFailureObserver>(currentZelvaneAuthFlowObservation(),
                                                                          ZelvaneAuthFlowStage::z7RecipientReadKey);
  const auto& readRuntime = required(context_.services.readZ7RuntimeReadback);
  const ZelvaneZ7RuntimeReadback readback = co_await readRuntime(sessionToken, userId);
  if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
  requireCurrentAuthenticationAttempt(*context, request.generation);

  ZelvaneZ7AccountState state = readback.accountState;
  if (steps.resumesInterruptedOnboarding && steps.resumesInterruptedOnboarding(readback)) {
    state = ZelvaneZ7AccountState::onboardingRequired;
  }

  switch (state) {
    case ZelvaneZ7AccountState::safetyHold:
      throw VaultReleaseProtocolException(kZ7SafetyHoldBlocksOwnerKeyOperations);
    case ZelvaneZ7AccountState::operationPending:
      throw VaultReleaseProtocolException(kZ7OwnerKeyOperationPendingReconciliation);
    case ZelvaneZ7AccountState::legacyCutoverRequired:
      throw VaultReleaseProtocolException(kZ7LegacyCutoverRequiresProof);
    case ZelvaneZ7AccountState::preCutover: {
      if (!readback.legacyReleaseMaterialPresent) {
        throw VaultReleaseProtocolException(kZ7PreCutoverRequiresLegacyMaterials);
      }
      co_await required(steps.rehydrateLegacyFromPassword)(request.password, sessionToken, userId);
      co_return;
    }
    case ZelvaneZ7AccountState::current: {
      restoreCheck();
      std::optional<std::string> stepUp;
      if (request.onboardingRecoverySession) {
        stepUp = requireFreshZ7StepUpAccessToken(*request.onboardingRecoverySession,
                                                 request.onboardingRecoveryHasVerifiedMfaFactor.value_or(false), userId,
                                                 clock->now());
      } else {
        const auto& held = hosted->supabaseAuthSession();
        stepUp = resolveZ7StepUpAccessToken(held ? &*held : nullptr, userId, clock->now());
      }
      restoreCheck();
      if (!stepUp) throw VaultReleaseProtocolException(kZ7CurrentUnlockRequiresFreshStepUp);
      RootCurrentPackageKeyRestore restore;
      restore.emailOtpResolver = request.keyAuthorityEmailOtpResolver
                                     ? request.keyAuthorityEmailOtpResolver
                                     : zelvaneChallengeEmailOtpResolver(request.emailOtpResolver);
      restore.password = request.password;
      restore.requireCurrentSession = restoreCheck;
      restore.sessionToken = sessionToken;
      restore.stepUpAccessToken = *stepUp;
      restore.userId = userId;
      restore.failureObserver = failureObserver;
      co_await required(steps.restoreCurrentPackageKeys)(std::move(restore));
      restoreCheck();
      co_return;
    }
    case ZelvaneZ7AccountState::onboardingRequired:
      break;
  }

  // The onboarding recovery.
  std::optional<ZelvaneSupabaseAuthSession> recoverySession = request.onboardingRecoverySession;
  std::optional<bool> hasVerifiedMfaFactor = request.onboardingRecoveryHasVerifiedMfaFactor;
  if (request.resolvePairedOnboardingRecovery) {
    RootPairedOnboardingContext paired =
        co_await required(steps.resolvePairedOnboardingContext)(request.generation, request.password, session);
    recoverySession = std::move(paired.session);
    hasVerifiedMfaFactor = paired.hasVerifiedMfaFactor;
  }
  if (!recoverySession || !hasVerifiedMfaFactor) {
    throw VaultReleaseProtocolException(kZ7OnboardingMustCompleteBeforeUnlock);
  }
  recoveryCheck();
  const std::string stepUp =
      requireFreshZ7StepUpAccessToken(*recoverySession, *hasVerifiedMfaFactor, userId, clock->now());
  const std::string email = trimZelvaneText(recoverySession->user().email);
  if (email.empty()) throw VaultReleaseProtocolException(kZ7OnboardingRecoveryRequiresEmail);
  if (request.onboardingInitializationContinuation &&
      !request.onboardingInitializationContinuation->admitHumanActivityRenewal()) {
    throw ZelvaneVaultSessionSupersededException();
  }
  const auto& markers = steps.initializationMarkers;
  if (!markers) throw StateError(kRehydrationStepMissing);
  const auto& initialize = required(steps.initializeFromPassword);
  co_await markers->markPending(email);
  recoveryCheck();

  VaultReleaseInitializationRequest initialization;
  initialization.userId = userId;
  initialization.sessionToken = sessionToken;
  initialization.stepUpAccessToken = stepUp;
  initialization.password = request.password;
  // The frequency the view model holds when the work starts.
  initialization.frequencyDays = context->services.appState ? context->services.appState->heartbeatFrequencyDays() : 30;
  initialization.emailOtpResolver =
      request.vaultSetupEmailOtpResolver ? request.vaultSetupEmailOtpResolver : request.emailOtpResolver;
  initialization.requireCurrentSession = recoveryCheck;
  co_await initialize(std::move(initialization));
  recoveryCheck();
  co_await markers->clearPending(email);
  recoveryCheck();
}

namespace {

// The restore's run: the lambda that hands it out keeps no state the
// coroutine reads.
QCoro::Task<void> restoreOnMount(std::shared_ptr<Z7KeyAuthorityAppServer> appServer, SecureRandom* random,
                                 std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> store,
                                 VaultTimeLockProvider* timeLock, RootMountedKeyAuthorityRun mount,
                                 RootCurrentPackageKeyRestore restore) {
  if (!mount || !appServer || !random || !store || !timeLock) throw StateError(kRootOwnerKeyServicesUnavailable);
  const std::string userId = restore.userId;
  const std::string sessionToken = restore.sessionToken;
  const std::function<void()> check = restore.requireCurrentSession;
  auto held = std::make_shared<RootCurrentPackageKeyRestore>(std::move(restore));
  RootMountedKeyAuthorityAction action = [appServer, random, store, timeLock,
                                          held](MountedZ7KeyAuthorityCallbacks& mounted) -> QCoro::Task<void> {
    const Z7OwnerKeyOrchestrationService service(appServer, mounted.callbacks(), store, *timeLock, *random);
    co_await service.restoreCurrentPackageKeys(held->emailOtpResolver, held->password, held->requireCurrentSession,
                                               held->sessionToken, held->stepUpAccessToken, held->userId,
                                               held->failureObserver);
  };
  co_await mount(userId, sessionToken, true, check, std::move(action));
}

}  // namespace

std::function<QCoro::Task<void>(RootCurrentPackageKeyRestore)> mountedCurrentPackageKeyRestore(
    const RootContext& context, RootMountedKeyAuthorityRun mount) {
  const RootContext* root = &context;
  return [root, mount](RootCurrentPackageKeyRestore restore) {
    const RootServices& services = root->services;
    return restoreOnMount(services.keyAuthorityMount ? services.keyAuthorityMount->appServer : nullptr,
                          services.keyAuthorityMount ? services.keyAuthorityMount->random : nullptr,
                          services.z7AuthorizedOwnerKeyStore, services.z7OwnerRecoveryTimeLockProvider, mount,
                          std::move(restore));
  };
}

}  // namespace zelvane
