// The one owner of the Z2 device-bound session. The root builds one runtime
// for the life of the window; screens and services ask it for the current
// session and never keep a token of their own.
//
// The runtime holds the session in memory, restores it from the record in
// the secure store and installs newly issued sessions through one activation
// transaction. The vault-unlock gate is its notion of a locked vault: a
// session may be held, even persisted, while the gate is set, but it is not
// handed out until the owner unlocks the vault locally.
//
// Every read-modify-write of the record, the active-user key and the gate
// keys runs inside the session persistence lock: one FIFO queue named
// "current-app-session-persistence" in the NamedLocks registry that the root
// owns and hands to every runtime of the process. The queue is not
// re-entrant; the routines an action needs run directly inside it.
//
// Work that suspends notes the lifecycle generation and the attempt counter
// when it starts and checks them after every suspension point; a mismatch
// ends it with "Device session bootstrap was superseded" or a quiet none.
#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "app/api/devices/zelvane_session_endpoints.h"
#include "app/api/devices/zelvane_session_request_order.h"
#include "app/auth/intents/kyc_intent_idempotency_store.h"
#include "app/auth/session/secure_zelvane_session_record_store.h"
#include "app/auth/session/zelvane_device_bound_session_steps.h"
#include "app/auth/session/zelvane_human_activity_rotation_receipt.h"
#include "app/auth/session/zelvane_initialization_session_continuation.h"
#include "app/auth/session/zelvane_runtime_session.h"
#include "app/auth/session/zelvane_session_persistence.h"
#include "app/auth/zelvane_client_device_identity.h"
#include "app/auth/zelvane_z2_email_otp_completion.h"
#include "app/core/async/named_locks.h"
#include "app/core/async/shared_task.h"
#include "app/core/clock.h"
#include "app/platform/preferences_store.h"
#include "app/storage/uncoordinated_device_identity_lock.h"

namespace zelvane {

inline constexpr std::string_view kZelvaneSessionPersistenceLockName = "current-app-session-persistence";
inline constexpr std::string_view kZelvaneBootstrapSupersededMessage = "Device session bootstrap was superseded";
inline constexpr std::string_view kZelvaneRotationInvalidatedMessage = "Z2 activity rotation was invalidated.";
inline constexpr std::string_view kZelvaneRotationAlreadyPendingMessage =
    "An accepted Z2 activity rotation is already pending.";
inline constexpr std::string_view kZelvaneRotationFamilyMismatchMessage =
    "Refreshed session identity does not match the active Z2 family";
inline constexpr std::string_view kZelvaneSealedContinuationChangedMessage =
    "Sealed continuation changed before persistence";
inline constexpr std::string_view kZelvaneSignOutInProgressMessage = "Device session sign-out is in progress";
inline constexpr std::string_view kZelvaneLocalContinuationOverlapMessage =
    "A local continuation cannot overlap sign-out or cleanup";

// The persisted session cannot be continued by a local unlock; the caller
// falls back to a full sign-in.
class ZelvaneLocalUnlockUnavailableException : public ZelvaneException {
 public:
  ZelvaneLocalUnlockUnavailableException()
      : ZelvaneException("ZelvaneLocalUnlockUnavailableException: the persisted session cannot be continued") {}
};

class ZelvaneApiClient;
class DeviceSigningKeyStore;
class SecureRandom;
class Z7OnboardingRestartIntent;

// What a runtime works over. Everything must outlive the runtime.
// `persistenceLocks` is the process's one registry; every runtime over the
// same stores shares it.
struct ZelvaneDeviceBoundSessionEnvironment {
  ZelvaneSecureStorage& secureStorage;
  PreferencesStore& preferences;
  const Clock& clock;
  SecureRandom& random;
  std::shared_ptr<NamedLocks> persistenceLocks;
  // The root's one onboarding-restart intent, read by the registration (may be null).
  Z7OnboardingRestartIntent* onboardingRestartIntent = nullptr;
  // The order of the session's rotations and the requests with its tokens
  // (`fromEnvironment` takes the API client's when none is given); none:
  // nothing waits for a rotation.
  std::shared_ptr<ZelvaneSessionRequestOrder> requestOrder = nullptr;
};

class ZelvaneDeviceBoundSessionRuntime {
 public:
  ZelvaneDeviceBoundSessionRuntime(std::shared_ptr<DeviceSigningKeyStore> deviceSigningKeyStore,
                                   ZelvaneDeviceBoundSessionSteps steps,
                                   ZelvaneDeviceBoundSessionEnvironment environment);
  // The runtime with its steps over the server's endpoints.
  static std::unique_ptr<ZelvaneDeviceBoundSessionRuntime> fromEnvironment(
      const ZelvaneApiClient& apiClient, std::shared_ptr<DeviceSigningKeyStore> deviceSigningKeyStore,
      ZelvaneDeviceBoundSessionEnvironment environment);
  ZelvaneDeviceBoundSessionRuntime(const ZelvaneDeviceBoundSessionRuntime&) = delete;
  ZelvaneDeviceBoundSessionRuntime& operator=(const ZelvaneDeviceBoundSessionRuntime&) = delete;

  // None while the gate is set; else the held session unless it expired.
  // Reading never drops an expired session.
  std::optional<ZelvaneRuntimeSession> currentSession() const;
  bool matchesRuntimeSession(const ZelvaneRuntimeSession& session, bool includeVaultLocked = false) const;

  // The live session, or the one restored (once, shared by concurrent
  // callers) from the record; none while the gate is set. Taken after every
  // rotation of the session that began before the call (its rotated token
  // is installed by then), so an action that starts with it does not carry
  // a token the server no longer takes.
  QCoro::Task<std::optional<ZelvaneRuntimeSession>> ensureBootstrapped();
  // The held live session or the restored one, even while the gate is set.
  QCoro::Task<std::optional<ZelvaneRuntimeSession>> restorePersistedSessionForLifecycleAction();
  // Forgets the held session and restores it under a new lifecycle generation.
  QCoro::Task<std::optional<ZelvaneRuntimeSession>> reloadPersistedSessionForFreshAdmission();
  // The stored active account id lower-cased when it has the form of a UUID.
  std::optional<std::string> readPersistedActiveUserId();

  // Installs and persists an issued session with the gate set.
  QCoro::Task<ZelvaneRuntimeSession> activateIssuedSession(std::optional<std::string> email,
                                                           ZelvaneUserSessionToken token);

  // ---- Bootstrap from a hosted-auth access token

  // Reuses the held or persisted session of the account and e-mail, else
  // registers the device when its key is unbound and has a session issued.
  // Concurrent calls with the same key share one bootstrap; another key waits
  // for the running one first.
  QCoro::Task<ZelvaneRuntimeSession> bootstrapWithSupabaseAccessToken(std::string email, std::string accessToken,
                                                                      std::string userId);
  // The same with the gate set on the installed (or reused) session.
  QCoro::Task<ZelvaneRuntimeSession> bootstrapWithSupabaseAccessTokenRequiringVaultUnlock(
      std::string email, ZelvaneZ2EmailOtpResolverPtr emailOtpResolver, std::string accessToken, std::string userId);
  // Issues and activates a new session for the held session's device after a
  // new sign-in or step-up; the gate stays as it is.
  QCoro::Task<ZelvaneRuntimeSession> refreshWithSupabaseStepUp(std::string email,
                                                               ZelvaneZ2EmailOtpResolverPtr emailOtpResolver,
                                                               std::string accessToken, std::string userId);
  // Continues the held session's family on the server with a new token for
  // the same device, signed by its key, and activates it (the gate stays as
  // it is). For a held session the server no longer admits although it has
  // not ended its family: a rotation whose answer was lost. Fails as the
  // server refuses: "active device not found" for a removed device, and a
  // family the server ended is not continued.
  QCoro::Task<ZelvaneRuntimeSession> continueHeldSessionFamily(std::string accessToken, std::string userId);

  // ---- Client device identity

  QCoro::Task<ZelvaneClientDeviceIdentity> resolveClientDeviceIdentityForUser(std::string userId);
  bool hasDeviceIdentity() const;
  QCoro::Task<DevicePairingCandidateRequest> prepareDevicePairingCandidateRequest(std::string clientType,
                                                                                  UtcInstant now, std::string userId);
  QCoro::Task<void> clearInstallIdOfClosedAccount(std::string userId);

  // A rotation's turn in the session request order (see
  // ZelvaneSessionRequestOrder): the activity request is sent in it and the
  // turn is held until the rotated token is installed; none without an order.
  QCoro::Task<std::shared_ptr<ZelvaneSessionRequestOrder::Turn>> enterSessionRotation();

  // Accepts the server's rotated session for human activity on `previous`:
  // persisted and installed now, or held while a continuation defers
  // rotations. ZelvaneDeviceSessionConfigurationException for a token of
  // another family or an invalid one.
  QCoro::Task<std::shared_ptr<ZelvaneHumanActivityRotationReceipt>> replaceCurrentSessionAfterHumanActivityWithReceipt(
      ZelvaneRuntimeSession previous, ZelvaneUserSessionToken token);
  // Tries to apply the pending rotation and waits until it is applied, or
  // fails with the error that cancelled or failed it.
  QCoro::Task<void> awaitPendingHumanActivityRotation();
  // Adopts a later rotation of the held family that a peer wrote into the record.
  QCoro::Task<bool> synchronizeCurrentFamilyFromPersistedSession(std::function<bool()> stillCurrent);

  // Opens a continuation pinned to `session`, or none when the held session
  // (gated or expired alike) is not that token instance.
  std::shared_ptr<ZelvaneInitializationSessionContinuation> beginInitializationContinuation(
      const ZelvaneRuntimeSession& session, bool allowHumanActivityRenewal = true);
  // Whether an open continuation defers rotations now (stale ones are dropped first).
  bool defersHumanActivityRotation();

  // Sets the gate for the account (device pairing, enrolment renewal).
  QCoro::Task<void> requireVaultUnlock(std::string userId);
  // Clears the gate after a vault unlock while `session` is still the
  // runtime's session (or still current for `continuation`); whether it did.
  QCoro::Task<bool> markVaultUnlockedIfCurrent(
      ZelvaneRuntimeSession session, std::shared_ptr<ZelvaneInitializationSessionContinuation> continuation = nullptr);
  // The gate is set and owned by that (non-blank) account.
  bool vaultUnlockGateBelongsToUser(std::string_view userId) const;
  // Completes when an issued session may be activated for the account;
  // ZelvaneVaultUnlockOwnerMismatchException otherwise. Changes nothing.
  QCoro::Task<void> assertCanActivateIssuedSessionFor(std::string userId);
  // The record still holds exactly that live session and nothing moved on.
  QCoro::Task<bool> matchesPersistedCurrentSession(ZelvaneRuntimeSession session, std::function<bool()> stillCurrent);
  // Continues the persisted family of the account after the owner proved
  // presence on the device; the continued session is installed with the gate
  // still set. ZelvaneLocalUnlockUnavailableException when the record cannot
  // be continued.
  QCoro::Task<ZelvaneRuntimeSession> restoreForLocalUnlock(bool continueExpired, std::optional<std::string> email,
                                                           std::string accessToken, std::string userId);

  // ---- Sign-out, cleanup and purge

  // Forgets the session and removes the account's persisted session material;
  // one shared run while a sign-out is running. Does nothing for an account
  // that is not the held, active or gated one.
  QCoro::Task<void> signOutLocal(std::optional<std::string> userId);
  // Takes the runtime over for an invalidated sign-in of the account: the new
  // cleanup generation, or none when it may not.
  QCoro::Task<std::optional<std::int64_t>> beginInvalidatedAuthenticationCleanup(std::int64_t sessionRevision,
                                                                                 std::string userId);
  bool invalidatedAuthenticationCleanupStillOwnsRuntime(std::int64_t cleanupGeneration, std::int64_t sessionRevision,
                                                        std::string_view userId) const;
  // Ends the cleanup when it is still the running one; parked work starts over.
  void completeInvalidatedAuthenticationCleanup(std::int64_t cleanupGeneration, std::string_view userId);
  // Clears the stored session material of a closed account that the runtime
  // neither holds nor gates.
  QCoro::Task<void> clearStoredMaterialOfAccountNotHeld(std::string userId);

  // For an app leaving the foreground: drops the session from use at once and
  // gates its account with a retained local closure; completes when the
  // durable flags are written. The record stays for a local unlock.
  QCoro::Task<void> purgeEphemeralSecretsForBackground();

  // The in-memory gate, for the lifecycle and the screens.
  bool vaultLocked() const { return vaultLocked_; }
  const std::optional<std::string>& vaultUnlockOwnerUserId() const { return vaultUnlockOwnerUserId_; }
  bool retainedLocalClosure() const { return retainedLocalClosure_; }
  // The held session, also while the gate is set or after it expired.
  const std::optional<ZelvaneRuntimeSession>& heldSession() const { return session_; }
  // The e-mail of the runtime's user, when one is known.
  const std::optional<std::string>& email() const { return email_; }
  // The counters: the epoch rises when the held session is installed, dropped
  // or replaced other than by an activity rotation; the revision at every
  // installation.
  std::int64_t sessionEpoch() const { return sessionEpoch_; }
  std::int64_t sessionRevision() const { return sessionRevision_; }
  std::int64_t lifecycleGeneration() const { return lifecycleGeneration_; }
  bool signOutInProgress() const { return signOutFuture_.isValid(); }
  bool cleanupInProgress() const { return cleanupCompleter_ != nullptr; }

 private:
  friend class ZelvaneInitializationSessionContinuation;
  friend class ZelvaneHumanActivityRotationReceipt;

  // Answered once, with success or an error; waiters resume from the event
  // loop, never inside the code that answers.
  struct CompletionSignal {
    bool answered = false;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> handles;
    void answer(std::exception_ptr failure);
  };
  struct CompletionSignalAwaiter {
    std::shared_ptr<CompletionSignal> waiters;
    bool await_ready() const noexcept { return waiters->answered; }
    void await_suspend(std::coroutine_handle<> handle) { waiters->handles.push_back(handle); }
    void await_resume() const {
      if (waiters->error) std::rethrow_exception(waiters->error);
    }
  };
  struct PendingHumanActivityRotation {
    ZelvaneRuntimeSession previous;
    ZelvaneRuntimeSession next;
    std::int64_t lifecycleGeneration;
    std::int64_t sessionEpoch;
    std::vector<std::shared_ptr<ZelvaneHumanActivityRotationReceipt>> receipts;
    std::shared_ptr<CompletionSignal> waiters = std::make_shared<CompletionSignal>();
    bool draining = false;
  };
  struct PersistedRotation {
    std::optional<UtcInstant> peerLease;
    std::string previousRecord;
    ZelvaneRuntimeSession session;
  };
  enum class DrainOutcome { applied, rejected, postponed };

  template <typename Action>
  auto withSessionPersistenceLock(Action action) {
    auto locked = [this, action = std::move(action)]() mutable {
      return sessionPersistenceLock_.synchronized(std::string(kZelvaneSessionPersistenceLockName), action);
    };
    return persistenceLocks_->runExclusive(std::string(kZelvaneSessionPersistenceLockName), std::move(locked));
  }

  void ensureBootstrapActive(std::int64_t lifecycleGeneration, std::int64_t attempt) const;
  // Waits while an invalidated-authentication cleanup runs; true when it
  // waited (the caller starts over).
  QCoro::Task<bool> waitOutCleanup();
  QCoro::Task<ZelvaneRuntimeSession> startSupabaseBootstrap(std::string email,
                                                            ZelvaneZ2EmailOtpResolverPtr emailOtpResolver,
                                                            bool requireVaultUnlock, std::string accessToken,
                                                            std::string userId,
                                                            std::optional<std::int64_t> expectedLifecycleGeneration);
  QCoro::Task<ZelvaneRuntimeSession> runBootstrapFlight(std::string email, ZelvaneZ2EmailOtpResolverPtr resolver,
                                                        bool requireVaultUnlock, std::string accessToken,
                                                        std::string userId, std::int64_t attempt,
                                                        std::int64_t lifecycleGeneration, std::uint64_t flight);
  QCoro::Task<ZelvaneRuntimeSession> bootstrapWithSupabaseAccessTokenWork(
      std::string email, ZelvaneZ2EmailOtpResolverPtr resolver, bool requireVaultUnlock, std::string accessToken,
      std::string userId, std::int64_t attempt, std::int64_t lifecycleGeneration);
  QCoro::Task<ZelvaneRuntimeSession> reuseForBootstrap(ZelvaneRuntimeSession session, bool requireVaultUnlock,
                                                       std::int64_t attempt, std::int64_t lifecycleGeneration);
  QCoro::Task<ZelvaneRuntimeSession> localUnlockWork(bool continueExpired, std::optional<std::string> email,
                                                     std::string accessToken, std::string userId);
  QCoro::Task<void> signOutLocked(std::optional<std::string> target);
  QCoro::Task<void> runSignOutFlight(std::optional<std::string> target, std::uint64_t flight);
  QCoro::Task<std::optional<std::int64_t>> beginCleanupLocked(std::int64_t sessionRevision, std::string userId);
  QCoro::Task<void> clearNotHeldLocked(std::string userId);
  void persistVaultUnlockGate(const std::string& userId, bool retainedLocalClosure = false);
  void reconcileDurableVaultUnlockGateForBootstrap(std::int64_t attempt, std::int64_t lifecycleGeneration,
                                                   const std::string& userId);
  bool vaultUnlockGateOwnedDurablyBy(const std::string& userId);
  void clearVaultGateInMemory();
  void dropHeldSession();
  std::optional<std::string> storedActiveUserId() const;
  void cancelPendingHumanActivityRotation();
  void removeDeferringContinuation(const ZelvaneInitializationSessionContinuation* continuation);
  void releaseHumanActivityRotation(const ZelvaneInitializationSessionContinuation& continuation);
  void retainHumanActivityRotation(const ZelvaneRuntimeSession& previous, const ZelvaneRuntimeSession& next,
                                   std::shared_ptr<ZelvaneHumanActivityRotationReceipt> receipt);
  void schedulePendingHumanActivityRotation(std::shared_ptr<PendingHumanActivityRotation> rotation);
  bool isPendingHumanActivityRotationCurrent(const PendingHumanActivityRotation& rotation,
                                             bool allowVaultLocked = false) const;
  QCoro::Task<void> drainPendingHumanActivityRotation(std::shared_ptr<PendingHumanActivityRotation> rotation);
  QCoro::Task<DrainOutcome> drainLocked(std::shared_ptr<PendingHumanActivityRotation> rotation);
  QCoro::Task<std::optional<PersistedRotation>> persistHumanActivityRotation(ZelvaneRuntimeSession previous,
                                                                             std::function<bool()> isCurrent,
                                                                             ZelvaneRuntimeSession next);
  QCoro::Task<bool> acceptRotationLocked(ZelvaneRuntimeSession previous, ZelvaneRuntimeSession next,
                                         std::shared_ptr<ZelvaneHumanActivityRotationReceipt> receipt,
                                         std::function<bool()> isCurrent);
  QCoro::Task<bool> markVaultUnlockedLocked(ZelvaneRuntimeSession session, std::int64_t lifecycleGeneration,
                                            std::function<bool()> matches);
  QCoro::Task<bool> matchesPersistedLocked(ZelvaneRuntimeSession session, std::function<bool()> isCurrent);
  QCoro::Task<void> purgeLocked(std::optional<std::string> heldUserId);
  QCoro::Task<bool> synchronizeLocked(ZelvaneRuntimeSession held, std::function<bool()> isCurrent);

  QCoro::Task<std::optional<ZelvaneRuntimeSession>> restorePersistedRuntimeSession(
      std::int64_t expectedLifecycleGeneration, std::optional<std::string> userId);
  QCoro::Task<std::optional<ZelvaneRuntimeSession>> restoreLocked(std::int64_t expectedLifecycleGeneration);
  QCoro::Task<std::optional<ZelvaneRuntimeSession>> ensureBootstrappedWork(std::int64_t lifecycleGeneration,
                                                                           std::uint64_t flight);
  // The activation transaction as one action in the persistence lock.
  QCoro::Task<ZelvaneRuntimeSession> activateLocked(std::int64_t attempt, std::optional<std::string> email,
                                                    std::int64_t lifecycleGeneration, bool requireVaultUnlock,
                                                    ZelvaneRuntimeSession session,
                                                    std::optional<std::string> expectedPriorRecord);
  QCoro::Task<ZelvaneRuntimeSession> activateIssuedSessionTransaction(
      std::int64_t attempt, std::optional<std::string> email, std::int64_t lifecycleGeneration, bool requireVaultUnlock,
      ZelvaneRuntimeSession session, std::optional<std::string> expectedPriorRecord);

  ZelvaneSecureStorage& secureStorage_;
  PreferencesStore& preferences_;
  const Clock& clock_;
  std::shared_ptr<NamedLocks> persistenceLocks_;
  std::shared_ptr<DeviceSigningKeyStore> deviceSigningKeyStore_;
  ZelvaneDeviceBoundSessionSteps steps_;
  std::shared_ptr<ZelvaneSessionRequestOrder> requestOrder_;
  SecureZelvaneSessionRecordStore recordStore_;
  ZelvaneSessionPersistence persistence_;
  UncoordinatedDeviceIdentityLock sessionPersistenceLock_;
  ZelvaneClientDeviceIdentityService deviceIdentity_;
  SharedPreferencesKycIntentIdempotencyStore kycIntentIdempotency_;

  std::optional<ZelvaneRuntimeSession> session_;
  std::optional<std::string> email_;
  bool vaultLocked_ = false;
  std::optional<std::string> vaultUnlockOwnerUserId_;
  bool retainedLocalClosure_ = false;
  std::int64_t lifecycleGeneration_ = 0;
  std::int64_t bootstrapAttempt_ = 0;
  std::int64_t sessionEpoch_ = 0;
  std::int64_t sessionRevision_ = 0;
  SharedTask<std::optional<ZelvaneRuntimeSession>> ensureBootstrappedFuture_;
  std::uint64_t ensureBootstrappedFlight_ = 0;
  std::shared_ptr<PendingHumanActivityRotation> pendingRotation_;
  std::vector<std::shared_ptr<ZelvaneInitializationSessionContinuation>> deferringContinuations_;
  // The hosted-auth access token of the running bootstrap; memory only.
  std::optional<std::string> bootstrapAccessToken_;
  std::int64_t cleanupGeneration_ = 0;
  std::shared_ptr<CompletionSignal> cleanupCompleter_;
  std::optional<std::string> cleanupUserId_;
  SharedTask<void> signOutFuture_;
  std::uint64_t signOutFlight_ = 0;
  SharedTask<ZelvaneRuntimeSession> bootstrapFuture_;
  std::optional<std::string> bootstrapKey_;
  std::optional<std::string> bootstrapUserId_;
  std::uint64_t bootstrapFlight_ = 0;
};

}  // namespace zelvane
