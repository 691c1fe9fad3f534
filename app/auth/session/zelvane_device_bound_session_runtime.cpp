/*
 * Holds one account's signed-in session in memory and keeps it in step with a stored session
 * record and per-user preference flags. Restores, activations, rotations and gate changes pass
 * through the session persistence lock, then touch the record, and then replace the in-memory
 * session. Because these steps are coroutines, they carry copies of shared counters (lifecycle
 * generation, bootstrap attempt, session epoch) and compare them again after suspending, so work
 * overtaken by a newer event gives up or undoes its write. A vault gate, mirrored in memory and
 * preferences, withholds a held session until it is unlocked. A renewed token can wait as a
 * pending rotation while the vault is locked or a deferring continuation is open.
 */
#include "app/auth/session/zelvane_device_bound_session_runtime.h"

#include <QTimer>

#include <exception>
#include <utility>

#include "app/api/client/zelvane_api_text.h"
#include "app/api/zelvane_api_client.h"
#include "app/auth/session/zelvane_vault_unlock_owner_mismatch_exception.h"
#include "app/auth/zelvane_device_session_configuration_exception.h"
#include "app/core/async/launch_detached.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/core/json.h"
#include "app/core/uuid.h"

namespace zelvane {
namespace {

std::optional<std::string> trimmedNonBlank(const std::optional<std::string>& text) {
  return zelvaneTrimmedNonBlank(text);
}

// The key is scoped by user id, so the gate of one account does not close or open another
// account's vault.
std::string gateKey(const std::string& userId) {
  return ZelvaneSessionPersistence::scopedPreferenceKey(userId, kZelvaneVaultUnlockRequiredKey);
}

// Restoring reads this flag together with the gate flag; a closure flag without a set gate has no
// effect there.
std::string closureKey(const std::string& userId) {
  return ZelvaneSessionPersistence::scopedPreferenceKey(userId, kZelvaneLocalClosureKey);
}

bool hasUuidForm(const std::string& text) { return isUuidTextOfEitherCase(text); }

}  // namespace

// Members are initialised in the order the class declares them, not the order listed here.
// secureStorage_ and preferences_ must therefore stay declared before recordStore_, persistence_
// and deviceIdentity_, which are built from them.
ZelvaneDeviceBoundSessionRuntime::ZelvaneDeviceBoundSessionRuntime(
    std::shared_ptr<DeviceSigningKeyStore> deviceSigningKeyStore, ZelvaneDeviceBoundSessionSteps steps,
    ZelvaneDeviceBoundSessionEnvironment environment)
    : secureStorage_(environment.secureStorage),
      preferences_(environment.preferences),
      clock_(environment.clock),
      persistenceLocks_(std::move(environment.persistenceLocks)),
      deviceSigningKeyStore_(std::move(deviceSigningKeyStore)),
      steps_(std::move(steps)),
      requestOrder_(std::move(environment.requestOrder)),
      recordStore_(secureStorage_),
      persistence_(recordStore_, preferences_),
      deviceIdentity_(deviceSigningKeyStore_, preferences_, environment.random),
      kycIntentIdempotency_(preferences_) {
  // Throwing here means no runtime object comes into being without both a key store and a lock
  // registry.
  if (!deviceSigningKeyStore_ || !persistenceLocks_) {
    throw ArgumentError("deviceSigningKeyStore", "The session runtime needs a key store and a lock registry.");
  }
}

std::unique_ptr<ZelvaneDeviceBoundSessionRuntime> ZelvaneDeviceBoundSessionRuntime::fromEnvironment(
    const ZelvaneApiClient& apiClient, std::shared_ptr<DeviceSigningKeyStore> deviceSigningKeyStore,
    ZelvaneDeviceBoundSessionEnvironment environment) {
  // The steps take their parts from environment before the return statement moves it away, so this
  // order must stay.
  ZelvaneDeviceBoundSessionSteps steps =
      zelvaneDeviceBoundSessionStepsFor(apiClient, environment.clock, environment.onboardingRestartIntent);
  // An order supplied with the environment wins; the client's own is the fallback.
  if (!environment.requestOrder) environment.requestOrder = apiClient.sessionRequestOrder();
  return std::make_unique<ZelvaneDeviceBoundSessionRuntime>(std::move(deviceSigningKeyStore), std::move(steps),
                                                            std::move(environment));
}

// Returns true if it had to wait. Callers loop until it returns false, because another cleanup may
// have begun by the time the waiting coroutine runs again.
QCoro::Task<bool> ZelvaneDeviceBoundSessionRuntime::waitOutCleanup() {
  if (!cleanupCompleter_) co_return false;
  // The local copy keeps this signal alive during the wait, even if the member is reset or
  // replaced meanwhile.
  const std::shared_ptr<CompletionSignal> signal = cleanupCompleter_;
  CompletionSignalAwaiter awaiter{signal};
  co_await awaiter;
  co_return true;
}

// An empty result does not mean that session_ is empty: a locked or expired session is hidden here
// but stays held until something drops it.
std::optional<ZelvaneRuntimeSession> ZelvaneDeviceBoundSessionRuntime::currentSession() const {
  if (vaultLocked_ || !session_ || session_->isExpired(clock_.now())) return std::nullopt;
  return session_;
}

// With includeVaultLocked and a locked vault, the held session is compared directly, which also
// skips the expiry test in currentSession.
bool ZelvaneDeviceBoundSessionRuntime::matchesRuntimeSession(const ZelvaneRuntimeSession& session,
                                                             bool includeVaultLocked) const {
  const std::optional<ZelvaneRuntimeSession> held = includeVaultLocked && vaultLocked_ ? session_ : currentSession();
  return held && held->sameTokenInstance(session);
}

// Throws when the work that took these two numbers has been overtaken. If activation took attempt
// 3 and another start raises the counter to 4, the next check made for attempt 3 throws. Call it
// again after each suspension that precedes a change of state.
void ZelvaneDeviceBoundSessionRuntime::ensureBootstrapActive(std::int64_t lifecycleGeneration,
                                                             std::int64_t attempt) const {
  if (lifecycleGeneration != lifecycleGeneration_ || attempt != bootstrapAttempt_ || signOutInProgress()) {
    throw StateError(std::string(kZelvaneBootstrapSupersededMessage));
  }
}

std::optional<std::string> ZelvaneDeviceBoundSessionRuntime::storedActiveUserId() const {
  return trimmedNonBlank(preferences_.getString(std::string(kZelvaneActiveUserIdKey)));
}

// Touches memory alone. The caller is responsible for the durable flag, otherwise the next restore
// locks the vault again.
void ZelvaneDeviceBoundSessionRuntime::clearVaultGateInMemory() {
  vaultLocked_ = false;
  retainedLocalClosure_ = false;
  vaultUnlockOwnerUserId_.reset();
}

// Raising the epoch invalidates the continuations, receipts and pending checks that were tied to
// the old session, even if the same token is loaded again later. The lifecycle generation stays as
// it is, so a running restore is not stopped by this.
void ZelvaneDeviceBoundSessionRuntime::dropHeldSession() {
  ++sessionEpoch_;
  cancelPendingHumanActivityRotation();
  session_.reset();
}

// Closes the vault for one account. All ownership checks come before the first write, so a
// mismatch with the gate owner, the held session or the stored active account changes no flag.
void ZelvaneDeviceBoundSessionRuntime::persistVaultUnlockGate(const std::string& userId, bool retainedLocalClosure) {
  if (vaultLocked_ && vaultUnlockOwnerUserId_ != userId) throw ZelvaneVaultUnlockOwnerMismatchException();
  ZelvaneSessionPersistence::reloadPreferences(preferences_);
  const std::optional<std::string> active = storedActiveUserId();
  if ((session_ && session_->userId() != userId) || (active && *active != userId)) {
    throw ZelvaneVaultUnlockOwnerMismatchException();
  }
  // The durable flag is written before the in-memory one, so if this write throws, memory does not
  // claim a gate that was not stored.
  ZelvaneSessionPersistence::setPreference(preferences_, gateKey(userId), PreferenceValue(true));
  // A rotation is cancelled when the vault goes from open to locked. If it was locked already, a
  // rotation retained during the lock is left waiting for the unlock.
  if (!vaultLocked_) cancelPendingHumanActivityRotation();
  // Passing false leaves an earlier closure mark in place; it does not clear it.
  if (retainedLocalClosure) {
    ZelvaneSessionPersistence::setPreference(preferences_, closureKey(userId), PreferenceValue(true));
    retainedLocalClosure_ = true;
  }
  vaultUnlockOwnerUserId_ = userId;
  vaultLocked_ = true;
}

// Brings the in-memory gate in line with the durable flag of the active account, in both
// directions, then refuses an activation for a user who does not own a set gate. Example: account
// A is active and gated, and B is being activated; the vault becomes locked with owner A, B fails
// the ownership test, and the mismatch exception is thrown.
void ZelvaneDeviceBoundSessionRuntime::reconcileDurableVaultUnlockGateForBootstrap(std::int64_t attempt,
                                                                                   std::int64_t lifecycleGeneration,
                                                                                   const std::string& userId) {
  ensureBootstrapActive(lifecycleGeneration, attempt);
  ZelvaneSessionPersistence::reloadPreferences(preferences_);
  ensureBootstrapActive(lifecycleGeneration, attempt);
  const std::optional<std::string> active = storedActiveUserId();
  // Without a stored active account neither branch runs, and the in-memory gate stands as it was.
  if (active && preferences_.getBool(gateKey(*active)) == true) {
    vaultLocked_ = true;
    vaultUnlockOwnerUserId_ = *active;
  } else if (active && vaultLocked_ && vaultUnlockOwnerUserId_ == *active) {
    // The durable flag was removed by another runtime over the same stores.
    clearVaultGateInMemory();
  }
  if (vaultLocked_ && !vaultUnlockGateOwnedDurablyBy(userId)) throw ZelvaneVaultUnlockOwnerMismatchException();
  ensureBootstrapActive(lifecycleGeneration, attempt);
}

// Memory, the held session, the durable flag and the active account must all agree with userId. A
// missing held session or active account is not a contradiction and passes.
bool ZelvaneDeviceBoundSessionRuntime::vaultUnlockGateOwnedDurablyBy(const std::string& userId) {
  if (vaultUnlockOwnerUserId_ != userId) return false;
  if (session_ && session_->userId() != userId) return false;
  ZelvaneSessionPersistence::reloadPreferences(preferences_);
  if (preferences_.getBool(gateKey(userId)) != true) return false;
  const std::optional<std::string> active = storedActiveUserId();
  return !active || *active == userId;
}

// Loads the stored record into memory; run it under the persistence lock, as restoreLocked does.
// The generation is compared after each suspension, so a restore that was overtaken does not
// replace newer state.
QCoro::Task<std::optional<ZelvaneRuntimeSession>> ZelvaneDeviceBoundSessionRuntime::restorePersistedRuntimeSession(
    std::int64_t expectedLifecycleGeneration, std::optional<std::string> userId) {
  if (expectedLifecycleGeneration != lifecycleGeneration_) co_return std::nullopt;
  ZelvaneSessionPersistence::reloadPreferences(preferences_);
  ZelvaneSessionPersistence::removeRawBearerPreferences(preferences_, userId);
  const std::optional<std::string> given = trimmedNonBlank(userId);
  const std::optional<std::string> account = given ? given : storedActiveUserId();
  if (!account) co_return std::nullopt;
  // The first removal used the caller's id, which may be absent. This one covers the account that
  // was actually resolved, possibly from the active-user key.
  ZelvaneSessionPersistence::removeRawBearerPreferences(preferences_, *account);
  if (expectedLifecycleGeneration != lifecycleGeneration_) co_return std::nullopt;

  // Gate state is taken from the durable flags before the record is read, so the vault is locked
  // even when the record turns out to be missing or unreadable.
  const bool gated = preferences_.getBool(gateKey(*account)).value_or(false);
  vaultLocked_ = gated;
  retainedLocalClosure_ = gated && preferences_.getBool(closureKey(*account)).value_or(false);
  vaultUnlockOwnerUserId_ = gated ? account : std::nullopt;

  const std::optional<std::string> text = co_await recordStore_.read(*account);
  // A missing or blank record ends the restore without deleting anything or removing the
  // active-user key.
  if (expectedLifecycleGeneration != lifecycleGeneration_ || !trimmedNonBlank(text)) co_return std::nullopt;

  // The format errors thrown in this block are a way to reach the deletion below: a record of the
  // wrong shape, version or account is treated like one that cannot be parsed.
  try {
    const std::optional<Json> record = tryParseJson(*text);
    if (!record || !record->is_object()) throw FormatException("Session record must be an object");
    auto version = record->find("version");
    if (version == record->end() || !isJsonInteger(*version) || version->get<std::int64_t>() != 2) {
      throw FormatException("Unsupported session record version");
    }
    const UtcInstant now = clock_.now();
    ZelvaneRuntimeSession session = ZelvaneRuntimeSession::fromJson(*record, now, false);
    // The record names its own user. One that was stored under another account's key must not
    // become that account's session.
    if (session.userId() != *account) throw FormatException("Session record is stale or mis-scoped");
    if (session.isExpired(now)) {
      // The record stays: a local unlock can continue its family.
      persistVaultUnlockGate(*account, true);
      co_return std::nullopt;
    }
    if (expectedLifecycleGeneration != lifecycleGeneration_) co_return std::nullopt;
    auto email = record->find("email");
    email_ = email != record->end() && email->is_string() ? trimmedNonBlank(email->get<std::string>()) : std::nullopt;
    ++sessionEpoch_;
    cancelPendingHumanActivityRotation();
    session_ = session;
    ++sessionRevision_;
    // The session is returned even when the gate is set. ensureBootstrappedWork withholds it in
    // that case, while restorePersistedSessionForLifecycleAction and
    // reloadPersistedSessionForFreshAdmission pass it on to their callers.
    co_return session;
  } catch (const std::exception&) {
    // A record that cannot be read counts as no session; it is deleted below.
  }
  // The deletion stands after the handler because C++ does not allow co_await inside a catch
  // block.
  co_await recordStore_.remove(*account);
  // A gated account keeps the active-user key, since the gate checks use it to find the account.
  // The comparison also spares the key if a different account has become active during the
  // deletion.
  if (!gated && storedActiveUserId() == account) {
    ZelvaneSessionPersistence::removePreference(preferences_, std::string(kZelvaneActiveUserIdKey));
  }
  // If the generation moved on while the record was being removed, the session now in memory
  // belongs to newer work and stays.
  if (expectedLifecycleGeneration == lifecycleGeneration_) {
    dropHeldSession();
    email_.reset();
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<ZelvaneRuntimeSession>> ZelvaneDeviceBoundSessionRuntime::restoreLocked(
    std::int64_t expectedLifecycleGeneration) {
  auto action = [this, expectedLifecycleGeneration]() {
    return restorePersistedRuntimeSession(expectedLifecycleGeneration, std::nullopt);
  };
  co_return co_await withSessionPersistenceLock(action);
}

// Body of the restore shared by concurrent callers of ensureBootstrapped. The error is kept aside
// so that the shared future is cleared on success and failure alike; otherwise later callers would
// receive the same old outcome again.
QCoro::Task<std::optional<ZelvaneRuntimeSession>> ZelvaneDeviceBoundSessionRuntime::ensureBootstrappedWork(
    std::int64_t lifecycleGeneration, std::uint64_t flight) {
  std::optional<ZelvaneRuntimeSession> restored;
  std::exception_ptr error;
  try {
    restored = co_await restoreLocked(lifecycleGeneration);
  } catch (...) {
    error = std::current_exception();
  }
  // The flight number shows whether the stored future is still this one. A future started by a
  // later flight must not be cleared by an earlier one finishing.
  if (ensureBootstrappedFlight_ == flight) ensureBootstrappedFuture_ = {};
  if (error) std::rethrow_exception(error);
  // restoreLocked may hand back a gated session, and the vault may also have been locked while it
  // ran, so the lock is tested at the end.
  if (vaultLocked_) co_return std::nullopt;
  co_return restored;
}

// Without a request order the result is a null turn, so callers must accept one.
QCoro::Task<std::shared_ptr<ZelvaneSessionRequestOrder::Turn>>
ZelvaneDeviceBoundSessionRuntime::enterSessionRotation() {
  if (!requestOrder_) co_return std::shared_ptr<ZelvaneSessionRequestOrder::Turn>();
  const std::shared_ptr<ZelvaneSessionRequestOrder> order = requestOrder_;
  co_return co_await order->enterRotation();
}

// Returns the usable session, restoring it from storage if memory has none. Earlier rotations and
// any cleanup are waited out first, so that the answer is not based on a token about to be
// replaced or erased.
QCoro::Task<std::optional<ZelvaneRuntimeSession>> ZelvaneDeviceBoundSessionRuntime::ensureBootstrapped() {
  if (requestOrder_) {
    const std::shared_ptr<ZelvaneSessionRequestOrder> order = requestOrder_;
    co_await order->awaitEarlierRotations();
  }
  for (;;) {
    const bool waited = co_await waitOutCleanup();
    if (!waited) break;
  }
  // Read after the waits, because a cleanup that has just ended may have changed the generation.
  const std::int64_t lifecycleGeneration = lifecycleGeneration_;
  if (session_) {
    if (!session_->isExpired(clock_.now())) {
      // A live but locked session ends the call here; reading storage again would not open the
      // vault.
      if (vaultLocked_) co_return std::nullopt;
      co_return std::optional<ZelvaneRuntimeSession>(session_);
    }
    // The expired session is dropped, then storage is consulted, since the record may hold a newer
    // token of the account.
    dropHeldSession();
  }
  // Concurrent callers share one restore: if three arrive while it runs, the first starts it and
  // the other two await the same task.
  if (!ensureBootstrappedFuture_.isValid()) {
    const std::uint64_t flight = ++ensureBootstrappedFlight_;
    ensureBootstrappedFuture_ =
        SharedTask<std::optional<ZelvaneRuntimeSession>>(ensureBootstrappedWork(lifecycleGeneration, flight));
  }
  // The work clears the member when it finishes, so each caller awaits its own copy of the handle.
  const SharedTask<std::optional<ZelvaneRuntimeSession>> inFlight = ensureBootstrappedFuture_;
  co_return co_await inFlight.get();
}

// Unlike ensureBootstrapped, this returns an unexpired session even while the vault is locked, so
// that lifecycle work can act on it. The caller must not take the result as proof that the vault
// is open.
QCoro::Task<std::optional<ZelvaneRuntimeSession>>
ZelvaneDeviceBoundSessionRuntime::restorePersistedSessionForLifecycleAction() {
  for (;;) {
    const bool waited = co_await waitOutCleanup();
    if (!waited) break;
  }
  if (session_ && !session_->isExpired(clock_.now())) co_return std::optional<ZelvaneRuntimeSession>(session_);
  if (signOutInProgress()) co_return std::nullopt;
  co_return co_await restoreLocked(lifecycleGeneration_);
}

// Discards what memory holds and reads the record afresh. Use it when the stored state must
// decide, not a session that happens to be held.
QCoro::Task<std::optional<ZelvaneRuntimeSession>>
ZelvaneDeviceBoundSessionRuntime::reloadPersistedSessionForFreshAdmission() {
  for (;;) {
    const bool waited = co_await waitOutCleanup();
    if (!waited) break;
  }
  if (signOutInProgress()) co_return std::nullopt;
  // Raising the generation first makes restores and activations already under way fail their next
  // check, so they cannot put the old session back.
  const std::int64_t lifecycleGeneration = ++lifecycleGeneration_;
  dropHeldSession();
  email_.reset();
  bootstrapAccessToken_.reset();
  co_return co_await restoreLocked(lifecycleGeneration);
}

// The id comes back in lower case, and a value without UUID form counts as absent.
// storedActiveUserId differs: it trims but keeps the case, so compare the two with care.
std::optional<std::string> ZelvaneDeviceBoundSessionRuntime::readPersistedActiveUserId() {
  ZelvaneSessionPersistence::reloadPreferences(preferences_);
  const std::optional<std::string> stored = preferences_.getString(std::string(kZelvaneActiveUserIdKey));
  if (!stored || !isUuidTextOfEitherCase(*stored)) return std::nullopt;
  return zelvaneLowerAscii(*stored);
}

// Makes an issued session the current one: check the gate, take a snapshot, write the gate, write
// the record, then switch memory. It relies on the persistence lock taken by activateLocked, as
// its snapshot and rollback would otherwise mix with other writers.
QCoro::Task<ZelvaneRuntimeSession> ZelvaneDeviceBoundSessionRuntime::activateIssuedSessionTransaction(
    std::int64_t attempt, std::optional<std::string> email, std::int64_t lifecycleGeneration, bool requireVaultUnlock,
    ZelvaneRuntimeSession session, std::optional<std::string> expectedPriorRecord) {
  const std::string userId = session.userId();
  // A caller that built its session from an earlier record passes that record's text. Any
  // difference in the stored text, or another active account, means the basis has changed, and the
  // activation stops before writing.
  if (expectedPriorRecord) {
    ZelvaneSessionPersistence::reloadPreferences(preferences_);
    const std::optional<std::string> active = storedActiveUserId();
    const std::optional<std::string> stored = co_await recordStore_.read(userId);
    if (active != userId || stored != expectedPriorRecord) {
      throw StateError(std::string(kZelvaneSealedContinuationChangedMessage));
    }
  }
  reconcileDurableVaultUnlockGateForBootstrap(attempt, lifecycleGeneration, userId);

  // Snapshot for the rollback, taken before the first write of this transaction.
  const std::optional<ZelvaneRuntimeSession> priorSession = session_;
  const std::optional<std::string> priorRecord = co_await recordStore_.read(userId);
  ZelvaneSessionPersistence::reloadPreferences(preferences_);
  const std::optional<std::string> priorActive = preferences_.getString(std::string(kZelvaneActiveUserIdKey));
  const std::optional<std::string> priorOwner = vaultUnlockOwnerUserId_;
  const bool priorLocked = vaultLocked_;
  // The gate counts as previously set when it belonged to this same user; this decides whether the
  // rollback sets the durable flag again or removes it.
  const bool gatedBefore = priorLocked && priorOwner == userId;

  // The gate goes to storage before the record. If the process ends between the two writes, the
  // account is locked without its new record, rather than having a new session on disk that needs
  // no unlock.
  if (requireVaultUnlock) {
    persistVaultUnlockGate(userId);
  } else {
    ZelvaneSessionPersistence::removePreference(preferences_, gateKey(userId));
    clearVaultGateInMemory();
  }
  ensureBootstrapActive(lifecycleGeneration, attempt);

  const std::optional<std::string> trimmedEmail = trimmedNonBlank(email);
  std::exception_ptr error;
  // Separates two failures: the write itself failing, and the write succeeding after the
  // activation had been overtaken. The record is put back in the second case.
  bool finalGuardFailed = false;
  try {
    // Storage is reconciled once more just before the write, in case another runtime over the same
    // stores changed the gate.
    reconcileDurableVaultUnlockGateForBootstrap(attempt, lifecycleGeneration, userId);
    co_await persistence_.persistRuntimeSession(session, trimmedEmail, email_);
    try {
      ensureBootstrapActive(lifecycleGeneration, attempt);
    } catch (...) {
      finalGuardFailed = true;
      throw;
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    if (finalGuardFailed) {
      // The record and the active-user key are put back exactly as they were.
      if (priorRecord) {
        co_await recordStore_.write(userId, *priorRecord);
      } else {
        co_await recordStore_.remove(userId);
      }
      if (priorActive) {
        ZelvaneSessionPersistence::setPreference(preferences_, std::string(kZelvaneActiveUserIdKey),
                                                 PreferenceValue(*priorActive));
      } else {
        ZelvaneSessionPersistence::removePreference(preferences_, std::string(kZelvaneActiveUserIdKey));
      }
    }
    // The gate was changed before the try block, so it is rolled back for every error caught
    // there, whether or not the record was written.
    if (gatedBefore) {
      ZelvaneSessionPersistence::setPreference(preferences_, gateKey(userId), PreferenceValue(true));
    } else {
      ZelvaneSessionPersistence::removePreference(preferences_, gateKey(userId));
    }
    vaultUnlockOwnerUserId_ = priorOwner;
    vaultLocked_ = priorLocked;
    std::rethrow_exception(error);
  }

  // From here the record is stored, so memory may follow. The new epoch cuts off work tied to the
  // previous session.
  ++sessionEpoch_;
  cancelPendingHumanActivityRotation();
  session_ = session;
  ++sessionRevision_;
  email_ = trimmedEmail;
  // When the account changes, the former user's record and gate flag are removed last, after the
  // new session is in place. With a required unlock this is normally not reached, since
  // persistVaultUnlockGate refuses while another user's session is held.
  if (priorSession && priorSession->userId() != userId) {
    co_await recordStore_.remove(priorSession->userId());
    ZelvaneSessionPersistence::removePreference(preferences_, gateKey(priorSession->userId()));
  }
  co_return session;
}

// Activates a freshly issued token with the vault gate set, so currentSession stays empty until
// the unlock is marked.
QCoro::Task<ZelvaneRuntimeSession> ZelvaneDeviceBoundSessionRuntime::activateIssuedSession(
    std::optional<std::string> email, ZelvaneUserSessionToken token) {
  for (;;) {
    const bool waited = co_await waitOutCleanup();
    if (!waited) break;
  }
  if (signOutInProgress()) throw StateError(std::string(kZelvaneSignOutInProgressMessage));
  const std::int64_t lifecycleGeneration = lifecycleGeneration_;
  // Taking a new attempt number overtakes any activation still running: with two calls in a row,
  // the first fails its next bootstrap check and the second goes on.
  const std::int64_t attempt = ++bootstrapAttempt_;
  ZelvaneRuntimeSession session = ZelvaneRuntimeSession::fromZ2Token(token, clock_.now());
  co_return co_await activateLocked(attempt, email, lifecycleGeneration, true, session, std::nullopt);
}

QCoro::Task<ZelvaneRuntimeSession> ZelvaneDeviceBoundSessionRuntime::activateLocked(
    std::int64_t attempt, std::optional<std::string> email, std::int64_t lifecycleGeneration, bool requireVaultUnlock,
    ZelvaneRuntimeSession session, std::optional<std::string> expectedPriorRecord) {
  // Values are captured by copy, since the action may have to wait for the lock before it runs.
  auto action = [this, attempt, email, lifecycleGeneration, requireVaultUnlock, session, expectedPriorRecord]() {
    return activateIssuedSessionTransaction(attempt, email, lifecycleGeneration, requireVaultUnlock, session,
                                            expectedPriorRecord);
  };
  co_return co_await withSessionPersistenceLock(action);
}

// --- Human-activity rotation -------------------------------------------------

void ZelvaneDeviceBoundSessionRuntime::CompletionSignal::answer(std::exception_ptr failure) {
  // The first answer stands. A signal cancelled earlier is not turned into a success by a later
  // call, and no waiter is resumed twice.
  if (answered) return;
  answered = true;
  error = std::move(failure);
  auto waiting = std::move(handles);
  handles.clear();
  // Waiters resume from the Qt event loop, not inside this call. Callers such as dropHeldSession
  // are still changing state at this point, and a waiter run at once would see it half done. The
  // thread therefore needs a running event loop.
  for (std::coroutine_handle<> handle : waiting) QTimer::singleShot(0, [handle] { handle.resume(); });
}

// Detaches the rotation before failing its waiters. Its receipts get no persistence recorded, and
// with nothing pending the call does nothing.
void ZelvaneDeviceBoundSessionRuntime::cancelPendingHumanActivityRotation() {
  std::shared_ptr<PendingHumanActivityRotation> rotation = std::move(pendingRotation_);
  pendingRotation_.reset();
  if (rotation) {
    rotation->waiters->answer(std::make_exception_ptr(StateError(std::string(kZelvaneRotationInvalidatedMessage))));
  }
}

// A retained rotation is usable while generation, epoch and held token are those it was made for
// and neither token has expired. allowVaultLocked lets it go on waiting behind a locked vault
// instead of being judged stale.
bool ZelvaneDeviceBoundSessionRuntime::isPendingHumanActivityRotationCurrent(
    const PendingHumanActivityRotation& rotation, bool allowVaultLocked) const {
  const UtcInstant now = clock_.now();
  return rotation.lifecycleGeneration == lifecycleGeneration_ && rotation.sessionEpoch == sessionEpoch_ &&
         (!vaultLocked_ || allowVaultLocked) && session_ && session_->sameTokenInstance(rotation.previous) &&
         !rotation.previous.isExpired(now) && !rotation.next.isExpired(now);
}

// Keeps at most one pending rotation. A second request for the same pair of tokens adds its
// receipt to the waiting one, so both are settled by a single write; a different pair throws.
void ZelvaneDeviceBoundSessionRuntime::retainHumanActivityRotation(
    const ZelvaneRuntimeSession& previous, const ZelvaneRuntimeSession& next,
    std::shared_ptr<ZelvaneHumanActivityRotationReceipt> receipt) {
  if (!pendingRotation_) {
    pendingRotation_ = std::make_shared<PendingHumanActivityRotation>(
        PendingHumanActivityRotation{previous, next, lifecycleGeneration_, sessionEpoch_, {std::move(receipt)}});
    return;
  }
  if (pendingRotation_->previous.sameTokenInstance(previous) && pendingRotation_->next.sameTokenInstance(next) &&
      isPendingHumanActivityRotationCurrent(*pendingRotation_, true)) {
    pendingRotation_->receipts.push_back(std::move(receipt));
    return;
  }
  throw StateError(std::string(kZelvaneRotationAlreadyPendingMessage));
}

// Starts the drain if nothing holds it back. It can be called at any time with any rotation,
// including null, because stale, answered and already draining ones are turned away first.
void ZelvaneDeviceBoundSessionRuntime::schedulePendingHumanActivityRotation(
    std::shared_ptr<PendingHumanActivityRotation> rotation) {
  if (!rotation || pendingRotation_ != rotation || rotation->waiters->answered || rotation->draining) return;
  // A locked vault does not make the rotation stale here; it stays pending. A changed session or
  // an expired token cancels it.
  if (!isPendingHumanActivityRotationCurrent(*rotation, true)) {
    cancelPendingHumanActivityRotation();
    return;
  }
  // If this is false the rotation simply waits. markVaultUnlockedLocked and
  // releaseHumanActivityRotation call this method again when a hold may have ended.
  if (!vaultLocked_ && !defersHumanActivityRotation()) {
    // Set before the launch, since the coroutine may start running at once and a second drain must
    // not begin beside it.
    rotation->draining = true;
    launchDetached(drainPendingHumanActivityRotation(rotation), "drain pending Z2 activity rotation");
  }
}

// Writes the renewed token over the record if the record still belongs to the same session family.
// An empty result means that nothing was written. The result carries the old record text, so the
// caller can undo the write if the session changes during it.
QCoro::Task<std::optional<ZelvaneDeviceBoundSessionRuntime::PersistedRotation>>
ZelvaneDeviceBoundSessionRuntime::persistHumanActivityRotation(ZelvaneRuntimeSession previous,
                                                               std::function<bool()> isCurrent,
                                                               ZelvaneRuntimeSession next) {
  ZelvaneSessionPersistence::reloadPreferences(preferences_);
  if (!isCurrent()) co_return std::nullopt;
  if (storedActiveUserId() != previous.userId()) co_return std::nullopt;
  const std::optional<std::string> text = co_await recordStore_.read(previous.userId());
  if (!isCurrent() || !trimmedNonBlank(text)) co_return std::nullopt;
  const Json record = parseJson(*text, "Session record is not valid JSON");
  if (!ZelvaneSessionPersistence::recordMatchesFamily(record, previous)) co_return std::nullopt;
  auto leaseText = record.find("lease_expires_at");
  if (leaseText == record.end() || !leaseText->is_string()) co_return std::nullopt;
  const std::optional<UtcInstant> storedLease =
      parseIso8601(leaseText->get<std::string>(), Iso8601ReadOptions{.allowLocalTime = true});
  if (!storedLease) co_return std::nullopt;
  const UtcInstant now = clock_.now();
  std::optional<ZelvaneRuntimeSession> stored;
  // Another runtime may have renewed the same family, so the lease that ends later wins. With next
  // ending at 10:20, a stored lease of 10:30 keeps the stored session, a stored lease of 10:10 is
  // not even parsed, and an equal lease goes to next.
  if (!(*storedLease < next.leaseExpiresAt())) stored = ZelvaneRuntimeSession::fromJson(record, now, true);
  const ZelvaneRuntimeSession chosen = stored && *storedLease > next.leaseExpiresAt() ? *stored : next;
  if (chosen.isExpired(now) || !isCurrent()) co_return std::nullopt;
  // Set when the record already held another live token of this family whose lease ends no earlier
  // than that of next. On equal leases it is reported even though next is the one written.
  std::optional<UtcInstant> peerLease;
  if (stored && !stored->isExpired(now) && stored->sameSessionFamily(previous) &&
      !stored->sameTokenInstance(previous)) {
    peerLease = stored->leaseExpiresAt();
  }
  // No new email is passed; the one held in memory goes along as the fallback argument.
  co_await persistence_.persistRuntimeSession(chosen, std::nullopt, email_);
  co_return PersistedRotation{peerLease, *text, chosen};
}

// Applies or retains a renewed token under the persistence lock. True covers both outcomes, so it
// does not prove that the token is stored: a retained rotation has no persistence recorded on its
// receipt yet.
QCoro::Task<bool> ZelvaneDeviceBoundSessionRuntime::acceptRotationLocked(
    ZelvaneRuntimeSession previous, ZelvaneRuntimeSession next,
    std::shared_ptr<ZelvaneHumanActivityRotationReceipt> receipt, std::function<bool()> isCurrent) {
  if (!isCurrent()) co_return false;
  if (defersHumanActivityRotation()) {
    retainHumanActivityRotation(previous, next, receipt);
    co_return true;
  }
  const std::optional<PersistedRotation> persisted = co_await persistHumanActivityRotation(previous, isCurrent, next);
  if (!persisted) co_return false;
  // The write suspended this coroutine, so the session and the deferral are both tested again
  // before memory follows the record.
  if (isCurrent()) {
    if (!defersHumanActivityRotation()) {
      // The epoch stays the same, because this is the same session with a newer token; the
      // revision is what tells observers that the held value changed.
      session_ = persisted->session;
      ++sessionRevision_;
      receipt->recordPersistence(persisted->session, persisted->peerLease);
      co_return true;
    }
    // A continuation opened while the record was written: the record goes
    // back to the token this process still holds, and the rotation waits.
    co_await recordStore_.write(previous.userId(), persisted->previousRecord);
    // Putting the record back suspended again, and a rotation must not be retained for a session
    // that has gone in the meantime.
    if (!isCurrent()) co_return false;
    retainHumanActivityRotation(previous, next, receipt);
    co_return true;
  }
  // The session changed during the write, so the new token is taken out of the record again.
  co_await recordStore_.write(previous.userId(), persisted->previousRecord);
  co_return false;
}

QCoro::Task<std::shared_ptr<ZelvaneHumanActivityRotationReceipt>>
ZelvaneDeviceBoundSessionRuntime::replaceCurrentSessionAfterHumanActivityWithReceipt(ZelvaneRuntimeSession previous,
                                                                                     ZelvaneUserSessionToken token) {
  const ZelvaneRuntimeSession next = ZelvaneRuntimeSession::fromZ2Token(token, clock_.now());
  // A rotation may extend a session but not exchange it for another. This is tested before the
  // lock is taken or anything is written.
  if (!next.sameSessionFamily(previous)) {
    throw ZelvaneDeviceSessionConfigurationException(std::string(kZelvaneRotationFamilyMismatchMessage));
  }
  const std::int64_t lifecycleGeneration = lifecycleGeneration_;
  const std::int64_t sessionEpoch = sessionEpoch_;
  auto receipt = std::make_shared<ZelvaneHumanActivityRotationReceipt>(*this, lifecycleGeneration, sessionEpoch);
  // Generation and epoch are captured now, before waiting for the lock, so a sign-out or reload
  // during that wait turns the rotation into a no-op.
  std::function<bool()> isCurrent = [this, lifecycleGeneration, sessionEpoch, previous]() {
    return lifecycleGeneration == lifecycleGeneration_ && sessionEpoch == sessionEpoch_ && !signOutInProgress() &&
           session_ && session_->sameTokenInstance(previous);
  };
  auto action = [this, previous, next, receipt, isCurrent]() {
    return acceptRotationLocked(previous, next, receipt, isCurrent);
  };
  const bool applied = co_await withSessionPersistenceLock(action);
  receipt->applied_ = applied;
  co_return receipt;
}

// Applies a retained rotation under the lock. Rejected means that it can no longer succeed and is
// dropped; postponed means that it is still valid but a continuation holds it back.
QCoro::Task<ZelvaneDeviceBoundSessionRuntime::DrainOutcome> ZelvaneDeviceBoundSessionRuntime::drainLocked(
    std::shared_ptr<PendingHumanActivityRotation> rotation) {
  if (pendingRotation_ != rotation || !isPendingHumanActivityRotationCurrent(*rotation)) {
    co_return DrainOutcome::rejected;
  }
  if (defersHumanActivityRotation()) co_return DrainOutcome::postponed;
  std::function<bool()> isCurrent = [this, rotation]() {
    return pendingRotation_ == rotation && isPendingHumanActivityRotationCurrent(*rotation) && !signOutInProgress();
  };
  const std::optional<PersistedRotation> persisted =
      co_await persistHumanActivityRotation(rotation->previous, isCurrent, rotation->next);
  if (!persisted) co_return DrainOutcome::rejected;
  // A continuation may have opened during the write. Then memory is left alone and the record is
  // put back, so that both keep the older token.
  if (isCurrent() && !defersHumanActivityRotation()) {
    session_ = persisted->session;
    ++sessionRevision_;
    // Several requests may have joined this rotation, and a single write settles each of their
    // receipts.
    for (const auto& receipt : rotation->receipts) receipt->recordPersistence(persisted->session, persisted->peerLease);
    co_return DrainOutcome::applied;
  }
  co_await recordStore_.write(rotation->previous.userId(), persisted->previousRecord);
  co_return isCurrent() ? DrainOutcome::postponed : DrainOutcome::rejected;
}

QCoro::Task<void> ZelvaneDeviceBoundSessionRuntime::drainPendingHumanActivityRotation(
    std::shared_ptr<PendingHumanActivityRotation> rotation) {
  DrainOutcome outcome = DrainOutcome::rejected;
  std::exception_ptr error;
  try {
    auto action = [this, rotation]() { return drainLocked(rotation); };
    outcome = co_await withSessionPersistenceLock(action);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    // The waiters receive the error; it goes no further.
    rotation->waiters->answer(error);
    rotation->draining = false;
    schedulePendingHumanActivityRotation(rotation);
    co_return;
  }
  // draining must be cleared before scheduling, or the schedule call would return at once. If the
  // deferral ended in the meantime a new drain starts; otherwise the rotation waits on.
  if (pendingRotation_ != rotation || outcome == DrainOutcome::postponed) {
    rotation->draining = false;
    schedulePendingHumanActivityRotation(rotation);
    co_return;
  }
  if (outcome == DrainOutcome::applied) {
    // Cleared before the waiters are answered, so that they find no finished rotation still
    // pending when they resume.
    pendingRotation_.reset();
    rotation->waiters->answer(nullptr);
  } else {
    cancelPendingHumanActivityRotation();
  }
}

QCoro::Task<void> ZelvaneDeviceBoundSessionRuntime::awaitPendingHumanActivityRotation() {
  std::shared_ptr<PendingHumanActivityRotation> rotation = pendingRotation_;
  if (!rotation) co_return;
  // Scheduling may cancel the rotation and clear the member. The local signal still receives the
  // answer, which in that case is an error.
  std::shared_ptr<CompletionSignal> waiters = rotation->waiters;
  schedulePendingHumanActivityRotation(rotation);
  co_await CompletionSignalAwaiter{waiters};
}

// Adopts a newer token that another runtime over the same stores has written for the session held
// here. False means that memory was left alone.
QCoro::Task<bool> ZelvaneDeviceBoundSessionRuntime::synchronizeLocked(ZelvaneRuntimeSession held,
                                                                      std::function<bool()> isCurrent) {
  if (!isCurrent()) co_return false;
  ZelvaneSessionPersistence::reloadPreferences(preferences_);
  if (!isCurrent() || storedActiveUserId() != held.userId()) co_return false;
  // A durable gate set elsewhere blocks the adoption, even though this process has not locked its
  // vault.
  if (!isCurrent() || preferences_.getBool(gateKey(held.userId())) == true) co_return false;
  const std::optional<std::string> text = co_await recordStore_.read(held.userId());
  if (!isCurrent() || !trimmedNonBlank(text)) co_return false;
  std::optional<ZelvaneRuntimeSession> stored;
  std::optional<std::string> storedEmail;
  try {
    const Json record = parseJson(*text, "Session record is not valid JSON");
    auto version = record.is_object() ? record.find("version") : record.end();
    if (!record.is_object() || version == record.end() || !isJsonInteger(*version) ||
        version->get<std::int64_t>() != 2) {
      co_return false;
    }
    const UtcInstant now = clock_.now();
    ZelvaneRuntimeSession candidate = ZelvaneRuntimeSession::fromJson(record, now, true);
    // The stored session must be live, of the same family, carry another token and not end its
    // lease earlier. With a held lease of 10:20, a stored 10:15 is refused, while 10:20 with a
    // different token is accepted.
    if (candidate.isExpired(now) || !candidate.sameSessionFamily(held) ||
        candidate.leaseExpiresAt() < held.leaseExpiresAt() || candidate.sessionToken() == held.sessionToken()) {
      co_return false;
    }
    auto email = record.find("email");
    if (email != record.end() && email->is_string()) storedEmail = trimmedNonBlank(email->get<std::string>());
    stored = std::move(candidate);
  } catch (const std::exception&) {
    co_return false;
  }
  if (!isCurrent()) co_return false;
  // A record without an email does not erase the one already known.
  if (storedEmail) email_ = storedEmail;
  ++sessionEpoch_;
  cancelPendingHumanActivityRotation();
  session_ = stored;
  ++sessionRevision_;
  co_return true;
}

QCoro::Task<bool> ZelvaneDeviceBoundSessionRuntime::synchronizeCurrentFamilyFromPersistedSession(
    std::function<bool()> stillCurrent) {
  if (!session_ || vaultLocked_ || signOutInProgress()) co_return false;
  const ZelvaneRuntimeSession held = *session_;
  const std::int64_t lifecycleGeneration = lifecycleGeneration_;
  const std::int64_t sessionEpoch = sessionEpoch_;
  const std::int64_t attempt = bootstrapAttempt_;
  // The bootstrap attempt is part of the test, so an activation started during the wait stops the
  // adoption. stillCurrent is an optional extra condition of the caller.
  std::function<bool()> isCurrent = [this, held, lifecycleGeneration, sessionEpoch, attempt, stillCurrent]() {
    return lifecycleGeneration == lifecycleGeneration_ && sessionEpoch == sessionEpoch_ &&
           attempt == bootstrapAttempt_ && (!stillCurrent || stillCurrent()) && !vaultLocked_ && !signOutInProgress() &&
           session_ && session_->sameTokenInstance(held);
  };
  auto action = [this, held, isCurrent]() { return synchronizeLocked(held, isCurrent); };
  co_return co_await withSessionPersistenceLock(action);
}

// --- Initialization continuations --------------------------------------------

std::shared_ptr<ZelvaneInitializationSessionContinuation>
ZelvaneDeviceBoundSessionRuntime::beginInitializationContinuation(const ZelvaneRuntimeSession& session,
                                                                  bool allowHumanActivityRenewal) {
  // The held session is compared directly, so a continuation can begin while the vault is locked.
  // Callers must handle the null result for a session that is no longer held.
  if (!session_ || !session_->sameTokenInstance(session)) return nullptr;
  auto continuation = std::make_shared<ZelvaneInitializationSessionContinuation>(
      *this, session, lifecycleGeneration_, sessionEpoch_, allowHumanActivityRenewal);
  // Continuations that allow renewal are not listed, because they do not hold rotations back.
  if (!allowHumanActivityRenewal) deferringContinuations_.push_back(continuation);
  return continuation;
}

// Also prunes the list: a continuation whose session no longer resolves stops deferring, even if
// it was not closed explicitly. The answer is therefore worked out anew at each call.
bool ZelvaneDeviceBoundSessionRuntime::defersHumanActivityRotation() {
  std::erase_if(deferringContinuations_, [](const std::shared_ptr<ZelvaneInitializationSessionContinuation>& open) {
    return open->allowHumanActivityRenewal() || !open->resolveCurrentSession();
  });
  return !deferringContinuations_.empty();
}

void ZelvaneDeviceBoundSessionRuntime::removeDeferringContinuation(
    const ZelvaneInitializationSessionContinuation* continuation) {
  std::erase_if(deferringContinuations_,
                [continuation](const std::shared_ptr<ZelvaneInitializationSessionContinuation>& open) {
                  return open.get() == continuation;
                });
}

// Wakes the pending rotation if it belongs to the same session as the continuation. The scheduler
// counts open continuations again, so this one must be off the list first or it still blocks the
// drain.
void ZelvaneDeviceBoundSessionRuntime::releaseHumanActivityRotation(
    const ZelvaneInitializationSessionContinuation& continuation) {
  if (pendingRotation_ && pendingRotation_->lifecycleGeneration == continuation.lifecycleGeneration() &&
      pendingRotation_->sessionEpoch == continuation.sessionEpoch() &&
      continuation.session().sameTokenInstance(pendingRotation_->previous)) {
    schedulePendingHumanActivityRotation(pendingRotation_);
  }
}

// --- Vault-unlock gate -------------------------------------------------------

QCoro::Task<void> ZelvaneDeviceBoundSessionRuntime::requireVaultUnlock(std::string userId) {
  const std::string account = requiredUserId(userId);
  // This lambda is itself a coroutine, and its captures live in the lambda object, not in the
  // coroutine frame. Keeping it in a named local holds them alive until the awaited call has
  // finished.
  auto action = [this, account]() -> QCoro::Task<void> {
    persistVaultUnlockGate(account);
    co_return;
  };
  co_await withSessionPersistenceLock(action);
}

QCoro::Task<bool> ZelvaneDeviceBoundSessionRuntime::markVaultUnlockedLocked(ZelvaneRuntimeSession session,
                                                                            std::int64_t lifecycleGeneration,
                                                                            std::function<bool()> matches) {
  if (lifecycleGeneration != lifecycleGeneration_ || !matches()) co_return false;
  // The durable flag goes first. If the removal throws, the vault stays locked in memory.
  ZelvaneSessionPersistence::removePreference(preferences_, gateKey(session.userId()));
  if (lifecycleGeneration == lifecycleGeneration_ && matches()) {
    clearVaultGateInMemory();
    // A rotation retained while the vault was locked can start now; without this call it would
    // stay pending.
    schedulePendingHumanActivityRotation(pendingRotation_);
    co_return true;
  }
  // The session no longer matches, so the durable flag is set again and the unlock is reported as
  // failed.
  ZelvaneSessionPersistence::setPreference(preferences_, gateKey(session.userId()), PreferenceValue(true));
  vaultUnlockOwnerUserId_ = session.userId();
  co_return false;
}

QCoro::Task<bool> ZelvaneDeviceBoundSessionRuntime::markVaultUnlockedIfCurrent(
    ZelvaneRuntimeSession session, std::shared_ptr<ZelvaneInitializationSessionContinuation> continuation) {
  const std::int64_t lifecycleGeneration = lifecycleGeneration_;
  std::function<bool()> matches = [this, session, continuation]() {
    // Locked sessions have to be included, since the vault is still locked at this point and
    // currentSession would return nothing.
    if (!continuation) return matchesRuntimeSession(session, true);
    return continuation->belongsTo(*this, session) && continuation->resolveCurrentSession().has_value();
  };
  auto action = [this, session, lifecycleGeneration, matches]() {
    return markVaultUnlockedLocked(session, lifecycleGeneration, matches);
  };
  co_return co_await withSessionPersistenceLock(action);
}

bool ZelvaneDeviceBoundSessionRuntime::vaultUnlockGateBelongsToUser(std::string_view userId) const {
  const std::string account = trimZelvaneText(userId);
  return !account.empty() && vaultLocked_ && vaultUnlockOwnerUserId_ == account;
}

// Asks whether an activation for this user would be refused, without changing the gate. It throws
// on a mismatch and returns quietly otherwise; the state can still change afterwards, so the
// activation makes its own checks.
QCoro::Task<void> ZelvaneDeviceBoundSessionRuntime::assertCanActivateIssuedSessionFor(std::string userId) {
  const std::string account = requiredUserId(userId);
  for (;;) {
    const bool waited = co_await waitOutCleanup();
    if (!waited) break;
  }
  if (signOutInProgress()) throw StateError(std::string(kZelvaneSignOutInProgressMessage));
  auto action = [this, account]() -> QCoro::Task<void> {
    ZelvaneSessionPersistence::reloadPreferences(preferences_);
    const std::optional<std::string> active = storedActiveUserId();
    // Gate and owner are worked out in local copies, so a stored flag that differs from memory
    // affects this answer but not the runtime.
    bool gateSet = vaultLocked_;
    std::optional<std::string> owner = vaultUnlockOwnerUserId_;
    if (active && preferences_.getBool(gateKey(*active)) == true) {
      gateSet = true;
      owner = active;
    } else if (active && gateSet && owner == active) {
      // The durable flag of the active account is gone: its gate counts as cleared.
      gateSet = false;
      owner.reset();
    }
    // A gate set for the same account passes if its durable flag is also set, since that account
    // may sign in again behind its own gate. A gate held in memory alone is refused.
    if ((session_ && session_->userId() != account) || (active && *active != account) ||
        (gateSet && (owner != account || preferences_.getBool(gateKey(account)) != true))) {
      throw ZelvaneVaultUnlockOwnerMismatchException();
    }
    co_return;
  };
  co_await withSessionPersistenceLock(action);
}

// Confirms that the stored record still says exactly what the caller's session says. Any missing,
// gated, expired or unreadable state yields false, and nothing is written.
QCoro::Task<bool> ZelvaneDeviceBoundSessionRuntime::matchesPersistedLocked(ZelvaneRuntimeSession session,
                                                                           std::function<bool()> isCurrent) {
  if (!isCurrent()) co_return false;
  ZelvaneSessionPersistence::reloadPreferences(preferences_);
  if (!isCurrent() || storedActiveUserId() != session.userId()) co_return false;
  if (preferences_.getBool(gateKey(session.userId())) == true) co_return false;
  const std::optional<std::string> text = co_await recordStore_.read(session.userId());
  if (!isCurrent() || !trimmedNonBlank(text)) co_return false;
  try {
    const Json record = parseJson(*text, "Session record is not valid JSON");
    auto version = record.is_object() ? record.find("version") : record.end();
    if (!record.is_object() || version == record.end() || !isJsonInteger(*version) ||
        version->get<std::int64_t>() != 2) {
      co_return false;
    }
    const UtcInstant now = clock_.now();
    const ZelvaneRuntimeSession stored = ZelvaneRuntimeSession::fromJson(record, now, true);
    // The token alone is not enough: the same token with a different expiry or lease also counts
    // as a mismatch.
    if (stored.isExpired(now) || !stored.sameTokenInstance(session) || stored.expiresAt() != session.expiresAt() ||
        stored.leaseExpiresAt() != session.leaseExpiresAt()) {
      co_return false;
    }
  } catch (const std::exception&) {
    co_return false;
  }
  // Tested once more at the end, so that a change during the read does not produce a true answer.
  co_return isCurrent();
}

QCoro::Task<bool> ZelvaneDeviceBoundSessionRuntime::matchesPersistedCurrentSession(ZelvaneRuntimeSession session,
                                                                                   std::function<bool()> stillCurrent) {
  const std::int64_t lifecycleGeneration = lifecycleGeneration_;
  const std::int64_t sessionEpoch = sessionEpoch_;
  const std::int64_t attempt = bootstrapAttempt_;
  const std::int64_t revision = sessionRevision_;
  // The revision is included because a rotation replaces the held token without raising the epoch;
  // the other counters would miss it.
  std::function<bool()> isCurrent = [this, session, lifecycleGeneration, sessionEpoch, attempt, revision,
                                     stillCurrent]() {
    return lifecycleGeneration == lifecycleGeneration_ && sessionEpoch == sessionEpoch_ &&
           attempt == bootstrapAttempt_ && revision == sessionRevision_ && !cleanupInProgress() &&
           !signOutInProgress() && !vaultLocked_ && !session.isExpired(clock_.now()) &&
           matchesRuntimeSession(session) && (!stillCurrent || stillCurrent());
  };
  // An early test that spares the wait for the lock when the answer is already no.
  if (!isCurrent()) co_return false;
  auto action = [this, session, isCurrent]() { return matchesPersistedLocked(session, isCurrent); };
  co_return co_await withSessionPersistenceLock(action);
}

// --- Background purge --------------------------------------------------------

QCoro::Task<void> ZelvaneDeviceBoundSessionRuntime::purgeLocked(std::optional<std::string> heldUserId) {
  // The preferences are not reloaded: the purge writes what this process knows.
  const std::optional<std::string> account = heldUserId ? heldUserId : storedActiveUserId();
  // A blank, missing or non-UUID id leaves no scoped flags behind; the purge then rests on the
  // in-memory steps of its caller.
  if (account && hasUuidForm(*account)) {
    // Memory is locked before the durable writes, the reverse of persistVaultUnlockGate: here the
    // vault must be closed even if storage fails.
    vaultLocked_ = true;
    vaultUnlockOwnerUserId_ = *account;
    ZelvaneSessionPersistence::setPreference(preferences_, gateKey(*account), PreferenceValue(true));
    ZelvaneSessionPersistence::setPreference(preferences_, closureKey(*account), PreferenceValue(true));
  }
  co_return;
}

QCoro::Task<void> ZelvaneDeviceBoundSessionRuntime::purgeEphemeralSecretsForBackground() {
  // Before any suspension: from here on the session is not handed out.
  retainedLocalClosure_ = true;
  // Restores and activations already in flight fail their next generation or attempt check, so
  // they cannot bring a session back after the purge.
  ++lifecycleGeneration_;
  cancelPendingHumanActivityRotation();
  ++bootstrapAttempt_;
  bootstrapKey_.reset();
  std::optional<std::string> heldUserId;
  if (session_) {
    // The id is remembered for purgeLocked, because the held session may be gone by the time the
    // lock is granted.
    heldUserId = session_->userId();
    vaultLocked_ = true;
    vaultUnlockOwnerUserId_ = heldUserId;
  }
  bootstrapAccessToken_.reset();
  email_.reset();

  std::exception_ptr error;
  try {
    auto action = [this, heldUserId]() { return purgeLocked(heldUserId); };
    co_await withSessionPersistenceLock(action);
  } catch (...) {
    error = std::current_exception();
  }
  // Also when the durable write failed, the in-memory session goes.
  dropHeldSession();
  // The caller still learns that the durable flags may be missing, but only after the session has
  // left memory.
  if (error) std::rethrow_exception(error);
}

}  // namespace zelvane
