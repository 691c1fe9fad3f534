#include "app/root/owner_key/root_silent_release_seal.h"

#include <utility>

#include "app/key_authority/key_authority_bridge_exception.h"

namespace zelvane {

namespace {

QCoro::Task<bool> holds(const std::function<QCoro::Task<bool>()>& check) {
  try {
    co_return co_await check();
  } catch (...) {
    // A check that cannot be made does not hold.
  }
  co_return false;
}

QCoro::Task<std::optional<Z7SilentSealStepUp>> stepUpOf(const Z7SilentReleaseSealSteps& steps) {
  try {
    co_return co_await steps.stepUp();
  } catch (...) {
    // Without a step-up the seal waits for the owner.
  }
  co_return std::nullopt;
}

}  // namespace

bool z7OwnerPresent(const Z7OwnerPresenceInputs& inputs) {
  if (!inputs.mounted) return false;
  if (!inputs.appLockInitialized || inputs.appLockLocked) return false;
  if (inputs.nativeSecurityActive && !inputs.nativeSecurityAllows) return false;
  if (!inputs.lifecycleState) return true;
  switch (*inputs.lifecycleState) {
    case AppLifecycleState::resumed:
    case AppLifecycleState::inactive:
      return true;
    case AppLifecycleState::hidden:
    case AppLifecycleState::paused:
    case AppLifecycleState::detached:
      return false;
  }
  return false;
}

QCoro::Task<std::optional<Z7HeartbeatExecutionResult>> runZ7SilentReleaseSeal(Z7SilentReleaseSealSteps steps) {
  if (!steps.isCurrent()) co_return std::nullopt;
  if (!co_await holds(steps.runtimeReady)) co_return std::nullopt;
  if (!steps.isCurrent()) co_return std::nullopt;
  if (!co_await holds(steps.storedOwnerKeyVerified)) co_return std::nullopt;
  if (!steps.isCurrent()) co_return std::nullopt;
  std::optional<Z7SilentSealStepUp> stepUp = co_await stepUpOf(steps);
  if (!stepUp || stepUp->accessToken.empty()) co_return std::nullopt;
  if (!steps.isCurrent()) co_return std::nullopt;
  const std::optional<ZelvaneAccessChainMode> mode =
      stepUp->aal2 ? std::nullopt : std::optional<ZelvaneAccessChainMode>(ZelvaneAccessChainMode::require);
  try {
    co_return co_await steps.run(std::move(stepUp->accessToken), mode);
  } catch (const Z7StoredOwnerKeyUnavailableException&) {
  } catch (const ZelvaneAccessChainUnavailableException&) {
  }
  co_return std::nullopt;
}

}  // namespace zelvane
