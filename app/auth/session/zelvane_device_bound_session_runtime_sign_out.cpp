// The runtime's local sign-out, the invalidated-authentication cleanup and the
// removal of a closed account's stored session material.
#include <exception>
#include <utility>

#include "app/api/client/zelvane_api_text.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/auth/zelvane_device_session_configuration_exception.h"

namespace zelvane {
namespace {

// An unset account conflicts with nobody. Only an account that is present and different gives
// true.
bool namesAnother(const std::optional<std::string>& account, const std::string& target) {
  return account && *account != target;
}

}  // namespace

QCoro::Task<void> ZelvaneDeviceBoundSessionRuntime::signOutLocal(std::optional<std::string> userId) {
  // A call made during a running sign-out waits for that one and shares its outcome, including an
  // exception; its own userId is not looked at.
  if (signOutFuture_.isValid()) {
    const SharedTask<void> running = signOutFuture_;
    co_await running.get();
    co_return;
  }
  // A blank id counts as none, and signOutLocked then picks the account itself.
  const std::optional<std::string> target = zelvaneTrimmedNonBlank(userId);
  const std::uint64_t flight = ++signOutFlight_;
  SharedTask<void> shared(runSignOutFlight(target, flight));
  // The flight may have finished before this line. Storing it then would make each later sign-out
  // join the old result instead of running.
  if (!shared.isDone() && signOutFlight_ == flight) signOutFuture_ = shared;
  co_await shared.get();
}

QCoro::Task<void> ZelvaneDeviceBoundSessionRuntime::runSignOutFlight(std::optional<std::string> target,
                                                                     std::uint64_t flight) {
  std::exception_ptr error;
  try {
    auto action = [this, target]() { return signOutLocked(target); };
    co_await withSessionPersistenceLock(action);
  } catch (...) {
    error = std::current_exception();
  }
  // The future is cleared before the error is rethrown, so a failed sign-out can be tried again.
  if (signOutFlight_ == flight) signOutFuture_ = {};
  if (error) std::rethrow_exception(error);
}

QCoro::Task<void> ZelvaneDeviceBoundSessionRuntime::signOutLocked(std::optional<std::string> target) {
  ZelvaneSessionPersistence::reloadPreferences(preferences_);
  // Read inside the lock and after the reload, so the decision rests on the current preferences.
  const std::optional<std::string> active = storedActiveUserId();
  const std::optional<std::string> held = session_ ? std::optional<std::string>(session_->userId()) : std::nullopt;
  const std::optional<std::string> owner = vaultLocked_ ? vaultUnlockOwnerUserId_ : std::nullopt;
  // An account the runtime neither holds, names active nor gates is not ours to clear.
  if (target && (namesAnother(active, *target) || namesAnother(held, *target) || namesAnother(owner, *target))) {
    co_return;
  }
  // The given account comes first, then the held one, then the stored active one. With no target
  // and no session but "u7" stored as active, the material of "u7" is cleared. With none of the
  // three, the memory is still reset.
  const std::optional<std::string> account = target ? target : held ? held : active;

  // The in-memory state goes first, so a failing write below leaves nothing usable.
  ++lifecycleGeneration_;
  cancelPendingHumanActivityRotation();
  // Together with the lifecycle generation this changes both numbers that a running bootstrap
  // checks after its awaits, so a late result is not activated over the sign-out.
  ++bootstrapAttempt_;
  ++sessionEpoch_;
  cancelPendingHumanActivityRotation();
  session_.reset();
  bootstrapAccessToken_.reset();
  email_.reset();
  clearVaultGateInMemory();

  co_await persistence_.clearPersistedRuntimeSession(account);
  if (account) co_await kycIntentIdempotency_.clearForUser(*account);
  ensureBootstrappedFuture_ = {};
}

// Returns the cleanup's generation number, which the caller must hand back to complete it, or
// nothing when the cleanup may not start.
QCoro::Task<std::optional<std::int64_t>> ZelvaneDeviceBoundSessionRuntime::beginInvalidatedAuthenticationCleanup(
    std::int64_t sessionRevision, std::string userId) {
  const std::string account = requiredUserId(userId);
  auto action = [this, sessionRevision, account]() { return beginCleanupLocked(sessionRevision, account); };
  co_return co_await withSessionPersistenceLock(action);
}

QCoro::Task<std::optional<std::int64_t>> ZelvaneDeviceBoundSessionRuntime::beginCleanupLocked(
    std::int64_t sessionRevision, std::string account) {
  ZelvaneSessionPersistence::reloadPreferences(preferences_);
  // Refuses when the session has moved on since the caller saw its revision, when a bootstrap is
  // running, or when another cleanup is still open.
  if (sessionRevision != sessionRevision_ || bootstrapUserId_ || cleanupCompleter_) co_return std::nullopt;
  const std::optional<std::string> held = session_ ? std::optional<std::string>(session_->userId()) : std::nullopt;
  const std::optional<std::string> active = storedActiveUserId();
  // A held session, active account or gate of someone else stops the cleanup; being unset does
  // not.
  if (namesAnother(held, account) || namesAnother(active, account) ||
      (vaultLocked_ && vaultUnlockOwnerUserId_ != account)) {
    co_return std::nullopt;
  }
  // Marks the cleanup as open. It stays so after this method returns, until the completion call
  // with the same generation and account.
  cleanupCompleter_ = std::make_shared<CompletionSignal>();
  const std::int64_t generation = ++cleanupGeneration_;
  cleanupUserId_ = account;
  ++lifecycleGeneration_;
  try {
    cancelPendingHumanActivityRotation();
    ++bootstrapAttempt_;
    bootstrapKey_.reset();
    // After the checks above either value can only be the given account. When both are unset there
    // is nothing to gate.
    const std::optional<std::string> gated = held ? held : active;
    if (gated) {
      vaultLocked_ = true;
      vaultUnlockOwnerUserId_ = gated;
      // The gate is stored under the account's own key as well as in memory, so it does not depend
      // on this runtime object staying alive.
      ZelvaneSessionPersistence::setPreference(
          preferences_, ZelvaneSessionPersistence::scopedPreferenceKey(*gated, kZelvaneVaultUnlockRequiredKey),
          PreferenceValue(true));
    }
    bootstrapAccessToken_.reset();
    email_.reset();
    ++sessionEpoch_;
    cancelPendingHumanActivityRotation();
    session_.reset();
  } catch (...) {
    // A failed start must close the cleanup again, or those waiting for it would hang and each
    // later start would be refused.
    completeInvalidatedAuthenticationCleanup(generation, account);
    throw;
  }
  co_return generation;
}

bool ZelvaneDeviceBoundSessionRuntime::invalidatedAuthenticationCleanupStillOwnsRuntime(std::int64_t cleanupGeneration,
                                                                                        std::int64_t sessionRevision,
                                                                                        std::string_view userId) const {
  const std::string account = requiredUserId(userId);
  // Repeats the starting conditions against the present state, so the caller can ask after its own
  // awaits whether it may go on. A new revision, a bootstrap or another account's session or gate
  // ends the ownership.
  return cleanupGeneration == cleanupGeneration_ && cleanupUserId_ == account && cleanupCompleter_ &&
         sessionRevision == sessionRevision_ && !bootstrapUserId_ && (!session_ || session_->userId() == account) &&
         (!vaultLocked_ || vaultUnlockOwnerUserId_ == account);
}

void ZelvaneDeviceBoundSessionRuntime::completeInvalidatedAuthenticationCleanup(std::int64_t cleanupGeneration,
                                                                                std::string_view userId) {
  const std::string account = requiredUserId(userId);
  // A late completion of an older cleanup does nothing: generation 3 cannot close generation 4.
  if (cleanupGeneration != cleanupGeneration_ || cleanupUserId_ != account) return;
  // Moved to a local and cleared from the members before the answer, so a waiter resumed by it
  // finds no open cleanup and can go ahead.
  std::shared_ptr<CompletionSignal> completer = std::move(cleanupCompleter_);
  cleanupCompleter_.reset();
  cleanupUserId_.reset();
  if (completer) completer->answer(nullptr);
}

QCoro::Task<void> ZelvaneDeviceBoundSessionRuntime::clearStoredMaterialOfAccountNotHeld(std::string userId) {
  const std::string account = requiredUserId(userId);
  // The check for a held account runs inside the lock together with the removal, so sign-out,
  // which uses the same lock, cannot interleave with it.
  auto action = [this, account]() { return clearNotHeldLocked(account); };
  co_await withSessionPersistenceLock(action);
}

QCoro::Task<void> ZelvaneDeviceBoundSessionRuntime::clearNotHeldLocked(std::string account) {
  // An account that is held or owns the vault gate is left untouched, and the call returns without
  // an error. Otherwise only stored material goes; the session in memory and the counters stay as
  // they are.
  if ((session_ && session_->userId() == account) || vaultUnlockGateBelongsToUser(account)) co_return;
  co_await persistence_.clearPersistedRuntimeSession(account);
  co_await kycIntentIdempotency_.clearForUser(account);
}

}  // namespace zelvane
