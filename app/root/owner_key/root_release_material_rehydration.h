// Brings the account's vault release materials onto this device before the
// vault opens: the legacy vault key re-derived from the server's
// password-wrapped copy, the CURRENT package keys restored with the owner key
// through a mounted Key Authority, or, for an account whose owner-key
// onboarding never completed, the onboarding run from the password. The way
// is picked by the account's key-protocol state as the server reports it; the
// states in which no restore may run are refused.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "app/api/client/zelvane_email_otp_retry.h"
#include "app/api/owner_key/zelvane_z7_runtime_readback.h"
#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/auth/zelvane_z2_email_otp_completion.h"
#include "app/root/session/root_context.h"
#include "app/vault_crypto/release/vault_release_services.h"

namespace zelvane {

class MountedZ7KeyAuthorityCallbacks;
class RootHostedAuthSession;
class RootRuntimeSession;
class ZelvaneApiException;
class ZelvaneAuthFlowFailureObserver;
class ZelvaneInitializationSessionContinuation;
class ZelvaneVaultReleaseInitializationMarkerStore;

inline constexpr char kZ7SafetyHoldBlocksOwnerKeyOperations[] =
    "Z7 owner-key operations are unavailable while safety hold is active.";
inline constexpr char kZ7OwnerKeyOperationPendingReconciliation[] =
    "An Z7 owner-key operation is pending reconciliation.";
inline constexpr char kZ7LegacyCutoverRequiresProof[] = "Legacy owner-key cutover requires current owner-key proof.";
inline constexpr char kZ7PreCutoverRequiresLegacyMaterials[] =
    "PRE_CUTOVER vault unlock requires legacy release materials.";
inline constexpr char kZ7CurrentUnlockRequiresFreshStepUp[] =
    "CURRENT Z7 vault unlock requires a fresh step-up session.";
inline constexpr char kZ7OnboardingMustCompleteBeforeUnlock[] =
    "Z7 owner-key onboarding must complete before vault unlock.";
inline constexpr char kZ7OnboardingRecoveryRequiresEmail[] =
    "Z7 owner-key onboarding recovery requires the authenticated email.";

// Whether the API error says the account has no release materials yet: a 404
// of a request whose path contains "/vault-release-materials".
bool isMissingVaultReleaseMaterials(const ZelvaneApiException& error);

// The work run on a Key Authority mounted for one exact session.
using RootMountedKeyAuthorityAction = std::function<QCoro::Task<void>(MountedZ7KeyAuthorityCallbacks&)>;
// Mounts the Key Authority for (user id, session token), the session's
// vault-locked form admitted when asked, runs the action between the caller's
// currentness checks and disposes the mount on every way out.
using RootMountedKeyAuthorityRun =
    std::function<QCoro::Task<void>(std::string userId, std::string sessionToken, bool allowVaultLocked,
                                    std::function<void()> requireCurrentSession, RootMountedKeyAuthorityAction action)>;

// One restore of the CURRENT package keys.
struct RootCurrentPackageKeyRestore {
  ZelvaneEmailOtpResolver emailOtpResolver;
  std::string password;
  std::function<void()> requireCurrentSession;
  std::string sessionToken;
  std::string stepUpAccessToken;
  std::string userId;
  std::shared_ptr<ZelvaneAuthFlowFailureObserver> failureObserver;
};

// The hosted-auth session and verified-factor flag a paired device's
// onboarding recovery runs with; either may be none.
struct RootPairedOnboardingContext {
  std::optional<ZelvaneSupabaseAuthSession> session;
  std::optional<bool> hasVerifiedMfaFactor;
};

// What the rehydration reaches in the rest of the root and in the services.
struct RootReleaseMaterialRehydrationSteps {
  // Whether the readback shows an interrupted onboarding that is to be
  // resumed; unset: never.
  std::function<bool(const ZelvaneZ7RuntimeReadback&)> resumesInterruptedOnboarding;
  // The restore on a mounted Key Authority (see mountedCurrentPackageKeyRestore).
  std::function<QCoro::Task<void>(RootCurrentPackageKeyRestore)> restoreCurrentPackageKeys;
  // Re-derives and stores the legacy vault key (password, session token, user id).
  std::function<QCoro::Task<void>(std::string, std::string, std::string)> rehydrateLegacyFromPassword;
  // The paired device's onboarding context for (generation, password, session).
  std::function<QCoro::Task<RootPairedOnboardingContext>(std::int64_t, std::string, ZelvaneRuntimeSession)>
      resolvePairedOnboardingContext;
  // The release router's initialization from the password.
  std::function<QCoro::Task<VaultReleaseInitializationResult>(VaultReleaseInitializationRequest)>
      initializeFromPassword;
  // The sign-in screen's marker of an initialization that did not finish.
  std::shared_ptr<ZelvaneVaultReleaseInitializationMarkerStore> initializationMarkers;
};

struct RootReleaseMaterialRehydrationRequest {
  RootReleaseMaterialRehydrationRequest(std::int64_t forGeneration, ZelvaneRuntimeSession forSession)
      : generation(forGeneration), session(std::move(forSession)) {}

  std::int64_t generation = 0;
  ZelvaneZ2EmailOtpResolverPtr emailOtpResolver;
  // The resolver the Key Authority steps of the restore ask (the root's code
  // dialog for a reason); unset: the e-mail code resolver above, adapted.
  ZelvaneEmailOtpResolver keyAuthorityEmailOtpResolver;
  // The vault-setup resolver the onboarding asks instead, when there is one.
  ZelvaneZ2EmailOtpResolverPtr vaultSetupEmailOtpResolver;
  std::string password;
  ZelvaneRuntimeSession session;
  std::optional<ZelvaneSupabaseAuthSession> onboardingRecoverySession;
  std::optional<bool> onboardingRecoveryHasVerifiedMfaFactor;
  std::shared_ptr<ZelvaneInitializationSessionContinuation> onboardingInitializationContinuation;
  bool resolvePairedOnboardingRecovery = false;
};

class RootReleaseMaterialRehydration {
 public:
  RootReleaseMaterialRehydration(RootContext& context, RootRuntimeSession& runtimeSession,
                                 RootHostedAuthSession& hostedAuthSession);
  RootReleaseMaterialRehydration(const RootReleaseMaterialRehydration&) = delete;
  RootReleaseMaterialRehydration& operator=(const RootReleaseMaterialRehydration&) = delete;

  void setSteps(RootReleaseMaterialRehydrationSteps steps) { steps_ = std::move(steps); }
  RootReleaseMaterialRehydrationSteps& steps() { return steps_; }

  // Reads the account's key-protocol state and restores by it. Refusals are
  // VaultReleaseProtocolException with the texts above; a moved generation
  // is ZelvaneAuthenticationAttemptInvalidatedException, a replaced session
  // ZelvaneVaultSessionSupersededException; every failure of the services
  // passes unchanged. A failed onboarding recovery leaves its initialization
  // marker stored.
  QCoro::Task<void> rehydrateVaultReleaseMaterialsForProtocol(RootReleaseMaterialRehydrationRequest request);

 private:
  RootContext& context_;
  RootRuntimeSession& runtimeSession_;
  RootHostedAuthSession& hostedAuthSession_;
  RootReleaseMaterialRehydrationSteps steps_;
};

// The e-mail code resolver the Key Authority steps ask, over the dialog's
// resolver: one request per challenge, its attempts numbered from 1. Empty
// for none.
ZelvaneEmailOtpResolver rootEmailOtpResolverOf(ZelvaneZ2EmailOtpResolverPtr resolver);

inline constexpr char kRootOwnerKeyServicesUnavailable[] =
    "The owner-key services of the vault unlock are unavailable.";

// The CURRENT restore over the root's services as they are at each call:
// inside `mount` (vault-locked admitted, the request's check as the mount's),
// an owner-key orchestration service over the app server, the mounted
// callbacks, the authorized owner-key store, the owner-recovery time-lock
// provider and the random source runs restoreCurrentPackageKeys. StateError
// kRootOwnerKeyServicesUnavailable when a service is missing. The context
// outlives the step.
std::function<QCoro::Task<void>(RootCurrentPackageKeyRestore)> mountedCurrentPackageKeyRestore(
    const RootContext& context, RootMountedKeyAuthorityRun mount);

}  // namespace zelvane
