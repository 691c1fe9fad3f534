/*
 * Builds the plain functions with which the root opens the devices screen, opens the pairing page
 * and refreshes the authorized devices. Each holds a guarded pointer to the root and the
 * authentication generation it was bound to, and gathers its services when called. The coroutine
 * behind an opener runs detached: it shows its page, waits until that ends, then reads the
 * server's device list into a view model over the app state. The list is not written once the root
 * is gone or its generation has moved on, so a late answer cannot overwrite a newer session's
 * devices.
 */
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
#include "app/root/session/sign_out/root_sign_out.h"
#include "app/root/zelvane_app_root_state.h"
#include "app/root/zelvane_app_state.h"
#include "app/settings/devices/devices_screen.h"
#include "app/settings/pairing/device_pairing_authorize_screen.h"

namespace zelvane {

namespace {

// A finished task with the answer false, for a function that has to return a task without being a
// coroutine itself.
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
  // The root's operations are fetched once, here, for the given generation; the lambdas keep them
  // by value and need no pointer to the root.
  RootDevicePairingAuthorization::PairingVerifier verifier =
      root.devicePairingAuthorization().pairingVerifierForGeneration(generation);
  // The page passes the session first and the root's verifier takes it second, so this wrapper
  // only reorders the arguments. The two authorizers below need the same, with the token last on
  // both sides.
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
  // A copy of the locale at the moment the page is built.
  services.locale = root.locale().activeLocale();
  return services;
}

// Whether the root, still at `generation`, settled a refused live session
// with a new session for this device.
QCoro::Task<bool> settleRefusedSessionOf(QPointer<ZelvaneAppRootState> root, std::int64_t generation) {
  // The generation is compared before settling only, because settling may itself move it. After
  // the wait just the outcome is read, not the root.
  if (!root || root->authenticationGeneration() != generation) co_return false;
  QCoro::Task<ZelvaneRefusedSessionOutcome> settling = root->refusedSession().settle();
  const ZelvaneRefusedSessionOutcome outcome = co_await std::move(settling);
  co_return outcome == ZelvaneRefusedSessionOutcome::resumed;
}

// The devices screen's services over the root for the session of
// `generation`; none when the root lacks one of them.
std::optional<DevicesScreenServices> devicesServicesOf(ZelvaneAppRootState& root, std::int64_t generation) {
  RootContext& context = root.context();
  const RootServices& services = context.services;
  // The navigator does not go into the services, but openDevicesScreenThenRefresh dereferences it
  // without a check of its own and relies on this one.
  if (context.navigator == nullptr || services.apiClient == nullptr || services.sessionRuntime == nullptr ||
      services.appState == nullptr) {
    return std::nullopt;
  }
  DevicesScreenServices bound;
  // A new view model for each call, over the one app state, so a refresh made after the screen has
  // closed still reaches the same state.
  bound.viewModel = std::make_shared<DevicesAppStateModel<ZelvaneAppState>>(*services.appState);
  bindDevicesScreenServer(bound, *services.apiClient);
  bindDevicesScreenSessionRuntime(bound, *services.sessionRuntime);
  bound.locale = root.locale().activeLocale();
  bound.clock = services.clock;
  // A list refused while the session's lease is valid is settled by the
  // root for the session it was asked with (a removed device's end raises
  // the generation).
  QPointer<ZelvaneAppRootState> guarded(&root);
  bound.settleRefusedSession = [guarded, generation] { return settleRefusedSessionOf(guarded, generation); };
  return bound;
}

// Work bound to generation 4 stops being current when the root moves on to 5, and also when the
// root is destroyed. The QPointer is tested first, as the comparison reads the root.
bool isCurrent(const QPointer<ZelvaneAppRootState>& root, std::int64_t generation) {
  return root && root->authenticationGeneration() == generation;
}

// The server's device list into the view model, for the page shown now.
QCoro::Task<void> refreshDevicesOf(QPointer<ZelvaneAppRootState> root, std::int64_t generation) {
  if (!isCurrent(root, generation)) co_return;
  std::optional<DevicesScreenServices> services = devicesServicesOf(*root, generation);
  if (!services) co_return;
  // The call made before the wait: a temporary inside a co_await expression
  // is not safe with this compiler.
  std::function<bool()> wanted = [root, generation] { return isCurrent(root, generation); };
  // `services` lives in this coroutine's frame, so it stays valid for the whole read. The
  // predicate goes along so that the reader can ask whether the answer is still wanted.
  QCoro::Task<DevicesServerRead> reading = readServerDevices(*services, std::move(wanted));
  const DevicesServerRead read = co_await std::move(reading);
  // Asked again because the session may have changed during the wait. A read that did not end as
  // ready leaves the present list as it is, instead of emptying it.
  if (!isCurrent(root, generation) || read.state != DevicesLoadState::ready || !services->viewModel) co_return;
  services->viewModel->replaceAuthorizedDevices(read.devices);
}

QCoro::Task<void> openPairingPage(QPointer<ZelvaneAppRootState> root, std::int64_t generation) {
  // All three conditions must hold before the next statement, which dereferences both the root and
  // its navigator.
  if (!root || root->context().navigator == nullptr || root->authenticationGeneration() != generation) co_return;
  std::shared_ptr<NavigatorRoute> page =
      makeDevicePairingScreenRoute(pairingServicesOf(*root, generation), *root->context().navigator);
  root->context().navigator->pushRoute(page);
  // The local pointer keeps the route alive during the wait. The result is dropped: callers only
  // need to know that the page has ended.
  co_await page->result();
}

QCoro::Task<void> openPairingPageThenRefresh(QPointer<ZelvaneAppRootState> root, std::int64_t generation) {
  QCoro::Task<void> shown = openPairingPage(root, generation);
  co_await std::move(shown);
  // Runs however the page ended, since its result is not known here. If the generation changed
  // meanwhile, refreshDevicesOf returns before it asks the server.
  QCoro::Task<void> refresh = refreshDevicesOf(root, generation);
  co_await std::move(refresh);
}

QCoro::Task<void> openDevicesScreenThenRefresh(QPointer<ZelvaneAppRootState> root, std::int64_t generation,
                                               DevicesScreenServices services) {
  // The root and its navigator must be present on entry; the opener below checks both just before
  // it makes this call.
  QCoro::Task<void> shown = openDevicesScreen(*root->context().navigator, std::move(services));
  co_await std::move(shown);
  QCoro::Task<void> refresh = refreshDevicesOf(root, generation);
  co_await std::move(refresh);
}

}  // namespace

// The generation is fixed when the opener is made, while the services, locale and messenger are
// taken from the root at each call.
std::function<void()> devicesScreenOpenerFor(ZelvaneAppRootState& root, std::int64_t generation) {
  QPointer<ZelvaneAppRootState> guarded(&root);
  return [guarded, generation] {
    if (!guarded) return;
    std::optional<DevicesScreenServices> services = devicesServicesOf(*guarded, generation);
    if (!services) return;
    // The messenger is optional: without one the screen still opens, just with none bound.
    if (guarded->context().messenger != nullptr) bindDevicesScreenMessenger(*services, *guarded->context().messenger);
    services->verifyVaultPassword = [guarded](ZelvaneRuntimeSession session, std::string password,
                                              ZelvaneEmailCodeReason reason) -> QCoro::Task<bool> {
      // This lambda returns a task but is not a coroutine, so its captures are not read after it
      // returns. With the root gone the password counts as not verified.
      if (!guarded) return refused();
      return guarded->vaultUnlock().verifyVaultPasswordOnly(std::move(session), std::move(password), reason);
    };
    services->openPairing = [guarded, generation] { return openPairingPage(guarded, generation); };
    // The caller gets a plain void function and cannot await, so the task is launched detached,
    // with a label naming it. The services are moved into the coroutine, which owns them from
    // here.
    launchDetached(openDevicesScreenThenRefresh(guarded, generation, std::move(*services)), "devices screen");
  };
}

// Nothing is checked here: openPairingPage does so when it starts, and a stale call ends without
// showing a page.
std::function<void()> pairingPageOpenerFor(ZelvaneAppRootState& root, std::int64_t generation) {
  QPointer<ZelvaneAppRootState> guarded(&root);
  return [guarded, generation] { launchDetached(openPairingPageThenRefresh(guarded, generation), "pairing page"); };
}

// Refreshes without opening a page. A call after the generation has changed does nothing, so the
// function may be kept longer than its session.
std::function<void()> authorizedDevicesRefresherFor(ZelvaneAppRootState& root, std::int64_t generation) {
  QPointer<ZelvaneAppRootState> guarded(&root);
  return [guarded, generation] { launchDetached(refreshDevicesOf(guarded, generation), "authorized devices refresh"); };
}

}  // namespace zelvane
