// How the root state ends a session. A logout (the owner signs out, a lease
// renewal is refused, the session ends remotely) tells the servers, forgets
// the hosted-auth and device-bound sessions and returns to the sign-in page;
// the lifecycle controller and the logout orchestrator sequence it and call
// back into the members here. A background purge keeps the account signed in
// on disk but drops every secret and all of the account state from
// memory, so that the next use needs the app-lock unlock; after a restart the
// start-up hold keeps such a session locked instead of bootstrapping it.
//
// Both raise the authentication generation first, so that every step of the
// ended session that resumes later finds a new generation and stops.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/root/pairing/root_pairing_admission.h"
#include "app/root/session/root_context.h"

namespace zelvane {

class RootHostedAuthSession;
class RootLeaseRenewal;
class RootLoginRedirect;
class RootPairingAdmission;

inline constexpr std::string_view kSessionFamilyUnavailableMessage = "Current Zelvane session family is unavailable.";
inline constexpr std::string_view kSessionLifecycleUnavailableMessage = "Session lifecycle is unavailable.";
inline constexpr std::string_view kPendingPairedVaultUnlockKeyPrefix = "zelvane.pendingPairedVaultUnlock.";

// "zelvane.pendingPairedVaultUnlock." + the account id trimmed and lower-cased.
std::string pendingPairedVaultUnlockKey(std::string_view accountId);

class RootSignOut {
 public:
  // The server call of the session-family revoke, run with the session.
  using RevokeAction = std::function<QCoro::Task<void>(ZelvaneRuntimeSession)>;

  RootSignOut(RootContext& context, RootHostedAuthSession& hostedAuthSession, RootPairingAdmission& pairingAdmission,
              RootLeaseRenewal& leaseRenewal, RootLoginRedirect& loginRedirect);
  RootSignOut(const RootSignOut&) = delete;
  RootSignOut& operator=(const RootSignOut&) = delete;

  // The owner's sign-out: cancels the pairing, then (once at a time) waits
  // for the lifecycle controller's logout. A tap while one runs only cancels
  // the pairing again.
  // `credentialReopen`, when it is the pairing's held reopen marker for a
  // candidate being reopened, keeps the candidate's public request.
  QCoro::Task<void> handleSignOut(RootPairingHold credentialReopen = nullptr);
  bool signOutInProgress() const { return context_.signOutInProgress; }

  // The end of a session whose device the server revoked (another device of
  // the account removed it): the session ends here as at a logout, without
  // asking the server, which no longer admits it; the removed device's
  // signing key and enrolment journal go; the hosted-auth session stays
  // remembered, so that this installation can pair again; then the sign-in
  // page shows that this device was removed, with the pairing offer, as the
  // sign-in does. Once at a time, and not while a sign-out runs.
  QCoro::Task<void> endRevokedDeviceSession();

  // The lifecycle controller's callback at every logout start (synchronous).
  void handleLogoutStarted(ZelvaneCurrentAppLogoutReason reason);
  // The orchestrator's local step: every attempted step runs, the sign-in
  // route is asked for, then the first failure is raised again.
  QCoro::Task<void> clearLocalCurrentAppSession();
  // The orchestrator's first remote step with the server action; StateError
  // "Current Zelvane session family is unavailable." without any session.
  QCoro::Task<void> revokeCurrentZelvaneFamily(RevokeAction action);
  // That step as the composition root gives it: the action is the services'
  // `revokeSessionFamily` with the session's token and account.
  QCoro::Task<void> revokeCurrentZelvaneFamilyAtServer();
  // The orchestrator's second remote step: the hosted-auth service's local
  // sign-out with the remembered session's access token.
  QCoro::Task<void> signOutCurrentSupabaseSessionAtService();
  // The account the sign-out clears: the runtime's current session, else the
  // remembered hosted-auth session, else the stored active account, each
  // trimmed and only when not blank.
  std::optional<std::string> resolveSignOutUserId() const;

  // The lifecycle controller's purge after a lock. The memory is cleared
  // before this returns; the task completes when the app lock and the
  // runtime's durable gate are written, and fails as they do.
  QCoro::Task<void> purgeRuntimeSecretsForBackground();

  // True when the bootstrap must not run now: the generation moved, the app
  // lock holds the app, or a purged session's retained closure must be
  // unlocked first (unless a paired-vault unlock is pending for its account).
  QCoro::Task<bool> holdRetainedLocalUnlockIfRequired(std::int64_t generation);

  // ---- The paired-vault unlock's marker and flag.
  // Whether the pending marker of the account is set (a missing key is false).
  bool hasPendingPairedVaultUnlock(const std::string& accountId) const;
  // Forgets the generation of an unlock in flight and lowers the flag.
  void retirePairedVaultRestore();

 private:
  QCoro::Task<void> performRuntimeSecretsPurgeForBackground();
  bool candidateReopening() const;
  void emptyRestoreLatchAndOnboardingIntent();
  void discardSuppressedHumanActivity();
  void clearSessionMemory();
  bool appLockEngaged() const;

  RootContext& context_;
  RootHostedAuthSession& hostedAuthSession_;
  RootPairingAdmission& pairingAdmission_;
  RootLeaseRenewal& leaseRenewal_;
  RootLoginRedirect& loginRedirect_;
};

}  // namespace zelvane
