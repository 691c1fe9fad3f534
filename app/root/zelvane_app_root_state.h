// The application root's state: one collaborator per concern over a shared
// context (the authentication generation, the alive token, the disposed flag
// and the services). "Rebuild the view" is the rootChanged() signal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QObject>

#include "app/root/app_lifecycle.h"
#include "app/root/owner_key/root_key_authority_mount.h"
#include "app/root/owner_key/root_level2_completion.h"
#include "app/root/owner_key/root_terminal_onboarding.h"
#include "app/root/owner_key/root_vault_unlock.h"
#include "app/root/pairing/root_pairing_admission.h"
#include "app/root/pairing/root_pairing_unlock_candidate.h"
#include "app/root/pre_auth_dwell.h"
#include "app/root/session/hydration/root_authenticated_hydration.h"
#include "app/root/session/hydration/root_offline_queue.h"
#include "app/root/session/root_context.h"
#include "app/root/session/root_hosted_auth_session.h"
#include "app/root/session/root_lease_renewal.h"
#include "app/root/session/root_local_unlock.h"
#include "app/root/session/root_locale.h"
#include "app/root/session/root_login_redirect.h"
#include "app/root/session/root_platform_status.h"
#include "app/root/session/root_referral_attribution.h"
#include "app/root/session/root_refused_session.h"
#include "app/root/session/root_runtime_session.h"
#include "app/root/session/root_services.h"
#include "app/root/session/root_session_bootstrap.h"
#include "app/root/session/root_step_up.h"
#include "app/root/session/sign_out/root_account_closures.h"
#include "app/root/session/sign_out/root_closed_account_purge.h"
#include "app/root/session/sign_out/root_invalidated_attempt_cleanup.h"
#include "app/root/session/sign_out/root_sign_out.h"

namespace zelvane {

// Kept out of this header: its stores pull in headers the meta-object
// compiler cannot read.
class RootPackageStaging;
// Declared only: their headers reach platform headers moc cannot read.
class RootCheckIn;
class RootSilentReleaseSeal;
class RootPairedVaultUnlock;
class RootDevicePairingAuthorization;
class RootDeviceKeyAuthorityCompletion;
class RootNewDevicePairing;
class RootPairingStepUp;
class RootDeviceEnrollmentRenewal;

class ZelvaneAppRootState : public QObject {
  Q_OBJECT

 public:
  explicit ZelvaneAppRootState(RootServices services, QObject* parent = nullptr);
  // Disposes: work that resumes later finds the alive token ended.
  ~ZelvaneAppRootState() override;

  RootContext& context() { return *context_; }
  const RootContext& context() const { return *context_; }
  std::int64_t authenticationGeneration() const { return context_->authenticationGeneration; }
  RootHostedAuthSession& hostedAuthSession() { return *hostedAuthSession_; }
  RootLoginRedirect& loginRedirect() { return *loginRedirect_; }
  RootClosedAccountPurge& closedAccountPurge() { return *closedAccountPurge_; }
  RootAccountClosures& accountClosures() { return *accountClosures_; }
  // The root message host the view made (null when it went away).
  void setMessenger(ZdsSnackBarMessenger* messenger) { context_->messenger = messenger; }
  // The texts of the active language; Italian until set.
  void setLocalizedText(std::function<QString(const QString&)> text) { context_->localizedText = std::move(text); }
  RootPairingAdmission& pairingAdmission() { return *pairingAdmission_; }
  RootLeaseRenewal& leaseRenewal() { return *leaseRenewal_; }
  RootInvalidatedAttemptCleanup& invalidatedAttemptCleanup() { return *invalidatedAttemptCleanup_; }
  RootReferralAttribution& referralAttribution() { return *referralAttribution_; }
  RootPlatformStatus& platformStatus() { return *platformStatus_; }
  RootTerminalOnboarding& terminalOnboarding() { return *terminalOnboarding_; }
  RootSignOut& signOut() { return *signOut_; }
  RootAuthenticatedHydration& authenticatedHydration() { return *authenticatedHydration_; }
  RootRuntimeSession& runtimeSession() { return *runtimeSession_; }
  RootSessionBootstrap& sessionBootstrap() { return *sessionBootstrap_; }
  RootStepUp& stepUp() { return *stepUp_; }
  RootRefusedSession& refusedSession() { return *refusedSession_; }
  RootLocale& locale() { return *locale_; }
  RootLocalUnlock& localUnlock() { return *localUnlock_; }
  RootOfflineQueue& offlineQueue() { return *offlineQueue_; }
  RootPackageStaging& packageStaging() { return *packageStaging_; }
  RootKeyAuthorityMount& keyAuthorityMount() { return *keyAuthorityMount_; }
  RootLevel2Completion& level2Completion() { return *level2Completion_; }
  RootVaultUnlock& vaultUnlock() { return *vaultUnlock_; }
  RootCheckIn& checkIn() { return *checkIn_; }
  RootSilentReleaseSeal& silentReleaseSeal() { return *silentReleaseSeal_; }
  RootPairedVaultUnlock& pairedVaultUnlock() { return *pairedVaultUnlock_; }
  RootDevicePairingAuthorization& devicePairingAuthorization() { return *devicePairingAuthorization_; }
  RootDeviceKeyAuthorityCompletion& deviceKeyAuthorityCompletion() { return *deviceKeyAuthorityCompletion_; }
  RootNewDevicePairing& newDevicePairing() { return *newDevicePairing_; }
  RootPairingStepUp& pairingStepUp() { return *pairingStepUp_; }
  RootDeviceEnrollmentRenewal& deviceEnrollmentRenewal() { return *deviceEnrollmentRenewal_; }
  RootAppLifecycle& appLifecycle() { return *appLifecycle_; }
  RootPreAuthDwell& preAuthDwell() { return *preAuthDwell_; }
  // The navigator the view made (null when it went away), given the close
  // texts of the active language.
  void setNavigator(RootNavigator* navigator);

  // Moves to a new authentication generation: every attempt of the old one
  // fails its next check.
  std::int64_t advanceAuthenticationGeneration() { return ++context_->authenticationGeneration; }
  // Whether the window's pairing admission is presentable; none until set.
  void setAdmissionPresentable(std::function<bool()> presentable) {
    context_->admissionPresentable = std::move(presentable);
  }
  void setMounted(bool mounted) { context_->mounted = mounted; }
  void dispose();

 signals:
  void rootChanged();

 private:
  // The outbox flush and recount reach the platform status, the bootstrap
  // and the hydration; the flush's escrows come from the package staging.
  void wireOfflineQueue();

  std::unique_ptr<RootContext> context_;
  std::unique_ptr<RootHostedAuthSession> hostedAuthSession_;
  std::unique_ptr<RootLoginRedirect> loginRedirect_;
  std::unique_ptr<RootClosedAccountPurge> closedAccountPurge_;
  std::unique_ptr<RootAccountClosures> accountClosures_;
  std::unique_ptr<RootPairingAdmission> pairingAdmission_;
  std::unique_ptr<RootLeaseRenewal> leaseRenewal_;
  std::unique_ptr<RootInvalidatedAttemptCleanup> invalidatedAttemptCleanup_;
  std::unique_ptr<RootReferralAttribution> referralAttribution_;
  std::unique_ptr<RootPlatformStatus> platformStatus_;
  std::unique_ptr<RootTerminalOnboarding> terminalOnboarding_;
  std::unique_ptr<RootSignOut> signOut_;
  std::unique_ptr<RootRuntimeSession> runtimeSession_;
  std::unique_ptr<RootAuthenticatedHydration> authenticatedHydration_;
  std::unique_ptr<RootSessionBootstrap> sessionBootstrap_;
  std::unique_ptr<RootStepUp> stepUp_;
  std::unique_ptr<RootRefusedSession> refusedSession_;
  std::unique_ptr<RootLocale> locale_;
  std::unique_ptr<RootPairingUnlockCandidate> pairingUnlockCandidate_;
  std::unique_ptr<RootLocalUnlock> localUnlock_;
  std::unique_ptr<RootOfflineQueue> offlineQueue_;
  std::unique_ptr<RootPackageStaging> packageStaging_;
  std::unique_ptr<RootKeyAuthorityMount> keyAuthorityMount_;
  std::unique_ptr<RootLevel2Completion> level2Completion_;
  std::unique_ptr<RootVaultUnlock> vaultUnlock_;
  std::unique_ptr<RootCheckIn> checkIn_;
  std::unique_ptr<RootSilentReleaseSeal> silentReleaseSeal_;
  std::unique_ptr<RootPairedVaultUnlock> pairedVaultUnlock_;
  std::unique_ptr<RootDevicePairingAuthorization> devicePairingAuthorization_;
  std::unique_ptr<RootDeviceKeyAuthorityCompletion> deviceKeyAuthorityCompletion_;
  std::unique_ptr<RootNewDevicePairing> newDevicePairing_;
  std::unique_ptr<RootPairingStepUp> pairingStepUp_;
  std::unique_ptr<RootDeviceEnrollmentRenewal> deviceEnrollmentRenewal_;
  std::unique_ptr<RootAppLifecycle> appLifecycle_;
  std::unique_ptr<RootPreAuthDwell> preAuthDwell_;
};

}  // namespace zelvane
