// The vault unlock of a device that was just paired to an account (or whose
// enrolment was renewed): it holds a device-bound session but no vault key,
// and the owner's password restores the release materials and then the
// encrypted packages. A per-account marker in the preferences keeps the
// unlock pending across a closed app, a background purge or a renewal; the
// next hydration of a current session resumes it. Every step runs for one
// authentication generation and one runtime session and stops as soon as
// either is no longer current.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QCoroTask>

#include <memory>
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/root/pairing/root_device_pairing_authorization.h"
#include "app/root/session/root_context.h"

namespace zelvane {

class ZelvaneAuthFlowObservation;
using ZelvaneAuthFlowObservationPtr = std::shared_ptr<ZelvaneAuthFlowObservation>;
class RootAuthenticatedHydration;
class RootHostedAuthSession;
class RootKeyAuthorityMount;
class RootLeaseRenewal;
class RootPairingAdmission;
class RootReleaseMaterialRehydration;
class RootRuntimeSession;
class RootSessionBootstrap;
class RootSignOut;
struct DeviceSigningKeyMetadata;
enum class ZelvaneEmailCodeReason;

enum class PairedVaultRestoreResult { restored, missingMaterials, authorizationRequired, staleSession };

inline constexpr char kPairedVaultPasswordRequiredAfterPairing[] = "vault password required after device pairing";
inline constexpr char kDeviceAccessContinuationUnavailable[] = "Device access continuation is unavailable.";
// The stage a failed paired restore is recorded under.
inline constexpr char kPairedDeviceRehydrateDebugStage[] = "paired-device-rehydrate";

// What the unlock reaches of the enrolment renewal; each unset step means
// no renewal is held (and a renewal requirement ends the unlock stale).
struct RootPairedVaultUnlockRenewal {
  // Whether the enrolment renewal is held for the session.
  std::function<bool(const ZelvaneRuntimeSession&)> isHeldFor;
  // Drops the held renewal session.
  std::function<void()> dropHeld;
  // Holds the session for the generation and opens the shared renewal route.
  std::function<void(ZelvaneRuntimeSession, std::int64_t)> holdAndOpenRenewal;
};

class RootPairedVaultUnlock {
 public:
  // The collaborators outlive this.
  RootPairedVaultUnlock(RootContext& context, RootRuntimeSession& runtimeSession,
                        RootHostedAuthSession& hostedAuthSession, RootLeaseRenewal& leaseRenewal,
                        RootSessionBootstrap& bootstrap, RootPairingAdmission& pairingAdmission, RootSignOut& signOut,
                        RootKeyAuthorityMount& keyAuthorityMount, RootReleaseMaterialRehydration& rehydration,
                        RootAuthenticatedHydration& hydration);
  RootPairedVaultUnlock(const RootPairedVaultUnlock&) = delete;
  RootPairedVaultUnlock& operator=(const RootPairedVaultUnlock&) = delete;

  void setRenewal(RootPairedVaultUnlockRenewal renewal) { renewal_ = std::move(renewal); }
  // The password prompt; default: the paired-vault unlock dialog over the
  // root's prompt context (none at once without a shown page).
  void setRequestPassword(std::function<QCoro::Task<std::optional<std::string>>(std::optional<std::string>)> request) {
    requestPassword_ = std::move(request);
  }

  // Whether a dialog can be shown now; default: the root's prompt context
  // exists. While none can, the password loop waits instead of asking again.
  void setDialogHostAvailable(std::function<bool()> available) { dialogHostAvailable_ = std::move(available); }

  // ---- The pending marker ("zelvane.pendingPairedVaultUnlock." + the
  // account id trimmed and lower-cased, true while pending).
  bool hasPendingPairedVaultUnlock(const std::string& accountId) const;
  void markPendingPairedVaultUnlock(const std::string& accountId);
  void clearPendingPairedVaultUnlock(const std::string& accountId);

  // ---- The in-flight flag. Raising stores the generation and shows the
  // flag; lowering acts only for the generation that raised it. Nothing
  // changes once the root is unmounted or disposed.
  void setPairedVaultUnlockInFlight(bool inFlight, std::int64_t generation);
  // Raised, and for the current generation.
  bool pairedVaultUnlockInFlight() const;

  // The new device's unlock after its pairing completed: the marker is
  // written first, the password asked until the restore ends, and on
  // `restored` the runtime marks the vault unlocked and the marker goes.
  // Every failure passes on after the flag was lowered.
  QCoro::Task<PairedVaultRestoreResult> completePairedDeviceVaultUnlock(ZelvaneRuntimeSession session,
                                                                        std::int64_t generation,
                                                                        ZelvaneAuthFlowObservationPtr observation);

  // The hydration gate: true when hydration must stop here (a pending
  // unlock is scheduled, a renewal is held, or the attempt moved).
  QCoro::Task<bool> preparePendingPairedVaultUnlockBeforeHydration(ZelvaneRuntimeSession session,
                                                                   std::int64_t generation);
  // Registers the resume for after the next frame when it may run.
  void schedulePendingPairedVaultUnlockIfNeeded(ZelvaneRuntimeSession session, std::int64_t generation);
  // The resume, inside deferred activity rotation: the identity-bound
  // resume, then the authenticated hydration again. An invalidated attempt
  // ends it quietly.
  QCoro::Task<void> resumePendingPairedVaultUnlock(ZelvaneRuntimeSession session, std::int64_t generation);
  // The resume bound to the hosted-auth identity, the shared pairing
  // snapshot and the admission epoch of the moment it starts; any failure
  // purges runtime secrets (while the generation holds) and answers false.
  QCoro::Task<bool> resumeWindowsPairedVaultUnlock(ZelvaneRuntimeSession session, std::int64_t generation);
  // True when the unlock ran, the vault was marked unlocked and the marker removed.
  QCoro::Task<bool> resumePendingPairedVaultUnlockForGeneration(ZelvaneRuntimeSession session, std::int64_t generation);

  // The password loop: asks until a restore ends (a wrong password asks
  // again with the failure's text). An answer of none while no dialog can
  // be shown waits, re-checking every second, until one can; a changed
  // attempt or session then ends it stale. StateError "vault password required
  // after device pairing" once the root is unmounted.
  QCoro::Task<PairedVaultRestoreResult> rehydratePairedDeviceVault(ZelvaneRuntimeSession session,
                                                                   std::int64_t generation,
                                                                   ZelvaneAuthFlowObservationPtr observation = {});
  // One restore with a password: the release materials, then the packages,
  // then the home-ready state.
  QCoro::Task<PairedVaultRestoreResult> rehydratePairedDeviceVaultWithPassword(std::int64_t generation,
                                                                               ZelvaneEmailCodeReason reason,
                                                                               std::string password,
                                                                               bool resolvePairedOnboardingRecovery,
                                                                               ZelvaneRuntimeSession session);
  // The password dialog, with the previous try's error text.
  QCoro::Task<std::optional<std::string>> requestPairingVaultPassword(std::optional<std::string> errorText,
                                                                      ZelvaneAuthFlowObservationPtr observation);
  // Replaces the navigator's whole stack with "/" when there is a navigator.
  void scrubPairingRouteBeforeVaultUnlock(ZelvaneAuthFlowObservationPtr observation = {});

  // The device access key read of the pairing checks (readDeviceAccessKey
  // over this root's context).
  QCoro::Task<DeviceSigningKeyMetadata> readDeviceAccessKey(std::int64_t generation, std::function<void()> guard,
                                                            ZelvaneRuntimeSession session,
                                                            std::optional<DeviceSigningKeyMetadata> expected = {});

 private:
  bool renewalHeldFor(const ZelvaneRuntimeSession& session) const;
  bool mayResume(const ZelvaneRuntimeSession& session, std::int64_t generation);

  RootContext& context_;
  RootRuntimeSession& runtimeSession_;
  RootHostedAuthSession& hostedAuthSession_;
  RootLeaseRenewal& leaseRenewal_;
  RootSessionBootstrap& bootstrap_;
  RootPairingAdmission& pairingAdmission_;
  RootSignOut& signOut_;
  RootKeyAuthorityMount& keyAuthorityMount_;
  RootReleaseMaterialRehydration& rehydration_;
  RootAuthenticatedHydration& hydration_;
  RootPairedVaultUnlockRenewal renewal_;
  std::function<QCoro::Task<std::optional<std::string>>(std::optional<std::string>)> requestPassword_;
  std::function<bool()> dialogHostAvailable_;
};

}  // namespace zelvane
