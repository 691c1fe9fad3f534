// RootPairedVaultUnlock::resumeWindowsPairedVaultUnlock: a pending unlock
// resumed only for the identity of the moment it starts — the hosted-auth
// session, the shared pairing snapshot, the admission epoch and the earliest
// of the session's deadlines — and treated as a security event when any of
// them moves.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/auth/lifecycle/windows_pairing_admission_controller.h"
#include "app/auth/lifecycle/zelvane_app_lock_controller.h"
#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/root/pairing/root_paired_vault_unlock.h"
#include "app/root/pairing/root_pairing_admission.h"
#include "app/root/session/authentication_attempts.h"
#include "app/root/session/root_hosted_auth_session.h"
#include "app/root/session/root_runtime_session.h"
#include "app/root/zelvane_app_state.h"
#include "app/storage/device_signing_key_store.h"

namespace zelvane {

namespace {

// Keeps `a` when `b` is absent or not earlier: 12:00 with no second time stays 12:00, with 11:50
// it becomes 11:50. Chained calls therefore reduce several optional deadlines to one.
UtcInstant earlier(UtcInstant a, std::optional<UtcInstant> b) { return b && *b < a ? *b : a; }

// The identity a resume is bound to, captured when it starts.
struct ResumeIdentity {
  // The raw pointers are borrowed from the unlock object, so current() asks the alive token before
  // it follows them.
  RootContext* context = nullptr;
  RootHostedAuthSession* hosted = nullptr;
  RootPairingAdmission* admission = nullptr;
  RootRuntimeSession* runtimeSession = nullptr;
  std::shared_ptr<RootAliveToken> alive;
  std::int64_t generation = 0;
  ZelvaneRuntimeSession session;
  std::string hostedSessionId;
  // Compared by pointer, so a new snapshot with equal contents still counts as a change. Null
  // means the resume started without one, and one that appears later ends it too.
  std::shared_ptr<const WindowsPairingIntent> snapshot;
  // Stays empty when there was no admission controller or no security snapshot at the start;
  // current() then fails from its first call.
  std::optional<std::int64_t> epoch;
  UtcInstant cap;
  // The mutation generation of the stored hosted-auth session the last
  // verification read; none until one did.
  std::optional<std::int64_t> verifiedMutation;

  explicit ResumeIdentity(ZelvaneRuntimeSession s) : session(std::move(s)) {}

  UtcInstant now() const { return context->services.clock->now(); }

  // Tells whether what was captured at the start still holds. It is asked again after suspensions,
  // because the user, the session or the pairing may have changed meanwhile. An exception from a
  // check counts as a no, so callers get a plain answer.
  bool current() const {
    try {
      if (!alive->isAlive() || !context->mounted || context->disposed) return false;
      if (generation != context->authenticationGeneration) return false;
      if (admission->windowsSharedPairing() != snapshot) return false;
      // The shared snapshot is optional, but if there is one it must belong to this generation,
      // user and hosted session.
      if (snapshot && (admission->windowsSharedPairingGeneration() != generation ||
                       snapshot->userId != session.userId() || snapshot->hostedAuthSessionId != hostedSessionId)) {
        return false;
      }
      const WindowsPairingAdmissionController* controller = admission->windowsPairingAdmission();
      if (controller == nullptr) return false;
      const std::optional<WindowsPairingSecuritySnapshot> security = controller->currentSnapshot();
      if (!security || !epoch || security->epoch != *epoch || !controller->canContinueWithoutPresence()) return false;
      const UtcInstant at = now();
      // The comparison is strict: with a cap of 11:40:00 the resume is over at exactly 11:40:00.
      // `at` is read once so that the cap and the hosted expiry are judged at the same instant.
      if (!(cap > at)) return false;
      const auto& held = hosted->supabaseAuthSession();
      if (!held || held->user().id != session.userId() || requireSupabaseAuthSessionId(*held) != hostedSessionId) {
        return false;
      }
      if (held->expiresAt() && !(*held->expiresAt() > at)) return false;
      return runtimeSession->isCurrentRuntimeSession(session, true);
    } catch (...) {
      return false;
    }
  }
  void require() const {
    if (!current()) throwAuthenticationAttemptInvalidated();
  }
  // Stricter than current(): it asks the runtime session again with false, the form used once the
  // vault is marked unlocked, and wants the release materials confirmed. A missing app state does
  // not block it.
  bool unlockedCurrent() const {
    try {
      const ZelvaneAppState* state = context->services.appState;
      return current() && runtimeSession->isCurrentRuntimeSession(session, false) &&
             (state == nullptr || state->vaultReleaseMaterialsConfirmed());
    } catch (...) {
      return false;
    }
  }
  void requireUnlocked() const {
    if (!unlockedCurrent()) throwAuthenticationAttemptInvalidated();
  }
};

// The app lock's verification step of a resumed unlock.
QCoro::Task<bool> verifyResumedCredentials(std::shared_ptr<ResumeIdentity> identity, RootPairedVaultUnlock* unlock,
                                           DeviceSigningKeyMetadata key) {
  // The shared identity is held by value so that it lives across the suspensions. Since state can
  // move during each await, requireUnlocked() is asked again afterwards and ends the step by
  // exception.
  identity->requireUnlocked();
  co_await identity->admission->awaitWindowsSessionSecurity(identity->generation);
  identity->requireUnlocked();
  const SupabaseSessionSnapshot stored = co_await identity->hosted->readSupabaseAuthSessionSnapshot();
  identity->requireUnlocked();
  if (!stored.rawSession) throwAuthenticationAttemptInvalidated();
  const std::optional<Json> decoded = tryParseJson(*stored.rawSession);
  if (!decoded || !decoded->is_object()) throwAuthenticationAttemptInvalidated();
  // The stored session is decoded and compared separately, because current() looks only at the one
  // held in memory and the two may differ.
  const std::optional<ZelvaneSupabaseAuthSession> session =
      ZelvaneSupabaseAuthSession::maybeFromJson(*decoded, identity->now());
  if (!session) throw FormatException(std::string(kSupabaseNoAccessTokenMessage));
  if (session->user().id != identity->session.userId() ||
      requireSupabaseAuthSessionId(*session) != identity->hostedSessionId ||
      (session->expiresAt() && !(*session->expiresAt() > identity->now()))) {
    throwAuthenticationAttemptInvalidated();
  }
  ZelvaneDeviceBoundSessionRuntime* runtime = identity->context->services.sessionRuntime;
  if (runtime == nullptr) throwAuthenticationAttemptInvalidated();
  // The callbacks are named before they are awaited: a closure built inside
  // the awaited expression is destroyed twice.
  const std::function<bool()> unlockedCurrent = [identity] { return identity->unlockedCurrent(); };
  const std::function<void()> requireUnlocked = [identity] { identity->requireUnlocked(); };
  const bool persisted = co_await runtime->matchesPersistedCurrentSession(identity->session, unlockedCurrent);
  if (!persisted) throwAuthenticationAttemptInvalidated();
  identity->requireUnlocked();
  // The key read at the start of the resume goes in as the expected one, which ties this second
  // read to the same device key.
  co_await unlock->readDeviceAccessKey(identity->generation, requireUnlocked, identity->session, key);
  identity->requireUnlocked();
  co_await identity->admission->awaitWindowsSessionSecurity(identity->generation);
  identity->requireUnlocked();
  // Recorded for stillCurrent, which compares it once more later. If the session was read at
  // mutation 7 and the counter is at 8 by now, the result is false although the checks above
  // passed.
  identity->verifiedMutation = stored.mutationGeneration;
  co_return stored.mutationGeneration == identity->hosted->supabaseSessionMutationGeneration();
}

}  // namespace

// Runs the password unlock and then verifies the credentials before reporting true. A plain false
// from the password unlock ends quietly, while an exception inside the try leads to the purge at
// the end.
QCoro::Task<bool> RootPairedVaultUnlock::resumeWindowsPairedVaultUnlock(ZelvaneRuntimeSession session,
                                                                        std::int64_t generation) {
  // Copied first, so that the code after the try can ask it before touching members that may be
  // gone.
  const std::shared_ptr<RootAliveToken> alive = context_.alive;
  try {
    requireCurrentAuthenticationAttempt(context_, generation);
    // `held` refers to live state, so it is read only up to the first await; later checks fetch
    // the session afresh through the identity.
    const auto& held = hostedAuthSession_.supabaseAuthSession();
    if (!held || held->user().id != session.userId()) throwAuthenticationAttemptInvalidated();

    auto identity = std::make_shared<ResumeIdentity>(session);
    identity->context = &context_;
    identity->hosted = &hostedAuthSession_;
    identity->admission = &pairingAdmission_;
    identity->runtimeSession = &runtimeSession_;
    identity->alive = alive;
    identity->generation = generation;
    identity->hostedSessionId = requireSupabaseAuthSessionId(*held);
    identity->snapshot = pairingAdmission_.windowsSharedPairing();
    if (const WindowsPairingAdmissionController* controller = pairingAdmission_.windowsPairingAdmission()) {
      if (const auto security = controller->currentSnapshot()) identity->epoch = security->epoch;
    }
    // The cap is the minimum of all deadlines present. With a session expiry of 12:00, no lease
    // expiry, a hosted expiry of 11:50, an idle deadline of 11:40 and a snapshot expiry of 11:45,
    // it becomes 11:40. It is fixed here, so an idle deadline extended later does not lengthen the
    // resume.
    UtcInstant cap = earlier(session.expiresAt(), session.leaseExpiresAt());
    cap = earlier(cap, held->expiresAt());
    if (const ZelvaneCurrentAppSessionLifecycleController* lifecycle = context_.services.sessionLifecycle) {
      cap = earlier(cap, lifecycle->hasActiveSession() ? lifecycle->idleDeadline() : lifecycle->preAuthDeadline());
    }
    if (identity->snapshot) {
      cap = earlier(cap, UtcInstant::fromMicroseconds(identity->snapshot->expiresAtUtcMicroseconds));
    }
    identity->cap = cap;

    identity->require();
    co_await pairingAdmission_.awaitWindowsSessionSecurity(generation);
    identity->require();
    const std::function<void()> requireIdentity = [identity] { identity->require(); };
    const DeviceSigningKeyMetadata key = co_await readDeviceAccessKey(generation, requireIdentity, session);
    identity->require();
    // A device key that differs from the one in the pairing snapshot belongs to another pairing,
    // so the resume stops before a password is asked for.
    if (identity->snapshot && (key.clientInstallId != identity->snapshot->clientInstallId ||
                               key.publicKeyBase64Url != identity->snapshot->devicePublicKey)) {
      throwAuthenticationAttemptInvalidated();
    }

    const bool unlocked = co_await resumePendingPairedVaultUnlockForGeneration(session, generation);
    identity->require();
    if (!unlocked) co_return false;

    RootPairedVaultUnlock* self = this;
    // False until the verification has recorded a mutation generation, and false again once the
    // stored session changes after it.
    std::function<bool()> stillCurrent = [identity] {
      return identity->unlockedCurrent() && identity->verifiedMutation &&
             *identity->verifiedMutation == identity->hosted->supabaseSessionMutationGeneration();
    };
    std::function<QCoro::Task<bool>()> verify = [identity, self, key] {
      return verifyResumedCredentials(identity, self, key);
    };
    bool credentialUnlocked = false;
    if (ZelvaneAppLockController* appLock = context_.services.appLock) {
      credentialUnlocked = co_await appLock->completeCredentialUnlock(stillCurrent, verify);
    } else {
      // Without an app lock the verification still runs, once.
      credentialUnlocked = co_await verify() && stillCurrent();
    }
    if (!credentialUnlocked) throwAuthenticationAttemptInvalidated();
    // Cleared last, because current() compares this very pointer: dropping the snapshot earlier
    // would make the identity fail its own checks.
    if (identity->snapshot) pairingAdmission_.clearWindowsSharedPairing();
    co_return true;
  } catch (...) {
    // Every failure is a security event, handled below.
  }
  // A catch handler cannot co_await, so the purge stands after it. It runs only while this
  // generation is still the current one; a late failure of attempt 4 must not purge the state of
  // attempt 5.
  if (alive->isAlive() && generation == context_.authenticationGeneration) {
    co_await pairingAdmission_.purgeForWindowsSecurityFailure();
  }
  co_return false;
}

}  // namespace zelvane
