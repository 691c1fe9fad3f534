/*
 * Binds the vault unlock's release steps to the services in the root's context. Each returned
 * function or store keeps a pointer or reference to that context and looks its service up when
 * called, so services handed over later are found, and the context has to outlive the steps. A
 * service that is still null at that moment gives a StateError before anything is forwarded.
 */
#include "app/root/owner_key/root_release_service_steps.h"

#include <utility>

#include "app/core/errors.h"
#include "app/root/owner_key/root_level2_completion.h"
#include "app/signin/vault_release/zelvane_vault_release_initialization_marker_store.h"
#include "app/vault_crypto/release/vault_release_protocol_router.h"
#include "app/vault_crypto/release/vault_release_services.h"

namespace zelvane {

namespace {

// The check runs inside the coroutine, so its error reaches the caller through the task when it is
// awaited. The strings are taken by value and live in the coroutine frame; the service is only
// borrowed and has to last until the task ends.
QCoro::Task<void> rehydrateLegacy(VaultReleaseRehydrationService* service, std::string password,
                                  std::string sessionToken, std::string userId) {
  if (!service) throw StateError(kRootReleaseServicesUnavailable);
  co_await service->rehydrateFromPassword(std::move(password), std::move(sessionToken), std::move(userId));
}

QCoro::Task<VaultReleaseInitializationResult> initialize(VaultReleaseProtocolRouter* router,
                                                         VaultReleaseInitializationRequest request) {
  if (!router) throw StateError(kRootReleaseServicesUnavailable);
  co_return co_await router->initializeFromPassword(std::move(request));
}

class ServicesInitializationMarkers final : public ZelvaneVaultReleaseInitializationMarkerStore {
 public:
  explicit ServicesInitializationMarkers(const RootContext& context) : context_(context) {}

  // These forwarders are plain functions, so an unavailable store throws from the call itself,
  // before a task exists.
  QCoro::Task<void> markPending(std::string email) override { return required().markPending(std::move(email)); }
  QCoro::Task<void> clearPending(std::string email) override { return required().clearPending(std::move(email)); }
  QCoro::Task<bool> hasPending(std::string email) override { return required().hasPending(std::move(email)); }

 private:
  ZelvaneVaultReleaseInitializationMarkerStore& required() const {
    if (!context_.services.vaultReleaseInitializationMarkers) throw StateError(kRootReleaseServicesUnavailable);
    return *context_.services.vaultReleaseInitializationMarkers;
  }

  const RootContext& context_;
};

}  // namespace

std::function<QCoro::Task<void>(std::string, std::string, std::string)> servicesLegacyVaultKeyRehydration(
    const RootContext& context) {
  const RootContext* root = &context;
  // This lambda is no coroutine: it passes the current service pointer to a function that copies
  // its parameters, so the running task does not depend on the closure.
  return [root](std::string password, std::string sessionToken, std::string userId) {
    return rehydrateLegacy(root->services.vaultReleaseRehydrationService, std::move(password), std::move(sessionToken),
                           std::move(userId));
  };
}

std::function<QCoro::Task<VaultReleaseInitializationResult>(VaultReleaseInitializationRequest)>
servicesReleaseInitialization(const RootContext& context) {
  const RootContext* root = &context;
  return [root](VaultReleaseInitializationRequest request) {
    return initialize(root->services.vaultReleaseProtocolRouter, std::move(request));
  };
}

std::shared_ptr<ZelvaneVaultReleaseInitializationMarkerStore> servicesInitializationMarkers(
    const RootContext& context) {
  return std::make_shared<ServicesInitializationMarkers>(context);
}

// Sets four members and leaves the others, such as restoreCurrentPackageKeys and
// resolvePairedOnboardingContext, as the caller had them.
void connectReleaseServiceSteps(RootReleaseMaterialRehydrationSteps& steps, const RootContext& context) {
  steps.resumesInterruptedOnboarding = &RootLevel2Completion::resumesInterruptedOnboarding;
  steps.rehydrateLegacyFromPassword = servicesLegacyVaultKeyRehydration(context);
  steps.initializeFromPassword = servicesReleaseInitialization(context);
  steps.initializationMarkers = servicesInitializationMarkers(context);
}

}  // namespace zelvane
