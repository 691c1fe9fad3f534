/*
 * Ends the app's session on request, after the device was removed elsewhere, and partly when the
 * app goes to the background, and decides at start-up whether a retained session stays closed. The
 * paths share one order: steps in memory come first and raise the authentication generation, which
 * outdates work begun earlier, and the waiting steps follow. Failures of the local clearing and
 * the purge are collected, so one failing step does not keep the next from running. The alive
 * token is copied before a wait and checked before root members are used again, and one flag keeps
 * a requested sign-out and a device removal from overlapping.
 */
#include "app/root/session/sign_out/root_sign_out.h"

#include <exception>
#include <memory>
#include <utility>

#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/auth/intents/referral_pending_code_store.h"
#include "app/auth/intents/z7_onboarding_restart_intent.h"
#include "app/auth/lifecycle/zelvane_app_lock_controller.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/auth/session/zelvane_session_persistence.h"
#include "app/core/async/shared_task.h"
#include "app/core/errors.h"
#include "app/design/components/zds_snack_bar.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/heartbeat/z7_heartbeat_restore_latch.h"
#include "app/platform/preferences_store.h"
#include "app/root/pairing/root_pairing_admission.h"
#include "app/root/session/root_hosted_auth_session.h"
#include "app/root/session/root_lease_renewal.h"
#include "app/root/session/root_login_redirect.h"
#include "app/root/zelvane_app_state.h"
#include "app/screen_kit/root_navigator.h"

namespace zelvane {

namespace {

// Returns a view into the caller's text, which must outlive the result. Only the six ASCII blanks
// are cut.
std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Turns "  u1 " into "u1" and a text of blanks into no value, so callers need no separate test for
// an empty ID.
std::optional<std::string> nonBlank(std::string_view text) {
  const std::string_view kept = trimmed(text);
  if (kept.empty()) return std::nullopt;
  return std::string(kept);
}

// Remembers the first failure of a run of steps that all run.
class FirstFailure {
 public:
  // Later failures are dropped: the first one is what the caller gets to see.
  void note(std::exception_ptr failure) {
    if (!failure_) failure_ = std::move(failure);
  }
  bool any() const { return failure_ != nullptr; }
  void rethrowIfAny() const {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  std::exception_ptr failure_;
};

// The parameters are taken by value because they must live in the coroutine's frame while the
// server is awaited.
QCoro::Task<void> revokeWithServer(
    std::function<QCoro::Task<ZelvaneSessionFamilyActionReceipt>(std::string, std::string)> revoke,
    ZelvaneRuntimeSession session) {
  // A missing function fails inside the task, so the caller gets the error when it awaits, like
  // any failure of the call itself.
  if (!revoke) throw StateError("Session-family revoke is unavailable.");
  co_await revoke(session.sessionToken(), session.userId());
}

QCoro::Task<void> signOutHostedLocal(std::shared_ptr<ZelvaneSupabaseAuthClient> client, std::string accessToken) {
  if (!client) throw StateError("Hosted sign-in is unavailable.");
  co_await client->signOutLocal(std::move(accessToken));
}

}  // namespace

// Trims the ID and lowers ASCII letters, so " AB-1 " and "ab-1" share one key, the prefix followed
// by "ab-1". Code that writes the marker has to build its key the same way.
std::string pendingPairedVaultUnlockKey(std::string_view accountId) {
  std::string key(kPendingPairedVaultUnlockKeyPrefix);
  for (const char c : trimmed(accountId)) key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return key;
}

RootSignOut::RootSignOut(RootContext& context, RootHostedAuthSession& hostedAuthSession,
                         RootPairingAdmission& pairingAdmission, RootLeaseRenewal& leaseRenewal,
                         RootLoginRedirect& loginRedirect)
    : context_(context),
      hostedAuthSession_(hostedAuthSession),
      pairingAdmission_(pairingAdmission),
      leaseRenewal_(leaseRenewal),
      loginRedirect_(loginRedirect) {}

// ---- Sign-out and logout

bool RootSignOut::candidateReopening() const { return pairingAdmission_.isWindowsCandidateReopening(); }

// The public pairing request survives only if the caller's hold is the one currently registered
// and the candidate is in fact reopening; an older hold no longer counts. Pairing is cancelled
// before the flag is looked at, so this happens even during a running sign-out.
QCoro::Task<void> RootSignOut::handleSignOut(RootPairingHold credentialReopen) {
  const auto& held = pairingAdmission_.windowsCredentialReopen();
  const bool preservePublicRequest =
      credentialReopen && held && held->token == credentialReopen && candidateReopening();
  pairingAdmission_.cancelWindowsPairing(false, preservePublicRequest);
  if (context_.signOutInProgress) co_return;
  ZelvaneCurrentAppSessionLifecycleController* lifecycle = context_.services.sessionLifecycle;
  // Thrown before the flag is set; otherwise it would stay set and block later sign-outs.
  if (lifecycle == nullptr) throw StateError(std::string(kSessionLifecycleUnavailableMessage));
  context_.signOutInProgress = true;
  std::shared_ptr<RootAliveToken> alive = context_.alive;
  std::exception_ptr failure;
  try {
    co_await lifecycle->logout();
  } catch (...) {
    // Kept until the flag is reset, so a failed logout can be tried again.
    failure = std::current_exception();
  }
  if (alive->isAlive()) context_.signOutInProgress = false;
  if (failure) std::rethrow_exception(failure);
}

// Runs without a wait, so no other work on this thread sees a half-cleared state. Work that
// remembered the old generation finds itself outdated after the increment. Only a logout started
// by the user can keep the public pairing request.
void RootSignOut::handleLogoutStarted(ZelvaneCurrentAppLogoutReason reason) {
  const bool preservePublicRequest = reason == ZelvaneCurrentAppLogoutReason::userInitiated && candidateReopening();
  pairingAdmission_.cancelWindowsPairing(false, preservePublicRequest);
  ++context_.authenticationGeneration;
  retirePairedVaultRestore();
  context_.serverProfileLocaleTag.reset();
  context_.profileLocaleUserId.reset();
  context_.profileLocaleGeneration.reset();
  emptyRestoreLatchAndOnboardingIntent();
  discardSuppressedHumanActivity();
  context_.showLevel2CheckInPrompt = false;
  if (context_.services.appLock) context_.services.appLock->lockForSessionTransition();
  clearSessionMemory();
}

QCoro::Task<void> RootSignOut::clearLocalCurrentAppSession() {
  // The services outlive the root state: the device is cleared even when the
  // window went away meanwhile; the root's own members only while it lives.
  std::shared_ptr<RootAliveToken> alive = context_.alive;
  const RootServices services = context_.services;
  FirstFailure firstFailure;

  if (alive->isAlive()) pairingAdmission_.cancelWindowsPairing(false, candidateReopening());

  // With no session in memory but a restore under way, the restore is awaited first: it may supply
  // the account to sign out, and finishing later it could bring a session back after the clearing.
  if (alive->isAlive() && !hostedAuthSession_.supabaseAuthSession() &&
      hostedAuthSession_.supabaseAuthSessionRestore()) {
    // Copied, so that the task stays valid even if the member is reset during the wait.
    const SharedTask<void> restore = *hostedAuthSession_.supabaseAuthSessionRestore();
    try {
      co_await restore.get();
    } catch (...) {
      firstFailure.note(std::current_exception());
    }
  }

  std::optional<std::string> account;
  if (alive->isAlive()) {
    // Taken after the restore's wait and together with the account, so the check below compares
    // with the state this account came from.
    const std::int64_t generation = context_.authenticationGeneration;
    const std::int64_t sessionEpoch = services.sessionRuntime ? services.sessionRuntime->sessionEpoch() : 0;
    try {
      account = resolveSignOutUserId();
    } catch (...) {
      firstFailure.note(std::current_exception());
    }
    if (account && services.referralCodes) {
      RootContext* context = &context_;
      ZelvaneDeviceBoundSessionRuntime* runtime = services.sessionRuntime;
      // The alive token is asked first, as the context pointer may be used only while the root
      // lives. A new generation or session epoch then protects an invite code saved for a later
      // sign-in.
      auto stillCurrent = [alive, context, runtime, generation, sessionEpoch] {
        return alive->isAlive() && context->authenticationGeneration == generation &&
               (runtime ? runtime->sessionEpoch() : 0) == sessionEpoch;
      };
      try {
        co_await services.referralCodes->clear(stillCurrent);
      } catch (...) {
        firstFailure.note(std::current_exception());
      }
    }
  }

  if (services.sessionRuntime) {
    try {
      // Runs without an account too; an unresolved ID must not leave the device's session in
      // place.
      co_await services.sessionRuntime->signOutLocal(account);
    } catch (...) {
      firstFailure.note(std::current_exception());
    }
  }
  if (services.appLock) {
    try {
      co_await services.appLock->clearForSignOut(account);
    } catch (...) {
      firstFailure.note(std::current_exception());
    }
  }
  if (alive->isAlive()) {
    // Memory is emptied before the stored record is awaited, so nobody picks up the old session in
    // between.
    hostedAuthSession_.forgetSupabaseAuthSession();
    try {
      co_await hostedAuthSession_.clearSupabaseAuthSession();
    } catch (...) {
      firstFailure.note(std::current_exception());
    }
  }
  // Outside the alive check, since it concerns a service and not the root.
  if (services.sessionLifecycle) services.sessionLifecycle->sessionEnded();
  if (alive->isAlive()) {
    context_.authenticatedRefreshRequested = false;
    context_.queuedAuthenticatedRefreshGeneration.reset();
    clearSessionMemory();
    context_.rebuildView();
    loginRedirect_.redirectToLoginWhenNavigatorReady();
  }
  // Comes last: the caller learns of the failure, but the user is already on the way to the
  // sign-in page.
  firstFailure.rethrowIfAny();
}

QCoro::Task<void> RootSignOut::endRevokedDeviceSession() {
  if (context_.signOutInProgress) co_return;
  context_.signOutInProgress = true;
  std::shared_ptr<RootAliveToken> alive = context_.alive;
  const RootServices services = context_.services;
  // Shares ownership of the hosted session, which the clearing below removes from its holder; it
  // is put back afterwards.
  const RootHostedAuthSession::Session hosted = hostedAuthSession_.supabaseAuthSession();
  std::optional<std::string> account;
  try {
    // A failed lookup leaves the account empty, and then the device is not forgotten by account
    // and the hosted session is not put back.
    account = resolveSignOutUserId();
  } catch (...) {
  }
  handleLogoutStarted(ZelvaneCurrentAppLogoutReason::remoteSurface);
  try {
    QCoro::Task<void> clearing = clearLocalCurrentAppSession();
    co_await std::move(clearing);
  } catch (...) {
    // Every local step ran; what failed is cleared again at the next sign-out.
  }
  if (account && services.forgetRemovedDevice) {
    try {
      QCoro::Task<void> forgetting = services.forgetRemovedDevice(*account);
      co_await std::move(forgetting);
    } catch (...) {
    }
  }
  if (!alive->isAlive()) co_return;
  // The hosted sign-in is put back only if it belongs to the account whose device session ended.
  // The generation is read at this point because the logout steps above have raised it.
  if (hosted && account && hosted->user().id == *account) {
    try {
      QCoro::Task<void> remembering =
          hostedAuthSession_.rememberSupabaseAuthSessionForAuthentication(*hosted, context_.authenticationGeneration);
      co_await std::move(remembering);
    } catch (...) {
    }
  }
  if (!alive->isAlive()) co_return;
  // Reset only after the hosted session is back, so no other sign-out starts between the two.
  context_.signOutInProgress = false;
  if (context_.navigator == nullptr || context_.messenger == nullptr || !context_.localizedText) co_return;
  context_.navigator->replaceAll(RouteSettings{QStringLiteral("/login"), {}});
  // The action may be pressed long after this coroutine ended; the guarded pointer turns null if
  // the navigator is gone, and the press then does nothing.
  QPointer<RootNavigator> navigator(context_.navigator);
  ZdsSnackBarRequest offer;
  offer.message = context_.localizedText(QStringLiteral("authDeviceRemoved"));
  offer.actionLabel = context_.localizedText(QStringLiteral("authPairThisDeviceAction"));
  offer.onAction = [navigator] {
    if (navigator) navigator->push({QStringLiteral("/devices/pair")});
  };
  // The sign-in page replaces the stale one now and once more at the next
  // frame: the offer outlives that change of page.
  offer.reach = ZdsSnackBarReach::window;
  context_.messenger->show(std::move(offer));
}

// Prefers the session in memory and asks for the persisted one only without it, so a revocation
// also works while nothing is loaded. With neither, it fails before the action is called.
QCoro::Task<void> RootSignOut::revokeCurrentZelvaneFamily(RevokeAction action) {
  ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  std::optional<ZelvaneRuntimeSession> session = runtime ? runtime->currentSession() : std::nullopt;
  if (!session && runtime) session = co_await runtime->restorePersistedSessionForLifecycleAction();
  if (!session) throw StateError(std::string(kSessionFamilyUnavailableMessage));
  co_await action(*session);
}

QCoro::Task<void> RootSignOut::revokeCurrentZelvaneFamilyAtServer() {
  // Copied out of the context, so the action does not reach back into the root.
  auto revoke = context_.services.revokeSessionFamily;
  RevokeAction action = [revoke](ZelvaneRuntimeSession session) { return revokeWithServer(revoke, session); };
  co_await revokeCurrentZelvaneFamily(std::move(action));
}

QCoro::Task<void> RootSignOut::signOutCurrentSupabaseSessionAtService() {
  std::shared_ptr<ZelvaneSupabaseAuthClient> client = context_.services.supabaseAuth;
  // Holds the client by shared ownership for the whole call. A missing client is reported by the
  // task itself.
  std::function<QCoro::Task<void>(std::string)> step = [client](std::string accessToken) {
    return signOutHostedLocal(client, std::move(accessToken));
  };
  co_await hostedAuthSession_.signOutCurrentSupabaseSessionLocal(std::move(step));
}

// Asks the runtime, then hosted auth, then the stored preference. A blank ID in the first two
// falls through to the next source; a blank preference ends the search with no value.
std::optional<std::string> RootSignOut::resolveSignOutUserId() const {
  if (context_.services.sessionRuntime) {
    const auto session = context_.services.sessionRuntime->currentSession();
    if (session) {
      if (auto account = nonBlank(session->userId())) return account;
    }
  }
  if (const auto& hosted = hostedAuthSession_.supabaseAuthSession()) {
    if (auto account = nonBlank(hosted->user().id)) return account;
  }
  if (context_.services.preferences) {
    const auto stored = context_.services.preferences->getString(std::string(kZelvaneActiveUserIdKey));
    if (stored) return nonBlank(*stored);
  }
  return std::nullopt;
}

// ---- Background purge

QCoro::Task<void> RootSignOut::purgeRuntimeSecretsForBackground() {
  // The purge's memory steps run before its first wait, so before this line ends.
  SharedTask<void> purge(performRuntimeSecretsPurgeForBackground());
  pairingAdmission_.clearWindowsSharedPairing();
  if (WindowsPairingAdmissionController* admission = pairingAdmission_.windowsPairingAdmission()) {
    // The controller follows the same shared task that the caller gets, so the purge runs once
    // however many wait for it.
    admission->trackPurge(purge.get(), true);
  }
  return purge.get();
}

// Everything up to the rebuild runs before the first wait, so the memory is empty and the view
// rebuilt even if the app is suspended right afterwards.
QCoro::Task<void> RootSignOut::performRuntimeSecretsPurgeForBackground() {
  const std::int64_t generation = context_.authenticationGeneration + 1;
  context_.authenticationGeneration = generation;
  emptyRestoreLatchAndOnboardingIntent();
  pairingAdmission_.clearWindowsSharedPairing();
  pairingAdmission_.setHeldRenewalSession(std::nullopt);
  pairingAdmission_.setWindowsResumedRestoreHold(nullptr);
  retirePairedVaultRestore();
  discardSuppressedHumanActivity();
  emitZelvaneAuthFlowDiagnostic(currentZelvaneAuthFlowObservation(), ZelvaneAuthFlowOutcome::changed,
                                ZelvaneAuthFlowStage::backgroundPurge, {.generationChanged = true});

  std::shared_ptr<RootAliveToken> alive = context_.alive;
  ZelvaneAppLockController* appLock = context_.services.appLock;
  ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  const bool runtimeHoldsSession = runtime && (runtime->currentSession().has_value() || runtime->vaultLocked());
  const bool gateSet = runtime && runtime->vaultLocked();
  // Evaluated before the lines below drop the bound and the hosted session; afterwards these would
  // no longer call for a lock.
  const bool mustLock = runtimeHoldsSession || gateSet || hostedAuthSession_.supabaseAuthSession() != nullptr ||
                        context_.boundRuntimeSession.has_value() || (appLock && appLock->isEnabled()) ||
                        (appLock && appLock->isLocked());
  // The task is created here and awaited only further down. QCoro tasks start at the call, so
  // locking begins before the memory is cleared and the runtime's purge begins before the view is
  // rebuilt.
  std::optional<QCoro::Task<void>> locking;
  if (mustLock && appLock) locking.emplace(appLock->lockForBackground());
  clearSessionMemory();
  std::optional<QCoro::Task<void>> purging;
  if (runtime) purging.emplace(runtime->purgeEphemeralSecretsForBackground());
  hostedAuthSession_.forgetSupabaseAuthSession();
  context_.rebuildView();

  FirstFailure firstFailure;
  if (locking) {
    try {
      co_await std::move(*locking);
    } catch (...) {
      firstFailure.note(std::current_exception());
    }
  }
  // Awaited even after locking failed, so that its own failure is noted and the checks below see
  // the purge's result.
  if (purging) {
    try {
      co_await std::move(*purging);
    } catch (...) {
      firstFailure.note(std::current_exception());
    }
  }
  if (!alive->isAlive()) {
    firstFailure.rethrowIfAny();
    co_return;
  }
  // False once a logout or another purge has raised the generation; the lock is then no longer
  // this run's business.
  const bool stillCurrent = context_.mounted && context_.isCurrentGeneration(generation);
  if (firstFailure.any()) {
    // After a failure the lock gets one more try, but only if it is not engaged already.
    if (stillCurrent && appLock && !appLockEngaged()) {
      try {
        co_await appLock->lockForBackground();
      } catch (...) {
        // The first failure is the one reported.
      }
    }
    firstFailure.rethrowIfAny();
  }
  // The purge may have locked the vault although nothing called for the app lock at the start. A
  // locked vault should not be left behind an open app, so the lock is engaged now.
  if (stillCurrent && appLock && runtime && runtime->vaultLocked() && !appLockEngaged()) {
    co_await appLock->lockForBackground();
  }
}

// ---- Start-up hold

QCoro::Task<bool> RootSignOut::holdRetainedLocalUnlockIfRequired(std::int64_t generation) {
  // True tells the caller not to go on. That covers a session held closed and also a run that was
  // overtaken during the wait, where nothing is changed.
  std::shared_ptr<RootAliveToken> alive = context_.alive;
  ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  std::optional<ZelvaneRuntimeSession> restored;
  if (runtime) restored = co_await runtime->restorePersistedSessionForLifecycleAction();
  if (!alive->isAlive() || !context_.mounted || !context_.isCurrentGeneration(generation)) co_return true;
  // A paired vault that still waits for its unlock is the exception: with a retained closure, a
  // pending unlock and no engaged app lock the result is false. An engaged app lock holds in
  // either case.
  const bool pending = restored && runtime->vaultLocked() && hasPendingPairedVaultUnlock(restored->userId());
  if (!context_.mounted || !context_.isCurrentGeneration(generation)) co_return true;
  const bool retainedClosure = runtime && runtime->retainedLocalClosure();
  if (appLockEngaged() || (retainedClosure && !pending)) {
    if (context_.services.sessionLifecycle) context_.services.sessionLifecycle->retainLocalClosure();
    if (context_.services.appLock) context_.services.appLock->lockForSessionTransition();
    context_.rebuildView();
    co_return true;
  }
  co_return false;
}

// ---- The paired-vault unlock's marker and flag

bool RootSignOut::hasPendingPairedVaultUnlock(const std::string& accountId) const {
  // A blank ID is refused, as its key would be the bare prefix, shared by all accounts. A marker
  // that was never written reads as not pending.
  if (!context_.services.preferences || trimmed(accountId).empty()) return false;
  return context_.services.preferences->getBool(pendingPairedVaultUnlockKey(accountId)).value_or(false);
}

// The generation is dropped in any case, but the view is rebuilt only if the unlock was showing
// and the root is still mounted.
void RootSignOut::retirePairedVaultRestore() {
  context_.pairedVaultUnlockGeneration.reset();
  if (!context_.mounted || context_.disposed || !context_.pairedVaultUnlockShown) return;
  context_.pairedVaultUnlockShown = false;
  context_.rebuildView();
}

// ---- Shared steps

void RootSignOut::emptyRestoreLatchAndOnboardingIntent() {
  // Without a latch among the services the shared one is emptied, so a restore mark does not
  // outlive the session in either set-up.
  Z7HeartbeatRestoreLatch& latch = context_.services.heartbeatRestoreLatch ? *context_.services.heartbeatRestoreLatch
                                                                           : Z7HeartbeatRestoreLatch::shared();
  latch.clear();
  if (context_.services.onboardingRestartIntent) context_.services.onboardingRestartIntent->clear();
}

void RootSignOut::discardSuppressedHumanActivity() {
  leaseRenewal_.discardSuppressedHumanActivity(leaseRenewal_.suppressedHumanActivity());
}

// Shared by the start of a logout, the local clearing and the background purge; it touches memory
// only and can be repeated without harm.
void RootSignOut::clearSessionMemory() {
  context_.clearAuthenticatedNotices();
  if (context_.services.appState) context_.services.appState->clearAuthenticatedState();
  context_.boundRuntimeSession.reset();
}

bool RootSignOut::appLockEngaged() const {
  // isLocked(): a session-transition lock, or enabled and locked.
  return context_.services.appLock && context_.services.appLock->isLocked();
}

}  // namespace zelvane
