#include "app/root/routes/settings/devices_root_inputs.h"

#include <QPointer>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/launch_detached.h"
#include "app/platform/sharing/clipboard.h"
#include "app/root/owner_key/root_vault_unlock.h"
#include "app/root/pairing/root_device_key_authority_completion.h"
#include "app/root/pairing/root_device_pairing_authorization.h"
#include "app/root/pairing/root_pairing_step_up.h"
#include "app/root/zelvane_app_root_state.h"
#include "app/root/zelvane_app_state.h"
#include "app/settings/devices/devices_screen.h"
#include "app/settings/pairing/device_pairing_authorize_screen.h"

namespace zelvane {

namespace {

QCoro::Task<bool> refused() { co_return false; }

// The runtime's session while the root lives; none after.
QCoro::Task<std::optional<ZelvaneRuntimeSession>> currentSessionOf(QPointer<ZelvaneAppRootState> root) {
  if (!root || root->context().services.sessionRuntime == nullptr) co_return std::nullopt;
  co_return co_await root->context().services.sessionRuntime->ensureBootstrapped();
}

// The authorizing pairing page over the root's operations of `generation`.
DevicePairingScreenServices pairingServicesOf(ZelvaneAppRootState& root, std::int64_t generation) {
  DevicePairingScreenServices services;
  QPointer<ZelvaneAppRootState> guarded(&root);
  services.currentSession = [guarded] { return currentSessionOf(guarded); };
  RootDevicePairingAuthorization::PairingVerifier verifier =
      root.devicePairingAuthorization().pairingVerifierForGeneration(generation);
  services.verifyPassword = [verifier](ZelvaneRuntimeSession session, std::string password) {
    return verifier(std::move(password), std::move(session));
  };
  services.stepUp = root.pairingStepUp().pairingStepUpForGeneration(generation);
  RootDevicePairingAuthorization::PairingAuthorizer candidates =
      root.devicePairingAuthorization().pairingAuthorizerForGeneration(generation);
  services.authorizeCandidate = [candidates](ZelvaneRuntimeSession session, DevicePairingCandidateRequest request,
                                             std::string token) {
    return candidates(std::move(request), std::move(session), std::move(token));
  };
  RootDeviceKeyAuthorityCompletion::CompletionAuthorizer completions =
      root.deviceKeyAuthorityCompletion().completionAuthorizerForGeneration(generation);
  services.authorizeCompletion = [completions](ZelvaneRuntimeSession session,
                                               DeviceKeyAuthorityCompletionRequest request, std::string token) {
    return completions(std::move(request), std::move(session), std::move(token));
  };
  services.clipboard = std::make_shared<SystemClipboard>();
  services.locale = root.locale().activeLocale();
  return services;
}

QCoro::Task<void> openPairingPage(QPointer<ZelvaneAppRootState> root, std::int64_t generation) {
  if (!root || root->context().navigator == nullptr || root->authenticationGeneration() != generation) co_return;
  std::shared_ptr<NavigatorRoute> page =
      makeDevicePairingScreenRoute(pairingServicesOf(*root, generation), *root->context().navigator);
  root->context().navigator->pushRoute(page);
  co_await page->result();
}

}  // namespace

std::function<void()> devicesScreenOpenerFor(ZelvaneAppRootState& root, std::int64_t generation) {
  QPointer<ZelvaneAppRootState> guarded(&root);
  return [guarded, generation] {
    if (!guarded) return;
    RootContext& context = guarded->context();
    const RootServices& root = context.services;
    if (context.navigator == nullptr || root.apiClient == nullptr || root.sessionRuntime == nullptr ||
        root.appState == nullptr) {
      return;
    }
    DevicesScreenServices services;
    services.viewModel = std::make_shared<DevicesAppStateModel<ZelvaneAppState>>(*root.appState);
    bindDevicesScreenServer(services, *root.apiClient);
    bindDevicesScreenSessionRuntime(services, *root.sessionRuntime);
    if (context.messenger != nullptr) bindDevicesScreenMessenger(services, *context.messenger);
    services.verifyVaultPassword = [guarded](ZelvaneRuntimeSession session, std::string password,
                                             ZelvaneEmailCodeReason reason) -> QCoro::Task<bool> {
      if (!guarded) return refused();
      return guarded->vaultUnlock().verifyVaultPasswordOnly(std::move(session), std::move(password), reason);
    };
    services.openPairing = [guarded, generation] { return openPairingPage(guarded, generation); };
    services.locale = guarded->locale().activeLocale();
    services.clock = root.clock;
    launchDetached(openDevicesScreen(*context.navigator, std::move(services)), "devices screen");
  };
}

std::function<void()> pairingPageOpenerFor(ZelvaneAppRootState& root, std::int64_t generation) {
  QPointer<ZelvaneAppRootState> guarded(&root);
  return [guarded, generation] { launchDetached(openPairingPage(guarded, generation), "pairing page"); };
}

}  // namespace zelvane
