/*
 * Restores the signed-in session after the app lock was answered by quick unlock or password, and
 * opens the lock only once the hosted session, the device key, the server's user and the stored
 * owner key all agree. restoreAfterLocalUnlock lets one restore run at a time: runRestore takes
 * the steps, applyFailure turns a failure into a clean-up or a sign-out. They share a Restore
 * record whose generation and lock counter are compared after waits, so a restore overtaken by a
 * logout or a lock change stops. The password handlers choose between such a restore and signing
 * out, and start and stop attach the listeners.
 */
#include "app/root/session/root_local_unlock.h"

#include <exception>
#include <span>
#include <utility>

#include <QUuid>

#include "app/api/client/zelvane_api_exception.h"
#include "app/api/zelvane_api_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/auth/hosted/zelvane_supabase_auth_exception.h"
#include "app/auth/lifecycle/zelvane_app_lock_controller.h"
#include "app/auth/lifecycle/zelvane_current_app_session_lifecycle_controller.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/clock.h"
#include "app/core/crypto/secure_memory.h"
#include "app/core/errors.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/platform/http_client.h"
#include "app/platform/secure_store.h"
#include "app/root/session/authentication_attempts.h"
#include "app/root/zelvane_app_state.h"
#include "app/storage/zelvane_native_authentication_lifecycle.h"
#include "app/vault_crypto/owner_key/store/with_verified_stored_z7_current_owner_key.h"
#include "app/vault_crypto/release/key_authority_bridge_exception.h"

namespace zelvane {

namespace {

// Overwrites a password text when the scope that holds it ends.
class WipedText {
 public:
  // Holds a reference, so it wipes the caller's own text and not a copy. The text must outlive it;
  // a coroutine's parameters do, as its locals are destroyed first.
  explicit WipedText(std::optional<std::string>& text) : text_(text) {}
  ~WipedText() {
    // A quick unlock brings no password, and an empty text has no bytes to overwrite.
    if (text_.has_value() && !text_->empty()) {
      wipeBytes(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text_->data()), text_->size()));
    }
    text_.reset();
  }
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;

 private:
  std::optional<std::string>& text_;
};

// Text of nothing but whitespace gives an empty string, and " a b \n" gives "a b". applyFailure
// compares server messages exactly, so stray whitespace around them must not count.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Turns a session without a usable id into nullopt instead of an exception. Compared with the id a
// restore has stored, nullopt is simply unequal, so such a session does not pass as the remembered
// one.
std::optional<std::string> sessionIdOf(const ZelvaneSupabaseAuthSession& session) {
  try {
    return requireSupabaseAuthSessionId(session);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Uses neither the key nor its other arguments. It is the action handed to
// withVerifiedStoredZ7CurrentOwnerKey where the verification itself is all that is wanted.
QCoro::Task<bool> answerTrue(SensitiveBytes&, std::string, Z7OwnerKeyLeaseWriteScheduler) { co_return true; }

}  // namespace

// The failure must not be null. An unreachable server is asked for first, so it is not reported as
// a wrong password.
LocalUnlockFailure localUnlockFailureOf(const std::exception_ptr& failure) {
  if (isServerUnreachable(failure)) return LocalUnlockFailure::serverUnreachable;
  try {
    std::rethrow_exception(failure);
  } catch (const ZelvaneSupabaseAuthException& error) {
    // Path, status and code must all fit: a 400 from the same path with another code is not a
    // wrong password and ends as other.
    if (error.path() == "/auth/v1/token" && error.statusCode() == 400 && error.code() == "invalid_credentials") {
      return LocalUnlockFailure::wrongPassword;
    }
  } catch (...) {
  }
  return LocalUnlockFailure::other;
}

// What one restore captured at its start and learned on its way.
struct RootLocalUnlock::Restore {
  std::shared_ptr<RootAliveToken> alive;
  // Generation and lock counter are taken once, at the start. A later difference means that a
  // logout, a new sign-in or a lock change has overtaken this restore.
  std::int64_t generation = 0;
  std::int64_t lockCounter = 0;
  // User and hosted session id stay empty until the remembered session is loaded; up to then
  // sameAuthentication answers false.
  std::optional<std::string> userId;
  std::optional<std::string> hostedSessionId;
  // Set by restoreForLocalUnlock; verifyRestored answers false while it is empty.
  std::optional<ZelvaneRuntimeSession> restored;
};

// The runtime, both clients and the lease store are captured by reference and must outlive the
// returned services. The signing key store is shared, so the lambda keeps it alive itself.
LocalUnlockServices localUnlockServicesOver(ZelvaneDeviceBoundSessionRuntime& runtime,
                                            ZelvaneSupabaseAuthClient& supabaseAuth, const ZelvaneApiClient& apiClient,
                                            std::shared_ptr<DeviceSigningKeyStore> signingKeys,
                                            Z7AuthorizedOwnerKeyLeaseStore& ownerKeyLeases) {
  LocalUnlockServices services;
  services.restorePersistedSession = [&runtime] { return runtime.restorePersistedSessionForLifecycleAction(); };
  services.createMfaHandoff = [&supabaseAuth](ZelvaneSupabaseAuthSession session) {
    return supabaseAuth.createMfaHandoff(std::move(session));
  };
  services.signInWithPassword = [&supabaseAuth](std::string email, std::string password) {
    return supabaseAuth.signInWithPassword(std::move(email), std::move(password));
  };
  services.signOutHostedSession = [&supabaseAuth](std::string accessToken) {
    return supabaseAuth.signOutLocal(std::move(accessToken));
  };
  services.restoreForLocalUnlock = [&runtime](bool continueExpired, std::optional<std::string> email,
                                              std::string accessToken, std::string userId) {
    return runtime.restoreForLocalUnlock(continueExpired, std::move(email), std::move(accessToken), std::move(userId));
  };
  services.readSigningKeyMetadata = [signingKeys](std::string userId) {
    return signingKeys->readMetadata(std::move(userId));
  };
  services.isRuntimeSession = [&runtime](const ZelvaneRuntimeSession& session) {
    return runtime.matchesRuntimeSession(session, true);
  };
  // This lambda is a coroutine and reads its captures from the lambda object, not from its own
  // frame, so the services must stay in place until the returned task has finished. The same holds
  // for verifyStoredOwnerKey.
  services.readUserId = [&apiClient](std::string sessionToken, std::string userId) -> QCoro::Task<std::string> {
    const ZelvaneUser user = co_await apiClient.getUser(std::move(sessionToken), std::move(userId));
    co_return user.userId;
  };
  services.verifyStoredOwnerKey = [&apiClient, &ownerKeyLeases](std::string sessionToken,
                                                                std::string userId) -> QCoro::Task<bool> {
    const Z7CurrentOwnerKeyMaterialReader reader = z7CurrentOwnerKeyMaterialReaderOf(apiClient);
    const bool verified = co_await withVerifiedStoredZ7CurrentOwnerKey(answerTrue, reader, ownerKeyLeases,
                                                                       std::move(sessionToken), std::move(userId));
    co_return verified;
  };
  services.markVaultUnlockedIfCurrent = [&runtime](ZelvaneRuntimeSession session) {
    return runtime.markVaultUnlockedIfCurrent(std::move(session));
  };
  services.matchesPersistedCurrentSession = [&runtime](ZelvaneRuntimeSession session,
                                                       std::function<bool()> stillCurrent) {
    return runtime.matchesPersistedCurrentSession(std::move(session), std::move(stillCurrent));
  };
  services.holdsSession = [&runtime] { return runtime.currentSession().has_value(); };
  return services;
}

RootLocalUnlock::RootLocalUnlock(RootContext& context, RootHostedAuthSession& hostedAuth, RootAccountClosures& closures)
    : context_(context), hostedAuth_(hostedAuth), closures_(closures) {
  // Default source of the markers that handleAppLockUsePassword gives to a sign-out; each call
  // yields a new one, so two sign-outs can be told apart.
  freshToken_ = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); };
}

// The listeners capture this, so they have to be gone before the object is.
RootLocalUnlock::~RootLocalUnlock() { stop(); }

// Stops first, so a second start does not leave two sets of listeners. The blocking state is
// computed before the listener is added, which gives the first change a true state to be compared
// with. The native lifecycle may be null.
void RootLocalUnlock::start(ZelvaneNativeAuthenticationLifecycle* nativeAuthentication) {
  stop();
  appLockBlocksSync_ = computeAppLockBlocksSync();
  if (ZelvaneAppLockController* lock = context_.services.appLock) {
    appLockListener_ = lock->addListener([this] { handleAppLockChangedForSync(); });
  }
  nativeAuthentication_ = nativeAuthentication;
  if (nativeAuthentication_ != nullptr) {
    inactiveListener_ = nativeAuthentication_->addUnprotectedInactiveListener([this] { handleUnprotectedInactive(); });
  }
}

// An id of 0 means no listener, so stopping twice or without a start does nothing. The ids belong
// to the controllers that gave them, so the context's app lock must stay the same between start
// and stop.
void RootLocalUnlock::stop() {
  if (appLockListener_ != 0 && context_.services.appLock != nullptr) {
    context_.services.appLock->removeListener(appLockListener_);
  }
  appLockListener_ = 0;
  if (inactiveListener_ != 0 && nativeAuthentication_ != nullptr) {
    nativeAuthentication_->removeUnprotectedInactiveListener(inactiveListener_);
  }
  inactiveListener_ = 0;
  nativeAuthentication_ = nullptr;
}

bool RootLocalUnlock::lockedNow() const {
  const ZelvaneAppLockController* lock = context_.services.appLock;
  return lock != nullptr && lock->isLocked();
}

// Without a lock the counter is 0 throughout, so comparing it does not stop a restore.
std::int64_t RootLocalUnlock::lockCounter() const {
  const ZelvaneAppLockController* lock = context_.services.appLock;
  return lock == nullptr ? 0 : lock->generation();
}

bool RootLocalUnlock::computeAppLockBlocksSync() const {
  const ZelvaneAppLockController* lock = context_.services.appLock;
  if (lock == nullptr) return false;
  // A lock that is not initialized yet blocks as well, since it cannot tell yet whether it is
  // locked; having no lock at all does not block.
  return !lock->isInitialized() || lock->isLocked();
}

// Says only that a candidate with an expiry is there. It may have expired already;
// handleAppLockUsePassword compares the time itself.
bool RootLocalUnlock::pairingCandidateHeld() const {
  return pairingCandidate_ != nullptr && pairingCandidate_->heldCandidateExpiry().has_value();
}

// Without a sign-out callback this does nothing. The marker is set just for the sign-out that
// keeps a pairing candidate.
QCoro::Task<void> RootLocalUnlock::signOut(std::optional<std::string> marker) {
  if (signOut_) co_await signOut_(std::move(marker));
}

QCoro::Task<void> RootLocalUnlock::clearCurrentRestoreOperation() {
  co_await context_.services.secureStore->remove(std::string(kCurrentRestoreKey));
}

void RootLocalUnlock::handleAppLockChangedForSync() {
  const bool blocks = computeAppLockBlocksSync();
  // Acts on the step from blocked to unblocked alone: true to false refreshes once, and a further
  // notice with false does nothing. The new state is stored even when the other conditions fail,
  // so the next change is compared with the latest one.
  if (appLockBlocksSync_ && !blocks && context_.mounted && !context_.disposed && context_.alive->isAlive() &&
      services_.holdsSession && services_.holdsSession() && refreshConnectivity_) {
    refreshConnectivity_();
  }
  appLockBlocksSync_ = blocks;
}

void RootLocalUnlock::handleUnprotectedInactive() {
  if (!context_.mounted || context_.disposed || !context_.alive->isAlive()) return;
  if (context_.services.sessionLifecycle != nullptr) context_.services.sessionLifecycle->handleOrdinaryBackground();
}

// Answers true when a persisted session that has not expired is there for a password to restore.
// Without one it signs out and answers false. A held pairing candidate takes the way of
// handleAppLockUsePassword without a password, which ends in a sign-out.
QCoro::Task<bool> RootLocalUnlock::beginAppLockPasswordFallback() {
  if (context_.signOutInProgress || restoringAfterLocalUnlock_) co_return false;
  const std::int64_t generation = context_.authenticationGeneration;
  const std::int64_t counter = lockCounter();
  if (pairingCandidateHeld()) {
    co_await handleAppLockUsePassword(std::nullopt);
    co_return false;
  }
  const auto alive = context_.alive;
  const std::optional<ZelvaneRuntimeSession> session = co_await services_.restorePersistedSession();
  if (!alive->isAlive()) co_return false;
  // If the generation or the lock moved during the wait, the result belongs to an earlier state,
  // so it must not cause a sign-out.
  if (!context_.mounted || context_.disposed || context_.authenticationGeneration != generation ||
      lockCounter() != counter) {
    co_return false;
  }
  if (session.has_value() && !session->isExpired(context_.services.clock->now())) co_return true;
  co_await signOut();
  co_return false;
}

// The result singles out a wrong password and an unreachable server. The value other covers
// everything else, including a sign-out and a restore that succeeded, so it does not tell whether
// the lock opened.
QCoro::Task<LocalUnlockFailure> RootLocalUnlock::handleAppLockUsePassword(std::optional<std::string> password) {
  WipedText wipe(password);
  if (context_.signOutInProgress) co_return LocalUnlockFailure::other;
  const auto alive = context_.alive;
  const bool held = pairingCandidateHeld();
  // An empty password counts as none, and a held pairing candidate rules out the restore even when
  // a password was given.
  if (password.has_value() && !password->empty() && !held) {
    const std::optional<ZelvaneRuntimeSession> session = co_await services_.restorePersistedSession();
    if (!alive->isAlive()) co_return LocalUnlockFailure::other;
    if (session.has_value() && !session->isExpired(context_.services.clock->now())) {
      const LocalUnlockOutcome outcome = co_await restoreAfterLocalUnlock(false, std::move(password));
      co_return outcome.failure;
    }
    co_await signOut();
    co_return LocalUnlockFailure::other;
  }
  const std::optional<UtcInstant> expiry = held ? pairingCandidate_->heldCandidateExpiry() : std::nullopt;
  if (expiry.has_value() && context_.services.clock->now() < *expiry) {
    LocalUnlockPairingCandidate* candidate = pairingCandidate_;
    const std::string token = freshToken_();
    // The marker is set before the sign-out that carries it, so both know the same token while the
    // sign-out runs. It is cleared afterwards whether the sign-out succeeded or failed, and only
    // if the candidate still holds this token, so a newer marker survives.
    candidate->setCredentialReopen(candidate->candidateEpoch(), token);
    std::exception_ptr failure;
    try {
      co_await signOut(token);
    } catch (...) {
      failure = std::current_exception();
    }
    if (alive->isAlive()) candidate->clearCredentialReopenIfHeld(token);
    if (failure) std::rethrow_exception(failure);
    co_return LocalUnlockFailure::other;
  }
  co_await signOut();
  co_return LocalUnlockFailure::other;
}

QCoro::Task<bool> RootLocalUnlock::restoreSessionAfterLocalUnlock(bool quickUnlock,
                                                                  std::optional<std::string> password) {
  const LocalUnlockOutcome outcome = co_await restoreAfterLocalUnlock(quickUnlock, std::move(password));
  co_return outcome.unlocked;
}

// The failure of a restore reaches the caller as a kind, not as an exception. What is thrown from
// here are failures of the follow-up work: applying the failure or purging the secrets.
QCoro::Task<LocalUnlockOutcome> RootLocalUnlock::restoreAfterLocalUnlock(bool quickUnlock,
                                                                         std::optional<std::string> password) {
  WipedText wipe(password);
  // A second call during a restore or a sign-out returns at once with the default outcome and
  // changes nothing.
  if (restoringAfterLocalUnlock_ || context_.signOutInProgress || context_.disposed || !context_.alive->isAlive()) {
    co_return LocalUnlockOutcome{};
  }
  restoringAfterLocalUnlock_ = true;
  auto restore = std::make_shared<Restore>();
  restore->alive = context_.alive;
  restore->generation = context_.authenticationGeneration;
  restore->lockCounter = lockCounter();

  bool unlocked = false;
  std::exception_ptr failure;
  try {
    unlocked = co_await runRestore(restore, quickUnlock, std::move(password));
  } catch (...) {
    failure = std::current_exception();
  }
  std::exception_ptr actionFailure;
  LocalUnlockFailure kind = LocalUnlockFailure::other;
  if (failure) {
    unlocked = false;
    kind = localUnlockFailureOf(failure);
    try {
      co_await applyFailure(restore, failure);
    } catch (...) {
      actionFailure = std::current_exception();
    }
  }
  // With the root gone no member may be touched, not even the running flag, so this leaves before
  // the steps below.
  if (!restore->alive->isAlive()) {
    if (actionFailure) std::rethrow_exception(actionFailure);
    co_return LocalUnlockOutcome{};
  }
  const auto isCurrent = [this, restore] {
    return restore->alive->isAlive() && context_.mounted && !context_.disposed && !context_.signOutInProgress &&
           context_.authenticationGeneration == restore->generation && lockCounter() == restore->lockCounter;
  };
  std::exception_ptr purgeFailure;
  // When the lock is still closed after the attempt, the secrets the restore may have brought into
  // the runtime are purged. After a successful unlock the lock is open and this is skipped.
  if (isCurrent() && lockedNow() && purgeRuntimeSecretsForBackground_) {
    try {
      co_await purgeRuntimeSecretsForBackground_();
    } catch (...) {
      purgeFailure = std::current_exception();
    }
  }
  // Cleared after the purge, so that no new restore can start while secrets are still being
  // removed, and before the rethrows, so that a failure does not block later attempts.
  if (restore->alive->isAlive()) restoringAfterLocalUnlock_ = false;
  if (actionFailure) std::rethrow_exception(actionFailure);
  if (purgeFailure) std::rethrow_exception(purgeFailure);
  co_return LocalUnlockOutcome{unlocked, kind};
}

// Returns false when the restore stops without an error, in some cases after signing out itself,
// and throws when applyFailure has to decide. The order goes from cheap to final: device, hosted
// session, second factor, password, runtime session, keys, vault, lock.
QCoro::Task<bool> RootLocalUnlock::runRestore(std::shared_ptr<Restore> restore, bool quickUnlock,
                                              std::optional<std::string> password) {
  WipedText wipe(password);
  const auto alive = restore->alive;
  const auto current = [this, restore] {
    return restore->alive->isAlive() && context_.mounted && !context_.disposed && !context_.signOutInProgress &&
           context_.authenticationGeneration == restore->generation && lockCounter() == restore->lockCounter;
  };
  const auto requireCurrent = [&current] {
    if (!current()) throwAuthenticationAttemptInvalidated();
  };
  // Copies what it needs, because the two functions handed to the lock carry it along. User and
  // hosted session id both have to match: the same user signed in anew has another session id and
  // does not pass.
  const auto sameAuthentication = [this, restore, current] {
    if (!current()) return false;
    const RootHostedAuthSession::Session& session = hostedAuth_.supabaseAuthSession();
    if (!session || !restore->userId.has_value() || session->user().id != *restore->userId) return false;
    return sessionIdOf(*session) == restore->hostedSessionId;
  };

  // Native security first: a device that no longer qualifies unlocks nothing.
  if (refreshNativeSecurity_) {
    const bool allowed = co_await refreshNativeSecurity_();
    if (!alive->isAlive() || !allowed) co_return false;
  }
  requireCurrent();

  co_await hostedAuth_.restoreSupabaseAuthSession(std::nullopt, true);
  requireCurrent();
  // A copy, because the hosted session may be renewed or replaced during the waits and is compared
  // with this one later.
  const RootHostedAuthSession::Session remembered = hostedAuth_.supabaseAuthSession();
  if (!remembered) {
    co_await signOut();
    co_return false;
  }
  restore->userId = remembered->user().id;
  // Throws when the session has no id, so from here on the stored id has a value.
  restore->hostedSessionId = requireSupabaseAuthSessionId(*remembered);
  const std::string email = remembered->user().email;

  const ZelvaneSupabaseMfaHandoff handoff = co_await services_.createMfaHandoff(*remembered);
  requireCurrent();
  const bool hasVerifiedFactor = !handoff.verifiedFactors().empty();
  // The account has a verified second factor, but this session has not reached the level that
  // proves it. Unlocking locally would skip that step, so the user has to sign in again.
  if (hasVerifiedFactor &&
      remembered->authenticatorAssuranceLevel() != ZelvaneSupabaseAuthenticatorAssuranceLevel::aal2) {
    co_await signOut();
    co_return false;
  }
  if (requireFreshStepUpToken_) {
    co_await requireFreshStepUpToken_(*remembered, hasVerifiedFactor);
    if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
  }
  if (!sameAuthentication()) co_return false;

  if (password.has_value()) {
    // The copy handed over is the client's; this one is wiped when the restore ends.
    const ZelvaneSupabaseAuthSession temporary = co_await services_.signInWithPassword(email, *password);
    if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
    // The remembered session may have got a new access token during the sign-in, so the temporary
    // one is compared with the token of now and with the one from the start.
    const RootHostedAuthSession::Session now = hostedAuth_.supabaseAuthSession();
    const std::string rememberedToken = now ? now->accessToken() : remembered->accessToken();
    // The same session answered again: signing it out would end the
    // remembered session itself, so it is left alone.
    if (temporary.accessToken() == rememberedToken || temporary.accessToken() == remembered->accessToken() ||
        sessionIdOf(temporary) == restore->hostedSessionId) {
      throw StateError(std::string(kPasswordProofNeedsDistinctSession));
    }
    // The temporary session exists only to prove the password. A failure of the checks is kept
    // until that session is signed out, or it would stay open at the server.
    bool stillSame = false;
    std::exception_ptr proofFailure;
    try {
      requireCurrent();
      if (requireFreshStepUpToken_) {
        co_await requireFreshStepUpToken_(temporary, false);
        if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
      }
      stillSame = sameAuthentication();
    } catch (...) {
      proofFailure = std::current_exception();
    }
    std::exception_ptr signOutFailure;
    try {
      co_await services_.signOutHostedSession(temporary.accessToken());
    } catch (...) {
      signOutFailure = std::current_exception();
    }
    // The failed proof comes first as the cause; a failed sign-out alone also stops the unlock.
    if (proofFailure) std::rethrow_exception(proofFailure);
    if (signOutFailure) std::rethrow_exception(signOutFailure);
    if (!stillSame) co_return false;
  }

  requireCurrent();
  if (!sameAuthentication()) co_return false;

  ZelvaneAppLockController* lock = context_.services.appLock;
  // Set only for a quick unlock with the lock enabled; a password unlock passes false.
  const bool continueExpired = quickUnlock && lock != nullptr && lock->isEnabled();
  // Read again rather than taken from the remembered copy, whose token may be outdated. The check
  // just above made sure that a session is held, and there is no wait in between.
  const std::string accessToken = hostedAuth_.supabaseAuthSession()->accessToken();
  restore->restored = co_await services_.restoreForLocalUnlock(continueExpired, email, accessToken, *restore->userId);
  requireCurrent();
  const ZelvaneRuntimeSession restored = *restore->restored;

  const std::optional<DeviceSigningKeyMetadata> metadata = co_await services_.readSigningKeyMetadata(restored.userId());
  if (!alive->isAlive()) throwAuthenticationAttemptInvalidated();
  // The device key and the lock must belong to the same installation, and the lock to the restored
  // user. The exception leads to a sign-out in applyFailure.
  if (!metadata.has_value() || lock == nullptr || lock->clientInstallId() != metadata->clientInstallId ||
      lock->userId() != restored.userId()) {
    throw ZelvaneLocalUnlockUnavailableException();
  }

  // The first of two verifications; nothing is marked as unlocked before it has passed.
  const bool verified = co_await verifyRestored(restore);
  if (!verified) co_return false;
  requireCurrent();
  requireCurrent();

  const bool marked = co_await services_.markVaultUnlockedIfCurrent(restored);
  if (!marked) co_return false;
  requireCurrent();

  // Confirmed before the lock is completed, since finalCheck below refuses while the release
  // materials are unconfirmed.
  if (context_.services.appState != nullptr) context_.services.appState->confirmVaultReleaseMaterials();
  if (handleAuthenticated_) co_await handleAuthenticated_(restore->generation);
  requireCurrent();

  // Answers from state held in memory, without waiting: the same authentication, the same runtime
  // session and confirmed release materials. It captures the restore record by value, so it does
  // not depend on this frame.
  const std::function<bool()> finalCheck = [this, restore, sameAuthentication] {
    if (!sameAuthentication()) return false;
    if (!restore->restored.has_value() || !services_.isRuntimeSession(*restore->restored)) return false;
    return context_.services.appState == nullptr || context_.services.appState->vaultReleaseMaterialsConfirmed();
  };
  // Repeats the device, user and owner key checks, since time has passed since the first run, and
  // then compares the session with the persisted one. The alive token is asked before any member
  // is used.
  const std::function<QCoro::Task<bool>()> verification = [this, restore, sameAuthentication]() -> QCoro::Task<bool> {
    if (!restore->alive->isAlive()) co_return false;
    const bool verifiedAgain = co_await verifyRestored(restore);
    if (!verifiedAgain || !restore->alive->isAlive()) co_return false;
    const std::function<bool()> stillSame = sameAuthentication;
    const bool persisted = co_await services_.matchesPersistedCurrentSession(*restore->restored, stillSame);
    co_return persisted;
  };
  if (lock == nullptr) co_return false;
  const bool completed = co_await lock->completeCredentialUnlock(finalCheck, verification);
  // From here on only the alive token is asked; the lock counter is no longer compared once the
  // lock has completed its own unlock.
  if (!alive->isAlive() || !completed) co_return false;

  if (context_.services.sessionLifecycle != nullptr) {
    context_.services.sessionLifecycle->sessionBecameActive(restored.leaseExpiresAt());
  }
  context_.rebuildView();
  co_return true;
}

// Checks the restored session against the device, the runtime, the server and the stored owner
// key. Each wait is followed by a look at the alive token before any member is used. It changes
// nothing in the restore record, so it can run twice.
QCoro::Task<bool> RootLocalUnlock::verifyRestored(std::shared_ptr<Restore> restore) {
  const auto alive = restore->alive;
  const auto sameAuthentication = [this, restore] {
    if (!restore->alive->isAlive() || !context_.mounted || context_.disposed || context_.signOutInProgress ||
        context_.authenticationGeneration != restore->generation || lockCounter() != restore->lockCounter) {
      return false;
    }
    const RootHostedAuthSession::Session& session = hostedAuth_.supabaseAuthSession();
    if (!session || !restore->userId.has_value() || session->user().id != *restore->userId) return false;
    return sessionIdOf(*session) == restore->hostedSessionId;
  };
  if (!restore->restored.has_value() || !sameAuthentication()) co_return false;
  const ZelvaneRuntimeSession restored = *restore->restored;
  const std::string userId = *restore->userId;
  if (refreshNativeSecurity_) {
    const bool allowed = co_await refreshNativeSecurity_();
    if (!alive->isAlive() || !allowed) co_return false;
  }
  if (!sameAuthentication()) co_return false;
  // Asked before the token is sent, so a session the runtime no longer holds is not used for a
  // request.
  if (!services_.isRuntimeSession(restored)) co_return false;
  // The server has to name the remembered user for this token; another user's id ends the restore.
  const std::string answeredUser = co_await services_.readUserId(restored.sessionToken(), userId);
  if (!alive->isAlive() || answeredUser != userId) co_return false;
  if (!sameAuthentication()) co_return false;
  const bool ownerKeyVerified = co_await services_.verifyStoredOwnerKey(restored.sessionToken(), userId);
  if (!alive->isAlive() || !ownerKeyVerified) co_return false;
  // Asked once more, because the user or the lock may have changed while the owner key was being
  // verified.
  co_return sameAuthentication();
}

// First chooses an action from the type of the failure, then carries it out. The two are apart
// because C++ allows no co_await inside a catch handler.
QCoro::Task<void> RootLocalUnlock::applyFailure(std::shared_ptr<Restore> restore, std::exception_ptr failure) {
  enum class Action { none, clearCurrentRestore, cleanUpClosingAccount, signOut };
  Action action = Action::none;
  try {
    std::rethrow_exception(failure);
  } catch (const ZelvaneApiException& error) {
    const std::string message = trimmed(error.message());
    const int status = error.statusCode();
    // The special 409 answers are tested before the general one: an expired restore deletes its
    // stored entry, a pending operation changes nothing, and any other 409 signs out unless it
    // reports an account closure.
    if (status == 409 && message == kCurrentRestoreExpired) {
      action = Action::clearCurrentRestore;
    } else if (status == 409 && message == kCurrentRestorePendingOperation) {
      action = Action::none;
    } else if (isZelvaneAccountClosureInProgressError(error) && restore->userId.has_value()) {
      action = Action::cleanUpClosingAccount;
    } else if (status == 401 || status == 403 || status == 409) {
      action = Action::signOut;
    }
  } catch (const ZelvaneSupabaseAuthException& error) {
    // Only a refusal of the user lookup ends the session. A wrong password is a 400 from
    // /auth/v1/token and does not sign out.
    if (error.path() == "/auth/v1/user" && (error.statusCode() == 401 || error.statusCode() == 403)) {
      action = Action::signOut;
    }
  } catch (const ZelvaneLocalUnlockUnavailableException&) {
    action = Action::signOut;
  } catch (const Z7OwnerKeyOrchestrationException&) {
    action = Action::signOut;
  } catch (...) {
    action = Action::none;
  }
  if (action == Action::none) co_return;
  // The failure may come from a restore that was overtaken during a wait. Acting on it now could
  // sign out a newer session or start a second sign-out beside a running one.
  if (!restore->alive->isAlive() || !context_.mounted || context_.disposed || context_.signOutInProgress ||
      context_.authenticationGeneration != restore->generation || lockCounter() != restore->lockCounter) {
    co_return;
  }
  switch (action) {
    case Action::clearCurrentRestore:
      co_await clearCurrentRestoreOperation();
      break;
    case Action::cleanUpClosingAccount:
      co_await closures_.cleanUpAccountBeingClosed(*restore->userId);
      break;
    case Action::signOut:
      co_await signOut();
      break;
    case Action::none:
      break;
  }
}

}  // namespace zelvane
