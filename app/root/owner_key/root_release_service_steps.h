// The vault unlock's release-material steps over the release services the
// root is handed (the legacy re-derivation, the release router's
// initialization, the initialization markers), read from the root's services
// at each call, so the services may be set after the root was built.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QCoroTask>

#include "app/root/owner_key/root_release_material_rehydration.h"
#include "app/root/session/root_context.h"

namespace zelvane {

inline constexpr char kRootReleaseServicesUnavailable[] = "The release services of the vault unlock are unavailable.";

// VaultReleaseRehydrationService::rehydrateFromPassword (password, session
// token, user id) of the services' rehydration service.
std::function<QCoro::Task<void>(std::string, std::string, std::string)> servicesLegacyVaultKeyRehydration(
    const RootContext& context);

// VaultReleaseProtocolRouter::initializeFromPassword of the services' router.
std::function<QCoro::Task<VaultReleaseInitializationResult>(VaultReleaseInitializationRequest)>
servicesReleaseInitialization(const RootContext& context);

// The services' initialization marker store, reached through a store of its
// own that forwards each call.
std::shared_ptr<ZelvaneVaultReleaseInitializationMarkerStore> servicesInitializationMarkers(const RootContext& context);

// The three steps above and the resume test of an interrupted onboarding
// (RootLevel2Completion::resumesInterruptedOnboarding), set into `steps`.
// Each service step fails with StateError kRootReleaseServicesUnavailable,
// before any request of its own, while the services have no such service.
void connectReleaseServiceSteps(RootReleaseMaterialRehydrationSteps& steps, const RootContext& context);

}  // namespace zelvane
