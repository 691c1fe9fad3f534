/*
 * Works as one coroutine between two yes-or-no checks: one asks whether another account is held,
 * the other whether the hosted-auth session is still the one seen at the start. It captures the
 * runtime's revision and the hosted-auth session with its counter, takes a clean-up token from the
 * runtime, and compares them again after its waits. Memory is cleared first, then the stores one
 * after another, and the lifecycle end, the rebuild and the redirect come last, so a takeover
 * noticed at any check leaves the remaining steps undone.
 */
#include "app/root/session/sign_out/root_invalidated_attempt_cleanup.h"

#include <exception>

#include "app/auth/intents/referral_pending_code_store.h"
#include "app/auth/lifecycle/zelvane_app_lock_controller.h"
#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/records/record_text.h"
#include "app/root/zelvane_app_state.h"

namespace zelvane {

RootInvalidatedAttemptCleanup::RootInvalidatedAttemptCleanup(RootContext& context, RootHostedAuthSession& hostedAuth,
                                                             RootLoginRedirect& redirect)
    : context_(context), hostedAuth_(hostedAuth), redirect_(redirect) {}

// Holding nobody counts as true. A locked vault whose owner is unknown counts as another account,
// since an empty optional never equals the given user.
bool RootInvalidatedAttemptCleanup::holdsNoOtherAccount(const std::string& userId) const {
  if (const ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime) {
    const auto current = runtime->currentSession();
    if (current && current->userId() != userId) return false;
    if (runtime->vaultLocked() && runtime->vaultUnlockOwnerUserId() != std::optional<std::string>(userId)) {
      return false;
    }
  }
  const auto& hosted = hostedAuth_.supabaseAuthSession();
  if (hosted && hosted->user().id != userId) return false;
  return !context_.boundRuntimeSession || context_.boundRuntimeSession->userId() == userId;
}

// Compares the pointer, not the content: an equal session in a new object is a change. The counter
// also catches a session that was replaced and then put back.
bool RootInvalidatedAttemptCleanup::hostedAuthUnchanged(const RootHostedAuthSession::Session& expected,
                                                        std::int64_t expectedCounter) const {
  return hostedAuth_.supabaseAuthSession().get() == expected.get() &&
         hostedAuth_.supabaseSessionMutationGeneration() == expectedCounter;
}

QCoro::Task<void> RootInvalidatedAttemptCleanup::clearInvalidatedAuthenticationAttempt(
    std::optional<std::string> userId) {
  if (!userId) co_return;
  const std::string uid = trimText(*userId);
  ZelvaneDeviceBoundSessionRuntime* runtime = context_.services.sessionRuntime;
  if (uid.empty() || runtime == nullptr) co_return;
  const auto alive = context_.alive;
  // These three values are taken before the first wait; taken later, they would already include
  // the change they are meant to reveal.
  const std::int64_t revision = runtime->sessionRevision();
  RootHostedAuthSession::Session expectedSession = hostedAuth_.supabaseAuthSession();
  std::int64_t expectedCounter = hostedAuth_.supabaseSessionMutationGeneration();
  if (!holdsNoOtherAccount(uid)) co_return;

  const SupabaseSessionSnapshot snapshot = co_await hostedAuth_.readSupabaseAuthSessionSnapshot();
  if (!alive->isAlive()) co_return;
  // The counter is compared twice, for the live state and for the snapshot, because the stored
  // record may have been read at a different moment than the memory was looked at.
  if (!hostedAuthUnchanged(expectedSession, expectedCounter) || snapshot.mutationGeneration != expectedCounter ||
      !supabaseSessionSnapshotBelongsToUserOrIsEmpty(snapshot.rawSession, uid)) {
    co_return;
  }

  const std::optional<std::int64_t> token = co_await runtime->beginInvalidatedAuthenticationCleanup(revision, uid);
  if (!token) co_return;
  // Whatever happens from here, the runtime learns that the clean-up ended.
  struct Completion {
    ZelvaneDeviceBoundSessionRuntime* runtime;
    std::int64_t token;
    std::string userId;
    ~Completion() { runtime->completeInvalidatedAuthenticationCleanup(token, userId); }
  } completion{runtime, *token, uid};
  // Comes after the guard object, so even this early return completes the token.
  if (!alive->isAlive()) co_return;

  // The session and counter are captured by reference, so the update after the deletion reaches
  // this check. Copies would make the clean-up mistake its own deletion for a takeover.
  auto stillOwnsState = [this, alive, runtime, cleanup = *token, revision, uid, &expectedSession, &expectedCounter] {
    return alive->isAlive() && runtime->invalidatedAuthenticationCleanupStillOwnsRuntime(cleanup, revision, uid) &&
           hostedAuthUnchanged(expectedSession, expectedCounter);
  };
  std::exception_ptr firstFailure;
  auto record = [&firstFailure](std::exception_ptr failure) {
    if (!firstFailure) firstFailure = failure;
  };

  if (!stillOwnsState() || !holdsNoOtherAccount(uid)) co_return;
  const auto current = runtime->currentSession();
  // Decided before the bound session is reset below. It is false for an attempt that only reached
  // hosted auth, and the invite code then stays.
  const bool held = (current && current->userId() == uid) ||
                    (context_.boundRuntimeSession && context_.boundRuntimeSession->userId() == uid);
  context_.clearAuthenticatedNotices();
  if (context_.services.appState != nullptr) context_.services.appState->clearAuthenticatedState();
  context_.boundRuntimeSession.reset();

  if (ZelvaneAppLockController* appLock = context_.services.appLock) {
    try {
      co_await appLock->clearForSignOut(uid);
    } catch (...) {
      record(std::current_exception());
    }
    if (!alive->isAlive()) co_return;
  }
  if (!stillOwnsState()) co_return;

  std::optional<std::int64_t> cleared;
  try {
    cleared = co_await hostedAuth_.clearSupabaseAuthSessionForUserIfUnchanged(expectedSession, expectedCounter,
                                                                              snapshot.rawSession, uid);
  } catch (...) {
    record(std::current_exception());
  }
  if (!alive->isAlive() || !cleared) co_return;
  // The clean-up's own deletion is no change by somebody else.
  expectedSession = nullptr;
  expectedCounter = *cleared;
  if (!stillOwnsState()) co_return;

  if (held && context_.services.referralCodes != nullptr) {
    co_await context_.services.referralCodes->clear(stillOwnsState);
    if (!stillOwnsState()) co_return;
  }

  try {
    co_await runtime->signOutLocal(uid);
  } catch (...) {
    record(std::current_exception());
  }
  if (!alive->isAlive()) co_return;
  // The local sign-out waited too, so both checks run once more before the lifecycle ends and the
  // route changes.
  if (!holdsNoOtherAccount(uid) || !stillOwnsState()) co_return;

  if (context_.services.sessionLifecycle != nullptr) context_.services.sessionLifecycle->sessionEnded();
  context_.authenticatedRefreshRequested = false;
  context_.queuedAuthenticatedRefreshGeneration.reset();
  context_.rebuildView();
  redirect_.redirectToLoginWhenNavigatorReady();
  if (firstFailure) std::rethrow_exception(firstFailure);
}

}  // namespace zelvane
