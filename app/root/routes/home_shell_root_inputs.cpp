#include "app/root/routes/home_shell_root_inputs.h"

#include <QPointer>

#include "app/api/client/zelvane_request_proof.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/launch_detached.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/root/owner_key/root_check_in.h"
#include "app/root/owner_key/root_package_staging.h"
#include "app/root/owner_key/root_silent_release_seal.h"
#include "app/root/owner_key/root_vault_unlock.h"
#include "app/root/pairing/root_paired_vault_unlock.h"
#include "app/root/routes/route_dialog_host.h"
#include "app/root/routes/route_message_context.h"
#include "app/root/routes/settings/devices_root_inputs.h"
#include "app/root/routes/vault_export_root_inputs.h"
#include "app/root/session/root_step_up.h"
#include "app/root/zelvane_app_root_state.h"
#include "app/root/zelvane_app_state.h"
#include "app/signin/zelvane_email_code_dialog.h"

namespace zelvane {

namespace {

// The release-seal startup prompt is owed once per user for the process.
std::shared_ptr<std::set<std::string>> processReleaseSealPromptedUsers() {
  static const std::shared_ptr<std::set<std::string>> users = std::make_shared<std::set<std::string>>();
  return users;
}

// The check-in's password check: the root's vault password check (the
// CURRENT owner key opens with it) for the session current once the rotation
// of the press that confirmed it is installed, after a remembered step-up that
// ran out is refreshed as the check-in's own run would refresh it.
QCoro::Task<bool> verifyCheckInPasswordOn(QPointer<ZelvaneAppRootState> root, std::string password) {
  if (!root) co_return false;
  ZelvaneDeviceBoundSessionRuntime* runtime = root->context().services.sessionRuntime;
  if (runtime == nullptr) co_return false;
  const std::optional<ZelvaneRuntimeSession> session = co_await runtime->ensureBootstrapped();
  if (!root || !session) co_return false;
  const std::shared_ptr<Z7HeartbeatStepUpRefresher> refresher = root->stepUp().z7HeartbeatStepUpRefresher();
  if (refresher) {
    try {
      co_await refresher->fresh(kZ7HeartbeatInitialStepUpValidity, session->userId());
    } catch (...) {
      // The check below finds no step-up then and refuses.
    }
  }
  if (!root) co_return false;
  const bool verified = co_await root->vaultUnlock().verifyVaultPasswordOnly(*session, std::move(password),
                                                                             ZelvaneEmailCodeReason::checkIn);
  co_return verified;
}

template <typename T>
QCoro::Task<T> failInvalidated() {
  throw ZelvaneAuthenticationAttemptInvalidatedException();
  co_return T{};
}

// The root's package work, refused once the root's generation moved past the
// shell build's (free functions: the inputs a running step came from may be
// replaced by the next build while it runs).
bool generationHolds(const QPointer<ZelvaneAppRootState>& root, std::int64_t generation) {
  return root && root->authenticationGeneration() == generation;
}

QCoro::Task<Z7PreparedVaultPackage> prepareZ7PackageOn(QPointer<ZelvaneAppRootState> root, std::int64_t generation,
                                                       Z7VaultPackageSource source) {
  if (!generationHolds(root, generation)) throw ZelvaneAuthenticationAttemptInvalidatedException();
  co_return co_await root->packageStaging().prepareZ7Package(std::move(source));
}

QCoro::Task<void> stageZ7PackageMaterialOn(QPointer<ZelvaneAppRootState> root, std::int64_t generation,
                                           Z7PreparedVaultPackage prepared) {
  if (!generationHolds(root, generation)) throw ZelvaneAuthenticationAttemptInvalidatedException();
  co_await root->packageStaging().stageZ7PackageMaterial(std::move(prepared));
}

QCoro::Task<void> abortZ7PackageMaterialOn(QPointer<ZelvaneAppRootState> root, std::int64_t generation,
                                           std::string userId, Z7PreparedVaultPackage prepared) {
  if (!generationHolds(root, generation)) throw ZelvaneAuthenticationAttemptInvalidatedException();
  co_await root->packageStaging().abortZ7PackageMaterial(std::move(userId), std::move(prepared));
}

// The sign-out's count of queued changes, and its flush answering the count
// left; nothing counted once the root went.
QCoro::Task<std::int64_t> queuedChangesOn(QPointer<ZelvaneAppRootState> root) {
  if (!root) co_return 0;
  co_return co_await root->offlineQueue().queuedOperationCount();
}

QCoro::Task<std::int64_t> sendQueuedChangesOn(QPointer<ZelvaneAppRootState> root) {
  if (!root) co_return 0;
  co_await root->offlineQueue().flushPendingOfflineSyncQueue();
  co_return co_await queuedChangesOn(root);
}

}  // namespace

HomeShellInputs homeShellInputsOf(ZelvaneAppRootState& root, ZelvaneDialogContext dialogContext) {
  RootContext& context = root.context();
  const RootServices& services = context.services;
  const std::int64_t generation = root.authenticationGeneration();
  QPointer<ZelvaneAppRootState> guarded(&root);

  HomeShellInputs inputs;
  if (services.appState)
    inputs.appState = std::make_shared<HomeShellAppStateModel<ZelvaneAppState>>(*services.appState);
  inputs.locale = root.locale().activeLocale();
  inputs.onLocaleChanged = [guarded](ZelvaneLocale locale) {
    if (guarded) guarded->locale().setLocale(locale);
  };
  inputs.authenticationGeneration = generation;
  inputs.currentAuthenticationGeneration = [guarded]() -> std::int64_t {
    // A root that went away has no current generation any shell can hold.
    return guarded ? guarded->authenticationGeneration() : -1;
  };
  inputs.apiClient = services.apiClient;
  inputs.sessionRuntime = services.sessionRuntime;
  inputs.supabaseAuthSession = root.hostedAuthSession().supabaseAuthSession();

  // The check-in: the root's entry of this generation with the owner's
  // confirmation, asking for an e-mail code through the root's dialog.
  inputs.heartbeatExecutor = root.checkIn().checkInForGeneration(
      generation, root.keyAuthorityMount().resolveZ2EmailOtpFor(ZelvaneEmailCodeReason::checkIn));
  inputs.verifyCheckInPassword = [guarded](std::string password) {
    return verifyCheckInPasswordOn(guarded, std::move(password));
  };
  inputs.generateIdempotencyKey = [] { return generateZelvaneIdempotencyKey(); };
  inputs.ensureDeviceBoundSessionForUserAction = [guarded]() -> QCoro::Task<std::optional<ZelvaneRuntimeSession>> {
    if (!guarded) return []() -> QCoro::Task<std::optional<ZelvaneRuntimeSession>> { co_return std::nullopt; }();
    return guarded->keyAuthorityMount().ensureDeviceBoundSessionForUserAction();
  };
  inputs.unlockVaultKeys = root.vaultUnlock().unlockVaultKeysForGeneration(generation);
  setVaultExportRootInputs(root, generation, inputs);
  inputs.deleteUnrecoverableVaultAssets = root.offlineQueue().deleteUnrecoverableVaultAssetsForGeneration(generation);
  inputs.prepareZ7Package = [guarded, generation](Z7VaultPackageSource source) {
    return prepareZ7PackageOn(guarded, generation, std::move(source));
  };
  inputs.stageZ7PackageMaterial = [guarded, generation](Z7PreparedVaultPackage prepared) {
    return stageZ7PackageMaterialOn(guarded, generation, std::move(prepared));
  };
  inputs.abortZ7PackageMaterial = [guarded, generation](std::string userId, Z7PreparedVaultPackage prepared) {
    return abortZ7PackageMaterialOn(guarded, generation, std::move(userId), std::move(prepared));
  };
  inputs.ownerKeyEscrowResolver = root.packageStaging().ownerKeyEscrowResolverForGeneration(generation);
  inputs.beneficiaryMessageActions = root.packageStaging().messageActionsForGeneration(generation);
  inputs.executeSilentReleaseSeal =
      [guarded](Z7SilentReleaseSealRequest request) -> QCoro::Task<std::optional<Z7VaultReleaseHeartbeatExecution>> {
    if (!guarded) return failInvalidated<std::optional<Z7VaultReleaseHeartbeatExecution>>();
    return guarded->silentReleaseSeal().executeSilentReleaseSeal(std::move(request));
  };
  inputs.releaseSealReadAllowed = [guarded](std::string userId) -> QCoro::Task<bool> {
    // No release-seal read while a paired-vault unlock is pending for the user.
    const bool allowed = guarded && !guarded->pairedVaultUnlock().hasPendingPairedVaultUnlock(userId);
    return [](bool value) -> QCoro::Task<bool> { co_return value; }(allowed);
  };
  inputs.level2CheckInRecommended = context.showLevel2CheckInPrompt;
  inputs.clearLevel2CheckInRecommended = [guarded] {
    if (!guarded) return;
    guarded->context().showLevel2CheckInPrompt = false;
    guarded->context().rebuildView();
  };
  inputs.openDevices = devicesScreenOpenerFor(root, generation);
  inputs.refreshAuthorizedDevices = authorizedDevicesRefresherFor(root, generation);
  inputs.onSignOut = [guarded] {
    if (guarded) launchDetached(guarded->signOut().handleSignOut(), "home shell sign-out");
  };
  inputs.countQueuedChanges = [guarded] { return queuedChangesOn(guarded); };
  inputs.sendQueuedChanges = [guarded] { return sendQueuedChangesOn(guarded); };
  inputs.messages =
      std::make_shared<RouteMessageContext>(context.messenger, dialogContext.navigator, dialogContext.route);
  inputs.dialogHost = routeDialogHostOver(dialogContext);
  inputs.dialogContext = std::move(dialogContext);
  inputs.messenger = context.messenger;
  inputs.vaultKeys = services.vaultKeys;
  inputs.heartbeatRestoreLatch = services.heartbeatRestoreLatch;
  inputs.clock = services.clock;
  inputs.scheduler = services.scheduler;
  inputs.releaseSealStartupPromptedUserIds = processReleaseSealPromptedUsers();
  return inputs;
}

}  // namespace zelvane
